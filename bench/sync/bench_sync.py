#!/usr/bin/python3
"""A whole sync as a user has it, against one curl process uploading the same files.

Our side: the browser-mode program with a throwaway profile and the fake server;
an event client stays connected to /bridge/events, and a run is timed from the
moment StartSync is sent until the sync:complete event arrives (the program has
started and is idle before the clock starts). Curl's side: one curl process that
uploads every file with the same form over one keep-alive connection (a "next"
per file), timed as a whole process from fork to exit. The delete comparison
times our run after every local file was removed (the first sync untimed)
against one curl process sending the same DELETEs over keep-alive. A second
yardstick, for uploads and deletes, is one curl process sending 4 requests at
once (--parallel), as a careful user would; with latency our rate is also
given as a share of the ideal for our width, parallelUploads / latency. The
fresh-tree figure is the quiet run right after a first sync of files written
just before it. Each round runs both sides on a fresh fake server (and our
side on a fresh state.db), alternating which side goes first; ratios are our
rate divided by curl's (higher is better) and the figure is the median of the
per-round ratios.

usage: bench_sync.py BUILD_DIR
environment: ROUNDS (5), LATENCY_ROUNDS (1), DELETE_ROUNDS (3), FRESH_ROUNDS (3), FILES (10000),
             FOLDERS (100), LATENCY_MS (20), PARALLEL (4: curl's width, and ours by default),
             KEEP_WORK (unset: the work folder is removed)
"""

import http.client
import json
import os
import queue
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

KEY = "bench-key"
COLLECTION = "bench"
# All on the program's default list of types.
TYPES = {".txt": "text/plain", ".md": "text/markdown", ".csv": "text/csv", ".json": "application/json",
         ".html": "text/html", ".xml": "application/xml"}
SYNC_TIMEOUT_S = 1800


def fail(message):
    print(f"bench_sync: {message}", file=sys.stderr)
    sys.exit(1)


def env_int(name, default):
    try:
        return int(os.environ.get(name, default))
    except ValueError:
        fail(f"{name} must be a whole number")


def wait_first_line(path, proc, what, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            fail(f"{what} ended at start (status {proc.returncode})")
        with open(path, encoding="utf-8", errors="replace") as f:
            line = f.readline()
        if line.endswith("\n"):
            return line.strip()
        time.sleep(0.02)
    fail(f"{what} printed no address within {timeout} s")


def stop(proc):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def make_tree(root, files, folders):
    """files of 1-4 KB of text spread over `folders` folders; returns (path, size, mtime) per file."""
    rng = random.Random(20240601)
    alphabet = b"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789\n"
    pool = bytes(rng.choice(alphabet) for _ in range(1 << 16))
    out = []
    exts = list(TYPES)
    for i in range(files):
        folder = os.path.join(root, f"folder-{i % folders:03d}")
        if i < folders:
            os.makedirs(folder)
        path = os.path.join(folder, f"document-{i:05d}{exts[i % len(exts)]}")
        size = rng.randint(1024, 4096)
        with open(path, "wb") as f:
            at = rng.randrange(len(pool) - size)
            f.write(pool[at:at + size])
        st = os.stat(path)
        out.append((path, size, int(st.st_mtime)))
    return out


def rfc3339(secs):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(secs))


def curl_config(path, url, tree):
    """One curl config: the program's form (file, collectionId, metadata) per file, "next" between."""
    def quoted(text):
        return '"' + text.replace("\\", "\\\\").replace('"', '\\"') + '"'

    with open(path, "w", encoding="utf-8") as f:
        for n, (file_path, size, mtime) in enumerate(tree):
            if n:
                f.write("next\n")
            meta = json.dumps({"local_path": file_path, "source_type": "local_filesystem",
                               "content_type": TYPES[os.path.splitext(file_path)[1]], "file_size": size,
                               "created_date": rfc3339(mtime), "last_modified": rfc3339(mtime)},
                              separators=(",", ":"))
            f.write(f"url = {quoted(url + '/files')}\n")
            f.write(f"header = {quoted('Authorization: Bearer ' + KEY)}\n")
            # The program sends no Expect either: no extra round trip per file.
            f.write('header = "Expect:"\n')
            f.write(f"form = {quoted('file=@' + file_path + ';type=application/octet-stream')}\n")
            f.write(f"form-string = {quoted('collectionId=' + COLLECTION)}\n")
            f.write(f"form-string = {quoted('metadata=' + meta)}\n")
            f.write('output = "/dev/null"\nwrite-out = "%{http_code}\\n"\n')


class FakeServer:
    def __init__(self, exe, work, latency_ms):
        self.out = os.path.join(work, "server.out")
        args = [exe, "--port", "0", "--api-key", KEY, "--collection", f"{COLLECTION}=Bench", "--no-file-bytes"]
        if latency_ms:
            args += ["--latency-ms", str(latency_ms)]
        with open(self.out, "w") as out:
            self.proc = subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT)
        self.url = wait_first_line(self.out, self.proc, "the fake server")
        self.port = urllib.parse.urlsplit(self.url).port

    def file_ids(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.request("GET", "/__control/files")
        body = json.loads(conn.getresponse().read())
        conn.close()
        files = body["files"] if isinstance(body, dict) else body
        return [f["id"] for f in files]

    def file_count(self):
        return len(self.file_ids())

    def stop(self):
        stop(self.proc)


class WebProgram:
    """The browser-mode program on a throwaway profile, with an event client connected."""

    def __init__(self, exe, profile, server_url, folder):
        self.profile = profile
        conf_dir = os.path.join(profile, "appdata", "Vorminthal-kivrel")
        os.makedirs(conf_dir, exist_ok=True)
        self.state_dir = conf_dir
        config = {"serverUrl": server_url, "apiKey": KEY, "syncMode": "manual", "syncInterval": 15,
                  "parallelUploads": env_int("PARALLEL", 4),
                  "syncFolders": [{"folderPath": folder, "collectionId": COLLECTION}]}
        with open(os.path.join(conf_dir, "config.json"), "w") as f:
            json.dump(config, f)
        env = {"PATH": "/usr/bin:/bin", "HOME": profile, "APPDATA": os.path.join(profile, "appdata"),
               "XDG_CONFIG_HOME": os.path.join(profile, "config"), "XDG_DATA_HOME": os.path.join(profile, "data"),
               "XDG_CACHE_HOME": os.path.join(profile, "cache"), "XDG_RUNTIME_DIR": os.path.join(profile, "run")}
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700, exist_ok=True)
        self.log = os.path.join(profile, "program.out")
        with open(self.log, "w") as out:
            self.proc = subprocess.Popen([exe, "--port", "0"], stdout=out, stderr=subprocess.STDOUT, env=env,
                                         cwd=profile)
        address = urllib.parse.urlsplit(wait_first_line(self.log, self.proc, "the web program"))
        self.port = address.port
        self.token = urllib.parse.parse_qs(address.query)["token"][0]
        self.headers = {"Host": f"127.0.0.1:{self.port}", "X-Kivrel-Token": self.token}
        self.events = queue.Queue()
        self.connected = threading.Event()
        self.reader = threading.Thread(target=self._read_events, daemon=True)
        self.reader.start()
        if not self.connected.wait(30):
            fail("the event stream did not connect")

    def _read_events(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=None)
        conn.request("GET", "/bridge/events", headers=dict(self.headers, Accept="text/event-stream"))
        resp = conn.getresponse()
        if resp.status != 200:
            self.events.put((time.monotonic(), "stream-error", str(resp.status)))
            self.connected.set()
            return
        name, data = "", []
        while True:
            raw = resp.readline()
            if not raw:
                self.events.put((time.monotonic(), "stream-closed", ""))
                return
            line = raw.decode("utf-8", "replace").rstrip("\r\n")
            if line.startswith(":"):
                self.connected.set()
            elif line.startswith("event:"):
                name = line[6:].strip()
            elif line.startswith("data:"):
                data.append(line[5:].strip())
            elif not line and name:
                self.events.put((time.monotonic(), name, "\n".join(data)))
                name, data = "", []

    def call(self, method, args=()):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.request("POST", "/bridge/call", body=json.dumps({"method": method, "args": list(args)}),
                     headers=dict(self.headers, **{"Content-Type": "application/json"}))
        resp = conn.getresponse()
        body = resp.read()
        conn.close()
        if resp.status != 200:
            return None, f"HTTP {resp.status}: {body[:200]!r}"
        reply = json.loads(body)
        return reply.get("result"), reply.get("error")

    def write_bytes(self):
        with open(f"/proc/{self.proc.pid}/io") as f:
            for line in f:
                if line.startswith("write_bytes:"):
                    return int(line.split()[1])
        fail("no write_bytes in /proc/PID/io")

    def timed_sync(self, held=False, method="StartSync", args=()):
        """Seconds from sending `method` (which starts a run) to the sync:complete event (with
        `held`, to the sync:error of a run whose deletes were held for the user's answer)."""
        while not self.events.empty():
            self.events.get_nowait()
        deadline = time.monotonic() + 60
        while True:
            # A refused start (services still being assembled, the last run's
            # flag not yet cleared) starts nothing: the clock restarts.
            start = time.monotonic()
            _, error = self.call(method, args)
            if not error:
                break
            if time.monotonic() > deadline:
                fail(f"{method} refused: {error}")
            time.sleep(0.05)
        while True:
            try:
                at, name, data = self.events.get(timeout=max(0.0, start + SYNC_TIMEOUT_S - time.monotonic()))
            except queue.Empty:
                fail(f"no end of the sync within {SYNC_TIMEOUT_S} s")
            if name == "sync:complete" or (held and name == "sync:error"):
                return at - start
            if name in ("sync:error", "sync:cancelled", "stream-closed", "stream-error"):
                fail(f"the sync ended with {name} {data}; the program's output is in {self.log}")

    def stop(self):
        stop(self.proc)


def touch_tree(tree):
    """Gives every file a modification time of now, as a tree written just before a sync has."""
    for path, _, _ in tree:
        os.utime(path)


def run_program(build, work, tree_root, count, latency_ms, quiet, fresh=None):
    """One first sync on a fresh state (and, with `quiet`, a second one with nothing changed).

    With `fresh` (the tree), every file is touched right before the first sync."""
    server = FakeServer(os.path.join(build, "tests/fake_server/fake_tarnwick"), work, latency_ms)
    profile = os.path.join(work, "profile")
    shutil.rmtree(profile, ignore_errors=True)
    program = None
    try:
        program = WebProgram(os.path.join(build, "src/shell/web/vorminthal-kivrel-web"), profile, server.url,
                             tree_root)
        before = program.write_bytes()
        if fresh:
            touch_tree(fresh)
        first = program.timed_sync()
        written = program.write_bytes() - before
        second = program.timed_sync() if quiet else None
        uploaded = server.file_count()
        if uploaded != count:
            fail(f"the server holds {uploaded} files after our sync, not {count}")
        return first, second, written / count
    finally:
        if program:
            program.stop()
        server.stop()


def run_curl(build, work, tree, latency_ms, parallel=0):
    """One curl process uploading the tree; with `parallel`, that many transfers at once."""
    server = FakeServer(os.path.join(build, "tests/fake_server/fake_tarnwick"), work, latency_ms)
    try:
        config = os.path.join(work, "upload.curl")
        curl_config(config, server.url, tree)
        args = ["curl", "-s", "-K", config]
        if parallel:
            args[1:1] = ["--parallel", "--parallel-max", str(parallel), "--no-progress-meter"]
        start = time.monotonic()
        done = subprocess.run(args, stdout=subprocess.PIPE, check=False, timeout=SYNC_TIMEOUT_S)
        secs = time.monotonic() - start
        codes = done.stdout.decode().split()
        if done.returncode != 0 or len(codes) != len(tree) or any(c != "201" for c in codes):
            fail(f"curl failed (status {done.returncode}, {len(codes)} answers, "
                 f"{sum(c == '201' for c in codes)} of them 201)")
        if server.file_count() != len(tree):
            fail("the server does not hold every file curl sent")
        return secs
    finally:
        server.stop()


def run_program_delete(build, work, tree_root, count, latency_ms):
    """Our run after every local file was removed, following an untimed first sync."""
    server = FakeServer(os.path.join(build, "tests/fake_server/fake_tarnwick"), work, latency_ms)
    profile = os.path.join(work, "profile")
    shutil.rmtree(profile, ignore_errors=True)
    kept = tree_root + "-kept"
    program = None
    try:
        program = WebProgram(os.path.join(build, "src/shell/web/vorminthal-kivrel-web"), profile, server.url,
                             tree_root)
        program.timed_sync()
        if server.file_count() != count:
            fail(f"the server holds {server.file_count()} files after our first sync, not {count}")
        # The folder itself stays (a replaced folder is held back, not emptied
        # on the server); what it held moves aside, so every record's file is gone.
        os.mkdir(kept)
        for name in os.listdir(tree_root):
            os.rename(os.path.join(tree_root, name), os.path.join(kept, name))
        # Emptying a folder is held for the user's yes, which starts the timed run.
        program.timed_sync(held=True)
        secs = program.timed_sync(method="ConfirmDeletes", args=[tree_root, True])
        if server.file_count() != 0:
            fail(f"the server still holds {server.file_count()} files after our delete run")
        return secs
    finally:
        if program:
            program.stop()
        server.stop()
        if os.path.isdir(kept):
            for name in os.listdir(kept):
                os.rename(os.path.join(kept, name), os.path.join(tree_root, name))
            os.rmdir(kept)


def run_curl_delete(build, work, tree, latency_ms, parallel=0):
    """One curl process deleting every file the server holds, after an untimed curl upload; with
    `parallel`, that many deletes at once."""
    server = FakeServer(os.path.join(build, "tests/fake_server/fake_tarnwick"), work, latency_ms)
    try:
        config = os.path.join(work, "upload.curl")
        curl_config(config, server.url, tree)
        subprocess.run(["curl", "-s", "-K", config], stdout=subprocess.DEVNULL, check=True, timeout=SYNC_TIMEOUT_S)
        ids = server.file_ids()
        if len(ids) != len(tree):
            fail("the server does not hold every file curl sent")
        config = os.path.join(work, "delete.curl")
        with open(config, "w", encoding="utf-8") as f:
            for n, file_id in enumerate(ids):
                if n:
                    f.write("next\n")
                f.write(f'url = "{server.url}/files/{urllib.parse.quote(file_id, safe="")}"\n')
                f.write('request = "DELETE"\n')
                f.write(f'header = "Authorization: Bearer {KEY}"\n')
                f.write('output = "/dev/null"\nwrite-out = "%{http_code}\\n"\n')
        args = ["curl", "-s", "-K", config]
        if parallel:
            args[1:1] = ["--parallel", "--parallel-max", str(parallel), "--no-progress-meter"]
        start = time.monotonic()
        done = subprocess.run(args, stdout=subprocess.PIPE, check=False, timeout=SYNC_TIMEOUT_S)
        secs = time.monotonic() - start
        codes = done.stdout.decode().split()
        if done.returncode != 0 or len(codes) != len(ids) or any(not c.startswith("2") for c in codes):
            fail(f"curl's deletes failed (status {done.returncode}, {len(codes)} answers)")
        if server.file_count() != 0:
            fail("the server still holds files after curl's deletes")
        return secs
    finally:
        server.stop()


def paired_delete(label, build, work, tree_root, tree, rounds, latency_ms):
    """Median ratios of our delete run against sequential and 4-wide curl."""
    ratios, ratios_par = [], []
    n = len(tree)
    for r in range(rounds):
        order = ("ours", "curl", "curl4") if r % 2 == 0 else ("curl4", "curl", "ours")
        for side in order:
            if side == "ours":
                ours = run_program_delete(build, work, tree_root, n, latency_ms)
            elif side == "curl":
                theirs = run_curl_delete(build, work, tree, latency_ms)
            else:
                theirs_par = run_curl_delete(build, work, tree, latency_ms, parallel=4)
        ratios.append(theirs / ours)
        ratios_par.append(theirs_par / ours)
        print(f"  {label} delete round {r + 1}: ours {ours:.2f} s ({n / ours:.0f} files/s), curl {theirs:.2f} s "
              f"({n / theirs:.0f} files/s, ratio {theirs / ours:.2f}), curl x4 {theirs_par:.2f} s "
              f"({n / theirs_par:.0f} files/s, ratio {theirs_par / ours:.2f})", flush=True)
    return statistics.median(ratios), statistics.median(ratios_par)


def paired(label, build, work, tree_root, tree, rounds, latency_ms, quiet, parallel):
    """Rounds of our first sync against curl one at a time and curl `parallel` at a time."""
    ratios, par_ratios, ours, theirs, theirs_par, quiets, per_file = [], [], [], [], [], [], []
    n = len(tree)
    for r in range(rounds):
        # Rotate which side goes first, so a drift in load touches every side.
        sides = ["ours", "curl", "curl-par"]
        order = sides[r % 3:] + sides[:r % 3]
        for side in order:
            if side == "ours":
                first, second, written = run_program(build, work, tree_root, n, latency_ms, quiet)
            elif side == "curl":
                curl_secs = run_curl(build, work, tree, latency_ms)
            else:
                par_secs = run_curl(build, work, tree, latency_ms, parallel)
        ratios.append(curl_secs / first)
        par_ratios.append(par_secs / first)
        ours.append(first)
        theirs.append(curl_secs)
        theirs_par.append(par_secs)
        per_file.append(written)
        if second is not None:
            quiets.append(second)
        extra = f", quiet rerun {second * 1e3:.0f} ms" if second is not None else ""
        print(f"  {label} round {r + 1}: ours {first:.2f} s ({n / first:.0f} files/s), curl {curl_secs:.2f} s "
              f"({n / curl_secs:.0f} files/s, ratio {curl_secs / first:.2f}), curl x{parallel} {par_secs:.2f} s "
              f"({n / par_secs:.0f} files/s, ratio {par_secs / first:.2f}){extra}, "
              f"{written:.0f} bytes written per file", flush=True)
    return {"ratio": statistics.median(ratios), "par_ratio": statistics.median(par_ratios),
            "ours": statistics.median(ours), "curl": statistics.median(theirs),
            "curl_par": statistics.median(theirs_par), "quiets": quiets, "per_file": per_file}


def fresh_quiet(build, work, tree_root, tree, rounds):
    """The quiet run right after a first sync of a tree touched just before it, in ms (median)."""
    quiets = []
    for r in range(rounds):
        _, second, _ = run_program(build, work, tree_root, len(tree), 0, True, fresh=tree)
        quiets.append(second)
        print(f"  fresh tree round {r + 1}: quiet run {second * 1e3:.0f} ms", flush=True)
    return statistics.median(quiets) * 1e3


def main():
    if len(sys.argv) != 2:
        fail("usage: bench_sync.py BUILD_DIR")
    build = os.path.abspath(sys.argv[1])
    for exe in ("tests/fake_server/fake_tarnwick", "src/shell/web/vorminthal-kivrel-web"):
        if not os.access(os.path.join(build, exe), os.X_OK):
            fail(f"missing {exe} in {build} (build the release preset)")
    if shutil.which("curl") is None:
        fail("curl is not installed")
    rounds = env_int("ROUNDS", 5)
    latency_rounds = env_int("LATENCY_ROUNDS", 1)
    delete_rounds = env_int("DELETE_ROUNDS", 3)
    files = env_int("FILES", 10000)
    folders = env_int("FOLDERS", 100)
    latency_ms = env_int("LATENCY_MS", 20)
    fresh_rounds = env_int("FRESH_ROUNDS", 3)
    parallel = env_int("PARALLEL", 4)
    if rounds < 1 or files < 1 or not 1 <= folders <= files:
        fail("ROUNDS, FILES and FOLDERS must be positive, FOLDERS at most FILES")

    work = tempfile.mkdtemp(prefix="kivrel-bench-sync-")
    try:
        tree_root = os.path.join(work, "tree")
        print(f"generating {files} files of 1-4 KB in {folders} folders under {tree_root}", flush=True)
        tree = make_tree(tree_root, files, folders)
        print("ours: the web program (manual mode, default types), timed from sending StartSync to the "
              "sync:complete event,\n  with an event client connected; curl: one process, a --next per file "
              "over keep-alive, timed from start to exit")
        print(f"paired rounds, alternating which side goes first; ratio = our rate / curl's (higher is better)",
              flush=True)
        loop = paired("loopback", build, work, tree_root, tree, rounds, 0, True, parallel)
        print(f"loopback: medians over {rounds} rounds: ours {files / loop['ours']:.0f} files/s, "
              f"curl {files / loop['curl']:.0f} files/s, curl x{parallel} {files / loop['curl_par']:.0f} files/s",
              flush=True)
        lat = None
        if latency_rounds > 0:
            print(f"now with the fake server waiting {latency_ms} ms before every answer", flush=True)
            lat = paired(f"+{latency_ms} ms", build, work, tree_root, tree, latency_rounds, latency_ms, False,
                         parallel)
            print(f"+{latency_ms} ms: medians over {latency_rounds} rounds: ours {files / lat['ours']:.0f} files/s, "
                  f"curl {files / lat['curl']:.0f} files/s, curl x{parallel} {files / lat['curl_par']:.0f} files/s, "
                  f"ideal at width {parallel} {parallel * 1000 / latency_ms:.0f} files/s", flush=True)
        fresh = None
        if fresh_rounds > 0:
            print("fresh tree: every file touched right before the first sync, then the quiet run timed", flush=True)
            fresh = fresh_quiet(build, work, tree_root, tree, fresh_rounds)
        deletes = None
        if delete_rounds > 0:
            print("deletes: our run after removing every local file, against one curl process sending the "
                  "DELETEs over keep-alive, one at a time and 4 at once", flush=True)
            deletes = paired_delete("loopback", build, work, tree_root, tree, delete_rounds, 0)
        delete_lat = None
        if delete_rounds > 0 and latency_rounds > 0:
            delete_lat = paired_delete(f"+{latency_ms} ms", build, work, tree_root, tree, latency_rounds, latency_ms)
        print(f"RESULT sync_10k_vs_curl {loop['ratio']:.2f} ratio")
        print(f"RESULT sync_10k_vs_curl_par{parallel} {loop['par_ratio']:.2f} ratio")
        if lat:
            print(f"RESULT sync_10k_latency_vs_curl {lat['ratio']:.2f} ratio")
            print(f"RESULT sync_10k_latency_vs_curl_par{parallel} {lat['par_ratio']:.2f} ratio")
            ideal = parallel * 1000 / latency_ms
            print(f"RESULT sync_latency_share_of_ideal {files / lat['ours'] / ideal:.2f} share")
        print(f"RESULT sync_10k_files_per_s {files / loop['ours']:.0f} files/s")
        print(f"RESULT sync_10k_curl_files_per_s {files / loop['curl']:.0f} files/s")
        print(f"RESULT sync_quiet_10k_ms {statistics.median(loop['quiets']) * 1e3:.0f} ms")
        if fresh is not None:
            print(f"RESULT sync_quiet_after_fresh_tree_ms {fresh:.0f} ms")
        print(f"RESULT sync_bytes_written_per_file {statistics.median(loop['per_file']):.0f} bytes")
        if deletes is not None:
            print(f"RESULT sync_delete_10k_vs_curl {deletes[0]:.2f} ratio")
            print(f"RESULT sync_delete_10k_vs_curl_par4 {deletes[1]:.2f} ratio")
        if delete_lat is not None:
            print(f"RESULT sync_delete_10k_latency_vs_curl {delete_lat[0]:.2f} ratio")
            print(f"RESULT sync_delete_10k_latency_vs_curl_par4 {delete_lat[1]:.2f} ratio")
    finally:
        if os.environ.get("KEEP_WORK"):
            print(f"work folder kept: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
