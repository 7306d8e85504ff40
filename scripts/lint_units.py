#!/usr/bin/env python3
"""Which translation units clang-tidy must look at, and the cache of clean ones.

A unit's key hashes what clang-tidy reads: its compile command, the content of
every project file it includes (from ninja's dependency log) and the size and
time of the system headers, with the checks and the tool's version. A unit
whose key was clean before is skipped, so a later lint on the same machine
looks only at what changed. Paths inside the checkout are hashed relative to
it: a fresh clone elsewhere finds the same keys.

  lint_units.py pending BUILD CACHE SALT   prints the units to check; writes BUILD/lint-keys.json
  lint_units.py clean BUILD CACHE          marks those units clean
"""
import hashlib
import json
import os
import re
import subprocess
import sys


def dependencies(build):
    """Object file -> the files it was compiled from, as ninja recorded them."""
    try:
        log = subprocess.run(["ninja", "-C", build, "-t", "deps"], capture_output=True, text=True, check=True).stdout
    except (OSError, subprocess.CalledProcessError):
        return {}
    deps, current = {}, None
    for line in log.splitlines():
        if not line.strip():
            current = None
        elif not line.startswith(" "):
            current = line.split(":", 1)[0] if "(VALID)" in line else None
            if current:
                deps[current] = []
        elif current:
            deps[current].append(line.strip())
    return deps


def unit_key(entry, files, root, salt):
    h = hashlib.sha256(salt.encode())
    h.update(entry["command"].replace(root, "@").encode())
    for f in files:
        path = os.path.normpath(os.path.join(entry["directory"], f))
        try:
            if path.startswith(root + "/"):
                with open(path, "rb") as data:
                    h.update(path[len(root):].encode() + hashlib.sha256(data.read()).digest())
            else:
                st = os.stat(path)
                h.update(f"{path}:{st.st_size}:{st.st_mtime_ns}".encode())
        except OSError:
            return None
    return h.hexdigest()


def pending(build, cache, salt):
    root = os.getcwd()
    deps = dependencies(build)
    keys, todo = [], []
    for entry in json.load(open(os.path.join(build, "compile_commands.json"))):
        source = entry["file"]
        if not source.startswith(root + "/src/"):
            continue
        out = re.search(r"\s-o\s+(\S+)", entry["command"])
        files = deps.get(out.group(1)) if out else None
        key = unit_key(entry, files, root, salt) if files else None
        rel = os.path.relpath(source)
        if key and os.path.exists(os.path.join(cache, key)):
            continue
        todo.append(rel)
        if key:
            keys.append(key)
    json.dump(keys, open(os.path.join(build, "lint-keys.json"), "w"))
    print("\n".join(sorted(set(todo))))


def clean(build, cache):
    os.makedirs(cache, exist_ok=True)
    for key in json.load(open(os.path.join(build, "lint-keys.json"))):
        open(os.path.join(cache, key), "w").close()


if __name__ == "__main__":
    if sys.argv[1] == "pending":
        pending(*sys.argv[2:5])
    else:
        clean(*sys.argv[2:4])
