#!/usr/bin/env python3
"""Times ferrix against cp (and dd for one big file) on six workloads.

Not a test and not run by CI. How to run: build ferrix first
(`cmake --preset default && cmake --build build --target ferrix -j2`), leave
the machine otherwise idle, then

    python3 bench/copy_bench.py [--rounds 5] [--work DIR] [--only A,B,C,D,E,F] [--files N]
    python3 bench/copy_bench.py --verify [--rounds 5] [--only A,C]
    python3 bench/copy_bench.py --flush-v [--rounds 7]
    python3 bench/copy_bench.py --baseline OLD/ferrix [--rounds 7]

The workloads are built once under --work (bench/work by default) and kept:
A one 1 GiB file, B 20,000 files of 1-8 KiB in 100 directories, C 200 files
of 1 MiB, D 20,000 files of 1-8 KiB in one directory, E 80,000 files of
1-2 KiB in 400 directories, F --files (20,000) files of 100-4,096 bytes with
long names ("a rather long file name 00001.text") in one directory. B and E
are copied with "/s", the others without. ferrix shows F's files under
generated short aliases, so its copies land under lower-case alias names;
only their number and total size are compared with the source's.

Each round runs every tool once per workload, interleaved in an order that
turns with the round, each into a fresh target directory whose parent's
earlier writes have been synced. Just before EVERY timed run, and outside its
timing, every byte of the source tree (and of the tool's executable) is read
through in 1 MiB pieces: this machine pages out page cache left idle for
about a minute, so a source that was "warm" when the round began may
otherwise be read from disk by whichever tool comes last. After each run the
target must hold as many files and bytes as the source, or the run stops.

Wall, user and system time and the peak resident memory of every run come
from a small launcher (compiled once into the work directory with cc) that
forks the tool and reaps it with wait4: a child forked straight from Python
would carry Python's own peak into its ru_maxrss, and a wrapper such as
/usr/bin/time would add its own start-up to the wall time.

The report gives each round's figures and ratios, then per workload the
medians of wall, user, sys and peak memory per tool, the median of the
per-round ratios ferrix/cp (the machine is shared and noisy: tools run side
by side in a round see the same load), ferrix's memory per listed file (E
less B, over their 60,000 extra files), and a Markdown table of it all.

With --verify it times ferrix "/vt" against what the read-back replaces: a
plain ferrix copy, then a flush of the target's file system and a read of
every copy with its cached pages dropped first (default workloads A and C).

With --flush-v it times ferrix "/v" (each copy flushed to the medium before
it is closed) against plain ferrix and cp, interleaved, and prints the
per-round ratios and medians of /v/plain and /v/cp (default workload B).

With --baseline BINARY it times this build's ferrix against another build
(say the previous main's) on the same work, and that other build against
itself as the noise floor: each round runs new, old and old again,
interleaved in a turning order, and prints the median of the per-round
ratios new/old and old-again/old (default workloads B, D and E; add F with
--only, and a smaller --files while its copy time grows faster than its size).

Probing how F scales with the number of files in one directory:

    for n in 1000 2000 3000; do python3 bench/copy_bench.py --only F --files $n; done
"""
import argparse
import collections
import hashlib
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FERRIX = os.path.join(HERE, "..", "build", "ferrix")
ALL_WORKLOADS = "A,B,C,D,E,F"
WORKLOADS = {
    "A": "A: one 1 GiB file",
    "B": "B: 20,000 files of 1-8 KiB in 100 dirs",
    "C": "C: 200 files of 1 MiB",
    "D": "D: 20,000 files in one dir",
    "E": "E: 80,000 files of 1-2 KiB in 400 dirs",
    "F": "F: {:,} files of 100 B-4 KiB, long names, one dir",
}
READ_PIECE = 1 << 20

HEADER = """\
Before every timed run, outside its timing: every byte of the source tree and of the
tool's executable is read through in 1 MiB pieces (this machine pages out page cache
idle for about 60 s). Wall, user, sys and peak memory are the tool's own, from a
launcher that forks it and reaps it with wait4."""

# Forks the command, reaps it with wait4 and writes one line to RESULT-FILE:
# the raw wait status, wall seconds from just before the fork to just after
# the reap, user and system seconds, and ru_maxrss in KiB. A process this
# small keeps the child's ru_maxrss its own: exec records the outgoing
# image's peak, and a child forked from Python would start with Python's.
RUNNER_C = r"""
#include <stdio.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: %s RESULT-FILE COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    FILE *result = fopen(argv[1], "we");
    if (!result) {
        perror(argv[1]);
        return 2;
    }
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return 2;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        perror(argv[2]);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) < 0) {
        perror("wait4");
        return 2;
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    double wall = (double)(end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    fprintf(result, "%d %.9f %ld.%06ld %ld.%06ld %ld\n", status, wall,
            (long)usage.ru_utime.tv_sec, (long)usage.ru_utime.tv_usec,
            (long)usage.ru_stime.tv_sec, (long)usage.ru_stime.tv_usec, usage.ru_maxrss);
    return fclose(result) == 0 ? 0 : 2;
}
"""

Run = collections.namedtuple("Run", "wall user sys peak_kib")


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


def make_flat(src, count, name, smallest, largest, rng):
    """Builds one directory of `count` files named name % (1..count)."""
    if not os.path.exists(src):
        # A half-built directory from an interrupted run must not pass for
        # a whole one: build beside it and rename when complete.
        part = src + ".part"
        shutil.rmtree(part, ignore_errors=True)
        os.makedirs(part)
        for i in range(1, count + 1):
            with open(os.path.join(part, name % i), "wb") as f:
                f.write(os.urandom(rng.randint(smallest, largest)))
        os.rename(part, src)
    return src


def make_workloads(work, only, files):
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
    if "F" in only:
        # Its own generator, so that F's sizes depend only on --files and
        # the other workloads' sizes not at all on whether F is built.
        loads["F"] = make_flat(os.path.join(work, "F-%d" % files), files,
                               "a rather long file name %05d.text", 100, 4096,
                               random.Random("F-%d" % files))
    return loads


def workload_title(name, files):
    return WORKLOADS[name].format(files)


def runner_binary(work):
    """The launcher, compiled into the work directory when its source changes."""
    digest = hashlib.sha256(RUNNER_C.encode()).hexdigest()[:12]
    binary = os.path.join(work, ".runner-" + digest)
    if os.access(binary, os.X_OK):
        return binary
    compiler = shutil.which("cc") or shutil.which("gcc")
    if not compiler:
        sys.exit("no C compiler (cc or gcc) for the launcher")
    source = binary + ".c"
    with open(source, "w") as f:
        f.write(RUNNER_C)
    subprocess.run([compiler, "-O2", "-Wall", "-o", binary + ".tmp", source], check=True)
    os.rename(binary + ".tmp", binary)
    return binary


def tree_summary(root):
    """Number of regular files under root and their total size."""
    files = size = 0
    for base, _, names in os.walk(root):
        for name in names:
            st = os.lstat(os.path.join(base, name))
            files += 1
            size += st.st_size
    return files, size


def read_through(paths):
    """Reads every byte of the given files and trees, so that the next run
    finds them in the page cache however long they sat idle before."""
    buf = bytearray(READ_PIECE)
    for path in paths:
        if os.path.isdir(path):
            files = (os.path.join(base, n) for base, _, names in os.walk(path) for n in names)
        else:
            files = [path]
        for name in files:
            with open(name, "rb", buffering=0) as f:
                while f.readinto(buf):
                    pass


def executable(cmd):
    return shutil.which(cmd[0]) or cmd[0]


class Bench:
    """Runs commands through the launcher, each after a fresh target and a
    read through its source."""

    def __init__(self, work, out):
        self.runner = runner_binary(work)
        self.out = out
        self.result = os.path.join(work, ".run-result")

    def fresh(self):
        shutil.rmtree(self.out, ignore_errors=True)
        os.makedirs(self.out)
        # Let the previous run's writes reach the disk, so that no tool pays
        # for another's write-back.
        os.sync()

    def run(self, cmd, env, src):
        """Readies the target and the source, then runs cmd; gives its Run."""
        self.fresh()
        read_through([src, executable(cmd)])
        with tempfile.TemporaryFile() as err:
            proc = subprocess.run([self.runner, self.result] + cmd, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=err)
            err.seek(0)
            message = err.read().decode(errors="replace")
        if proc.returncode != 0:
            sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd), message))
        with open(self.result) as f:
            status, wall, user, system, peak = f.read().split()
        return Run(float(wall), float(user), float(system), int(peak))

    def check(self, cmd, expect):
        """Stops the benchmark when a copy left out files or bytes: its time
        would not be the time of the work."""
        got = tree_summary(self.out)
        if got != expect:
            sys.exit("%s copied %d files, %d bytes; the source has %d files, %d bytes"
                     % (" ".join(cmd), got[0], got[1], expect[0], expect[1]))

    def interleaved(self, commands, rnd, src, expect, runs):
        """Runs each tool once; adds its Run to runs[tool] and gives this
        round's Runs. The order turns with each round, so that none is
        always the first to run after the previous workload's clean-up."""
        order = sorted(commands)
        order = order[rnd % len(order):] + order[:rnd % len(order)]
        this_round = {}
        for tool in order:
            cmd, env = commands[tool]
            this_round[tool] = self.run(cmd, env, src)
            self.check(cmd, expect)
        for tool, run in this_round.items():
            runs.setdefault(tool, []).append(run)
        return this_round

    def clean(self):
        shutil.rmtree(self.out, ignore_errors=True)


def ferrix_command(binary, name, src, out):
    """The ferrix command of a workload and its environment."""
    env = dict(os.environ, FERRIX_DRIVES="S=%s;T=%s" % (src, out))
    # "/s" mirrors the tree, as cp -r does: the same directories and files
    # come out of both tools.
    subdirs = ["/s"] if name in ("B", "E") else []
    return [binary, "S:\\", "T:\\"] + subdirs, env


def cp_command(src, out):
    return ["cp", "-r", "--preserve=timestamps", src + "/.", out], None


def describe(run):
    return "%.3fs (u %.3f s %.3f, %.1f MiB)" % (run.wall, run.user, run.sys, run.peak_kib / 1024)


def medians(runs):
    """Median wall, user, sys and peak of a tool's runs."""
    return Run(*(statistics.median(getattr(r, f) for r in runs) for f in Run._fields))


def ratio_medians(ratios):
    return {k: statistics.median(v) for k, v in ratios.items()}


def baseline_main(args, bench, loads, out):
    """New against old, and old against itself, interleaved."""
    old = os.path.abspath(args.baseline)
    if not os.access(old, os.X_OK):
        sys.exit("not an executable: %s" % old)
    ratios = {}
    runs = {}
    for rnd in range(args.rounds):
        for name, (src, expect) in sorted(loads.items()):
            commands = {
                "new": ferrix_command(FERRIX, name, src, out),
                "old": ferrix_command(old, name, src, out),
                "old-again": ferrix_command(old, name, src, out),
            }
            r = bench.interleaved(commands, rnd, src, expect, runs.setdefault(name, {}))
            for tool in ("new", "old-again"):
                ratios.setdefault((name, tool), []).append(r[tool].wall / r["old"].wall)
            print("round %d %s: new %s  old %s  old-again %s  new/old %.3f  old-again/old %.3f"
                  % (rnd + 1, name, describe(r["new"]), describe(r["old"]),
                     describe(r["old-again"]), r["new"].wall / r["old"].wall,
                     r["old-again"].wall / r["old"].wall), flush=True)
    bench.clean()
    med = ratio_medians(ratios)
    print("\nmedians of per-round ratios (%d rounds):" % args.rounds)
    print("\n| workload | new s | old s | new / old | old-again / old (noise floor) "
          "| new user / sys s | old user / sys s | peak MiB new / old |")
    print("|---|---|---|---|---|---|---|---|")
    for name in sorted(loads):
        new, old_run = medians(runs[name]["new"]), medians(runs[name]["old"])
        print("| %s | %.3f | %.3f | %.3f | %.3f | %.3f / %.3f | %.3f / %.3f | %.1f / %.1f |" % (
            workload_title(name, args.files), new.wall, old_run.wall, med[(name, "new")],
            med[(name, "old-again")], new.user, new.sys, old_run.user, old_run.sys,
            new.peak_kib / 1024, old_run.peak_kib / 1024))


def flush_and_read_back(out):
    """syncfs of the target, then every copy read from the medium."""
    subprocess.run(["sync", "--file-system", out], check=True)
    for base, _, files in os.walk(out):
        for name in files:
            fd = os.open(os.path.join(base, name), os.O_RDONLY)
            try:
                os.fdatasync(fd)
                os.posix_fadvise(fd, 0, 0, os.POSIX_FADV_DONTNEED)
                while os.read(fd, READ_PIECE):
                    pass
            finally:
                os.close(fd)


def verify_main(args, bench, loads, out):
    results = {}
    for rnd in range(args.rounds):
        for name, (src, expect) in sorted(loads.items()):
            copy, env = ferrix_command(FERRIX, name, src, out)
            runs = {}
            for tool in (["vt", "copy+read"] if rnd % 2 == 0 else ["copy+read", "vt"]):
                if tool == "vt":
                    runs[tool] = bench.run(copy + ["/vt"], env, src).wall
                    bench.check(copy, expect)
                else:
                    plain = bench.run(copy, env, src).wall
                    start = time.perf_counter()
                    flush_and_read_back(out)
                    runs[tool] = plain + time.perf_counter() - start
                    bench.check(copy, expect)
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
    bench.clean()


def flush_v_main(args, bench, loads, out):
    """ferrix "/v" against plain ferrix and cp, interleaved."""
    ratios = {}
    runs = {}
    for rnd in range(args.rounds):
        for name, (src, expect) in sorted(loads.items()):
            plain, env = ferrix_command(FERRIX, name, src, out)
            commands = {"plain": (plain, env), "/v": (plain + ["/v"], env),
                        "cp": cp_command(src, out)}
            r = bench.interleaved(commands, rnd, src, expect, runs.setdefault(name, {}))
            for base in ("plain", "cp"):
                ratios.setdefault((name, base), []).append(r["/v"].wall / r[base].wall)
            print("round %d %s: /v %s  plain %s  cp %s  /v/plain %.2f  /v/cp %.2f"
                  % (rnd + 1, name, describe(r["/v"]), describe(r["plain"]), describe(r["cp"]),
                     r["/v"].wall / r["plain"].wall, r["/v"].wall / r["cp"].wall), flush=True)
    bench.clean()
    med = ratio_medians(ratios)
    print("\nmedians (%d rounds; ratios: medians of the per-round ratios):" % args.rounds)
    for name in sorted(loads):
        print("%s: /v %s  plain %s  cp %s  /v/plain %.2f  /v/cp %.2f" % (
            name, describe(medians(runs[name]["/v"])), describe(medians(runs[name]["plain"])),
            describe(medians(runs[name]["cp"])), med[(name, "plain")], med[(name, "cp")]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--work", default=os.path.join(HERE, "work"))
    ap.add_argument("--only", default=ALL_WORKLOADS,
                    help="workloads, comma-separated (default %s; --verify A,C; "
                         "--flush-v B; --baseline B,D,E)" % ALL_WORKLOADS)
    ap.add_argument("--files", type=int, default=20000,
                    help="number of files of workload F (default 20000)")
    mode = ap.add_mutually_exclusive_group()
    mode.add_argument("--verify", action="store_true",
                      help='time "/vt" against a copy, a flush and an uncached read')
    mode.add_argument("--flush-v", action="store_true",
                      help='time "/v" against plain ferrix and cp')
    mode.add_argument("--baseline", metavar="BINARY",
                      help="time this ferrix against another build of it")
    args = ap.parse_args()
    if args.files < 1 or args.files > 99999:
        sys.exit("--files: 1 to 99999")
    if args.only == ap.get_default("only"):
        if args.baseline:
            args.only = "B,D,E"
        elif args.flush_v:
            args.only = "B"
    only = set(args.only.split(","))
    unknown = only - set(WORKLOADS)
    if unknown:
        sys.exit("unknown workloads: %s" % ",".join(sorted(unknown)))
    if args.verify:
        only &= {"A", "C"}
    work = os.path.abspath(args.work)
    os.makedirs(work, exist_ok=True)
    loads = {name: (src, tree_summary(src))
             for name, src in make_workloads(work, only, args.files).items()}
    out = os.path.join(work, "out")
    bench = Bench(work, out)
    print(HEADER + "\n", flush=True)
    if args.verify:
        return verify_main(args, bench, loads, out)
    if args.baseline:
        return baseline_main(args, bench, loads, out)
    if args.flush_v:
        return flush_v_main(args, bench, loads, out)

    ratios = {}
    runs = {}
    for rnd in range(args.rounds):
        for name, (src, expect) in sorted(loads.items()):
            commands = {
                "ferrix": ferrix_command(FERRIX, name, src, out),
                "cp": cp_command(src, out),
            }
            if name == "A":
                commands["dd"] = (["dd", "bs=32000", "if=" + os.path.join(src, "big.bin"),
                                   "of=" + os.path.join(out, "big.bin"), "status=none"], None)
            r = bench.interleaved(commands, rnd, src, expect, runs.setdefault(name, {}))
            line = "round %d %s: " % (rnd + 1, name) + "  ".join(
                "%s %s" % (t, describe(r[t])) for t in sorted(r))
            for base in ("cp", "dd"):
                if base in r:
                    ratio = r["ferrix"].wall / r[base].wall
                    ratios.setdefault((name, base), []).append(ratio)
                    line += "  ferrix/%s %.2f" % (base, ratio)
            print(line, flush=True)
    bench.clean()
    report(loads, ratios, runs, args)


def report(loads, ratios, runs, args):
    """Medians of the per-round ratios (each round's tools ran side by side,
    so a ratio is not skewed by a slow stretch of the machine), and of each
    tool's wall, user and sys times and peak memory; then a Markdown table."""
    med = ratio_medians(ratios)
    print("\nmedians (%d rounds; ratios: medians of the per-round ratios):" % args.rounds)
    rows = []
    tool_medians = {name: {tool: medians(r) for tool, r in runs[name].items()} for name in loads}
    for name in sorted(loads):
        f, c = tool_medians[name]["ferrix"], tool_medians[name]["cp"]
        line = "%s: ferrix %s  cp %s  ferrix/cp %.2f" % (name, describe(f), describe(c),
                                                          med[(name, "cp")])
        dd = ""
        if (name, "dd") in med:
            line += "  dd %s  ferrix/dd %.2f" % (describe(tool_medians[name]["dd"]),
                                                 med[(name, "dd")])
            dd = " (%.2f x dd)" % med[(name, "dd")]
        print(line)
        rows.append("| %s | %.3f | %.3f | %.2f%s | %.3f / %.3f | %.3f / %.3f | %.1f / %.1f |" % (
            workload_title(name, args.files), f.wall, c.wall, med[(name, "cp")], dd, f.user,
            f.sys, c.user, c.sys, f.peak_kib / 1024, c.peak_kib / 1024))
    if "B" in loads and "E" in loads:
        extra = loads["E"][1][0] - loads["B"][1][0]
        slopes = [(tool_medians["E"][t].peak_kib - tool_medians["B"][t].peak_kib) * 1024 / extra
                  for t in ("ferrix", "cp")]
        print("median peak memory per listed file (E less B, over %s files): ferrix %.0f B, "
              "cp %.0f B" % (format(extra, ","), slopes[0], slopes[1]))
    print("\n| workload | ferrix s | cp s | ferrix / cp | ferrix user / sys s | cp user / sys s "
          "| peak MiB ferrix / cp |")
    print("|---|---|---|---|---|---|---|")
    print("\n".join(rows))


if __name__ == "__main__":
    main()
