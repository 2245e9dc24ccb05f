// The study page's community, submission and offline views: the focus lineup, loading the public
// comments one request at a time, the discussion's states, the site links and the offline actions.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { installStandIn } from "./harness.mjs";
import {
  calls, catalogText, click, currentView, openStudyPage, openTab, release, sampleLineups, settle, startBrowser,
  studyPageUrl, toasts, waitForToast,
} from "./study_harness.mjs";

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const LOAD_FAILED = "公开讨论暂时无法加载，请稍后重试。";
const SITE = "https://site.test";

// A page whose catalog arrives through the sync; waits until it is there.
async function openWithCatalog(lineups, options = {}) {
  const page = await openStudyPage(browser, {
    ...options,
    answers: {
      desktop_product_url: { resolve: SITE },
      desktop_sync_catalog: { resolve: catalogText(lineups) },
      ...options.answers,
    },
  });
  await waitForToast(page, `已同步 ${lineups.length} 个公开点位`);
  return page;
}

function commentsText(comments) {
  return { resolve: JSON.stringify(comments) };
}

// The community view as a person sees it.
function community(page) {
  return page.evaluate(() => {
    const root = document.querySelector("section[data-view='community']");
    const text = (selector) => root.querySelector(selector)?.textContent ?? null;
    return {
      focus: text(".community-focus h3"),
      discussion: text(".community-discussion p.community-note"),
      retry: text("[data-action='community-retry']"),
      comments: [...root.querySelectorAll(".community-comment")].map((c) => ({
        avatar: c.querySelector(".avatar").textContent,
        author: c.querySelector("strong").textContent,
        date: c.querySelector("small").textContent,
        text: c.querySelector(".community-comment-head + p").textContent,
      })),
    };
  });
}

function commentCalls(page) {
  return calls(page, "desktop_public_comments").then((list) => list.map((c) => c.args.lineupId));
}

test("the three answer shapes give the comments; anything else is none or a failure", async (t) => {
  const two = [{ content: "先跳再扔" }, { content: "好用" }];
  const cases = [
    { name: "an array", answer: commentsText(two), texts: ["先跳再扔", "好用"] },
    { name: "an object with comments", answer: commentsText({ comments: two, data: [{ content: "x" }] }), texts: ["先跳再扔", "好用"] },
    { name: "an object with data", answer: commentsText({ data: two }), texts: ["先跳再扔", "好用"] },
    { name: "comments that are no list fall to data", answer: commentsText({ comments: "x", data: two }), texts: ["先跳再扔", "好用"] },
    { name: "entries that are no objects are left out", answer: commentsText([null, 5, "x", two[0]]), texts: ["先跳再扔"] },
    { name: "an object without a list", answer: commentsText({ total: 2 }), note: "还没有公开讨论。成为第一位留言的玩家吧。" },
    { name: "a number", answer: { resolve: "5" }, note: "还没有公开讨论。成为第一位留言的玩家吧。" },
    { name: "an empty list", answer: commentsText([]), note: "还没有公开讨论。成为第一位留言的玩家吧。" },
    { name: "null", answer: { resolve: "null" }, note: LOAD_FAILED, retry: true },
    { name: "text that is not JSON", answer: { resolve: "<html>" }, note: LOAD_FAILED, retry: true },
    { name: "an answer that is no text", answer: { resolve: [] }, note: LOAD_FAILED, retry: true },
    { name: "the command's error", answer: { reject: "读取公开评论失败：HTTP 500" }, note: LOAD_FAILED, retry: true },
    { name: "an invoke that throws", answer: { throws: "boom" }, note: LOAD_FAILED, retry: true },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openWithCatalog(sampleLineups(2), { tab, answers: { desktop_public_comments: c.answer } });
      await click(page, "[data-go='community']");
      const seen = await community(page);
      assert.deepEqual(seen.comments.map((x) => x.text), c.texts ?? []);
      assert.equal(seen.discussion, c.note ?? null);
      assert.equal(seen.retry, c.retry ? "重新加载" : null);
      assert.deepEqual(await commentCalls(page), ["1"], "one request, with the id as text");
      assert.equal(await page.evaluate(() => state.community.loadedLineupId), "1");
      await page.finish();
    });
  }
});

test("authors, avatars, dates and texts of the comments", async () => {
  const comments = [
    { author: { nickname: "阿杰" }, user: { nickname: "u" }, authorName: "a", createdAt: "2025-03-09T20:00:00Z", content: "第一" },
    { user: { nickname: "小雨" }, userName: "n", created_at: "2025-12-31T16:30:00Z", text: "第二" },
    { authorName: "𠀋字", userName: "n", createdAt: "not a date", content: "" },
    { userName: "Tom & <b>", nickname: "x", createdAt: "" },
    { nickname: "只有昵称", createdAt: null, content: "<img src=x onerror=alert(1)>" },
    { author: "no object", createdAt: { at: 12 } },
    // A time in milliseconds since the epoch, as many sites send it; as text such a number is no date
    // (the page shows eight comments: these two are the last).
    { nickname: "数字", createdAt: 1741550400000, content: "毫秒" },
    { nickname: "文本", createdAt: "1741550400000", content: "数字文本" },
  ];
  const page = await openWithCatalog(sampleLineups(1), {
    timezoneId: "Asia/Shanghai",
    answers: { desktop_public_comments: commentsText(comments) },
  });
  await click(page, "[data-go='community']");
  assert.deepEqual((await community(page)).comments, [
    { avatar: "阿", author: "阿杰", date: "3/10", text: "第一" },
    { avatar: "小", author: "小雨", date: "1/1", text: "第二" },
    { avatar: "𠀋", author: "𠀋字", date: "刚刚", text: "这位玩家没有留下文字内容。" },
    { avatar: "T", author: "Tom & <b>", date: "刚刚", text: "这位玩家没有留下文字内容。" },
    { avatar: "只", author: "只有昵称", date: "刚刚", text: "<img src=x onerror=alert(1)>" },
    { avatar: "K", author: "Korvane玩家", date: "刚刚", text: "这位玩家没有留下文字内容。" },
    { avatar: "数", author: "数字", date: "3/10", text: "毫秒" },
    { avatar: "文", author: "文本", date: "刚刚", text: "数字文本" },
  ]);
  assert.equal(await page.$$eval("section[data-view='community'] img[src='x']", (l) => l.length), 0);
  await page.finish();
});

test("twelve comments show the first eight", async () => {
  const twelve = Array.from({ length: 12 }, (_, i) => ({ content: `留言 ${i + 1}` }));
  const page = await openWithCatalog(sampleLineups(1), { answers: { desktop_public_comments: commentsText(twelve) } });
  await click(page, "[data-go='community']");
  assert.deepEqual((await community(page)).comments.map((c) => c.text), twelve.slice(0, 8).map((c) => c.content));
  await page.finish();
});

test("the sidebar entry discusses the most recent lineup still in the catalog, else the first one", async (t) => {
  const cases = [
    { name: "a recent lineup", recent: [3, 1], focus: "点位 3" },
    { name: "recent ids of mixed kinds", recent: ["9", { id: 2 }, "2", 3], focus: "点位 2" },
    { name: "nothing recent", recent: [], focus: "点位 1" },
    { name: "recent ids gone from the catalog", recent: [42, 43], focus: "点位 1" },
    { name: "recent of the wrong kind", recent: "3", focus: "点位 1" },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openWithCatalog(sampleLineups(4), {
        tab,
        storage: { recent: c.recent },
        answers: { desktop_public_comments: commentsText([]) },
      });
      // A selected lineup would be the focus; the sidebar clears it.
      await page.evaluate(() => { state.selected = state.lineups[3]; });
      await click(page, "[data-go='community']");
      assert.deepEqual(await currentView(page), { ids: ["community"], title: "社区与创作" });
      assert.equal((await community(page)).focus, c.focus);
      assert.deepEqual(await commentCalls(page), [c.focus.replace("点位 ", "")]);
      await page.finish();
    });
  }
});

test("a selected lineup is the focus until one is chosen from the list", async () => {
  const page = await openWithCatalog(sampleLineups(4), { storage: { recent: [1] }, answers: { desktop_public_comments: commentsText([]) } });
  await page.evaluate(() => { state.view = "community"; state.selected = state.lineups[2]; render(); });
  await settle(page);
  assert.equal((await community(page)).focus, "点位 3");
  await click(page, "[data-action='community-choose'][data-id='4']");
  await page.evaluate(() => { state.selected = state.lineups[1]; render(); });
  await settle(page);
  assert.equal((await community(page)).focus, "点位 4", "the chosen lineup comes before the selected one");
  assert.deepEqual(await commentCalls(page), ["3", "4"]);
  await page.finish();
});

test("without any lineup the view shows only its empty text and loads nothing", async () => {
  const page = await openWithCatalog([], { answers: { desktop_public_comments: commentsText([]) } });
  await click(page, "[data-go='community']");
  assert.equal(await page.textContent("section[data-view='community']"), "同步公开点位目录后，即可浏览社区讨论与创作者投稿。");
  assert.deepEqual(await commentCalls(page), []);
  await page.evaluate(() => reloadCommunityComments());
  assert.deepEqual(await commentCalls(page), []);
  await page.finish();
});

test("the hero, the focus block, the cards and the links to the site", async () => {
  const lineups = [
    { id: "a&b", title: `<b>"烟"</b>`, agentId: "viper", abilityId: "viper-ability2", side: "防守", difficulty: "进阶",
      description: "站在箱子上", previewImage: "/img/a.png", submittedByName: "阿杰" },
    { id: 2, title: "点位 2", agentId: "sova", abilityId: "sova-ability1", authorName: "小雨", images: [{ url: "s/2.png" }] },
    { id: "3", title: "点位 3", creatorName: "" },
    { id: 4, title: "点位 4", creatorName: "Kay" },
    { id: 5, title: "点位 5" }, { id: 6, title: "点位 6" }, { id: 7, title: "点位 7" },
  ];
  const page = await openWithCatalog(lineups, { answers: { desktop_public_comments: commentsText([]) } });
  await click(page, "[data-go='community']");
  const seen = await page.evaluate(() => {
    const root = document.querySelector("section[data-view='community']");
    const text = (selector) => root.querySelector(selector).textContent;
    return {
      hero: text(".community-hero"),
      focus: text(".community-focus-head"),
      refreshTitle: root.querySelector("[data-action='community-reload']").title,
      image: root.querySelector(".community-focus-image img").getAttribute("src"),
      tags: text(".community-tags"),
      lesson: text("[data-action='community-open-lesson']"),
      lessonId: root.querySelector("[data-action='community-open-lesson']").dataset.id,
      discussion: text(".community-discussion h3"),
      cards: [...root.querySelectorAll(".community-card")].map((c) => c.querySelector("h3").textContent),
      links: [...root.querySelectorAll("a")].map((a) => [a.textContent, a.getAttribute("href"), a.target]),
      more: [...root.querySelectorAll("[data-action='community-choose']")].map((b) => [b.dataset.id, b.textContent, !!b.querySelector("img")]),
      markup: root.querySelectorAll("b").length,
    };
  });
  assert.deepEqual(seen, {
    hero: "COMMUNITY DESK社区与创作在桌面端继续学习，在需要登录、发表或投稿时无缝转到Korvane的安全网页流程。投稿点位　↗",
    focus: `正在讨论<b>"烟"</b>蝰蛇 · 毒幕 · 防守↻`,
    refreshTitle: "刷新公开讨论",
    image: "https://site.test/img/a.png",
    tags: "蝰蛇毒幕进阶",
    lesson: "打开完整教程　→",
    lessonId: "a&b",
    discussion: "公开讨论来自Korvane玩家",
    cards: ["分享你实战验证过的点位", "个人主页与互动", "继续逛点位3条创作者投稿"],
    links: [
      ["投稿点位　↗", "https://site.test/submit", "_blank"],
      ["登录后发表评论　↗", "https://site.test/?lineup=a%26b#lineups", "_blank"],
      ["打开正式投稿流程　→", "https://site.test/submit", "_blank"],
      ["打开我的Korvane主页　→", "https://site.test/profile", "_blank"],
    ],
    more: [
      ["2", "点位 2猎枭 · 雷击箭→", true],
      ["3", "点位 3未标注英雄 · 技能→", false],
      ["4", "点位 4未标注英雄 · 技能→", false],
      ["5", "点位 5未标注英雄 · 技能→", false],
      ["6", "点位 6未标注英雄 · 技能→", false],
    ],
    markup: 0,
  });
  assert.equal(await page.textContent("section[data-view='community'] .community-focus > p:not(.community-tags)"), "站在箱子上");
  await page.finish();
});

test("a lineup without the optional fields shows the fall-back texts; one alone lists nothing more", async () => {
  const page = await openWithCatalog([{ id: 9 }], { answers: { desktop_public_comments: commentsText([]) } });
  await click(page, "[data-go='community']");
  const seen = await page.evaluate(() => {
    const root = document.querySelector("section[data-view='community']");
    return {
      focus: root.querySelector(".community-focus-head p").textContent,
      tags: root.querySelector(".community-tags").textContent,
      description: root.querySelector(".community-focus > p:not(.community-tags)").textContent,
      image: root.querySelectorAll(".community-focus-image img").length,
      more: root.querySelector(".community-card:last-child").textContent,
    };
  });
  assert.deepEqual(seen, {
    focus: "未标注英雄 · 技能 · 实战点位",
    tags: "未标注英雄技能实战",
    description: "打开教程后可查看完整步骤、站位与释放时机。",
    image: 0,
    more: "继续逛点位0条创作者投稿暂时没有更多公开点位。",
  });
  await page.finish();
});

test("links use the built-in site address when the shell gives none", async () => {
  const page = await openStudyPage(browser, {
    answers: {
      desktop_product_url: { resolve: "" },
      desktop_sync_catalog: { resolve: catalogText([{ id: "x y/é", title: "t" }]) },
      desktop_public_comments: commentsText([]),
    },
  });
  await waitForToast(page, "已同步 1 个公开点位");
  await click(page, "[data-go='community']");
  const hrefs = await page.$$eval("section[data-view='community'] a", (l) => l.map((a) => a.getAttribute("href")));
  assert.deepEqual(hrefs, [
    "https://korvane.example/submit",
    "https://korvane.example/?lineup=x%20y%2F%C3%A9#lineups",
    "https://korvane.example/submit",
    "https://korvane.example/profile",
  ]);
  await page.finish();
});

test("one comment request at a time: reloads and automatic loads while it runs are ignored", async () => {
  const page = await openWithCatalog(sampleLineups(3), {
    answers: { desktop_public_comments: [{ hold: true }, commentsText([{ content: "二号的留言" }])] },
  });
  await click(page, "[data-go='community']");
  assert.equal((await community(page)).discussion, "正在读取公开讨论…");
  await click(page, "[data-action='community-reload']");
  await click(page, "[data-action='community-choose'][data-id='2']");
  await page.evaluate(() => { render(); render(); });
  await settle(page);
  assert.deepEqual(await commentCalls(page), ["1"]);
  assert.equal((await community(page)).focus, "点位 2");
  assert.equal((await community(page)).discussion, "正在读取公开讨论…");
  // The running request marks its own lineup; the render that follows loads the chosen one.
  await release(page, "desktop_public_comments", commentsText([{ content: "一号的留言" }]));
  await settle(page);
  assert.deepEqual(await commentCalls(page), ["1", "2"]);
  assert.deepEqual((await community(page)).comments.map((c) => c.text), ["二号的留言"]);
  assert.equal(await page.evaluate(() => state.community.loadedLineupId), "2");
  await page.finish();
});

test("a failure is not retried by itself; reload and choosing another lineup load again", async () => {
  const page = await openWithCatalog(sampleLineups(2), {
    answers: { desktop_public_comments: [{ reject: "网络错误" }, { resolve: "null" }, commentsText([{ content: "终于" }]), commentsText([])] },
  });
  await click(page, "[data-go='community']");
  assert.equal((await community(page)).discussion, LOAD_FAILED);
  await click(page, "[data-go='map']");
  await click(page, "[data-go='community']");
  await page.evaluate(() => render());
  await settle(page);
  assert.deepEqual(await commentCalls(page), ["1"]);
  await click(page, "[data-action='community-retry']");
  assert.equal((await community(page)).discussion, LOAD_FAILED);
  await click(page, "[data-action='community-reload']");
  assert.deepEqual((await community(page)).comments.map((c) => c.text), ["终于"]);
  await click(page, "[data-action='community-choose'][data-id='2']");
  assert.deepEqual(await commentCalls(page), ["1", "1", "1", "2"]);
  assert.equal((await community(page)).discussion, "还没有公开讨论。成为第一位留言的玩家吧。");
  await page.finish();
});

test("leaving the view keeps the request; its answer shows when the view returns", async () => {
  const page = await openWithCatalog(sampleLineups(2), { answers: { desktop_public_comments: { hold: true } } });
  await click(page, "[data-go='community']");
  await click(page, "[data-go='offline']");
  await release(page, "desktop_public_comments", commentsText([{ content: "稍后到达" }]));
  assert.deepEqual(await currentView(page), { ids: ["offline"], title: "离线资料" });
  await click(page, "[data-go='community']");
  assert.deepEqual((await community(page)).comments.map((c) => c.text), ["稍后到达"]);
  assert.deepEqual(await commentCalls(page), ["1"]);
  await page.finish();
});

test("the lesson button opens the focus lineup's lesson", async () => {
  const page = await openWithCatalog(sampleLineups(2), { answers: { desktop_public_comments: commentsText([]) } });
  await click(page, "[data-go='community']");
  await click(page, "[data-action='community-open-lesson']");
  assert.deepEqual((await currentView(page)).ids, ["lesson"]);
  assert.equal(await page.evaluate(() => lineupId(state.selected)), "1");
  await page.finish();
});

test("the submission view shows the current choice and links to the site", async (t) => {
  const cases = [
    { name: "map and agent", map: "split", agent: "viper", choice: "霓虹町 · 蝰蛇", thumb: "./maps/split-thumb.png", portrait: "./assets/agents/viper.png" },
    { name: "no agent", map: "ascent", agent: "", choice: "亚海悬城 · 选择英雄后开始", thumb: "./maps/ascent-thumb.png", portrait: null },
    { name: "an unknown map and agent", map: "nowhere", agent: "new<guy>", choice: "未选择地图 · new<guy>", thumb: null, portrait: "./assets/agents/new%3Cguy%3E.png" },
  ];
  const page = await openStudyPage(browser, { answers: { desktop_product_url: { resolve: SITE } } });
  for (const c of cases) {
    await t.test(c.name, async () => {
      await page.evaluate(([map, agent]) => { state.map = map; state.agent = agent; go("submit"); }, [c.map, c.agent]);
      const seen = await page.evaluate(() => {
        const root = document.querySelector("section[data-view='submit']");
        return {
          choice: root.querySelector(".submit-choice strong").textContent,
          thumb: root.querySelector(".submit-map img")?.getAttribute("src") ?? null,
          portrait: root.querySelector(".submit-agent")?.getAttribute("src") ?? null,
        };
      });
      assert.deepEqual(seen, { choice: c.choice, thumb: c.thumb, portrait: c.portrait });
    });
  }
  assert.deepEqual(await currentView(page), { ids: ["submit"], title: "投稿点位" });
  assert.equal(await page.textContent("section[data-view='submit'] .submit-hero"),
    "COMMUNITY CONTRIBUTION把你真正会用的点位分享出来。投稿会进入Korvane审核队列；通过后才会公开显示，并保留你的创作者署名。桌面端不会伪造账户或上传流程，投稿始终使用你自己的Korvane账户完成。");
  assert.deepEqual(await page.$$eval("section[data-view='submit'] .submit-steps li", (l) => l.map((x) => x.textContent)), [
    "1. 登录账户使用已验证的Korvane账户，确保内容与创作者身份正确关联。",
    "2. 上传与标注添加教程步骤、图片、文字说明与实战备注；所有内容先进入审核。",
    "3. 审核后公开审核通过后，点位会进入公开资料库，并展示你的投稿署名。",
  ]);
  assert.equal(await page.textContent("section[data-view='submit'] .submit-box"),
    "使用正式投稿流程将在Korvane的安全投稿页中完成登录、图片上传与审核提交。打开投稿界面 →");
  assert.deepEqual(await page.$eval("section[data-view='submit'] .submit-box a", (a) => [a.getAttribute("href"), a.target]),
    ["https://site.test/submit", "_blank"]);
  await page.finish();
});

test("the offline view: fixed badges, the update button syncs, clean deletes nothing", async () => {
  const page = await openWithCatalog(sampleLineups(3), { storage: { notes: { 1: "我的笔记" } } });
  await click(page, "[data-go='offline']");
  const seen = await page.evaluate(() => {
    const root = document.querySelector("section[data-view='offline']");
    return {
      hero: root.querySelector(".offline-hero").textContent,
      cards: [...root.querySelectorAll(".offline-card")].map((card) => ({
        head: card.querySelector("h3").textContent,
        rows: [...card.querySelectorAll(".offline-row")].map((r) => r.textContent),
      })),
      disabled: [...root.querySelectorAll("button:disabled")].map((b) => b.textContent),
    };
  });
  assert.deepEqual(seen, {
    hero: "OFFLINE LIBRARY离线资料管理公开点位目录已经保存到本机；后续可按地图或练习计划下载高清图片包。立即更新目录",
    cards: [
      { head: "本机内容3个公开点位", rows: [
        "公开点位目录标题、地图、英雄、技能、坐标与搜索索引已缓存",
        "高清教程图片计划下载：按地图、练习计划或收藏夹选择即将支持",
        "个人资料收藏、笔记、掌握度、练习队列与搜索记录本机保存",
      ] },
      { head: "存储与更新增量同步", rows: [
        "一键更新公开目录只读取你已发布的Korvane数据；无网络时继续使用上次成功同步的目录。",
        "清理本机缓存会清除离线目录，不会影响线上点位和网页端数据。清理",
      ] },
    ],
    disabled: ["即将支持"],
  });
  const before = (await calls(page)).length;
  await click(page, "[data-action='offline-clean']");
  await waitForToast(page, "本机离线目录由桌面端系统管理；重新同步即可恢复。");
  assert.equal((await calls(page)).length, before, "cleaning calls no command");
  assert.equal(await page.evaluate(() => state.lineups.length), 3);
  assert.deepEqual(await page.evaluate(() => localStorage.getItem("korvane.desktop.learning.v1")),
    JSON.stringify({ notes: { 1: "我的笔记" } }), "cleaning leaves the learning store alone");

  await page.evaluate(() => { window.__standIn.answers.desktop_sync_catalog = { resolve: JSON.stringify({ lineups: [{ id: 1 }] }) }; });
  await click(page, "[data-action='offline-sync']");
  await waitForToast(page, "已同步 1 个公开点位");
  assert.equal((await calls(page, "desktop_sync_catalog")).length, 2);
  assert.equal(await page.textContent("section[data-view='offline'] .offline-card h3"), "本机内容1个公开点位");
  assert.ok((await toasts(page)).includes("正在同步公开点位目录…"));
  await page.finish();
});

// ---- The replay converter view ----

const SUMMARY = {
  outputPath: "/home/li/回放/match.pelliwin-replay.json",
  players: 10, rounds: 24, frames: 48213, kills: 71, plants: 9, abilities: 233, gameVersion: "13.02", mapId: "ascent",
};

function summaryAnswer(fields = {}) {
  return { resolve: JSON.stringify({ ...SUMMARY, ...fields }) };
}

// The converter view as a person sees it.
function converter(page) {
  return page.evaluate(() => {
    const root = document.querySelector("section[data-view='replay-convert']");
    const text = (selector) => root.querySelector(selector)?.textContent ?? null;
    const convert = root.querySelector("#replay-convert");
    return {
      fileName: text("div.replay-file .replay-file-text strong"),
      filePath: text(".replay-file-path"),
      pick: text("#replay-pick"),
      convert: { label: convert.textContent, disabled: convert.disabled, spinner: !!convert.querySelector(".replay-spinner") },
      error: text(".replay-error"),
      result: root.querySelector(".replay-result") && {
        heading: text(".replay-result strong"),
        counts: text(".replay-counts"),
        output: text(".replay-output"),
        copy: text("#replay-copy"),
        open: text("#replay-open"),
      },
    };
  });
}

async function openConverter(answers = {}, options = {}) {
  const page = await openStudyPage(browser, { ...options, answers });
  await click(page, "[data-go='replay-convert']");
  return page;
}

function commandCalls(page) {
  return calls(page).then((list) => list.filter((c) => c.name.includes("replay")).map((c) => [c.name, c.args]));
}

test("the converter view's texts, before a file is chosen", async () => {
  const page = await openConverter();
  const seen = await page.evaluate(() => {
    const root = document.querySelector("section[data-view='replay-convert']");
    return {
      hero: root.querySelector(".replay-hero").textContent,
      code: [...root.querySelectorAll("code")].map((c) => c.textContent),
      support: root.querySelector(".replay-support").textContent,
      steps: [...root.querySelectorAll(".replay-step")].map((s) => s.textContent),
      privacy: root.querySelector(".replay-privacy").textContent,
    };
  });
  assert.deepEqual(seen, {
    hero: "LOCAL REPLAY CONVERTER国服回放转换选择.vrf后在本机转换，并自动打开网页 2D 回放。全程不读取游戏进程，不上传原始文件。仅本机处理",
    code: [".vrf", ".vrf", ".vrf", "127.0.0.1"],
    support: "当前验证范围国服 13.02 · 13 张标准爆破地图 · 玩家移动 / 回合 / 击杀 / 技能 / 下包旧版 12.08 的调查结果仍保留但暂不启用；协议版本不一致时会明确中止，不会生成错误结果。",
    steps: [
      "01选择回放文件也可以安装后直接双击.vrf，Korvane会自动带入这个页面。",
      "02本地解析与自动打开解析可能需要几十秒；完成后会通过一次性本机通道送入网页并保存到当前浏览器。",
    ],
    privacy: "隐私说明转换器不包含游戏文件，不连接游戏客户端，也不会上传.vrf。转换结果通过仅监听127.0.0.1的一次性通道交给浏览器，通道最长 10 分钟后自动失效；网页会将回放保存在这台设备上。",
  });
  assert.deepEqual(await converter(page), {
    fileName: null, filePath: null,
    pick: "＋选择国服 .vrf 回放文件只在本机解析，不会上传到Korvane服务器浏览",
    convert: { label: "转换并打开 2D 回放　→", disabled: true, spinner: false },
    error: null, result: null,
  });
  assert.deepEqual(await currentView(page), { ids: ["replay-convert"], title: "国服回放转换" });
  assert.deepEqual(await page.$$eval(".nav button.current", (b) => b.map((x) => x.textContent)), ["▶国服回放转换"]);
  await page.finish();
});

test("convert and open: the summary with its six counts, then reopen starts a new hand-off", async () => {
  const page = await openConverter({
    desktop_pick_replay: { resolve: "/home/li/回放/match.vrf" },
    desktop_convert_replay: summaryAnswer(),
    desktop_open_replay: { resolve: null },
  });
  await click(page, "#replay-pick");
  assert.deepEqual(await converter(page), {
    fileName: "match.vrf", filePath: "/home/li/回放/match.vrf", pick: "重新选择文件",
    convert: { label: "转换并打开 2D 回放　→", disabled: false, spinner: false }, error: null, result: null,
  });
  await click(page, "#replay-convert");
  assert.deepEqual((await converter(page)).result, {
    heading: "已在浏览器中打开 2D 回放",
    counts: "10 名玩家 · 24 回合 · 48,213 帧 · 71 次击杀 · 9 次下包 · 233 个技能事件",
    output: SUMMARY.outputPath,
    copy: "复制备用 JSON 路径",
    open: "重新打开回放　↗",
  });
  await click(page, "#replay-open");
  assert.deepEqual(await commandCalls(page), [
    ["desktop_startup_replay", {}],
    ["desktop_pick_replay", {}],
    ["desktop_convert_replay", { replayPath: "/home/li/回放/match.vrf" }],
    ["desktop_open_replay", { replayJsonPath: SUMMARY.outputPath }],
    ["desktop_open_replay", { replayJsonPath: SUMMARY.outputPath }],
  ]);
  await page.finish();
});

test("a cancelled file dialog leaves path, result and error as they were", async (t) => {
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const cancelled of [null, "", undefined]) {
    await t.test(String(JSON.stringify(cancelled)), async () => {
      const page = await openConverter({
        desktop_startup_replay: { resolve: "/r/a.vrf" },
        desktop_convert_replay: summaryAnswer(),
        desktop_open_replay: { reject: "无法打开默认浏览器：xdg-open 退出码 3" },
        desktop_pick_replay: { resolve: cancelled },
      }, { tab });
      await click(page, "#replay-convert");
      const before = await converter(page);
      assert.equal(before.result.heading, "转换完成");
      await click(page, "#replay-pick");
      assert.deepEqual(await converter(page), before);
      assert.equal((await calls(page, "desktop_pick_replay")).length, 1);
      await page.finish();
    });
  }
});

test("a conversion whose opening fails shows the summary, the hand-off's error and the open button", async () => {
  const handOffError = "无法打开默认浏览器：xdg-open 退出码 3";
  const page = await openConverter({
    desktop_startup_replay: { resolve: "/r/a.vrf" },
    desktop_convert_replay: summaryAnswer(),
    desktop_open_replay: [{ reject: handOffError }, { resolve: null }],
  });
  await click(page, "#replay-convert");
  const seen = await converter(page);
  assert.equal(seen.error, "没有生成文件" + handOffError);
  assert.equal(seen.result.heading, "转换完成");
  assert.equal(seen.result.open, "打开 2D 回放　↗");
  // Opening again retries the hand-off alone and clears the error.
  await click(page, "#replay-open");
  const after = await converter(page);
  assert.equal(after.error, null);
  assert.equal(after.result.heading, "已在浏览器中打开 2D 回放");
  assert.equal((await calls(page, "desktop_convert_replay")).length, 1);
  await page.finish();
});

test("conversion failures show their text; the earlier result is cleared when a conversion starts", async (t) => {
  const cases = [
    { name: "the command's error text", answer: { reject: "回放版本不受支持：12.08" }, error: "回放版本不受支持：12.08" },
    { name: "an error object", answer: { reject: { message: "转换失败" } }, error: "转换失败" },
    { name: "an answer that is not JSON", answer: { resolve: "{oops" }, error: null },
    { name: "a summary that is JSON null", answer: { resolve: "null" }, error: "转换结果无法读取" },
    { name: "a summary that is a list", answer: { resolve: "[1,2]" }, error: "转换结果无法读取" },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openConverter({
        desktop_startup_replay: { resolve: "/r/a.vrf" },
        desktop_convert_replay: [summaryAnswer(), c.answer],
        desktop_open_replay: { resolve: null },
      }, { tab });
      await click(page, "#replay-convert");
      assert.ok((await converter(page)).result);
      await click(page, "#replay-convert");
      const seen = await converter(page);
      assert.equal(seen.result, null);
      assert.ok(seen.error.startsWith("没有生成文件"), seen.error);
      if (c.error !== null) assert.equal(seen.error, "没有生成文件" + c.error);
      else assert.ok(seen.error.length > "没有生成文件".length, "the parser's message is shown");
      assert.deepEqual(seen.convert, { label: "转换并打开 2D 回放　→", disabled: false, spinner: false });
      assert.equal((await calls(page, "desktop_open_replay")).length, 1, "no opening after a failed conversion");
      await page.finish();
    });
  }
});

test("the missing bridge shows its message in the error box", async () => {
  const page = await openStudyPage(browser, { bridge: false });
  await click(page, "[data-go='replay-convert']");
  await click(page, "#replay-pick");
  assert.equal((await converter(page)).error, "没有生成文件桌面原生接口暂不可用");
  await page.finish();
});

test("while a conversion runs the button spins and is disabled, the handler refuses and the file stays", async () => {
  const page = await openConverter({
    desktop_startup_replay: { resolve: "/r/a.vrf" },
    desktop_convert_replay: { hold: true },
    desktop_open_replay: { resolve: null },
  });
  await click(page, "#replay-convert");
  const running = await converter(page);
  assert.deepEqual(running.convert, { label: "正在解析约 200 万条移动记录…", disabled: true, spinner: true });
  assert.equal(running.pick, null, "no new file while converting");
  await page.evaluate(() => convertReplayInView());
  await settle(page);
  assert.equal((await calls(page, "desktop_convert_replay")).length, 1);
  // Leaving the view keeps the conversion; it finishes into the state shown on return.
  await click(page, "[data-go='map']");
  await release(page, "desktop_convert_replay", summaryAnswer({ frames: 1234567 }));
  await click(page, "[data-go='replay-convert']");
  const done = await converter(page);
  assert.equal(done.result.counts, "10 名玩家 · 24 回合 · 1,234,567 帧 · 71 次击杀 · 9 次下包 · 233 个技能事件");
  assert.equal(done.pick, "重新选择文件");
  await page.finish();
});

test("a start-up replay opens this view with the file chosen and converts nothing", async (t) => {
  const cases = [
    { name: "a path", answer: { resolve: "/home/li/Downloads/match.vrf" }, view: "replay-convert", name_: "match.vrf" },
    { name: "null", answer: { resolve: null }, view: "map", name_: null },
    { name: "an empty text", answer: { resolve: "" }, view: "map", name_: null },
    { name: "a failure", answer: { reject: "Command desktop_startup_replay not found" }, view: "map", name_: null },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openStudyPage(browser, { tab, answers: { desktop_startup_replay: c.answer } });
      assert.deepEqual((await currentView(page)).ids, [c.view]);
      // Only the shown view is built: the converter is seen once its view is open.
      if (c.view !== "replay-convert") await click(page, ".nav [data-go='replay-convert']");
      const seen = await converter(page);
      assert.equal(seen.fileName, c.name_);
      assert.equal(seen.convert.disabled, c.name_ === null);
      assert.deepEqual(await calls(page, "desktop_convert_replay"), []);
      await page.finish();
    });
  }
});

test("the file name is the path's last part after a slash or backslash, shown as text", async (t) => {
  const cases = [
    ["D:\\replays\\match.vrf", "match.vrf"],
    ["/home/li/a<b>&c.vrf", "a<b>&c.vrf"],
    ["C:\\Users\\李/混合\\最后.vrf", "最后.vrf"],
    ["match.vrf", "match.vrf"],
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const [path, name] of cases) {
    await t.test(path, async () => {
      const page = await openStudyPage(browser, { tab, answers: { desktop_startup_replay: { resolve: path } } });
      const seen = await converter(page);
      assert.deepEqual([seen.fileName, seen.filePath], [name, path]);
      await page.finish();
    });
  }
});

test("copying the output path: the text written and the toast both ways", async (t) => {
  const cases = [
    { name: "a working clipboard", clipboard: "ok", toast: "JSON 路径已复制" },
    { name: "a refused clipboard", clipboard: "refuse", toast: "无法访问剪贴板，请手动复制路径" },
    { name: "no clipboard interface", clipboard: "none", toast: "无法访问剪贴板，请手动复制路径" },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openConverter({
        desktop_startup_replay: { resolve: "/r/a.vrf" },
        desktop_convert_replay: summaryAnswer(),
        desktop_open_replay: { resolve: null },
      }, { tab });
      await click(page, "#replay-convert");
      await page.evaluate((mode) => {
        window.__copied = [];
        const clipboard = mode === "none" ? undefined : {
          writeText: (text) => {
            window.__copied.push(text);
            return mode === "ok" ? Promise.resolve() : Promise.reject(new DOMException("denied", "NotAllowedError"));
          },
        };
        Object.defineProperty(navigator, "clipboard", { value: clipboard, configurable: true });
      }, c.clipboard);
      await click(page, "#replay-copy");
      await waitForToast(page, c.toast);
      assert.deepEqual(await page.evaluate(() => window.__copied), c.clipboard === "none" ? [] : [SUMMARY.outputPath]);
      assert.equal((await converter(page)).error, null, "a copy never touches the error box");
      await page.finish();
    });
  }
});

// A page in a browser context without any locale of its own, so that the browser's locale holds.
async function openWithoutLocale(host, answers) {
  const context = await host.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (error) => errors.push(error.message));
  await page.addInitScript(installStandIn, { places: ["core"], answers, failingClipboard: false });
  await page.goto(studyPageUrl);
  await settle(page);
  page.finish = async () => {
    assert.deepEqual(errors, [], "uncaught errors in the page");
    await context.close();
  };
  return page;
}

test("frames are grouped in zh-CN whatever the browser's own locale", async (t) => {
  const answers = {
    desktop_startup_replay: { resolve: "/r/a.vrf" },
    desktop_convert_replay: summaryAnswer({ frames: 2000000 }),
    desktop_open_replay: { resolve: null },
  };
  const grouped = "10 名玩家 · 24 回合 · 2,000,000 帧 · 71 次击杀 · 9 次下包 · 233 个技能事件";
  await t.test("a browser started in the C locale", async () => {
    const cBrowser = await chromium.launch({
      executablePath: "/usr/bin/chromium",
      headless: true,
      args: ["--headless", "--no-sandbox", "--disable-gpu", "--lang=C", "--no-first-run"],
      env: { ...process.env, LANG: "C", LC_ALL: "C", LANGUAGE: "C" },
    });
    try {
      const page = await openWithoutLocale(cBrowser, answers);
      await click(page, "#replay-convert");
      assert.equal((await converter(page)).result.counts, grouped);
      await page.finish();
    } finally {
      await cBrowser.close();
    }
  });
  // Pages whose own locale groups otherwise: the count still follows zh-CN.
  for (const locale of ["de-DE", "fr-FR", "en-IN"]) {
    await t.test(locale, async () => {
      const page = await openStudyPage(browser, { answers, locale });
      assert.notEqual(await page.evaluate(() => (2000000).toLocaleString()), "2,000,000");
      await click(page, "#replay-convert");
      assert.equal((await converter(page)).result.counts, grouped);
      await page.finish();
    });
  }
});
