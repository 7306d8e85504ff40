// Shared fixture of the browser tests: each test gets the real browser-mode program with a fresh
// configuration directory and the project's fake document server, started from KIVREL_BUILD_DIR.
import { test as base, expect, type Page } from "@playwright/test";
import AxeBuilder from "@axe-core/playwright";
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import http from "node:http";
import net from "node:net";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const BUILD_DIR = resolve(
  process.env.KIVREL_BUILD_DIR ?? join(import.meta.dirname, "../../build/debug"),
);
export const WEB_PROGRAM = join(BUILD_DIR, "src/shell/web/vorminthal-kivrel-web");
export const FAKE_SERVER_PROGRAM = join(BUILD_DIR, "tests/fake_server/fake_tarnwick");
export const API_PATH_SUFFIX = "/tarnwick/rag/api";

export interface FakeCollection {
  id: string;
  name: string;
}

export interface KivrelOptions {
  /** Collections the fake server lists. */
  collections: FakeCollection[];
  apiKey: string;
  /** Folders (made under the temp dir) that SelectFolder answers in turn; a "" entry answers "" as a closed picker does. */
  pickFolders: string[];
  /** When set, written as config.json before the program starts; "{server}" in serverUrl is the fake's API URL. */
  config: Record<string, unknown> | null;
}

export interface RunningProgram {
  /** First line the program printed. */
  line: string;
  process: ChildProcess;
  output: () => string;
  stop(): Promise<void>;
}

export interface FakeServer {
  /** The address the program prints (the server answers at its root). */
  rootUrl: string;
  /** The address a user types: the server's base, under which the client reaches the API. */
  baseUrl: string;
  /** baseUrl with the API path, as stored in the configuration. */
  apiUrl: string;
  apiKey: string;
  collections: FakeCollection[];
  /** GET a /__control route of the fake server. */
  control(path: string, init?: RequestInit): Promise<unknown>;
  stop(): Promise<void>;
}

export interface KivrelApp {
  /** The address with the access token, as the program printed it. */
  url: string;
  origin: string;
  appData: string;
  configPath: string;
  tempDir: string;
  server: FakeServer;
  program: RunningProgram;
  /** The pick list as passed to the program: created folders, or "" for a closed picker. */
  pickFolders: string[];
  /** Opens the page and waits until the loading screen is gone. */
  open(page: Page): Promise<void>;
}

/** Starts a program and resolves with its first line on standard output. */
export async function startProgram(
  file: string,
  args: string[],
  env: NodeJS.ProcessEnv = process.env,
): Promise<RunningProgram> {
  const child = spawn(file, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  let out = "";
  let exited = false;
  child.stdout!.setEncoding("utf8");
  child.stderr!.setEncoding("utf8");
  child.stderr!.on("data", (d: string) => (out += d));
  const stopped = new Promise<void>((r) => child.on("exit", () => ((exited = true), r())));
  const line = await new Promise<string>((resolveLine, reject) => {
    let buffer = "";
    const timer = setTimeout(
      () => reject(new Error(`${file} printed no address within 20 s:\n${out}`)),
      20_000,
    );
    child.stdout!.on("data", (d: string) => {
      out += d;
      buffer += d;
      const nl = buffer.indexOf("\n");
      if (nl >= 0) {
        clearTimeout(timer);
        resolveLine(buffer.slice(0, nl).trim());
      }
    });
    child.on("error", (e) => {
      clearTimeout(timer);
      reject(e);
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`${file} ended with ${code} before printing its address:\n${out}`));
    });
  });
  return {
    line,
    process: child,
    output: () => out,
    async stop() {
      if (exited) return;
      child.kill("SIGTERM");
      const killer = setTimeout(() => child.kill("SIGKILL"), 5_000);
      await stopped;
      clearTimeout(killer);
    },
  };
}

/** A port nothing listens on (taken from the system, then released). */
export async function unusedPort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const srv = net.createServer();
    srv.on("error", reject);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address() as net.AddressInfo;
      srv.close(() => resolvePort(port));
    });
  });
}

/**
 * Answers under the API path the way a real server does by passing every request on to the
 * fake server with the path suffix taken off; the fake server itself answers at its root.
 */
async function startPrefixProxy(target: URL): Promise<{ url: string; close(): Promise<void> }> {
  const server = http.createServer((req, res) => {
    let path = req.url ?? "/";
    if (
      path === API_PATH_SUFFIX ||
      path.startsWith(`${API_PATH_SUFFIX}/`) ||
      path.startsWith(`${API_PATH_SUFFIX}?`)
    )
      path = path.slice(API_PATH_SUFFIX.length) || "/";
    const upstream = http.request(
      { host: target.hostname, port: target.port, method: req.method, path, headers: req.headers },
      (up) => {
        res.writeHead(up.statusCode ?? 502, up.headers);
        up.pipe(res);
      },
    );
    upstream.on("error", () => res.destroy());
    req.pipe(upstream);
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", r));
  const { port } = server.address() as net.AddressInfo;
  return {
    url: `http://127.0.0.1:${port}`,
    close: () =>
      new Promise((r) => {
        server.closeAllConnections();
        server.close(() => r());
      }),
  };
}

export async function startFakeServer(apiKey: string, collections: FakeCollection[]): Promise<FakeServer> {
  const args = ["--port", "0", "--api-key", apiKey];
  for (const c of collections) args.push("--collection", `${c.id}=${c.name}`);
  const program = await startProgram(FAKE_SERVER_PROGRAM, args);
  const rootUrl = program.line;
  const proxy = await startPrefixProxy(new URL(rootUrl));
  return {
    rootUrl,
    baseUrl: proxy.url,
    apiUrl: proxy.url + API_PATH_SUFFIX,
    apiKey,
    collections,
    async control(path, init) {
      const res = await fetch(`${rootUrl}/__control/${path}`, init);
      const text = await res.text();
      try {
        return JSON.parse(text);
      } catch {
        return text;
      }
    },
    async stop() {
      await proxy.close();
      await program.stop();
    },
  };
}

export const test = base.extend<KivrelOptions & { kivrel: KivrelApp }>({
  collections: [
    [
      { id: "col-reports", name: "Reports" },
      { id: "col-notes", name: "Team Notes" },
    ],
    { option: true },
  ],
  apiKey: ["tw_e2e_key", { option: true }],
  pickFolders: [["picked-folder"], { option: true }],
  config: [null, { option: true }],

  kivrel: async ({ collections, apiKey, pickFolders, config, context }, use) => {
    const tempDir = mkdtempSync(join(tmpdir(), "kivrel-e2e-"));
    const appData = join(tempDir, "appdata");
    mkdirSync(appData);
    const configDir = join(appData, "Vorminthal-kivrel");
    const configPath = join(configDir, "config.json");
    const folders = pickFolders.map((name) => {
      if (name === "") return "";
      const dir = join(tempDir, "folders", name);
      mkdirSync(dir, { recursive: true });
      return dir;
    });
    const server = await startFakeServer(apiKey, collections);
    if (config) {
      mkdirSync(configDir, { recursive: true });
      const text = JSON.stringify(config).replaceAll("{server}", server.apiUrl).replaceAll("{temp}", tempDir);
      writeFileSync(configPath, text);
    }
    const env: NodeJS.ProcessEnv = {
      ...process.env,
      APPDATA: appData,
      // Keep the key store of the run inside the temp dir and away from the user's keyring.
      XDG_DATA_HOME: join(tempDir, "data"),
      XDG_CONFIG_HOME: join(tempDir, "config"),
      DBUS_SESSION_BUS_ADDRESS: "disabled:",
    };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const args = ["--port", "0"];
    for (const f of folders) args.push("--pick-folder", f);
    const program = await startProgram(WEB_PROGRAM, args, env);
    const url = program.line;
    const app: KivrelApp = {
      url,
      origin: new URL(url).origin,
      appData,
      configPath,
      tempDir,
      server,
      program,
      pickFolders: folders,
      async open(page) {
        await page.goto(url);
        await expect(page.getByText("Loading...", { exact: true })).toHaveCount(0);
      },
    };
    try {
      await use(app);
    } finally {
      // Close the pages first: an open event stream would hold the program's shutdown up.
      for (const p of context.pages()) await p.close().catch(() => {});
      await program.stop();
      await server.stop();
      rmSync(tempDir, { recursive: true, force: true });
    }
  },
});

export { expect };

/** Fails on serious or critical accessibility violations of what the page shows now, less `exclude`. */
export async function expectNoSeriousA11yViolations(page: Page, label: string, exclude: string[] = []) {
  let builder = new AxeBuilder({ page });
  for (const selector of exclude) builder = builder.exclude(selector);
  const results = await builder.analyze();
  const serious = results.violations.filter((v) => v.impact === "serious" || v.impact === "critical");
  expect(
    serious.map(
      (v) => `${v.id} (${v.impact}): ${v.help} — ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`,
    ),
    `accessibility of ${label}`,
  ).toEqual([]);
}

/** Stores a language and a theme as the user's choice and reloads the page with them. */
export async function setLook(page: Page, lang: "en" | "de", theme: "light" | "dark") {
  await page.evaluate(
    ([l, t]) => {
      localStorage.setItem("kivrel-language", l);
      localStorage.setItem("kivrel-theme", t);
    },
    [lang, theme],
  );
  await page.reload();
  await expect(page.locator("html")).toHaveClass(new RegExp(`\\b${theme}\\b`));
}

/** Saves a screenshot under test-results/screens for a look by eye. */
export async function screenshot(page: Page, name: string) {
  await page.screenshot({ path: join(import.meta.dirname, "..", "test-results", "screens", `${name}.png`) });
}

/** A configuration with the fake server, its key and one folder, for starting in the main layout. */
export function configuredConfig(extra: Record<string, unknown> = {}) {
  return {
    serverUrl: "{server}",
    apiKey: "tw_e2e_key",
    syncFolders: [
      { folderPath: "{temp}/folders/picked-folder", collectionId: "col-reports", fileTypes: null },
    ],
    syncMode: "manual",
    syncInterval: 15,
    fileTypes: [".pdf", ".txt", ".md"],
    ...extra,
  };
}
