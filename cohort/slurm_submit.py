"""The engine's submit command on a Slurm cluster without accounting:
sbatch with a pair's resources; prints the job's id, and records which
pairs the job holds (one key a line) for slurm_status.py (run in OUT).

Usage: slurm_submit.py --cpus N --mem MB --minutes M --name NAME
                       [--partition P] [--account A] JOBSCRIPT
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import slurm_job  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    for option in ("--cpus", "--mem", "--minutes", "--name"):
        parser.add_argument(option, required=True)
    parser.add_argument("--partition", default="")
    parser.add_argument("--account", default="")
    parser.add_argument("jobscript")
    args = parser.parse_args()
    os.makedirs(os.path.join(".cohort", "slurm"), exist_ok=True)
    command = ["sbatch", "--parsable", "--job-name", args.name, "--cpus-per-task", args.cpus,
               "--mem", args.mem, "--time", args.minutes, "--export", "ALL", "--requeue",
               "--output", os.path.join(".cohort", "slurm", "%j.log"), "--chdir", os.getcwd()]
    if args.partition:
        command += ["--partition", args.partition]
    if args.account:
        command += ["--account", args.account]
    done = subprocess.run(command + [args.jobscript], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stderr)
        return done.returncode
    job = done.stdout.strip().split(";")[0]
    keys = slurm_job.pair_keys(slurm_job.properties(args.jobscript))
    with open(os.path.join(".cohort", "slurm", f"{job}.key"), "w") as f:
        f.write("".join(key + "\n" for key in keys))
    print(job)
    return 0


if __name__ == "__main__":
    sys.exit(main())
