// Runs browser scenarios one after the other, each with a System of its own and one shared
// chromium: a scenario's failure is reported with the processes' output and the next one still
// runs. Everything started is stopped when a scenario ends, on SIGINT/SIGTERM, and when the run's
// time budget (kept below the test's time-out) runs out, so that no supervisor or driver outlives
// the run. VDM_PAGES_ONLY (a regular expression) picks scenarios by name.
import { readdirSync, rmSync } from "node:fs";
import { join } from "node:path";

import { launchBrowser, stopStartingProcesses, System } from "./system.mjs";

export async function runScenarios(scenarios, { chromium, chromiumPath, bin, artefacts, budgetMs }) {
  const only = process.env.VDM_PAGES_ONLY ? new RegExp(process.env.VDM_PAGES_ONLY) : null;
  const live = new Set();
  let browser;
  const cleanUp = async () => {
    for (const system of live) await system.close().catch((error) => console.error(error));
    live.clear();
    if (browser) await browser.close().catch(() => {});
  };
  let aborting = false;
  const abort = (why) => async () => {
    aborting = true;
    stopStartingProcesses();
    console.error(`ABORT: ${why}; stopping everything`);
    await cleanUp();
    process.exit(1);
  };
  process.once("SIGTERM", abort("SIGTERM"));
  process.once("SIGINT", abort("SIGINT"));
  setTimeout(abort(`the run's budget of ${budgetMs / 1000} s is spent`), budgetMs).unref();

  // Screenshots of an earlier run's failures would mislead.
  for (const name of readdirSync(artefacts)) if (name.startsWith("failed-")) rmSync(join(artefacts, name), { force: true });
  browser = await launchBrowser(chromium, chromiumPath);
  const failures = [];
  for (const scenario of scenarios) {
    if (aborting) break;
    if (only && !only.test(scenario.name)) continue;
    const started = Date.now();
    const system = new System(bin, scenario.name);
    live.add(system);
    const contexts = [];
    const pages = [];
    const pageErrors = [];
    const t = {
      system,
      artefacts,
      screenshot: (page, name) => page.screenshot({ path: join(artefacts, `${name}.png`), fullPage: true }),
      // A page of the manager in a browser context of its own (fresh local storage).
      async openPage(manager) {
        const context = await browser.newContext({ viewport: { width: 1280, height: 900 } });
        contexts.push(context);
        const page = await context.newPage();
        pages.push(page);
        page.on("pageerror", (error) => pageErrors.push(`${manager.name}: ${error.message}`));
        await page.goto(manager.address);
        return page;
      },
    };
    try {
      await scenario.run(t);
      if (pageErrors.length) throw new Error(`uncaught errors in the page:\n${pageErrors.join("\n")}`);
      console.log(`PASS: ${scenario.name} (${((Date.now() - started) / 1000).toFixed(1)} s)`);
    } catch (error) {
      failures.push(scenario.name);
      console.log(`FAIL: ${scenario.name}`);
      console.error(error);
      console.error(system.report());
      // What the pages showed when it failed.
      for (const [index, page] of pages.entries()) {
        if (!page.isClosed()) await t.screenshot(page, `failed-${scenario.name}-${index + 1}`).catch(() => {});
      }
    } finally {
      for (const context of contexts) await context.close().catch(() => {});
      await system.close();
      live.delete(system);
    }
    if (system.faults.length && !failures.includes(scenario.name)) {
      failures.push(scenario.name);
      console.log(`FAIL: ${scenario.name}: a sanitizer reported faults`);
    }
    for (const fault of system.faults) console.error(`---- sanitizer report (${scenario.name})\n${fault}`);
  }
  await cleanUp();
  if (failures.length) console.log(`FAILED: ${failures.join(", ")}`);
  return failures.length === 0;
}
