// The study page holds still where nothing changed: the library grid keeps its cards and its place
// through a render that lists the same lineups, and the map keeps its picture, frame and markers
// through the renders of a keystroke or a turn while the shell's next map answer is on its way.
import assert from "node:assert/strict";
import fs from "node:fs";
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

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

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
