// Shared helpers of the lineup study page tests (src-ui/index.html), built on harness.mjs.
//
//   const page = await openStudyPage(browser, {
//     answers: {                                   // command name -> answer, see installStandIn:
//       desktop_product_url: { resolve: "https://site.test" },
//       desktop_offline_catalog: { reject: "离线目录不存在" },
//       desktop_sync_catalog: async () => JSON.stringify({ lineups: [] }),  // a function runs in the page
//     },
//     storage: { recent: [1] },                    // seeded under the store key before the page loads;
//                                                  // a text is stored as it stands (e.g. "not json")
//     now: "2025-03-10T08:00:00Z",                 // Date fixed to this moment (timers keep running)
//     timezoneId: "Asia/Shanghai",                 // the page's time zone (default UTC)
//     bridge: false,                               // no window.__KORVANE__ at all
//     expectErrors: true,                          // uncaught page errors do not fail page.finish()
//   });
//   await waitForToast(page, "已同步 3 个公开点位");    // has been shown since the page loaded
//   const stored = await readStore(page);          // the store as saved, parsed (null when absent)
//   await page.finish();                           // checks for page errors and closes the context
//
// Every command call is recorded with its arguments: calls(page, name) from harness.mjs. The map
// image command answers a 1-pixel image unless the test says otherwise; other commands
// without an answer reject with "Command <name> not found", as the shell answers unknown names.
// The page's top-level routines and state (state, store, render, recordLearningOpen, ...) can be
// reached from page.evaluate, since the page script is a plain top-level script.
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { installStandIn, settle, watchPageErrors } from "./harness.mjs";

export { calls, click, release, setAnswer, settle, startBrowser } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const studyPageUrl = pathToFileURL(path.resolve(here, "../../src-ui/index.html")).href;
export const STORE_KEY = "korvane.desktop.learning.v1";
// The shell answers the map image command for each of the seven maps, so every page gets a small
// image unless its test answers the command itself (the map tests do, a failure among them).
const MAP_IMAGE_ANSWER = { resolve: "data:image/gif;base64,R0lGODlhAQABAAAAACw=" };

// Turns the test's answer table into the stand-in's form: functions travel as their source.
function standInAnswers(answers) {
  const result = {};
  for (const [name, answer] of Object.entries(answers)) {
    const one = (a) => (typeof a === "function" ? { call: a.toString() } : a);
    result[name] = Array.isArray(answer) ? answer.map(one) : one(answer);
  }
  return result;
}

// Seeds the store once per test: later loads of the page (a reload) keep what the page saved.
function seedStorage({ key, text }) {
  if (sessionStorage.getItem("__seeded")) return;
  sessionStorage.setItem("__seeded", "1");
  localStorage.setItem(key, text);
}

export async function openStudyPage(browser, options = {}) {
  const context = await browser.newContext({
    locale: options.locale ?? "zh-CN",
    timezoneId: options.timezoneId ?? "UTC",
  });
  const page = await context.newPage();
  watchPageErrors(page, context, options.expectErrors);
  if (options.now !== undefined) await page.clock.setFixedTime(new Date(options.now));
  await page.addInitScript(installStandIn, {
    places: options.bridge === false ? [] : ["core"],
    answers: standInAnswers({ desktop_map_asset: MAP_IMAGE_ANSWER, ...options.answers }),
    failingClipboard: false,
  });
  await page.addInitScript(recordToasts);
  if (options.storage !== undefined) {
    const text = typeof options.storage === "string" ? options.storage : JSON.stringify(options.storage);
    await page.addInitScript(seedStorage, { key: STORE_KEY, text });
  }
  await page.goto(studyPageUrl);
  await settle(page);
  return page;
}

// Opens the page with a catalog that start-up (the offline copy) and the sync both answer, the
// site's address https://site.test, and waits until the sync's render is done.
export async function openWithCatalog(browser, lineups, options = {}) {
  const page = await openStudyPage(browser, {
    ...options,
    answers: {
      desktop_product_url: { resolve: "https://site.test" },
      desktop_offline_catalog: { resolve: catalogText(lineups) },
      desktop_sync_catalog: { resolve: catalogText(lineups) },
      ...options.answers,
    },
  });
  await waitForToast(page, `已同步 ${lineups.length} 个公开点位`);
  await settle(page);
  return page;
}

// The store as the page saved it, parsed; null while nothing was saved.
export function readStore(page) {
  return page.evaluate((key) => {
    const text = localStorage.getItem(key);
    return text === null ? null : JSON.parse(text);
  }, STORE_KEY);
}

// The raw stored text (to see a store that is not JSON).
export function readStoreText(page) {
  return page.evaluate((key) => localStorage.getItem(key), STORE_KEY);
}

// Waits until the toast area has shown exactly this text (it may have hidden again since: the
// area hides 2600 ms after a toast, which a slow machine can outrun between two steps).
export async function waitForToast(page, text) {
  await page.waitForFunction((t) => window.__toasts.includes(t), text);
}

// Records every text the toast area shows, in order, from the first moment of the page.
function recordToasts() {
  const shown = [];
  Object.defineProperty(window, "__toasts", { value: shown });
  const record = () => {
    const area = document.querySelector("[data-role='toast']");
    const text = area && !area.hidden ? area.textContent : null;
    if (text && shown[shown.length - 1] !== text) shown.push(text);
  };
  new MutationObserver(record).observe(document, {
    subtree: true, childList: true, characterData: true, attributes: true,
  });
}

// Every toast text shown since the page loaded (a repeated text counts once while it stays).
export function toasts(page) {
  return page.evaluate(() => [...window.__toasts]);
}

// The id of the view whose section is shown, and the top bar's title.
export function currentView(page) {
  return page.evaluate(() => {
    const shown = [...document.querySelectorAll("section[data-view]")].filter((s) => !s.hidden);
    return {
      ids: shown.map((s) => s.dataset.view),
      title: document.querySelector(".topbar h1")?.textContent ?? null,
    };
  });
}

// A catalog text as the catalog commands answer it.
export function catalogText(lineups) {
  return JSON.stringify({ lineups });
}

// n simple lineups with ids 1..n (numbers), titles "点位 1".., on ascent with sova.
export function sampleLineups(n) {
  return Array.from({ length: n }, (_, i) => ({
    id: i + 1, title: `点位 ${i + 1}`, mapId: "ascent", agentId: "sova", abilityId: "sova-ability1",
  }));
}
