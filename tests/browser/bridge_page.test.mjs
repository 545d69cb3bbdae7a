// Browser mode's page script in Debian's chromium, against a real bridge:
//   node bridge_page.test.mjs /path/to/vdm_bridge_page_host
// The token is taken from the address and hidden from it, a call made before the connection is
// ready waits for it, values and rejections come back, pushes call the page's document functions,
// a lost connection rejects the call in flight and comes back by itself, a reload keeps working
// with the token kept for the tab, and a tab without the token gets no bridge. Exits 77 (skipped) when chromium or the node modules are missing.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync } from "node:fs";

import { findChromium } from "./chromium.mjs";

const hostProgram = process.argv[2];

if (!hostProgram || !existsSync(hostProgram)) {
  console.error("usage: node bridge_page.test.mjs /path/to/vdm_bridge_page_host");
  process.exit(2);
}
const { chromium, chromiumPath } = await findChromium();

const host = spawn(hostProgram, [], { stdio: ["ignore", "pipe", "pipe"] });
let log = "";
host.stderr.on("data", (data) => { log += data; });
const address = await new Promise((resolve, reject) => {
  let out = "";
  const timer = setTimeout(() => reject(new Error(`the host printed no address:\n${log}`)), 20000);
  host.stdout.on("data", (data) => {
    out += data;
    const line = out.split("\n").find((l) => l.startsWith("http://"));
    if (line) {
      clearTimeout(timer);
      resolve(line.trim());
    }
  });
  host.once("exit", (code) => reject(new Error(`the host ended (${code}):\n${log}`)));
});

let browser;
let failed = false;
try {
  const match = /^(http:\/\/127\.0\.0\.1:\d+\/)#token=([A-Za-z0-9_-]{43})$/.exec(address);
  assert.ok(match, address);
  const [, origin, token] = match;
  const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args });

  const context = await browser.newContext();
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  await page.goto(address);

  // The call the page made while it loaded waited for the connection.
  assert.equal(await page.evaluate(() => window.early), 3);
  assert.equal(await page.evaluate(() => location.href), origin);
  assert.equal(await page.evaluate(() => sessionStorage.getItem("vdm.bridge.token")), token);
  assert.equal(await page.evaluate(() => GO_EMBEDED_APP), true);
  assert.equal(await page.evaluate(() => typeof console.golog), "function");
  assert.equal(await page.evaluate(() => console.golog("from the page", 1)), null);

  assert.equal(await page.evaluate(() => go_add(20, 22)), 42);
  assert.equal(await page.evaluate(() => go_fail().then(() => "resolved", (error) => error)), "it failed");
  assert.equal(await page.evaluate(() => go_add(1).then(() => "resolved", (error) => error)),
    "function arguments mismatch");

  // Pushes reach every page, and a document without the function ignores them.
  const second = await context.newPage();
  await second.goto(address);
  assert.equal(await second.evaluate(() => window.early), 3);
  await page.evaluate(() => go_push("ReloadDevices"));
  await page.evaluate(() => go_push("ReloadParameters"));
  await page.evaluate(() => go_push("ServiceRunning"));
  for (const one of [page, second]) {
    await one.waitForFunction(() => window.reloads === 1 && window.running === true);
  }

  // A lost connection: the call in flight is rejected (it is not sent again, it may have run),
  // the page connects again by itself, and a call made meanwhile waits for it.
  assert.equal(await page.evaluate(() => go_dropPages().then(() => "resolved", (error) => error)),
    "the connection to the manager was lost");
  assert.equal(await page.evaluate(() => go_add(2, 2)), 4);
  await page.evaluate(() => go_push("ReloadDevices"));
  await page.waitForFunction(() => window.reloads === 2);

  // A reload of "/" finds the token kept for the tab.
  await page.reload();
  assert.equal(await page.evaluate(() => window.early), 3);

  // Another tab opened without the token gets no bridge: its calls wait, and it says why.
  const stranger = await (await browser.newContext()).newPage();
  const strangerErrors = [];
  stranger.on("console", (message) => { if (message.type() === "error") strangerErrors.push(message.text()); });
  await stranger.goto(origin);
  assert.equal(await stranger.evaluate(() => Promise.race([
    window.early.then(() => "answered"),
    new Promise((resolve) => setTimeout(() => resolve("waiting"), 500)),
  ])), "waiting");
  assert.ok(strangerErrors.some((text) => text.includes("No bridge token")), JSON.stringify(strangerErrors));

  assert.deepEqual(pageErrors, []);
  console.log("PASS: the bridge's page script in chromium");
} catch (error) {
  failed = true;
  console.error(error);
  console.error(log);
} finally {
  if (browser) await browser.close();
  host.kill("SIGTERM");
  const code = await new Promise((resolve) => {
    if (host.exitCode !== null) resolve(host.exitCode);
    else host.once("exit", (c) => resolve(c));
  });
  if (!failed && code !== 0) {
    console.error(`the host ended with ${code} after SIGTERM:\n${log}`);
    failed = true;
  }
}
process.exit(failed ? 1 : 0);
