"""The pairs table of a cohort: read, checked whole before anything runs."""

import hashlib
import os

REQUIRED = ("name", "fixed", "moving")
OPTIONAL = ("measure",)
MEASURES = ("power", "mi")
# OUT's own entries, which no pair's folder may take.
RESERVED = ("cohort.tsv", "report.html")


class TableError(Exception):
    pass


def pair_key(name):
    """A key for the engine's file names: hex only, the same for a name in
    every run."""
    return hashlib.sha256(name.encode("utf-8")).hexdigest()[:20]


def name_problem(name):
    """Why NAME cannot be a folder name, or None."""
    if name == "":
        return "is empty"
    if "/" in name or "\\" in name:
        return "holds a slash"
    if name.startswith("."):
        return "starts with a dot"
    if any(ord(c) < 32 or ord(c) == 127 for c in name):
        return "holds a control character"
    if name in RESERVED:
        return "is the name of one of the cohort's own files"
    if len(name.encode("utf-8")) > 200:
        return "is longer than 200 bytes"
    return None


def read_pairs(path, default_measure=""):
    """The pairs of the table at PATH, in its order: dicts with name, key,
    fixed, moving (absolute) and measure. Raises TableError naming the
    table and the line."""
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except OSError as e:
        raise TableError(f"cannot read the pairs table {path}: {e.strerror}")
    try:
        text = raw.decode("utf-8-sig")
    except UnicodeDecodeError as e:
        raise TableError(f"{path}: not UTF-8 text (byte {e.start})")
    lines = [line[:-1] if line.endswith("\r") else line for line in text.split("\n")]
    while lines and lines[-1].strip() == "":
        lines.pop()
    if not lines:
        raise TableError(f"{path}: empty; the first line names the columns (name, fixed, moving[, measure])")
    header = lines[0].split("\t")
    for column in REQUIRED:
        if column not in header:
            raise TableError(f"{path}: line 1 has no column '{column}' (columns: {', '.join(header)})")
    for column in set(header):
        if header.count(column) > 1:
            raise TableError(f"{path}: line 1 names the column '{column}' twice")
    folder = os.path.dirname(os.path.abspath(path))
    pairs = []
    seen = {}
    for number, line in enumerate(lines[1:], start=2):
        if line.strip() == "":
            continue
        fields = line.split("\t")
        if len(fields) != len(header):
            raise TableError(f"{path}: line {number} has {len(fields)} fields, the header {len(header)}")
        row = dict(zip(header, fields))
        name = row["name"]
        problem = name_problem(name)
        if problem:
            raise TableError(f"{path}: line {number}: the name {name!r} {problem}")
        if name in seen:
            raise TableError(f"{path}: line {number}: the name {name!r} is on line {seen[name]} too")
        seen[name] = number
        files = {}
        for column in ("fixed", "moving"):
            if row[column] == "":
                raise TableError(f"{path}: line {number}: no {column} file")
            files[column] = os.path.normpath(os.path.join(folder, row[column]))
        # None given: register_files' own default, as make register without
        # MEASURE (which tells two contrasts apart and says so).
        measure = row.get("measure", "") or default_measure
        if measure and measure not in MEASURES:
            raise TableError(f"{path}: line {number}: measure {measure!r} is not one of {', '.join(MEASURES)}")
        pairs.append({"name": name, "key": pair_key(name), "fixed": files["fixed"],
                      "moving": files["moving"], "measure": measure})
    if not pairs:
        raise TableError(f"{path}: no pairs below the header")
    return pairs
