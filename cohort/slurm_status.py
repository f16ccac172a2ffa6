"""The engine's status command on Slurm (run in OUT): prints running,
success or failed for a job id, from sacct where the cluster keeps
accounting (--accounting), else from scontrol while the controller knows
the job, else from its pairs' own files (success when every one has its
outcome).

Usage: slurm_status.py [--accounting] JOBID
"""

import os
import subprocess
import sys

RUNNING = {"PENDING", "CONFIGURING", "RUNNING", "COMPLETING", "REQUEUED", "REQUEUE_HOLD", "REQUEUE_FED",
           "RESIZING", "SUSPENDED", "STAGE_OUT", "SIGNALING", "RESV_DEL_HOLD", "STOPPED"}


def job_state(job):
    done = subprocess.run(["scontrol", "--oneliner", "show", "job", job], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)
    if done.returncode != 0:
        return None
    for word in done.stdout.split():
        if word.startswith("JobState="):
            return word.split("=", 1)[1]
    return None


def accounted_state(job):
    """The job's state in the accounting ("CANCELLED by 0" is CANCELLED), or
    None before slurmdbd has it."""
    done = subprocess.run(["sacct", "--allocations", "--parsable2", "--noheader", "--format", "State", "--jobs", job],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True)
    words = done.stdout.split()
    return words[0] if done.returncode == 0 and words else None


def main(job, accounting):
    state = accounted_state(job) if accounting else None
    if state is None:
        state = job_state(job)
    if state == "COMPLETED":
        return "success"
    if state in RUNNING:
        # A pre-empted job that Slurm requeues comes back as PENDING; one
        # cancelled by pre-emption failed, and the engine submits it again.
        return "running"
    if state is not None:
        return "failed"
    try:
        with open(os.path.join(".cohort", "slurm", f"{job}.key")) as f:
            keys = f.read().split()
    except OSError:
        return "failed"
    ended = keys and all(os.path.exists(os.path.join(".cohort", "pairs", key, "outcome")) for key in keys)
    return "success" if ended else "failed"


if __name__ == "__main__":
    accounting = "--accounting" in sys.argv[1:]
    print(main([a for a in sys.argv[1:] if a != "--accounting"][0], accounting))
