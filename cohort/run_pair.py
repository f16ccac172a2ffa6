"""One pair of a cohort, run by the engine in OUT: register_pair in an
Octave process of its own into a hidden work folder, then the folder
published as OUT/NAME whole, then the figures file that marks the pair done,
then its outcome (done or failed) for the engine.

Exit 0 once the outcome is recorded, a failure of the pair's own included
(error.txt names it); 1 when Octave ended without its message (killed by
a cancelled or pre-empted job, or by memory): no outcome, and the engine
runs the pair again.

Usage (from OUT): run_pair.py KEY THREADS
"""

import ctypes
import json
import os
import shutil
import signal
import subprocess
import sys
import time

STATE = ".cohort"
_libc = ctypes.CDLL(None, use_errno=True)
PR_SET_PDEATHSIG = 1
RENAME_EXCHANGE = 2
AT_FDCWD = -100


def die_with_parent(parent=None):
    """SIGKILL when the parent goes, so a killed engine leaves no process
    writing behind it. A parent gone before the request was made (between
    the fork and here) counts the same: this process then belongs to
    another (`parent`, the pid that started it, when known; else init)."""
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
    now = os.getppid()
    if now == 1 or (parent is not None and now != parent):
        os.kill(os.getpid(), signal.SIGKILL)


def dying_with_this_process():
    """A preexec_fn for a child that must die with the process starting it."""
    parent = os.getpid()
    return lambda: die_with_parent(parent)


def exchange(a, b):
    """Swap two paths in one step (Linux renameat2); False where the file
    system cannot (NFS)."""
    rc = _libc.renameat2(AT_FDCWD, os.fsencode(a), AT_FDCWD, os.fsencode(b), RENAME_EXCHANGE)
    return rc == 0


def publish(work, final, trash):
    """WORK becomes FINAL; an old FINAL is removed after. FINAL is never a
    partial folder: either the old one or the new one (or, where the swap
    cannot be done in one step, absent for the moment between two renames)."""
    if os.path.lexists(final):
        if exchange(work, final):
            shutil.rmtree(work, ignore_errors=True)
            return
        os.rename(final, trash)
        os.rename(work, final)
        shutil.rmtree(trash, ignore_errors=True)
    else:
        os.rename(work, final)


def write_whole(path, text):
    temp = f"{path}.partial-{os.getpid()}"
    with open(temp, "w", encoding="utf-8") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.rename(temp, path)


def remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def main(key, threads):
    die_with_parent()
    with open(os.path.join(STATE, "pairs.json"), encoding="utf-8") as f:
        state = json.load(f)
    pair = state["pairs"][key]
    done = os.path.join(STATE, "pairs", key)
    os.makedirs(done, exist_ok=True)
    figures = os.path.join(done, "figures.tsv")
    error_file = os.path.join(done, "error.txt")
    outcome = os.path.join(done, "outcome")
    stamp = f"{os.uname().nodename}-{os.getpid()}-{time.time_ns()}"
    work = os.path.abspath(os.path.join(STATE, "work", f"{key}-{stamp}"))
    os.makedirs(work)
    scratch = os.path.abspath(os.path.join(STATE, "work", f"{key}-{stamp}.files"))
    os.makedirs(scratch)
    env = dict(os.environ)
    env.update({
        "CUBETOOLS_FIXED": pair["fixed"],
        "CUBETOOLS_MOVING": pair["moving"],
        "CUBETOOLS_OUT": work + "/",
        "CUBETOOLS_MEASURE": pair["measure"],
        "CUBETOOLS_STAGE": pair.get("stage", "full"),
        "CUBETOOLS_THREADS": str(threads),
        "CUBETOOLS_FIGURES": os.path.join(scratch, "figures.tsv"),
        "CUBETOOLS_ERROR": os.path.join(scratch, "error.txt"),
        "CUBETOOLS_ROOT": state["project"],
        "CUBETOOLS_MODULES": state["modules"],
    })
    # Every name reaches Octave through the environment, none through its
    # parser.
    # A killed Octave would leave its workspace (octave-workspace) in OUT.
    code = ("crash_dumps_octave_core(false); sigterm_dumps_octave_core(false); sighup_dumps_octave_core(false); "
            "r = getenv('CUBETOOLS_ROOT'); addpath(getenv('CUBETOOLS_MODULES')); "
            "for d = {'registration', 'nifti', 'dicom', 'metaimage', 'nrrd', 'images', 'safewrite', 'cohort'} "
            "addpath(fullfile(r, d{1})); end; register_pair();")
    os.makedirs(os.path.join(STATE, "logs"), exist_ok=True)
    with open(os.path.join(STATE, "logs", f"{key}.log"), "a", encoding="utf-8") as log:
        log.write(f"--- {pair['name']} on {os.uname().nodename}, {threads} threads, {time.ctime()}\n")
        log.flush()
        rc = subprocess.call([state["octave"], "--no-history", "--norc", "--quiet", "--eval", code],
                             env=env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                             preexec_fn=dying_with_this_process())
    try:
        if rc != 0:
            own = read_text(os.path.join(scratch, "error.txt")).strip()
            message = own
            if not message:
                message = f"Octave exited with status {rc} on {pair['fixed']} and {pair['moving']}"
            if pair["fixed"] not in message and pair["moving"] not in message:
                message += f" (fixed {pair['fixed']}, moving {pair['moving']})"
            write_whole(error_file, message + "\n")
            sys.stderr.write(f"{pair['name']}: {message}\n")
            shutil.rmtree(work, ignore_errors=True)
            # Octave's own message says the pair failed; without one Octave
            # was stopped (SIGTERM gives status 1 too) or crashed.
            if not own:
                return 1
            write_whole(outcome, "failed\n")
            return 0
        publish(work, os.path.join(os.getcwd(), pair["name"]), work + ".old")
        remove(error_file)
        text = read_text(os.path.join(scratch, "figures.tsv"))
        write_whole(figures, f"name\t{pair['name']}\n" + text)
        write_whole(outcome, "done\n")
        return 0
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def read_text(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            return f.read()
    except OSError:
        return ""


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], int(sys.argv[2])))
