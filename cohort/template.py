"""make template: a population template of the images listed, one a line
(relative to the list's folder). Round 0 registers every image to the first
by the affine stage alone and averages; each of ROUNDS rounds then
registers every image to the current template (a cohort run in
OUT/roundK), averages the registered images and moves the average by the
inverse of the mean displacement, so that the template sits at the
images' mean shape (template_update.m). OUT/template.nii.gz (the first
image's grid), OUT/template_change.tsv and .svg (the change per round).

Usage: template.py --images images.txt --out OUT [--rounds N] [--jobs N]
                   [--cluster slurm] [--modules BUILD/octave]
"""

import argparse
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import cohort  # noqa: E402
import cohort_table  # noqa: E402
import pair_table  # noqa: E402

DEFAULT_ROUNDS = 4


def read_images(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8-sig")
    except (OSError, UnicodeDecodeError) as e:
        raise cohort.CohortError(f"cannot read the image list {path}: {e}")
    folder = os.path.dirname(os.path.abspath(path))
    images = [os.path.normpath(os.path.join(folder, line.rstrip("\r")))
              for line in text.split("\n") if line.rstrip("\r").strip() != ""]
    if len(images) < 2:
        raise cohort.CohortError(f"{path}: a template needs two images or more, one a line")
    return images


def image_names(images):
    """Pair names: the image's place and its file name, unique by the place."""
    names = []
    for k, image in enumerate(images):
        base = re.sub(r"\.nii(\.gz)?$", "", os.path.basename(image), flags=re.IGNORECASE)
        name = f"{k + 1:04d} {base}"
        names.append(name if pair_table.name_problem(name) is None else f"{k + 1:04d}")
    return names


def same_file(a, b):
    try:
        with open(a, "rb") as f, open(b, "rb") as g:
            return f.read() == g.read()
    except OSError:
        return False


def update_template(folder, done, grid, previous, correct, modules):
    """The round's template from its done pairs, into FOLDER/template.nii.gz
    (left as it is when the bits are the same, so the next round's pairs
    are not run again); returns the change from PREVIOUS."""
    state = os.path.join(folder, ".cohort")
    listing = os.path.join(state, "template_pairs.txt")
    cohort_table.write_whole(listing, "".join(os.path.join(folder, name) + "\n" for name in done))
    fresh = os.path.join(state, "template-new.nii.gz")
    figures = os.path.join(state, "template_figures.tsv")
    env = dict(os.environ, CUBETOOLS_LIST=listing, CUBETOOLS_GRID=grid, CUBETOOLS_PREVIOUS=previous or "",
               CUBETOOLS_CORRECT="1" if correct else "0", CUBETOOLS_TEMPLATE=fresh, CUBETOOLS_FIGURES=figures,
               CUBETOOLS_ROOT=cohort.PROJECT, CUBETOOLS_MODULES=modules)
    code = ("r = getenv('CUBETOOLS_ROOT'); addpath(getenv('CUBETOOLS_MODULES')); "
            "for d = {'nifti', 'dicom', 'metaimage', 'nrrd', 'images', 'safewrite', 'cohort'} "
            "addpath(fullfile(r, d{1})); end; template_update();")
    done_run = subprocess.run(["octave-cli", "--no-history", "--norc", "--quiet", "--eval", code], env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done_run.returncode != 0:
        raise cohort.CohortError(f"the template of {folder}: {done_run.stderr.strip() or done_run.stdout.strip()}")
    final = os.path.join(folder, "template.nii.gz")
    if same_file(fresh, final):
        os.unlink(fresh)
    else:
        os.rename(fresh, final)
    return float(cohort_table.read_figures(figures)["change"])


def change_plot(path, changes):
    """The template's change per round as an SVG line plot (log scale)."""
    import math
    width, height, left, bottom = 480, 300, 70, 40
    values = [c for c in changes if c > 0]
    # Whole decades at both ends, so the axis carries at least two ticks.
    top_v = math.ceil(math.log10(max(values))) if values else 0
    low_v = math.floor(math.log10(min(values))) if values else -1
    if top_v - low_v < 1:
        low_v = top_v - 1
    x = lambda k: left + (width - left - 20) * (k / max(1, len(changes) - 1))
    y = lambda v: 20 + (height - bottom - 20) * (top_v - math.log10(max(v, 10 ** low_v))) / (top_v - low_v)
    points = " ".join(f"{x(k):.1f},{y(v):.1f}" for k, v in enumerate(changes))
    marks = "".join(f'<circle cx="{x(k):.1f}" cy="{y(v):.1f}" r="3"/>' for k, v in enumerate(changes))
    ticks = "".join(f'<text x="{x(k):.1f}" y="{height - bottom + 16}" text-anchor="middle">{k + 1}</text>'
                    for k in range(len(changes)))
    labels = "".join(f'<text x="{left - 6}" y="{y(10 ** e) + 4:.1f}" text-anchor="end">1e{e}</text>'
                     for e in range(math.ceil(low_v), math.floor(top_v) + 1))
    svg = f"""<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" font-size="12">
<rect width="100%" height="100%" fill="white"/>
<line x1="{left}" y1="{height - bottom}" x2="{width - 10}" y2="{height - bottom}" stroke="black"/>
<line x1="{left}" y1="10" x2="{left}" y2="{height - bottom}" stroke="black"/>
{ticks}{labels}
<text x="{(left + width) / 2}" y="{height - 6}" text-anchor="middle">round</text>
<text x="14" y="{height / 2}" transform="rotate(-90 14 {height / 2})" text-anchor="middle">RMS change / RMS of the last template</text>
<polyline points="{points}" fill="none" stroke="#1f5fa8" stroke-width="2"/>
<g fill="#1f5fa8">{marks}</g>
</svg>
"""
    cohort_table.write_whole(path, svg)


def build_template(images, out, rounds, jobs, cluster, modules, log=sys.stderr):
    out = os.path.abspath(out)
    os.makedirs(out, exist_ok=True)
    modules = os.path.abspath(modules or os.path.join(cohort.PROJECT, "build", "octave"))
    names = image_names(images)
    previous = None
    changes = []
    failed = False
    for r in range(rounds + 1):
        folder = os.path.join(out, f"round{r}")
        fixed = images[0] if r == 0 else previous
        pairs = [{"name": name, "key": pair_table.pair_key(name), "fixed": fixed, "moving": image, "measure": "",
                  "stage": "affine" if r == 0 else "full"} for name, image in zip(names, images)]
        log.write(f"template: round {r} of {rounds}" + (" (the affine stage)\n" if r == 0 else "\n"))
        rows = cohort.run_cohort(pairs, folder, jobs, cluster, modules,
                                 title=f"template round {r}" + (" (affine)" if r == 0 else ""), log=log)
        done = [row["name"] for row in rows if row["status"] == "done"]
        failed = failed or len(done) < len(rows)
        if len(done) < 2:
            raise cohort.CohortError(f"round {r}: {len(done)} of {len(rows)} images registered; a template needs two")
        change = update_template(folder, done, images[0] if r == 0 else previous, previous, r > 0, modules)
        if r > 0:
            changes.append(change)
            log.write(f"template: round {r} changed the template by {change:.3g} (RMS over RMS)\n")
        previous = os.path.join(folder, "template.nii.gz")
    final = os.path.join(out, "template.nii.gz")
    if not same_file(previous, final):
        with open(previous, "rb") as f:
            data = f.read()
        temp = os.path.join(out, f".template.nii.gz.partial-{os.getpid()}")
        with open(temp, "wb") as f:
            f.write(data)
        os.rename(temp, final)
    cohort_table.write_whole(os.path.join(out, "template_change.tsv"),
                             "round\tchange\n" + "".join(f"{k + 1}\t{c:.17g}\n" for k, c in enumerate(changes)))
    if changes:
        change_plot(os.path.join(out, "template_change.svg"), changes)
    log.write(f"template: {final}; the change per round in {os.path.join(out, 'template_change.svg')}\n")
    return not failed


def main():
    parser = argparse.ArgumentParser(description="A population template (make template).")
    parser.add_argument("--images", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rounds", default="")
    parser.add_argument("--jobs", default="")
    parser.add_argument("--cluster", default="")
    parser.add_argument("--modules", default=None)
    args = parser.parse_args()
    try:
        for option, value in (("ROUNDS", args.rounds), ("JOBS", args.jobs)):
            if value and not re.fullmatch(r"[1-9][0-9]*", value):
                raise cohort.CohortError(f"{option}={value}: a whole number of at least 1")
        images = read_images(args.images)
        ok = build_template(images, args.out, int(args.rounds or DEFAULT_ROUNDS), int(args.jobs) if args.jobs else None,
                            args.cluster or None, args.modules)
    except (cohort.CohortError, pair_table.TableError, ValueError) as e:
        sys.stderr.write(f"template: {e}\n")
        return 2
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
