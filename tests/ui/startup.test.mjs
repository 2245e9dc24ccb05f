// The page's frame and texts, the start-up replay, and how the page finds the native object.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, click, openPage, startBrowser, view } from "./harness.mjs";

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const EMPTY_FILE_CONTROL = "＋选择刚刚下载的回放文件文件名末尾是 .vrf，只在你的电脑上处理浏览";
const MISSING_BRIDGE = "Error: 桌面原生接口暂不可用";

test("the empty page shows the frame and every fixed text, with nothing put on the global object", async () => {
  const page = await openPage(browser, { answers: { desktop_startup_replay: { resolve: null } } });
  assert.equal(await page.title(), "Korvane回放转换器");
  assert.equal(await page.getAttribute("html", "lang"), "zh-CN");
  assert.equal(await page.textContent(".window .brand"), "Korvane回放转换器");
  assert.equal(await page.textContent(".window .badge"), "仅本机处理");
  assert.equal(await page.locator(".window #app").count(), 1);

  const texts = await page.$$eval("#app > *", (nodes) => nodes.map((n) => n.textContent));
  assert.deepEqual(texts, [
    "MATCH REPLAY",
    "打开比赛回放",
    "先在游戏里下载一场回放，再在这里选择下载好的文件。转换完成后会自动打开网页观看。",
    "支持国服 13.02 · 13 张普通地图可以查看玩家移动、每回合结果、击杀、技能和下包" +
      "如果回放版本不支持，转换器会直接告诉你，不会生成错误画面。",
    "怎么找到回放文件？" +
      "打开无畏契约，进入战绩，选择想复盘的一场比赛。" +
      "点击下载回放，等游戏下载完成。" +
      "回到这里点击下面的浏览，先查看游戏刚才使用的下载文件夹。" +
      "如果没看到，打开 Windows 文件资源管理器，在“此电脑”右上角搜索 *.vrf，再按修改日期排序，选择最新的文件。" +
      "游戏装在不同硬盘时，回放位置也可能不同。搜索 *.vrf 最稳妥；不要移动游戏安装目录里的其他文件。",
    "01选择回放文件也可以直接双击 .vrf 文件",
    EMPTY_FILE_CONTROL,
    "02转换并打开较长的比赛可能需要几十秒，请不要关闭窗口",
    "转换并打开 2D 回放 →",
    "隐私说明回放只在这台电脑上处理，不会上传。转换器也不会连接或控制游戏。",
  ]);
  assert.deepEqual(await page.$$eval("#app ol li strong, #app ol li code, #app .tip code",
    (nodes) => nodes.map((n) => `${n.tagName}:${n.textContent}`)),
  ["STRONG:战绩", "STRONG:下载回放", "STRONG:浏览", "CODE:*.vrf", "STRONG:修改日期", "CODE:*.vrf"]);
  assert.equal(await page.locator("#app ol > li").count(), 4);
  assert.deepEqual((await view(page)).convert, { label: "转换并打开 2D 回放 →", disabled: true });

  // The page script adds no name to the window: compare with the names it had before the page ran.
  const added = await page.evaluate(() => {
    const before = new Set([...window.__standIn.globalsBefore, "__standIn", "__KORVANE__"]);
    return Object.getOwnPropertyNames(window).filter((name) => !before.has(name));
  });
  assert.deepEqual(added, []);
  await page.finish();
});

test("a start-up replay path is shown without any click; other start-up answers leave the page empty", async (t) => {
  const cases = [
    { name: "a path", answer: { resolve: "/home/li/Replays/ascent-0412.vrf" }, shown: true },
    { name: "null", answer: { resolve: null }, shown: false },
    { name: "an empty text", answer: { resolve: "" }, shown: false },
    { name: "a rejection", answer: { reject: "Command desktop_startup_replay not found" }, shown: false },
  ];
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openPage(browser, { answers: { desktop_startup_replay: c.answer } });
      assert.deepEqual(await calls(page), [{ place: "core", name: "desktop_startup_replay", args: {} }]);
      const shown = await view(page);
      assert.equal(shown.error, null, "a start-up failure stays silent");
      assert.equal(shown.result, null);
      if (c.shown) {
        assert.equal(shown.fileName, "ascent-0412.vrf");
        assert.equal(shown.filePath, "/home/li/Replays/ascent-0412.vrf");
        assert.equal(shown.pick, "重新选择文件");
        assert.equal(await page.textContent(".file-check"), "✓");
        assert.deepEqual(shown.convert, { label: "转换并打开 2D 回放 →", disabled: false });
      } else {
        assert.equal(shown.fileName, null);
        assert.equal(shown.pick, EMPTY_FILE_CONTROL);
        assert.equal(shown.convert.disabled, true);
      }
      await page.finish();
    });
  }
});

test("core.invoke is preferred; the top-level invoke is used when core holds no invoke function", async (t) => {
  const cases = [
    { places: ["core", "root"], used: "core" },
    { places: ["core"], used: "core" },
    { places: ["root"], used: "root" },
    { places: ["core-without-invoke", "root"], used: "root" },
  ];
  for (const c of cases) {
    await t.test(c.places.join(" + "), async () => {
      const page = await openPage(browser, {
        places: c.places,
        answers: { desktop_startup_replay: { resolve: "/r/a.vrf" }, desktop_pick_replay: { resolve: "/r/b.vrf" } },
      });
      await click(page, "#pick");
      assert.deepEqual(await calls(page), [
        { place: c.used, name: "desktop_startup_replay", args: {} },
        { place: c.used, name: "desktop_pick_replay", args: {} },
      ]);
      assert.equal((await view(page)).fileName, "b.vrf");
      await page.finish();
    });
  }
});

test("without a usable native object the start-up stays silent and a click shows the missing-bridge error", async (t) => {
  for (const places of [[], ["core-without-invoke"]]) {
    await t.test(places.length ? "core without invoke" : "no native object", async () => {
      const page = await openPage(browser, { places });
      assert.equal((await view(page)).error, null);
      await click(page, "#pick");
      const shown = await view(page);
      assert.deepEqual(shown.error, { title: "这次没有成功", text: MISSING_BRIDGE });
      assert.equal(shown.pick, EMPTY_FILE_CONTROL);
      await page.finish();
    });
  }
});

test("converting after the native object went away shows the missing-bridge error and ends the run", async () => {
  const page = await openPage(browser, { answers: { desktop_startup_replay: { resolve: "/r/a.vrf" } } });
  await page.evaluate(() => { delete window.__KORVANE__; });
  await click(page, "#convert");
  const shown = await view(page);
  assert.deepEqual(shown.error, { title: "这次没有成功", text: MISSING_BRIDGE });
  assert.deepEqual(shown.convert, { label: "转换并打开 2D 回放 →", disabled: false });
  assert.equal(shown.result, null);
  assert.equal(shown.fileName, "a.vrf");
  await page.finish();
});
