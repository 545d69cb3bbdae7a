// What every browser test and bench needs: Debian's chromium and playwright-core. Without them the
// run is skipped (exit 77, which ctest and scripts/bench.sh count as skipped).
import { existsSync } from "node:fs";

export const SKIP = 77;

export function skip(reason) {
  console.log(`SKIP: ${reason}`);
  process.exit(SKIP);
}

// The playwright chromium launcher and the browser's path ($CHROMIUM or /usr/bin/chromium).
export async function findChromium() {
  const chromiumPath = process.env.CHROMIUM || "/usr/bin/chromium";
  if (!existsSync(chromiumPath)) skip(`no chromium at ${chromiumPath} (apt-get install chromium)`);
  try {
    const { chromium } = await import("playwright-core");
    return { chromium, chromiumPath };
  } catch {
    skip("playwright-core is not installed (npm ci --prefix tests/browser)");
  }
}
