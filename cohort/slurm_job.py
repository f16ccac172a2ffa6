"""A Slurm job of one pair or a group (slurm_jobscript.sh, run in OUT): the
pairs' keys from the engine's properties line of the job script, then
run_pair.py's work for each in turn, on the pair's threads. In place of
the engine's own job command, which starts a second engine on the node for
each job (1.5 s a job).

Usage: slurm_job.py JOBSCRIPT
"""

import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import run_pair  # noqa: E402


def properties(script):
    with open(script, encoding="utf-8") as f:
        for line in f:
            if line.startswith("# properties = "):
                return json.loads(line[len("# properties = "):])
    raise ValueError(f"{script} has no properties line")


def pair_keys(p):
    """The keys of a job's pairs: a group's from its outputs
    (.cohort/pairs/KEY/outcome), in their order."""
    if p.get("type") == "group":
        return [os.path.basename(os.path.dirname(path)) for path in p["output"]]
    return [p["wildcards"]["key"]]


def main():
    keys = pair_keys(properties(sys.argv[1]))
    with open(os.path.join(run_pair.STATE, "pairs.json"), encoding="utf-8") as f:
        threads = json.load(f)["threads"]
    # A pair that failed has its outcome and the others go on; one whose
    # Octave was stopped fails the job, which the engine runs again.
    status = 0
    for key in keys:
        status = max(status, run_pair.main(key, threads))
    return status


if __name__ == "__main__":
    sys.exit(main())
