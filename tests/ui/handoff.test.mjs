// The whole hand-off in a real browser: the real command runner opens a converted document, a
// stand-in launcher catches the page address, headless chromium loads that address from a local
// test site, and the site's page fetches the document from the loopback bridge byte for byte.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { test } from "node:test";
import { startBrowser } from "./harness.mjs";

const runCommand = process.env.KORVANE_TOOLS_DIR && path.join(process.env.KORVANE_TOOLS_DIR, "run_command");

// The site's replay page: reads the bridge port and token from its address and fetches the document.
const replayPage = `<!doctype html><meta charset="utf-8"><script>
  const query = new URLSearchParams(location.search);
  const url = "http://127.0.0.1:" + query.get("desktopBridge") + "/replay/" + query.get("desktopToken");
  fetch(url, { credentials: "omit" })
    .then(async (answer) => {
      const bytes = new Uint8Array(await answer.arrayBuffer());
      let binary = "";
      for (const byte of bytes) binary += String.fromCharCode(byte);
      window.__result = { status: answer.status, base64: btoa(binary) };
    })
    .catch((error) => { window.__result = { error: String(error) }; });
</script>`;

function startSite() {
  const server = http.createServer((request, response) => {
    if (request.url.startsWith("/tactics/replay?")) {
      response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
      response.end(replayPage);
    } else {
      response.writeHead(404);
      response.end();
    }
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function waitFor(check, what, limitMs = 20000) {
  const start = Date.now();
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() - start > limitMs) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

test("the site's page fetches the handed-over document from the bridge byte for byte",
  { skip: !runCommand && "KORVANE_TOOLS_DIR is not set (run through ctest)" }, async () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "korvane-handoff-"));
    const site = await startSite();
    const siteUrl = `http://127.0.0.1:${site.address().port}`;
    const browser = await startBrowser();
    try {
      const document = path.join(dir, "Match.2.pelliwin-replay.json");
      const bytes = Buffer.from('{"title":"国服 13.02 · 亚海悬城实战回放","rounds":[{"x":0.5,"note":"\\u0001"}]}', "utf8");
      fs.writeFileSync(document, bytes);
      const bin = path.join(dir, "bin");
      fs.mkdirSync(bin);
      const opened = path.join(dir, "opened-address");
      fs.writeFileSync(path.join(bin, "xdg-open"), `#!/bin/sh\nprintf '%s' "$1" > '${opened}'\n`, { mode: 0o755 });

      const child = spawn(runCommand, ["desktop_open_replay", JSON.stringify({ replayJsonPath: document })], {
        env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, KORVANE_DESKTOP_URL: siteUrl },
        stdio: ["ignore", "pipe", "inherit"],
      });
      let output = "";
      child.stdout.on("data", (chunk) => { output += chunk; });
      const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));

      const address = await waitFor(() => fs.existsSync(opened) && fs.readFileSync(opened, "utf8"), "the launcher");
      assert.match(address, new RegExp(`^${siteUrl}/tactics/replay\\?desktopBridge=\\d+&desktopToken=[0-9a-f]{48}$`));

      const page = await browser.newPage();
      await page.goto(address);
      const result = await waitFor(() => page.evaluate(() => window.__result), "the page's fetch");
      assert.equal(result.error, undefined);
      assert.equal(result.status, 200);
      assert.equal(result.base64, bytes.toString("base64"));

      // The bridge served once and ended, so the runner returns.
      assert.equal(await exited, 0);
      assert.equal(output, `resolved ${JSON.stringify(address)}\n`);
    } finally {
      await browser.close();
      site.close();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
