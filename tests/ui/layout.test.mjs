// Where the page puts things on screen: the result and error boxes brought into view at the window's
// default and minimum sizes, a page taller than the window that scrolls, and the running indicator.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { click, openPage, release, startBrowser, summaryAnswer, view } from "./harness.mjs";

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const DEFAULT_SIZE = { width: 1500, height: 940 };
const MINIMUM_SIZE = { width: 1100, height: 700 };

function pageWithReplay(viewport, options = {}) {
  return openPage(browser, {
    viewport,
    ...options,
    answers: {
      desktop_startup_replay: { resolve: "/home/li/Replays/ascent-0412.vrf" },
      desktop_convert_replay: { hold: true },
      desktop_open_replay: { resolve: "https://example.invalid/a" },
      ...options.answers,
    },
  });
}

// Records from now on how the page asks for elements to be scrolled into view (the browser's own
// scrolling still runs), to tell a smooth scroll from a jump: a jump's steps are not observable.
function recordScrollRequests(page) {
  return page.evaluate(() => {
    window.__scrollRequests = [];
    const scrollIntoView = Element.prototype.scrollIntoView;
    Element.prototype.scrollIntoView = function (options) {
      window.__scrollRequests.push({ box: this.className, options });
      return scrollIntoView.call(this, options);
    };
  });
}

// Waits until the scrolling has come to rest (the same position over several frames).
function scrollAtRest(page) {
  return page.evaluate(() => new Promise((resolve) => {
    let last = -1;
    let still = 0;
    function frame() {
      still = window.scrollY === last ? still + 1 : 0;
      last = window.scrollY;
      if (still >= 10) resolve(window.scrollY); else requestAnimationFrame(frame);
    }
    requestAnimationFrame(frame);
  }));
}

// Where a box lies against the window, and whether the focus went into it.
function placement(page, selector) {
  return page.evaluate((s) => {
    const box = document.querySelector(s).getBoundingClientRect();
    const focus = document.activeElement;
    return {
      inside: box.top >= 0 && box.bottom <= window.innerHeight,
      focusInBox: document.querySelector(s).contains(focus),
      focus: focus === document.body ? "body" : focus && focus.id,
    };
  }, selector);
}

const OUTCOMES = [
  { name: "the result box", answer: summaryAnswer(), selector: "#app .result" },
  { name: "the error box", answer: { reject: "这场回放的版本暂不支持" }, selector: "#app .error" },
];

test("a box that an answer fills is scrolled smoothly into view, without taking the focus", async (t) => {
  for (const size of [DEFAULT_SIZE, MINIMUM_SIZE]) {
    for (const outcome of OUTCOMES) {
      await t.test(`${outcome.name} at ${size.width} x ${size.height}`, async () => {
        const page = await pageWithReplay(size);
        // The page is taller than the window: the convert button and the boxes under it start below the fold.
        assert.ok(await page.evaluate(() => document.documentElement.scrollHeight > window.innerHeight));
        await click(page, "#convert");
        await recordScrollRequests(page);
        await release(page, "desktop_convert_replay", outcome.answer);
        const rest = await scrollAtRest(page);
        assert.ok(rest > 0, "the page did not scroll");
        assert.deepEqual(await placement(page, outcome.selector), { inside: true, focusInBox: false, focus: "body" });
        assert.deepEqual(await page.evaluate(() => window.__scrollRequests),
          [{ box: outcome.selector.split(".")[1], options: { behavior: "smooth", block: "nearest" } }]);
        await page.finish();
      });
    }
  }
});

test("a box already in view stays where it is, and the reopen and copy answers bring their boxes into view", async () => {
  const tall = { width: 1500, height: 2000 };
  let page = await pageWithReplay(tall, { answers: { desktop_convert_replay: summaryAnswer() } });
  await click(page, "#convert");
  assert.equal(await scrollAtRest(page), 0, "a box in view must not move the page");
  assert.equal((await view(page)).result.heading, "已经打开 2D 回放");
  await page.finish();

  // The user scrolled back up after a conversion; a failed reopen shows its error where it can be read.
  page = await pageWithReplay(MINIMUM_SIZE, {
    answers: { desktop_convert_replay: summaryAnswer(), desktop_open_replay: [{ resolve: "a" }, { reject: "打开回放任务意外终止" }] },
    failingClipboard: true,
  });
  await click(page, "#convert");
  await scrollAtRest(page);
  for (const button of ["#open", "#copy"]) {
    // Clicked through the page's own handler after scrolling to the top, as a keyboard user would.
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.evaluate((b) => document.querySelector(b).click(), button);
    await scrollAtRest(page);
    const where = await page.evaluate(() => {
      const error = document.querySelector("#app .error").getBoundingClientRect();
      const result = document.querySelector("#app .result").getBoundingClientRect();
      return error.top >= 0 && result.bottom <= window.innerHeight;
    });
    assert.ok(where, `after ${button} the error and result boxes are not both in view`);
  }
  await page.finish();
});

test("a page taller than the window scrolls with a scrollbar", async () => {
  const page = await pageWithReplay(MINIMUM_SIZE);
  const scrolling = await page.evaluate(() => {
    const root = document.documentElement;
    const style = getComputedStyle(root);
    window.scrollTo(0, root.scrollHeight);
    return {
      overflow: [style.overflowY, getComputedStyle(document.body).overflowY],
      scrolled: window.scrollY === root.scrollHeight - window.innerHeight && window.scrollY > 0,
      // The scrollbar is drawn by the page's own style, so that it shows in every web view.
      scrollbarStyled: [...document.styleSheets[0].cssRules].some((rule) => /::-webkit-scrollbar\b/.test(rule.selectorText ?? "")),
    };
  });
  assert.deepEqual(scrolling, { overflow: ["visible", "visible"], scrolled: true, scrollbarStyled: true });
  await page.finish();
});

test("a running conversion shows a moving indicator beside the unchanged label, still under reduced motion", async (t) => {
  const cases = [
    { motion: "no-preference", turns: true },
    { motion: "reduce", turns: false },
  ];
  for (const c of cases) {
    await t.test(c.motion, async () => {
      const page = await pageWithReplay(DEFAULT_SIZE, { reducedMotion: c.motion });
      assert.equal(await page.locator("#convert .busy").count(), 0, "no indicator before the conversion");
      await click(page, "#convert");
      assert.deepEqual((await view(page)).convert, { label: "正在读取比赛，请稍候…", disabled: true });
      const indicator = await page.evaluate(() => {
        const busy = document.querySelector("#convert .busy");
        const box = busy.getBoundingClientRect();
        const animations = busy.getAnimations();
        const properties = animations.flatMap((a) => a.effect.getKeyframes().flatMap((k) => Object.keys(k)));
        return {
          visible: box.width > 0 && box.height > 0,
          running: animations.length > 0 && animations.every((a) => a.playState === "running"),
          turns: properties.includes("transform"),
          hiddenFromReaders: busy.getAttribute("aria-hidden"),
        };
      });
      assert.deepEqual(indicator, { visible: true, running: true, turns: c.turns, hiddenFromReaders: "true" });

      await release(page, "desktop_convert_replay", summaryAnswer());
      assert.equal(await page.locator("#convert .busy").count(), 0, "the indicator outlived the conversion");
      await page.finish();
    });
  }
});
