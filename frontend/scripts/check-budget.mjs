// Fails the test run when the built page outgrows its gzip budgets, and prints the figures either way.
// The first screen waits for the entry script alone, so it has a budget of its own; the chunks fetched
// on first use count towards the whole.
import { readdirSync, readFileSync } from "node:fs";
import { gzipSync } from "node:zlib";
import { join } from "node:path";

const dir = join(import.meta.dirname, "..", "dist", "assets");
const KB = 1024;
// The folder dialogs (add, edit with its path field and browser) moved into chunks fetched on the
// first click, which took the entry from 146.3 to 140.1 KB; chunks pack less tightly than one file
// and the path field of Edit Folder came with it, so all scripts together went from 169.0 to 174.3 KB.
const budgets = { entry: 145 * KB, scripts: 175 * KB, css: 20 * KB };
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
