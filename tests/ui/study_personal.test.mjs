// The study page's personal views: dashboard, practice, collections, progress and profile, with
// the learning record as these views show it (points, streak, daily goal, mastery) and bad store
// data that must leave every view on its defaults.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  catalogText, currentView, openStudyPage, openTab, readStore, readStoreText, reloadAfterSave, sampleLineups, setAnswer,
  settle, startBrowser, waitForToast,
} from "./study_harness.mjs";

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const NOW = "2025-03-10T08:00:00Z";
const NO_CATALOG_YET = "同步公开目录后即可开始练习";

// The map view, the start view, asks for its image on every render; a failure there would toast.
const MAP_IMAGE = { resolve: "data:image/gif;base64,R0lGODlhAQABAAAAACw=" };

// Opens the page with a catalog that both the offline copy and the sync answer, and waits until
// the sync has rendered it.
async function openWith({ lineups = [], ...options } = {}) {
  const answer = { resolve: catalogText(lineups) };
  const page = await openStudyPage(browser, {
    now: NOW,
    ...options,
    answers: {
      desktop_offline_catalog: answer, desktop_sync_catalog: answer, desktop_map_asset: MAP_IMAGE, ...options.answers,
    },
  });
  await waitForToast(page, `已同步 ${lineups.length} 个公开点位`);
  return page;
}

async function show(page, viewId) {
  await page.click(`.nav [data-go="${viewId}"]`);
  await settle(page);
  assert.deepEqual((await currentView(page)).ids, [viewId]);
}

function inView(viewId, selector) {
  return `section[data-view="${viewId}"] ${selector}`;
}

// Text of every match, in page order.
function texts(page, selector) {
  return page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent));
}

// The four figures of a view as [label, value, line].
function figures(page, viewId) {
  return page.$$eval(inView(viewId, ".personal-figure"), (nodes) =>
    nodes.map((n) => [...n.children].map((c) => c.textContent)));
}

// Each card of a view: its heading line and its rows (or its empty text).
function cards(page, viewId) {
  return page.$$eval(inView(viewId, ".personal-card"), (nodes) => nodes.map((card) => ({
    head: card.querySelector("header")?.textContent ?? null,
    rows: [...card.querySelectorAll(".personal-row, .progress-map")].map((row) => row.textContent),
    empty: card.querySelector(".personal-empty")?.textContent ?? null,
  })));
}

function heroTexts(page, viewId) {
  return page.$$eval(inView(viewId, ".personal-hero"), ([hero]) =>
    [...hero.querySelectorAll(".eyebrow, h1, p, button")].map((n) => n.textContent));
}

async function setNow(page, moment) {
  await page.clock.setFixedTime(new Date(moment));
}

// What a lesson opening left behind: the view, the selected lineup and the recorded points.
function lessonState(page) {
  return page.evaluate(() => ({
    view: state.view,
    selected: state.selected && state.selected.id,
    step: state.lessonStep,
    xp: store.profile.xp,
    recent: store.recent,
  }));
}

test("an empty store and catalog show every fixed text and empty state of the five views", async () => {
  const page = await openWith();
  await show(page, "dashboard");
  assert.deepEqual(await heroTexts(page, "dashboard"), [
    "TODAY'S PRACTICE", "Korvane玩家，继续上次的节奏。", "把点位拆成每天几条，持续练会，比一次性收藏更有用。", "打开点位地图　→",
  ]);
  assert.deepEqual(await figures(page, "dashboard"), [
    ["今日进度", "0/3", "已打开的新教程"], ["连续学习", "0", "天 · 本机记录"],
    ["学习中", "0", "等待下一次复习"], ["总掌握度", "0%", "0 个已掌握"],
  ]);
  assert.deepEqual(await cards(page, "dashboard"), [
    { head: "继续学习来自你的练习计划与近期记录", rows: [], empty: "从地图选择一个英雄，再把常用点位加入练习计划。" },
    { head: "收藏速览0 条", rows: [], empty: "把常用点位收藏起来，赛前可以从这里直接继续。" },
  ]);

  await show(page, "practice");
  assert.deepEqual(await heroTexts(page, "practice"), [
    "PRACTICE ROUTINES", "练习计划", "按顺序复习、随机复习与掌握度记录，全部围绕你收藏的真实点位。", "随机开始　→",
  ]);
  assert.deepEqual(await cards(page, "practice"), [
    { head: "当前练习队列清空", rows: [], empty: "从地图上选择点位并加入练习计划。" },
    {
      head: "练习方式专注实际训练",
      rows: [
        "顺序练习依次打开队列里的教程，适合赛前快速过一遍。开始",
        "随机复习从未掌握或学习中的点位随机挑选下一条。开始",
        "掌握度记录每个教程可标为未开始、学习中或已掌握，进度自动保存。查看",
      ],
      empty: null,
    },
  ]);

  await show(page, "collections");
  assert.deepEqual(await heroTexts(page, "collections"), [
    "PRIVATE KNOWLEDGE", "收藏与笔记", "收藏、私人备注和练习计划首先写入本机，随时可以回到你上次停下的地方。", "去添加点位　→",
  ]);
  assert.deepEqual(await cards(page, "collections"), [
    { head: "已收藏点位0 条", rows: [], empty: "尚未收藏点位。打开完整教程后，点击「收藏」即可保存在这里。" },
    { head: "个人笔记0 条", rows: [], empty: "当你打开点位教程后，可以在详情页记录自己的瞄点、走位与易错点。" },
  ]);

  await show(page, "progress");
  assert.deepEqual(await heroTexts(page, "progress"), [
    "LEARNING ANALYTICS", "学习进度", "只统计你在桌面端主动打开、复习与标记的点位；不是战绩，也不采集游戏行为。",
  ]);
  assert.deepEqual(await figures(page, "progress"), [
    ["累计经验", "0", "XP · 本机学习记录"], ["连续学习", "0", "天"],
    ["收藏数量", "0", "常用点位"], ["已掌握", "0", "可随时继续复习"],
  ]);
  assert.deepEqual((await cards(page, "progress")).map((c) => c.head), ["近七日打开教程真实本机记录", "地图掌握度按已发布点位计算"]);

  await show(page, "profile");
  assert.deepEqual(await page.$$eval(inView("profile", ".profile-head"), ([head]) =>
    [...head.querySelectorAll(".avatar, .eyebrow, h1, p, button")].map((n) => n.textContent)), [
    "K", "DESKTOP LEARNING PROFILE", "Korvane玩家", "本机学习档案 · 收藏、笔记与掌握度优先保留在这台电脑。", "编辑学习目标",
  ]);
  assert.deepEqual(await figures(page, "profile"), [
    ["学习经验", "0", "XP · 由真实学习记录累计"], ["连续学习", "0", "天"],
    ["掌握点位", "0", "0% 总完成度"], ["学习中", "0", "等待下次复习"],
  ]);
  assert.deepEqual(await texts(page, inView("profile", ".profile-plan > *")), [
    "今天的学习计划", "0/3", "", "今天再打开 3 条新教程，就能完成你的目标。", "继续练习　→",
  ]);
  assert.deepEqual(await texts(page, inView("profile", ".profile-account > *")), [
    "YOUR KORVANE ACCOUNT", "公开主页与社区互动",
    "桌面端专注学习、收藏、笔记和离线资料；点赞、留言、投稿和跨设备账户同步由Korvane网页的安全登录系统完成。",
    "打开个人主页　↗", "进入社区　→",
  ]);
  await page.finish();
});

test("the view buttons of the personal views go where they say and clear the selection", async (t) => {
  const cases = [
    { from: "dashboard", button: "打开点位地图　→", to: "map" },
    { from: "practice", button: "查看", to: "progress" },
    { from: "collections", button: "去添加点位　→", to: "map" },
    { from: "profile", button: "继续练习　→", to: "map" },
    { from: "profile", button: "进入社区　→", to: "community" },
  ];
  const page = await openWith({ lineups: sampleLineups(2) });
  for (const c of cases) {
    await t.test(`${c.from}: ${c.button}`, async () => {
      await show(page, c.from);
      await page.evaluate(() => { state.selected = state.lineups[0]; });
      await page.click(`${inView(c.from, "button")}:text-is("${c.button}")`);
      await settle(page);
      assert.deepEqual((await currentView(page)).ids, [c.to]);
      assert.equal(await page.evaluate(() => state.selected), null);
    });
  }
  await page.finish();
});

test("the dashboard shows the queue matched as text, else three recent lineups, with their bars and favourites", async () => {
  const lineups = sampleLineups(6);
  lineups[1].previewImage = "/img/2.png";
  const page = await openWith({
    lineups,
    answers: { desktop_product_url: { resolve: "https://site.test" } },
    storage: {
      plans: ["3", 99, 1], recent: [5, 4, 6, 2],
      mastery: { 1: "已掌握", 3: "学习中", 5: "学习中" },
      favorites: [2, 77, "4", 6, 1],
    },
  });
  await show(page, "dashboard");
  assert.deepEqual(await figures(page, "dashboard"), [
    ["今日进度", "0/3", "已打开的新教程"], ["连续学习", "0", "天 · 本机记录"],
    ["学习中", "2", "等待下一次复习"], ["总掌握度", "17%", "1 个已掌握"],
  ]);
  const [queue, favourites] = await cards(page, "dashboard");
  assert.deepEqual(queue.rows, ["1点位 3猎枭 · 雷击箭→", "2点位 1猎枭 · 雷击箭→"], "missing ids skipped, text equal ids kept");
  assert.deepEqual(await page.$$eval(inView("dashboard", ".personal-bar > span"), (bars) => bars.map((b) => b.style.width)),
    ["56%", "100%"]);
  // The first four favourite ids, of which three are in the catalog; the count is the whole list.
  assert.equal(favourites.head, "收藏速览5 条");
  assert.deepEqual(favourites.rows, ["点位 2猎枭 · 雷击箭", "点位 4猎枭 · 雷击箭", "点位 6猎枭 · 雷击箭"]);
  assert.deepEqual(await page.$$eval(inView("dashboard", ".personal-thumb img"), (imgs) => imgs.map((i) => i.getAttribute("src"))),
    ["https://site.test/img/2.png"]);

  // An empty queue falls back to the first three recent lineups, the untouched one at 12 %.
  await page.evaluate(() => { store.plans = []; render(); });
  assert.deepEqual((await cards(page, "dashboard"))[0].rows,
    ["1点位 5猎枭 · 雷击箭→", "2点位 4猎枭 · 雷击箭→", "3点位 6猎枭 · 雷击箭→"]);
  assert.deepEqual(await page.$$eval(inView("dashboard", ".personal-bar > span"), (bars) => bars.map((b) => b.style.width)),
    ["56%", "12%", "12%"]);

  // Choosing a row opens its lesson and records the opening.
  await page.click(`${inView("dashboard", ".personal-row")} >> text=点位 4`);
  await settle(page);
  assert.deepEqual(await lessonState(page), { view: "lesson", selected: 4, step: 0, xp: 5, recent: [4, 5, 6, 2] });
  await show(page, "dashboard");
  await page.click(`${inView("dashboard", ".personal-row")} >> text=点位 6`);
  await settle(page);
  assert.deepEqual(await lessonState(page), { view: "lesson", selected: 6, step: 0, xp: 10, recent: [6, 4, 5, 2] });
  await page.finish();
});

test("a newer catalog from the sync is what the views find, by text and by exact id", async () => {
  const page = await openWith({ lineups: sampleLineups(3), storage: { plans: [2, 3], favorites: ["3"] } });
  await show(page, "practice");
  assert.deepEqual((await cards(page, "practice"))[0].rows, ["1点位 2猎枭 · 雷击箭→", "2点位 3猎枭 · 雷击箭→"]);
  const newer = [{ id: 3, title: "新点位 3" }, { id: 4, title: "点位 4" }];
  await setAnswer(page, "desktop_sync_catalog", { resolve: catalogText(newer) });
  await page.click("[data-action='sync']");
  await waitForToast(page, "已同步 2 个公开点位");
  assert.deepEqual((await cards(page, "practice"))[0].rows, ["1新点位 3未标注英雄 · 技能→"]);
  await show(page, "dashboard");
  assert.deepEqual((await cards(page, "dashboard")).map((card) => card.rows),
    [["1新点位 3未标注英雄 · 技能→"], ["新点位 3未标注英雄 · 技能"]]);
  await page.finish();
});

test("a lineup opens for points once a day and again on the next day", async () => {
  const page = await openWith({ lineups: sampleLineups(3), storage: { plans: [2] } });
  const openQueued = async () => {
    await show(page, "dashboard");
    await page.click(inView("dashboard", "[data-action='dashboard-open']"));
    await settle(page);
  };
  const shown = async () => {
    await show(page, "progress");
    const [xp] = await figures(page, "progress");
    await show(page, "dashboard");
    const [progress] = await figures(page, "dashboard");
    return { xp: xp[1], progress: progress[1] };
  };
  await openQueued();
  await openQueued();
  assert.deepEqual(await shown(), { xp: "5", progress: "1/3" });
  let stored = await readStore(page);
  assert.deepEqual(stored.activity["2025-03-10"], { opened: 1, mastered: 0 });

  await setNow(page, "2025-03-11T08:00:00Z");
  assert.deepEqual(await shown(), { xp: "5", progress: "0/3" }, "a new day starts at zero");
  await openQueued();
  assert.deepEqual(await shown(), { xp: "10", progress: "1/3" });
  stored = await readStore(page);
  assert.deepEqual(stored.activity["2025-03-11"], { opened: 1, mastered: 0 });
  assert.deepEqual(stored.dailyOpened, ["2"]);
  await page.finish();
});

test("the streak grows on consecutive UTC days and starts again at 1 after a gap", async (t) => {
  // Each step opens a new lineup at a moment and reads the streak from the dashboard and profile.
  const zones = [
    { timezoneId: "UTC", moments: ["2025-03-10T08:00:00Z", "2025-03-11T23:30:00Z", "2025-03-12T00:10:00Z", "2025-03-14T12:00:00Z"] },
    // Shanghai is 8 hours ahead: 02:00 local on the 12th is still the 11th in UTC.
    { timezoneId: "Asia/Shanghai", moments: ["2025-03-10T08:00:00Z", "2025-03-11T18:00:00Z", "2025-03-12T09:00:00Z", "2025-03-14T12:00:00Z"] },
  ];
  const expected = ["1", "2", "3", "1"];
  for (const zone of zones) {
    await t.test(zone.timezoneId, async () => {
      const page = await openWith({ lineups: sampleLineups(6), timezoneId: zone.timezoneId });
      const seen = [];
      for (const [index, moment] of zone.moments.entries()) {
        await setNow(page, moment);
        await show(page, "practice");
        await page.click(`${inView("practice", "[data-action='practice-open']")} >> nth=${index}`);
        await settle(page);
        await show(page, "dashboard");
        const dashboard = (await figures(page, "dashboard"))[1][1];
        await show(page, "profile");
        assert.equal((await figures(page, "profile"))[1][1], dashboard);
        seen.push(dashboard);
      }
      assert.deepEqual(seen, expected);
      // A day without openings keeps showing the old streak until the next opening.
      await setNow(page, "2025-03-20T12:00:00Z");
      await show(page, "progress");
      assert.equal((await figures(page, "progress"))[1][1], "1");
      await page.finish();
    });
  }
});

test("five new openings on a goal of 3 show 3/3 and ask for no more lessons", async () => {
  const page = await openWith({ lineups: sampleLineups(5) });
  for (let i = 0; i < 5; i++) {
    await show(page, "practice");
    await page.click(`${inView("practice", "[data-action='practice-open']")} >> nth=${i}`);
    await settle(page);
  }
  await show(page, "dashboard");
  assert.deepEqual((await figures(page, "dashboard"))[0], ["今日进度", "3/3", "已打开的新教程"]);
  await show(page, "profile");
  assert.deepEqual(await texts(page, inView("profile", ".profile-plan > *")), [
    "今天的学习计划", "3/3", "", "今天再打开 0 条新教程，就能完成你的目标。", "继续练习　→",
  ]);
  assert.equal(await page.getAttribute(inView("profile", ".profile-plan .personal-bar > span"), "style"), "width:100%");
  assert.equal((await figures(page, "profile"))[0][1], "25");
  assert.deepEqual((await readStore(page)).activity["2025-03-10"], { opened: 5, mastered: 0 });
  await page.finish();
});

test("mastering through the lesson twice counts twice; the practice check box never counts", async () => {
  const page = await openWith({ lineups: sampleLineups(3) });
  // The lesson's button: "已掌握", back to "学习中", "已掌握" again, each change to mastered counted.
  await page.evaluate(() => {
    const lineup = state.lineups[0];
    mark(lineup.id, "已掌握");
    recordMastery(lineup);
    mark(lineup.id, "学习中");
    mark(lineup.id, "已掌握");
    recordMastery(lineup);
  });
  await show(page, "progress");
  assert.deepEqual((await figures(page, "progress")).map((f) => f[1]), ["24", "0", "0", "1"]);
  assert.deepEqual((await readStore(page)).activity["2025-03-10"], { opened: 0, mastered: 2 });

  // The practice check boxes set "已掌握" and "学习中" without points or counters.
  await show(page, "practice");
  const boxes = inView("practice", "[data-action='practice-check']");
  assert.deepEqual(await page.$$eval(boxes, (b) => b.map((x) => x.checked)), [true, false, false]);
  await page.click(`${boxes} >> nth=1`);
  await settle(page);
  await page.click(`${boxes} >> nth=0`);
  await settle(page);
  assert.deepEqual(await page.$$eval(boxes, (b) => b.map((x) => x.checked)), [false, true, false]);
  const stored = await readStore(page);
  assert.deepEqual(stored.mastery, { 1: "学习中", 2: "已掌握" });
  assert.equal(stored.profile.xp, 24);
  assert.deepEqual(stored.activity["2025-03-10"], { opened: 0, mastered: 2 });
  assert.equal(await page.evaluate(() => state.view), "practice", "a check box opens nothing");
  await page.finish();
});

// A stored table's own entry; an inherited member of plain objects is no entry.
function own(table, key) {
  return Object.hasOwn(table, key) ? table[key] : "(absent)";
}

test("ids that name members of plain objects keep their note, mastery and counts", async (t) => {
  // The stored text parsed here, in node: JSON.parse makes "__proto__" an own key like any other.
  const stored = async (page) => JSON.parse(await readStoreText(page));
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const id of ["__proto__", "constructor", "toString", "hasOwnProperty", "valueOf"]) {
    await t.test(id, async () => {
      const lineups = [{ id, title: "特殊编号", mapId: "ascent", agentId: "sova", abilityId: "sova-ability1" },
        ...sampleLineups(1)];
      const page = await openWith({ lineups, tab });
      const card = `section[data-view="library"] [data-lineup-id="${id}"]`;
      await show(page, "library");
      assert.equal(await page.textContent(`${card} .mastery-badge`), "未开始");
      await page.click(card);
      await settle(page);
      await page.fill("[data-role='preview-note']", "先跳再扔");
      await page.click("[data-action='preview-note']");
      await waitForToast(page, "学习笔记已保存到本机");
      await page.selectOption("[data-action='preview-mastery']", "学习中");
      await settle(page);
      let saved = await stored(page);
      assert.deepEqual([own(saved.notes, id), own(saved.mastery, id)], ["先跳再扔", "学习中"]);
      assert.deepEqual([Object.keys(saved.notes), Object.keys(saved.mastery)], [[id], [id]]);
      assert.equal(await page.textContent(`${card} .mastery-badge`), "学习中");

      // The lesson's button counts one mastery per click that masters. The note's toast covers the
      // preview's open button until it hides; the keyboard reaches the button at once.
      await page.press("[data-action='preview-open']", "Enter");
      await settle(page);
      const button = "section[data-view='lesson'] [data-action='lesson-mastery']";
      assert.equal(await page.textContent(button), "标记为 已掌握");
      await page.click(button);
      await settle(page);
      assert.equal(await page.textContent(button), "标记为 学习中");
      saved = await stored(page);
      assert.deepEqual([own(saved.mastery, id), saved.profile.xp, saved.activity["2025-03-10"]],
        ["已掌握", 5 + 12, { opened: 1, mastered: 1 }]);
      await page.click(button);
      await settle(page);
      saved = await stored(page);
      assert.deepEqual([own(saved.mastery, id), saved.profile.xp, saved.activity["2025-03-10"].mastered], ["学习中", 17, 1]);

      // All of it is still there after a reload, and the personal views see it.
      await reloadAfterSave(page);
      await waitForToast(page, "已同步 2 个公开点位");
      await show(page, "collections");
      const notes = (await cards(page, "collections"))[1];
      const behind = await page.evaluate(() => ({ recent: store.recent, catalog: state.lineups.length }));
      assert.deepEqual({ head: notes.head, rows: notes.rows, ...behind },
        { head: "个人笔记1 条", rows: ["▤特殊编号已有私人笔记"], recent: [id], catalog: 2 });
      await show(page, "library");
      assert.equal(await page.textContent(`${card} .mastery-badge`), "学习中");
      await page.click(card);
      await settle(page);
      assert.equal(await page.inputValue("[data-role='preview-note']"), "先跳再扔");
      assert.equal(await page.inputValue("[data-action='preview-mastery']"), "学习中");
      await page.finish();
    });
  }
});

test("a stored store with such keys, at the top or in its tables, reads them as ordinary keys and writes them back", async () => {
  const text = '{"__proto__":{"profile":{"name":"假的"}},"mastery":{"__proto__":"已掌握","constructor":"学习中"},' +
    '"notes":{"__proto__":"笔记"},"activity":{"__proto__":{"opened":3}}}';
  const lineups = ["__proto__", "constructor", "toString"].map((id) => ({ id, title: id, mapId: "ascent" }));
  const page = await openWith({ lineups, storage: text });
  assert.deepEqual(await page.evaluate(() => [mastery("__proto__"), mastery("constructor"), mastery("toString"),
    profileName(), Object.getPrototypeOf(store) === Object.prototype]), ["已掌握", "学习中", "未开始", "Korvane玩家", true]);
  await page.evaluate(() => { mark("toString", "已掌握"); });
  const saved = JSON.parse(await readStoreText(page));
  assert.equal(JSON.stringify(own(saved, "__proto__")), '{"profile":{"name":"假的"}}', "an unknown field is carried along");
  assert.deepEqual(Object.entries(saved.mastery), [["__proto__", "已掌握"], ["constructor", "学习中"], ["toString", "已掌握"]]);
  assert.deepEqual(Object.entries(saved.notes), [["__proto__", "笔记"]]);
  assert.ok(Object.hasOwn(saved.activity, "__proto__") && Object.hasOwn(saved.activity, "2025-03-10"));
  await page.finish();
});

test("pictures that fail to load are hidden in every view, not shown as broken frames", async (t) => {
  // Undecodable pictures fail at once, as the site's pictures do offline.
  const broken = "data:image/png;base64,AAAA";
  const lineups = [1, 2, 3].map((id) => ({
    id, title: `点位 ${id}`, mapId: "ascent", agentId: "nosuch", abilityId: "nosuch-ability1", previewImage: broken,
  }));
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const view of ["dashboard", "collections", "community", "submit"]) {
    await t.test(view, async () => {
      const page = await openWith({ lineups, tab, storage: { favorites: [1, 2], recent: [3] } });
      await page.evaluate(() => { state.agent = "nosuch"; });
      if (view === "submit") await page.evaluate(() => go("submit")); // reached from the filters' ＋
      else await show(page, view);
      const section = inView(view, "img");
      await page.waitForFunction((s) => [...document.querySelectorAll(s)].every((i) => i.complete), section);
      const pictures = await page.$$eval(section, (list) => list.map((i) => ({
        src: i.getAttribute("src"), failed: i.naturalWidth === 0, visibility: getComputedStyle(i).visibility,
      })));
      assert.ok(pictures.some((p) => p.failed), "the view has failing pictures");
      assert.deepEqual(pictures.filter((p) => p.failed && p.visibility !== "hidden"), []);
      await page.finish();
    });
  }
});

test("the practice queue lists queued lineups by exact id, else the first five, and 清空 empties it", async () => {
  const page = await openWith({ lineups: sampleLineups(7), storage: { plans: [4, "2", 99, 1] } });
  await show(page, "practice");
  const queue = async () => (await cards(page, "practice"))[0];
  assert.deepEqual((await queue()).rows, ["1点位 4猎枭 · 雷击箭→", "2点位 1猎枭 · 雷击箭→"]);

  await page.click(inView("practice", "[data-action='practice-clear']"));
  await settle(page);
  assert.deepEqual((await readStore(page)).plans, []);
  assert.deepEqual((await queue()).rows, [1, 2, 3, 4, 5].map((n) => `${n}点位 ${n}猎枭 · 雷击箭→`));

  await page.click(`${inView("practice", "[data-action='practice-open']")} >> nth=2`);
  await settle(page);
  assert.deepEqual(await lessonState(page), { view: "lesson", selected: 3, step: 0, xp: 5, recent: [3] });
  await page.finish();
});

test("the sequence start opens the first queued lineup found as text, else the first lineup", async (t) => {
  const cases = [
    { name: "queue with a missing id and a text id", plans: [99, "3", 2], lineups: 4, opens: 3 },
    { name: "queue of missing ids only", plans: [99, 98], lineups: 4, opens: 1 },
    { name: "empty queue", plans: [], lineups: 4, opens: 1 },
    { name: "empty catalog", plans: [1], lineups: 0, opens: null },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openWith({ lineups: sampleLineups(c.lineups), tab, storage: { plans: c.plans } });
      await show(page, "practice");
      await page.click(inView("practice", "[data-action='practice-sequence']"));
      await settle(page);
      if (c.opens === null) {
        await waitForToast(page, NO_CATALOG_YET);
        assert.equal(await page.evaluate(() => state.view), "practice");
      } else {
        assert.deepEqual(await lessonState(page), { view: "lesson", selected: c.opens, step: 0, xp: 5, recent: [c.opens] });
      }
      await page.finish();
    });
  }
});

test("the random start picks among unmastered lineups only, else the first", async (t) => {
  // Math.random is replaced by a fixed value: 0 picks the first candidate, 0.999 the last.
  const cases = [
    { name: "first candidate", random: 0, mastery: { 1: "已掌握", 2: "学习中", 4: "已掌握" }, opens: 2 },
    { name: "middle candidate", random: 0.5, mastery: { 1: "已掌握", 2: "学习中", 4: "已掌握" }, opens: 3 },
    { name: "last candidate", random: 0.999, mastery: { 1: "已掌握", 2: "学习中", 4: "已掌握" }, opens: 5 },
    { name: "only one left", random: 0.999, mastery: { 1: "已掌握", 2: "已掌握", 4: "已掌握", 5: "已掌握" }, opens: 3 },
    { name: "every lineup mastered", random: 0.7, mastery: { 1: "已掌握", 2: "已掌握", 3: "已掌握", 4: "已掌握", 5: "已掌握" }, opens: 1 },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    for (const button of ["随机开始　→", "开始"]) {
      await t.test(`${c.name} (${button})`, async () => {
        const page = await openWith({ lineups: sampleLineups(5), tab, storage: { mastery: c.mastery } });
        await page.evaluate((value) => { Math.random = () => value; }, c.random);
        await show(page, "practice");
        const nth = button === "开始" ? 1 : 0;
        await page.click(`${inView("practice", "[data-action='practice-random']")} >> nth=${nth}`);
        await settle(page);
        assert.deepEqual(await lessonState(page), { view: "lesson", selected: c.opens, step: 0, xp: 5, recent: [c.opens] });
        await page.finish();
      });
    }
  }
  await t.test("with real randomness a mastered lineup is never opened", async () => {
    const page = await openWith({ lineups: sampleLineups(4), tab, storage: { mastery: { 1: "已掌握", 3: "已掌握" } } });
    // Thirty starts in one go inside the page, each from the practice view as a person goes.
    const opened = await page.evaluate(async (hero) => {
      const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
      const seen = new Set();
      for (let i = 0; i < 30; i++) {
        document.querySelector(".nav [data-go='practice']").click();
        await settled();
        document.querySelector(hero).click();
        await settled();
        if (state.view !== "lesson") throw new Error(`start ${i + 1} opened no lesson but ${state.view}`);
        seen.add(state.selected.id);
      }
      return [...seen];
    }, inView("practice", ".personal-hero [data-action='practice-random']"));
    assert.deepEqual(opened.sort(), [2, 4]);
    await page.finish();
  });
  await t.test("without a catalog", async () => {
    const page = await openWith({ tab });
    await show(page, "practice");
    await page.click(inView("practice", ".personal-hero [data-action='practice-random']"));
    await waitForToast(page, NO_CATALOG_YET);
    assert.equal(await page.evaluate(() => state.view), "practice");
    await page.finish();
  });
});

test("collections list favourites and notes; × removes every text-equal entry without opening", async () => {
  const page = await openWith({
    lineups: sampleLineups(8),
    storage: {
      favorites: [3, 99, "1", 3, "3"],
      recent: [8, 7, 50, 6, 5, 4, 3, 2],
      notes: { 7: "瞄准天线", 5: "", 42: "旧笔记" },
    },
  });
  await show(page, "collections");
  const [favourites, notes] = await cards(page, "collections");
  assert.equal(favourites.head, "已收藏点位4 条");
  assert.deepEqual(favourites.rows, ["点位 3", "点位 1", "点位 3", "点位 3"].map((t) => `${t}猎枭 · 雷击箭×`));
  assert.equal(notes.head, "个人笔记3 条");
  assert.deepEqual(notes.rows, [
    "▤点位 8打开教程后添加站位提示", "▤点位 7已有私人笔记", "▤点位 6打开教程后添加站位提示",
    "▤点位 5打开教程后添加站位提示", "▤点位 4打开教程后添加站位提示", "▤点位 3打开教程后添加站位提示",
  ]);
  assert.equal(await page.getAttribute(inView("collections", "[data-action='collections-unfavorite']"), "title"), "取消收藏");

  await page.click(inView("collections", "[data-action='collections-unfavorite']"));
  await settle(page);
  assert.deepEqual((await readStore(page)).favorites, [99, "1"]);
  assert.equal(await page.evaluate(() => state.view), "collections");
  assert.deepEqual((await readStore(page)).recent, [8, 7, 50, 6, 5, 4, 3, 2], "removing opens nothing");
  assert.deepEqual((await cards(page, "collections"))[0].rows, ["点位 1猎枭 · 雷击箭×"]);

  await page.click(inView("collections", "[data-action='collections-open']"));
  await settle(page);
  assert.deepEqual(await lessonState(page), { view: "lesson", selected: 1, step: 0, xp: 5, recent: [1, 8, 7, 50, 6, 5, 4, 3, 2] });
  await show(page, "collections");
  await page.click(`${inView("collections", ".personal-card")} >> nth=1 >> text=点位 7`);
  await settle(page);
  assert.equal(await page.evaluate(() => state.selected.id), 7);
  await page.finish();
});

test("the seven-day bars show each day's openings against the peak, at least 3 %", async (t) => {
  const rows = (counts) => Object.fromEntries(Object.entries(counts).map(([day, opened]) => [day, { opened, mastered: 0 }]));
  const cases = [
    {
      name: "UTC with a peak of 4",
      timezoneId: "UTC",
      activity: rows({ "2025-03-04": 2, "2025-03-06": 4, "2025-03-09": 1, "2025-03-10": 0, "2025-03-01": 9 }),
      days: ["2025-03-04", "2025-03-05", "2025-03-06", "2025-03-07", "2025-03-08", "2025-03-09", "2025-03-10"],
      labels: ["3/4", "3/5", "3/6", "3/7", "3/8", "3/9", "3/10"],
      heights: ["46%", "3%", "92%", "3%", "3%", "23%", "3%"],
    },
    {
      name: "no openings at all",
      timezoneId: "UTC",
      activity: {},
      days: ["2025-03-04", "2025-03-05", "2025-03-06", "2025-03-07", "2025-03-08", "2025-03-09", "2025-03-10"],
      labels: ["3/4", "3/5", "3/6", "3/7", "3/8", "3/9", "3/10"],
      heights: ["3%", "3%", "3%", "3%", "3%", "3%", "3%"],
    },
    {
      // 08:00 UTC is 16:00 in Shanghai: the same UTC days, each labelled by its own date.
      name: "Shanghai",
      timezoneId: "Asia/Shanghai",
      activity: rows({ "2025-03-10": 1 }),
      days: ["2025-03-04", "2025-03-05", "2025-03-06", "2025-03-07", "2025-03-08", "2025-03-09", "2025-03-10"],
      labels: ["3/4", "3/5", "3/6", "3/7", "3/8", "3/9", "3/10"],
      heights: ["3%", "3%", "3%", "3%", "3%", "3%", "92%"],
    },
    {
      // 02:00 UTC on the 1st of March is 18:00 on the 28th of February in Los Angeles.
      name: "Los Angeles across a month end",
      timezoneId: "America/Los_Angeles",
      now: "2025-03-01T02:00:00Z",
      activity: rows({ "2025-02-23": 3, "2025-03-01": 3 }),
      days: ["2025-02-23", "2025-02-24", "2025-02-25", "2025-02-26", "2025-02-27", "2025-02-28", "2025-03-01"],
      labels: ["2/23", "2/24", "2/25", "2/26", "2/27", "2/28", "3/1"],
      heights: ["92%", "3%", "3%", "3%", "3%", "3%", "92%"],
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openWith({ timezoneId: c.timezoneId, now: c.now ?? NOW, storage: { activity: c.activity } });
      await show(page, "progress");
      const bars = await page.$$eval(inView("progress", ".progress-day"), (days) => days.map((d) => ({
        day: d.dataset.day, label: d.querySelector("small").textContent, height: d.querySelector(".progress-fill").style.height,
      })));
      assert.deepEqual(bars.map((b) => b.day), c.days);
      assert.deepEqual(bars.map((b) => b.label), c.labels);
      assert.deepEqual(bars.map((b) => b.height), c.heights);
      await page.finish();
    });
  }
});

test("the map rows count mastered lineups per map in table order", async () => {
  const lineups = [
    { id: 1, mapId: "ascent" }, { id: 2, mapId: "ascent" }, { id: 3, mapId: "ascent" },
    { id: 4, mapId: "haven" }, { id: 5, mapId: "haven" }, { id: 6, mapId: "bind" }, { id: 7 },
  ];
  const page = await openWith({ lineups, storage: { mastery: { 1: "已掌握", 2: "学习中", 4: "已掌握", 5: "已掌握", 6: "已掌握" } } });
  await show(page, "progress");
  assert.deepEqual((await cards(page, "progress"))[1].rows, [
    "亚海悬城1/3 已掌握", "霓虹町0/0 已掌握", "微风岛屿0/0 已掌握", "莲华古城0/0 已掌握",
    "日落之城0/0 已掌握", "森寒冬港2/2 已掌握", "天枢云阙0/0 已掌握",
  ]);
  assert.deepEqual(await page.$$eval(inView("progress", ".progress-map .personal-bar > span"), (b) => b.map((x) => x.style.width)),
    ["33%", "0%", "0%", "0%", "0%", "100%", "0%"]);
  assert.deepEqual((await figures(page, "progress"))[3], ["已掌握", "4", "可随时继续复习"]);
  await page.finish();
});

test("the profile form stores a trimmed name of at most 18 characters and the chosen goal", async (t) => {
  const cases = [
    { name: "twenty characters", typed: "一二三四五六七八九十甲乙丙丁戊己庚辛壬癸", goal: 5, stored: "一二三四五六七八九十甲乙丙丁戊己庚辛" },
    { name: "spaces around", typed: "  小红  ", goal: 8, stored: "小红" },
    { name: "characters beyond one code unit", typed: "🎯".repeat(20), goal: 3, stored: "🎯".repeat(18) },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openWith({ tab, answers: { desktop_product_url: { resolve: "https://site.test" } } });
      await show(page, "profile");
      assert.equal(await page.getAttribute(inView("profile", ".profile-account a"), "href"), "https://site.test/profile");
      assert.equal(await page.getAttribute(inView("profile", ".profile-account a"), "target"), "_blank");
      await page.click(inView("profile", "[data-action='profile-edit']"));
      await settle(page);
      const field = inView("profile", "#profile-name");
      // The page counts the 18 characters itself (study_input): maxlength would count UTF-16 units.
      assert.equal(await page.getAttribute(field, "maxlength"), null);
      assert.equal(await page.getAttribute(field, "placeholder"), "显示名称");
      assert.equal(await page.inputValue(field), "Korvane玩家");
      assert.deepEqual(await texts(page, inView("profile", ".profile-goals label")), ["每日 3 条", "每日 5 条", "每日 8 条"]);
      assert.deepEqual(await page.$$eval(inView("profile", "[name='profile-goal']"), (r) => r.map((x) => [x.value, x.checked])),
        [["3", true], ["5", false], ["8", false]]);
      // Set the value directly: the field's own limit must not be what keeps the name short.
      await page.$eval(field, (input, text) => { input.value = text; }, c.typed);
      await page.check(inView("profile", `[name='profile-goal'][value='${c.goal}']`));
      await page.click(inView("profile", "[data-action='profile-save']"));
      await waitForToast(page, "学习档案已保存");
      const stored = await readStore(page);
      assert.equal(stored.profile.name, c.stored);
      assert.equal(stored.profile.dailyGoal, c.goal);
      assert.equal(await page.evaluate(() => state.profileEditing), false);
      assert.equal(await page.textContent(inView("profile", "h1")), c.stored);
      assert.equal(await page.textContent(inView("profile", ".profile-avatar")), Array.from(c.stored)[0]);
      // The goal applies at once to the dashboard too.
      await show(page, "dashboard");
      assert.equal((await figures(page, "dashboard"))[0][1], `0/${c.goal}`);
      assert.equal(await page.textContent(inView("dashboard", "h1")), `${c.stored}，继续上次的节奏。`);
      await page.finish();
    });
  }
});

test("a blank name is refused with a toast and leaves the form open and the store unchanged", async (t) => {
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const typed of ["", "   ", "\t\n "]) {
    await t.test(JSON.stringify(typed), async () => {
      const seeded = { profile: { name: "老玩家", dailyGoal: 5, xp: 40, streak: 2 } };
      const page = await openWith({ tab, storage: seeded });
      await show(page, "profile");
      await page.click(inView("profile", "[data-action='profile-edit']"));
      await settle(page);
      await page.fill(inView("profile", "#profile-name"), typed);
      await page.check(inView("profile", "[name='profile-goal'][value='8']"));
      await page.click(inView("profile", "[data-action='profile-save']"));
      await waitForToast(page, "请先填写一个显示名称");
      assert.equal(await page.evaluate(() => state.profileEditing), true);
      assert.equal(await page.locator(inView("profile", "#profile-name")).count(), 1);
      assert.deepEqual(await page.evaluate(() => ({ name: store.profile.name, goal: store.profile.dailyGoal })),
        { name: "老玩家", goal: 5 });
      assert.deepEqual(await readStore(page), seeded, "nothing was saved");
      await page.finish();
    });
  }
});

test("a profile saved over a stored one is what the page starts from after a reload", async () => {
  const seeded = { profile: { name: "老玩家", dailyGoal: 5, xp: 40, streak: 2 } };
  const page = await openWith({ storage: seeded });
  await show(page, "profile");
  assert.equal(await page.textContent(inView("profile", "h1")), "老玩家");
  await page.click(inView("profile", "[data-action='profile-edit']"));
  await settle(page);
  await page.fill(inView("profile", "#profile-name"), "新名字");
  await page.check(inView("profile", "[name='profile-goal'][value='8']"));
  await page.click(inView("profile", "[data-action='profile-save']"));
  await waitForToast(page, "学习档案已保存");

  // The reloaded page starts from the saved store, not from the one the test began with.
  await reloadAfterSave(page);
  await waitForToast(page, "已同步 0 个公开点位");
  await show(page, "profile");
  assert.equal(await page.textContent(inView("profile", "h1")), "新名字");
  assert.deepEqual(await page.evaluate(() => {
    const { name, dailyGoal, xp, streak } = store.profile;
    return { name, dailyGoal, xp, streak };
  }), { name: "新名字", dailyGoal: 8, xp: 40, streak: 2 });
  await page.finish();
});

test("a stored goal is shown as a number, 3 for 0 or text, and an unlisted goal marks no option", async (t) => {
  const cases = [
    { stored: 0, shown: 3, marked: "3", saved: 3 },
    { stored: "abc", shown: 3, marked: "3", saved: 3 },
    { stored: null, shown: 3, marked: "3", saved: 3 },
    { stored: "5", shown: 5, marked: "5", saved: 5 },
    { stored: 4, shown: 4, marked: null, saved: 3 },
    { stored: -2, shown: 1, marked: null, saved: 3 },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(JSON.stringify(c.stored), async () => {
      const page = await openWith({ lineups: sampleLineups(1), tab, storage: { profile: { name: "阿青", dailyGoal: c.stored } } });
      await show(page, "dashboard");
      assert.equal((await figures(page, "dashboard"))[0][1], `0/${c.shown}`);
      await show(page, "profile");
      assert.equal(await page.textContent(inView("profile", ".profile-count")), `0/${c.shown}`);
      assert.equal(await page.textContent(inView("profile", ".profile-plan p")), `今天再打开 ${c.shown} 条新教程，就能完成你的目标。`);
      await page.click(inView("profile", "[data-action='profile-edit']"));
      await settle(page);
      assert.equal(await page.$eval(inView("profile", ".profile-goals"), (g) => g.querySelector(":checked")?.value ?? null), c.marked);
      // Saving without choosing stores the marked goal, or 3 when none is marked.
      await page.click(inView("profile", "[data-action='profile-save']"));
      await waitForToast(page, "学习档案已保存");
      assert.equal((await readStore(page)).profile.dailyGoal, c.saved);
      await page.finish();
    });
  }
});

test("store fields of the wrong kind leave every personal view on its defaults", async (t) => {
  const lineups = sampleLineups(3);
  const cases = [
    { name: "lists and objects of the wrong kind", queueRows: 3, storage: { plans: 5, favorites: "1", recent: { 0: 1 }, notes: [1], mastery: "x", activity: [] } },
    { name: "null fields", queueRows: 3, storage: { plans: null, favorites: null, recent: null, notes: null, mastery: null, profile: null, activity: null } },
    { name: "a profile of the wrong kinds", queueRows: 3, storage: { profile: { name: 42, dailyGoal: {}, xp: "many", streak: [3], lastPracticeDay: 7 } } },
    // The favourites figure counts the list as it stands, entries without a lineup included.
    { name: "entries of every kind in the lists", queueRows: 0, favouritesCount: "2", storage: { plans: [null, {}, [1], true], favorites: [{ id: 1 }, null], recent: [[2], null, false] } },
    { name: "activity rows of the wrong kind", queueRows: 3, storage: { activity: { "2025-03-10": "busy", "2025-03-09": { opened: "lots" }, "2025-03-08": { opened: null } } } },
    { name: "mastery states that are not states", queueRows: 3, storage: { mastery: { 1: 1, 2: null, 3: { state: "已掌握" } } } },
    { name: "the store itself a list", queueRows: 3, storage: [1, 2, 3] },
  ];
  const profileName = (storage) => (typeof storage?.profile?.name === "number" ? "42" : "Korvane玩家");
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openWith({ lineups, tab, storage: c.storage });
      await show(page, "dashboard");
      assert.deepEqual(await figures(page, "dashboard"), [
        ["今日进度", "0/3", "已打开的新教程"], ["连续学习", "0", "天 · 本机记录"],
        ["学习中", "0", "等待下一次复习"], ["总掌握度", "0%", "0 个已掌握"],
      ]);
      assert.equal(await page.textContent(inView("dashboard", "h1")), `${profileName(c.storage)}，继续上次的节奏。`);
      assert.deepEqual((await cards(page, "dashboard")).map((card) => card.rows), [[], []]);
      await show(page, "practice");
      assert.equal((await cards(page, "practice"))[0].rows.length, c.queueRows);
      await show(page, "collections");
      assert.deepEqual((await cards(page, "collections")).map((card) => card.rows), [[], []]);
      await show(page, "progress");
      assert.deepEqual((await figures(page, "progress")).map((f) => f[1]), ["0", "0", c.favouritesCount ?? "0", "0"]);
      assert.deepEqual(await page.$$eval(inView("progress", ".progress-fill"), (b) => b.map((x) => x.style.height)),
        Array(7).fill("3%"));
      await show(page, "profile");
      assert.deepEqual((await figures(page, "profile")).map((f) => f[1]), ["0", "0", "0", "0"]);
      // The views still work: opening a lineup counts as usual.
      await show(page, "practice");
      await page.click(inView("practice", "[data-action='practice-sequence']"));
      await settle(page);
      assert.equal(await page.evaluate(() => state.view), "lesson");
      assert.equal(await page.evaluate(() => store.profile.xp), 5);
      await page.finish();
    });
  }
});

test("titles, names and ids with markup characters stay text in every personal view", async () => {
  const nasty = '<img src=x onerror="window.__owned=1">"\'&';
  const lineups = [{ id: 'a"b<c', title: nasty, mapId: "ascent", agentId: "<b>", abilityName: "&amp;" }];
  const page = await openWith({
    lineups,
    storage: {
      plans: ['a"b<c'], favorites: ['a"b<c'], recent: ['a"b<c'], notes: { 'a"b<c': "x" },
      profile: { name: '<i>"名"</i>', dailyGoal: 3 },
    },
  });
  for (const viewId of ["dashboard", "practice", "collections", "profile"]) {
    await show(page, viewId);
    assert.equal(await page.locator(inView(viewId, "img:not(.personal-thumb img), i, b")).count(), 0, viewId);
  }
  await show(page, "dashboard");
  assert.equal(await page.textContent(inView("dashboard", "h1")), '<i>"名"</i>，继续上次的节奏。');
  assert.equal((await cards(page, "dashboard"))[0].rows[0], `1${nasty}<b> · &amp;→`);
  await show(page, "collections");
  assert.equal((await cards(page, "collections"))[0].rows[0], `${nasty}<b> · &amp;×`);
  await page.click(inView("collections", "[data-action='collections-open']"));
  await settle(page);
  assert.equal(await page.evaluate(() => state.selected.id), 'a"b<c', "an id with a quote still opens its lesson");
  await show(page, "profile");
  assert.equal(await page.textContent(inView("profile", ".profile-avatar")), "<");
  await page.click(inView("profile", "[data-action='profile-edit']"));
  await settle(page);
  assert.equal(await page.inputValue(inView("profile", "#profile-name")), '<i>"名"</i>');
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  await page.finish();
});
