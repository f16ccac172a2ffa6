"""The engine's status command on a Slurm cluster without accounting
(run in OUT): prints running, success or failed for a job id, from
scontrol while the controller knows the job, else from the pair's own
files (done when its figures file is there)."""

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


def main(job):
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
            key = f.read().strip()
    except OSError:
        return "failed"
    figures = os.path.join(".cohort", "pairs", key, "figures.tsv")
    return "success" if os.path.exists(figures) else "failed"


if __name__ == "__main__":
    print(main(sys.argv[1]))
