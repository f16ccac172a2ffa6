"""make template on two images made from one brain (mricron-data's ch2bet
halved twice, 4 mm) by a known warp and its negation, so that their mean
shape is the brain itself: the template is closer to the brain than the
plain voxel mean of the two, sits on the first image's grid, its change
falls from round to round, and a second run runs nothing again.

Usage: cohort_template_test.py MODULES
"""

import os
import shutil
import subprocess
import sys
import tempfile

import nibabel
import numpy

from cohort_run import PROJECT, expect, file_stamps, run_cases
import cohort_fixtures

BRAIN = "/usr/share/mricron/templates/ch2bet.nii.gz"
ROUNDS = 3


def run_template(ctx, out):
    command = [sys.executable, os.path.join(PROJECT, "cohort", "template.py"), "--images", ctx["list"], "--out", out,
               "--rounds", str(ROUNDS), "--jobs", "2", "--modules", ctx["modules"]]
    done = subprocess.run(command, capture_output=True, text=True)
    return done.returncode, done.stdout + done.stderr


def closer_than_the_mean(ctx, folder):
    out = os.path.join(folder, "out")
    rc, log = run_template(ctx, out)
    expect(rc == 0, log)
    brain = ctx["brain"]
    rms = lambda v: float(numpy.sqrt(numpy.mean((v - brain) ** 2)))
    template = nibabel.load(os.path.join(out, "template.nii.gz"))
    first = nibabel.load(ctx["images"][0])
    expect(template.shape == first.shape and numpy.array_equal(template.affine, first.affine),
           "the template is not on the first image's grid")
    mean = numpy.mean([nibabel.load(p).get_fdata() for p in ctx["images"]], axis=0)
    ours, plain = rms(template.get_fdata()), rms(mean)
    print(f"  RMS from the brain: template {ours:.3f}, plain mean {plain:.3f}")
    expect(ours < 0.5 * plain, f"template {ours:.3f} against the plain mean's {plain:.3f}")
    with open(os.path.join(out, "template_change.tsv")) as f:
        changes = [float(line.split("\t")[1]) for line in f.read().split("\n")[1:] if line]
    expect(len(changes) == ROUNDS and changes[-1] < changes[0], f"changes {changes}")
    for r in range(ROUNDS + 1):
        expect(os.path.exists(os.path.join(out, f"round{r}", "report.html")), f"round{r}'s report")
    with open(os.path.join(out, "template_change.svg")) as f:
        expect(f.read().startswith("<svg"), "the plot")
    stamps = file_stamps(out)
    rc, log = run_template(ctx, out)
    expect(rc == 0 and log.count("nothing ran") == ROUNDS + 1, f"second run: {log}")
    again = file_stamps(out)
    kept = [k for k in stamps if "/.snakemake/" not in "/" + k and "/.cohort/" not in "/" + k
            and not k.endswith(("cohort.tsv", "report.html", "template_change.tsv", "template_change.svg"))]
    expect(all(again.get(k) == stamps[k] for k in kept), "the second run rewrote a result")


CASES = [("a template closer to the mean shape than the voxel mean; resumed", closer_than_the_mean)]


def main():
    if not shutil.which("snakemake") or not os.path.exists(BRAIN):
        print(f"skipped: needs snakemake and {BRAIN} (apt-get install snakemake mricron-data)")
        return 77
    with tempfile.TemporaryDirectory(prefix="cohort-template-") as folder:
        brain = cohort_fixtures.brain(2, BRAIN)
        images = []
        for k, sign in enumerate((1, -1)):
            images.append(os.path.join(folder, f"warped{k}.nii.gz"))
            cohort_fixtures.write(images[-1], cohort_fixtures.pulled_back(brain, sign, amplitude=1.0, periods=1.5),
                                  voxel=4.0)
        listing = os.path.join(folder, "images.txt")
        with open(listing, "w") as f:
            f.write("warped0.nii.gz\r\nwarped1.nii.gz\r\n")
        ctx = {"modules": os.path.abspath(sys.argv[1]), "brain": brain, "images": images, "list": listing}
        return run_cases(CASES, ctx)


if __name__ == "__main__":
    sys.exit(main())
