// Shared helpers of the converter page tests: Debian's chromium driven by playwright-core, the page
// loaded from its file, and a scripted stand-in for the native object whose answers each test sets.
import assert from "node:assert/strict";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const pageUrl = pathToFileURL(path.resolve(here, "../../src-ui/replay.html")).href;

// playwright-core gives every launch a fresh temporary profile (--user-data-dir) of its own.
// Options: env (the browser's environment, such as a C locale) and args (more command-line flags).
//
// Every host name but the loopback address fails to resolve at once, as it does offline: the pages
// ask for pictures and links of the site (https://site.test in the study tests), and the machine's
// name server may take seconds to answer for a name that does not exist, which a test waiting for
// its pictures to load or fail would wait out.
//
// Nothing here waits against a clock: the launch, and every action and wait of each context's
// pages (a click, waitForFunction), go on until what they wait for has come. A busy machine
// only makes them slower; the test's time limit in CTest is the guard against a wait that
// never ends, and tests/ui/run names each test as it starts.
export async function startBrowser(options = {}) {
  const browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: true,
    timeout: 0,
    env: options.env,
    args: [
      "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
      ...(options.args ?? []),
    ],
  });
  // Every context, also those a test opens itself (browser.newPage opens one too), gets no
  // time limit in place of playwright's 30 seconds.
  const newContext = browser.newContext.bind(browser);
  browser.newContext = async (contextOptions) => {
    const context = await newContext(contextOptions);
    context.setDefaultTimeout(0);
    return context;
  };
  return browser;
}

// Runs inside the page before its own script. `places` says where invoke functions live:
// "core" (core.invoke), "root" (invoke on the object itself), "core-without-invoke" (a core
// object whose invoke is no function); no places at all means no native object.
// An answer is {resolve: value}, {reject: value}, {hold: true} (settled later by the test),
// {throws: message} (a synchronous throw) or {call: source} (the source of a function, run in the
// page with the call's arguments; its result or rejection is the answer); a list of answers is used
// in turn, its last one repeating.
export function installStandIn({ places, answers, failingClipboard }) {
  const calls = [];
  const held = [];
  // The window's own names before any page script ran, to find names that the page adds.
  const globalsBefore = Object.getOwnPropertyNames(window);
  Object.defineProperty(window, "__standIn", { value: { calls, answers, held, globalsBefore } });
  if (failingClipboard) {
    Object.defineProperty(navigator, "clipboard", {
      value: { writeText: () => Promise.reject(new DOMException("denied", "NotAllowedError")) },
    });
  }
  if (!places.length) return;

  const invokeFrom = (place) => (name, args) => {
    calls.push({ place, name, args: args === undefined ? "(none)" : JSON.parse(JSON.stringify(args)) });
    const queue = answers[name];
    const answer = Array.isArray(queue) ? (queue.length > 1 ? queue.shift() : queue[0]) : queue;
    if (answer === undefined) return Promise.reject(`Command ${name} not found`);
    if ("throws" in answer) throw new Error(answer.throws);
    if ("call" in answer) {
      return new Promise((resolve) => resolve(new Function(`return (${answer.call});`)()(args)));
    }
    if (answer.hold) return new Promise((resolve, reject) => held.push({ name, resolve, reject }));
    return "reject" in answer ? Promise.reject(answer.reject) : Promise.resolve(answer.resolve);
  };
  const bridge = {};
  for (const place of places) {
    if (place === "core") bridge.core = { invoke: invokeFrom("core") };
    if (place === "core-without-invoke") bridge.core = { invoke: "not a function" };
    if (place === "root") bridge.invoke = invokeFrom("root");
  }
  Object.defineProperty(window, "__KORVANE__", { value: bridge, configurable: true, writable: true });
}

// Opens the page with a stand-in. Options: places (default ["core"]), answers, locale (null: the
// browser's own), viewport, reducedMotion, permissions, failingClipboard, expectErrors (uncaught page
// errors are otherwise a test failure at close).
export async function openPage(browser, options = {}) {
  const context = await browser.newContext({
    ...(options.locale === null ? {} : { locale: options.locale ?? "en-US" }),
    ...(options.viewport ? { viewport: options.viewport } : {}),
    reducedMotion: options.reducedMotion ?? "no-preference",
    permissions: options.permissions ?? [],
  });
  const page = await context.newPage();
  watchPageErrors(page, context, options.expectErrors);
  await page.addInitScript(installStandIn, {
    places: options.places ?? ["core"],
    answers: options.answers ?? {},
    failingClipboard: options.failingClipboard ?? false,
  });
  await page.goto(pageUrl);
  // The start-up call runs in a zero-delay timer; wait until its answer has been handled.
  await settle(page);
  return page;
}

// Collects the page's uncaught errors in page.pageErrors; page.finish() fails on any of them
// (unless they are expected) and then calls `close` (by default: closes the context). Returns the
// function that stops the collecting.
export function watchPageErrors(page, context, expectErrors, close = () => context.close()) {
  const pageErrors = [];
  const collect = (error) => pageErrors.push(error.message);
  page.on("pageerror", collect);
  page.pageErrors = pageErrors;
  page.finish = async () => {
    if (!expectErrors) assert.deepEqual(pageErrors, [], "uncaught errors in the page");
    await close();
  };
  return () => page.off("pageerror", collect);
}

// Lets the page's event loop go round once, so that every answer already given is handled.
export function settle(page) {
  return page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

export async function click(page, selector) {
  await page.click(selector);
  await settle(page);
}

export function setAnswer(page, name, answer) {
  return page.evaluate(([n, a]) => { window.__standIn.answers[n] = a; }, [name, answer]);
}

export function calls(page, name) {
  return page.evaluate((n) => window.__standIn.calls.filter((c) => !n || c.name === n), name);
}

// Settles the oldest held call of a command with {resolve: value} or {reject: value}.
export async function release(page, name, outcome) {
  await page.waitForFunction((n) => window.__standIn.held.some((h) => h.name === n), name);
  await page.evaluate(([n, o]) => {
    const held = window.__standIn.held;
    const [call] = held.splice(held.findIndex((h) => h.name === n), 1);
    if ("reject" in o) call.reject(o.reject); else call.resolve(o.resolve);
  }, [name, outcome]);
  await settle(page);
}

// What a person sees in the content area, as plain data.
export function view(page) {
  return page.evaluate(() => {
    const app = document.getElementById("app");
    const text = (selector, root = app) => root.querySelector(selector)?.textContent ?? null;
    const convert = app.querySelector("#convert");
    const error = app.querySelector(".error");
    const result = app.querySelector(".result");
    return {
      fileName: text(".file-text strong"),
      filePath: text(".file-path"),
      pick: text("#pick"),
      convert: convert && { label: convert.textContent, disabled: convert.disabled },
      error: error && { title: text("strong", error), text: error.textContent.slice(text("strong", error).length) },
      result: result && {
        heading: text("strong", result),
        counts: text("p:not(.output)", result),
        output: text(".output", result),
        copy: text("#copy", result),
        open: text("#open", result),
        buttonsDisabled: [...result.querySelectorAll("button")].some((b) => b.disabled),
      },
    };
  });
}

export function summaryAnswer(fields = {}) {
  const summary = {
    outputPath: "/home/li/Replays/match.pelliwin-replay.json",
    players: 10, rounds: 24, frames: 48213, kills: 71, plants: 9, abilities: 233,
    gameVersion: "13.02", mapId: "ascent",
    ...fields,
  };
  return { resolve: JSON.stringify(summary) };
}
