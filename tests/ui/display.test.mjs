// How the page shows outside texts and counts, copying the output path, and the fatal paragraph.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { click, openPage, release, setAnswer, startBrowser, summaryAnswer, view } from "./harness.mjs";

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const OUTPUT = "/home/li/Replays/ascent-0412.pelliwin-replay.json";
// Markup without any slash, so that it can stand in a file name.
const MARKUP = `<img src=x onerror="window.__injected = 1"><b>粗 &amp; & "引号" 'x'`;

test("the bold file name is the last component of the path, after a slash or a backslash", async () => {
  const cases = [
    ["C:\\Users\\li\\Downloads\\ascent-0412.vrf", "ascent-0412.vrf"],
    ["/home/li/回放/bind.vrf", "bind.vrf"],
    ["D:\\games/replays\\mixed.vrf", "mixed.vrf"],
    ["D:/games\\replays/mixed-2.vrf", "mixed-2.vrf"],
    ["solo.vrf", "solo.vrf"],
    ["C:\\回放\\a<b&c.vrf", "a<b&c.vrf"],
    [`C:\\回放\\${MARKUP}.vrf`, `${MARKUP}.vrf`],
  ];
  const page = await openPage(browser, {
    answers: { desktop_pick_replay: cases.map(([path]) => ({ resolve: path })) },
  });
  for (const [path, name] of cases) {
    await click(page, "#pick");
    const shown = await view(page);
    assert.equal(shown.fileName, name, path);
    assert.equal(shown.filePath, path);
  }
  assert.equal(await page.locator("#app img, #app b").count(), 0, "no markup from a path is rendered");
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await page.finish();
});

test("error texts and output paths with markup characters show literally", async () => {
  const output = `/tmp/${MARKUP}.pelliwin-replay.json`;
  const page = await openPage(browser, {
    answers: {
      desktop_startup_replay: { resolve: "/r/a.vrf" },
      desktop_convert_replay: [{ reject: MARKUP }, summaryAnswer({ outputPath: output })],
      desktop_open_replay: { reject: `无法读取转换后的回放：${MARKUP}` },
    },
  });
  await click(page, "#convert");
  assert.equal((await view(page)).error.text, MARKUP);

  await click(page, "#convert");
  const shown = await view(page);
  assert.equal(shown.error.text, `无法读取转换后的回放：${MARKUP}`);
  assert.equal(shown.result.output, output);
  assert.equal(await page.locator("#app img, #app b").count(), 0);
  assert.equal(await page.evaluate(() => window.__injected), undefined);
  await page.finish();
});

// The page is in Chinese (zh-CN), so its frames count is grouped as zh-CN groups it, whatever
// language the browser or the system runs in.
const GROUPING_CASES = [
  { locale: "en-US", frames: 1234567, grouped: "1,234,567" },
  { locale: "de-DE", frames: 1234567, grouped: "1,234,567" },
  { locale: "fr-FR", frames: 34266, grouped: "34,266" },
  { locale: "es-ES", frames: 34266, grouped: "34,266" },
  { locale: "zh-CN", frames: 34266, grouped: "34,266" },
  { locale: "en-US", frames: 999, grouped: "999" },
  { locale: "en-US", frames: 0, grouped: "0" },
];

async function countsLine(page, frames) {
  await setAnswer(page, "desktop_convert_replay",
    summaryAnswer({ players: 10, rounds: 1000, frames, kills: 12345 }));
  await click(page, "#convert");
  return (await view(page)).result.counts;
}

const CONVERTING_PAGE = {
  desktop_startup_replay: { resolve: "/r/a.vrf" },
  desktop_open_replay: { resolve: "https://example.invalid/a" },
};

test("frames are grouped as the page's language groups them, the other counts are shown as they are", async (t) => {
  for (const c of GROUPING_CASES) {
    await t.test(`${c.frames} in a ${c.locale} browser`, async () => {
      const page = await openPage(browser, { locale: c.locale, answers: CONVERTING_PAGE });
      assert.equal(await countsLine(page, c.frames), `10 名玩家 · 1000 回合 · ${c.grouped} 个位置记录 · 12345 次击杀`);
      await page.finish();
    });
  }
});

test("under a C locale browser the frames count is grouped all the same", async (t) => {
  for (const lang of ["C", "POSIX"]) {
    await t.test(lang, async () => {
      const cBrowser = await startBrowser({
        env: { PATH: process.env.PATH, HOME: process.env.HOME, LANG: lang, LC_ALL: lang },
        args: [`--lang=${lang}`],
      });
      try {
        const page = await openPage(cBrowser, { locale: null, answers: CONVERTING_PAGE });
        assert.equal(await countsLine(page, 34266), "10 名玩家 · 1000 回合 · 34,266 个位置记录 · 12345 次击杀");
        await page.finish();
      } finally {
        await cBrowser.close();
      }
    });
  }
});

test("copy puts the output path on the clipboard, and a refused clipboard shows its message", async (t) => {
  const answers = {
    desktop_startup_replay: { resolve: "/r/a.vrf" },
    desktop_convert_replay: summaryAnswer({ outputPath: OUTPUT }),
    desktop_open_replay: { resolve: "https://example.invalid/a" },
  };
  await t.test("success", async () => {
    const page = await openPage(browser, { answers, permissions: ["clipboard-read", "clipboard-write"] });
    await click(page, "#convert");
    await page.evaluate(() => navigator.clipboard.writeText("before"));
    await click(page, "#copy");
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), OUTPUT);
    assert.equal((await view(page)).error, null);
    await page.finish();
  });
  await t.test("failure", async () => {
    const page = await openPage(browser, { answers, failingClipboard: true });
    await click(page, "#convert");
    await click(page, "#copy");
    const shown = await view(page);
    assert.deepEqual(shown.error, { title: "这次没有成功", text: "无法访问剪贴板，请手动复制路径" });
    assert.equal(shown.result.output, OUTPUT);
    assert.equal(shown.result.heading, "已经打开 2D 回放");
    await page.finish();
  });
});

test("an uncaught script error replaces the content with the fatal paragraph, which later answers keep", async () => {
  const message = "桥接对象损坏 <b>x</b> & y";
  const page = await openPage(browser, {
    expectErrors: true,
    answers: { desktop_startup_replay: { hold: true }, desktop_pick_replay: { throws: message } },
  });
  await click(page, "#pick");
  const paragraphs = await page.$$eval("#app > *", (nodes) => nodes.map((n) => `${n.tagName}.${n.className}`));
  assert.deepEqual(paragraphs, ["P.fatal"]);
  const text = await page.textContent("#app .fatal");
  assert.ok(text.startsWith("桌面界面脚本错误："), text);
  assert.ok(text.includes(message), text);
  assert.equal(await page.locator("#app b").count(), 0);
  assert.equal(page.pageErrors.length, 1);

  // The start-up answer arriving afterwards must not bring the page back.
  await release(page, "desktop_startup_replay", { resolve: "/r/late.vrf" });
  assert.equal(await page.textContent("#app"), text);
  await page.finish();
});
