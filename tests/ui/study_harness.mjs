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
//   await reloadAfterSave(page);                   // reloads once the saved store is in the browser's storage
//   await page.finish();                           // checks for page errors and closes the context
//
// The cases of one test may share a tab, which is far cheaper than a context each (see openTab):
//   const tab = await openTab(browser, { timezoneId: "Asia/Shanghai" });
//   t.after(() => tab.close());
//   for (const c of cases) await t.test(c.name, async () => {
//     const page = await openStudyPage(browser, { tab, storage: c.storage });   // a new document
//     ...
//     await page.finish();                         // checks for page errors; the tab stays open
//   });
//
// Every command call is recorded with its arguments: calls(page, name) from harness.mjs. The map
// image command answers a 1-pixel image unless the test says otherwise; other commands
// without an answer reject with "Command <name> not found", as the shell answers unknown names.
// The page's top-level routines and state (state, store, render, recordLearningOpen, ...) can be
// reached from page.evaluate, since the page script is a plain top-level script.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { installStandIn, settle, watchPageErrors } from "./harness.mjs";

export { calls, click, release, setAnswer, settle, startBrowser } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const PAGES = path.resolve(here, "../../src-ui");
const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
  ".json": "application/json", ".png": "image/png", ".jpg": "image/jpeg", ".webp": "image/webp",
  ".gif": "image/gif", ".svg": "image/svg+xml",
};
// An empty document of the pages' origin, for waitForStoreShared; no file of src-ui has this name.
const WITNESS_PATH = "/.store-witness";

// The study page and its files (src-ui) come to the browser from a loopback HTTP server of this
// process, not from file: addresses. In this Chromium, a page loaded from a file: address now
// and then gets a local storage that is cut off from its browser context's: it reads as empty
// and nothing it writes reaches another page, so a reload shows a store that looks lost. Pages
// served over HTTP were not seen to get one. The server does not keep the process alive.
async function servePages() {
  const server = http.createServer((request, response) => {
    const answer = (status, type, body) => {
      response.writeHead(status, { "content-type": type, "cache-control": "no-store" });
      response.end(body);
    };
    let name;
    try {
      name = decodeURIComponent(new URL(request.url, "http://localhost").pathname);
    } catch {
      answer(400, "text/plain", "bad address");
      return;
    }
    if (name === WITNESS_PATH) {
      answer(200, CONTENT_TYPES[".html"], "<!DOCTYPE html><title>store witness</title>");
      return;
    }
    const file = path.join(PAGES, name);
    if (!file.startsWith(PAGES + path.sep)) {
      answer(404, "text/plain", "not found");
      return;
    }
    fs.readFile(file, (error, bytes) => {
      if (error) answer(404, "text/plain", "not found");
      else answer(200, CONTENT_TYPES[path.extname(file)] ?? "application/octet-stream", bytes);
    });
  });
  server.on("connection", (socket) => socket.unref());
  await new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", resolve);
  });
  server.unref();
  return `http://127.0.0.1:${server.address().port}`;
}

const pagesOrigin = await servePages();
export const studyPageUrl = `${pagesOrigin}/index.html`;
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

// Seeds the store as the page's first document starts: only the test's store, or none, is there
// (a tab's last case may have saved one). openStudyPage removes it once that document has loaded,
// so that later loads of the page (a reload) read what the page saved.
function seedStorage({ key, text }) {
  localStorage.clear();
  if (text !== null) localStorage.setItem(key, text);
}

// A tab for the cases of one test: openStudyPage(browser, { tab, ... }) loads the page in it as a new
// document for each case, one case after another. A browser context with its renderer process is
// most of what opening a page costs, so cases that share a tab run in a fraction of the time.
// Each load starts as in a context of its own: only the case's store seed (or no store), its
// answers, toasts and page errors from that load on, the tab's first window size. The cases share
// the tab's locale and time zone (options as openStudyPage's), and once a case has fixed the time
// (`now`), every later case must. A case's page.finish() checks its page errors and leaves the tab
// open; `close()` closes it.
export async function openTab(browser, options = {}) {
  const context = await browser.newContext({
    locale: options.locale ?? "zh-CN",
    timezoneId: options.timezoneId ?? "UTC",
  });
  const page = await context.newPage();
  await page.addInitScript(recordToasts);
  return {
    page, size: page.viewportSize(), timeFixed: false, caseScripts: [], stopWatching: null,
    close: () => context.close(),
  };
}

export async function openStudyPage(browser, options = {}) {
  const shared = options.tab !== undefined;
  if (shared && (options.locale !== undefined || options.timezoneId !== undefined)) {
    throw new Error("the cases of a tab take its locale and time zone: give them to openTab");
  }
  const tab = shared ? options.tab : await openTab(browser, options);
  const { page } = tab;
  if (tab.timeFixed && options.now === undefined) {
    throw new Error("an earlier case of this tab fixed the time: give every case its moment (now)");
  }
  // What the tab's last case set up goes: its answers, its error count, its window size.
  for (const script of tab.caseScripts.splice(0)) await script.dispose();
  tab.stopWatching?.();
  if (shared) await page.setViewportSize(tab.size);
  tab.stopWatching = watchPageErrors(page, page.context(), options.expectErrors, shared ? () => {} : tab.close);
  if (options.now !== undefined) {
    await page.clock.setFixedTime(new Date(options.now));
    tab.timeFixed = true;
  }
  tab.caseScripts.push(await page.addInitScript(installStandIn, {
    places: options.bridge === false ? [] : ["core"],
    answers: standInAnswers({ desktop_map_asset: MAP_IMAGE_ANSWER, ...options.answers }),
    failingClipboard: false,
  }));
  const text = options.storage === undefined ? null
    : typeof options.storage === "string" ? options.storage : JSON.stringify(options.storage);
  const seed = await page.addInitScript(seedStorage, { key: STORE_KEY, text });
  await page.goto(studyPageUrl);
  await seed.dispose();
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

// Waits until a new document of the same browser context, loaded after the page's last save, reads
// the store as `page` holds it (at once, or when its storage event brings it), and returns that
// text: a reload of the page needs the same. The document is an empty page of the pages' origin
// in a tab of its own, closed again before this returns.
export async function waitForStoreShared(page) {
  const text = await readStoreText(page);
  const witness = await page.context().newPage();
  try {
    await witness.goto(pagesOrigin + WITNESS_PATH);
    await witness.evaluate(([key, expected]) => new Promise((resolve) => {
      const arrived = () => {
        if (localStorage.getItem(key) !== expected) return false;
        resolve();
        return true;
      };
      if (!arrived()) addEventListener("storage", arrived);
    }), [STORE_KEY, text]);
  } finally {
    await witness.close();
  }
  return text;
}

// Reloads the page once what it saved is in the browser's storage (waitForStoreShared), and checks
// that the reloaded page holds that store. The caller then waits for what the page's start-up shows.
export async function reloadAfterSave(page) {
  const saved = await waitForStoreShared(page);
  await page.reload();
  await settle(page);
  assert.equal(await readStoreText(page), saved, "the reloaded page holds the store as it was saved");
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
