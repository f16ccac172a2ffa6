"""A pair's Slurm job (slurm_jobscript.sh, run in OUT): the pair's key and
threads from the engine's properties line of the job script, then
run_pair.py's work. In place of the engine's own job command, which starts
a second engine on the node for each pair (1.5 s a pair).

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


def main():
    p = properties(sys.argv[1])
    return run_pair.main(p["wildcards"]["key"], int(p["threads"]))


if __name__ == "__main__":
    sys.exit(main())
