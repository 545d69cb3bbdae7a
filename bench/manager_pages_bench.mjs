// The manager's page with 16 devices streaming at the 20 ms refresh rate, in Debian's chromium
// against the whole system (driver, service, engines, vdm-manager --browser) in a system root of
// its own, as root:
//   node bench/manager_pages_bench.mjs build/linux/bin [--seconds N] [--rounds N] [--loads N]
// - the renderer's cost with the cards shown, against the same page with the cards hidden (the
//   same data links and the same traffic, nothing on screen): the renderer processes' CPU share
//   (SystemInfo.getProcessInfo), the main thread's busy share (Performance.getMetrics
//   TaskDuration) and the frame intervals (requestAnimationFrame), alternating shown and hidden
//   for --rounds rounds of --seconds each;
// - the time from navigation until all 16 cards show live values on both meters, --loads times,
//   against the page's own load event in the same navigations.
// Prints figures and ratios; no pass or fail. Exits 77 (skipped) when not root or when chromium or
// the node modules are missing. A machine busy with other work is itself a load: note it.
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
const { launchBrowser, poll, requirements, System } = await import(join(here, "..", "tests", "browser", "system.mjs"));

const DEVICES = 16;
// Below the range of outgoing connections' source ports (32768 and up on Linux).
const PORTS = 26100;

function option(name, fallback) {
  const at = process.argv.indexOf(`--${name}`);
  return at > 0 && process.argv[at + 1] ? Number(process.argv[at + 1]) : fallback;
}
const seconds = option("seconds", 10);
const rounds = option("rounds", 3);
const loads = option("loads", 5);

const { chromium, chromiumPath, bin } = await requirements("node bench/manager_pages_bench.mjs build/linux/bin [--seconds N] [--rounds N] [--loads N]");

// In the page before its own scripts: frame intervals, and the moment every card's two meters
// carry a drawn value (milliseconds since navigation started).
const PROBE = `(() => {
  window.__frames = [];
  let last = 0;
  const frame = (now) => { if (last) window.__frames.push(now - last); last = now; requestAnimationFrame(frame); };
  requestAnimationFrame(frame);
  const check = () => {
    const cards = document.querySelectorAll("#qz-devices .qz-device");
    if (cards.length < ${DEVICES}) return;
    for (const card of cards) {
      for (const meter of card.querySelectorAll(".qz-vumeter")) if (!meter.hasAttribute("data-value")) return;
      if (card.querySelectorAll(".qz-vumeter").length < 2) return;
    }
    if (window.__allLive === undefined) window.__allLive = performance.now();
  };
  new MutationObserver(check).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-value"] });
})();`;

const HIDE = "#qz-devices { display: none !important; }";

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};
const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted.length ? sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))] : NaN;
};
const mean = (values) => values.reduce((sum, v) => sum + v, 0) / (values.length || 1);

// CPU seconds of the browser's renderer processes (one page open: its renderer).
async function rendererCpu(browserSession) {
  const { processInfo } = await browserSession.send("SystemInfo.getProcessInfo");
  return processInfo.filter((p) => p.type === "renderer").reduce((sum, p) => sum + p.cpuTime, 0);
}

async function mainThreadBusy(pageSession) {
  const { metrics } = await pageSession.send("Performance.getMetrics");
  const value = (name) => metrics.find((m) => m.name === name)?.value ?? 0;
  return { task: value("TaskDuration"), at: value("Timestamp") };
}

// One measured phase of `seconds`: CPU shares and frame intervals.
async function measure(page, pageSession, browserSession) {
  await page.evaluate(() => { window.__frames = []; });
  const cpu0 = await rendererCpu(browserSession);
  const busy0 = await mainThreadBusy(pageSession);
  const wall0 = process.hrtime.bigint();
  await new Promise((done) => setTimeout(done, seconds * 1000));
  const cpu1 = await rendererCpu(browserSession);
  const busy1 = await mainThreadBusy(pageSession);
  const wall = Number(process.hrtime.bigint() - wall0) / 1e9;
  const frames = await page.evaluate(() => window.__frames);
  return {
    rendererCpu: (cpu1 - cpu0) / wall,
    mainThread: (busy1.task - busy0.task) / (busy1.at - busy0.at),
    frameMean: mean(frames),
    frameP95: quantile(frames, 0.95),
    frameMax: Math.max(...frames),
  };
}

const system = new System(bin, "bench");
let browser;
const stop = async () => {
  if (browser) await browser.close().catch(() => {});
  await system.close();
};
process.once("SIGINT", async () => { await stop(); process.exit(1); });
process.once("SIGTERM", async () => { await stop(); process.exit(1); });
let failed = false;
try {
  await system.start();
  const devices = [];
  for (let i = 0; i < DEVICES; ++i) devices.push(system.addDevice({ name: `Studio ${i + 1}`, port: PORTS + i }));
  system.writeUserFile({ Theme: "round_dark", RefreshRate: 20 });
  for (const uuid of devices) await system.play(uuid);
  const manager = await system.startManager();
  browser = await launchBrowser(chromium, chromiumPath);
  // The engines answer before the page is measured.
  await poll("every engine's page through the proxy", async () => {
    const answers = await Promise.all(devices.map((uuid) => fetch(`${manager.origin}dev/${encodeURIComponent(uuid)}/`).then((r) => r.status, () => 0)));
    if (answers.every((status) => status === 200)) return true;
    throw new Error(`not answering: ${devices.filter((uuid, i) => answers[i] !== 200).join(", ")}`);
  }, { timeout: 60000 });

  // Navigation until every card is live, in a fresh browser context each time.
  const liveTimes = [];
  const loadTimes = [];
  for (let i = 0; i < loads; ++i) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 1600 } });
    await context.addInitScript(PROBE);
    const page = await context.newPage();
    await page.goto(manager.address);
    await page.waitForFunction(() => window.__allLive && performance.getEntriesByType("navigation")[0]?.loadEventEnd > 0,
      null, { timeout: 60000 });
    const [live, loaded] = await page.evaluate(() => [window.__allLive, performance.getEntriesByType("navigation")[0].loadEventEnd]);
    liveTimes.push(live);
    loadTimes.push(loaded);
    await context.close();
  }

  // Shown against hidden, alternating, on one page.
  const context = await browser.newContext({ viewport: { width: 1280, height: 1600 } });
  await context.addInitScript(PROBE);
  const page = await context.newPage();
  await page.goto(manager.address);
  await page.waitForFunction(() => window.__allLive, null, { timeout: 60000 });
  const pageSession = await context.newCDPSession(page);
  await pageSession.send("Performance.enable");
  const browserSession = await browser.newBrowserCDPSession();
  const shown = [];
  const hidden = [];
  await new Promise((done) => setTimeout(done, 2000));
  for (let round = 0; round < rounds; ++round) {
    await page.evaluate(() => document.getElementById("bench-hide")?.remove());
    await new Promise((done) => setTimeout(done, 1000));
    shown.push(await measure(page, pageSession, browserSession));
    await page.evaluate((css) => {
      const style = document.createElement("style");
      style.id = "bench-hide";
      style.textContent = css;
      document.head.append(style);
    }, HIDE);
    await new Promise((done) => setTimeout(done, 1000));
    hidden.push(await measure(page, pageSession, browserSession));
  }
  const links = await page.$$eval("#qz-devices .qz-device", (cards) => cards.filter((c) => c.dataset.link === "open").length);
  await context.close();

  const summary = (runs, key) => mean(runs.map((run) => run[key]));
  const pct = (share) => `${(share * 100).toFixed(1)} %`;
  const ms = (value) => `${value.toFixed(1)} ms`;
  console.log(`manager_pages_bench: ${DEVICES} devices streaming, refresh 20 ms, ${rounds} rounds of ${seconds} s shown and hidden; ${links} links open at the end`);
  console.log("                              cards shown   cards hidden   ratio");
  for (const [label, key, format] of [
    ["renderer CPU share", "rendererCpu", pct], ["renderer main thread busy", "mainThread", pct],
    ["frame interval mean", "frameMean", ms], ["frame interval p95", "frameP95", ms], ["frame interval max", "frameMax", ms]]) {
    const a = summary(shown, key);
    const b = summary(hidden, key);
    console.log(`${label.padEnd(30)}${format(a).padStart(11)}${format(b).padStart(15)}${(a / b).toFixed(2).padStart(8)}`);
  }
  const frameBudget = 1000 / 60;
  console.log(`navigation until all ${DEVICES} cards live: median ${ms(median(liveTimes))} (${liveTimes.map((v) => v.toFixed(0)).join(", ")} ms);` +
    ` the page's own load event: median ${ms(median(loadTimes))}, ratio ${(median(liveTimes) / median(loadTimes)).toFixed(2)};` +
    ` ${(median(liveTimes) / frameBudget).toFixed(1)} frames of 60 Hz`);
} catch (error) {
  failed = true;
  console.error(error);
  console.error(system.report());
  console.error(`---- the whole service log\n${system.serviceLog()}`);
} finally {
  await stop();
}
process.exit(failed ? 1 : 0);
