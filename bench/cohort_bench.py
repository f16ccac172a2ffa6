"""make cohort's throughput and overhead (make bench runs the overhead part).

1. 20 pairs at 2 mm (ch2bet, 2 x 2 x 2 blocks averaged, against 20 copies
   warped by smooth known deformations): the wall time of the whole cohort
   for JOBS = 1, 3, 5, 7, 15 (threads a job: cores // JOBS), once each;
   then the best JOBS against JOBS=1 (the pairs one after another with
   every thread) in alternation, best, one, best, one, ..., the median of
   the pairwise ratios: pairs an hour.
2. The overhead at 1 mm: 20 pairs (ch2bet against warped copies) one after
   another with every thread, locally and through a single-node Slurm
   cluster of the bench's own (as root; the tests' harness, its slurm.conf
   as tests/cohort starts it), a job a pair (GROUP=1) and with the default
   grouping, the three in turns: the wall time of the cohort less the
   pairs' own registration time (cohort.tsv's seconds), as a share of the
   latter; the engine's start, Octave's start, the QC picture, publishing,
   and on Slurm each job's start and the state polls.
The load average is printed beside every figure.

Usage: /usr/bin/python3 bench/cohort_bench.py BUILD [ROUNDS [PART]]
       (ROUNDS of the alternation, default 3; PART throughput or overhead,
       default both; OVERHEAD_PAIRS, default 20, the overhead's pairs)
"""

import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(PROJECT, "tests", "cohort"))

import cohort_fixtures  # noqa: E402
import slurm_harness  # noqa: E402


def load():
    return os.getloadavg()[0]


def write_pairs(folder, halvings, count, voxel):
    brain = cohort_fixtures.brain(halvings)
    fixed = os.path.join(folder, "fixed.nii.gz")
    cohort_fixtures.write(fixed, brain, voxel=voxel)
    rows = ["name\tfixed\tmoving"]
    for k in range(count):
        moving = os.path.join(folder, f"moving{k}.nii.gz")
        cohort_fixtures.write(moving, cohort_fixtures.forward_warped(brain, 2.0 / voxel * 2, 1 + (k % 3) * 0.5, 0.37 * k),
                              voxel=voxel)
        rows.append(f"pair{k:02d}\tfixed.nii.gz\tmoving{k}.nii.gz")
    table = os.path.join(folder, "pairs.tsv")
    with open(table, "w") as f:
        f.write("\n".join(rows) + "\n")
    return table


def cohort_wall(modules, table, out, jobs, extra=(), env=None):
    """Seconds of one whole cohort run into a fresh OUT, and the pairs' own
    seconds (from cohort.tsv)."""
    command = [sys.executable, os.path.join(PROJECT, "cohort", "cohort.py"), "--pairs", table, "--out", out,
               "--jobs", str(jobs), "--modules", modules] + list(extra)
    start = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    wall = time.monotonic() - start
    if done.returncode != 0:
        raise RuntimeError(done.stdout[-3000:] + done.stderr[-3000:])
    with open(os.path.join(out, "cohort.tsv")) as f:
        lines = f.read().split("\n")[1:]
    own = sum(float(line.split("\t")[2]) for line in lines if line)
    return wall, own


def throughput(modules, work, rounds):
    table = write_pairs(work, 1, 20, 2.0)
    cores = os.cpu_count()
    runs = iter(range(10 ** 6))
    fresh = lambda: os.path.join(work, f"out{next(runs)}")
    print(f"20 pairs at 2 mm, {cores} cores")
    walls = {}
    for jobs in (1, 3, 5, 7, 15):
        before = load()
        wall, own = cohort_wall(modules, table, fresh(), jobs)
        walls[jobs] = wall
        print(f"  JOBS={jobs:2d} ({cores // jobs:2d} threads a job): {wall:6.1f} s, {20 * 3600 / wall:5.0f} pairs an hour "
              f"(load {before:.1f} -> {load():.1f})", flush=True)
    best = min(walls, key=walls.get)
    ratios = []
    for r in range(rounds):
        before = load()
        fast, _ = cohort_wall(modules, table, fresh(), best)
        slow, _ = cohort_wall(modules, table, fresh(), 1)
        ratios.append(slow / fast)
        print(f"  alternation {r + 1}: JOBS={best} {fast:.1f} s, JOBS=1 {slow:.1f} s, ratio {slow / fast:.2f} "
              f"(load {before:.1f} -> {load():.1f})", flush=True)
    print(f"  JOBS={best} against JOBS=1: {statistics.median(ratios):.2f} times the pairs an hour "
          f"(median of {rounds} pairwise ratios)")


def overhead(modules, work, rounds):
    """Local and Slurm in alternation, ROUNDS times each."""
    count = int(os.environ.get("OVERHEAD_PAIRS", "20"))
    table = write_pairs(work, 0, count, 1.0)
    cores = os.cpu_count()
    print(f"{count} pairs at 1 mm one after another, {cores} threads a pair")
    slurm = os.geteuid() == 0 and not slurm_harness.missing_programs(False)
    cluster = slurm_harness.SlurmCluster(os.path.join(work, "cluster"), cpus=cores, memory_mb=16000) if slurm else None
    modes = (("local", []), ("Slurm (no accounting), a job a pair", ["--cluster", "slurm", "--group", "1"]),
             ("Slurm (no accounting), the default grouping", ["--cluster", "slurm"]))
    shares = {where: [] for where, _ in modes}
    try:
        env = None
        if cluster:
            cluster.start()
            env = cluster.environment()
            env.update(SLURM_CPUS=str(cores), SLURM_MEM="4000", SLURM_TIME="30")
        for r in range(rounds):
            for m, (where, extra) in enumerate(modes):
                if extra and not cluster:
                    continue
                before = load()
                wall, own = cohort_wall(modules, table, os.path.join(work, f"{r}-{m}"), 1, extra,
                                        env if extra else None)
                shares[where].append(100 * (wall - own) / own)
                print(f"  {where}: {wall:.1f} s in all, the pairs' own {own:.1f} s: overhead {shares[where][-1]:.1f} % "
                      f"(load {before:.1f} -> {load():.1f})", flush=True)
    finally:
        if cluster:
            cluster.stop()
    for where, values in shares.items():
        if values:
            print(f"  {where}: overhead {statistics.median(values):.1f} % (median of {len(values)})")
    if not cluster:
        print("  Slurm: skipped (needs root and slurmctld, slurmd, munge)")


def main():
    modules = os.path.join(os.path.abspath(sys.argv[1]), "octave")
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    parts = sys.argv[3:] or ["throughput", "overhead"]
    with tempfile.TemporaryDirectory(prefix="cohort-bench-") as work:
        os.makedirs(os.path.join(work, "two"))
        os.makedirs(os.path.join(work, "one"))
        if "throughput" in parts:
            throughput(modules, os.path.join(work, "two"), rounds)
        if "overhead" in parts:
            overhead(modules, os.path.join(work, "one"), rounds)


if __name__ == "__main__":
    main()
