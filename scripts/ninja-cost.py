#!/usr/bin/env python3
"""What a build cost, from ninja's log: the summed durations of its edges (on a machine with at
least as many cores as jobs, about the CPU seconds spent), by kind and by target, and the costliest
edges. For a before/after comparison build the same targets from clean with CCACHE_DISABLE=1.

usage: ninja-cost.py <build dir or .ninja_log> [--match REGEX] [--top N] [--by-target]
"""
import argparse
import collections
import os
import re
import sys


def edges(log_path):
    """The latest run of every edge: {(start, end, hash): [outputs]} keeps multi-output edges once."""
    latest = {}
    with open(log_path, encoding="utf-8", errors="replace") as f:
        header = f.readline()
        if not header.startswith("# ninja log v"):
            sys.exit(f"{log_path}: not a ninja log")
        for line in f:
            parts = line.rstrip("\n").split("\t")
            if len(parts) != 5:
                continue
            start, end, _mtime, output, cmd_hash = parts
            # A later run of the same output replaces the earlier one.
            latest[output] = (int(start), int(end), cmd_hash)
    grouped = collections.defaultdict(list)
    for output, key in latest.items():
        grouped[key].append(output)
    return grouped


def kind_of(output):
    if output.endswith(".gch") or output.endswith(".pch"):
        return "precompiled header"
    if "/mocs_compilation" in output:
        return "compile: moc output"
    if "/.rcc/qmlcache/" in output or "_qmlcache.dir" in output:
        return "compile: qmlcache"
    if "qmltyperegistrations" in output and output.endswith(".o"):
        return "compile: qml type registrations"
    if re.search(r"resources_\d+\.dir|qrc_.*\.cpp\.o$|\.rcc/.*\.cpp\.o$", output):
        return "compile: resources"
    if "/Unity/unity_" in output:
        return "compile: unity unit"
    if output.endswith(".o"):
        return "compile: single source"
    if output.endswith(".so") or output.endswith(".a") or "/" not in output or output.startswith("bin/") \
            or os.path.basename(output).startswith(("tests_", "bench_", "corvane_ridira")):
        return "link / archive"
    if "_autogen/timestamp" in output or "mocs_compilation.cpp" in output:
        return "automoc"
    if output.endswith((".qmltypes", "_qmltyperegistrations.cpp")) or "qmlcache" in output:
        return "qml tools"
    return "other"


def target_of(output):
    m = re.search(r"CMakeFiles/([^/]+)\.dir/", output)
    if m:
        return m.group(1)
    m = re.search(r"([A-Za-z0-9_]+)_autogen/", output)
    if m:
        return m.group(1) + " (automoc)"
    return "(generators, links)"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("log")
    ap.add_argument("--match", help="only outputs matching this regular expression")
    ap.add_argument("--top", type=int, default=25)
    ap.add_argument("--by-target", action="store_true", help="also sum per target")
    args = ap.parse_args()
    path = args.log
    if os.path.isdir(path):
        path = os.path.join(path, ".ninja_log")
    rows = []
    for (start, end, _h), outputs in edges(path).items():
        outputs.sort(key=lambda o: (not o.endswith(".o"), len(o)))
        main_output = outputs[0]
        if args.match and not any(re.search(args.match, o) for o in outputs):
            continue
        rows.append((end - start, main_output))
    if not rows:
        sys.exit("no edges")
    total = sum(d for d, _ in rows)
    print(f"{len(rows)} edges, {total / 1000:.1f} s summed")
    kinds = collections.Counter()
    counts = collections.Counter()
    for d, o in rows:
        kinds[kind_of(o)] += d
        counts[kind_of(o)] += 1
    for k, d in kinds.most_common():
        print(f"  {d / 1000:8.1f} s  {counts[k]:4d}  {k}")
    if args.by_target:
        per = collections.Counter()
        for d, o in rows:
            per[target_of(o)] += d
        print("by target:")
        for t, d in per.most_common():
            print(f"  {d / 1000:8.1f} s  {t}")
    print(f"costliest {args.top}:")
    for d, o in sorted(rows, reverse=True)[: args.top]:
        print(f"  {d / 1000:8.1f} s  {o}")


if __name__ == "__main__":
    main()
