// Speed of the study page over a large catalog, as the user feels it: the time from an input event
// (a keystroke, a click) to the next frame painted after it, measured in the page from the event's
// own time stamp to a message posted from the next animation frame (which runs after the frame's
// style, layout and paint). Then, as before, the time of each personal view's renderer alone.
//
//   node bench/study_views_bench.mjs [lineups, default 5000] [list length, default 200] [runs, default 5]
//
// The catalog puts every lineup on one map, so that the library lists all of them; one lineup in
// five belongs to sova, which gives the map view 1,000 markers at 5,000 lineups. The store's
// practice queue, favourites, mastery marks and notes hold `list length` ids each, recent 16.
// Measured, each `runs` times over:
//   - library search: the keys of "sova" then four backspaces in the top bar's search box;
//   - palette search: "123" then three backspaces in the command palette's input;
//   - view switch: a click on each sidebar entry in turn (no agent chosen: the library shows the
//     whole catalog, the map no markers);
//   - map view with its markers: sova chosen, a click on the map entry from the dashboard, a
//     keystroke in the search box and a turn of the map; then choosing fade and sova in turn,
//     each of which builds its markers afresh.
// Targets at 5,000 lineups and lists of 200: keystrokes 50 ms, view switches and the map 100 ms
// (medians). Runs the page in Debian's chromium through the page tests' harness (tests/ui, npm
// packages there); figures in bench/README.md.
import os from "node:os";
import { catalogText, openStudyPage, startBrowser, waitForToast } from "../tests/ui/study_harness.mjs";

const [lineupCount = 5000, listLength = 200, runs = 5] = process.argv.slice(2).map(Number);

// Every lineup loads the same tiny picture, so that no card waits for the network.
const PICTURE = "data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
const OTHER_AGENTS = ["fade", "gekko", "omen", "viper"];
const SLOTS = ["ability1", "ability2", "grenade", "ultimate"];
const AREAS = ["A点", "B点", "中路", "A大", "B连接"];

function benchLineups(count) {
  return Array.from({ length: count }, (_, i) => {
    const agent = i % 5 === 0 ? "sova" : OTHER_AGENTS[i % 4];
    return {
      id: i + 1,
      title: `点位 ${i + 1} ${AREAS[i % AREAS.length]}`,
      mapId: "ascent",
      agentId: agent,
      abilityId: `${agent}-${SLOTS[i % 4]}`,
      side: i % 2 ? "防守" : "进攻",
      area: AREAS[i % AREAS.length],
      difficulty: "中等",
      description: "站在箱子边缘，对准塔楼左侧的缺口投出。",
      previewImage: PICTURE,
      images: [{ url: PICTURE, description: "站位" }, { url: PICTURE, description: "瞄点" }],
      utilityPosition: { x: (i * 37) % 97 + 1.5, y: (i * 53) % 97 + 1.5 },
    };
  });
}

const ids = Array.from({ length: listLength }, (_, i) => lineupCount - i);
const catalog = { resolve: catalogText(benchLineups(lineupCount)) };

const browser = await startBrowser();
const page = await openStudyPage(browser, {
  answers: { desktop_offline_catalog: catalog, desktop_sync_catalog: catalog },
  storage: {
    plans: ids, favorites: ids, recent: ids.slice(0, 16),
    mastery: Object.fromEntries(ids.map((id, i) => [id, i % 2 ? "已掌握" : "学习中"])),
    notes: Object.fromEntries(ids.map((id) => [id, "笔记"])),
  },
});
await waitForToast(page, `已同步 ${lineupCount} 个公开点位`);

// Arms a measurement: the next event of this type (caught first, on the document's capture phase)
// starts it; it ends in a message posted from the next animation frame after the event.
await page.evaluate(() => {
  window.__armPaint = (type) => {
    window.__painted = new Promise((resolve) => {
      document.addEventListener(type, (event) => {
        const start = event.timeStamp;
        requestAnimationFrame(() => {
          const channel = new MessageChannel();
          channel.port1.onmessage = () => resolve(performance.now() - start);
          channel.port2.postMessage(null);
        });
      }, { capture: true, once: true });
    });
  };
  // Two frames with nothing to do, so that one measurement does not spill into the next.
  window.__quiet = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
});

async function measure(type, act) {
  await page.evaluate((t) => window.__armPaint(t), type);
  await act();
  const ms = await page.evaluate(() => window.__painted);
  await page.evaluate(() => window.__quiet());
  return ms;
}

const keystroke = (key) => measure("keydown", () => page.keyboard.press(key));
const clickOn = (selector) => measure("click", () => page.click(selector));
const elements = () => page.evaluate(() => document.getElementsByTagName("*").length);
const goTo = (view) => page.click(`.nav [data-go="${view}"]`);

const results = [];
function record(name, times, note = "") {
  const sorted = [...times].sort((a, b) => a - b);
  results.push({ name, median: sorted[Math.floor(sorted.length / 2)], max: sorted[sorted.length - 1], note });
}

// Library search.
await goTo("library");
const libraryTimes = [];
for (let run = 0; run < runs; run++) {
  await page.focus("#top-search");
  for (const key of ["s", "o", "v", "a", "Backspace", "Backspace", "Backspace", "Backspace"]) {
    libraryTimes.push(await keystroke(key));
  }
}
record("library search keystroke", libraryTimes, `${await elements()} elements`);

// Palette search.
const paletteTimes = [];
for (let run = 0; run < runs; run++) {
  await page.keyboard.press("Control+K");
  for (const key of ["1", "2", "3", "Backspace", "Backspace", "Backspace"]) paletteTimes.push(await keystroke(key));
  await page.keyboard.press("Escape");
}
record("palette search keystroke", paletteTimes);

// View switches, from each sidebar entry to the next.
const navViews = await page.$$eval(".nav [data-go]", (buttons) => buttons.map((b) => b.dataset.go));
const switchTimes = Object.fromEntries(navViews.map((view) => [view, []]));
const switchElements = {};
for (let run = 0; run < runs; run++) {
  for (const view of navViews) {
    switchTimes[view].push(await clickOn(`.nav [data-go="${view}"]`));
    switchElements[view] = await elements();
  }
}
for (const view of navViews) record(`switch to ${view}`, switchTimes[view], `${switchElements[view]} elements`);

// The map view with the markers of one agent.
await goTo("map");
await page.click("section[data-view='map'] [data-action='filter-agent'][data-agent-id='sova']");
const markers = await page.$$eval("section[data-view='map'] .map-marker", (list) => list.length);
const mapSwitch = [];
const mapKey = [];
const mapTurn = [];
for (let run = 0; run < runs; run++) {
  await goTo("dashboard");
  mapSwitch.push(await clickOn('.nav [data-go="map"]'));
  await page.focus("#top-search");
  mapKey.push(await keystroke("x"));
  mapKey.push(await keystroke("Backspace"));
  mapTurn.push(await clickOn('[data-action="map-turn-right"]'));
}
// Choosing an agent builds its markers afresh: fade's, then sova's again.
const mapAgent = [];
for (let run = 0; run < runs; run++) {
  for (const agent of ["fade", "sova"]) {
    mapAgent.push(await clickOn(`section[data-view='map'] [data-action='filter-agent'][data-agent-id='${agent}']`));
  }
}
record(`switch to map, ${markers} markers`, mapSwitch, `${await elements()} elements`);
record(`choose an agent, ~${markers} new markers`, mapAgent);
record(`map search keystroke, ${markers} markers`, mapKey);
record(`map turn, ${markers} markers`, mapTurn);

// The personal views' renderers alone (markup only, no style or layout), 20 times each.
const renderers = await page.evaluate(() => {
  const names = ["renderDashboardView", "renderPracticeView", "renderCollectionsView", "renderProgressView", "renderProfileView"];
  const result = [];
  for (const name of names) {
    const times = [];
    for (let i = 0; i < 20; i++) {
      const start = performance.now();
      window[name]();
      times.push(performance.now() - start);
    }
    result.push({ name, times });
  }
  return result;
});
for (const { name, times } of renderers) record(`${name} (markup only)`, times);

const load = os.loadavg().map((value) => value.toFixed(1)).join(" ");
console.log(`${lineupCount} lineups, lists of ${listLength} ids, ${runs} runs; load average ${load}; ms to the next painted frame`);
for (const { name, median, max, note } of results) {
  console.log(`${name.padEnd(40)} median ${median.toFixed(1).padStart(7)}   max ${max.toFixed(1).padStart(7)}   ${note}`);
}
await page.finish();
await browser.close();
