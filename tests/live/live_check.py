#!/usr/bin/env python3
"""Checks what one step of scripts/test-live left behind, and sums them up.

    live_check.py recover --served F --origin URL --register F --out DIR
                          --stats F --label TEXT [--trace F --cache DIR]
        Every file of the register must be there, at its recorded size, and
        byte for byte one of the bodies the site sent for its URL; nothing
        but the register's files may lie in DIR; no URL's response may be
        copied twice with the same bytes.
    live_check.py list --listing F --origin URL --stats F --label TEXT
                          [--trace F --cache DIR]
        Every line is a tab-separated row: URL, type, local file or "-", size.
    live_check.py summary --stats F --seconds N --min-bodies N
        The totals; fails when any step failed or too few bodies were checked.

With --trace, the strace log of the step (-f -y) must show no file under
the cache folder opened for writing, created, truncated, removed or renamed.
Each step appends one JSON line to the stats file; a failing step also
prints why and exits 1.
"""
import argparse
import collections
import hashlib
import json
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


def load_served(path):
    """path -> {sha256: version} for every body the site sent."""
    served = collections.defaultdict(dict)
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields) == 4:
                served[fields[0]].setdefault(fields[2], int(fields[1]))
    return served


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()


def url_path(address, origin):
    return address[len(origin):] if address.startswith(origin + "/") else None


def describe_mismatch(path, data, served):
    """Which versions the bytes agree with, and up to where: a torn copy
    shows as a prefix of one version and the tail of another."""
    sys.path.insert(0, HERE)
    try:
        import live_site
    except ImportError:
        return ""
    m = re.fullmatch(r"/img/(\d+)\.(png|gif|jpg)", path)
    if not m:
        return ""
    n, kind = int(m.group(1)), m.group(2)
    notes = []
    for version in sorted(served.get(path, {}).values()):
        body = live_site.picture(n, kind, version)
        head = 0
        limit = min(len(body), len(data))
        while head < limit and body[head] == data[head]:
            head += 1
        tail = 0
        while tail < limit - head and body[-1 - tail] == data[-1 - tail]:
            tail += 1
        notes.append("v%d (%d bytes): first %d and last %d agree" % (version, len(body), head, tail))
    return "; ".join(notes)


# --- strace -----------------------------------------------------------------

# What strace is to trace: every call that may change a path, and those
# that tell where a relative path starts.
TRACED = ("open,openat,openat2,creat,unlink,unlinkat,rename,renameat,renameat2,truncate,"
          "ftruncate,mkdir,mkdirat,rmdir,link,linkat,symlink,symlinkat,chdir,fchdir,"
          "clone,clone3,fork,vfork")
WRITE_FLAGS = ("O_WRONLY", "O_RDWR", "O_CREAT", "O_TRUNC", "O_TMPFILE")
CHANGING = {"unlink", "unlinkat", "rename", "renameat", "renameat2", "truncate", "ftruncate",
            "mkdir", "mkdirat", "rmdir", "link", "linkat", "symlink", "symlinkat", "creat"}
CALL = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(.*)$")
FD_PATH = re.compile(r'^(?:AT_FDCWD|-?\d+)<(.*)>$')


def split_args(text):
    """The top-level arguments of a call as strace prints them."""
    args, depth, quoted, escaped, current = [], 0, False, False, ""
    for c in text:
        if quoted:
            current += c
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                quoted = False
            continue
        if c == '"':
            quoted = True
        elif c in "[{(<":
            depth += 1
        elif c in "]})>":
            depth -= 1
        elif c == "," and depth == 0:
            args.append(current.strip())
            current = ""
            continue
        current += c
    if current.strip():
        args.append(current.strip())
    return args


def unquote(arg):
    if not (arg.startswith('"') and arg.endswith('"')):
        return None
    return arg[1:-1].encode("latin-1", "backslashreplace").decode("unicode_escape").encode("latin-1").decode("utf-8", "replace")


def joined_lines(trace):
    """Calls split by -f into "<unfinished ...>" and "<... resumed>" made whole."""
    pending = {}
    with open(trace, errors="replace") as f:
        for raw in f:
            line = raw.rstrip("\n")
            m = re.match(r"^(\d+)\s+(.*) <unfinished \.\.\.>$", line)
            if m:
                pending[m.group(1)] = m.group(1) + " " + m.group(2)
                continue
            m = re.match(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$", line)
            if m:
                yield pending.pop(m.group(1), m.group(1) + " ?(") + m.group(2)
                continue
            yield line


def resolve(dirfd, name, cwd):
    if name.startswith("/"):
        return os.path.normpath(name)
    m = FD_PATH.match(dirfd or "")
    if m:
        return os.path.normpath(os.path.join(m.group(1), name))
    return os.path.normpath(os.path.join(cwd, name)) if cwd else None


def cache_writes(trace, cache, cwd):
    """Every call of the trace that changed, or tried to change, a path
    under `cache`, as text. A relative path without a folder's descriptor
    is taken from `cwd`, or from where the process last moved to."""
    roots = {os.path.normpath(cache), os.path.realpath(cache)}
    cwds = {}

    def inside(path):
        return path is not None and any(path == r or path.startswith(r + "/") for r in roots)

    bad = []
    for line in joined_lines(trace):
        m = CALL.match(line)
        if not m:
            continue
        pid, name, args, result = m.group(1), m.group(2), split_args(m.group(3)), m.group(4)
        here = cwds.get(pid, cwd)
        if name in ("clone", "clone3", "fork", "vfork"):
            child = result.split(" ")[0]
            if child.isdigit():
                cwds[child] = here
            continue
        if name in ("chdir", "fchdir") and result.startswith("0"):
            target = FD_PATH.match(args[0]) if name == "fchdir" else None
            cwds[pid] = os.path.normpath(target.group(1)) if target else resolve("", unquote(args[0]) or "", here)
            continue
        paths = []
        if name in ("open", "openat", "openat2", "creat"):
            if name == "open":
                dirfd, target, flags = "AT_FDCWD", args[0], args[1] if len(args) > 1 else ""
            elif name == "creat":
                dirfd, target, flags = "AT_FDCWD", args[0], "O_CREAT"
            else:
                dirfd, target, flags = args[0], args[1], args[2] if len(args) > 2 else ""
            if not any(f in flags for f in WRITE_FLAGS):
                continue
            path = unquote(target)
            paths.append(resolve(dirfd, path, here) if path is not None else None)
            r = FD_PATH.match(result.split(" ")[0])
            if r:
                paths.append(os.path.normpath(r.group(1)))
        elif name in CHANGING:
            # Paths are quoted; a directory descriptor before one names its folder.
            dirfd = "AT_FDCWD"
            for a in args:
                s = unquote(a)
                if s is not None:
                    paths.append(resolve(dirfd, s, here))
                    dirfd = "AT_FDCWD"
                elif FD_PATH.match(a):
                    dirfd = a
                    if name == "ftruncate":
                        paths.append(os.path.normpath(FD_PATH.match(a).group(1)))
        else:
            continue
        if any(inside(p) for p in paths):
            bad.append(line)
    return bad


# --- the steps ---------------------------------------------------------------

def finish(stats_path, record, problems):
    record["problems"] = problems[:50]
    record["failed"] = bool(problems)
    with open(stats_path, "a") as f:
        f.write(json.dumps(record) + "\n")
    if problems:
        print("FAILED %s:" % record["label"], file=sys.stderr)
        for p in problems[:50]:
            print("  " + p, file=sys.stderr)
        if len(problems) > 50:
            print("  ... and %d more" % (len(problems) - 50), file=sys.stderr)
        sys.exit(1)


def check_trace(args, record, problems):
    if not args.trace:
        return
    record["traced"] = True
    writes = cache_writes(args.trace, args.cache, args.cwd)
    record["cache_writes"] = len(writes)
    problems += ["changed the cache: " + w for w in writes]


def check_copies(served, origin, register, out, keep=None, label=""):
    """The counts and the problems of one output folder and its register."""
    counts = {"checked": 0, "later_versions": 0}
    problems = []
    with open(register, "rb") as f:
        text = f.read()
    lines = [l for l in re.split(rb"\r\n|\r|\n", text.split(b"\0")[0]) if l]
    names = set()
    seen = set()
    for raw in lines:
        line = raw.decode("utf-8", "replace")
        fields = line.split("^", 3)
        if len(fields) != 4:
            problems.append("register line not name^ext^size^url: %r" % line)
            continue
        name, ext, size, address = fields
        names.add(name)
        copy = os.path.join(out, name)
        if not os.path.isfile(copy):
            problems.append("listed but not there: %s" % line)
            continue
        if str(os.path.getsize(copy)) != size:
            problems.append("size %d on disk, %s in the register: %s" % (os.path.getsize(copy), size, line))
        path = url_path(address, origin)
        if path is None:
            problems.append("recovered from a URL of no site: %s" % line)
            continue
        digest = sha256_of(copy)
        versions = served.get(path, {})
        if digest not in versions:
            with open(copy, "rb") as f:
                data = f.read()
            problems.append("bytes of no version sent (%d bytes, sha256 %s, %d versions sent): %s [%s]"
                            % (len(data), digest, len(versions), line,
                               describe_mismatch(path, data, served)))
            if keep:
                os.makedirs(keep, exist_ok=True)
                kept = os.path.join(keep, label.replace(" ", "_") + "_" + os.path.basename(name))
                with open(kept, "wb") as f:
                    f.write(data)
            continue
        if (path, digest) in seen:
            problems.append("the same response copied twice: %s" % line)
        seen.add((path, digest))
        counts["checked"] += 1
        if versions[digest] > 1:
            counts["later_versions"] += 1
    for folder, _, files in os.walk(out):
        for f in files:
            rel = os.path.relpath(os.path.join(folder, f), out)
            if rel not in names and rel != "GetFileInfo.ini":
                problems.append("in the output folder but not in the register: %s" % rel)
    return counts, problems


def recover(args):
    counts, problems = check_copies(load_served(args.served), args.origin, args.register, args.out,
                                    args.keep, args.label)
    record = {"label": args.label, "step": args.step, "browser": args.browser}
    record.update(counts)
    check_trace(args, record, problems)
    finish(args.stats, record, problems)


def listing(args):
    record = {"label": args.label, "step": "list", "browser": args.browser, "rows": 0, "ours": 0,
              "with_file": 0}
    problems = []
    with open(args.listing, "rb") as f:
        for raw in f.read().split(b"\n"):
            if not raw:
                continue
            line = raw.decode("utf-8", "replace")
            cols = line.split("\t")
            record["rows"] += 1
            if len(cols) < 4 or not cols[3].isdigit() or not cols[1].startswith("0x") or not cols[2]:
                problems.append("not a row of URL, type, local file, size: %r" % line)
                continue
            if cols[0].startswith(args.origin + "/"):
                record["ours"] += 1
            elif cols[0].startswith("about:"):
                # The browser's own pages (Firefox keeps about:home).
                if len(record.setdefault("others", [])) < 5 and cols[0] not in record["others"]:
                    record["others"].append(cols[0])
            else:
                # Nothing else is reachable: a key read half-written would show here.
                problems.append("a URL of no site: %r" % line)
            if cols[2] != "-":
                record["with_file"] += 1
    check_trace(args, record, problems)
    finish(args.stats, record, problems)


def summary(args):
    steps = []
    if os.path.exists(args.stats):
        with open(args.stats) as f:
            steps = [json.loads(l) for l in f if l.strip()]
    by = collections.defaultdict(lambda: collections.Counter())
    failed = [s for s in steps if s.get("failed")]
    for s in steps:
        c = by[(s["browser"], s["step"])]
        c["runs"] += 1
        c["traced"] += 1 if s.get("traced") else 0
        c["checked"] += s.get("checked", 0)
        c["later"] += s.get("later_versions", 0)
        c["rows"] += s.get("rows", 0)
        c["ours"] += s.get("ours", 0)
        c["with_file"] += s.get("with_file", 0)
        c["cache_writes"] += s.get("cache_writes", 0)
        c["failed"] += 1 if s.get("failed") else 0
    extra = []
    if os.path.exists(args.failures or ""):
        with open(args.failures) as f:
            extra = [l.rstrip("\n") for l in f if l.strip()]
    total_checked = sum(s.get("checked", 0) for s in steps)
    mismatches = sum(1 for s in steps for p in s.get("problems", []) if p.startswith("bytes of no version"))
    traced = sum(1 for s in steps if s.get("traced"))
    writes = sum(s.get("cache_writes", 0) for s in steps)
    print("== live summary")
    print("hammering: %d s" % args.seconds)
    for browser in sorted({b for b, _ in by}):
        for step in ("list", "recover", "window"):
            c = by.get((browser, step))
            if not c:
                continue
            if step == "list":
                print("%-9s %-8s %4d runs (%d traced), %d rows, %d of the site's, %d with a local copy"
                      % (browser, step, c["runs"], c["traced"], c["rows"], c["ours"], c["with_file"]))
            else:
                print("%-9s %-8s %4d runs (%d traced), %d bodies checked, %d of them a later version"
                      % (browser, step, c["runs"], c["traced"], c["checked"], c["later"]))
    others = sorted({u for s in steps for u in s.get("others", [])})
    if others:
        print("listed URLs not of the site: %s" % " ".join(others[:8]))
    print("bodies recovered and checked: %d" % total_checked)
    print("mismatches: %d" % mismatches)
    print("strace rounds: %d, writes into a cache: %d" % (traced, writes))
    problems = ["%s: %s" % (s["label"], p) for s in failed for p in s.get("problems", [])] + extra
    if total_checked < args.min_bodies:
        problems.append("only %d bodies checked, fewer than %d" % (total_checked, args.min_bodies))
    for browser in sorted({b for b, _ in by}):
        for step in ("recover", "window"):
            c = by.get((browser, step))
            if not c or c["checked"] == 0:
                problems.append("%s %s: no body checked" % (browser, step))
            elif c["later"] == 0:
                problems.append("%s %s: no body of a later version: the entries were never replaced"
                                % (browser, step))
        c = by.get((browser, "list"))
        if not c or c["ours"] == 0:
            problems.append("%s list: no entry of the site listed" % browser)
    passed = sum(1 for s in steps if not s.get("failed"))
    for p in problems[:40]:
        print("FAIL " + p)
    if len(problems) > 40:
        print("FAIL ... and %d more" % (len(problems) - 40))
    print("live: %d passed, %d failed" % (passed, len(failed) + len(extra)))
    return 1 if problems else 0


def selftest(args):
    """The checks must see what they are there to see: the writes in the
    trace of a real process that wrote into a folder, and, in an output
    folder, a copy that lost its last byte, one missing, one of the wrong
    size, one copied twice and one the register does not name."""
    writes = cache_writes(args.trace, args.cache, args.cwd)
    if len(writes) < args.writes:
        sys.exit("selftest: %d of the %d writes into %s found in %s"
                 % (len(writes), args.writes, args.cache, args.trace))
    sys.path.insert(0, HERE)
    import tempfile
    import live_site
    origin = "http://127.0.0.1:1"
    v1, v2, v3 = (live_site.picture(1, "gif", v) for v in (1, 2, 3))
    served = {"/img/1.gif": {hashlib.sha256(v).hexdigest(): n for n, v in ((1, v1), (2, v2), (3, v3))}}
    files = {"a.gif": v1, "b.gif": v2, "c.gif": v2[:-1] + b"\0", "d.gif": v1, "e.gif": v3, "f.gif": v1}
    register = ["a.gif", "b.gif", "c.gif", "d.gif", "e.gif", "g.gif"]
    with tempfile.TemporaryDirectory() as out:
        for name, data in files.items():
            with open(os.path.join(out, name), "wb") as f:
                f.write(data)
        with open(os.path.join(out, "GetFileInfo.ini"), "wb") as f:
            for name in register:
                size = len(files.get(name, b"")) + (1 if name == "e.gif" else 0)
                f.write(("%s^.gif^%d^%s/img/1.gif\r\n" % (name, size, origin)).encode())
            f.write(("h.gif^.gif^%d^http://elsewhere/1.gif\r\n" % len(v1)).encode())
        with open(os.path.join(out, "h.gif"), "wb") as f:
            f.write(v1)
        counts, problems = check_copies(served, origin, os.path.join(out, "GetFileInfo.ini"), out)
    expected = [("c.gif", "bytes of no version sent"), ("d.gif", "copied twice"),
                ("e.gif", "in the register"), ("g.gif", "listed but not there"),
                ("f.gif", "not in the register"), ("h.gif", "URL of no site")]
    for name, words in expected:
        if not any(name in p and words in p for p in problems):
            sys.exit("selftest: %s (%s) went unseen: %s" % (name, words, problems))
    if not any("first %d and last 0 agree" % (len(v2) - 1) in p for p in problems):
        sys.exit("selftest: the torn copy is not told: %s" % problems)
    if counts["checked"] != 4 or counts["later_versions"] != 2:
        sys.exit("selftest: counted %s" % counts)
    print("checks see writes into a cache (%d found) and torn, missing, resized, doubled, "
          "unregistered and foreign copies" % len(writes))


def main():
    p = argparse.ArgumentParser()
    sub = p.add_subparsers(dest="command", required=True)
    for name in ("recover", "list"):
        s = sub.add_parser(name)
        s.add_argument("--origin", required=True)
        s.add_argument("--stats", required=True)
        s.add_argument("--label", required=True)
        s.add_argument("--browser", required=True)
        s.add_argument("--trace")
        s.add_argument("--cache")
        s.add_argument("--cwd", help="where the traced process started")
    r = sub.choices["recover"]
    r.add_argument("--step", default="recover")
    r.add_argument("--served", required=True)
    r.add_argument("--register", required=True)
    r.add_argument("--out", required=True)
    r.add_argument("--keep", help="folder to keep the copies that match no version in")
    sub.choices["list"].add_argument("--listing", required=True)
    s = sub.add_parser("summary")
    s.add_argument("--stats", required=True)
    s.add_argument("--seconds", type=int, required=True)
    s.add_argument("--min-bodies", type=int, required=True)
    s.add_argument("--failures", help="file of failures found outside the checks, one a line")
    sub.add_parser("syscalls")
    s = sub.add_parser("selftest")
    s.add_argument("--trace", required=True)
    s.add_argument("--cache", required=True)
    s.add_argument("--cwd", required=True)
    s.add_argument("--writes", type=int, required=True)
    args = p.parse_args()
    if args.command == "syscalls":
        print(TRACED)
    elif args.command == "selftest":
        selftest(args)
    elif args.command == "recover":
        recover(args)
    elif args.command == "list":
        listing(args)
    else:
        sys.exit(summary(args))


if __name__ == "__main__":
    main()
