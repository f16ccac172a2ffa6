"""How the engine reaches Slurm: its own Slurm executor where the cluster
keeps accounting (sacct answers), else the generic cluster mode: sbatch
through slurm_submit.py, the state from scontrol through slurm_status.py."""

import os
import pwd
import re
import shlex
import subprocess

# A 1 mm pair: about 25 s on 13 threads and 0.8 GB; on 4 threads a few
# minutes. Room for a slow node, and for Octave's start.
DEFAULTS = {"SLURM_CPUS": "4", "SLURM_MEM": "4000", "SLURM_TIME": "60", "SLURM_MAX_JOBS": "200"}


def user_name():
    return pwd.getpwuid(os.getuid()).pw_name


def whole(name, value):
    if not re.fullmatch(r"[1-9][0-9]*", value):
        raise ValueError(f"{name}={value}: a whole number of at least 1")
    return int(value)


def settings_from_environment():
    get = lambda name: os.environ.get(name, "") or DEFAULTS.get(name, "")
    partition = get("SLURM_PARTITION")
    account = get("SLURM_ACCOUNT")
    for name, value in (("SLURM_PARTITION", partition), ("SLURM_ACCOUNT", account)):
        if value and not re.fullmatch(r"[A-Za-z0-9_.,-]+", value):
            raise ValueError(f"{name}={value}: letters, digits and _ . , - only")
    return {"partition": partition, "account": account,
            "cpus": whole("SLURM_CPUS", get("SLURM_CPUS")), "mem_mb": whole("SLURM_MEM", get("SLURM_MEM")),
            "minutes": whole("SLURM_TIME", get("SLURM_TIME")),
            "max_jobs": whole("SLURM_MAX_JOBS", get("SLURM_MAX_JOBS"))}


def has_accounting():
    """True when the cluster answers sacct (slurmdbd runs)."""
    try:
        done = subprocess.run(["sacct", "--noheader", "--allocations", "--starttime", "now", "--format", "JobID"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return False
    return done.returncode == 0 and "disabled" not in done.stderr


def job_script(here, out):
    """The job script template with slurm_job.py's path in it, in OUT's
    state folder (the engine fills in the properties)."""
    with open(os.path.join(here, "slurm_jobscript.sh"), encoding="utf-8") as f:
        text = f.read().replace("{slurm_job}", shlex.quote(os.path.join(here, "slurm_job.py")))
    path = os.path.join(out, ".cohort", "slurm_jobscript.sh")
    temp = f"{path}.partial-{os.getpid()}"
    with open(temp, "w", encoding="utf-8") as f:
        f.write(text)
    os.rename(temp, path)
    return path


def engine_arguments(slurm, here, log, out):
    """The engine's arguments for the cluster. Both paths submit with sbatch
    through slurm_submit.py (the engine's generic cluster mode); the state
    of a job comes from sacct where the cluster keeps accounting, else from
    scontrol and the pair's own files. The engine's own Slurm executor
    (COHORT_SLURM_EXECUTOR=engine, accounting only) takes a job that was
    cancelled or pre-empted ("CANCELLED by 0") for running, and waits for
    it forever."""
    common = ["--jobs", str(slurm["max_jobs"]), "--restart-times", "1", "--latency-wait", "30"]
    accounting = has_accounting()
    if accounting and os.environ.get("COHORT_SLURM_EXECUTOR") == "engine":
        log.write("cohort: Slurm with accounting: the engine's own Slurm executor\n")
        resources = [f"mem_mb={slurm['mem_mb']}", f"runtime={slurm['minutes']}"]
        if slurm["partition"]:
            resources.append(f"slurm_partition={slurm['partition']}")
        if slurm["account"]:
            resources.append(f"slurm_account={slurm['account']}")
        return common + ["--slurm", "--max-status-checks-per-second", "0.5", "--default-resources"] + resources
    if accounting:
        log.write("cohort: Slurm with accounting: sbatch, and sacct for the jobs' states\n")
    else:
        log.write("cohort: Slurm without accounting: sbatch, and scontrol for the jobs' states\n")
    python = shlex.quote(os.environ.get("COHORT_PYTHON", "/usr/bin/python3"))
    submit = [python, shlex.quote(os.path.join(here, "slurm_submit.py")),
              "--cpus", "{threads}", "--mem", "{resources.mem_mb}", "--minutes", "{resources.runtime}",
              "--name", "cohort-{wildcards.key}"]
    if slurm["partition"]:
        submit += ["--partition", slurm["partition"]]
    if slurm["account"]:
        submit += ["--account", slurm["account"]]
    status = [python, shlex.quote(os.path.join(here, "slurm_status.py"))] + (["--accounting"] if accounting else [])
    return common + ["--jobscript", job_script(here, out), "--cluster", " ".join(submit), "--cluster-status", " ".join(status),
                     "--cluster-cancel", "scancel", "--max-status-checks-per-second", "10"]
