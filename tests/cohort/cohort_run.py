"""What the cohort's tests share: the fixture pairs, a cohort run, the
reference bits of `make register` (register_command in Octave, as make
calls it), and the case table's runner."""

import os
import subprocess
import sys
import tempfile
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
PROJECT = os.path.dirname(os.path.dirname(HERE))
COHORT = os.path.join(PROJECT, "cohort", "cohort.py")
sys.path.insert(0, HERE)

import cohort_fixtures  # noqa: E402

OUTPUTS = ("registered.nii.gz", "displacement.nii.gz", "affine.txt", "qc.png")
REGISTERED = OUTPUTS[:3]


def make_images(folder, count, n=24):
    """fixed.nii.gz and moving0.nii.gz ... in FOLDER: the phantom and
    copies warped by known smooth deformations."""
    v = cohort_fixtures.phantom(n)
    cohort_fixtures.write(os.path.join(folder, "fixed.nii.gz"), v)
    for k in range(count):
        cohort_fixtures.write(os.path.join(folder, f"moving{k}.nii.gz"), cohort_fixtures.warped(v, 1.2, 0.7 * k))


def write_table(path, rows, header=("name", "fixed", "moving", "measure"), end="\n"):
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(end.join("\t".join(r) for r in [header] + list(rows)) + end)


def run_cohort(modules, pairs, out, jobs=2, extra=(), env=None, wait=True):
    command = [sys.executable, COHORT, "--pairs", pairs, "--out", out, "--jobs", str(jobs),
               "--modules", modules] + list(extra)
    if not wait:
        return subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                env=env, start_new_session=True)
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    return done.returncode, done.stdout + done.stderr


def read_table(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().rstrip("\n").split("\n")
    header = lines[0].split("\t")
    return {row[0]: dict(zip(header, row)) for row in (line.split("\t") for line in lines[1:])}


def reference(modules, fixed, moving, out, measure=""):
    """The pair as `make register FIXED= MOVING= OUT=out/` writes it."""
    os.makedirs(out, exist_ok=True)
    env = dict(os.environ, CUBETOOLS_FIXED=fixed, CUBETOOLS_MOVING=moving, CUBETOOLS_OUT=out + "/",
               CUBETOOLS_MEASURE=measure, CUBETOOLS_CALLER_DIR=PROJECT)
    folders = ("registration", "nifti", "dicom", "metaimage", "nrrd", "images", "safewrite")
    code = f"addpath('{modules}'); " + "".join(f"addpath('{PROJECT}/{d}'); " for d in folders) + "register_command();"
    done = subprocess.run(["octave-cli", "--no-history", "--norc", "--quiet", "--eval", code], env=env,
                          capture_output=True, text=True, cwd=PROJECT)
    if done.returncode != 0:
        raise RuntimeError(done.stdout + done.stderr)


def same_bits(a, b, names=REGISTERED):
    for name in names:
        with open(os.path.join(a, name), "rb") as f, open(os.path.join(b, name), "rb") as g:
            if f.read() != g.read():
                return f"{name} differs between {a} and {b}"
    return None


def file_stamps(folder):
    """(inode, mtime) of every file under FOLDER: a rewritten file changes."""
    stamps = {}
    for root, _, files in os.walk(folder):
        for name in files:
            s = os.stat(os.path.join(root, name))
            stamps[os.path.relpath(os.path.join(root, name), folder)] = (s.st_ino, s.st_mtime_ns)
    return stamps


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


def run_cases(cases, context):
    """Each case in a folder of its own; prints one line a case and the
    closing count; returns the exit status."""
    passed = failed = 0
    for name, case in cases:
        with tempfile.TemporaryDirectory(prefix="cohort-case-") as folder:
            try:
                case(context, folder)
                print(f"ok: {name}")
                passed += 1
            except Exception as e:  # a case's failure is reported, the rest run
                print(f"FAILED: {name}: {e}")
                if not isinstance(e, Failure):
                    traceback.print_exc()
                failed += 1
    print(f"{passed} passed, {failed} failed")
    return 0 if failed == 0 else 1
