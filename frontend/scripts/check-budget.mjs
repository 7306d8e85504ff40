// Fails the test run when the built page outgrows its gzip budgets, and prints the figures either way.
import { readdirSync, readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { join } from "node:path";

const dir = join(import.meta.dirname, "..", "dist", "assets");
const budgets = { ".js": 150 * 1024, ".css": 20 * 1024 };
const files = readdirSync(dir);
let failed = false;
for (const [ext, limit] of Object.entries(budgets)) {
  const matches = files.filter((f) => f.endsWith(ext));
  if (matches.length !== 1) {
    console.error(`expected exactly one ${ext} file in dist/assets, found ${matches.length}`);
    failed = true;
    continue;
  }
  const size = gzipSync(readFileSync(join(dir, matches[0])), { level: 9 }).length;
  const ok = size <= limit;
  console.log(
    `${ok ? "ok  " : "FAIL"} ${matches[0]}: ${(size / 1024).toFixed(1)} KB gzip (budget ${limit / 1024} KB)`,
  );
  if (!ok) failed = true;
}
process.exit(failed ? 1 : 0);
