// The study page laid out at the window's two sizes, 1500 x 940 and the smallest, 1100 x 700:
// pictures that fail keep their 16:9 frame, the map keeps its room beside the preview panel, the
// panel's close button closes wherever it is clicked, buttons and comment dates keep their text on
// one line, long words never push a view sideways, no view nor the sidebar scrolls by a few pixels
// where its content fits (the lesson also in a wide, low window), the mastery choice is drawn
// dark, and the submission view's map thumbnail shows the whole picture.
//
// WebKitGTK, the engine of the real window, draws a picture that failed to load as a square box,
// where chromium keeps the picture's own aspect ratio. So that these tests see what the window
// shows, every failed picture is drawn square here as well before anything is measured.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { openWithCatalog, settle, startBrowser } from "./study_harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const MAP_DATA = "data:image/png;base64," +
  fs.readFileSync(path.resolve(here, "../../src-ui/maps/ascent-map.png")).toString("base64");
const PICTURE = fs.readFileSync(path.resolve(here, "../../src-ui/maps/split-thumb.png"));

const SIZES = [{ width: 1500, height: 940 }, { width: 1100, height: 700 }];
const PREVIEW = "[data-role='preview']";
const LESSON = "section[data-view='lesson']";

let browser;
// Nothing listens here: a picture from it fails at once.
const CLOSED_PORT = "http://127.0.0.1:9";

// A picture server: /ok.png answers a picture, every other path 404. It listens before the
// lineups below are made, since their picture addresses name its port.
const server = http.createServer((request, response) => {
  if (request.url === "/ok.png") {
    response.writeHead(200, { "Content-Type": "image/png" });
    response.end(PICTURE);
  } else {
    response.writeHead(404, { "Content-Type": "text/plain" });
    response.end("not found");
  }
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const pictures = `http://127.0.0.1:${server.address().port}`;

before(async () => { browser = await startBrowser(); });
after(async () => {
  await browser?.close();
  await new Promise((resolve) => server.close(resolve));
});

function openWith(lineups, options = {}) {
  return openWithCatalog(browser, lineups,
    { ...options, answers: { desktop_map_asset: { resolve: MAP_DATA }, ...options.answers } });
}

// Runs a script in the page, lets the render it starts finish and waits until every picture has
// loaded or failed; the failed ones are then drawn square, as WebKitGTK draws them.
async function step(page, script, arg) {
  await page.evaluate(script, arg);
  await settle(page);
  await page.waitForFunction(() => [...document.images].every((img) => img.complete));
  await page.evaluate(() => {
    for (const img of document.images) {
      if (img.getAttribute("src") && img.naturalWidth === 0) img.style.aspectRatio = "1 / 1";
    }
  });
}

// The box drawn where a picture stands: the picture element itself or its nearest container that
// is visible and paints a background (a hidden failed picture paints nothing), with its colour,
// and the part of it that shows: within the window and every container that clips it.
function pictureBoxes(page, selector) {
  return page.$$eval(selector, (elements) => elements.map((element) => {
    let box = element;
    while (box && (getComputedStyle(box).visibility === "hidden" ||
      (box.tagName !== "IMG" && getComputedStyle(box).backgroundColor === "rgba(0, 0, 0, 0)"))) {
      box = box.parentElement;
    }
    const r = box.getBoundingClientRect();
    const shown = { left: Math.max(r.left, 0), top: Math.max(r.top, 0),
      right: Math.min(r.right, innerWidth), bottom: Math.min(r.bottom, innerHeight) };
    for (let clip = box.parentElement; clip; clip = clip.parentElement) {
      const style = getComputedStyle(clip);
      if (style.overflowX === "visible" && style.overflowY === "visible") continue;
      const c = clip.getBoundingClientRect();
      Object.assign(shown, { left: Math.max(shown.left, c.left), top: Math.max(shown.top, c.top),
        right: Math.min(shown.right, c.right), bottom: Math.min(shown.bottom, c.bottom) });
    }
    return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height, shown,
      colour: getComputedStyle(box).backgroundColor, failed: element.tagName === "IMG" && element.naturalWidth === 0 };
  }));
}

// A box of 16:9 that shows whole.
function assertWideBox(box, what) {
  assert.ok(box.width > 40, `${what}: ${box.width} px wide`);
  assert.ok(Math.abs(box.height - (box.width * 9) / 16) <= 1.5,
    `${what}: a 16:9 box, not ${box.width} x ${box.height}`);
  const { shown } = box;
  assert.ok(shown.left <= box.left + 1 && shown.top <= box.top + 1 && shown.right >= box.right - 1 &&
    shown.bottom >= box.bottom - 1, `${what}: only ${JSON.stringify(shown)} of ${JSON.stringify(box)} shows`);
}

const img = (name) => `${pictures}/${name}`;

test("a failed picture keeps the 16:9 box of a lineup without one: lesson, steps, library cards and preview", async () => {
  const lineups = [
    { id: 1, title: "A 点烟雾", mapId: "ascent", agentId: "sova", abilityId: "sova-ability1",
      previewImage: img("missing-preview.png"),
      images: [{ url: img("missing-1.png"), description: "站位" }, { url: `${CLOSED_PORT}/2.png`, description: "瞄点" },
        { url: img("ok.png"), description: "出手" }] },
    { id: 2, title: "B 点闪光", mapId: "ascent", agentId: "sova", abilityId: "sova-ability2",
      previewImage: `${CLOSED_PORT}/preview.png` },
    { id: 3, title: "无图点位", mapId: "ascent", agentId: "sova", abilityId: "sova-grenade" },
  ];
  const page = await openWith(lineups);
  for (const size of SIZES) {
    const at = `${size.width} x ${size.height}`;
    await page.setViewportSize(size);

    // The lesson of a lineup without any picture gives the placeholder box to compare with.
    await step(page, () => openLesson(findLineup(3)));
    const [empty] = await pictureBoxes(page, `${LESSON} .lesson-image`);
    assertWideBox(empty, `${at}: the lesson without a picture`);

    await step(page, () => openLesson(findLineup(1)));
    const stageWidth = await page.$eval(`${LESSON} .lesson-stage`, (stage) => stage.clientWidth);
    const [large] = await pictureBoxes(page, `${LESSON} .lesson-image`);
    assert.ok(large.failed, `${at}: the first step's picture fails`);
    assertWideBox(large, `${at}: the failed large picture`);
    assert.ok(Math.abs(large.width - stageWidth) <= 1, `${at}: the large picture spans the stage`);
    assert.equal(large.colour, empty.colour, `${at}: the failed picture shows the placeholder's box`);
    const thumbs = await pictureBoxes(page, `${LESSON} .lesson-thumb-image`);
    assert.equal(thumbs.length, 3);
    assert.deepEqual(thumbs.map((t) => t.failed), [true, true, false], `${at}: two steps fail, one loads`);
    thumbs.forEach((thumb, i) => assertWideBox(thumb, `${at}: step thumbnail ${i + 1}`));
    assert.ok(thumbs.every((t) => Math.abs(t.height - thumbs[2].height) <= 1 && t.bottom <= size.height),
      `${at}: one row of thumbnails of one height within the window: ${JSON.stringify(thumbs)}`);

    // A real click on the second step, whose picture fails: the large picture and the strip stay.
    const second = await page.locator(`${LESSON} .lesson-thumb`).nth(1).boundingBox();
    await page.mouse.click(second.x + second.width / 2, second.y + second.height / 2);
    await step(page, () => {});
    assert.equal(await page.evaluate(() => state.lessonStep), 1, `${at}: the second step is shown`);
    const [secondLarge] = await pictureBoxes(page, `${LESSON} .lesson-image`);
    assertWideBox(secondLarge, `${at}: the large picture of the failed second step`);
    const strip = await pictureBoxes(page, `${LESSON} .lesson-thumb-image`);
    assert.equal(strip.length, 3);
    strip.forEach((thumb, i) => {
      assertWideBox(thumb, `${at}: thumbnail ${i + 1} after the click`);
      assert.ok(thumb.top >= secondLarge.bottom && thumb.bottom <= size.height, `${at}: thumbnail ${i + 1} in view`);
    });

    // Without steps, the failed preview picture and the line under it stay within the window.
    await step(page, () => openLesson(findLineup(2)));
    const [alone] = await pictureBoxes(page, `${LESSON} .lesson-image`);
    assert.ok(alone.failed);
    assertWideBox(alone, `${at}: the failed picture of a lineup without steps`);
    const line = await page.$eval(`${LESSON} .lesson-no-steps`, (p) =>
      ({ text: p.textContent, top: p.getBoundingClientRect().top, bottom: p.getBoundingClientRect().bottom }));
    assert.equal(line.text, "该点位暂未上传教程步骤图。");
    assert.ok(line.top >= alone.bottom && line.bottom <= size.height, `${at}: the line under the picture is in view`);

    // The library's cards and the preview panel.
    await step(page, () => { state.view = "library"; state.selected = null; render(); });
    const cards = await pictureBoxes(page, "section[data-view='library'] .library-card-image");
    assert.equal(cards.length, 3);
    cards.forEach((card, i) => assertWideBox(card, `${at}: library card ${i + 1}`));
    assert.ok(cards[0].failed && cards[1].failed);
    assert.equal(cards[0].colour, cards[2].colour, `${at}: a failed card picture shows the empty card's box`);
    for (const id of [1, 3]) {
      await step(page, (n) => choosePreview(findLineup(n)), id);
      const [preview] = await pictureBoxes(page, `${PREVIEW} .preview-image`);
      const panel = await page.$eval(`${PREVIEW} .preview-panel`, (p) => {
        const style = getComputedStyle(p);
        return p.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      });
      const eyebrow = await page.$eval(`${PREVIEW} .eyebrow`, (e) => e.getBoundingClientRect().top);
      assertWideBox(preview, `${at}: the preview picture of lineup ${id}`);
      assert.ok(Math.abs(preview.width - panel) <= 1, `${at}: the preview picture spans the panel`);
      assert.ok(eyebrow >= preview.bottom && eyebrow - preview.bottom <= 12,
        `${at}: LINEUP PREVIEW follows the picture (${preview.bottom} -> ${eyebrow})`);
      assert.equal(preview.colour, cards[2].colour, `${at}: the preview's box of lineup ${id}`);
    }
  }
  await page.finish();
});

// Sova's lineups on ascent at the square's corners, edges and middle.
const MAP_POINTS = [[0, 0], [100, 0], [0, 100], [100, 100], [50, 50], [97, 40], [3, 60], [60, 98]];
const MAP_LINEUPS = MAP_POINTS.map(([x, y], i) => ({
  id: `m${i}`, title: `地图点位 ${i}`, mapId: "ascent", agentId: "sova", abilityId: "sova-ability1",
  side: i % 2 ? "防守" : "进攻", description: "很长的说明。".repeat(40), previewImage: img(`missing-${i}.png`),
  utilityPosition: { x, y },
}));

function overlaps(a, b) {
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

test("back from a lesson the map keeps its room beside the preview, no marker under the panel or the dock", async () => {
  const page = await openWith(MAP_LINEUPS);
  await step(page, () => { state.agent = "sova"; render(); });
  for (const [size, least] of [[SIZES[0], 600], [SIZES[1], 400]]) {
    const at = `${size.width} x ${size.height}`;
    await page.setViewportSize(size);
    // A real click on the middle marker opens its lesson; "← 返回地图" keeps it selected.
    await step(page, () => { state.view = "map"; state.selected = null; state.mapRotation = 0; render(); });
    await page.waitForFunction((src) => document.querySelector(".map-image")?.src === src, MAP_DATA);
    const marker = await page.locator(".map-marker[data-lineup-id='m4']").boundingBox();
    await page.mouse.click(marker.x + marker.width / 2, marker.y + marker.height / 2);
    await settle(page);
    assert.deepEqual(await page.evaluate(() => [state.view, state.selected?.id]), ["lesson", "m4"], at);
    const back = await page.locator(`${LESSON} [data-action='lesson-back']`).boundingBox();
    await page.mouse.click(back.x + back.width / 2, back.y + back.height / 2);
    for (const turn of [0, 90]) {
      await step(page, (t) => { state.mapRotation = t; render(); }, turn);
      await page.waitForFunction((src) => {
        const image = document.querySelector(".map-image");
        return image?.src === src && image.complete;
      }, MAP_DATA);
      const layout = await page.evaluate(() => {
        const rect = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
        return {
          view: state.view,
          map: rect(document.querySelector(".map-image")),
          frameWidth: document.querySelector(".map-image").offsetWidth,
          preview: rect(document.querySelector(".preview")),
          dock: rect(document.querySelector(".map-dock")),
          markers: [...document.querySelectorAll(".map-marker")].map((m) => ({ id: m.dataset.lineupId, ...rect(m) })),
        };
      });
      const what = `${at}, ${turn}°`;
      assert.equal(layout.view, "map");
      assert.ok(layout.preview.right - layout.preview.left >= 280, `${what}: the preview shows`);
      assert.ok(layout.frameWidth >= least, `${what}: the map frame is ${layout.frameWidth} px wide, not ${least}`);
      assert.ok(layout.map.right <= layout.preview.left && layout.map.bottom <= size.height,
        `${what}: the map lies beside the panel within the window`);
      assert.equal(layout.markers.length, MAP_POINTS.length);
      for (const m of layout.markers) {
        assert.ok(!overlaps(m, layout.preview), `${what}: marker ${m.id} under the preview panel`);
        assert.ok(!overlaps(m, layout.dock), `${what}: marker ${m.id} under the orientation dock`);
        assert.ok(m.right <= size.width && m.bottom <= size.height, `${what}: marker ${m.id} within the window`);
      }
    }
  }
  await page.finish();
});

// The drawn "×" (its glyph's box), the close button and the panel that scrolls it.
function closeButton(page) {
  return page.evaluate(() => {
    const rect = (r) => ({ left: r.left, top: r.top, right: r.right, bottom: r.bottom,
      x: (r.left + r.right) / 2, y: (r.top + r.bottom) / 2 });
    const button = document.querySelector("[data-action='preview-close']");
    const range = document.createRange();
    range.selectNodeContents(button);
    const panel = document.querySelector(".preview");
    return { button: rect(button.getBoundingClientRect()), glyph: rect(range.getBoundingClientRect()),
      panel: rect(panel.getBoundingClientRect()), scrolls: panel.scrollHeight > panel.clientHeight };
  });
}

test("the preview's close button: its × centred, clear of the scroll bar, and a real click anywhere on it closes", async () => {
  const lineups = [
    { id: "long", title: "说明很长的点位", mapId: "ascent", agentId: "sova", description: "站在箱子后面，对准天线。".repeat(60),
      previewImage: img("missing.png") },
    { id: "short", title: "短", mapId: "ascent", agentId: "sova" },
  ];
  const page = await openWith(lineups);
  const seen = new Set();
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const id of ["long", "short"]) {
      const open = () => step(page, (n) => { state.view = "library"; choosePreview(findLineup(n)); }, id);
      await open();
      const first = await closeButton(page);
      const what = `${size.width} x ${size.height}, ${id}${first.scrolls ? " (the panel scrolls)" : ""}`;
      seen.add(first.scrolls);
      assert.ok(Math.abs(first.glyph.x - first.button.x) <= 1.5 && Math.abs(first.glyph.y - first.button.y) <= 1.5,
        `${what}: the × at ${first.glyph.x},${first.glyph.y}, the button's centre at ${first.button.x},${first.button.y}`);
      // WebKitGTK gives the last 20 px of a scrolling panel to its scroll bar.
      assert.ok(first.panel.right - first.button.right >= 20,
        `${what}: the button ends ${first.panel.right - first.button.right} px before the panel's edge`);
      const width = first.button.right - first.button.left;
      const points = [[first.glyph.x, first.glyph.y], [-0.33, 0], [0.33, 0], [0, -0.33], [0, 0.33]]
        .map(([x, y], i) => (i === 0 ? [x, y] : [first.button.x + x * width, first.button.y + y * width]));
      for (const [x, y] of points) {
        if (await page.evaluate(() => state.selected === null)) await open();
        await page.mouse.click(x, y);
        await settle(page);
        assert.deepEqual(await page.evaluate((p) => [state.selected, document.querySelector(p).innerHTML], PREVIEW),
          [null, ""], `${what}: a click at ${x},${y} closes the panel`);
      }
    }
  }
  assert.deepEqual([...seen].sort(), [false, true], "the panel was tried with and without scrolling");
  await page.finish();
});

// One English word of 66 letters without a space.
const WORD = "Supercalifragilisticexpialidocious" + "Antidisestablishmentarianism" + "Ward";
// Every lineup's title holds the long word, in the middle of Chinese text.
const LONG_LINEUPS = Array.from({ length: 8 }, (_, i) => ({
  id: i + 1, title: `烟雾 ${WORD} 点位 ${i + 1}`, mapId: "ascent", agentId: "sova", abilityId: "sova-ability1",
  side: "进攻", difficulty: "中等", description: `说明 ${WORD} 结束。`, submittedByName: WORD,
  previewImage: i % 2 ? img("ok.png") : img(`missing-${i}.png`),
  images: [{ url: img("ok.png"), description: `第一步 ${WORD}` }, { url: img("missing.png"), description: "第二步" }],
  utilityPosition: { x: 10 + i * 10, y: 50 },
}));

// What a view shows that does not fit: the views area, the preview panel or the page wider than
// the window; text cut at the side of a box that clips it (other than by an ellipsis); buttons
// (and the links drawn as buttons) whose label takes more than one line; a comment's date broken
// over two lines beside its author's name; and a community refresh button whose "↻" is off its
// centre by more than a pixel.
function misfits(page) {
  return page.evaluate(() => {
    const found = [];
    const name = (e) => e.tagName.toLowerCase() + (e.className && typeof e.className === "string" ? "." + e.className.split(" ").join(".") : "");
    if (document.documentElement.scrollWidth > innerWidth) found.push(`the page is ${document.documentElement.scrollWidth} px wide`);
    for (const area of document.querySelectorAll(".views, .preview")) {
      if (area.scrollWidth > area.clientWidth) found.push(`${name(area)} scrolls sideways (${area.scrollWidth} > ${area.clientWidth})`);
    }
    const shown = [...document.querySelectorAll(".views > section:not([hidden]), .preview")];
    for (const root of shown) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (!node.textContent.trim()) continue;
        const range = document.createRange();
        range.selectNodeContents(node);
        const text = range.getBoundingClientRect();
        if (text.width === 0) continue;
        for (let box = node.parentElement; box && box !== document.body; box = box.parentElement) {
          const style = getComputedStyle(box);
          if (style.overflowX !== "visible" && style.textOverflow === "ellipsis") break; // cut with an ellipsis
          if (style.overflowX === "visible") continue;
          const r = box.getBoundingClientRect();
          if (text.left < r.left - 1 || text.right > r.right + 1) {
            found.push(`"${node.textContent.slice(0, 30)}" cut by ${name(box)}`);
            break;
          }
        }
      }
      for (const control of root.querySelectorAll("button, a.community-link, .profile-account a")) {
        if (control.childElementCount > 0 && [...control.children].some((c) => getComputedStyle(c).display === "block")) continue;
        const range = document.createRange();
        range.selectNodeContents(control);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.bottom)));
        if (lines.size > 1) found.push(`"${control.textContent}" takes ${lines.size} lines`);
      }
      for (const date of root.querySelectorAll(".community-comment-head small")) {
        const range = document.createRange();
        range.selectNodeContents(date);
        const lines = new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.bottom)));
        if (lines.size > 1) found.push(`the comment date "${date.textContent}" takes ${lines.size} lines`);
      }
      for (const button of root.querySelectorAll(".community-refresh")) {
        const range = document.createRange();
        range.selectNodeContents(button);
        const [glyph, box] = [range.getBoundingClientRect(), button.getBoundingClientRect()];
        const dx = (glyph.left + glyph.right - box.left - box.right) / 2;
        const dy = (glyph.top + glyph.bottom - box.top - box.bottom) / 2;
        if (Math.abs(dx) > 1 || Math.abs(dy) > 1) found.push(`the "${button.textContent}" is ${dx}, ${dy} px off its button's centre`);
      }
    }
    return found;
  });
}

test("every view at both sizes with 66-letter words: nothing wider than the window, no cut text, buttons and dates on one line", async () => {
  assert.equal(WORD.length, 66);
  const page = await openWith(LONG_LINEUPS, {
    storage: { plans: [1, 2, 3], favorites: [1, 2], recent: [3, 4], notes: { 3: WORD }, profile: { name: WORD.slice(0, 18) } },
    answers: { desktop_public_comments: { resolve: JSON.stringify([
      { content: WORD, authorName: WORD, createdAt: "2024-12-18T08:00:00Z" }, { content: "短评", authorName: WORD }]) } },
  });
  const views = await page.evaluate(() => VIEWS.map((v) => v.id));
  const cases = [
    ...views.map((view) => ({ view, selected: view === "lesson" ? 1 : null })),
    { view: "library", selected: 2 }, { view: "map", selected: 1 }, { view: "community", selected: 3 },
  ];
  const found = [];
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const { view, selected } of cases) {
      await step(page, ([v, s]) => {
        state.view = v;
        state.agent = "sova";
        state.selected = s === null ? null : findLineup(s);
        render();
      }, [view, selected]);
      // The community view renders again once its comments have arrived.
      if (view === "community") await page.waitForSelector(".community-comment");
      const what = `${size.width} x ${size.height}, ${view}${selected === null ? "" : " with lineup " + selected}`;
      for (const misfit of await misfits(page)) found.push(`${what}: ${misfit}`);
    }
  }
  assert.deepEqual(found, []);
  await page.finish();
});

// How far the views area and the sidebar scroll (scrollHeight - clientHeight).
function overflow(page) {
  return page.evaluate(() => Object.fromEntries(["views", "sidebar"].map((name) => {
    const area = document.querySelector("." + name);
    return [name, area.scrollHeight - area.clientHeight];
  })));
}

test("no view and not the sidebar scrolls by a few pixels where the content fits; what does not fit still scrolls", async () => {
  const lineups = [{ id: 1, title: "A 点烟雾", mapId: "ascent", agentId: "sova", abilityId: "sova-ability1", side: "进攻",
    description: "站在箱子后面，对准天线，起跳后出手。", utilityPosition: { x: 50, y: 100 },
    images: [{ url: img("ok.png"), description: "站位" }, { url: img("missing.png"), description: "瞄点" },
      { url: img("ok.png"), description: "出手" }] },
    // Lessons that do not fit a wide, low window: two rows of steps, and a very long description.
    { id: 2, title: "B 点烟雾", mapId: "split", agentId: "sova", abilityId: "sova-ability1",
      images: Array.from({ length: 8 }, (_, i) => ({ url: img("ok.png"), description: `步骤 ${i + 1}` })) },
    { id: 3, title: "C 点烟雾", mapId: "split", agentId: "sova", abilityId: "sova-ability1",
      description: "站在箱子后面，对准天线，起跳后出手。".repeat(30), images: [{ url: img("ok.png") }] }];
  const wideLow = { width: 1450, height: 700 };
  const page = await openWith(lineups);
  // The views whose content fits the window at each size, the map with and without an agent.
  const fitting = ["map", "map sova", "lesson", "dashboard", "practice", "collections", "progress", "profile",
    "library", "offline", "submit", "replay-convert"];
  const cases = [
    ...fitting.map((view) => ({ size: SIZES[0], view })),
    ...fitting.filter((v) => !["map", "map sova", "progress", "library"].includes(v)).map((view) => ({ size: SIZES[1], view })),
    // A wide, low window: the lesson's picture at the stage's full width would be taller than the room.
    { size: wideLow, view: "lesson" },
  ];
  const found = [];
  for (const { size, view } of cases) {
    await page.setViewportSize(size);
    await step(page, (v) => {
      const [name, agent = null] = v.split(" ");
      state.view = name;
      state.agent = agent;
      state.selected = name === "lesson" ? findLineup(1) : null;
      render();
    }, view);
    const what = `${size.width} x ${size.height}, ${view}`;
    const [name] = view.split(" ");
    const { views, sidebar } = await overflow(page);
    if (views !== 0) found.push(`${what}: the view scrolls by ${views} px`);
    if (sidebar !== 0) found.push(`${what}: the sidebar scrolls by ${sidebar} px`);
    const room = await page.evaluate(() =>
      document.querySelector(".me").getBoundingClientRect().top - document.querySelector(".nav").lastElementChild.getBoundingClientRect().bottom);
    if (room < 8) found.push(`${what}: the profile card stands ${room} px below the sidebar's last entry`);
    if (name === "lesson") {
      // The lesson's picture is as large as the room allows: it spans the stage, or the stage
      // reaches the bottom of the views area.
      const { narrower, unused } = await page.evaluate(() => {
        const area = document.querySelector(".views");
        const stage = document.querySelector(".lesson-stage");
        return { narrower: stage.clientWidth - document.querySelector(".lesson-frame").offsetWidth,
          unused: area.getBoundingClientRect().bottom - parseFloat(getComputedStyle(area).paddingBottom) -
            stage.getBoundingClientRect().bottom };
      });
      if (narrower > 1 && unused > 2) found.push(`${what}: the picture is ${narrower} px narrower than the stage, ${unused} px below it unused`);
    }
  }
  assert.deepEqual(found, []);

  // At the smallest size the map's filters reach below the window, and in a lower window the
  // sidebar's entries do: both areas still scroll. So does a lesson of more than fits.
  await page.setViewportSize(SIZES[1]);
  await step(page, () => { state.view = "map"; state.agent = "sova"; render(); });
  assert.ok((await overflow(page)).views > 0, "the map view at 1100 x 700 scrolls");
  await page.setViewportSize({ width: 1100, height: 560 });
  assert.ok((await overflow(page)).sidebar > 0, "the sidebar in a window 560 px high scrolls");
  await page.setViewportSize(wideLow);
  for (const id of [2, 3]) {
    await step(page, (n) => { state.view = "lesson"; state.selected = findLineup(n); render(); }, id);
    assert.ok((await overflow(page)).views > 0, `the lesson of lineup ${id} at 1450 x 700 scrolls`);
  }
  await page.finish();
});

// The relative luminance of a computed "rgb(r, g, b)" colour (WCAG).
function luminance(colour) {
  const [r, g, b] = colour.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => {
    const c = Number(v) / 255;
    return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

test("the mastery choice and its list are drawn dark with light text, not in the native light look", async () => {
  const page = await openWith(LONG_LINEUPS.slice(0, 1));
  await step(page, () => { state.view = "library"; choosePreview(findLineup(1)); });
  const look = await page.$eval(`${PREVIEW} select`, (select) => {
    const colours = (e) => ({ background: getComputedStyle(e).backgroundColor, text: getComputedStyle(e).color });
    return { appearance: getComputedStyle(select).appearance, scheme: getComputedStyle(select).colorScheme,
      box: colours(select), options: [...select.options].map(colours) };
  });
  // WebKitGTK paints a select in its native light look unless it has no native appearance or a dark scheme.
  assert.ok(look.appearance === "none" || look.scheme.split(" ").includes("dark"),
    `the select's appearance ${look.appearance}, colour scheme ${look.scheme}`);
  for (const [what, { background, text }] of [["the select", look.box], ...look.options.map((o, i) => [`option ${i + 1}`, o])]) {
    const [dark, light] = [luminance(background), luminance(text)];
    assert.ok(dark < 0.05, `${what}: background ${background} is not dark`);
    assert.ok((light + 0.05) / (dark + 0.05) >= 7, `${what}: text ${text} on ${background} is hard to read`);
  }
  await page.finish();
});

test("the submission view shows the current map's whole thumbnail at both sizes", async () => {
  const page = await openWith(LONG_LINEUPS.slice(0, 1));
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const map of ["ascent", "summit"]) {
      await step(page, (m) => { state.map = m; state.view = "submit"; render(); }, map);
      // The part of the picture drawn in its box, as a share of its width and height.
      const shown = await page.$eval(".submit-map img", (picture) => {
        const style = getComputedStyle(picture);
        const [w, h, nw, nh] = [picture.clientWidth, picture.clientHeight, picture.naturalWidth, picture.naturalHeight];
        const scale = style.objectFit === "contain" ? Math.min(w / nw, h / nh)
          : style.objectFit === "cover" ? Math.max(w / nw, h / nh) : null;
        const sx = scale === null ? w / nw : scale;
        const sy = scale === null ? h / nh : scale;
        return { natural: [nw, nh], width: Math.min(1, w / (nw * sx)), height: Math.min(1, h / (nh * sy)), drawnHeight: nh * sy };
      });
      const what = `${size.width} x ${size.height}, ${map}`;
      assert.ok(shown.natural[0] > 0, `${what}: the thumbnail loads`);
      assert.ok(shown.width > 0.99 && shown.height > 0.99, `${what}: only ${JSON.stringify(shown)} of the thumbnail shows`);
      assert.ok(shown.drawnHeight >= 30, `${what}: the thumbnail is drawn ${shown.drawnHeight} px high`);
    }
  }
  await page.finish();
});
