"""make cohort: every pair of a table registered by the engine, locally or
on Slurm, resumable; then OUT/cohort.tsv and OUT/report.html.

Usage: cohort.py --pairs pairs.tsv --out OUT [--jobs N] [--cluster slurm]
                 [--group N] [--modules BUILD/octave]
Slurm settings from the environment: SLURM_PARTITION, SLURM_TIME
(minutes a pair), SLURM_MEM (MB), SLURM_CPUS (threads a pair),
SLURM_ACCOUNT, SLURM_MAX_JOBS (submitted at once); SLURM_CONF as for every
Slurm command. --group N (make's GROUP=N): N pairs one after another in
each Slurm job; by default as few jobs as still fill every slot of the
partition (slurm_cluster.default_group).
"""

import argparse
import base64
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import cohort_table  # noqa: E402
import pair_table  # noqa: E402
import report_page  # noqa: E402
import run_pair  # noqa: E402
import slurm_cluster  # noqa: E402

PROJECT = os.path.dirname(HERE)


# A 1 mm pair's peak (0.7 to 1.05 GB measured), with room.
MEMORY_A_JOB = 1.5 * 2 ** 30


def default_jobs(cores):
    """Jobs side by side that register the most pairs an hour: one a core,
    on one thread each (bench/cohort_bench.py: on 15 cores 15 jobs gave 3.3
    to 5.2 times the pairs an hour of one job on 15 threads, and more than
    3, 5 or 7 jobs), as far as the memory available holds them."""
    try:
        with open("/proc/meminfo") as f:
            available = next(int(line.split()[1]) * 1024 for line in f if line.startswith("MemAvailable:"))
    except (OSError, StopIteration, ValueError):
        return cores
    return max(1, min(cores, int(available // MEMORY_A_JOB)))


class CohortError(Exception):
    pass


def update_link(link, target):
    """LINK points at TARGET and carries its time: the engine reads a
    link's own time, and a newer file must rerun its pair (a path that
    changed reruns it through the rule's params)."""
    try:
        same = os.readlink(link) == target
    except OSError:
        same = False
    if not same:
        temp = f"{link}.partial-{os.getpid()}"
        if os.path.lexists(temp):
            os.unlink(temp)
        os.symlink(target, temp)
        os.rename(temp, link)
    try:
        s = os.stat(target)
    except OSError:
        return
    if os.lstat(link).st_mtime_ns != s.st_mtime_ns:
        os.utime(link, ns=(s.st_atime_ns, s.st_mtime_ns), follow_symlinks=False)


def clear_work(work, cluster_minutes):
    """Removes what killed pairs left in WORK. Locally every writer died
    with its run; a Slurm job of a killed run may still be writing, up to
    its time limit."""
    os.makedirs(work, exist_ok=True)
    now = time.time()
    for entry in os.listdir(work):
        path = os.path.join(work, entry)
        try:
            age = now - os.lstat(path).st_mtime
        except OSError:
            continue
        if not cluster_minutes or age > 60 * cluster_minutes + 600:
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path, ignore_errors=True)
            else:
                os.unlink(path)


def settle_outcome(out, key):
    """A failed pair's outcome goes, so that the engine runs it again; a done
    pair without one (a folder of a version before outcomes, or a run
    killed between the two files) gets it, with the figures' time. A done
    pair is done whatever the engine noted: a run killed while a job of
    several pairs ran has the engine's mark of a job begun on every pair of
    that job, and the engine would run them all again."""
    outcome_name = f".cohort/pairs/{key}/outcome"
    figures = os.path.join(out, ".cohort", "pairs", key, "figures.tsv")
    outcome = os.path.join(out, outcome_name)
    done = os.path.exists(figures)
    if os.path.exists(outcome) and not done:
        os.unlink(outcome)
    elif done and not os.path.exists(outcome):
        run_pair.write_whole(outcome, "done\n")
        s = os.stat(figures)
        os.utime(outcome, ns=(s.st_atime_ns, s.st_mtime_ns))
    if done:
        # Snakemake 7's mark: a file named by the output's URL-safe base64.
        mark = os.path.join(out, ".snakemake", "incomplete", base64.urlsafe_b64encode(outcome_name.encode()).decode())
        if os.path.isfile(mark):
            os.unlink(mark)


def prepare_state(out, pairs, settings):
    state = os.path.join(out, ".cohort")
    clear_work(os.path.join(state, "work"), settings["minutes"])
    for pair in pairs:
        settle_outcome(out, pair["key"])
        folder = os.path.join(state, "inputs", pair["key"])
        os.makedirs(folder, exist_ok=True)
        update_link(os.path.join(folder, "fixed"), pair["fixed"])
        update_link(os.path.join(folder, "moving"), pair["moving"])
    document = dict(settings)
    document["pairs"] = {p["key"]: p for p in pairs}
    cohort_table.write_whole(os.path.join(state, "pairs.json"), json.dumps(document, indent=1))


def done_times(out, pairs):
    times = {}
    for pair in pairs:
        try:
            times[pair["key"]] = os.stat(os.path.join(out, ".cohort", "pairs", pair["key"], "figures.tsv")).st_mtime_ns
        except OSError:
            pass
    return times


def lock(out):
    handle = open(os.path.join(out, ".cohort", "lock"), "w")
    try:
        fcntl.flock(handle, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError:
        raise CohortError(f"another cohort run is working in {out}")
    return handle


def run_cohort(pairs, out, jobs=None, cluster=None, modules=None, title=None, log=sys.stderr, group=None):
    """Register PAIRS into OUT; returns the table's rows. Raises CohortError
    before anything runs when the settings are refused. GROUP: pairs a
    Slurm job (None: slurm_cluster.default_group's)."""
    out = os.path.abspath(out)
    cores = os.cpu_count() or 1
    jobs = jobs or default_jobs(cores)
    if jobs < 1:
        raise CohortError("JOBS must be a whole number of at least 1")
    settings = {"project": PROJECT, "modules": os.path.abspath(modules or os.path.join(PROJECT, "build", "octave")),
                "octave": shutil.which("octave-cli") or "octave-cli"}
    if cluster == "slurm":
        try:
            slurm = slurm_cluster.settings_from_environment()
        except ValueError as e:
            raise CohortError(str(e))
        settings.update(threads=slurm["cpus"], mem_mb=slurm["mem_mb"], minutes=slurm["minutes"])
        for path in (out, PROJECT):
            if not re.fullmatch(r"[A-Za-z0-9_./+,:@%=-]+", path):
                raise CohortError(f"on Slurm the engine passes {path} through sbatch's command line: "
                                  "use a folder whose path has only letters, digits and _ . / + , : @ % = -")
    elif cluster:
        raise CohortError(f"CLUSTER={cluster}: only slurm is known")
    elif group is not None:
        raise CohortError("GROUP puts pairs together in a Slurm job: it needs CLUSTER=slurm")
    else:
        threads = max(1, cores // jobs)
        settings.update(threads=threads, mem_mb=0, minutes=0)
    if not os.path.isdir(settings["modules"]):
        raise CohortError(f"the modules are not built: no folder {settings['modules']} (make build)")
    os.makedirs(os.path.join(out, ".cohort"), exist_ok=True)
    held = lock(out)
    try:
        prepare_state(out, pairs, settings)
        before = done_times(out, pairs)
        engine_program = shutil.which("snakemake")
        if not engine_program:
            raise CohortError("snakemake is missing: apt-get install snakemake")
        command = [engine_program, "--snakefile", os.path.join(HERE, "Snakefile"),
                   "--directory", out, "--keep-going", "--rerun-incomplete", "--nolock"]
        env = dict(os.environ)
        if cluster == "slurm":
            if group is None:
                waiting = len(pairs) - len(before)
                group = slurm_cluster.default_group(slurm, waiting)
            command += slurm_cluster.engine_arguments(slurm, HERE, log, out, group)
            env.setdefault("USER", slurm_cluster.user_name())
            # The engine's cluster mode (7.21 to 7.32) sleeps 10 s between
            # rounds of state checks, 1 s under CI=true, which changes
            # nothing else it does: up to 10 s a pair otherwise.
            env["CI"] = "true"
        else:
            command += ["--cores", str(jobs * settings["threads"])]
        # The engine dies with this process, its jobs with it (run_pair.py):
        # no orphan writes beside the next run.
        engine = subprocess.call(command, cwd=out, env=env, stdin=subprocess.DEVNULL,
                                 preexec_fn=run_pair.dying_with_this_process())
        after = done_times(out, pairs)
        rows = cohort_table.pair_rows(out, pairs)
        cohort_table.write_table(os.path.join(out, "cohort.tsv"), rows)
        report_page.write_report(os.path.join(out, "report.html"), rows, title or f"cohort {os.path.basename(out)}")
        kept = sum(1 for k in after if before.get(k) == after[k])
        ran = sum(1 for k in after if before.get(k) != after[k])
        failed = sum(1 for r in rows if r["status"] != "done")
        if ran == 0 and failed == 0:
            log.write(f"cohort: all {kept} pairs were done already; nothing ran\n")
        else:
            log.write(f"cohort: {ran} pairs registered in this run, {kept} done already (not run again), "
                      f"{failed} failed\n")
        for r in rows:
            if r["status"] != "done":
                log.write(f"  failed: {r['name']}: {r['error']}\n")
        log.write(f"cohort: {os.path.join(out, 'cohort.tsv')}, {os.path.join(out, 'report.html')}\n")
        if engine != 0 and failed == 0:
            raise CohortError(f"the engine exited with status {engine}")
        return rows
    finally:
        held.close()


def main():
    parser = argparse.ArgumentParser(description="Register every pair of a table (make cohort).")
    parser.add_argument("--pairs", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--jobs", default="")
    parser.add_argument("--cluster", default="")
    parser.add_argument("--group", default="")
    parser.add_argument("--modules", default=None)
    args = parser.parse_args()
    try:
        for name, value in (("JOBS", args.jobs), ("GROUP", args.group)):
            if value and not re.fullmatch(r"[1-9][0-9]*", value):
                raise CohortError(f"{name}={value}: a whole number of at least 1")
        pairs = pair_table.read_pairs(args.pairs)
        rows = run_cohort(pairs, args.out, int(args.jobs) if args.jobs else None, args.cluster or None,
                          args.modules, group=int(args.group) if args.group else None)
    except (pair_table.TableError, CohortError) as e:
        sys.stderr.write(f"cohort: {e}\n")
        return 2
    return 0 if all(r["status"] == "done" for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
