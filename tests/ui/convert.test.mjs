// Choosing a file, converting it, opening the web replay and reopening it.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, click, openPage, release, setAnswer, startBrowser, summaryAnswer, view } from "./harness.mjs";

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const REPLAY = "/home/li/Replays/ascent-0412.vrf";
const OUTPUT = "/home/li/Replays/ascent-0412.pelliwin-replay.json";
const BROWSER_FAILED = "系统浏览器没有成功打开，请点击“重新打开回放”";
const IDLE = { label: "转换并打开 2D 回放 →", disabled: false };
const RUNNING = { label: "正在读取比赛，请稍候…", disabled: true };

// A page that starts with REPLAY chosen and whose conversions answer with a summary for OUTPUT.
function pageWithReplay(answers = {}) {
  return openPage(browser, {
    answers: {
      desktop_startup_replay: { resolve: REPLAY },
      desktop_convert_replay: summaryAnswer({ outputPath: OUTPUT }),
      desktop_open_replay: { resolve: "https://example.invalid/tactics/replay" },
      ...answers,
    },
  });
}

test("a conversion whose opening fails keeps the new summary, and its button retries only the opening", async () => {
  const page = await pageWithReplay({
    desktop_open_replay: [{ reject: BROWSER_FAILED }, { resolve: "https://example.invalid/a" }, { reject: "打开回放任务意外终止" }],
  });
  await click(page, "#convert");
  let shown = await view(page);
  assert.deepEqual(shown.result, {
    heading: "转换完成",
    counts: "10 名玩家 · 24 回合 · 48,213 个位置记录 · 71 次击杀",
    output: OUTPUT,
    copy: "复制文件位置",
    open: "打开 2D 回放 ↗",
    buttonsDisabled: false,
  });
  assert.deepEqual(shown.error, { title: "这次没有成功", text: BROWSER_FAILED });
  assert.deepEqual(shown.convert, IDLE);
  assert.deepEqual((await calls(page)).slice(1).map(({ name, args }) => ({ name, args })), [
    { name: "desktop_convert_replay", args: { replayPath: REPLAY } },
    { name: "desktop_open_replay", args: { replayJsonPath: OUTPUT } },
  ]);

  // The retry opens the same document again without converting; the earlier error stays.
  await click(page, "#open");
  shown = await view(page);
  assert.equal(shown.result.heading, "已经打开 2D 回放");
  assert.equal(shown.result.open, "重新打开 ↗");
  assert.deepEqual(shown.error, { title: "这次没有成功", text: BROWSER_FAILED });
  assert.equal((await calls(page, "desktop_convert_replay")).length, 1);
  assert.deepEqual((await calls(page, "desktop_open_replay")).map((c) => c.args),
    [{ replayJsonPath: OUTPUT }, { replayJsonPath: OUTPUT }]);

  // A failed reopen shows its own text and leaves the opened state as it was.
  await click(page, "#open");
  shown = await view(page);
  assert.deepEqual(shown.error, { title: "这次没有成功", text: "打开回放任务意外终止" });
  assert.equal(shown.result.heading, "已经打开 2D 回放");

  // Converting again replaces the summary, so a failed opening of it no longer reads as opened.
  await setAnswer(page, "desktop_open_replay", { reject: BROWSER_FAILED });
  await click(page, "#convert");
  shown = await view(page);
  assert.equal(shown.result.heading, "转换完成");
  assert.equal(shown.result.open, "打开 2D 回放 ↗");
  assert.deepEqual(shown.error, { title: "这次没有成功", text: BROWSER_FAILED });
  await page.finish();
});

test("during a conversion only its button is disabled, and a failed second conversion keeps the first summary", async () => {
  const page = await pageWithReplay();
  await click(page, "#convert");
  const first = (await view(page)).result;
  assert.equal(first.heading, "已经打开 2D 回放");

  // Each failure of a later conversion, a rejection or an answer that is no JSON, keeps the first
  // summary with its opened state; each new start clears the error shown before it.
  const failures = [
    { answer: { reject: "请选择有效的 .vrf 回放文件" }, error: (text) => text === "请选择有效的 .vrf 回放文件" },
    { answer: { resolve: "{not json" }, error: (text) => /^SyntaxError: .*JSON/.test(text) },
  ];
  for (const failure of failures) {
    await setAnswer(page, "desktop_convert_replay", { hold: true });
    await click(page, "#convert");
    let shown = await view(page);
    assert.deepEqual(shown.convert, RUNNING);
    assert.equal(shown.error, null);
    assert.deepEqual(shown.result, first, "the earlier summary stays usable while converting");
    assert.equal(await page.isEnabled("#pick"), true);

    await release(page, "desktop_convert_replay", failure.answer);
    shown = await view(page);
    assert.deepEqual(shown.convert, IDLE);
    assert.deepEqual(shown.result, first);
    assert.equal(shown.error.title, "这次没有成功");
    assert.ok(failure.error(shown.error.text), `unexpected error text: ${shown.error.text}`);
  }
  assert.equal((await calls(page, "desktop_open_replay")).length, 1, "a failed conversion opens nothing");
  await page.finish();
});

test("a new file hides the result, and converting it without opening never reads as opened", async () => {
  const second = "/home/li/Replays/bind-0413.vrf";
  const page = await pageWithReplay({
    desktop_pick_replay: { resolve: second },
    desktop_open_replay: [{ reject: BROWSER_FAILED }, { resolve: "https://example.invalid/a" }, { reject: BROWSER_FAILED }],
  });
  await click(page, "#convert");
  await click(page, "#open");
  let shown = await view(page);
  assert.equal(shown.result.heading, "已经打开 2D 回放");
  assert.notEqual(shown.error, null);

  await click(page, "#pick");
  shown = await view(page);
  assert.equal(shown.result, null);
  assert.equal(shown.error, null, "a chosen file clears the error");
  assert.equal(shown.fileName, "bind-0413.vrf");

  // Record every heading the page shows from here on.
  await page.evaluate(() => {
    const seen = (window.__seenTexts = []);
    const app = document.getElementById("app");
    new MutationObserver(() => seen.push(app.textContent)).observe(app, { childList: true, subtree: true });
  });
  await setAnswer(page, "desktop_convert_replay", { hold: true });
  await click(page, "#convert");
  await release(page, "desktop_convert_replay", summaryAnswer({ outputPath: "/home/li/Replays/bind-0413.pelliwin-replay.json" }));
  shown = await view(page);
  assert.equal(shown.result.heading, "转换完成");
  assert.equal(shown.result.open, "打开 2D 回放 ↗");
  assert.equal(shown.result.output, "/home/li/Replays/bind-0413.pelliwin-replay.json");
  const seen = await page.evaluate(() => window.__seenTexts);
  assert.ok(seen.length >= 2, "the running and the finished renders were observed");
  assert.ok(seen.every((text) => !text.includes("已经打开 2D 回放")));
  assert.deepEqual((await calls(page, "desktop_convert_replay")).map((c) => c.args.replayPath), [REPLAY, second]);
  await page.finish();
});

test("a cancelled dialog leaves the page exactly as it was, including a shown error", async () => {
  const page = await pageWithReplay({ desktop_pick_replay: { reject: "无法打开本地文件选择器" } });
  await click(page, "#convert");

  // A failing dialog shows its error but keeps the path and the opened summary.
  await click(page, "#pick");
  const before = await view(page);
  assert.deepEqual(before.error, { title: "这次没有成功", text: "无法打开本地文件选择器" });
  assert.equal(before.fileName, "ascent-0412.vrf");
  assert.equal(before.result.heading, "已经打开 2D 回放");

  for (const cancelled of [null, ""]) {
    // A mark on the rendered content shows whether the page rendered again.
    await page.evaluate(() => { document.querySelector("#app .result").dataset.mark = "kept"; });
    const html = await page.innerHTML("#app");
    await setAnswer(page, "desktop_pick_replay", { resolve: cancelled });
    await click(page, "#pick");
    assert.equal(await page.innerHTML("#app"), html, `after answer ${JSON.stringify(cancelled)}`);
    assert.deepEqual(await view(page), before);
  }
  assert.equal((await calls(page, "desktop_pick_replay")).length, 3);
  await page.finish();
});
