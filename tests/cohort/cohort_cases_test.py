"""make cohort's behaviour, one case a row: the bits of make register,
resume, a changed input, failure isolation, a killed run, hostile and
refused names, Windows line ends, a missing column, and the report in
headless Chromium.

Usage: cohort_cases_test.py MODULES   (BUILD/octave)
"""

import gzip
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from cohort_run import (OUTPUTS, REGISTERED, expect, file_stamps, make_images, read_table, reference, run_cases,
                        run_cohort, same_bits, write_table)

HOSTILE = ["two words", "it's \"quoted\"", "$HOME;`id`|&", "*?[x]", "-n", "über-ü 脑", "a\\b".replace("\\", "")]


def pairs_of(ctx, names, measures=None):
    return [(n, ctx["fixed"], ctx["moving"][k % len(ctx["moving"])], (measures or {}).get(n, ""))
            for k, n in enumerate(names)]


def bits_of_make_register(ctx, folder):
    """JOBS=1 and JOBS=3 give make register's bits, for both measures."""
    table = os.path.join(folder, "pairs.tsv")
    write_table(table, pairs_of(ctx, ["p0", "p1", "p2"], {"p1": "mi"}))
    for jobs in (1, 3):
        out = os.path.join(folder, f"out{jobs}")
        rc, log = run_cohort(ctx["modules"], table, out, jobs=jobs)
        expect(rc == 0, f"JOBS={jobs} exited {rc}: {log}")
        for name, k in (("p0", 0), ("p1", 1)):
            problem = same_bits(os.path.join(out, name), ctx["reference"][k])
            expect(problem is None, problem)
        expect(all(os.path.exists(os.path.join(out, "p2", f)) for f in OUTPUTS), "p2's outputs")
        rows = read_table(os.path.join(out, "cohort.tsv"))
        expect(list(rows) == ["p0", "p1", "p2"], f"rows {list(rows)}")
        for row in rows.values():
            expect(row["status"] == "done" and row["error"] == "", f"row {row}")
            expect(int(row["folded"]) == 0 and float(row["jacobian_min"]) > 0, f"row {row}")
            expect(float(row["jacobian_min"]) <= 1 <= float(row["jacobian_max"]), f"row {row}")
            float(row["final_measure"]), float(row["seconds"])


def resume_and_changes(ctx, folder):
    """A second run rewrites nothing and says so; a changed measure or a
    moving file written anew reruns that pair alone."""
    table = os.path.join(folder, "pairs.tsv")
    moving = os.path.join(folder, "moving.nii.gz")
    shutil.copy(ctx["moving"][2], moving)
    rows = pairs_of(ctx, ["a", "b", "c"])
    rows[2] = ("c", ctx["fixed"], moving, "")
    write_table(table, rows)
    out = os.path.join(folder, "out")
    rc, log = run_cohort(ctx["modules"], table, out)
    expect(rc == 0, log)
    first = file_stamps(out)
    first_pairs = {k: v for k, v in first.items() if k.split("/")[0] in "abc"}
    rc, log = run_cohort(ctx["modules"], table, out)
    expect(rc == 0 and "nothing ran" in log, f"second run: {log}")
    again = file_stamps(out)
    expect(all(again.get(k) == v for k, v in first_pairs.items()), "a done pair's file was rewritten")
    rows[1] = ("b", ctx["fixed"], ctx["moving"][1], "mi")
    write_table(table, rows)
    rc, log = run_cohort(ctx["modules"], table, out)
    expect(rc == 0 and "1 pairs registered" in log, f"changed measure: {log}")
    third = file_stamps(out)
    changed = {k.split("/")[0] for k in first_pairs if third.get(k) != first_pairs[k]}
    expect(changed == {"b"}, f"rewritten after the measure changed: {changed}")
    time.sleep(0.05)
    shutil.copy(ctx["moving"][0], moving)
    rc, log = run_cohort(ctx["modules"], table, out)
    expect(rc == 0 and "1 pairs registered" in log, f"moving file written anew: {log}")
    fourth = file_stamps(out)
    changed = {k.split("/")[0] for k in first_pairs if fourth.get(k) != third[k]}
    expect(changed == {"c"}, f"rewritten after c's moving file changed: {changed}")


def failures_isolated(ctx, folder):
    """A broken file, a missing one and a header refused (two volumes): the
    others finish, the table and the report name the files, the exit is
    non-zero."""
    broken = os.path.join(folder, "broken.nii.gz")
    with gzip.open(broken, "wb") as f:
        f.write(b"\0" * 100)
    missing = os.path.join(folder, "missing.nii.gz")
    import nibabel
    import numpy
    four = os.path.join(folder, "four.nii.gz")
    nibabel.save(nibabel.Nifti1Image(numpy.zeros((24, 24, 24, 2), numpy.float32), numpy.eye(4)), four)
    table = os.path.join(folder, "pairs.tsv")
    write_table(table, [("good1", ctx["fixed"], ctx["moving"][0], ""), ("broken", ctx["fixed"], broken, ""),
                        ("missing", missing, ctx["moving"][0], ""), ("four", ctx["fixed"], four, ""),
                        ("good2", ctx["fixed"], ctx["moving"][1], "")])
    out = os.path.join(folder, "out")
    rc, log = run_cohort(ctx["modules"], table, out)
    expect(rc == 1, f"exit {rc}: {log}")
    rows = read_table(os.path.join(out, "cohort.tsv"))
    for name in ("good1", "good2"):
        expect(rows[name]["status"] == "done", f"{name}: {rows[name]}")
    expect(same_bits(os.path.join(out, "good1"), ctx["reference"][0]) is None, "good1's bits")
    for name, file in (("broken", broken), ("missing", missing), ("four", four)):
        expect(rows[name]["status"] == "failed" and file in rows[name]["error"], f"{name}: {rows[name]}")
        expect(not os.path.exists(os.path.join(out, name)), f"{name} has an output folder")
    with open(os.path.join(out, "report.html"), encoding="utf-8") as f:
        page = f.read()
    expect(page.index('data-name="broken"') < page.index('data-name="good1"'), "failed pairs first")


def complete(folder):
    return all(os.path.exists(os.path.join(folder, f)) for f in OUTPUTS) and \
        set(os.listdir(folder)) == set(OUTPUTS)


def processes_writing_in(out):
    """The processes whose CUBETOOLS_OUT lies in OUT."""
    found = []
    prefix = ("CUBETOOLS_OUT=" + out).encode()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if any(v.startswith(prefix) for v in f.read().split(b"\0")):
                    found.append(pid)
        except OSError:
            pass
    return found


def killed_run(ctx, folder):
    """SIGKILL to the run's first process alone while a pair is being
    written: the engine, the pair's process and its Octave die with it; no
    partial output under a final name, and the next run finishes the rest
    with the same bits."""
    table = os.path.join(folder, "pairs.tsv")
    names = [f"k{k}" for k in range(6)]
    write_table(table, pairs_of(ctx, names))
    out = os.path.join(folder, "out")
    run = run_cohort(ctx["modules"], table, out, jobs=1, wait=False)
    work = os.path.join(out, ".cohort", "work")
    deadline = time.monotonic() + 120
    caught = False
    while time.monotonic() < deadline and run.poll() is None:
        published = [n for n in names if os.path.isdir(os.path.join(out, n))]
        writing = os.path.isdir(work) and any(
            os.listdir(os.path.join(work, d)) for d in os.listdir(work) if not d.endswith(".files"))
        if published and writing:
            caught = True
            break
        time.sleep(0.005)
    os.kill(run.pid, signal.SIGKILL)
    run.wait()
    time.sleep(1)
    leftover = processes_writing_in(out)
    try:
        os.killpg(run.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    expect(caught, "the run ended before it could be killed mid-pair")
    expect(not leftover, f"processes left after the kill: {leftover}")
    for name in names:
        pair = os.path.join(out, name)
        expect(not os.path.exists(pair) or complete(pair), f"{name} is partial")
    done_before = [n for n in names if os.path.isdir(os.path.join(out, n))]
    expect(len(done_before) < len(names), "every pair was done before the kill")
    # And at moments taken blind: the engine starting, a pair's Octave
    # starting, a pair being written.
    for delay in (0.3, 0.8, 1.5, 2.5):
        run = run_cohort(ctx["modules"], table, out, jobs=2, wait=False)
        time.sleep(delay)
        os.kill(run.pid, signal.SIGKILL)
        run.wait()
        time.sleep(0.5)
        leftover = processes_writing_in(out)
        try:
            os.killpg(run.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        expect(not leftover, f"processes left after a kill at {delay} s: {leftover}")
        for name in names:
            pair = os.path.join(out, name)
            expect(not os.path.exists(pair) or complete(pair), f"{name} is partial after a kill at {delay} s")
    rc, log = run_cohort(ctx["modules"], table, out, jobs=2)
    expect(rc == 0, f"the run after the kill: {log}")
    rows = read_table(os.path.join(out, "cohort.tsv"))
    expect(all(r["status"] == "done" for r in rows.values()), f"rows {rows}")
    for k, name in enumerate(names):
        expect(complete(os.path.join(out, name)), f"{name} after the rerun")
        if k % 3 == 0:
            problem = same_bits(os.path.join(out, name), ctx["reference"][0])
            expect(problem is None, problem)


def hostile_names(ctx, folder):
    """Names with spaces, quotes, $, backticks, globs, a leading dash and
    unicode are folder names as they are; the table's own folder name is
    odd too."""
    odd = os.path.join(folder, "tab 'le' $x")
    os.makedirs(odd)
    shutil.copy(ctx["fixed"], os.path.join(odd, "fixed file.nii.gz"))
    shutil.copy(ctx["moving"][0], os.path.join(odd, "mov'ing $1.nii.gz"))
    table = os.path.join(odd, "pairs.tsv")
    write_table(table, [(n, "fixed file.nii.gz", "mov'ing $1.nii.gz", "") for n in HOSTILE])
    out = os.path.join(folder, "out `x` $(id)")
    rc, log = run_cohort(ctx["modules"], table, out, jobs=3)
    expect(rc == 0, log)
    expect(sorted(n for n in os.listdir(out) if not n.startswith(".")) ==
           sorted(HOSTILE + ["cohort.tsv", "report.html"]), f"entries {os.listdir(out)}")
    for n in HOSTILE:
        expect(same_bits(os.path.join(out, n), ctx["reference"][0]) is None, f"{n!r}'s bits")
    expect(list(read_table(os.path.join(out, "cohort.tsv"))) == HOSTILE, "the table's names")


REFUSED = [
    ("a slash", "a/b", "holds a slash"),
    ("a leading dot", ".hidden", "starts with a dot"),
    ("a control character", "bell\x07", "control character"),
    ("the table's own name", "cohort.tsv", "cohort's own files"),
    ("a duplicate", "twice", "is on line 2 too"),
]


def refused_names(ctx, folder):
    """Each refused name stops the run before anything runs (exit 2, the
    line named, no output folder)."""
    for what, name, message in REFUSED:
        table = os.path.join(folder, "pairs.tsv")
        rows = [("twice", ctx["fixed"], ctx["moving"][0], ""), (name, ctx["fixed"], ctx["moving"][0], "")]
        write_table(table, rows)
        out = os.path.join(folder, "out")
        rc, log = run_cohort(ctx["modules"], table, out)
        expect(rc == 2 and message in log and "line 3" in log, f"{what}: exit {rc}: {log}")
        expect(not os.path.exists(out), f"{what}: the output folder was made")


REFUSED_SETTINGS = [
    ("GROUP without a cluster", ["--group", "2"], "it needs CLUSTER=slurm"),
    ("GROUP=0", ["--group", "0", "--cluster", "slurm"], "GROUP=0: a whole number"),
    ("GROUP=two", ["--group", "two", "--cluster", "slurm"], "GROUP=two: a whole number"),
]


def refused_settings(ctx, folder):
    """Each refused setting stops the run before anything runs (exit 2, the
    setting named, no output folder)."""
    table = os.path.join(folder, "pairs.tsv")
    write_table(table, [("g", ctx["fixed"], ctx["moving"][0], "")])
    for what, extra, message in REFUSED_SETTINGS:
        out = os.path.join(folder, "out")
        rc, log = run_cohort(ctx["modules"], table, out, extra=extra)
        expect(rc == 2 and message in log, f"{what}: exit {rc}: {log}")
        expect(not os.path.exists(out), f"{what}: the output folder was made")


# sinfo's time limit -> minutes.
TIME_LIMITS = [("infinite", None), ("30:00", 30), ("1:00:00", 60), ("2-00:00:00", 2880), ("7-12:30:00", 10830),
               ("UNLIMITED", None), ("", None)]
# (partition's CPUs, time limit), SLURM_CPUS, SLURM_TIME, pairs -> pairs a job.
GROUPS = [((15, None), 15, 60, 20, 10), ((15, None), 15, 60, 4, 4), ((15, None), 4, 60, 20, 7),
          ((15, None), 2, 60, 4, 1), ((2000, None), 4, 60, 10000, 10), ((15, 180), 15, 60, 20, 3),
          ((15, 30), 15, 60, 20, 1), (None, 15, 60, 20, 1), ((15, None), 15, 60, 0, 1)]


def grouping_defaults(ctx, folder):
    """sinfo's time limits read, and the default pairs a Slurm job: every
    slot of the partition kept, at most ten, within its time limit."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
                                    "cohort"))
    import slurm_cluster
    for text, minutes in TIME_LIMITS:
        expect(slurm_cluster.minutes_of(text) == minutes, f"{text!r}: {slurm_cluster.minutes_of(text)}")
    size = slurm_cluster.partition_size
    try:
        for partition, cpus, limit, pairs, group in GROUPS:
            slurm_cluster.partition_size = lambda name: partition
            got = slurm_cluster.default_group({"partition": "", "cpus": cpus, "minutes": limit}, pairs)
            expect(got == group, f"{partition}, SLURM_CPUS={cpus}, SLURM_TIME={limit}, {pairs} pairs: {got}")
    finally:
        slurm_cluster.partition_size = size


def windows_line_ends(ctx, folder):
    """A table with CR LF ends, relative paths and no measure column."""
    for name in ("fixed.nii.gz", "moving0.nii.gz"):
        shutil.copy(os.path.join(ctx["images"], name), folder)
    table = os.path.join(folder, "pairs.tsv")
    write_table(table, [("w", "fixed.nii.gz", "moving0.nii.gz")], header=("name", "fixed", "moving"), end="\r\n")
    out = os.path.join(folder, "out")
    rc, log = run_cohort(ctx["modules"], table, out)
    expect(rc == 0, log)
    expect(os.listdir(out).count("w") == 1, f"entries {os.listdir(out)}")
    expect(same_bits(os.path.join(out, "w"), ctx["reference"][0]) is None, "w's bits")


def missing_column(ctx, folder):
    """A table without the moving column is refused before anything runs."""
    table = os.path.join(folder, "pairs.tsv")
    write_table(table, [("x", ctx["fixed"])], header=("name", "fixed"))
    out = os.path.join(folder, "out")
    rc, log = run_cohort(ctx["modules"], table, out)
    expect(rc == 2 and "no column 'moving'" in log, f"exit {rc}: {log}")
    expect(not os.path.exists(out), "the output folder was made")


def report_in_chromium(ctx, folder):
    """The report opened offline in headless Chromium: the DOM holds every
    pair with its status, the failed one first; a screenshot is taken."""
    chromium = shutil.which("chromium")
    if not chromium:
        print("skipped: chromium is missing (apt-get install chromium)")
        return
    table = os.path.join(folder, "pairs.tsv")
    names = ["r1", "r 2 <b>&", "bad"]
    write_table(table, [(names[0], ctx["fixed"], ctx["moving"][0], ""), (names[1], ctx["fixed"], ctx["moving"][1], ""),
                        (names[2], ctx["fixed"], os.path.join(folder, "none.nii.gz"), "")])
    out = os.path.join(folder, "out")
    rc, log = run_cohort(ctx["modules"], table, out)
    expect(rc == 1, log)
    page = "file://" + os.path.join(out, "report.html")
    args = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
            f"--user-data-dir={os.path.join(folder, 'profile')}", "--proxy-server=127.0.0.1:9", "--window-size=1400,800"]
    dom = subprocess.run(args + ["--dump-dom", page], capture_output=True, text=True, timeout=120).stdout
    import html.parser

    class Rows(html.parser.HTMLParser):
        def __init__(self):
            super().__init__()
            self.rows, self.images = [], []

        def handle_starttag(self, tag, attrs):
            a = dict(attrs)
            if tag == "tr" and "data-name" in a:
                self.rows.append((a["data-name"], a["class"]))
            if tag == "img":
                self.images.append(a["src"])

    parsed = Rows()
    parsed.feed(dom)
    expect(parsed.rows == [("bad", "failed"), ("r1", "done"), ("r 2 <b>&", "done")], f"rows in the DOM: {parsed.rows}")
    expect(len(parsed.images) == 2 and all(os.path.exists(os.path.join(out, subprocess_unquote(s)))
                                           for s in parsed.images), f"images {parsed.images}")
    shot = os.path.join(folder, "report.png")
    subprocess.run(args + [f"--screenshot={shot}", page], capture_output=True, timeout=120)
    with open(shot, "rb") as f:
        expect(f.read(8) == b"\x89PNG\r\n\x1a\n", "no screenshot")
    keep = os.environ.get("COHORT_KEEP_SCREENSHOT")
    if keep:
        shutil.copy(shot, keep)


def subprocess_unquote(src):
    import urllib.parse
    return urllib.parse.unquote(src)


CASES = [
    ("the bits of make register with any JOBS", bits_of_make_register),
    ("resume; a changed measure or input reruns that pair alone", resume_and_changes),
    ("failures are isolated and named", failures_isolated),
    ("a killed run leaves no partial output and is finished by the next", killed_run),
    ("hostile names", hostile_names),
    ("refused names", refused_names),
    ("refused settings", refused_settings),
    ("the default pairs a Slurm job", grouping_defaults),
    ("Windows line ends", windows_line_ends),
    ("a missing column", missing_column),
    ("the report in headless Chromium", report_in_chromium),
]


def main():
    modules = os.path.abspath(sys.argv[1])
    if not shutil.which("snakemake"):
        print("skipped: snakemake is missing (apt-get install snakemake)")
        return 77
    with tempfile.TemporaryDirectory(prefix="cohort-images-") as images:
        make_images(images, 3)
        ctx = {"modules": modules, "images": images, "fixed": os.path.join(images, "fixed.nii.gz"),
               "moving": [os.path.join(images, f"moving{k}.nii.gz") for k in range(3)], "reference": []}
        for k, measure in ((0, ""), (1, "mi")):
            folder = os.path.join(images, f"reference{k}")
            reference(modules, ctx["fixed"], ctx["moving"][k], folder, measure)
            ctx["reference"].append(folder)
        wanted = sys.argv[2:]
        cases = [c for c in CASES if not wanted or any(w in c[0] for w in wanted)]
        return run_cases(cases, ctx)


if __name__ == "__main__":
    sys.exit(main())
