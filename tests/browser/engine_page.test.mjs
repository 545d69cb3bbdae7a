// The reference engine's page in Debian's chromium, against a real vdm-engine-host:
//   node engine_page.test.mjs /path/to/vdm-engine-host
// Directly and behind a small reverse proxy at a path prefix (as the manager serves it): the
// processor name and preset show, the meters move, changes are refused without log-in, and after
// log-in a preset switch and the bypass work. Exits 77 (skipped) when chromium or the node modules
// are missing. CHROMIUM names another browser; VDM_BROWSER_SCREENSHOT a PNG file to keep.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { findChromium } from "./chromium.mjs";

const hostProgram = process.argv[2];
const NAME = "Studio Ö 7";
const PREFIX = "/dev/7/";

if (!hostProgram || !existsSync(hostProgram)) {
  console.error("usage: node engine_page.test.mjs /path/to/vdm-engine-host");
  process.exit(2);
}
const { chromium, chromiumPath } = await findChromium();

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Starts the host and resolves with its page address once it listens.
function startHost(folder, port, password) {
  const child = spawn(hostProgram, ["--folder", folder, "--http-port", String(port), "--print-url", "--name", NAME], {
    env: { ...process.env, VDM_ENGINE_PASSWORD: password },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let log = "";
  child.stderr.on("data", (data) => { log += data; });
  const url = new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => reject(new Error(`the host printed no address:\n${log}`)), 20000);
    child.stdout.on("data", (data) => {
      out += data;
      const line = out.split("\n").find((l) => l.startsWith("http://"));
      if (line) {
        clearTimeout(timer);
        resolve(line.trim());
      }
    });
    child.once("exit", (code) => reject(new Error(`the host ended (${code}):\n${log}`)));
  });
  return { child, url, log: () => log };
}

// A reverse proxy that serves the engine under PREFIX, as the manager does: it strips the prefix,
// names it in X-Forwarded-Prefix, and passes headers, cookies and WebSocket upgrades through.
function startProxy(enginePort) {
  const rewrite = (url) => (url.startsWith(PREFIX) ? "/" + url.slice(PREFIX.length) : null);
  const server = http.createServer((request, response) => {
    const path = rewrite(request.url);
    if (path === null) {
      response.writeHead(404).end();
      return;
    }
    const upstream = http.request(
      { host: "127.0.0.1", port: enginePort, method: request.method, path,
        headers: { ...request.headers, "x-forwarded-prefix": PREFIX } },
      (answer) => {
        response.writeHead(answer.statusCode, answer.headers);
        answer.pipe(response);
      });
    upstream.on("error", () => response.destroy());
    request.pipe(upstream);
  });
  server.on("upgrade", (request, socket, head) => {
    const path = rewrite(request.url);
    if (path === null) {
      socket.destroy();
      return;
    }
    const upstream = net.connect(enginePort, "127.0.0.1", () => {
      const headers = Object.entries({ ...request.headers, "x-forwarded-prefix": PREFIX })
        .map(([name, value]) => `${name}: ${value}\r\n`).join("");
      upstream.write(`${request.method} ${path} HTTP/1.1\r\n${headers}\r\n`);
      upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    const end = () => { upstream.destroy(); socket.destroy(); };
    upstream.on("error", end);
    socket.on("error", end);
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function meterText(page) {
  return page.evaluate(() => [...document.querySelectorAll("#meter-in [data-field], #meter-out [data-field]")]
    .map((e) => e.textContent).join(" "));
}

// A "set" sent from the page's origin on a WebSocket of its own: the server's answer.
async function trySetFromPage(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const url = new URL("wscloud", location.href);
    url.protocol = "ws:";
    const ws = new WebSocket(url);
    ws.onopen = () => ws.send(JSON.stringify({ set: { settings: { general: { preset: "Loud" } } } }));
    ws.onmessage = (event) => { resolve(JSON.parse(event.data)); ws.close(); };
    ws.onerror = () => reject(new Error("WebSocket failed"));
  }));
}

const folder = mkdtempSync(join(tmpdir(), "vdm-browser-"));
const password = randomBytes(12).toString("hex");
const port = await freePort();
const host = startHost(join(folder, "instance"), port, password);
let browser;
let proxy;
let failed = false;
try {
  const url = await host.url;
  assert.equal(url, `http://127.0.0.1:${port}/`);
  const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
  browser = await chromium.launch({ executablePath: chromiumPath, headless: true, args });
  const context = await browser.newContext();
  const page = await context.newPage();
  const pageErrors = [];
  page.on("pageerror", (error) => pageErrors.push(error.message));
  page.on("console", (message) => { if (message.type() === "error") pageErrors.push(message.text()); });

  // Directly: name, preset and live meters.
  await page.goto(url);
  await page.waitForFunction((name) => document.querySelector("#processor-name").textContent === name, NAME);
  await page.waitForFunction(() => document.querySelector("#preset-on-air").textContent === "Neutral");
  assert.equal(await page.textContent("#connection"), "Live");
  assert.equal(await page.isVisible("#bypass-badge"), false);
  const before = await meterText(page);
  await page.waitForTimeout(1000);
  const after = await meterText(page);
  assert.notEqual(after, before, `the meters did not move: ${before}`);
  assert.match(after, /-?\d+\.\d/);

  // Without log-in the controls are disabled and the server refuses a set.
  assert.equal(await page.isDisabled("#preset"), true);
  assert.equal(await page.isDisabled("#bypass"), true);
  const refused = await trySetFromPage(page);
  assert.equal(refused.ERROR?.command, "set", JSON.stringify(refused));
  assert.equal(await page.textContent("#preset-on-air"), "Neutral");

  // Behind the proxy at its prefix: a wrong password, then the right one.
  proxy = await startProxy(port);
  const proxied = await context.newPage();
  proxied.on("pageerror", (error) => pageErrors.push(error.message));
  await proxied.goto(`http://127.0.0.1:${proxy.address().port}${PREFIX}`);
  await proxied.waitForFunction((name) => document.querySelector("#processor-name").textContent === name, NAME);
  await proxied.fill("#password", "not the password");
  await proxied.click("#login-form button[type=submit]");
  await proxied.waitForFunction(() => document.querySelector("#login-message").textContent.includes("wrong user or password"));
  await proxied.fill("#password", password);
  await proxied.click("#login-form button[type=submit]");
  await proxied.waitForSelector("#logged-in", { state: "visible" });
  const cookies = await context.cookies();
  assert.ok(cookies.some((c) => c.name === `vdm_session_${port}` && c.path === PREFIX && c.httpOnly),
    JSON.stringify(cookies));
  await proxied.waitForFunction(() => !document.querySelector("#preset").disabled);

  // A preset switch and the bypass, seen on both pages.
  await proxied.selectOption("#preset", "Voice");
  await proxied.waitForFunction(() => document.querySelector("#preset-on-air").textContent === "Voice");
  await page.waitForFunction(() => document.querySelector("#preset-on-air").textContent === "Voice");
  await proxied.click("#bypass");
  await proxied.waitForSelector("#bypass-badge", { state: "visible" });
  assert.equal((await proxied.textContent("#bypass-badge")).trim(), "FULL BYPASS");
  await page.waitForSelector("#bypass-badge", { state: "visible" });
  assert.equal(await proxied.getAttribute("#bypass", "aria-pressed"), "true");
  if (process.env.VDM_BROWSER_SCREENSHOT) {
    await proxied.screenshot({ path: process.env.VDM_BROWSER_SCREENSHOT, fullPage: true });
  }
  await proxied.click("#bypass");
  await proxied.waitForSelector("#bypass-badge", { state: "hidden" });

  // The direct page has no session (the cookie's path is the prefix): still read-only.
  await page.reload();
  await page.waitForFunction(() => document.querySelector("#connection").textContent === "Live");
  assert.equal(await page.isDisabled("#preset"), true);

  // Log-out ends the proxied page's rights.
  await proxied.click("#logout");
  await proxied.waitForSelector("#login-form", { state: "visible" });
  await proxied.waitForFunction(() => document.querySelector("#preset").disabled);

  assert.deepEqual(pageErrors, []);
  console.log("engine page: name, preset, meters, refusal, log-in, preset switch and bypass work directly and behind a prefix");
} catch (error) {
  failed = true;
  console.error(error);
  console.error(`host log:\n${host.log()}`);
} finally {
  if (browser) await browser.close();
  if (proxy) proxy.close();
  // SIGTERM is the host's interrupt: it stops its server and instance and ends with 0.
  const exited = new Promise((resolve) => {
    if (host.child.exitCode !== null) resolve(host.child.exitCode);
    else host.child.once("exit", (code) => resolve(code));
  });
  host.child.kill("SIGTERM");
  const code = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve("hung"), 10000))]);
  if (code !== 0) {
    failed = true;
    console.error(`the host ended with ${code} after SIGTERM`);
    host.child.kill("SIGKILL");
  }
  rmSync(folder, { recursive: true, force: true });
}
console.log(failed ? "0 passed, 1 failed" : "1 passed, 0 failed");
process.exit(failed ? 1 : 0);
