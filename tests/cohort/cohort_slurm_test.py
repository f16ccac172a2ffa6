"""make cohort CLUSTER=slurm on a single-node cluster of the test's own,
once with accounting (slurmdbd on MariaDB: the engine's Slurm executor)
and once without (sbatch and scontrol): the local run's bits, the failed
pair named, and a job cancelled or requeued while it writes (as
pre-emption does) leaving no partial output and run again; and pairs
grouped in a job (GROUP, and the default on a node that runs one pair at
a time): the same bits, a failed pair failing no other of its job, a
cancelled group run again, resume pair by pair, also after a run killed
while a group's job runs. Needs root and Debian's slurmctld,
slurmd, slurm-client, munge (and slurmdbd, mariadb-server); skipped, saying
why, without them.

Usage: cohort_slurm_test.py MODULES [CASE WORDS...]
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from cohort_run import (OUTPUTS, expect, file_stamps, make_images, read_table, run_cases, run_cohort, same_bits,
                        write_table)
import slurm_harness


def cluster_case(accounting, path, executor="", interrupt=("scancel",)):
    def case(ctx, folder):
        cluster = slurm_harness.SlurmCluster(os.path.join(folder, "cluster"), accounting=accounting)
        run = None
        try:
            cluster.start()
            env = cluster.environment()
            env.update(SLURM_CPUS=str(min(2, cluster.cpus)), SLURM_MEM="1000", SLURM_TIME="10", SLURM_PARTITION="cohort",
                       COHORT_SLURM_EXECUTOR=executor)
            out = os.path.join(folder, "out")
            run = run_cohort(ctx["modules"], ctx["table"], out, extra=["--cluster", "slurm"], env=env, wait=False)
            cancelled = cancel_while_writing(cluster, out, run, interrupt) if interrupt else None
            log = run.communicate(timeout=300)[0]
            expect(f"cohort: Slurm {path}" in log, f"not the path '{path}': {log}")
            expect(run.returncode == 1, f"exit {run.returncode}: {log}")
            rows = read_table(os.path.join(out, "cohort.tsv"))
            expect(rows["bad"]["status"] == "failed" and ctx["broken"] in rows["bad"]["error"], f"bad: {rows['bad']}")
            for name in ctx["names"]:
                expect(rows[name]["status"] == "done", f"{name}: {rows[name]}")
                expect(set(os.listdir(os.path.join(out, name))) == set(OUTPUTS), f"{name}'s files")
                problem = same_bits(os.path.join(out, name), os.path.join(ctx["local"], name))
                expect(problem is None, problem)
            wanted = sorted(ctx["names"] + [".cohort", ".snakemake", "cohort.tsv", "report.html"])
            expect(sorted(os.listdir(out)) == wanted, f"OUT holds {sorted(os.listdir(out))}")
            expect(cancelled is not False, "no job was caught writing to cancel it")
        finally:
            if run is not None and run.poll() is None:
                os.killpg(run.pid, 9)
                run.wait()
            cluster.stop()
    return case


def check_outputs(ctx, out, log):
    """The failed pair alone failed, the others have the local run's bits,
    and OUT holds nothing else."""
    rows = read_table(os.path.join(out, "cohort.tsv"))
    expect(rows["bad"]["status"] == "failed" and ctx["broken"] in rows["bad"]["error"], f"bad: {rows['bad']}: {log}")
    for name in ctx["names"]:
        expect(rows[name]["status"] == "done", f"{name}: {rows[name]}: {log}")
        expect(set(os.listdir(os.path.join(out, name))) == set(OUTPUTS), f"{name}'s files")
        problem = same_bits(os.path.join(out, name), os.path.join(ctx["local"], name))
        expect(problem is None, problem)
    wanted = sorted(ctx["names"] + [".cohort", ".snakemake", "cohort.tsv", "report.html"])
    expect(sorted(os.listdir(out)) == wanted, f"OUT holds {sorted(os.listdir(out))}")


def grouped_case(ctx, folder):
    """GROUP=2 with the failed pair in a job beside a good one and a group
    cancelled while it writes; a second run registers nothing again; the
    default groups every pair in one job where the node runs one at a
    time."""
    cluster = slurm_harness.SlurmCluster(os.path.join(folder, "cluster"))
    run = None
    try:
        cluster.start()
        env = cluster.environment()
        env.update(SLURM_CPUS=str(min(2, cluster.cpus)), SLURM_MEM="1000", SLURM_TIME="10", SLURM_PARTITION="cohort")
        out = os.path.join(folder, "out")
        run = run_cohort(ctx["modules"], ctx["table"], out, extra=["--cluster", "slurm", "--group", "2"], env=env,
                         wait=False)
        cancelled = cancel_while_writing(cluster, out, run, ("scancel",))
        log = run.communicate(timeout=300)[0]
        expect(run.returncode == 1 and "up to 2 pairs a Slurm job" in log, f"exit {run.returncode}: {log}")
        expect(cancelled, "no job was caught writing to cancel it")
        check_outputs(ctx, out, log)
        done = {k: v for k, v in file_stamps(out).items() if k.split("/")[0] in ctx["names"]}
        rc, log = run_cohort(ctx["modules"], ctx["table"], out, extra=["--cluster", "slurm", "--group", "2"], env=env)
        expect(rc == 1 and "0 pairs registered in this run, 3 done already" in log, f"resumed: exit {rc}: {log}")
        again = file_stamps(out)
        expect(all(again.get(k) == v for k, v in done.items()), "a done pair's file was rewritten")
        check_outputs(ctx, out, log)
        env["SLURM_CPUS"] = str(cluster.cpus)
        whole = os.path.join(folder, "whole")
        rc, log = run_cohort(ctx["modules"], ctx["table"], whole, extra=["--cluster", "slurm"], env=env)
        expect(rc == 1 and "up to 4 pairs a Slurm job" in log, f"the default grouping: exit {rc}: {log}")
        check_outputs(ctx, whole, log)
    finally:
        if run is not None and run.poll() is None:
            os.killpg(run.pid, 9)
            run.wait()
        cluster.stop()


def killed_mid_group(ctx, folder):
    """The run killed (SIGKILL to its process group: the engine too) once a
    job of four pairs has finished one: the job goes on; the next run keeps
    every pair it finished and registers nothing again."""
    cluster = slurm_harness.SlurmCluster(os.path.join(folder, "cluster"))
    run = None
    try:
        cluster.start()
        env = cluster.environment()
        env.update(SLURM_CPUS=str(cluster.cpus), SLURM_MEM="1000", SLURM_TIME="10", SLURM_PARTITION="cohort")
        out = os.path.join(folder, "out")
        extra = ["--cluster", "slurm", "--group", "4"]
        run = run_cohort(ctx["modules"], ctx["table"], out, extra=extra, env=env, wait=False)
        pairs = os.path.join(out, ".cohort", "pairs")
        deadline = time.monotonic() + 300
        while time.monotonic() < deadline and run.poll() is None and not (
                os.path.isdir(pairs) and any(os.path.exists(os.path.join(pairs, k, "figures.tsv")) for k in os.listdir(pairs))):
            time.sleep(0.005)
        expect(run.poll() is None, "the run ended before a pair was done")
        os.killpg(run.pid, 9)
        run.wait()
        while time.monotonic() < deadline and cluster.run("squeue", "--noheader", check=False).stdout.strip():
            time.sleep(0.2)
        marks = os.path.join(out, ".snakemake", "incomplete")
        expect(os.path.isdir(marks) and os.listdir(marks), "the engine left no mark of the job it ran")
        done = {k: v for k, v in file_stamps(out).items() if k.split("/")[0] in ctx["names"]}
        rc, log = run_cohort(ctx["modules"], ctx["table"], out, extra=extra, env=env)
        expect(rc == 1 and "0 pairs registered in this run, 3 done already" in log, f"resumed: exit {rc}: {log}")
        again = file_stamps(out)
        expect(all(again.get(k) == v for k, v in done.items()), "a pair the killed run's job finished ran again")
        check_outputs(ctx, out, log)
    finally:
        if run is not None and run.poll() is None:
            os.killpg(run.pid, 9)
            run.wait()
        cluster.stop()


def cancel_while_writing(cluster, out, run, interrupt):
    """Once a pair is caught writing its work folder, INTERRUPT (scancel,
    or scontrol requeue: pre-emption either way) a running job; True when
    one was."""
    work = os.path.join(out, ".cohort", "work")
    deadline = time.monotonic() + 300
    while time.monotonic() < deadline and run.poll() is None:
        if os.path.isdir(work) and any(os.listdir(os.path.join(work, d)) for d in os.listdir(work)
                                       if not d.endswith(".files") and os.path.isdir(os.path.join(work, d))):
            running = cluster.run("squeue", "--noheader", "--states", "RUNNING", "--format", "%i",
                                  check=False).stdout.split()
            if running:
                cluster.run(*interrupt, running[0], check=False)
                if interrupt[-1] == "requeue":
                    release_requeued(cluster, running[0])
                return True
        time.sleep(0.005)
    return False


def release_requeued(cluster, job):
    """Slurm holds a requeued job back for minutes: once it is pending
    again, the test lets it start at once."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        shown = cluster.run("scontrol", "--oneliner", "show", "job", job, check=False).stdout
        if "JobState=PENDING" in shown:
            cluster.run("scontrol", "update", f"JobId={job}", "StartTime=now", check=False)
            return
        time.sleep(0.2)


CASES = [
    ("a cluster without accounting: sbatch and scontrol, a job cancelled",
     cluster_case(False, "without accounting: sbatch, and scontrol")),
    ("a cluster with accounting: sbatch and sacct, a job requeued",
     cluster_case(True, "with accounting: sbatch, and sacct", interrupt=("scontrol", "requeue"))),
    ("a cluster with accounting: the engine's own Slurm executor",
     cluster_case(True, "with accounting: the engine's own", executor="engine", interrupt=None)),
    ("pairs grouped in Slurm jobs: the bits, a failure alone, a cancelled group, resume", grouped_case),
    ("a run killed while a job of several pairs runs: the next keeps what the job finished", killed_mid_group),
]


def system_mounts_missing():
    """The system's own mounts that slurmd and MariaDB need and a bare
    chroot lacks (make pristine-check's roots mount /proc alone)."""
    return [m for m in ("/sys", "/dev") if not os.path.ismount(m)]


def main():
    if os.geteuid() != 0:
        print("skipped: the test cluster's daemons run as root")
        return 77
    absent = system_mounts_missing()
    if absent:
        print(f"skipped: {' and '.join(absent)} not mounted here (a bare chroot?); the cluster's daemons need them")
        return 77
    missing = slurm_harness.missing_programs(accounting=True) + [p for p in ("snakemake",) if not shutil.which(p)]
    if missing:
        print(f"skipped: missing {', '.join(missing)} (apt-get install slurmctld slurmd slurm-client munge "
              "slurmdbd mariadb-server snakemake)")
        return 77
    modules = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory(prefix="cohort-slurm-") as images:
        make_images(images, 2)
        fixed = os.path.join(images, "fixed.nii.gz")
        broken = os.path.join(images, "broken.nii.gz")
        with open(broken, "wb") as f:
            f.write(b"not an image")
        names = ["s0", "s 1", "s2"]
        table = os.path.join(images, "pairs.tsv")
        write_table(table, [(names[0], fixed, os.path.join(images, "moving0.nii.gz"), ""),
                            (names[1], fixed, os.path.join(images, "moving1.nii.gz"), "mi"),
                            ("bad", fixed, broken, ""),
                            (names[2], fixed, os.path.join(images, "moving1.nii.gz"), "")])
        local = os.path.join(images, "local")
        rc, log = run_cohort(modules, table, local)
        if rc != 1:
            print(f"the local run exited {rc}: {log}")
            return 1
        ctx = {"modules": modules, "table": table, "local": local, "names": names, "broken": broken}
        wanted = sys.argv[2:]
        return run_cases([c for c in CASES if not wanted or any(w in c[0] for w in wanted)], ctx)


if __name__ == "__main__":
    sys.exit(main())
