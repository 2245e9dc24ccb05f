// Typing into the study page as a person does: Chinese through an input method in the search box,
// and the profile name field's limit of 18 characters (code points, not UTF-16 units).
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import {
  catalogText, openStudyPage, openTab, readStore, reloadAfterSave, settle, startBrowser, waitForToast,
} from "./study_harness.mjs";

let browser;
before(async () => { browser = await startBrowser(); });
after(async () => { await browser?.close(); });

const LINEUPS = [
  { id: 1, title: "你好烟位", mapId: "ascent", agentId: "omen", abilityId: "omen-ability2" },
  { id: 2, title: "中路雷击箭", mapId: "ascent", agentId: "sova", abilityId: "sova-ability1" },
  { id: 3, title: "猎枭 B 点", mapId: "ascent", agentId: "sova", abilityId: "sova-grenade" },
  { id: 4, title: "黑梦侦查", mapId: "ascent", agentId: "fade", abilityId: "fade-ability1" },
];

async function openWith(options = {}) {
  const answer = { resolve: catalogText(LINEUPS) };
  const page = await openStudyPage(browser, {
    ...options,
    answers: { desktop_offline_catalog: answer, desktop_sync_catalog: answer },
  });
  await waitForToast(page, `已同步 ${LINEUPS.length} 个公开点位`);
  await settle(page);
  return page;
}

function cardTitles(page) {
  return page.$$eval("section[data-view='library'] .library-card strong", (s) => s.map((x) => x.textContent));
}

function searchBox(page) {
  return page.evaluate(() => {
    const box = document.getElementById("top-search");
    return { value: box.value, query: state.query, focused: document.activeElement === box, caret: box.selectionStart };
  });
}

// Types through Chromium's input method: each pinyin step as a running composition, then the
// committed text, as an input method sends them.
async function compose(page, steps, committed) {
  const ime = await page.context().newCDPSession(page);
  for (const text of steps) {
    await ime.send("Input.imeSetComposition", { text, selectionStart: text.length, selectionEnd: text.length });
  }
  await ime.send("Input.insertText", { text: committed });
  await ime.detach();
  await settle(page);
}

test("Chinese through an input method: the box holds the committed text and the query takes it", async (t) => {
  const cases = [
    { view: "library", before: "", steps: ["n", "ni", "nih"], committed: "你好", cards: ["你好烟位"] },
    { view: "map", before: "", steps: ["l", "li", "lie"], committed: "猎", cards: ["中路雷击箭", "猎枭 B 点"] },
    // Composing after text typed without an input method keeps that text in front.
    { view: "library", before: "B ", steps: ["l", "li", "lie"], committed: "猎", cards: [] },
    { view: "library", before: "中路", steps: ["l", "le", "lei"], committed: "雷", cards: ["中路雷击箭"] },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(`${c.view}: ${c.before}${c.steps.at(-1)} -> ${c.before}${c.committed}`, async () => {
      const page = await openWith({ tab });
      await page.evaluate((v) => go(v), c.view);
      await page.click("#top-search");
      await page.keyboard.type(c.before);
      await compose(page, c.steps, c.committed);
      const text = c.before + c.committed;
      assert.deepEqual(await searchBox(page), { value: text, query: text, focused: true, caret: text.length });
      if (c.view !== "library") {
        await page.evaluate(() => go("library"));
        assert.equal(await page.inputValue("#top-search"), text, "the query stays for the library");
        await page.click("#top-search");
        await page.keyboard.press("End");
      }
      assert.deepEqual(await cardTitles(page), c.cards);
      // Typing without an input method goes on at the caret.
      await page.keyboard.type("x");
      assert.deepEqual(await searchBox(page), { value: text + "x", query: text + "x", focused: true, caret: text.length + 1 });
      await page.finish();
    });
  }
});

test("while a composition runs the box is not replaced and the query keeps the text before it", async () => {
  const page = await openWith();
  await page.evaluate(() => go("library"));
  await page.click("#top-search");
  await page.keyboard.type("中");
  const box = await page.$("#top-search");
  const ime = await page.context().newCDPSession(page);
  await ime.send("Input.imeSetComposition", { text: "lu", selectionStart: 2, selectionEnd: 2 });
  await settle(page);
  assert.deepEqual(await searchBox(page), { value: "中lu", query: "中", focused: true, caret: 3 });
  assert.equal(await box.evaluate((b) => b.isConnected), true, "the composing box stays in the page");
  assert.deepEqual(await cardTitles(page), ["中路雷击箭"]);
  await ime.send("Input.insertText", { text: "路" });
  await ime.detach();
  await settle(page);
  assert.deepEqual(await searchBox(page), { value: "中路", query: "中路", focused: true, caret: 2 });
  assert.deepEqual(await cardTitles(page), ["中路雷击箭"]);
  await page.finish();
});

// The profile form, opened on the profile view.
async function openProfileForm(page) {
  await page.evaluate(() => go("profile"));
  await page.click("section[data-view='profile'] [data-action='profile-edit']");
  await settle(page);
  const field = "section[data-view='profile'] #profile-name";
  await page.fill(field, "");
  return field;
}

test("the profile name takes 18 emoji by typing, cuts a 19th, and keeps them after a reload", async () => {
  const page = await openWith();
  const field = await openProfileForm(page);
  await page.click(field);
  await page.keyboard.type("🎯".repeat(19));
  assert.equal(await page.inputValue(field), "🎯".repeat(18));
  await page.click("section[data-view='profile'] [data-action='profile-save']");
  await waitForToast(page, "学习档案已保存");
  assert.equal((await readStore(page)).profile.name, "🎯".repeat(18));
  await reloadAfterSave(page);
  await page.evaluate(() => go("profile"));
  assert.equal(await page.textContent("section[data-view='profile'] h1"), "🎯".repeat(18));
  assert.equal(await page.textContent(".sidebar .me strong"), "🎯".repeat(18));
  await page.finish();
});

test("the name limit counts characters and keeps the text around the caret", async (t) => {
  const cases = [
    // [typed first, caret moves left, typed then, the field after it, the caret after it]
    { name: "characters of the basic plane", first: "一二三四五六七八九十甲乙丙丁戊己庚辛壬", left: 0, then: "", value: "一二三四五六七八九十甲乙丙丁戊己庚辛" },
    { name: "mixed widths", first: "𠀋a🎯b".repeat(4) + "cd", left: 0, then: "ef", value: "𠀋a🎯b".repeat(4) + "cd" },
    { name: "an insertion in the middle drops what goes over", first: "🎯".repeat(17), left: 5, then: "甲乙丙", value: "🎯".repeat(12) + "甲" + "🎯".repeat(5), caret: 25 },
  ];
  const tab = await openTab(browser);
  t.after(() => tab.close());
  for (const c of cases) {
    await t.test(c.name, async () => {
      const page = await openWith({ tab });
      const field = await openProfileForm(page);
      await page.click(field);
      await page.keyboard.type(c.first);
      for (let i = 0; i < c.left; i++) await page.keyboard.press("ArrowLeft");
      await page.keyboard.type(c.then);
      assert.equal(await page.inputValue(field), c.value);
      assert.equal(Array.from(c.value).length, 18);
      const caret = await page.$eval(field, (f) => [f.selectionStart, f.selectionEnd, document.activeElement === f]);
      const at = c.caret ?? c.value.length;
      assert.deepEqual(caret, [at, at, true]);
      await page.finish();
    });
  }
});

test("a name composed through an input method is cut once the composition ends", async () => {
  const page = await openWith();
  const field = await openProfileForm(page);
  await page.click(field);
  await page.keyboard.type("一二三四五六七八九十甲乙丙丁戊己");
  await compose(page, ["n", "ni", "nih", "niha", "nihao"], "你好吗");
  assert.equal(await page.inputValue(field), "一二三四五六七八九十甲乙丙丁戊己你好");
  await page.finish();
});
