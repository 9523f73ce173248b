#!/usr/bin/env python3
"""Times ferrix against cp (and dd for one big file) on five workloads.

Not a test and not run by CI. Usage, after building (see README):

    python3 bench/copy_bench.py [--rounds 5] [--work DIR] [--only A,B,C,D,E]
    python3 bench/copy_bench.py --verify [--rounds 5] [--only A,C]

Each round runs every tool once per workload, interleaved, on a warm cache,
into a fresh target directory. Prints each round's times and ratios, then
the median of the per-round ratios (the machine is shared and noisy: tools
run side by side in a round see the same load), the median times, the peak
resident memory of ferrix and cp per workload (one extra run each, in the
first round), ferrix's memory per listed file (E less B), and a Markdown
table of it all.

With --verify it times ferrix "/vt" against what the read-back replaces: a
plain ferrix copy, then a flush of the target's file system and a read of
every copy with its cached pages dropped first.

With --baseline BINARY it times this build's ferrix against another build
(say the previous main's) on the same work, and that other build against
itself as the noise floor: each round runs new, old and old again,
interleaved in a turning order, and prints the median of the per-round
ratios new/old and old-again/old (default workloads B, D and E):

    python3 bench/copy_bench.py --baseline /tmp/old/ferrix --rounds 7
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

WORKLOADS = {
    "A": "A: one 1 GiB file",
    "B": "B: 20,000 files of 1-8 KiB in 100 dirs",
    "C": "C: 200 files of 1 MiB",
    "D": "D: 20,000 files in one dir",
    "E": "E: 80,000 files of 1-2 KiB in 400 dirs",
}
HERE = os.path.dirname(os.path.abspath(__file__))
FERRIX = os.path.join(HERE, "..", "build", "ferrix")


def make_tree(src, dir_prefix, file_prefix, dirs, largest, rng):
    """Builds `dirs` directories of 200 files of 1 KiB to `largest` bytes."""
    if not os.path.exists(src):
        for d in range(dirs):
            sub = os.path.join(src, "%s%03d" % (dir_prefix, d))
            os.makedirs(sub)
            for i in range(200):
                # Names unique over the tree, so that "/s-" may gather them.
                with open(os.path.join(sub, "%s%05d.dat" % (file_prefix, d * 200 + i)), "wb") as f:
                    f.write(os.urandom(rng.randint(1024, largest)))
    return src


def make_workloads(work, only):
    rng = random.Random(2026)
    loads = {}
    if "A" in only:
        src = os.path.join(work, "A")
        if not os.path.exists(src):
            os.makedirs(src)
            with open(os.path.join(src, "big.bin"), "wb") as f:
                block = os.urandom(1 << 20)
                for _ in range(1024):
                    f.write(block)
        loads["A"] = src
    if "B" in only:
        loads["B"] = make_tree(os.path.join(work, "B"), "d", "f", 100, 8192, rng)
    if "C" in only:
        src = os.path.join(work, "C")
        if not os.path.exists(src):
            os.makedirs(src)
            for i in range(200):
                with open(os.path.join(src, "m%04d.dat" % i), "wb") as f:
                    f.write(os.urandom(1 << 20))
        loads["C"] = src
    if "D" in only:
        src = os.path.join(work, "D")
        if not os.path.exists(src):
            os.makedirs(src)
            for i in range(20000):
                with open(os.path.join(src, "f%05d.dat" % i), "wb") as f:
                    f.write(os.urandom(rng.randint(1024, 8192)))
        loads["D"] = src
    if "E" in only:
        loads["E"] = make_tree(os.path.join(work, "E"), "e", "e", 400, 2048, rng)
    return loads


def timed(cmd, env=None):
    """Runs cmd; gives its wall-clock seconds."""
    start = time.perf_counter()
    proc = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), proc.stderr.decode()))
    return elapsed


def peak_kib(cmd, env):
    """Peak resident memory of one run of cmd, in KiB."""
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, env=env, stdout=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL, stderr=subprocess.PIPE)
    return int(out.stderr.decode().strip().splitlines()[-1])


def flush_and_read_back(out):
    """syncfs of the target, then every copy read from the medium."""
    subprocess.run(["sync", "--file-system", out], check=True)
    for base, _, files in os.walk(out):
        for name in files:
            fd = os.open(os.path.join(base, name), os.O_RDONLY)
            try:
                os.fdatasync(fd)
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
                while os.read(fd, 1 << 20):
                    pass
            finally:
                os.close(fd)


def fresh(out):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    # Let the previous run's writes reach the disk, so that no tool pays
    # for another's write-back.
    os.sync()


def ferrix_command(binary, name, src, out):
    """The ferrix command of a workload and its environment."""
    env = dict(os.environ, FERRIX_DRIVES="S=%s;T=%s" % (src, out))
    # "/s" mirrors the tree, as cp -r does: the same directories and files
    # come out of both tools.
    subdirs = ["/s"] if name in ("B", "E") else []
    return [binary, "S:\\", "T:\\"] + subdirs, env


def run_interleaved(commands, rnd, out, name, times):
    """Runs each tool once into a fresh target; gives their seconds and adds
    them to `times`. The order of the tools turns with each round, so that
    none is always the first to run after the previous workload's clean-up."""
    order = sorted(commands)
    order = order[rnd % len(order):] + order[:rnd % len(order)]
    runs = {}
    for tool in order:
        fresh(out)
        runs[tool] = timed(*commands[tool])
    for tool, secs in runs.items():
        times.setdefault((name, tool), []).append(secs)
    return runs


def baseline_main(args, loads, out):
    """New against old, and old against itself, interleaved."""
    old = os.path.abspath(args.baseline)
    if not os.access(old, os.X_OK):
        sys.exit("not an executable: %s" % old)
    ratios = {}
    times = {}
    for rnd in range(args.rounds):
        for name, src in sorted(loads.items()):
            commands = {
                "new": ferrix_command(FERRIX, name, src, out),
                "old": ferrix_command(old, name, src, out),
                "old-again": ferrix_command(old, name, src, out),
            }
            runs = run_interleaved(commands, rnd, out, name, times)
            for tool in ("new", "old-again"):
                ratios.setdefault((name, tool), []).append(runs[tool] / runs["old"])
            print("round %d %s: new %.3fs  old %.3fs  old-again %.3fs  new/old %.3f  "
                  "old-again/old %.3f" % (rnd + 1, name, runs["new"], runs["old"],
                                          runs["old-again"], runs["new"] / runs["old"],
                                          runs["old-again"] / runs["old"]), flush=True)
    shutil.rmtree(out, ignore_errors=True)
    print("\nmedians of per-round ratios (%d rounds):" % args.rounds)
    print("\n| workload | new s | old s | new / old | old-again / old (noise floor) |")
    print("|---|---|---|---|---|")
    for name in sorted(loads):
        print("| %s | %.3f | %.3f | %.3f | %.3f |" % (
            WORKLOADS[name], statistics.median(times[(name, "new")]),
            statistics.median(times[(name, "old")]), statistics.median(ratios[(name, "new")]),
            statistics.median(ratios[(name, "old-again")])))


def verify_main(args, loads, out):
    results = {}
    for rnd in range(args.rounds):
        for name, src in sorted(loads.items()):
            env = dict(os.environ, FERRIX_DRIVES="S=%s;T=%s" % (src, out))
            copy = [FERRIX, "S:\\", "T:\\"]
            runs = {}
            for tool in (["vt", "copy+read"] if rnd % 2 == 0 else ["copy+read", "vt"]):
                fresh(out)
                if tool == "vt":
                    runs[tool] = timed(copy + ["/vt"], env)
                else:
                    start = time.perf_counter()
                    timed(copy, env)
                    flush_and_read_back(out)
                    runs[tool] = time.perf_counter() - start
            for tool, secs in runs.items():
                results.setdefault((name, tool), []).append(secs)
            ratio = runs["vt"] / runs["copy+read"]
            results.setdefault((name, "ratio"), []).append(ratio)
            print("round %d %s: /vt %.3fs  copy+flush+read %.3fs  ratio %.2f" %
                  (rnd + 1, name, runs["vt"], runs["copy+read"], ratio), flush=True)
    print("\nmedians (ratio: median of the per-round ratios):")
    for name in sorted(loads):
        vt = statistics.median(results[(name, "vt")])
        base = statistics.median(results[(name, "copy+read")])
        ratio = statistics.median(results[(name, "ratio")])
        print("%s: /vt %.3fs  copy+flush+read %.3fs  ratio %.2f" % (name, vt, base, ratio))
    shutil.rmtree(out, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--only", default="A,B,C,D,E")
    ap.add_argument("--verify", action="store_true")
    ap.add_argument("--baseline", metavar="BINARY",
                    help="time this ferrix against another build of it (default workloads B,D,E)")
    args = ap.parse_args()
    if args.baseline and args.only == ap.get_default("only"):
        args.only = "B,D,E"
    only = set(args.only.split(","))
    if args.verify:
        only &= {"A", "C"}
    os.makedirs(args.work, exist_ok=True)
    loads = make_workloads(args.work, only)
    out = os.path.join(args.work, "out")
    if args.verify:
        return verify_main(args, loads, out)
    if args.baseline:
        return baseline_main(args, loads, out)

    ratios = {}
    times = {}
    peaks = {}
    for rnd in range(args.rounds):
        for name, src in sorted(loads.items()):
            commands = {
                "ferrix": ferrix_command(FERRIX, name, src, out),
                "cp": (["cp", "-r", "--preserve=timestamps", src + "/.", out], None),
            }
            if name == "A":
                commands["dd"] = (["dd", "bs=32000", "if=" + os.path.join(src, "big.bin"),
                                   "of=" + os.path.join(out, "big.bin"), "status=none"], None)
            if rnd == 0:
                for tool in ("ferrix", "cp"):
                    fresh(out)
                    peaks[(name, tool)] = peak_kib(*commands[tool])
            runs = run_interleaved(commands, rnd, out, name, times)
            line = "round %d %s: " % (rnd + 1, name) + "  ".join(
                "%s %.3fs" % (t, runs[t]) for t in sorted(runs))
            for base in ("cp", "dd"):
                if base in runs:
                    ratio = runs["ferrix"] / runs[base]
                    ratios.setdefault((name, base), []).append(ratio)
                    line += "  ferrix/%s %.2f" % (base, ratio)
            print(line, flush=True)
    shutil.rmtree(out, ignore_errors=True)
    report(loads, ratios, times, peaks, args.rounds)


def report(loads, ratios, times, peaks, rounds):
    """Medians of the per-round ratios (each round's tools ran side by side,
    so a ratio is not skewed by a slow stretch of the machine), median
    times, and peak memory; then the same as a Markdown table."""
    med = {k: statistics.median(v) for k, v in ratios.items()}
    print("\nmedians of per-round ratios (%d rounds):" % rounds)
    rows = []
    for name in sorted(loads):
        f = statistics.median(times[(name, "ferrix")])
        c = statistics.median(times[(name, "cp")])
        line = "%s: ferrix %.3fs  cp %.3fs  ferrix/cp %.2f" % (name, f, c, med[(name, "cp")])
        dd = ""
        if (name, "dd") in med:
            line += "  ferrix/dd %.2f" % med[(name, "dd")]
            dd = " (%.2f x dd)" % med[(name, "dd")]
        fp, cpk = peaks[(name, "ferrix")], peaks[(name, "cp")]
        line += "  peak ferrix %d KiB, cp %d KiB" % (fp, cpk)
        print(line)
        rows.append("| %s | %.3f | %.3f | %.2f%s | %.1f | %.1f |" % (
            WORKLOADS[name], f, c, med[(name, "cp")], dd, fp / 1024, cpk / 1024))
    if "B" in loads and "E" in loads:
        slope = (peaks[("E", "ferrix")] - peaks[("B", "ferrix")]) * 1024 / 60000
        cp_slope = (peaks[("E", "cp")] - peaks[("B", "cp")]) * 1024 / 60000
        print("peak memory per listed file (E less B, over 60,000 files): ferrix %.0f B, cp %.0f B"
              % (slope, cp_slope))
    print("\n| workload | ferrix s | cp s | ferrix / cp | ferrix peak MiB | cp peak MiB |")
    print("|---|---|---|---|---|---|")
    print("\n".join(rows))


if __name__ == "__main__":
    main()
