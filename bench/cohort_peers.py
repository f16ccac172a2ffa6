"""A study's 20 pairs at 2 mm registered two ways with the same parallelism:
make cohort (JOBS pairs side by side, cores // JOBS threads each, through
the engine) and elastix's standard registration (affine, then the standard
B-spline set: bench/peers/elastix_standard_affine.txt and
elastix_standard_bspline.txt), JOBS elastix processes side by side on the
same share of threads each, by a plain runner. The two in turn, ours,
elastix, ours, elastix, ...: pairs an hour as the median of the pairwise
ratios, the load beside each. Then one table: per pair both errors against
the known truth inside the brain (pair_errors.m: mean, p95, mm) and both
times, and the totals.

The pairs are made like tests/python/family.py's members (its generator,
seeds of their own): mricron-data's ch2bet, ch2better and ch2 at 2 mm
under random smooth warps (knots 12 to 40 mm, largest displacement a
quarter of the knot spacing, at most 8 mm), a third of them with a rigid
motion and a third with a 10 to 15 mm shift besides; one contrast.

Ours' per-pair seconds are register_files' own (cohort.tsv); elastix's are
its whole process. The totals are whole batches: ours through the engine
with its start, the QC pictures and the publishing; elastix's processes
alone (the runner costs nothing measurable), transformix's field (for the
errors only) not counted.

Usage: /usr/bin/python3 bench/cohort_peers.py BUILD [ROUNDS [JOBS [WORK]]]
       (ROUNDS of the alternation, default 3; JOBS default: one a core;
       WORK keeps the pairs and results, default a temporary folder)
"""

import multiprocessing
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(PROJECT, "tests", "python"))

PAIRS = 20
SOURCES = ("ch2bet", "ch2better", "ch2")
MOTIONS = ("none", "rigid", "shift")
KNOTS = (12, 16, 20, 24, 28, 32, 36, 40)


def members():
    """The 20 pairs as family.py members: every number from the seed."""
    rows = []
    for k in range(PAIRS):
        knots = float(KNOTS[(3 * k) % len(KNOTS)])
        largest = min(8.0, knots / 4)
        m = dict(kind="cohort", source=SOURCES[k % 3], voxel=(2.0, 2.0, 2.0), moving_voxel=(2.0, 2.0, 2.0),
                 knots=knots, largest=largest, motion=MOTIONS[(k // 3) % 3], contrast="t1", seed=5000 + k)
        m["name"] = "c%02d-%s-2-k%g-d%g-%s-t1" % (k + 1, m["source"], knots, largest, m["motion"])
        rows.append(m)
    return rows


def make_pairs(folder):
    import family
    import real_pairs
    todo = [m for m in members() if not os.path.exists(os.path.join(folder, m["name"], "member.txt"))]
    if todo:
        with multiprocessing.get_context("fork").Pool(5, real_pairs.set_threads, (3,)) as pool:
            pool.starmap(family.make_member, [(m, folder, 1) for m in todo])
    return [os.path.join(folder, m["name"]) for m in members()]


def load():
    return os.getloadavg()[0]


def ours_batch(modules, pairs, out, jobs):
    """Seconds of the whole cohort into a fresh OUT; each pair's seconds."""
    table = out + ".tsv"
    with open(table, "w") as f:
        f.write("name\tfixed\tmoving\n")
        for p in pairs:
            f.write(f"{os.path.basename(p)}\t{p}/fixed.nii.gz\t{p}/moving.nii.gz\n")
    command = [sys.executable, os.path.join(PROJECT, "cohort", "cohort.py"), "--pairs", table, "--out", out,
               "--jobs", str(jobs), "--modules", modules]
    start = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True, stdin=subprocess.DEVNULL)
    wall = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError(done.stdout[-3000:] + done.stderr[-3000:])
    with open(os.path.join(out, "cohort.tsv")) as f:
        lines = [line.split("\t") for line in f.read().split("\n")[1:] if line]
    return wall, {line[0]: float(line[2]) for line in lines}


def elastix_pair(pair, out, threads):
    os.makedirs(out, exist_ok=True)
    peers = os.path.join(HERE, "peers")
    command = ["elastix", "-f", f"{pair}/fixed.nii.gz", "-m", f"{pair}/moving.nii.gz",
               "-p", os.path.join(peers, "elastix_standard_affine.txt"),
               "-p", os.path.join(peers, "elastix_standard_bspline.txt"), "-out", out, "-threads", str(threads)]
    start = time.monotonic()
    with open(os.path.join(out, "stdout.txt"), "w") as log:
        rc = subprocess.call(command, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    seconds = time.monotonic() - start
    if rc != 0:
        raise RuntimeError(f"elastix failed on {pair}: see {out}/stdout.txt")
    return seconds


def elastix_batch(pairs, out, jobs, threads):
    """Seconds of JOBS elastix processes side by side over every pair."""
    start = time.monotonic()
    with ThreadPoolExecutor(jobs) as pool:
        seconds = list(pool.map(lambda p: elastix_pair(p, os.path.join(out, os.path.basename(p)), threads), pairs))
    wall = time.monotonic() - start
    return wall, {os.path.basename(p): s for p, s in zip(pairs, seconds)}


def elastix_fields(pairs, out, jobs):
    def field(p):
        folder = os.path.join(out, os.path.basename(p))
        subprocess.run(["transformix", "-def", "all", "-tp", os.path.join(folder, "TransformParameters.1.txt"),
                        "-out", folder], capture_output=True, check=True, stdin=subprocess.DEVNULL)
        name = next(n for n in sorted(os.listdir(folder)) if n.startswith("deformationField.")
                    and n.endswith((".mhd", ".nii", ".nii.gz")))
        return os.path.join(folder, name)
    with ThreadPoolExecutor(jobs) as pool:
        return list(pool.map(field, pairs))


def errors(build, pairs, fields):
    """(mean, p95) a pair for each field list, from one Octave process; the
    names reach it through a file, never its parser."""
    listing = tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False)
    with listing:
        for p, f in zip(pairs, fields):
            listing.write(f"{p}\n{f}\n")
    folders = ("registration", "nifti", "dicom", "metaimage", "nrrd", "images", "safewrite", "bench")
    code = ("addpath(getenv('CP_MODULES')); r = getenv('CP_ROOT'); "
            f"for d = {{{', '.join(repr(d) for d in folders)}}} addpath(fullfile(r, d{{1}})); end; "
            "lines = strsplit(fileread(getenv('CP_LIST')), \"\\n\"); "
            "for k = 1:2:numel(lines) - 1 [m, p] = pair_errors(lines{k}, lines{k + 1}, ''); "
            "printf('%.17g %.17g\\n', m, p); end")
    env = dict(os.environ, CP_MODULES=os.path.join(build, "octave"), CP_ROOT=PROJECT, CP_LIST=listing.name)
    try:
        done = subprocess.run(["octave-cli", "--no-history", "--norc", "--quiet", "--eval", code], env=env,
                              capture_output=True, text=True, check=True, stdin=subprocess.DEVNULL)
    finally:
        os.unlink(listing.name)
    values = [tuple(float(v) for v in line.split()) for line in done.stdout.split("\n") if line.strip()]
    if len(values) != len(pairs):
        raise RuntimeError(f"pair_errors gave {len(values)} lines for {len(pairs)} pairs: {done.stderr[-2000:]}")
    return values


def main():
    build = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    cores = os.cpu_count() or 1
    jobs = int(sys.argv[3]) if len(sys.argv) > 3 else cores
    threads = max(1, cores // jobs)
    work = sys.argv[4] if len(sys.argv) > 4 else None
    holder = None if work else tempfile.TemporaryDirectory(prefix="cohort-peers-")
    work = os.path.abspath(work or holder.name)
    try:
        pairs = make_pairs(os.path.join(work, "pairs"))
        print(f"{PAIRS} pairs at 2 mm, {jobs} side by side on {threads} thread(s) each ({cores} cores); "
              f"ours: make cohort JOBS={jobs}; elastix: standard affine + B-spline, -threads {threads}", flush=True)
        ratios = []
        last = {}
        for r in range(rounds):
            before = load()
            ours_out = os.path.join(work, f"ours{r}")
            el_out = os.path.join(work, f"elastix{r}")
            # A kept WORK's results of an earlier call would be resumed.
            for folder in (ours_out, el_out):
                shutil.rmtree(folder, ignore_errors=True)
            ours_wall, ours_seconds = ours_batch(os.path.join(build, "octave"), pairs, ours_out, jobs)
            middle = load()
            el_wall, el_seconds = elastix_batch(pairs, el_out, jobs, threads)
            ratios.append(el_wall / ours_wall)
            last = dict(ours=(ours_out, ours_seconds), elastix=(el_out, el_seconds))
            print(f"  round {r + 1}: ours {ours_wall:.1f} s ({PAIRS * 3600 / ours_wall:.0f} pairs an hour, load "
                  f"{before:.1f}), elastix {el_wall:.1f} s ({PAIRS * 3600 / el_wall:.0f} pairs an hour, load "
                  f"{middle:.1f} -> {load():.1f}): {el_wall / ours_wall:.2f} times", flush=True)
            if r < rounds - 1:
                for folder in (ours_out, el_out):
                    shutil.rmtree(folder)
        names = [os.path.basename(p) for p in pairs]
        ours_out, ours_seconds = last["ours"]
        el_out, el_seconds = last["elastix"]
        ours_errors = errors(build, pairs, [os.path.join(ours_out, n, "displacement.nii.gz") for n in names])
        el_errors = errors(build, pairs, elastix_fields(pairs, el_out, jobs))
        print(f"\n| pair | ours mean / p95 mm | elastix mean / p95 mm | ours s | elastix s |")
        print("|---|---|---|---|---|")
        smaller = 0
        for n, o, e in zip(names, ours_errors, el_errors):
            smaller += o[0] < e[0] and o[1] < e[1]
            print(f"| {n} | {o[0]:.3f} / {o[1]:.3f} | {e[0]:.3f} / {e[1]:.3f} | {ours_seconds[n]:.1f} | "
                  f"{el_seconds[n]:.1f} |")
        mean = lambda values, k: statistics.mean(v[k] for v in values)
        print(f"| mean | {mean(ours_errors, 0):.3f} / {mean(ours_errors, 1):.3f} | {mean(el_errors, 0):.3f} / "
              f"{mean(el_errors, 1):.3f} | {sum(ours_seconds.values()):.1f} in all | "
              f"{sum(el_seconds.values()):.1f} in all |")
        print(f"\nours' mean and p95 both smaller on {smaller} of {PAIRS} pairs; ours against elastix: "
              f"{statistics.median(ratios):.2f} times the pairs an hour (median of {rounds} pairwise ratios, "
              f"{min(ratios):.2f}-{max(ratios):.2f})")
    finally:
        if holder:
            holder.cleanup()


if __name__ == "__main__":
    main()
