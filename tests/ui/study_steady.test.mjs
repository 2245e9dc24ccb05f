// The study page holds still where nothing changed: the library grid keeps its cards and its place
// through a render that lists the same lineups, and the map keeps its picture, frame and markers
// through the renders of a keystroke or a turn while the shell's next map answer is on its way.
// A kept picture that failed to load from the site is tried again by the next render that keeps it;
// one that loaded, and one of the program's own files that failed, are left alone.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import {
  catalogText, openStudyPage, release, sampleLineups, setAnswer, settle, startBrowser, waitForToast,
} from "./study_harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const mapData = (name) => "data:image/png;base64," +
  fs.readFileSync(path.resolve(here, `../../src-ui/maps/${name}-map.png`)).toString("base64");
const ASCENT_DATA = mapData("ascent");
const SPLIT_DATA = mapData("split");

const PICTURE = fs.readFileSync(path.resolve(here, "../../src-ui/maps/split-thumb.png"));

let browser;
// The site of the lineup pictures: every path answers a picture, except the paths in `failing`,
// which answer 503 as a site that cannot be reached does. Every request is counted by its path.
const site = { failing: new Set(), requests: new Map(), address: "" };
let siteServer;
before(async () => {
  browser = await startBrowser();
  siteServer = http.createServer((request, response) => {
    site.requests.set(request.url, (site.requests.get(request.url) ?? 0) + 1);
    const down = site.failing.has(request.url);
    response.writeHead(down ? 503 : 200, { "content-type": down ? "text/plain" : "image/png", "cache-control": "no-store" });
    response.end(down ? "unavailable" : PICTURE);
  });
  await new Promise((resolve) => siteServer.listen(0, "127.0.0.1", resolve));
  site.address = `http://127.0.0.1:${siteServer.address().port}`;
});
after(async () => {
  await browser?.close();
  await new Promise((resolve) => (siteServer ? siteServer.close(resolve) : resolve()));
});

const MAP = "section[data-view='map']";
const LIBRARY = "section[data-view='library']";
const PREVIEW = "[data-role='preview']";
const SIZES = [{ width: 1500, height: 940 }, { width: 1100, height: 700 }];

// Opens the page at a window size with a catalog that start-up and the sync both answer, and waits
// until the sync's catalog is rendered.
async function openWith(size, lineups, answers = {}) {
  const answer = { resolve: catalogText(lineups) };
  const page = await openStudyPage(browser, {
    answers: { desktop_offline_catalog: answer, desktop_sync_catalog: answer, ...answers },
  });
  await page.setViewportSize(size);
  await waitForToast(page, `已同步 ${lineups.length} 个公开点位`);
  await settle(page);
  return page;
}

// Scrolls the view down, a page of cards at a time as the grid adds them, until the card of `id`
// is built, then scrolls that card to the middle of the view.
function scrollToCard(page, id) {
  return page.evaluate(async ([library, wanted]) => {
    const views = document.querySelector(".views");
    const cards = () => document.querySelectorAll(`${library} .library-card`);
    const card = () => [...cards()].find((c) => c.dataset.lineupId === wanted);
    while (!card()) {
      const count = cards().length;
      views.scrollTop = views.scrollHeight;
      await new Promise((resolve) => {
        const grown = () => (cards().length > count ? resolve() : requestAnimationFrame(grown));
        grown();
      });
    }
    card().scrollIntoView({ block: "center" });
  }, [LIBRARY, String(id)]);
}

// The view's scroll position, the number of cards built, and where the card of `id` stands in the
// view (its top from the view's top, its height and the view's, and its centre in the window).
function gridPlace(page, id) {
  return page.evaluate(([library, wanted]) => {
    const views = document.querySelector(".views");
    const cards = [...document.querySelectorAll(`${library} .library-card`)];
    const card = cards.find((c) => c.dataset.lineupId === wanted);
    const box = card?.getBoundingClientRect();
    return {
      scrollTop: views.scrollTop,
      cards: cards.length,
      top: box ? Math.round(box.top - views.getBoundingClientRect().top) : null,
      height: box ? Math.round(box.height) : null,
      viewHeight: views.clientHeight,
      centre: box ? { x: box.left + box.width / 2, y: box.top + box.height / 2 } : null,
      badge: card?.querySelector(".mastery-badge").textContent ?? null,
    };
  }, [LIBRARY, String(id)]);
}

// A real click on the card's centre, then the wait for the preview to show its lineup. The click
// waits until the sync's toast has gone from the lower right corner, where it would land on it.
async function chooseCard(page, id) {
  const { centre } = await gridPlace(page, id);
  await page.waitForSelector("[data-role='toast']", { state: "hidden" });
  await page.mouse.click(centre.x, centre.y);
  await page.waitForFunction(([preview, title]) =>
    document.querySelector(`${preview} h3`)?.textContent === title, [PREVIEW, `点位 ${id}`]);
  await settle(page);
}

function cardTitles(page) {
  return page.$$eval(`${LIBRARY} .library-card strong`, (titles) => titles.map((t) => t.textContent));
}

for (const size of SIZES) {
  test(`the library keeps its cards and its place when a deep card is chosen, at ${size.width} x ${size.height}`, async () => {
    const page = await openWith(size, sampleLineups(2000));
    await page.click(".nav [data-go='library']");
    await settle(page);
    await scrollToCard(page, 1999);
    const deep = await gridPlace(page, 1999);
    assert.ok(deep.cards >= 1999 && deep.scrollTop > 0, `scrolled to #1999: ${JSON.stringify(deep)}`);

    // The first choice opens the preview beside the grid, which narrows it and its cards: the chosen
    // card stays where it stood in the view (its last row ends the view, so a card that grew
    // shorter moves down by as much), with every card built so far.
    await chooseCard(page, 1999);
    const chosen = await gridPlace(page, 1999);
    assert.equal(chosen.cards, deep.cards, "the cards already built stay");
    const moved = `${JSON.stringify(deep)} -> ${JSON.stringify(chosen)}`;
    assert.ok(chosen.top >= 0 && chosen.top + chosen.height <= chosen.viewHeight, `the chosen card shows: ${moved}`);
    assert.ok(Math.abs(chosen.top - deep.top) <= Math.abs(chosen.height - deep.height) + 1, `the chosen card stays: ${moved}`);

    // With the preview open, choosing another card and changing its mastery leave the view exactly
    // where it is; the card's badge shows the new state.
    await scrollToCard(page, 1990);
    const other = await gridPlace(page, 1990);
    await chooseCard(page, 1990);
    assert.deepEqual(await gridPlace(page, 1990), other);
    await page.selectOption(`${PREVIEW} select`, "已掌握");
    await settle(page);
    assert.deepEqual(await gridPlace(page, 1990), { ...other, badge: "已掌握" });

    // A query changes what the grid lists: it shows the matching cards from the first, and an
    // emptied query the whole map from its first page again.
    await page.fill("#top-search", "点位 199");
    await settle(page);
    assert.deepEqual(await cardTitles(page), ["点位 199", ...Array.from({ length: 10 }, (_, i) => `点位 ${1990 + i}`)]);
    assert.equal((await gridPlace(page, 1990)).badge, "已掌握");
    await page.fill("#top-search", "");
    await settle(page);
    const titles = await cardTitles(page);
    assert.deepEqual([titles.length, titles[0]], [60, "点位 1"]);
    await page.finish();
  });
}

// The map picture's state: which answer it shows, whether it is loaded and drawn, and whether it
// and the first marker are the same elements as those marked before.
function pictureState(page) {
  return page.evaluate(([map, answers]) => {
    const picture = document.querySelector(`${map} .map-image`);
    const box = picture.getBoundingClientRect();
    const src = picture.getAttribute("src");
    return {
      src: Object.keys(answers).find((name) => answers[name] === src) ?? src?.slice(0, 40) ?? null,
      loaded: picture.complete && picture.naturalWidth > 0,
      shown: getComputedStyle(picture).visibility === "visible" && box.width > 0 && box.height > 0,
      same: picture === window.__picture && document.querySelector(`${map} .map-marker`) === window.__marker,
    };
  }, [MAP, { ascent: ASCENT_DATA, split: SPLIT_DATA }]);
}

function heldMapAnswers(page, count) {
  return page.waitForFunction((n) =>
    window.__standIn.held.filter((h) => h.name === "desktop_map_asset").length === n, count);
}

test("the map keeps its picture, frame and markers through keystrokes and a turn while the map answer is delayed", async () => {
  const lineups = sampleLineups(40).map((lineup, i) => ({ ...lineup, utilityPosition: { x: 2 + i * 2, y: 90 - i * 2 } }));
  const page = await openWith(SIZES[0], lineups, { desktop_map_asset: { resolve: ASCENT_DATA } });
  await page.click(`${MAP} [data-agent-id='sova']`);
  await page.waitForFunction(([map, src]) => {
    const picture = document.querySelector(`${map} .map-image`);
    return picture.getAttribute("src") === src && picture.complete && picture.naturalWidth > 0;
  }, [MAP, ASCENT_DATA]);
  // Every change of the page from here on is checked at once for a map picture that is missing,
  // not loaded or hidden, however briefly.
  await page.evaluate((map) => {
    window.__picture = document.querySelector(`${map} .map-image`);
    window.__marker = document.querySelector(`${map} .map-marker`);
    window.__gaps = [];
    window.__watch = new MutationObserver(() => {
      const picture = document.querySelector(`${map} .map-image`);
      if (!picture || !picture.complete || picture.naturalWidth === 0 || getComputedStyle(picture).visibility !== "visible") {
        window.__gaps.push(picture ? picture.outerHTML.slice(0, 80) : "no picture");
      }
    });
    window.__watch.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
  }, MAP);

  const steady = { src: "ascent", loaded: true, shown: true, same: true };
  await setAnswer(page, "desktop_map_asset", { hold: true });
  await page.focus("#top-search");
  const keys = ["a", "b", "c", "Backspace", "d"];
  for (const [index, key] of keys.entries()) {
    await page.keyboard.press(key);
    await heldMapAnswers(page, index + 1);
    assert.deepEqual(await pictureState(page), steady, `after keystroke ${index + 1}`);
  }
  assert.equal(await page.inputValue("#top-search"), "abd");
  await page.click(`${MAP} [data-action='map-turn-right']`);
  await heldMapAnswers(page, keys.length + 1);
  assert.deepEqual(await pictureState(page), steady, "after a turn");
  assert.equal(await page.$eval(`${MAP} .map-frame`, (frame) => frame.style.transform), "rotate(90deg)");
  assert.equal(await page.textContent(`${MAP} .map-angle`), "90°");
  assert.equal(await page.locator(`${MAP} .map-frame .map-marker`).count(), 40, "the markers turn with the frame");
  assert.deepEqual(await page.evaluate(() => { window.__watch.disconnect(); return window.__gaps; }), []);

  // The answers arrive: the last one, another picture, replaces the one shown.
  for (let i = 0; i < keys.length; i++) await release(page, "desktop_map_asset", { resolve: ASCENT_DATA });
  await release(page, "desktop_map_asset", { resolve: SPLIT_DATA });
  await page.waitForFunction(([map, src]) => {
    const picture = document.querySelector(`${map} .map-image`);
    return picture.getAttribute("src") === src && picture.complete && picture.naturalWidth > 0;
  }, [MAP, SPLIT_DATA]);

  // A failing answer still says so, and leaves the frame without a picture.
  await setAnswer(page, "desktop_map_asset", { reject: "未找到该地图资源" });
  await page.focus("#top-search");
  await page.keyboard.press("e");
  await waitForToast(page, "地图资源暂时不可用");
  assert.equal(await page.$eval(`${MAP} .map-image`, (picture) => picture.hasAttribute("src")), false);
  assert.equal(await page.locator(`${MAP} .map-frame .map-marker`).count(), 40);
  await page.finish();
});

// The lineup pictures of the library grid and the preview panel.
const LINEUP_PICTURES = `${LIBRARY} .library-card-image, ${PREVIEW} .preview-image`;

// Waits until every lineup picture of the grid and the preview has either loaded and shows, or
// failed and is hidden.
function picturesSettled(page) {
  return page.waitForFunction((selector) => [...document.querySelectorAll(selector)].every((picture) =>
    picture.complete && (picture.naturalWidth > 0) === (getComputedStyle(picture).visibility === "visible")),
  LINEUP_PICTURES);
}

// Each lineup picture of the grid and the preview: where it stands, its path at the site, and
// whether it shows (loaded and visible).
function lineupPictures(page) {
  return page.$$eval(LINEUP_PICTURES, (pictures) => pictures.map((picture) => ({
    where: picture.classList.contains("preview-image") ? "preview" : "card",
    path: new URL(picture.src).pathname,
    shows: picture.naturalWidth > 0 && getComputedStyle(picture).visibility === "visible",
  })));
}

// Watches the lineup pictures shown so far: every change of the page from here on is checked at
// once for a picture that had failed and shows before it has loaded (WebKitGTK would draw a
// broken-image box), and for any change of a picture that had loaded. Answers how many had failed
// and how many had loaded.
function watchPictures(page) {
  return page.evaluate((selector) => {
    const pictures = [...document.querySelectorAll(selector)];
    const failed = pictures.filter((picture) => picture.naturalWidth === 0);
    const loaded = new Set(pictures.filter((picture) => picture.naturalWidth > 0));
    const seen = { shownUnloaded: [], touched: [] };
    window.__pictureWatch = { seen, observer: new MutationObserver((records) => {
      for (const picture of failed) {
        if (picture.isConnected && getComputedStyle(picture).visibility !== "hidden" &&
          !(picture.complete && picture.naturalWidth > 0)) seen.shownUnloaded.push(picture.getAttribute("src"));
      }
      for (const record of records) {
        if (loaded.has(record.target)) seen.touched.push(`${record.attributeName} of ${record.target.getAttribute("src")}`);
      }
    }) };
    window.__pictureWatch.observer.observe(document, { subtree: true, childList: true, attributes: true });
    return { failed: failed.length, loaded: loaded.size };
  }, LINEUP_PICTURES);
}

// Ends the watch: what it saw.
function pictureWatchSeen(page) {
  return page.evaluate(() => {
    window.__pictureWatch.observer.disconnect();
    return window.__pictureWatch.seen;
  });
}

// Renders that keep the grid, and the lineup the preview shows after them (the preview itself is
// kept through a click on the chosen card): `round` 0 is the first after the site came back, 1 the next.
const KEEPING_RENDERS = [
  { what: "a click on the chosen card", preview: 1, run: (page) => chooseCard(page, 1) },
  { what: "a click on another card", preview: 2, run: (page) => chooseCard(page, 2) },
  {
    what: "a mastery change",
    preview: 1,
    run: async (page, round) => {
      await page.selectOption(`${PREVIEW} select`, ["已掌握", "学习中"][round]);
      await settle(page);
    },
  },
];

let siteFolders = 0;
for (const size of SIZES) {
  for (const keeping of KEEPING_RENDERS) {
    test(`the library's failed pictures show after ${keeping.what} once the site answers again, at ${size.width} x ${size.height}`, async () => {
      // Three lineups whose pictures fail while the site is down, and one whose picture loads; each
      // test has paths of its own at the site.
      const folder = `/test-${++siteFolders}`;
      const failing = [1, 2, 3].map((id) => `${folder}/${id}.png`);
      const steady = `${folder}/steady.png`;
      const paths = [...failing, steady];
      failing.forEach((address) => site.failing.add(address));
      const requests = () => Object.fromEntries(paths.map((address) => [address, site.requests.get(address) ?? 0]));
      const page = await openWith(size, sampleLineups(4).map((lineup, index) => ({ ...lineup, previewImage: site.address + paths[index] })));
      const pictures = (shown, preview) => [
        ...paths.map((address) => ({ where: "card", path: address, shows: address === steady || shown })),
        { where: "preview", path: paths[preview - 1], shows: shown },
      ];
      await page.click(".nav [data-go='library']");
      await settle(page);
      await chooseCard(page, 1);
      await picturesSettled(page);
      assert.deepEqual(await lineupPictures(page), pictures(false, 1), "while the site is down");

      // The site answers again: the render keeps the grid, and every failed picture in it is
      // requested from the site anew and shows once loaded, never before.
      failing.forEach((address) => site.failing.delete(address));
      const down = requests();
      assert.deepEqual(await watchPictures(page), { failed: 4, loaded: 1 }, "three cards and the preview failed");
      await keeping.run(page, 0);
      await picturesSettled(page);
      assert.deepEqual(await lineupPictures(page), pictures(true, keeping.preview), `after ${keeping.what}`);
      assert.deepEqual(await pictureWatchSeen(page), { shownUnloaded: [], touched: [] },
        "no failed picture shows before it loads, and the one that loaded stays untouched");
      const up = requests();
      for (const address of failing) assert.ok(up[address] > down[address], `${address} is requested again`);
      assert.equal(up[steady], 1, "the picture that loaded at once was requested once");

      // A picture that loaded is neither asked for again nor changed by the next render that keeps it.
      assert.deepEqual(await watchPictures(page), { failed: 0, loaded: 5 });
      await keeping.run(page, 1);
      await picturesSettled(page);
      assert.deepEqual(await lineupPictures(page), pictures(true, keeping.preview), `after ${keeping.what} again`);
      assert.deepEqual(await pictureWatchSeen(page), { shownUnloaded: [], touched: [] }, "the loaded pictures stay untouched");
      assert.deepEqual(requests(), up, "no picture is requested again");
      await page.finish();
    });
  }
}

test("a failed picture of the program's own files is not asked for again by the renders of keystrokes on the map", async () => {
  // The markers' icons and the filter's portrait of an agent the program has no files for fail.
  const lineups = sampleLineups(20).map((lineup, i) =>
    ({ ...lineup, agentId: "nosuch", abilityId: "nosuch-ability1", utilityPosition: { x: 5 + i * 4, y: 50 } }));
  const page = await openWith(SIZES[0], lineups);
  await page.click(`${MAP} [data-agent-id='nosuch']`);
  await settle(page);
  const failedIcons = () => page.waitForFunction((map) => {
    const icons = [...document.querySelectorAll(`${map} img:not(.map-image)`)].filter((i) => i.src.includes("nosuch"));
    return icons.length === 21 && icons.every((i) => i.complete && i.naturalWidth === 0 && getComputedStyle(i).visibility === "hidden");
  }, MAP);
  await failedIcons();
  const requested = [];
  page.on("request", (request) => { if (request.url().includes("nosuch")) requested.push(request.url()); });
  await page.focus("#top-search");
  for (const key of ["a", "b", "c"]) {
    await page.keyboard.press(key);
    await settle(page);
  }
  await failedIcons();
  assert.equal(await page.inputValue("#top-search"), "abc");
  assert.deepEqual(requested, [], "no failed own file is requested again");
  await page.finish();
});
