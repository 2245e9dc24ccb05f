// The study page's frame: start-up, store, catalog loading and sync, shared routines, the
// learning record, navigation, the command palette, toasts and the error displays.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  calls, catalogText, click, currentView, openStudyPage, openTab, readStore, readStoreText, sampleLineups,
  settle, startBrowser, toasts, waitForToast,
} from "./study_harness.mjs";

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const NO_BRIDGE = "桌面原生接口暂不可用";

// The titles the palette lists for its current input.
function paletteTitles(page) {
  return page.$$eval("[data-palette-index]", (buttons) => buttons.map((b) =>
    [...b.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join("")));
}

test("start-up renders the frame on the map view and calls the commands in order", async () => {
  const page = await openStudyPage(browser, {
    answers: {
      desktop_product_url: { resolve: "https://site.test" },
      desktop_offline_catalog: { resolve: catalogText(sampleLineups(2)) },
      desktop_sync_catalog: { resolve: catalogText(sampleLineups(3)) },
      desktop_map_asset: { resolve: "data:image/png;base64," },
    },
  });
  assert.equal(await page.title(), "Korvane桌面端");
  assert.equal(await page.getAttribute("html", "lang"), "zh-CN");
  assert.deepEqual(await currentView(page), { ids: ["map"], title: "点位地图" });
  // The map view loads its image after each of its renders (its own tests cover that), and the
  // converter view's start-up replay question runs in a timer of its own, beside these.
  const startupCalls = (await calls(page)).filter(
    (c) => c.name !== "desktop_map_asset" && c.name !== "desktop_startup_replay");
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
      desktop_map_asset: { resolve: "data:image/png;base64," },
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
  // Without a bridge the map view also says that its image is missing.
  assert.deepEqual((await toasts(page)).filter((text) => text !== "地图资源暂时不可用"),
    ["正在同步公开点位目录…", "同步失败，正在尝试本机离线目录", "目前没有可用的离线目录"]);
  const rejection = await page.evaluate(() => invoke("desktop_product_url").then(() => "resolved", (e) => e.message));
  assert.equal(rejection, NO_BRIDGE);
  await page.finish();
});

test("stored fields that the page does not know survive a save unchanged", async () => {
  const unknown = { theme: { accent: "red" }, history: [1, "2", null], version: 4 };
  const page = await openStudyPage(browser, {
    storage: { ...unknown, notes: { 5: "先跳再扔" }, mastery: { 5: "学习中" } },
  });
  await page.evaluate(() => mark(5, "已掌握"));
  const stored = await readStore(page);
  for (const [key, value] of Object.entries(unknown)) assert.deepEqual(stored[key], value, key);
  assert.deepEqual(stored.notes, { 5: "先跳再扔" });
  assert.deepEqual(stored.mastery, { 5: "已掌握" });
  await page.finish();
});

test("a catalog text without lineups gives an empty catalog", async () => {
  const page = await openStudyPage(browser, {
    answers: {
      desktop_offline_catalog: { resolve: JSON.stringify({ total: 3 }) },
      desktop_sync_catalog: { resolve: JSON.stringify({ items: sampleLineups(3) }) },
    },
  });
  await waitForToast(page, "已同步 0 个公开点位");
  assert.equal(await page.evaluate(() => state.lineups.length), 0);
  await page.keyboard.press("Control+k");
  assert.deepEqual(await paletteTitles(page), []);
  await page.finish();
});

test("a failing or empty product address leaves images and links on the built-in base address", async (t) => {
  const cases = [
    { name: "a rejection", answer: { reject: "Command desktop_product_url not found" }, base: "https://korvane.example" },
    { name: "an empty text", answer: { resolve: "" }, base: "https://korvane.example" },
    { name: "null", answer: { resolve: null }, base: "https://korvane.example" },
    { name: "a number", answer: { resolve: 8080 }, base: "https://korvane.example" },
    { name: "an address", answer: { resolve: "https://site.test/cn" }, base: "https://site.test/cn" },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openStudyPage(browser, { tab, answers: { desktop_product_url: c.answer } });
      const seen = await page.evaluate(() => ({
        base: state.base,
        image: image({ previewImage: "/uploads/a.png" }),
        step: image({ images: [{ url: "steps/1.png" }] }),
        web: desktopWeb("/profile"),
      }));
      assert.deepEqual(seen, {
        base: c.base,
        image: new URL("/uploads/a.png", c.base).href,
        step: new URL("steps/1.png", c.base).href,
        web: c.base + "/profile",
      });
      await page.finish();
    });
  }
});

test("link, image and esc follow their rules", async () => {
  const page = await openStudyPage(browser, { answers: { desktop_product_url: { resolve: "https://site.test" } } });
  const seen = await page.evaluate(() => ({
    links: ["", null, undefined, "/a b.png", "https://cdn.test/x.png", "http://[bad", 5].map(link),
    images: [
      { previewImage: "/p.png", images: [{ url: "/s.png" }] },
      { images: [{ imageUrl: "/only-image-url.png" }] },
      { images: [{ url: "/s.png" }] },
      {},
      null,
    ].map(image),
    escaped: [esc(null), esc(undefined), esc(0), esc(`<a href="x">Tom & 'Jerry'</a>`)],
  }));
  assert.deepEqual(seen, {
    links: ["", "", "", "https://site.test/a%20b.png", "https://cdn.test/x.png", "", "https://site.test/5"],
    images: ["https://site.test/p.png", "", "https://site.test/s.png", "", ""],
    escaped: ["", "", "0", "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#039;Jerry&#039;&lt;/a&gt;"],
  });
  await page.finish();
});

test("agent and ability names come from the tables, then the record, then the fall-backs", async () => {
  const page = await openStudyPage(browser);
  const rows = [
    [{ agentId: "kayo", abilityId: "kayo-grenade" }, "K/O", "碎片溢出"],
    [{ agentId: "sova", abilityId: "sova-ultimate" }, "猎枭", "狂猎之怒"],
    [{ agentId: "astra", abilityId: "astra-ability1", abilityName: "星辰" }, "星礈", "星辰"],
    [{ agentId: "newcomer", abilityId: "newcomer-signature-move" }, "newcomer", "newcomer signature move"],
    [{ agentId: "constructor", abilityId: "toString" }, "constructor", "toString"],
    [{}, "未标注英雄", "技能"],
    [{ agentId: 7, abilityId: null, abilityName: ["x"] }, "7", "技能"],
  ];
  const seen = await page.evaluate((list) => list.map(([l]) => [agentName(l), abilityName(l)]), rows);
  assert.deepEqual(seen, rows.map(([, agent, ability]) => [agent, ability]));
  await page.finish();
});

test("the recent list keeps 16 ids, newest first, without repeats", async () => {
  const page = await openStudyPage(browser);
  const recent = await page.evaluate(() => {
    for (let id = 1; id <= 17; id++) remember({ id });
    const afterSeventeen = store.recent.slice();
    remember({ id: "9" }); // the same id as text moves it to the front
    return { afterSeventeen, afterRepeat: store.recent.slice() };
  });
  assert.deepEqual(recent.afterSeventeen, [17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2]);
  assert.deepEqual(recent.afterRepeat, ["9", 17, 16, 15, 14, 13, 12, 11, 10, 8, 7, 6, 5, 4, 3, 2]);
  assert.deepEqual((await readStore(page)).recent, recent.afterRepeat);
  await page.finish();
});

test("a title with '<' and quotes shows as text in the palette and the profile name in the sidebar", async () => {
  const title = `<img src=x onerror="document.title='pwned'">'A点' & "B点"`;
  const page = await openStudyPage(browser, {
    storage: { profile: { name: `<b>"李"</b>`, xp: 15 } },
    answers: { desktop_sync_catalog: { resolve: catalogText([{ id: `"1'<`, title, agentId: "<i>" }]) } },
  });
  await waitForToast(page, "已同步 1 个公开点位");
  await page.keyboard.press("Control+k");
  assert.deepEqual(await paletteTitles(page), [title]);
  assert.equal(await page.textContent("[data-palette-index] small"), "<i> · 技能");
  assert.equal(await page.textContent(".me strong"), `<b>"李"</b>`);
  assert.equal(await page.textContent(".me .avatar"), "<");
  assert.equal(await page.textContent(".me small"), "学习档案 · 15 XP");
  // Only the title's own markup is looked for: the views show pictures of their own.
  assert.equal(await page.locator("#app img[src='x'], #app b, #app i").count(), 0);
  assert.equal(await page.title(), "Korvane桌面端");
  await page.finish();
});

// Opens lineups at the given moments (each step: [moment, ids]) and returns the store's
// learning fields after every step.
async function openAt(page, steps) {
  const seen = [];
  for (const [moment, ids] of steps) {
    await page.clock.setFixedTime(new Date(moment));
    seen.push(await page.evaluate((list) => {
      for (const id of list) recordLearningOpen({ id, title: "点位" });
      return {
        day: today(),
        xp: store.profile.xp,
        streak: store.profile.streak,
        lastPracticeDay: store.profile.lastPracticeDay,
        opened: store.activity[today()].opened,
        dailyOpened: store.dailyOpened,
        progress: dailyProgress(),
      };
    }, ids));
  }
  return seen;
}

test("each lineup earns its points once a day and counts again the next day", async () => {
  const page = await openStudyPage(browser, { now: "2025-03-10T09:00:00Z" });
  const seen = await openAt(page, [
    ["2025-03-10T09:00:00Z", [4, 4, "4"]],
    ["2025-03-10T21:00:00Z", [4]],
    ["2025-03-11T08:00:00Z", [4]],
  ]);
  assert.deepEqual(seen.map((s) => [s.day, s.xp, s.opened, s.dailyOpened, s.streak]), [
    ["2025-03-10", 5, 1, ["4"], 1],
    ["2025-03-10", 5, 1, ["4"], 1],
    ["2025-03-11", 10, 1, ["4"], 2],
  ]);
  const stored = await readStore(page);
  assert.deepEqual(stored.activity["2025-03-10"], { opened: 1, mastered: 0 });
  assert.deepEqual(stored.activity["2025-03-11"], { opened: 1, mastered: 0 });
  assert.equal(stored.dailyOpenedDate, "2025-03-11");
  assert.deepEqual(stored.recent, [4]);
  await page.finish();
});

test("the streak follows UTC days: consecutive days raise it, a gap sets it back to 1", async (t) => {
  const cases = [
    { name: "three consecutive days", zone: "UTC",
      steps: ["2025-03-10T10:00:00Z", "2025-03-11T10:00:00Z", "2025-03-12T23:59:00Z"], streaks: [1, 2, 3] },
    { name: "a day left out", zone: "UTC",
      steps: ["2025-03-10T10:00:00Z", "2025-03-12T10:00:00Z", "2025-03-13T10:00:00Z"], streaks: [1, 1, 2] },
    { name: "twice on one UTC day", zone: "UTC",
      steps: ["2025-03-10T00:00:00Z", "2025-03-10T23:59:59Z"], streaks: [1, 1] },
    // One local day in Shanghai, two UTC days: the streak moves.
    { name: "one local day over a UTC midnight", zone: "Asia/Shanghai",
      steps: ["2025-03-10T23:30:00Z", "2025-03-11T00:30:00Z"], streaks: [1, 2] },
    // Local midnight in Los Angeles falls inside one UTC day: the streak stays.
    { name: "a local midnight inside one UTC day", zone: "America/Los_Angeles",
      steps: ["2025-03-11T06:30:00Z", "2025-03-11T07:30:00Z"], streaks: [1, 1] },
    { name: "across a year's end", zone: "UTC",
      steps: ["2024-12-31T12:00:00Z", "2025-01-01T12:00:00Z"], streaks: [1, 2] },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openStudyPage(browser, { now: c.steps[0], timezoneId: c.zone });
      // A new lineup at every step, so that each step is a new opening.
      const seen = await openAt(page, c.steps.map((moment, i) => [moment, [100 + i]]));
      assert.deepEqual(seen.map((s) => s.streak), c.streaks);
      assert.deepEqual(seen.map((s) => s.lastPracticeDay), c.steps.map((m) => m.slice(0, 10)));
      await page.finish();
    });
  }
});

test("a stored streak goes on from the stored last practice day", async () => {
  const page = await openStudyPage(browser, {
    now: "2025-03-10T10:00:00Z",
    storage: { profile: { name: "李", dailyGoal: 5, xp: 40, streak: 6, lastPracticeDay: "2025-03-09", joinedAt: "2025-01-01" } },
  });
  const [seen] = await openAt(page, [["2025-03-10T10:00:00Z", [1]]]);
  assert.deepEqual([seen.xp, seen.streak], [45, 7]);
  assert.equal((await readStore(page)).profile.joinedAt, "2025-01-01");
  await page.finish();
});

test("with a goal of 3 and five new lineups opened today the progress is 3", async () => {
  const page = await openStudyPage(browser, { now: "2025-03-10T10:00:00Z" });
  const [seen] = await openAt(page, [["2025-03-10T10:00:00Z", [1, 2, 3, 4, 5]]]);
  assert.deepEqual([seen.opened, seen.xp, seen.progress], [5, 25, 3]);
  assert.equal(await page.evaluate(() => `${dailyProgress()}/${dailyGoal()}`), "3/3");
  await page.finish();
});

test("the daily goal reads as a number, 3 when 0 or not a number, at least 1", async (t) => {
  const cases = [[3, 3], [5, 5], [4, 4], [0, 3], ["abc", 3], [null, 3], ["8", 8], [-2, 1], [undefined, 3]];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const [stored, goal] of cases) {
    await t.test(String(stored), async () => {
      const page = await openStudyPage(browser, { tab, storage: { profile: { dailyGoal: stored } } });
      const seen = await page.evaluate(() => {
        for (let id = 1; id <= 9; id++) recordLearningOpen({ id });
        return [dailyGoal(), dailyProgress()];
      });
      assert.deepEqual(seen, [goal, Math.min(goal, 9)]);
      await page.finish();
    });
  }
});

test("every mastery through the lesson counts once; a plain mark counts nothing", async () => {
  const page = await openStudyPage(browser, { now: "2025-03-10T10:00:00Z" });
  const seen = await page.evaluate(() => {
    const lineup = { id: 8 };
    mark(8, "已掌握");
    recordMastery(lineup);
    mark(8, "学习中");
    mark(8, "已掌握");
    recordMastery(lineup);
    recordMastery(null);
    return { xp: store.profile.xp, row: store.activity[today()], state: mastery(8) };
  });
  assert.deepEqual(seen, { xp: 24, row: { opened: 0, mastered: 2 }, state: "已掌握" });
  assert.deepEqual((await readStore(page)).profile.xp, 24);
  await page.finish();
});

test("without a lineup an opening changes nothing", async () => {
  const page = await openStudyPage(browser);
  await page.evaluate(() => { recordLearningOpen(null); recordLearningOpen(undefined); recordLearningOpen(5); });
  assert.equal(await readStore(page), null);
  await page.finish();
});

test("a day that begins while the page is open gets its zero row", async () => {
  const page = await openStudyPage(browser, { now: "2025-03-10T23:59:00Z" });
  await page.clock.setFixedTime(new Date("2025-03-11T00:01:00Z"));
  const rows = await page.evaluate(() => { render(); return store.activity; });
  assert.deepEqual(rows, {
    "2025-03-10": { opened: 0, mastered: 0 },
    "2025-03-11": { opened: 0, mastered: 0 },
  });
  await page.finish();
});

// A catalog of ten lineups with names to search for.
const PALETTE_CATALOG = [
  ...sampleLineups(8),
  { id: "v1", title: "Viper Wall B", agentId: "viper", abilityId: "viper-ability2" },
  { id: "o1", title: "幽影 烟雾", agentId: "omen", abilityId: "omen-ability2" },
];

// The page with PALETTE_CATALOG synced (in the tab, if one is given).
async function openWithPaletteCatalog(tab) {
  const page = await openStudyPage(browser, { tab, answers: { desktop_sync_catalog: { resolve: catalogText(PALETTE_CATALOG) } } });
  await waitForToast(page, "已同步 10 个公开点位");
  return page;
}

function paletteState(page) {
  return page.evaluate(() => ({
    open: !document.querySelector("[data-role='palette']").hidden,
    focused: document.activeElement?.id || null,
    input: document.getElementById("palette-input").value,
  }));
}

test("Control+K and Command+K open the palette, Escape closes it", async (t) => {
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const keys of ["Control+k", "Control+K", "Meta+k"]) {
    await t.test(keys, async () => {
      const page = await openWithPaletteCatalog(tab);
      assert.deepEqual(await paletteState(page), { open: false, focused: null, input: "" });
      await page.keyboard.press(keys);
      assert.deepEqual(await paletteState(page), { open: true, focused: "palette-input", input: "" });
      assert.equal(await page.getAttribute("#palette-input", "placeholder"), "搜索点位、英雄、技能…");
      await page.keyboard.press("Escape");
      assert.equal((await paletteState(page)).open, false);
      await page.finish();
    });
  }
});

test("the palette key is taken from the page: its default action does not run", async () => {
  const page = await openStudyPage(browser);
  const prevented = await page.evaluate(() => {
    const event = new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(prevented, true);
  const plain = await page.evaluate(() => {
    const event = new KeyboardEvent("keydown", { key: "k", bubbles: true, cancelable: true });
    document.body.dispatchEvent(event);
    return event.defaultPrevented;
  });
  assert.equal(plain, false);
  await page.finish();
});

test("the palette lists at most 7 matches of title, agent and ability names, in catalog order", async (t) => {
  const cases = [
    { input: "", titles: PALETTE_CATALOG.slice(0, 7).map((l) => l.title) },
    { input: "点位", titles: PALETTE_CATALOG.slice(0, 7).map((l) => l.title) },
    { input: "点位 8", titles: ["点位 8"] },
    { input: "猎枭", titles: PALETTE_CATALOG.slice(0, 7).map((l) => l.title) },
    { input: "WALL b", titles: ["Viper Wall B"] },
    { input: "蝰蛇 毒幕", titles: ["Viper Wall B"] },
    { input: "黑瘴", titles: ["幽影 烟雾"] },
    { input: "no such lineup", titles: [] },
  ];
  const page = await openWithPaletteCatalog();
  await page.keyboard.press("Control+k");
  for (const c of cases) {
    await t.test(JSON.stringify(c.input), async () => {
      await page.fill("#palette-input", c.input);
      assert.deepEqual(await paletteTitles(page), c.titles);
    });
  }
  await page.fill("#palette-input", "wall");
  assert.equal(await page.textContent("[data-palette-index] small"), "蝰蛇 · 毒幕");
  await page.finish();
});

test("choosing a palette result selects it, remembers it without a learning record and shows the library", async () => {
  const page = await openWithPaletteCatalog();
  await page.keyboard.press("Control+k");
  await page.fill("#palette-input", "wall");
  await click(page, "[data-palette-index='0']");
  assert.deepEqual(await currentView(page), { ids: ["library"], title: "本地点位库" });
  assert.equal(await page.evaluate(() => lineupId(state.selected)), "v1");
  assert.deepEqual(await paletteState(page), { open: false, focused: null, input: "" });
  const stored = await readStore(page);
  assert.deepEqual(stored.recent, ["v1"]);
  assert.equal(stored.dailyOpened, undefined);
  assert.equal(stored.profile.xp, 0);
  await page.finish();
});

test("any render closes and empties the palette", async () => {
  const page = await openWithPaletteCatalog();
  await page.keyboard.press("Control+k");
  await page.fill("#palette-input", "wall");
  await page.evaluate(() => render());
  assert.deepEqual(await paletteState(page), { open: false, focused: null, input: "" });
  assert.deepEqual(await paletteTitles(page), []);
  await page.finish();
});

test("view controls set the view, clear the selection and render; unknown ids keep the page title", async (t) => {
  const cases = [
    ["[data-go='dashboard']", "dashboard", "今日总览"],
    ["[data-go='practice']", "practice", "练习计划"],
    ["[data-go='collections']", "collections", "收藏与笔记"],
    ["[data-go='progress']", "progress", "学习进度"],
    ["[data-go='profile']", "profile", "个人资料"],
    [".me", "profile", "个人资料"],
    ["[data-go='community']", "community", "社区与创作"],
    ["[data-go='library']", "library", "本地点位库"],
    ["[data-go='offline']", "offline", "离线资料"],
    ["[data-go='replay-convert']", "replay-convert", "国服回放转换"],
    ["[data-go='map']", "map", "点位地图"],
  ];
  const page = await openStudyPage(browser);
  for (const [selector, id, title] of cases) {
    await t.test(selector, async () => {
      await page.evaluate(() => { state.selected = { id: 1 }; });
      await click(page, selector);
      assert.deepEqual(await currentView(page), { ids: [id], title });
      assert.equal(await page.evaluate(() => state.selected), null);
      assert.deepEqual(await page.$$eval(".nav button.current", (b) => b.map((x) => x.dataset.go)), [id]);
    });
  }
  const titles = await page.evaluate(() => ["submit", "lesson", "elsewhere", "__proto__"].map((id) => { go(id); return document.querySelector(".topbar h1").textContent; }));
  assert.deepEqual(titles, ["投稿点位", "完整教程", "Korvane桌面端", "Korvane桌面端"]);
  await page.finish();
});

test("typing in the search box keeps its focus and caret while the map and library re-render", async (t) => {
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const view of ["map", "library", "dashboard"]) {
    await t.test(view, async () => {
      const page = await openStudyPage(browser, { tab });
      await page.evaluate((v) => go(v), view);
      await page.click("#top-search");
      await page.keyboard.type("猎枭 B");
      await page.keyboard.press("ArrowLeft");
      await page.keyboard.type("x");
      const seen = await page.evaluate(() => ({
        query: state.query,
        focused: document.activeElement.id,
        caret: document.activeElement.selectionStart,
        value: document.getElementById("top-search").value,
      }));
      assert.deepEqual(seen, { query: "猎枭 xB", focused: "top-search", caret: 4, value: "猎枭 xB" });
      await page.finish();
    });
  }
});

test("the online badge follows the web view's online and offline events", async () => {
  const page = await openStudyPage(browser);
  const badge = () => page.textContent("[data-role='online-badge']");
  assert.equal(await badge(), "公开目录已连接");
  await page.context().setOffline(true);
  await page.waitForFunction(() => document.querySelector("[data-role='online-badge']").textContent === "离线资料模式");
  await page.evaluate(() => render());
  assert.equal(await badge(), "离线资料模式");
  await page.context().setOffline(false);
  await page.waitForFunction(() => document.querySelector("[data-role='online-badge']").textContent === "公开目录已连接");
  await page.finish();
});

test("the sync button syncs again; a failing sync falls back to the offline catalog", async () => {
  const page = await openStudyPage(browser, {
    answers: {
      desktop_sync_catalog: [{ resolve: catalogText(sampleLineups(2)) }, { reject: "同步公开点位失败" }],
      desktop_offline_catalog: [{ reject: "没有离线目录" }, { resolve: "not json" }, { resolve: catalogText(sampleLineups(5)) }],
    },
  });
  await waitForToast(page, "已同步 2 个公开点位");
  await click(page, "[data-action='sync']");
  await waitForToast(page, "目前没有可用的离线目录");
  assert.equal(await page.evaluate(() => state.lineups.length), 2, "the catalog stays as it was");
  await click(page, "[data-action='sync']");
  await waitForToast(page, "已打开 5 个本机缓存点位");
  assert.deepEqual(await toasts(page), [
    "正在同步公开点位目录…", "已同步 2 个公开点位",
    "正在同步公开点位目录…", "同步失败，正在尝试本机离线目录", "目前没有可用的离线目录",
    "正在同步公开点位目录…", "同步失败，正在尝试本机离线目录", "已打开 5 个本机缓存点位",
  ]);
  assert.equal(await page.evaluate(() => state.lineups.length), 5);
  await page.finish();
});

test("a newer toast replaces the text; the older timer still hides it; a render keeps it", async (t) => {
  // The page's timers run on a clock of the test's own, paused once the page has started: the
  // toasts' timers fire when the test moves the clock on, to the millisecond, however busy the machine.
  const tab = await openTab(browser);
  t.after(() => tab.close());
  await tab.page.clock.install();
  const page = await openStudyPage(browser, { tab, answers: { desktop_sync_catalog: { hold: true } } });
  const shown = () => page.evaluate(() => {
    const area = document.querySelector("[data-role='toast']");
    return area.hidden ? null : area.textContent;
  });
  // The start-up sync's first toast has its own timer: let it run out first.
  await page.clock.pauseAt(await page.evaluate(() => Date.now() + 3000));
  assert.equal(await shown(), null);
  await page.evaluate(() => toast("第一条"));
  await page.clock.runFor(1200);
  await page.evaluate(() => { toast("第二条"); render(); });
  assert.equal(await shown(), "第二条");
  // The first toast's timer hides the second one 2600 ms after the first showed.
  await page.clock.runFor(1399);
  assert.equal(await shown(), "第二条");
  await page.clock.runFor(1);
  assert.equal(await shown(), null);
  await page.finish();
});

test("an uncaught script error replaces the page with the error display, and later renders leave it", async (t) => {
  const cases = [
    ["an error with a message", "throw new Error('视图坏了');", "桌面界面脚本错误：视图坏了"],
    ["an error without a message", "throw new Error('');", "桌面界面脚本错误：未知错误"],
    ["a thrown object", "throw { code: 7 };", "桌面界面脚本错误：未知错误"],
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const [name, script, text] of cases) {
    await t.test(name, async () => {
      const page = await openStudyPage(browser, { tab, expectErrors: true });
      await page.addScriptTag({ content: script });
      assert.equal(await page.textContent("#app"), text);
      await page.evaluate(() => { go("dashboard"); toast("不会出现"); });
      assert.equal(await page.textContent("#app"), text);
      await page.finish();
    });
  }
});

test("a rejected promise that nobody handles shows nothing", async () => {
  const page = await openStudyPage(browser, { expectErrors: true });
  await page.addScriptTag({ content: "Promise.reject(new Error('没人处理'));" });
  await settle(page);
  assert.deepEqual(await currentView(page), { ids: ["map"], title: "点位地图" });
  await page.finish();
});

test("a failing start-up render shows the start-up failure notice", async (t) => {
  const cases = [
    ["with a message", "new Error('网络状态不可读')", "网络状态不可读"],
    ["without a message", "new Error('')", "未知错误"],
  ];
  for (const [name, thrown, message] of cases) {
    await t.test(name, async () => {
      const context = await browser.newContext();
      const page = await context.newPage();
      // The frame reads navigator.onLine on every render: make it throw before the page runs.
      await page.addInitScript((source) => {
        Object.defineProperty(Navigator.prototype, "onLine", { get() { throw new Function(`return ${source}`)(); } });
      }, thrown);
      await page.goto((await import("./study_harness.mjs")).studyPageUrl);
      await settle(page);
      const notice = await page.$eval("#app .fatal", (n) => ({
        bold: n.querySelector("strong").textContent,
        colour: getComputedStyle(n.querySelector("strong")).color,
        weight: getComputedStyle(n.querySelector("strong")).fontWeight,
        text: n.querySelector("p").textContent,
        small: n.querySelector("small").textContent,
      }));
      assert.deepEqual(notice, {
        bold: "学习工作台启动失败",
        colour: "rgb(255, 70, 85)",
        weight: "700",
        text: "请重新打开桌面端。错误已被安全隔离，不会影响线上网站。",
        small: message,
      });
      await context.close();
    });
  }
});

// Stored stores of the wrong kind: the page starts, and each field of the wrong kind reads as its
// default, and the learning record keeps working on top of it.
const BAD_STORES = [
  { name: "a list at the top", stored: "[1,2]" },
  { name: "a number at the top", stored: "5" },
  { name: "null at the top", stored: "null" },
  { name: "a text at the top", stored: JSON.stringify("store") },
  { name: "every field null", stored: JSON.stringify(Object.fromEntries(
    ["mastery", "notes", "recent", "plans", "folders", "settings", "profile", "favorites", "activity",
      "dailyOpened", "dailyOpenedDate"].map((k) => [k, null]))) },
  { name: "every field of another kind", stored: JSON.stringify({
    mastery: 5, notes: "x", recent: { 0: 1 }, plans: "1,2", folders: 3, settings: [1],
    profile: 7, favorites: {}, activity: [], dailyOpened: "1", dailyOpenedDate: 20250310 }) },
  { name: "a profile with broken numbers", stored: JSON.stringify({
    profile: { name: 42, xp: "abc", streak: null, dailyGoal: {}, lastPracticeDay: 3 } }),
    shownName: "42" },
  { name: "ids of mixed kinds in the lists", stored: JSON.stringify({
    recent: [1, "1", null, { id: 1 }, [1], true], mastery: { 1: 5, 2: "已掌握" }, plans: [null, 2, "3"] }),
    recent: [1, null, { id: 1 }, [1], true], mastered: ["2"] },
  { name: "today's activity row of another kind", stored: JSON.stringify({
    activity: { "2025-03-10": null, "2025-03-09": 5 } }) },
];

test("a store with fields of the wrong kind reads them as defaults and never breaks the page", async (t) => {
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of BAD_STORES) {
    await t.test(c.name, async () => {
      const page = await openStudyPage(browser, { tab, storage: c.stored, now: "2025-03-10T10:00:00Z" });
      assert.deepEqual(await currentView(page), { ids: ["map"], title: "点位地图" });
      assert.equal(await page.locator("#app .fatal").count(), 0);
      assert.equal(await page.textContent(".me strong"), c.shownName ?? "Korvane玩家");
      await page.evaluate(() => { recordLearningOpen({ id: 1 }); recordMastery({ id: 1 }); mark(2, "已掌握"); });
      const stored = await readStore(page);
      assert.equal(stored.profile.xp, 17);
      assert.equal(stored.activity["2025-03-10"].opened, 1);
      assert.equal(stored.activity["2025-03-10"].mastered, 1);
      assert.deepEqual(stored.dailyOpened, ["1"]);
      assert.equal(stored.recent[0], 1);
      if (c.recent) assert.deepEqual(stored.recent, c.recent);
      for (const key of ["notes", "mastery", "settings", "activity", "profile"]) assert.equal(typeof stored[key], "object", key);
      for (const key of ["plans", "folders", "favorites"]) assert.ok(Array.isArray(stored[key]), key);
      assert.equal(stored.mastery["2"], "已掌握");
      assert.equal(await page.evaluate(() => mastery(1)), "未开始");
      await page.finish();
    });
  }
});

// Catalog answers of the wrong kind: read as an empty catalog or with the bad entries left out.
const BAD_CATALOGS = [
  { name: "a number", text: "5", titles: [] },
  { name: "null", text: "null", titles: [] },
  { name: "a list at the top", text: JSON.stringify([{ id: 1, title: "x" }]), titles: [] },
  { name: "lineups a number", text: JSON.stringify({ lineups: 5 }), titles: [] },
  { name: "lineups null", text: JSON.stringify({ lineups: null }), titles: [] },
  { name: "lineups an object", text: JSON.stringify({ lineups: { 0: { id: 1, title: "x" } } }), titles: [] },
  { name: "entries that are not objects", text: JSON.stringify({ lineups: [5, null, "x", [1], { id: 1, title: "留下" }] }),
    titles: ["留下"] },
  { name: "fields of every kind", titles: ["", "7", "true"], text: JSON.stringify({ lineups: [
    { id: { a: 1 }, title: ["x"], agentId: 5, abilityId: null, images: "x", previewImage: 3, mapId: [] },
    { id: null, title: 7, agentId: {}, abilityId: ["a"], abilityName: 9, images: [null, 5, { url: 4 }] },
    { title: true, side: null, showUtilityPosition: null, smokePositions: "x" },
  ] }) },
];

test("a catalog of the wrong kind gives an empty catalog or leaves the bad entries out", async (t) => {
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of BAD_CATALOGS) {
    await t.test(c.name, async () => {
      const page = await openStudyPage(browser, { tab, answers: { desktop_sync_catalog: { resolve: c.text } } });
      await waitForToast(page, `已同步 ${c.titles.length} 个公开点位`);
      await page.keyboard.press("Control+k");
      assert.deepEqual(await paletteTitles(page), c.titles);
      const readers = await page.evaluate(() => state.lineups.map((l) => [
        lineupId(l), agentName(l), abilityName(l), image(l), lineupSteps(l).length, lineupShowsUtility(l),
      ]));
      assert.equal(readers.length, c.titles.length);
      for (const row of readers) assert.ok(row.slice(0, 4).every((v) => typeof v === "string"), JSON.stringify(row));
      if (c.name === "fields of every kind") {
        assert.deepEqual(readers, [
          ["", "5", "技能", "https://korvane.example/3", 0, true],
          ["", "未标注英雄", "9", "", 1, true],
          ["", "未标注英雄", "技能", "", 0, true],
        ]);
      }
      assert.equal(await page.locator("#app .fatal").count(), 0);
      await page.finish();
    });
  }
});

test("comment records read their author, time and text from the first field present", async () => {
  const page = await openStudyPage(browser);
  const rows = [
    [{ author: { nickname: "甲" }, user: { nickname: "乙" }, authorName: "丙", createdAt: "t1", content: "c" },
      { author: "甲", time: "t1", text: "c" }],
    [{ author: null, user: { nickname: "乙" }, created_at: "t2", text: "t" }, { author: "乙", time: "t2", text: "t" }],
    [{ author: {}, authorName: "丙", userName: "丁" }, { author: "丙", time: "", text: "" }],
    [{ userName: "丁", nickname: "戊" }, { author: "丁", time: "", text: "" }],
    [{ nickname: "戊", content: 5 }, { author: "戊", time: "", text: "5" }],
    [null, { author: "", time: "", text: "" }],
    ["x", { author: "", time: "", text: "" }],
    // A number stays a number (milliseconds since the epoch), 0 included; an empty text falls through.
    [{ createdAt: 1741550400000, created_at: "t3" }, { author: "", time: 1741550400000, text: "" }],
    [{ createdAt: "", created_at: 0 }, { author: "", time: 0, text: "" }],
  ];
  const seen = await page.evaluate((list) => list.map(([c]) => readComment(c)), rows);
  assert.deepEqual(seen, rows.map(([, expected]) => expected));
  await page.finish();
});
