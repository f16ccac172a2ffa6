"""OUT/cohort.tsv: one row a pair, from the pairs' figures and errors."""

import os

COLUMNS = ("name", "status", "seconds", "final_measure", "folded", "jacobian_min", "jacobian_max", "error")


def read_figures(path):
    figures = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("\t")
            figures[key] = value
    return figures


def one_line(text):
    return " ".join(text.replace("\t", " ").split())


def pair_rows(out, pairs):
    """The rows of PAIRS (in their order), as dicts of COLUMNS' strings."""
    rows = []
    for pair in pairs:
        folder = os.path.join(out, ".cohort", "pairs", pair["key"])
        row = dict.fromkeys(COLUMNS, "")
        row["name"] = pair["name"]
        figures_file = os.path.join(folder, "figures.tsv")
        if os.path.exists(figures_file):
            figures = read_figures(figures_file)
            row["status"] = "done"
            for column in COLUMNS[2:7]:
                row[column] = figures.get(column, "")
        else:
            row["status"] = "failed"
            try:
                with open(os.path.join(folder, "error.txt"), encoding="utf-8", errors="replace") as f:
                    row["error"] = one_line(f.read())
            except OSError:
                row["error"] = "not run: the engine stopped before it (see OUT/.snakemake/log)"
        rows.append(row)
    return rows


def write_whole(path, text):
    temp = os.path.join(os.path.dirname(path), f".{os.path.basename(path)}.partial-{os.getpid()}")
    with open(temp, "w", encoding="utf-8") as f:
        f.write(text)
    os.rename(temp, path)


def write_table(path, rows):
    lines = ["\t".join(COLUMNS)]
    lines += ["\t".join(row[c] for c in COLUMNS) for row in rows]
    write_whole(path, "\n".join(lines) + "\n")
