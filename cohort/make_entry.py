"""make cohort and make template: the names from the environment that the
Makefile sets (COHORT_PAIRS or COHORT_IMAGES, COHORT_OUT, COHORT_JOBS,
COHORT_ROUNDS, COHORT_CLUSTER, COHORT_GROUP, COHORT_MODULES), relative ones taken from
COHORT_CALLER_DIR, so that none passes through a shell.

Usage: make_entry.py cohort|template
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import cohort  # noqa: E402


def from_caller(name):
    caller = os.environ.get("COHORT_CALLER_DIR", "") or os.getcwd()
    return os.path.join(caller, name)


def main(what):
    get = lambda name: os.environ.get(name, "")
    out = from_caller(get("COHORT_OUT"))
    args = ["--out", out, "--jobs", get("COHORT_JOBS"), "--cluster", get("COHORT_CLUSTER"),
            "--modules", get("COHORT_MODULES")]
    if what == "cohort":
        sys.argv = ["cohort", "--pairs", from_caller(get("COHORT_PAIRS")), "--group", get("COHORT_GROUP")] + args
        return cohort.main()
    import template
    sys.argv = ["template", "--images", from_caller(get("COHORT_IMAGES")), "--rounds", get("COHORT_ROUNDS")] + args
    return template.main()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
