// The study page's map workspace, library, preview panel and lesson: map points and markers, the
// picture filters, the orientation dock, the map image from the shell, the library search, the
// preview's controls and the lesson's steps and buttons; and /app.js, the stand-alone first layer.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { after, before, test } from "node:test";
import {
  calls, catalogText, click, currentView, openWithCatalog, readStore, setAnswer, settle, startBrowser,
} from "./study_harness.mjs";
import { installStandIn } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// A real square map image, answered as the shell answers it.
const MAP_DATA = "data:image/png;base64," +
  fs.readFileSync(path.resolve(here, "../../src-ui/maps/ascent-map.png")).toString("base64");
const SPLIT_DATA = "data:image/png;base64," +
  fs.readFileSync(path.resolve(here, "../../src-ui/maps/split-map.png")).toString("base64");

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const MAP = "section[data-view='map']";
const LIBRARY = "section[data-view='library']";
const LESSON = "section[data-view='lesson']";
const PREVIEW = "[data-role='preview']";

// The map workspace's catalog: one lineup per marker rule.
const CATALOG = [
  { id: 1, title: "A 点三烟", mapId: "ascent", agentId: "omen", abilityId: "omen-ability2", contentType: "smoke",
    side: "进攻", smokePositions: [{ x: 10, y: 20 }, { x: 30, y: 40 }, '{"x":50,"y":60}'] },
  { id: 2, title: "中路雷击箭", mapId: "ascent", agentId: "sova", abilityId: "sova-ability1", side: "防守",
    area: "中路", utilityPosition: '{"x":"120","y":-4}' },
  { id: 3, title: "空落点", mapId: "ascent", agentId: "sova", abilityId: "sova-ability2", utilityPosition: "null" },
  { id: 4, title: "站位", mapId: "ascent", agentId: "sova", abilityId: "sova-grenade", showUtilityPosition: false,
    utilityPosition: { x: 1, y: 1 }, playerPosition: { x: 25, y: 75 } },
  { id: 5, title: "无技能", mapId: "ascent", agentId: "sova", position: { x: 60, y: 30 } },
  { id: 6, title: "坏图标", mapId: "ascent", agentId: "sova", abilityId: "sova-nosuch", utilityPosition: { x: 80, y: 80 } },
  { id: 7, title: "霓虹町快攻", mapId: "split", agentId: "jett", abilityId: "jett-ability1", utilityPosition: { x: 5, y: 5 } },
  { id: 8, title: "无英雄", mapId: "ascent", abilityId: "sova-ability1", utilityPosition: { x: 5, y: 5 } },
  { id: 9, title: "空烟点", mapId: "ascent", agentId: "sova", abilityId: "sova-ability2", contentType: "smoke",
    smokePositions: [], utilityPosition: { x: 40, y: 45 } },
];

// Waits until the toast area has shown this text since the page loaded (or since forgetToasts): a
// busy machine may let a toast's 2.6 seconds pass before the test looks at the area.
function toastShown(page, text) {
  return page.waitForFunction((t) => window.__toasts.includes(t), text, { timeout: 20000 });
}

function forgetToasts(page) {
  return page.evaluate(() => { window.__toasts.length = 0; });
}

// Opens the page with a catalog that start-up and the sync both answer, and waits for the sync.
function openWith(lineups, options = {}) {
  return openWithCatalog(browser, lineups,
    { ...options, answers: { desktop_map_asset: { resolve: MAP_DATA }, ...options.answers } });
}

// Runs a page action and waits for the render (and the map image load) it starts.
async function act(page, selector) {
  await click(page, selector);
  await settle(page);
}

function markers(page) {
  return page.$$eval(`${MAP} .map-marker`, (buttons) => buttons.map((b) => ({
    id: b.dataset.lineupId,
    left: parseFloat(b.style.left),
    top: parseFloat(b.style.top),
    side: b.classList.contains("defence") ? "defence" : "attack",
    kind: b.classList.contains("player") ? "player" : "utility",
    title: b.title,
    label: b.getAttribute("aria-label"),
    icon: b.querySelector("img")?.getAttribute("src") ?? b.textContent,
  })));
}

function mapTexts(page) {
  return page.evaluate((map) => {
    const root = document.querySelector(map);
    const text = (s) => root.querySelector(s)?.textContent ?? null;
    return {
      heading: text(".map-head h2"),
      line: text(".map-head p"),
      legend: [...root.querySelectorAll(".legend")].map((l) => l.textContent),
      summary: text(".map-summary"),
      hint: text(".map-hint"),
      angle: text(".map-angle"),
      turn: root.querySelector(".map-frame").style.transform,
      alt: root.querySelector(".map-image").alt,
    };
  }, MAP);
}

async function waitForMapImage(page, source) {
  await page.waitForFunction(([map, src]) => {
    const img = document.querySelector(`${map} .map-image`);
    return img && img.src === src && img.complete && img.naturalWidth > 0;
  }, [MAP, source]);
}

test("map points: empty values, JSON texts, finite numbers and clamping", async () => {
  const page = await openWith([]);
  const cases = [
    [undefined, null], [null, null], ["", null], ["not json", null], ["null", null], ["42", null], ['"x"', null],
    ['[{"x":1,"y":2}]', null], [7, null], [true, null],
    [{ x: 10, y: 20 }, { x: 10, y: 20 }],
    ['{"x":"120","y":-4}', { x: 100, y: 0 }],
    [{ x: "33.5", y: " 7 " }, { x: 33.5, y: 7 }],
    [{ x: -0.5, y: 100.5 }, { x: 0, y: 100 }],
    [{ x: 10 }, null], [{ x: "abc", y: 1 }, null], [{ x: "", y: 1 }, null], [{ x: null, y: null }, null],
    [{ x: true, y: 1 }, null], [{ x: [1], y: 1 }, null], ['{"x":1e400,"y":1}', null], [{ x: NaN, y: 1 }, null],
  ];
  for (const [input, expected] of cases) {
    const got = await page.evaluate((value) => mapPoint(value), input);
    assert.deepEqual(got, expected, `point of ${JSON.stringify(input)}`);
  }
  await page.finish();
});

test("with no agent chosen the map shows no marker, the summary and the start hint; the filters list the map's agents", async () => {
  const page = await openWith(CATALOG);
  assert.deepEqual(await markers(page), []);
  assert.deepEqual(await mapTexts(page), {
    heading: "亚海悬城",
    line: "请先选择英雄 · 点击技能图标打开完整教程",
    legend: ["进攻", "防守"],
    summary: "未选择英雄",
    hint: "选择一位英雄开始技能落点会按英雄单独显示，不会把不同英雄的点位混在一起。",
    angle: "0°",
    turn: "rotate(0deg)",
    alt: "亚海悬城 战术地图",
  });
  await waitForMapImage(page, MAP_DATA);

  const filters = await page.$$eval(`${MAP} .picture-filters`, ([panel]) => ({
    head: panel.querySelector(".filters-head").textContent,
    headings: [...panel.querySelectorAll("h3")].map((h) => h.textContent),
    maps: [...panel.querySelectorAll("[data-action='filter-map']")].map((b) =>
      [b.title, b.getAttribute("aria-label"), b.querySelector("img").getAttribute("src"), b.classList.contains("current")]),
    agents: [...panel.querySelectorAll("[data-action='filter-agent']")].map((b) =>
      [b.title, b.getAttribute("aria-label"), b.querySelector("img").getAttribute("src")]),
    submit: [panel.querySelector("[data-action='filter-submit']").textContent,
      panel.querySelector("[data-action='filter-submit']").title],
    hint: panel.querySelector(".filter-hint").innerHTML,
  }));
  assert.deepEqual(filters, {
    head: "快速定位地图与英雄",
    headings: ["地图", "英雄"],
    maps: [
      ["亚海悬城", "亚海悬城", "./maps/ascent-thumb.png", true],
      ["霓虹町", "霓虹町", "./maps/split-thumb.png", false],
      ["微风岛屿", "微风岛屿", "./maps/breeze-thumb.png", false],
      ["莲华古城", "莲华古城", "./maps/lotus-thumb.png", false],
      ["日落之城", "日落之城", "./maps/sunset-thumb.png", false],
      ["森寒冬港", "森寒冬港", "./maps/haven-thumb.png", false],
      ["天枢云阙", "天枢云阙", "./maps/summit-thumb.png", false],
    ],
    agents: [["幽影", "幽影", "./assets/agents/omen.png"], ["猎枭", "猎枭", "./assets/agents/sova.png"]],
    submit: ["＋", "投稿点位"],
    hint: "先选地图，再选一位英雄。<strong>只有选中英雄后才显示该英雄的技能落点。</strong>右侧<strong>＋</strong>可分享你实战验证过的点位。",
  });

  // A map without agents shows the empty rail; the "＋" goes to the submission view.
  await act(page, `${MAP} [data-map-id='breeze']`);
  assert.equal(await page.textContent(`${MAP} .filter-none`), "当前地图暂无英雄点位");
  assert.deepEqual((await calls(page, "desktop_map_asset")).at(-1).args, { mapFile: "breeze-map.png" });
  await act(page, `${MAP} [data-action='filter-submit']`);
  assert.deepEqual((await currentView(page)).ids, ["submit"]);
  await page.finish();
});

test("the chosen agent's markers: kinds, colours, titles, icons and clamped points", async () => {
  const page = await openWith(CATALOG);
  await act(page, `${MAP} [data-agent-id='sova']`);
  const texts = await mapTexts(page);
  assert.equal(texts.line, "猎枭 · 点击技能图标打开完整教程");
  assert.equal(texts.summary, "6 个公开点位");
  assert.equal(texts.hint, null);
  assert.deepEqual(await markers(page), [
    { id: "2", left: 100, top: 0, side: "defence", kind: "utility", title: "中路雷击箭 · 雷击箭",
      label: "中路雷击箭 · 雷击箭", icon: "./assets/abilities/sova-ability1.webp" },
    { id: "4", left: 25, top: 75, side: "attack", kind: "player", title: "站位 · 猎枭",
      label: "站位 · 猎枭", icon: "./assets/agents/sova.png" },
    { id: "5", left: 60, top: 30, side: "attack", kind: "utility", title: "无技能 · 技能",
      label: "无技能 · 技能", icon: "•" },
    { id: "6", left: 80, top: 80, side: "attack", kind: "utility", title: "坏图标 · sova nosuch",
      label: "坏图标 · sova nosuch", icon: "./assets/abilities/sova-nosuch.webp" },
    { id: "9", left: 40, top: 45, side: "attack", kind: "utility", title: "空烟点 · 寻敌箭",
      label: "空烟点 · 寻敌箭", icon: "./assets/abilities/sova-ability2.webp" },
  ]);
  // An icon that fails to load is hidden; the ones that load stay visible.
  await page.waitForFunction((map) =>
    getComputedStyle(document.querySelector(`${map} [data-lineup-id='6'] img`)).visibility === "hidden", MAP);
  await page.waitForFunction((map) => document.querySelector(`${map} [data-lineup-id='2'] img`).naturalWidth > 0, MAP);
  assert.equal(await page.$eval(`${MAP} [data-lineup-id='2'] img`, (i) => getComputedStyle(i).visibility), "visible");
  const colours = await page.$$eval(`${MAP} .map-marker`, (b) => b.map((x) => getComputedStyle(x).backgroundColor));
  assert.deepEqual(colours, ["rgb(63, 140, 255)", ...Array(4).fill("rgb(255, 70, 85)")]);
  assert.equal(await page.$eval(`${MAP} .marker-dot`, (d) => getComputedStyle(d).color), "rgb(255, 255, 255)");
  const size = await page.$eval(`${MAP} .map-marker`, (b) => [b.offsetWidth, b.offsetHeight, getComputedStyle(b).borderRadius]);
  assert.deepEqual(size, [35, 35, "50%"]);
  await page.finish();
});

test("the three smoke markers open one lesson, counted once", async () => {
  const page = await openWith(CATALOG);
  await act(page, `${MAP} [data-agent-id='omen']`);
  const points = (await markers(page)).map((m) => [m.id, m.left, m.top, m.title]);
  assert.deepEqual(points, [["1", 10, 20, "A 点三烟 · 黑瘴"], ["1", 30, 40, "A 点三烟 · 黑瘴"], ["1", 50, 60, "A 点三烟 · 黑瘴"]]);
  for (const index of [0, 1, 2]) {
    await page.locator(`${MAP} .map-marker`).nth(index).click();
    await settle(page);
    assert.deepEqual(await currentView(page), { ids: ["lesson"], title: "完整教程" });
    assert.equal(await page.evaluate(() => state.selected.id), 1);
    assert.equal(await page.textContent(`${LESSON} .lesson-head h2`), "A 点三烟");
    await act(page, `${LESSON} [data-action='lesson-back']`);
    // Back on the map the lineup stays selected, so the preview shows over it.
    assert.equal(await page.textContent(`${PREVIEW} h3`), "A 点三烟");
  }
  const stored = await readStore(page);
  assert.deepEqual(stored.recent, [1]);
  assert.equal(stored.profile.xp, 5);
  await page.finish();
});

test("a marker whose lineup left the catalog does nothing", async () => {
  const page = await openWith(CATALOG);
  await act(page, `${MAP} [data-agent-id='sova']`);
  // The catalog changes under the rendered markers (a sync that has not rendered yet).
  await page.evaluate(() => { state.lineups = state.lineups.filter((l) => l.id !== 2); });
  await act(page, `${MAP} [data-lineup-id='2']`);
  assert.deepEqual((await currentView(page)).ids, ["map"]);
  assert.equal(await page.evaluate(() => state.selected), null);
  assert.equal(await readStore(page), null, "nothing was recorded");
  await page.finish();
});

test("the orientation dock turns the frame by quarter turns; a map choice resets it and the agent", async () => {
  const page = await openWith(CATALOG);
  await act(page, `${MAP} [data-agent-id='sova']`);
  const dock = await page.$eval(`${MAP} .map-dock`, (d) => ({
    label: d.getAttribute("aria-label"),
    buttons: [...d.querySelectorAll("button")].map((b) => [b.textContent, b.title]),
  }));
  assert.deepEqual(dock, {
    label: "地图朝向",
    buttons: [["↶", "逆时针旋转 90°"], ["↷", "顺时针旋转 90°"], ["⌖", "恢复北向"]],
  });
  const steps = [
    ["map-turn-right", "90°"], ["map-turn-right", "180°"], ["map-turn-right", "270°"], ["map-turn-right", "0°"],
    ["map-turn-left", "270°"], ["map-turn-left", "180°"], ["map-turn-reset", "0°"], ["map-turn-left", "270°"],
  ];
  for (const [action, angle] of steps) {
    await act(page, `${MAP} [data-action='${action}']`);
    const texts = await mapTexts(page);
    assert.equal(texts.angle, angle, action);
    assert.equal(texts.turn, `rotate(${parseInt(angle, 10)}deg)`);
  }
  assert.equal((await markers(page)).length, 5, "the markers turn with the frame");
  await act(page, `${MAP} [data-map-id='split']`);
  assert.deepEqual([await page.evaluate(() => [state.map, state.agent, state.mapRotation])], [["split", "", 0]]);
  assert.equal((await mapTexts(page)).heading, "霓虹町");
  await page.finish();
});

test("the map image arrives anew on every render; a failing image leaves the frame and markers with a toast", async () => {
  const page = await openWith(CATALOG);
  const before = (await calls(page, "desktop_map_asset")).length;
  assert.equal(before, 3, "the first render, the offline catalog's and the sync's each load the image");
  await setAnswer(page, "desktop_map_asset", { reject: "未找到该地图资源" });
  await forgetToasts(page);
  await act(page, `${MAP} [data-agent-id='sova']`);
  await toastShown(page, "地图资源暂时不可用");
  const after = await calls(page, "desktop_map_asset");
  assert.equal(after.length, before + 1);
  assert.deepEqual(after.map((c) => c.args), after.map(() => ({ mapFile: "ascent-map.png" })));
  assert.equal(await page.$eval(`${MAP} .map-image`, (i) => i.hasAttribute("src")), false);
  assert.equal((await markers(page)).length, 5);
  assert.ok(await page.isVisible(`${MAP} .map-frame`));
  // Views other than the map do not load it.
  await act(page, ".nav [data-go='library']");
  assert.equal((await calls(page, "desktop_map_asset")).length, before + 1);
  await page.finish();
});

test("markers sit on their points of the square map image at two window sizes and after a quarter turn", async () => {
  const points = [[25, 75], [0, 0], [100, 100], [50, 10], [90, 35]];
  const lineups = [{
    id: "p", title: "定位", mapId: "ascent", agentId: "sova", abilityId: "sova-ability1", contentType: "smoke",
    smokePositions: points.map(([x, y]) => ({ x, y })),
  }];
  const page = await openWith(lineups);
  await act(page, `${MAP} [data-agent-id='sova']`);
  await waitForMapImage(page, MAP_DATA);

  // Centre of each marker and where its point lies on the image, turned with the frame.
  const measure = () => page.evaluate(([map, pts]) => {
    const img = document.querySelector(`${map} .map-image`);
    const box = img.getBoundingClientRect();
    const turn = (state.mapRotation * Math.PI) / 180;
    const cx = box.left + box.width / 2;
    const cy = box.top + box.height / 2;
    const size = img.offsetWidth; // the untransformed side of the square image
    const got = [...document.querySelectorAll(`${map} .map-marker`)].map((m) => {
      const r = m.getBoundingClientRect();
      return [r.left + r.width / 2, r.top + r.height / 2];
    });
    const want = pts.map(([x, y]) => {
      const dx = (x / 100) * size - size / 2;
      const dy = (y / 100) * size - size / 2;
      return [cx + dx * Math.cos(turn) - dy * Math.sin(turn), cy + dx * Math.sin(turn) + dy * Math.cos(turn)];
    });
    return { got, want, size, square: img.naturalWidth === img.naturalHeight, height: img.offsetHeight };
  }, [MAP, points]);

  const check = async (what) => {
    const { got, want, size, square, height } = await measure();
    assert.ok(square && size === height && size > 100, `${what}: a square image of ${size} px`);
    assert.equal(got.length, points.length);
    got.forEach(([x, y], i) => {
      assert.ok(Math.abs(x - want[i][0]) <= 1 && Math.abs(y - want[i][1]) <= 1,
        `${what}: marker ${points[i]} at ${[x, y]} instead of ${want[i]}`);
    });
    return size;
  };
  await page.setViewportSize({ width: 1500, height: 940 });
  const large = await check("1500 x 940");
  await page.setViewportSize({ width: 1100, height: 700 });
  const small = await check("1100 x 700");
  assert.ok(small < large, `the frame shrinks with the window (${large} -> ${small})`);
  await act(page, `${MAP} [data-action='map-turn-right']`);
  await waitForMapImage(page, MAP_DATA);
  await check("turned 90°");
  await page.setViewportSize({ width: 1500, height: 940 });
  await check("turned 90° at 1500 x 940");
  await page.finish();
});

// The centre of the first element that `selector` finds, and whether the toast shows over that point.
function pointUnderToast(page, selector) {
  return page.$eval(selector, (element) => {
    const r = element.getBoundingClientRect();
    const point = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    const area = document.querySelector("[data-role='toast']");
    const t = area.getBoundingClientRect();
    const shown = !area.hidden && getComputedStyle(area).display !== "none" && t.width > 0;
    return { ...point, underToast: shown && t.left <= point.x && point.x <= t.right && t.top <= point.y && point.y <= t.bottom };
  });
}

test("markers in the map's lower corner open their lessons by a real click at both window sizes and every turn, under a toast too", async () => {
  const lineups = [
    { id: "corner", title: "角落", mapId: "ascent", agentId: "sova", abilityId: "sova-ability1", utilityPosition: { x: 95, y: 97 } },
    { id: "edge", title: "边缘", mapId: "ascent", agentId: "sova", abilityId: "sova-ability2", utilityPosition: { x: 80, y: 95 } },
  ];
  const page = await openWith(lineups);
  await act(page, `${MAP} [data-agent-id='sova']`);
  // A toast of the sync stands over the map's lower right corner, over the corner marker and the
  // orientation dock, at both sizes: the clicks there must reach them. It is shown here without
  // its timer, once the sync's own toast has gone, so that it stays for every click however slow
  // the machine.
  await page.waitForSelector("[data-role='toast']", { state: "hidden" });
  await page.evaluate(() => { toastState.text = "同步失败，正在尝试本机离线目录"; toastState.shown = true; showToast(); });
  for (const size of [{ width: 1500, height: 940 }, { width: 1100, height: 700 }]) {
    await page.setViewportSize(size);
    // Each size starts without a preview panel, which would move the map (the later clicks have it).
    await page.evaluate(() => { state.selected = null; });
    for (const turn of [0, 90, 180, 270]) {
      await page.evaluate((t) => { state.mapRotation = t; render(); }, turn);
      await waitForMapImage(page, MAP_DATA);
      for (const { id } of lineups) {
        const what = `${id} at ${size.width} x ${size.height}, ${turn}°`;
        const centre = await pointUnderToast(page, `${MAP} .map-marker[data-lineup-id='${id}']`);
        assert.ok(centre.x < size.width && centre.y < size.height, `${what}: inside the window`);
        if (turn === 0 && id === "corner") assert.ok(centre.underToast, `${what}: the toast covers the marker`);
        await page.mouse.click(centre.x, centre.y);
        await settle(page);
        assert.deepEqual(await page.evaluate(() => [state.view, state.selected && state.selected.id]), ["lesson", id], what);
        await act(page, `${LESSON} [data-action='lesson-back']`);
        await waitForMapImage(page, MAP_DATA);
      }
    }
  }
  // The dock itself stays whole and usable beside the frame, under the toast as well.
  await page.evaluate(() => { state.selected = null; render(); });
  await waitForMapImage(page, MAP_DATA);
  const reset = await pointUnderToast(page, `${MAP} [data-action='map-turn-reset']`);
  assert.ok(reset.underToast, "the toast covers the dock's reset button");
  await page.mouse.click(reset.x, reset.y);
  await settle(page);
  assert.equal(await page.evaluate(() => state.mapRotation), 0);
  assert.equal(await page.textContent("[data-role='toast']"), "同步失败，正在尝试本机离线目录", "the toast still shows");
  await page.finish();
});

test("the library: hero, search over six fields, the agent filter, cards and the empty text", async () => {
  const lineups = [
    { id: 11, title: "猎枭中路", mapId: "ascent", agentId: "sova", abilityId: "sova-ability1", side: "防守", area: "中路" },
    { id: 12, title: "猎枭 B 点", mapId: "ascent", agentId: "sova", abilityId: "sova-grenade", side: "进攻", area: "B 点" },
    { id: 13, title: "无人机侦查", mapId: "ascent", agentId: "fade", abilityId: "fade-ability1", area: "A 点", side: "进攻" },
    { id: 14, title: "蝰蛇墙", mapId: "ascent", agentId: "viper", abilityId: "viper-ability2", abilityName: "不用", area: "A 大" },
    { id: 15, title: "霓虹町点位", mapId: "split", agentId: "sova", abilityId: "sova-ability1" },
    { id: 16, title: "别名技能", mapId: "ascent", agentId: "neon", abilityId: "neon-fast", abilityName: "高速档" },
  ];
  const page = await openWith(lineups);
  await act(page, ".nav [data-go='library']");
  const hero = await page.$eval(`${LIBRARY} .library-hero`, (h) =>
    [...h.querySelectorAll("p, h2, button")].map((n) => n.textContent));
  assert.deepEqual(hero, ["LOCAL LIBRARY", "亚海悬城", "使用游戏内地图缩略图与英雄头像快速定位教程。", "地图模式"]);
  assert.equal(await page.locator(`${LIBRARY} .picture-filters`).count(), 1);

  const cardTitles = () => page.$$eval(`${LIBRARY} .library-card strong`, (s) => s.map((x) => x.textContent));
  const search = async (query) => {
    await page.fill("#top-search", query);
    await settle(page);
    return cardTitles();
  };
  const cases = [
    ["", ["猎枭中路", "猎枭 B 点", "无人机侦查", "蝰蛇墙", "别名技能"]],
    ["sova", ["猎枭中路", "猎枭 B 点"]],                 // agent id and ability id
    ["  SOVA ", ["猎枭中路", "猎枭 B 点"]],               // trimmed and lower-cased
    ["a 点", ["无人机侦查"]],                              // area
    ["猎枭", ["猎枭中路", "猎枭 B 点"]],                  // title and agent name
    ["黑梦", ["无人机侦查"]],                              // agent name from the table
    ["毒幕", ["蝰蛇墙"]],                                  // ability name from the table wins over abilityName
    ["不用", []],
    ["高速档", ["别名技能"]],                              // abilityName when the table lacks the id
    ["fade-ability1", ["无人机侦查"]],                     // ability id
    ["霓虹町", []],                                        // another map's lineup
  ];
  for (const [query, expected] of cases) {
    assert.deepEqual(await search(query), expected, `query ${JSON.stringify(query)}`);
  }
  assert.equal(await page.textContent(`${LIBRARY} .library-empty`), "没有匹配的点位。尝试切换地图或英雄。");
  assert.equal(await page.evaluate(() => document.activeElement.id), "top-search", "typing keeps the focus");

  await search("");
  await act(page, `${LIBRARY} [data-agent-id='sova']`);
  assert.deepEqual(await cardTitles(), ["猎枭中路", "猎枭 B 点"]);
  const card = await page.$eval(`${LIBRARY} .library-card`, (c) =>
    [c.querySelector(".mastery-badge").textContent, c.querySelector("small").textContent]);
  assert.deepEqual(card, ["未开始", "猎枭 · 雷击箭 · 防守"]);
  // The agent stays when the view changes: the map shows the same agent's markers.
  await act(page, `${LIBRARY} [data-action='library-map-mode']`);
  assert.equal((await mapTexts(page)).line, "猎枭 · 点击技能图标打开完整教程");
  await page.finish();
});

// Scrolls the view down until the library grid has built every card; returns the cards' titles.
// The grid adds its cards in pages as its end comes near, so each scroll waits for the next page.
function scrollLibraryToEnd(page) {
  return page.evaluate(async (library) => {
    const views = document.querySelector(".views");
    const cardCount = () => document.querySelectorAll(`${library} .library-card`).length;
    while (document.querySelector(`${library} [data-role='library-more']`)) {
      const before = cardCount();
      views.scrollTop = views.scrollHeight;
      // A grid that stops growing fails here rather than holding the test forever.
      const deadline = performance.now() + 30000;
      await new Promise((resolve, reject) => {
        const grown = () => {
          if (cardCount() > before) resolve();
          else if (performance.now() > deadline) reject(new Error(`the grid stopped at ${before} cards`));
          else requestAnimationFrame(grown);
        };
        grown();
      });
    }
    return [...document.querySelectorAll(`${library} .library-card strong`)].map((s) => s.textContent);
  }, LIBRARY);
}

// 2,000 lineups on ascent, 34 pages of the grid; a few of other agents and areas lie deep in the catalog.
function largeCatalog() {
  const lineups = Array.from({ length: 2000 }, (_, i) => ({
    id: i + 1, title: `点位 ${i + 1}`, mapId: "ascent", agentId: "sova", abilityId: "sova-ability1",
  }));
  lineups[999] = { id: 1000, title: "中段毒幕", mapId: "ascent", agentId: "viper", abilityId: "viper-ability2", area: "天台" };
  lineups[1998] = { id: 1999, title: "深处烟雾", mapId: "ascent", agentId: "omen", abilityId: "omen-ability1", area: "天台" };
  lineups[1999] = { id: 2000, title: "别图点位", mapId: "split", agentId: "omen", abilityId: "omen-ability1" };
  return lineups;
}

test("a library of thousands of lineups builds its cards as the view scrolls, and the last card opens its preview", async () => {
  const lineups = largeCatalog();
  const page = await openWith(lineups);
  await act(page, ".nav [data-go='library']");
  const titles = await scrollLibraryToEnd(page);
  const expected = lineups.filter((l) => l.mapId === "ascent").map((l) => l.title);
  assert.equal(titles.length, 1999);
  assert.deepEqual(titles, expected, "every card of the map once, in catalog order");

  await act(page, `${LIBRARY} [data-lineup-id='1999']`);
  assert.equal(await page.textContent(`${PREVIEW} h3`), "深处烟雾");
  assert.deepEqual((await readStore(page)).recent, [1999]);
  await page.finish();
});

test("search and the agent filter find lineups anywhere in a catalog of thousands", async () => {
  const page = await openWith(largeCatalog());
  await act(page, ".nav [data-go='library']");
  const search = async (query) => {
    await page.fill("#top-search", query);
    await settle(page);
    return scrollLibraryToEnd(page);
  };
  assert.deepEqual(await search("天台"), ["中段毒幕", "深处烟雾"], "by area, in the middle and at the end");
  assert.deepEqual(await search("omen"), ["深处烟雾"], "the last lineup of the map");
  // "点位 19" is in the titles of 19, 190-199 and 1900-1998 (1999 is renamed, 2000 on another map).
  const deep = await search("点位 19");
  assert.equal(deep.length, 1 + 10 + 99);
  assert.deepEqual(deep.slice(-2), ["点位 1997", "点位 1998"]);
  // With the query emptied, the agent filter finds the one viper lineup deep in the catalog.
  await page.fill("#top-search", "");
  await settle(page);
  await act(page, `${LIBRARY} [data-agent-id='viper']`);
  assert.deepEqual(await scrollLibraryToEnd(page), ["中段毒幕"]);
  await page.finish();
});

test("choosing a card shows the preview over the library and records the opening; the map mode keeps it", async () => {
  const lineup = { id: 21, title: "猎枭中路", mapId: "ascent", agentId: "sova", abilityId: "sova-ability1", side: "防守",
    previewImage: "/img/p.png", description: "站在箱子后面。" };
  const page = await openWith([lineup, { id: 22, title: "另一个", mapId: "ascent", agentId: "sova" }], {
    now: "2025-03-10T08:00:00Z",
  });
  await act(page, ".nav [data-go='library']");
  await act(page, `${LIBRARY} [data-lineup-id='21']`);
  assert.deepEqual((await currentView(page)).ids, ["library"]);
  const preview = await page.$eval(PREVIEW, (p) => ({
    close: [p.querySelector(".preview-close").textContent, p.querySelector(".preview-close").title,
      p.querySelector(".preview-close").getAttribute("aria-label")],
    image: p.querySelector(".preview-image").getAttribute("src"),
    texts: [...p.querySelectorAll(".eyebrow, h3, .tags span, .preview-panel > p:not(.eyebrow)")].map((n) => n.textContent),
    fields: [...p.querySelectorAll(".preview-field > span")].map((n) => n.textContent),
    options: [...p.querySelectorAll("option")].map((o) => o.textContent),
    chosen: p.querySelector("select").value,
    placeholder: p.querySelector("textarea").placeholder,
    buttons: [...p.querySelectorAll(".preview-panel > button:not(.preview-close)")].map((b) => b.textContent),
  }));
  assert.deepEqual(preview, {
    close: ["×", "关闭预览", "关闭预览"],
    image: "https://site.test/img/p.png",
    texts: ["LINEUP PREVIEW", "猎枭中路", "猎枭", "雷击箭", "防守", "站在箱子后面。"],
    fields: ["掌握状态", "个人笔记"],
    options: ["未开始", "学习中", "已掌握"],
    chosen: "未开始",
    placeholder: "写下自己的瞄点、时机或易错点…",
    buttons: ["保存学习笔记", "加入练习计划", "打开完整教程　→"],
  });
  const stored = await readStore(page);
  assert.deepEqual([stored.recent, stored.profile.xp, stored.activity["2025-03-10"].opened], [[21], 5, 1]);

  await act(page, `${LIBRARY} [data-action='library-map-mode']`);
  assert.deepEqual((await currentView(page)).ids, ["map"]);
  assert.equal(await page.textContent(`${PREVIEW} h3`), "猎枭中路");
  await act(page, `${PREVIEW} [data-action='preview-close']`);
  assert.equal(await page.evaluate(() => state.selected), null);
  assert.equal(await page.innerHTML(PREVIEW), "");

  // Without a description the preview has its own line.
  await act(page, ".nav [data-go='library']");
  await act(page, `${LIBRARY} [data-lineup-id='22']`);
  assert.equal(await page.textContent(`${PREVIEW} .preview-panel > p:not(.eyebrow)`),
    "点击打开完整教程，查看步骤图、站位与释放时机。");
  await page.finish();
});

test("the preview's mastery choice, note and practice queue", async () => {
  const page = await openWith([{ id: 31, title: "猎枭中路", mapId: "ascent", agentId: "sova" }],
    { storage: { plans: ["9"], notes: { 31: "旧笔记" } } });
  await page.evaluate(() => { state.view = "library"; render(); });
  await settle(page);
  await act(page, `${LIBRARY} [data-lineup-id='31']`);
  assert.equal(await page.inputValue(`${PREVIEW} textarea`), "旧笔记");

  await page.selectOption(`${PREVIEW} select`, "学习中");
  await settle(page);
  assert.equal((await readStore(page)).mastery["31"], "学习中");
  assert.equal(await page.inputValue(`${PREVIEW} select`), "学习中");
  assert.equal(await page.textContent(`${LIBRARY} .mastery-badge`), "学习中");

  await page.fill(`${PREVIEW} textarea`, "瞄准天线 <b>\"左\"</b>");
  await forgetToasts(page);
  await act(page, `${PREVIEW} [data-action='preview-note']`);
  await toastShown(page, "学习笔记已保存到本机");
  assert.equal((await readStore(page)).notes["31"], "瞄准天线 <b>\"左\"</b>");
  await page.evaluate(() => render());
  await settle(page);
  assert.equal(await page.inputValue(`${PREVIEW} textarea`), "瞄准天线 <b>\"左\"</b>", "the note shows as text");

  for (const expected of [["9", 31], ["9", 31]]) {
    await forgetToasts(page);
    await page.evaluate(() => { document.querySelector("[data-role='toast']").hidden = true; });
    await act(page, `${PREVIEW} [data-action='preview-plan']`);
    await toastShown(page, "已加入练习计划");
    assert.deepEqual((await readStore(page)).plans, expected);
  }

  await act(page, `${PREVIEW} [data-action='preview-open']`);
  assert.deepEqual((await currentView(page)).ids, ["lesson"]);
  assert.equal(await page.innerHTML(PREVIEW), "", "no preview over the lesson");
  await page.finish();
});

const STEPS_LINEUP = {
  id: 41, title: "猎枭 A 点", mapId: "ascent", agentId: "sova", abilityId: "sova-ability1", side: "进攻",
  difficulty: "中等", previewImage: "/img/preview.png",
  images: [
    { url: "/img/s1.png", description: "站到箱子上" },
    { imageUrl: "https://cdn.test/s2.png" },
    { src: "s3.png", description: "瞄准天线" },
    { thumbnailUrl: "" , description: "无图" },
  ],
};

function lessonState(page) {
  return page.$eval(LESSON, (root) => ({
    large: [root.querySelector(".lesson-image").getAttribute("src"), root.querySelector(".lesson-image").getAttribute("alt")],
    thumbs: [...root.querySelectorAll(".lesson-thumb")].map((t) =>
      [t.title, t.querySelector("img")?.getAttribute("src") ?? "", t.classList.contains("current")]),
    list: [...root.querySelectorAll(".lesson-entry")].map((e) => [e.textContent, e.classList.contains("current")]),
    noSteps: root.querySelector(".lesson-no-steps")?.textContent ?? null,
  }));
}

test("the lesson: steps through link, thumbnails, the step list and the side panel", async () => {
  const page = await openWith([STEPS_LINEUP]);
  await page.evaluate(() => openLesson(findLineup(41)));
  await settle(page);
  const texts = await page.$eval(LESSON, (root) =>
    [...root.querySelectorAll(".eyebrow, h2, h3, .lesson-head button, .tags span, .lesson-side > p:not(.eyebrow), .lesson-actions button")]
      .map((n) => n.textContent));
  assert.deepEqual(texts, [
    "LINEUP TUTORIAL", "猎枭 A 点", "← 返回地图", "完整教程", "猎枭 A 点", "猎枭", "雷击箭", "进攻", "中等",
    "按步骤查看站位、瞄点与释放时机。", "加入练习计划", "☆ 收藏点位", "标记为 已掌握",
  ]);
  assert.deepEqual(await lessonState(page), {
    large: ["https://site.test/img/s1.png", "站到箱子上"],
    thumbs: [
      ["步骤 1：站到箱子上", "https://site.test/img/s1.png", true],
      ["步骤 2", "https://cdn.test/s2.png", false],
      ["步骤 3：瞄准天线", "https://site.test/s3.png", false],
      ["步骤 4：无图", "", false],
    ],
    list: [["1站到箱子上", true], ["2教程步骤 2", false], ["3瞄准天线", false], ["4无图", false]],
    noSteps: null,
  });
  // Choosing a thumbnail or a list entry shows that step.
  await act(page, `${LESSON} .lesson-entry >> nth=2`);
  assert.deepEqual((await lessonState(page)).large, ["https://site.test/s3.png", "瞄准天线"]);
  await act(page, `${LESSON} .lesson-thumb >> nth=1`);
  assert.deepEqual((await lessonState(page)).large, ["https://cdn.test/s2.png", "猎枭 A 点"]);
  await page.finish();
});

test("the lesson step is clamped; a lineup without steps shows its preview image; no lineup, one line", async () => {
  const page = await openWith([STEPS_LINEUP, { id: 42, title: "无步骤", previewImage: "https://cdn.test/p.png", images: "x" }]);
  await page.evaluate(() => openLesson(findLineup(41)));
  await settle(page);
  const cases = [
    [99, 3, ["https://site.test/img/preview.png", "无图"]],   // the last step has no image: the preview image
    [-2, 0, ["https://site.test/img/s1.png", "站到箱子上"]],
    ["2", 2, ["https://site.test/s3.png", "瞄准天线"]],
    ["abc", 0, ["https://site.test/img/s1.png", "站到箱子上"]],
    [null, 0, ["https://site.test/img/s1.png", "站到箱子上"]],
    [1.7, 1, ["https://cdn.test/s2.png", "猎枭 A 点"]],
    [Infinity, 3, ["https://site.test/img/preview.png", "无图"]],
  ];
  for (const [step, shown, large] of cases) {
    await page.evaluate((s) => { state.lessonStep = s === "Infinity" ? Infinity : s; render(); },
      step === Infinity ? "Infinity" : step);
    await settle(page);
    const got = await lessonState(page);
    assert.deepEqual(got.list.map(([, current]) => current).indexOf(true), shown, `step ${step}`);
    assert.deepEqual(got.large, large, `step ${step}`);
  }

  await page.evaluate(() => { state.lessonStep = 5; openLesson(findLineup(42)); });
  await settle(page);
  assert.deepEqual(await lessonState(page), {
    large: ["https://cdn.test/p.png", "无步骤"], thumbs: [], list: [], noSteps: "该点位暂未上传教程步骤图。",
  });
  assert.equal(await page.evaluate(() => state.lessonStep), 0, "opening resets the step");

  await page.evaluate(() => { state.selected = null; render(); });
  await settle(page);
  assert.equal(await page.innerHTML(LESSON), '<p class="lesson-none">请先从地图选择一个点位。</p>');
  await page.finish();
});

test("the mastery button twice leaves 学习中 and counts one mastery", async () => {
  const page = await openWith([STEPS_LINEUP], { now: "2025-03-10T08:00:00Z" });
  await page.evaluate(() => openLesson(findLineup(41)));
  await settle(page);
  const button = `${LESSON} [data-action='lesson-mastery']`;
  const rounds = [
    ["标记为 已掌握", "已标记为掌握，学习进度已更新", "已掌握", 1, 17],
    ["标记为 学习中", "已回到学习中", "学习中", 1, 17],
    ["标记为 已掌握", "已标记为掌握，学习进度已更新", "已掌握", 2, 29],
  ];
  for (const [label, message, stateAfter, mastered, xp] of rounds) {
    assert.equal(await page.textContent(button), label);
    await forgetToasts(page);
    await act(page, button);
    await toastShown(page, message);
    const stored = await readStore(page);
    assert.deepEqual([stored.mastery["41"], stored.activity["2025-03-10"].mastered, stored.profile.xp],
      [stateAfter, mastered, xp], label);
  }
  assert.equal(await page.textContent(button), "标记为 学习中");
  await page.finish();
});

test("the favourite button both ways, with ids of mixed kinds; the lesson's practice button", async () => {
  const page = await openWith([STEPS_LINEUP], { storage: { favorites: ["41", 7, 41], plans: ["41"] } });
  await page.evaluate(() => openLesson(findLineup(41)));
  await settle(page);
  const button = `${LESSON} [data-action='lesson-favorite']`;
  assert.equal(await page.textContent(button), "★ 已收藏");
  assert.equal(await page.$eval(button, (b) => b.classList.contains("current")), true);

  await forgetToasts(page);
  await act(page, button);
  await toastShown(page, "已从收藏中移除");
  assert.deepEqual((await readStore(page)).favorites, [7]);
  assert.equal(await page.textContent(button), "☆ 收藏点位");

  await forgetToasts(page);
  await act(page, button);
  await toastShown(page, "已收藏到本机资料库");
  assert.deepEqual((await readStore(page)).favorites, [41, 7]);
  assert.equal(await page.textContent(button), "★ 已收藏");

  // The queue holds "41" already (equal as text): the button keeps it once and still tells the user.
  await page.evaluate(() => { window.__marker = document.querySelector("section[data-view='lesson'] .lesson"); });
  await forgetToasts(page);
  await act(page, `${LESSON} [data-action='lesson-plan']`);
  await toastShown(page, "已加入练习计划");
  assert.deepEqual((await readStore(page)).plans, ["41"]);
  assert.equal(await page.evaluate(() => document.querySelector("section[data-view='lesson'] .lesson") === window.__marker),
    true, "the practice button does not render");
  await page.finish();
});

test("bad catalog data never breaks the map, the library, the preview or the lesson", async () => {
  const bad = [
    { id: { nested: 1 }, title: ["x"], mapId: "ascent", agentId: "sova", abilityId: 5, side: null,
      utilityPosition: { x: "1", y: {} }, playerPosition: "{", smokePositions: "nope", contentType: "smoke" },
    { id: 51, title: "<img src=x onerror=alert(1)>'\"", mapId: "ascent", agentId: "sova", images: [null, 3, { url: 7 }],
      previewImage: "http://[bad", smokePositions: [null, "", { x: 1, y: 2 }], contentType: "smoke" },
    { id: "52", mapId: "ascent", agentId: "sova\"><b>x</b>", showUtilityPosition: 0, utilityPosition: { x: 1, y: 1 } },
    { id: 53, mapId: "ascent", agentId: "sova", position: [] , images: { length: 2 } },
  ];
  const page = await openWith(bad);
  await act(page, `${MAP} [data-agent-id='sova']`);
  assert.deepEqual((await markers(page)).map((m) => [m.id, m.left, m.top, m.kind]), [["51", 1, 2, "utility"]]);
  assert.equal(await page.$$eval("b", (all) => all.filter((b) => b.textContent === "x").length), 0,
    "no catalog text became markup");
  assert.equal(await page.locator(`${MAP} [data-action='filter-agent']`).count(), 2);
  await act(page, `${MAP} [data-lineup-id='51']`);
  const lesson = await lessonState(page);
  assert.deepEqual(lesson.list, [["1教程步骤 1", true]]);
  assert.equal(await page.textContent(`${LESSON} h2`), "<img src=x onerror=alert(1)>'\"");
  await act(page, ".nav [data-go='library']");
  assert.equal(await page.locator(`${LIBRARY} .library-card`).count(), 3, "the sova lineups of the map");
  await act(page, `${LIBRARY} [data-lineup-id='53']`);
  assert.equal(await page.textContent(`${PREVIEW} h3`), "");
  await page.evaluate(() => openLesson(findLineup(53)));
  await settle(page);
  assert.equal((await lessonState(page)).noSteps, "该点位暂未上传教程步骤图。");
  assert.equal(await page.$$eval(".fatal", (f) => f.length), 0);
  await page.finish();
});

// ---- /app.js: the earlier stand-alone first layer, run in a blank page against the stand-in ----

const APP_SCRIPT = path.resolve(here, "../../src-ui/app.js");

async function openAppScript(standIn) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.addInitScript(installStandIn, { failingClipboard: false, ...standIn });
  const blank = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "korvane-app-")), "blank.html");
  fs.writeFileSync(blank, "<!DOCTYPE html><html><head><title>blank</title></head><body></body></html>");
  await page.goto(pathToFileURL(blank).href);
  await page.addScriptTag({ path: APP_SCRIPT });
  await settle(page);
  page.finish = async () => {
    assert.deepEqual(pageErrors, [], "uncaught errors in the page");
    await context.close();
    fs.rmSync(path.dirname(blank), { recursive: true, force: true });
  };
  return page;
}

function appState(page) {
  return page.evaluate(() => {
    const options = (id) => [...document.querySelectorAll(`#${id} option`)].map((o) => [o.value, o.textContent, o.selected]);
    return {
      maps: options("app-map"),
      agents: options("app-agent"),
      summary: document.getElementById("app-summary").textContent,
      image: [document.getElementById("app-map-image").getAttribute("src"), document.getElementById("app-map-image").alt],
      status: document.getElementById("app-status").textContent,
    };
  });
}

test("app.js renders its drop-down lists and the map image from the scripted bridge in a blank page", async () => {
  const page = await openAppScript({
    places: ["core"],
    answers: {
      desktop_offline_catalog: { resolve: catalogText(CATALOG) },
      desktop_map_asset: [{ resolve: MAP_DATA }, { resolve: MAP_DATA }, { resolve: SPLIT_DATA }, { reject: "未找到该地图资源" }],
    },
  });
  await page.waitForFunction(() => document.querySelectorAll("#app-agent option").length > 1);
  const first = await appState(page);
  assert.deepEqual(first.maps.map(([value]) => value), ["ascent", "split", "breeze", "lotus", "sunset", "haven", "summit"]);
  assert.deepEqual(first.maps[0], ["ascent", "ascent", true]);
  assert.deepEqual(first.agents, [["", "请先选择英雄", true], ["omen", "omen", false], ["sova", "sova", false]]);
  assert.equal(first.summary, "未选择英雄");
  await page.waitForFunction(() => document.getElementById("app-map-image").naturalWidth > 0);
  assert.deepEqual((await appState(page)).image, [MAP_DATA, "ascent map"]);

  await page.selectOption("#app-map", "split");
  await page.waitForFunction(() => document.getElementById("app-map-image").naturalWidth > 0);
  const split = await appState(page);
  assert.deepEqual(split.agents, [["", "请先选择英雄", true], ["jett", "jett", false]]);
  assert.equal(split.image[0], SPLIT_DATA);

  await page.selectOption("#app-agent", "jett");
  await page.waitForFunction(() => document.getElementById("app-status").textContent !== "");
  const chosen = await appState(page);
  assert.deepEqual([chosen.summary, chosen.status, chosen.image[0]], ["1 个公开点位", "地图资源暂时不可用", null]);
  assert.deepEqual((await calls(page, "desktop_map_asset")).map((c) => c.args.mapFile),
    ["ascent-map.png", "ascent-map.png", "split-map.png", "split-map.png"]);
  await page.finish();
});

test("app.js without a bridge or with a broken catalog still shows its lists and says the map is missing", async (t) => {
  const cases = [
    { name: "no bridge", standIn: { places: [], answers: {} } },
    { name: "catalog not JSON", standIn: { places: ["core"], answers: { desktop_offline_catalog: { resolve: "{oops" } } } },
    { name: "lineups not a list", standIn: { places: ["root"], answers: { desktop_offline_catalog: { resolve: '{"lineups":5}' } } } },
  ];
  for (const { name, standIn } of cases) {
    await t.test(name, async () => {
      const page = await openAppScript(standIn);
      await page.waitForFunction(() => document.getElementById("app-status")?.textContent === "地图资源暂时不可用");
      const shown = await appState(page);
      assert.equal(shown.maps.length, 7);
      assert.deepEqual(shown.agents, [["", "请先选择英雄", true]]);
      await page.finish();
    });
  }
});
