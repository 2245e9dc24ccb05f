// Render time of the study page's personal views (dashboard, practice, collections, progress,
// profile) over a large catalog and long lists in the learning store. Every render of the page
// builds all five, so their time is paid on each render, a keystroke in the search box included.
//
//   node bench/study_views_bench.mjs [lineups, default 5000] [list length, default 500] [runs, default 20]
//
// Runs the page in Debian's chromium through the page tests' harness (tests/ui, npm packages there).
import { catalogText, openStudyPage, sampleLineups, startBrowser, waitForToast } from "../tests/ui/study_harness.mjs";

const [lineupCount = 5000, listLength = 500, runs = 20] = process.argv.slice(2).map(Number);
const ids = Array.from({ length: listLength }, (_, i) => lineupCount - i);
const catalog = { resolve: catalogText(sampleLineups(lineupCount)) };

const browser = await startBrowser();
const page = await openStudyPage(browser, {
  answers: { desktop_offline_catalog: catalog, desktop_sync_catalog: catalog, desktop_map_asset: { resolve: "data:," } },
  storage: {
    plans: ids, favorites: ids, recent: ids.slice(0, 16),
    mastery: Object.fromEntries(ids.map((id, i) => [id, i % 2 ? "已掌握" : "学习中"])),
    notes: Object.fromEntries(ids.map((id) => [id, "笔记"])),
  },
});
await waitForToast(page, `已同步 ${lineupCount} 个公开点位`);
const figures = await page.evaluate((count) => {
  const renderers = { renderDashboardView, renderPracticeView, renderCollectionsView, renderProgressView, renderProfileView };
  const result = {};
  for (const [name, renderer] of Object.entries(renderers)) {
    const times = [];
    for (let i = 0; i < count; i++) {
      const start = performance.now();
      renderer();
      times.push(performance.now() - start);
    }
    times.sort((a, b) => a - b);
    result[name] = { median: times[Math.floor(count / 2)], max: times[count - 1] };
  }
  return result;
}, runs);
console.log(`${lineupCount} lineups, lists of ${listLength} ids, ${runs} runs per view (ms)`);
for (const [name, { median, max }] of Object.entries(figures)) {
  console.log(`${name.padEnd(24)} median ${median.toFixed(2).padStart(7)}   max ${max.toFixed(2).padStart(7)}`);
}
await page.finish();
await browser.close();
