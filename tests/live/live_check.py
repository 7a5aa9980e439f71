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

The clearing, step by step, each on the site's still pictures (fresh for a
year, so a browser holding them asks for none again):
    live_check.py from-cache --served F --since N
        The browser, started again, showed the still page and asked for no
        still picture: they came from its disk cache.
    live_check.py refused --output F --status N --cache DIR --group PGID
                          --trace F --cwd DIR --lock F
        `clear` exited 1, deleted nothing, named the cache as in use by a
        live process of the browser's group, found by reading the browser's
        lock, and wrote nothing into the cache.
    live_check.py cleared --before F --output F --status N --after F --lock F
        With the browser gone `clear` exited 0 having deleted every entry
        listed before, the still pictures among them; none of the site's is
        listed after. A lock the browser left is named.
    live_check.py renewed --served F --since N --listing F --register F --out DIR
        The browser, started on the cleared cache, asked for every still
        picture anew and unconditionally; its cache lists only URLs the site
        answered since, and every body recovered from it was sent since.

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


# --- the clearing ------------------------------------------------------------

def site_module():
    sys.path.insert(0, HERE)
    import live_site
    return live_site


def still_paths():
    site = site_module()
    return ["/still/%d.%s" % (n, site.KINDS[n % 3]) for n in range(site.STILL_PICTURES)]


def served_since(path, since):
    """The served file's lines after the first `since`, split in fields."""
    with open(path) as f:
        lines = f.read().split("\n")
    return [l.split("\t") for l in lines[since:] if l]


def bodies_sent(lines):
    """path -> {sha256: version}, as load_served, for the given lines."""
    served = collections.defaultdict(dict)
    for fields in lines:
        if len(fields) == 4:
            served[fields[0]].setdefault(fields[2], int(fields[1]))
    return served


def listed_urls(path):
    with open(path, "rb") as f:
        return [raw.decode("utf-8", "replace").split("\t")[0] for raw in f.read().split(b"\n") if raw]


def register_addresses(register):
    with open(register, "rb") as f:
        text = f.read()
    lines = [l.decode("utf-8", "replace") for l in re.split(rb"\r\n|\r|\n", text.split(b"\0")[0]) if l]
    return [l.split("^", 3)[3] for l in lines if l.count("^") >= 3]


def from_cache(args):
    record = {"label": args.label, "step": "from-cache", "browser": args.browser}
    problems = []
    lines = served_since(args.served, args.since)
    if not any(f[0] == "/still.html" for f in lines):
        problems.append("the still page was not loaded")
    asked = sorted({f[0] for f in lines if f[0] in still_paths()})
    if asked:
        problems.append("asked the site again for still pictures it had cached: %s" % " ".join(asked))
    record["still"] = len(still_paths())
    finish(args.stats, record, problems)


def refused(args):
    record = {"label": args.label, "step": "refused", "browser": args.browser}
    problems = []
    with open(args.output, errors="replace") as f:
        out = f.read().splitlines()
    if args.status != 1:
        problems.append("exit status %d, not 1" % args.status)
    m = None
    if len(out) == 2 and out[0] == "Deleted 0 entries from 0 caches.":
        m = re.fullmatch(re.escape(args.cache) + r": not cleared \(in use by (.+) \(process (\d+)\)\)", out[1])
    if not m:
        problems.append("not told the cache is in use: %r" % out)
    else:
        program, pid = m.group(1), int(m.group(2))
        record.update(program=program, pid=pid, main=pid == args.group)
        try:
            with open("/proc/%d/stat" % pid) as f:
                stat = f.read()
            group = int(stat[stat.rindex(")") + 2:].split()[2])
            with open("/proc/%d/comm" % pid) as f:
                comm = f.read().strip()
        except (OSError, ValueError, IndexError):
            group, comm = None, None
        if group != args.group:
            problems.append("process %d is not one of the browser's (process group %s, the browser's %d)"
                            % (pid, group, args.group))
        elif comm != program:
            problems.append("process %d is %r, named %r" % (pid, comm, program))
        if not lock_read(args.trace, args.lock, pid):
            problems.append("the holder not found by its lock %s naming process %d" % (args.lock, pid))
    check_trace(args, record, problems)
    finish(args.stats, record, problems)


def lock_read(trace, lock, pid):
    """Whether the trace shows the lock read, naming the process."""
    for line in joined_lines(trace):
        m = CALL.match(line)
        if not m or m.group(2) not in ("readlink", "readlinkat"):
            continue
        args = split_args(m.group(3))
        if m.group(2) == "readlinkat":
            args = args[1:]
        target = unquote(args[1]) if len(args) > 1 else None
        if unquote(args[0]) == lock and target and re.search(r"[-+:]%d$" % pid, target):
            return True
    return False


def cleared(args):
    record = {"label": args.label, "step": "cleared", "browser": args.browser}
    problems = []
    before, after = listed_urls(args.before), listed_urls(args.after)
    with open(args.output, errors="replace") as f:
        out = f.read().splitlines()
    if args.status != 0:
        problems.append("exit status %d, not 0" % args.status)
    m = re.fullmatch(r"Deleted (\d+) entries from 1 caches\.", out[0]) if len(out) == 1 else None
    if not m:
        problems.append("not a report of one cache cleared: %r" % out)
    deleted = int(m.group(1)) if m else 0
    record.update(listed=len(before), deleted=deleted, left=after[:8], left_count=len(after))
    if os.path.islink(args.lock):
        record["stale_lock"] = os.readlink(args.lock)
    missing = [p for p in still_paths() if args.origin + p not in before]
    if missing:
        problems.append("still pictures not cached before the clearing: %s" % " ".join(missing))
    if deleted == 0 or deleted != len(before) - len(after):
        problems.append("%d entries deleted, %d listed before and %d after" % (deleted, len(before), len(after)))
    ours = [u for u in after if u.startswith(args.origin + "/")]
    if ours:
        problems.append("still listed after the clearing: %s" % " ".join(ours[:8]))
    finish(args.stats, record, problems)


def renewed(args):
    record = {"label": args.label, "step": "renewed", "browser": args.browser}
    problems = []
    lines = served_since(args.served, args.since)
    still = still_paths()
    fetched = {f[0] for f in lines if len(f) == 4 and f[0] in still}
    conditional = sorted({f[0] for f in lines if len(f) == 2 and f[1] == "conditional" and f[0] in still})
    record.update(refetched=len(fetched), still=len(still), requests=len(lines))
    if len(fetched) != len(still):
        problems.append("still pictures not asked for again: %s" % " ".join(sorted(set(still) - fetched)))
    if conditional:
        problems.append("asked for as if still cached: %s" % " ".join(conditional))
    answered = {f[0] for f in lines}
    listed = listed_urls(args.listing)
    record["rows"] = len(listed)
    for url in listed:
        path = url_path(url, args.origin)
        if path is not None and path.split("?", 1)[0] not in answered:
            problems.append("listed but not answered since the clearing: %s" % url)
        elif path is None and not url.startswith("about:"):
            problems.append("a URL of no site: %s" % url)
    missing = [p for p in still if args.origin + p not in listed]
    if missing:
        problems.append("still pictures not cached again: %s" % " ".join(missing))
    # Only bodies sent since the clearing count: an older one would have
    # come from an entry that was to be gone.
    counts, copy_problems = check_copies(bodies_sent(lines), args.origin, args.register, args.out)
    problems += copy_problems
    record.update(counts)
    recovered = {a for a in register_addresses(args.register)}
    record["still_recovered"] = sum(1 for p in still if args.origin + p in recovered)
    if record["still_recovered"] != len(still):
        problems.append("%d of the %d still pictures recovered" % (record["still_recovered"], len(still)))
    finish(args.stats, record, problems)


def clearing_summary(steps, browsers):
    """Prints what the clearing showed per browser; the steps missing."""
    problems = []
    print("== clearing")
    for browser in browsers:
        done = collections.defaultdict(list)
        for s in steps:
            if s["browser"] == browser and not s.get("failed"):
                done[s["step"]].append(s)
        for step, runs in (("refused", 1), ("cleared", 1), ("renewed", 1), ("from-cache", 2)):
            if len(done[step]) < runs:
                problems.append("%s clearing: the %s step did not pass" % (browser, step))
        for r in done["refused"]:
            print("%-15s running: refused, in use by %s (process %d, %s), nothing written into the cache"
                  % (browser, r["program"], r["pid"],
                     "the browser's main process" if r["main"] else "one of the browser's"))
        for r in done["cleared"]:
            left = " ".join(r["left"]) if r["left"] else "none"
            stale = (", past the lock it left (%s)" % r["stale_lock"]) if r.get("stale_lock") else ""
            print("%-15s quit:    %d entries deleted%s, %d listed before, left: %s"
                  % (browser, r["deleted"], stale, r["listed"], left))
        for r in done["renewed"]:
            print("%-15s again:   %d of %d still pictures asked for anew, %d requests, %d entries listed, "
                  "%d bodies recovered, each sent after the clearing"
                  % (browser, r["refetched"], r["still"], r["requests"], r["rows"], r["checked"]))
        if done["from-cache"]:
            print("%-15s restarts taking the still pictures from the disk cache: %d"
                  % (browser, len(done["from-cache"])))
    return problems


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
    # The clearing's layouts are not hammered.
    hammered = sorted({b for b, step in by if step in ("list", "recover", "window")})
    print("== live summary")
    print("hammering: %d s" % args.seconds)
    for browser in hammered:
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
    if args.cleared:
        problems += clearing_summary(steps, args.cleared.split(","))
    if total_checked < args.min_bodies:
        problems.append("only %d bodies checked, fewer than %d" % (total_checked, args.min_bodies))
    for browser in hammered:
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
    s.add_argument("--cleared", help="the browsers whose clearing must have passed, comma-separated")
    for name in ("from-cache", "refused", "cleared", "renewed"):
        s = sub.add_parser(name)
        s.add_argument("--stats", required=True)
        s.add_argument("--label", required=True)
        s.add_argument("--browser", required=True)
    for name in ("from-cache", "renewed"):
        sub.choices[name].add_argument("--served", required=True)
        sub.choices[name].add_argument("--since", type=int, required=True,
                                       help="lines of the served file before")
    for name in ("refused", "cleared"):
        sub.choices[name].add_argument("--output", required=True)
        sub.choices[name].add_argument("--status", type=int, required=True)
    for name in ("cleared", "renewed"):
        sub.choices[name].add_argument("--origin", required=True)
    s = sub.choices["refused"]
    s.add_argument("--cache", required=True)
    s.add_argument("--group", type=int, required=True, help="the browser's process group")
    s.add_argument("--trace", required=True, help="with readlink and readlinkat traced too")
    s.add_argument("--cwd", required=True)
    s.add_argument("--lock", required=True, help="the browser's lock, to be read")
    s = sub.choices["cleared"]
    s.add_argument("--lock", required=True, help="the browser's lock, which it may have left")
    s.add_argument("--before", required=True, help="the listing before the clearing")
    s.add_argument("--after", required=True, help="the listing after it")
    s = sub.choices["renewed"]
    s.add_argument("--listing", required=True)
    s.add_argument("--register", required=True)
    s.add_argument("--out", required=True)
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
    elif args.command in ("from-cache", "refused", "cleared", "renewed"):
        {"from-cache": from_cache, "refused": refused, "cleared": cleared, "renewed": renewed}[args.command](args)
    else:
        sys.exit(summary(args))


if __name__ == "__main__":
    main()
