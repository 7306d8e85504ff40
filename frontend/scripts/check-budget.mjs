// Fails the test run when the built page outgrows its gzip budgets, and prints the figures either way.
// The first screen waits for the entry script alone, so it has a budget of its own; the chunks fetched
// on first use count towards the whole.
import { readdirSync, readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { join } from "node:path";

const dir = join(import.meta.dirname, "..", "dist", "assets");
const KB = 1024;
// The entry grew by 1.3 KB with the problem list's row actions and the English texts of connection
// settings, recent changes and the removals dialog (the English table ships in the entry); the
// folder dialogs, which only a click opens, are the next to move into a chunk of their own.
const budgets = { entry: 147 * KB, scripts: 172 * KB, css: 20 * KB };
const files = readdirSync(dir);
const gzipped = (f) => gzipSync(readFileSync(join(dir, f)), { level: 9 }).length;
let failed = false;

function check(label, size, limit) {
  const ok = size <= limit;
  console.log(
    `${ok ? "ok  " : "FAIL"} ${label}: ${(size / KB).toFixed(1)} KB gzip (budget ${limit / KB} KB)`,
  );
  if (!ok) failed = true;
}

function single(pattern, what) {
  const matches = files.filter((f) => pattern.test(f));
  if (matches.length !== 1) {
    console.error(`expected exactly one ${what} in dist/assets, found ${matches.length}`);
    failed = true;
  }
  return matches[0];
}

const entry = single(/^index-.*\.js$/, "entry script");
if (entry) check(entry, gzipped(entry), budgets.entry);
const scripts = files.filter((f) => f.endsWith(".js"));
check(
  `${scripts.length} scripts together`,
  scripts.map(gzipped).reduce((a, b) => a + b, 0),
  budgets.scripts,
);
const css = single(/\.css$/, "style sheet");
if (css) check(css, gzipped(css), budgets.css);
process.exit(failed ? 1 : 0);
