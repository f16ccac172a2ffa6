"""What a Slurm job costs beyond its own work, on the tests' single-node
cluster (tests/cohort/slurm_harness.py, as root): JOBS scripts of SECONDS
each that take the whole node, submitted at once; from slurmctld's and
slurmd's logs (millisecond stamps) the first job's wait after its sbatch,
each next job's allocation after the one before ended, and slurmd's
launch after the allocation; then sbatch's, scontrol's and the cohort's
state check's own time.

Usage: /usr/bin/python3 bench/slurm_turnover.py [JOBS [SECONDS ["slurm.conf line"]]]
       (default 8 jobs of 2 s; the line, e.g. SchedulerParameters=...,
       is added to the cluster's slurm.conf)
"""

import datetime
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(PROJECT, "tests", "cohort"))

import slurm_harness  # noqa: E402


class Cluster(slurm_harness.SlurmCluster):
    def __init__(self, folder, line, **kw):
        super().__init__(folder, **kw)
        self.line = line

    def write_slurm_conf(self, *ports):
        super().write_slurm_conf(*ports)
        if self.line:
            with open(self.path("slurm.conf"), "a") as f:
                f.write(self.line + "\n")


def stamps(path, pattern):
    """{job id: time} of the log's lines that match PATTERN (its group 1)."""
    found = {}
    with open(path) as f:
        for line in f:
            m = re.match(r"\[([0-9T:.-]+)\] (.*)", line)
            if m:
                hit = re.search(pattern, m.group(2))
                if hit:
                    found[int(hit.group(1))] = datetime.datetime.fromisoformat(m.group(1)).timestamp()
    return found


def seconds_of(command, env, times=5):
    spent = []
    for _ in range(times):
        start = time.monotonic()
        subprocess.run(command, env=env, capture_output=True, stdin=subprocess.DEVNULL)
        spent.append(time.monotonic() - start)
    return statistics.median(spent)


def main():
    jobs = int(sys.argv[1]) if len(sys.argv) > 1 else 8
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 2.0
    line = sys.argv[3] if len(sys.argv) > 3 else ""
    cpus = os.cpu_count() or 1
    missing = slurm_harness.missing_programs(False)
    if os.geteuid() != 0 or missing:
        print(f"Slurm's job turnover: skipped (needs root and {', '.join(missing) or 'slurmctld, slurmd, munge'})")
        return
    with tempfile.TemporaryDirectory(prefix="slurm-turnover-") as work:
        cluster = Cluster(os.path.join(work, "cluster"), line, cpus=cpus, memory_mb=4000)
        cluster.start()
        try:
            env = cluster.environment()
            script = os.path.join(work, "job.sh")
            with open(script, "w") as f:
                f.write(f"#!/bin/sh\nsleep {seconds}\n")
            ids = []
            for _ in range(jobs):
                done = subprocess.run(["sbatch", "--parsable", "--cpus-per-task", str(cpus), "--mem", "1000",
                                       "--output", "/dev/null", script], env=env, capture_output=True, text=True,
                                      check=True)
                ids.append(done.stdout.strip().split(";")[0])
            while subprocess.run(["squeue", "--noheader"], env=env, capture_output=True, text=True).stdout.strip():
                time.sleep(0.2)
            sbatch = seconds_of(["sbatch", "--parsable", "--hold", "--output", "/dev/null", script], env)
            scontrol = seconds_of(["scontrol", "--oneliner", "show", "job", ids[0]], env)
            status = seconds_of([sys.executable, os.path.join(PROJECT, "cohort", "slurm_status.py"), ids[0]], env)
            subprocess.run(["scancel", "--user", slurm_harness_user()], env=env, capture_output=True)
        finally:
            cluster.stop()
        submitted = stamps(cluster.path("slurmctld.log"), r"_slurm_rpc_submit_batch_job: JobId=(\d+)")
        allocated = stamps(cluster.path("slurmctld.log"), r"sched: Allocate JobId=(\d+)")
        ended = stamps(cluster.path("slurmctld.log"), r"_job_complete: JobId=(\d+) done")
        launched = stamps(cluster.path("slurmd.log"), r"Launching batch job (\d+)")
    numbers = [int(i) for i in ids]
    gaps = [allocated[b] - ended[a] for a, b in zip(numbers, numbers[1:])]
    launch = [launched[j] - allocated[j] for j in numbers]
    print(f"{jobs} jobs of {seconds:g} s on the whole node ({cpus} CPUs){'; ' + line if line else ''}; "
          f"load {os.getloadavg()[0]:.1f}")
    print(f"  the first job allocated {allocated[numbers[0]] - submitted[numbers[0]]:.3f} s after its sbatch")
    print(f"  each next one allocated {statistics.median(gaps):.3f} s after the one before ended "
          f"(median; {min(gaps):.3f} to {max(gaps):.3f})")
    print(f"  slurmd's launch {statistics.median(launch) * 1000:.0f} ms after the allocation (median)")
    print(f"  sbatch {sbatch * 1000:.0f} ms, scontrol {scontrol * 1000:.0f} ms, "
          f"slurm_status.py {status * 1000:.0f} ms (medians of 5)")


def slurm_harness_user():
    import pwd
    return pwd.getpwuid(os.getuid()).pw_name


if __name__ == "__main__":
    main()
