#!/usr/bin/env python3
"""Times ferrix against mtools' mcopy writing onto FAT disk images.

Not a test and not run by CI. Usage, after building (see README):

    python3 bench/image_bench.py [--rounds 7] [--work DIR] [--only G,H]

Workloads (both tools get the same source tree and the same blank image,
made before the timing starts):
    G: 2,000 files of 1-8 KiB in 20 dirs onto a 64 MiB FAT16 image ("/s",
       `mcopy -s`)
    H: 100 files of 1-8 KiB onto a 1.44M diskette image

Each round runs both tools once per workload, in a turning order, each onto
a fresh copy of the blank image; the source tree is read again just before
every timed run, so that neither tool pays for reading it from disk. Prints
the median of the per-round ratios ferrix / mcopy and the median times, and
checks every image written with `fsck.fat -n` and `mdir` after the round.
ferrix commits what it writes so that a crash or power cut never damages
the image; mcopy makes no such promise, so equal time is the bar.
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FERRIX = os.path.join(HERE, "..", "build", "ferrix")
WORKLOADS = {
    "G": "G: 2,000 files of 1-8 KiB in 20 dirs onto a 64 MiB FAT16 image",
    "H": "H: 100 files of 1-8 KiB onto a 1.44M image",
}
MTOOLS_ENV = dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLS_NO_VFAT="1")


def make_tree(src, dirs, per_dir, rng):
    if os.path.exists(src):
        return src
    for d in range(dirs):
        sub = os.path.join(src, "D%03d" % d) if dirs > 1 else src
        os.makedirs(sub, exist_ok=True)
        for i in range(per_dir):
            with open(os.path.join(sub, "F%05d.DAT" % (d * per_dir + i)), "wb") as f:
                f.write(os.urandom(rng.randint(1024, 8192)))
    return src


def blank_image(path, kind):
    if os.path.exists(path):
        os.remove(path)
    if kind == "G":
        subprocess.run(["mkfs.fat", "-F", "16", "-C", path, str(64 * 1024)], check=True,
                       stdout=subprocess.DEVNULL)
    else:
        subprocess.run(["mformat", "-C", "-i", path, "-f", "1440", "::"], check=True,
                       env=MTOOLS_ENV)


def read_tree(src):
    """Reads every source file, so that the timed run finds it in memory."""
    for base, _, files in os.walk(src):
        for name in files:
            with open(os.path.join(base, name), "rb") as f:
                while f.read(1 << 20):
                    pass


def commands(name, src, image):
    ferrix_env = dict(os.environ, FERRIX_DRIVES="S=%s;T=%s" % (src, image))
    ferrix = [FERRIX, "S:\\", "T:\\"] + (["/s"] if name == "G" else [])
    if name == "G":
        mcopy = ["mcopy", "-s", "-i", image] + sorted(
            os.path.join(src, d) for d in os.listdir(src)) + ["::"]
    else:
        mcopy = ["mcopy", "-i", image] + sorted(
            os.path.join(src, f) for f in os.listdir(src)) + ["::"]
    return {"ferrix": (ferrix, ferrix_env), "mcopy": (mcopy, MTOOLS_ENV)}


def timed(cmd, env):
    start = time.perf_counter()
    proc = subprocess.run(cmd, env=env, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit("failed (%d): %s\n%s" % (proc.returncode, " ".join(cmd[:4]),
                                          proc.stderr.decode()))
    return elapsed


def check(image, expected_files):
    fsck = subprocess.run(["timeout", "60", "fsck.fat", "-n", image], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if fsck.returncode != 0:
        sys.exit("fsck.fat -n failed on %s:\n%s" % (image, fsck.stdout.decode()))
    listing = subprocess.run(["mdir", "-/", "-b", "-i", image, "::"], env=MTOOLS_ENV,
                             stdout=subprocess.PIPE, check=True).stdout.decode()
    files = [line for line in listing.splitlines() if line.endswith(".DAT")]
    if len(files) != expected_files:
        sys.exit("%s holds %d files, expected %d" % (image, len(files), expected_files))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--work", default=os.path.join(HERE, "work", "images"))
    parser.add_argument("--only", default="G,H")
    args = parser.parse_args()
    only = args.only.split(",")
    rng = random.Random(2026)
    os.makedirs(args.work, exist_ok=True)
    loads = {}
    if "G" in only:
        loads["G"] = (make_tree(os.path.join(args.work, "G"), 20, 100, rng), 2000)
    if "H" in only:
        loads["H"] = (make_tree(os.path.join(args.work, "H"), 1, 100, rng), 100)
    blanks = {}
    for name in loads:
        blanks[name] = os.path.join(args.work, "blank-%s.img" % name)
        blank_image(blanks[name], name)
    ratios, times = {}, {}
    for rnd in range(args.rounds):
        for name, (src, count) in sorted(loads.items()):
            order = ["ferrix", "mcopy"] if rnd % 2 == 0 else ["mcopy", "ferrix"]
            runs = {}
            for tool in order:
                image = os.path.join(args.work, "%s-%s.img" % (name, tool))
                shutil.copyfile(blanks[name], image)
                os.sync()
                read_tree(src)
                cmd, env = commands(name, src, image)[tool]
                runs[tool] = timed(cmd, env)
                check(image, count)
            for tool, secs in runs.items():
                times.setdefault((name, tool), []).append(secs)
            ratios.setdefault(name, []).append(runs["ferrix"] / runs["mcopy"])
            print("round %d %s: ferrix %.3fs  mcopy %.3fs  ratio %.2f" % (
                rnd + 1, name, runs["ferrix"], runs["mcopy"], runs["ferrix"] / runs["mcopy"]))
    print("\n| workload | ferrix s | mcopy s | ferrix / mcopy (median of %d rounds) |" % args.rounds)
    print("|---|---|---|---|")
    for name in sorted(loads):
        print("| %s | %.3f | %.3f | %.2f |" % (
            WORKLOADS[name], statistics.median(times[(name, "ferrix")]),
            statistics.median(times[(name, "mcopy")]), statistics.median(ratios[name])))


if __name__ == "__main__":
    main()
