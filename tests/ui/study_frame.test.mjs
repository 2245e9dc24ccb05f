// The study page's frame: start-up, store, catalog loading and sync, shared routines, the
// learning record, navigation, the command palette, toasts and the error displays.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  calls, catalogText, click, currentView, openStudyPage, readStore, readStoreText, sampleLineups,
  settle, startBrowser, toasts, waitForToast,
} from "./study_harness.mjs";

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const NO_BRIDGE = "桌面原生接口暂不可用";

// The titles the palette lists for its current input.
function paletteTitles(page) {
  return page.$$eval("[data-palette-index]", (buttons) => buttons.map((b) => b.firstChild.textContent));
}

test("start-up renders the frame on the map view and calls the commands in order", async () => {
  const page = await openStudyPage(browser, {
    answers: {
      desktop_product_url: { resolve: "https://site.test" },
      desktop_offline_catalog: { resolve: catalogText(sampleLineups(2)) },
      desktop_sync_catalog: { resolve: catalogText(sampleLineups(3)) },
    },
  });
  assert.equal(await page.title(), "Korvane桌面端");
  assert.equal(await page.getAttribute("html", "lang"), "zh-CN");
  assert.deepEqual(await currentView(page), { ids: ["map"], title: "点位地图" });
  // The converter view's start-up replay question runs in a timer of its own, beside these.
  const startupCalls = (await calls(page)).filter((c) => c.name !== "desktop_startup_replay");
  assert.deepEqual(startupCalls.map((c) => [c.name, c.args]), [
    ["desktop_product_url", {}],
    ["desktop_offline_catalog", {}],
    ["desktop_sync_catalog", {}],
  ]);
  assert.equal((await calls(page, "desktop_startup_replay")).length, 1);
  assert.deepEqual(await page.$$eval(".nav button", (b) => b.map((x) => x.textContent)), [
    "⌖点位地图", "▦今日总览", "◷练习计划", "♡收藏与笔记", "◔学习进度", "◉个人资料", "◎社区与创作",
    "▤本地点位库", "⇩离线资料", "▶国服回放转换",
  ]);
  assert.equal(await page.textContent(".brand"), "KorvaneDESKTOP EDITION");
  assert.equal(await page.textContent(".side-label"), "个人学习空间");
  assert.equal(await page.textContent(".me"), "KKorvane玩家学习档案 · 0 XP");
  assert.equal(await page.getAttribute(".me", "title"), "打开个人资料");
  assert.equal(await page.textContent(".status-card"),
    "本地优先资料库学习记录、收藏和笔记优先保存在这台电脑；不读取或连接任何游戏程序。公开目录已连接");
  assert.equal(await page.getAttribute("#top-search", "placeholder"), "搜索中文、English、英雄别名…");
  assert.equal(await page.getAttribute("[data-action='sync']", "title"), "同步公开目录");
  assert.deepEqual(await page.$$eval("section[data-view]", (s) => s.map((x) => x.dataset.view)), [
    "dashboard", "library", "practice", "collections", "offline", "progress", "profile",
    "community", "map", "lesson", "submit", "replay-convert",
  ]);
  await waitForToast(page, "已同步 3 个公开点位");
  assert.equal(await page.evaluate(() => state.base), "https://site.test");
  await page.finish();
});

test("with no network and no offline file the sync shows its three toasts and the catalog stays empty", async () => {
  const page = await openStudyPage(browser, {
    answers: {
      desktop_sync_catalog: { reject: "同步公开点位失败：网络不可用" },
      desktop_offline_catalog: { reject: "本机还没有离线目录" },
    },
  });
  await waitForToast(page, "目前没有可用的离线目录");
  assert.deepEqual(await toasts(page),
    ["正在同步公开点位目录…", "同步失败，正在尝试本机离线目录", "目前没有可用的离线目录"]);
  assert.equal(await page.evaluate(() => state.lineups.length), 0);
  await page.finish();
});

test("a stored value that is not JSON leaves the page on defaults and the next save replaces it", async () => {
  const page = await openStudyPage(browser, { storage: "{not json" });
  assert.equal(await readStoreText(page), "{not json", "completion at start-up alone does not save");
  assert.equal(await page.textContent(".me strong"), "Korvane玩家");
  await page.evaluate(() => recordLearningOpen({ id: 7, title: "x" }));
  const stored = await readStore(page);
  assert.deepEqual(stored.recent, [7]);
  assert.deepEqual(stored.mastery, {});
  assert.deepEqual(stored.folders, [{ id: "root", name: "我的收藏", parent: null }]);
  assert.deepEqual(stored.settings, { layout: "专注布局" });
  await page.finish();
});

test("the missing bridge still renders and the sync ends without an offline catalog", async () => {
  const page = await openStudyPage(browser, { bridge: false });
  assert.deepEqual(await currentView(page), { ids: ["map"], title: "点位地图" });
  await waitForToast(page, "目前没有可用的离线目录");
  assert.deepEqual(await toasts(page),
    ["正在同步公开点位目录…", "同步失败，正在尝试本机离线目录", "目前没有可用的离线目录"]);
  const rejection = await page.evaluate(() => invoke("desktop_product_url").then(() => "resolved", (e) => e.message));
  assert.equal(rejection, NO_BRIDGE);
  await page.finish();
});
