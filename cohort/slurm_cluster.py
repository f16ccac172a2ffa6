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


# Pairs a job at most, however few jobs the partition runs at once: a job
# of ten 1 mm pairs runs about a minute on a whole node, and its time limit
# is ten pairs' (SLURM_TIME each).
MAX_GROUP = 10


def partition_size(partition):
    """(CPUs, time limit in minutes or None) of PARTITION (the default one
    when empty), from sinfo; None when sinfo does not say."""
    try:
        done = subprocess.run(["sinfo", "--noheader", "--format", "%P %C %l"], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    cpus, limit = 0, None
    for line in done.stdout.splitlines() if done.returncode == 0 else ():
        words = line.split()
        if len(words) != 3:
            continue
        name, counts, time_limit = words
        if (name.rstrip("*") == partition) if partition else name.endswith("*"):
            try:
                cpus += int(counts.split("/")[3])
            except (IndexError, ValueError):
                continue
            limit = minutes_of(time_limit)
    return (cpus, limit) if cpus else None


def minutes_of(text):
    """sinfo's time limit (D-HH:MM:SS, HH:MM:SS, MM:SS, infinite) in whole
    minutes; None when unlimited or unread."""
    days, _, rest = text.rpartition("-")
    try:
        parts = [int(p) for p in rest.split(":")]
        whole_days = int(days) if days else 0
    except ValueError:
        return None
    parts = ([0] * (3 - len(parts)) + parts) if len(parts) < 3 else parts
    if len(parts) != 3:
        return None
    return whole_days * 1440 + parts[0] * 60 + parts[1]


def default_group(slurm, pairs):
    """Pairs a Slurm job: each job start costs about a second of the
    scheduler's and the node's, so PAIRS go in as few jobs as still fill
    every slot the partition has (its CPUs over SLURM_CPUS), at most
    MAX_GROUP a job and within the partition's time limit. 1 when sinfo
    does not answer."""
    size = partition_size(slurm["partition"])
    if size is None or pairs < 1:
        return 1
    cpus, limit = size
    slots = max(1, cpus // slurm["cpus"])
    group = min(MAX_GROUP, -(-pairs // slots))
    if limit is not None:
        group = min(group, max(1, limit // slurm["minutes"]))
    return max(1, group)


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


def engine_arguments(slurm, here, log, out, group=1):
    """The engine's arguments for the cluster. Both paths submit with sbatch
    through slurm_submit.py (the engine's generic cluster mode); the state
    of a job comes from sacct where the cluster keeps accounting, else from
    scontrol and the pair's own files. The engine's own Slurm executor
    (COHORT_SLURM_EXECUTOR=engine, accounting only) takes a job that was
    cancelled or pre-empted ("CANCELLED by 0") for running, and waits for
    it forever. GROUP pairs go one after another in each job (the engine's
    group jobs; not with its own executor)."""
    common = ["--jobs", str(slurm["max_jobs"]), "--restart-times", "1", "--latency-wait", "30"]
    accounting = has_accounting()
    if accounting and os.environ.get("COHORT_SLURM_EXECUTOR") == "engine":
        log.write("cohort: Slurm with accounting: the engine's own Slurm executor\n")
        if group > 1:
            log.write("cohort: the engine's own executor runs a job a pair (GROUP is not used)\n")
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
    grouped = []
    if group > 1:
        log.write(f"cohort: up to {group} pairs a Slurm job, one after another\n")
        grouped = ["--groups", "pair=pairs", "--group-components", f"pairs={group}"]
    python = shlex.quote(os.environ.get("COHORT_PYTHON", "/usr/bin/python3"))
    # A group's own threads and memory are its pairs' sums: a job needs one
    # pair's, and a pair's time for each pair.
    submit = [python, shlex.quote(os.path.join(here, "slurm_submit.py")),
              "--cpus", str(slurm["cpus"]), "--mem", str(slurm["mem_mb"]), "--minutes", str(slurm["minutes"] * group),
              "--name", "cohort-{wildcards.key}"]
    if slurm["partition"]:
        submit += ["--partition", slurm["partition"]]
    if slurm["account"]:
        submit += ["--account", slurm["account"]]
    status = [python, shlex.quote(os.path.join(here, "slurm_status.py"))] + (["--accounting"] if accounting else [])
    return common + grouped + ["--jobscript", job_script(here, out), "--cluster", " ".join(submit),
                               "--cluster-status", " ".join(status),
                     "--cluster-cancel", "scancel", "--max-status-checks-per-second", "10"]
