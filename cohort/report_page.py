"""OUT/report.html: a row a pair with its figures and QC thumbnail, the
failed pairs first. One file, no script, nothing from the network: it opens
offline beside the pairs' folders."""

import html
import urllib.parse

from cohort_table import write_whole

STYLE = """
body { font-family: sans-serif; margin: 1.5em; }
table { border-collapse: collapse; }
th, td { border: 1px solid #bbb; padding: 4px 8px; vertical-align: middle; text-align: left; }
th { background: #eee; }
tr.failed td { background: #f8d0d0; }
tr.done td.status { color: #17641d; font-weight: bold; }
tr.failed td.status { color: #a00000; font-weight: bold; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
img { display: block; width: 240px; image-rendering: pixelated; }
"""


def number(text, digits):
    try:
        return f"{float(text):.{digits}g}"
    except ValueError:
        return text


def row_html(row):
    e = lambda s: html.escape(s, quote=True)
    cells = [f'<td class="name">{e(row["name"])}</td>', f'<td class="status">{e(row["status"])}</td>']
    for column, digits in (("seconds", 4), ("final_measure", 6), ("folded", 12), ("jacobian_min", 4),
                           ("jacobian_max", 4)):
        cells.append(f'<td class="number">{e(number(row[column], digits))}</td>')
    if row["status"] == "done":
        link = e(urllib.parse.quote(row["name"], safe="") + "/qc.png")
        cells.append(f'<td><a href="{link}"><img src="{link}" loading="lazy" alt="QC of {e(row["name"])}"></a></td>')
    else:
        cells.append("<td></td>")
    cells.append(f'<td class="error">{e(row["error"])}</td>')
    return f'<tr class="{e(row["status"])}" data-name="{e(row["name"])}">' + "".join(cells) + "</tr>"


def write_report(path, rows, title):
    failed = [r for r in rows if r["status"] != "done"]
    done = [r for r in rows if r["status"] == "done"]
    e = lambda s: html.escape(s, quote=True)
    page = [
        "<!DOCTYPE html>",
        '<html lang="en"><head><meta charset="utf-8">',
        f"<title>{e(title)}</title>",
        f"<style>{STYLE}</style></head><body>",
        f"<h1>{e(title)}</h1>",
        f"<p>{len(rows)} pairs: {len(done)} done, {len(failed)} failed.</p>",
        "<table><thead><tr><th>name</th><th>status</th><th>seconds</th><th>final measure</th>"
        "<th>folded voxels</th><th>Jacobian min</th><th>Jacobian max</th><th>QC</th><th>error</th></tr></thead>",
        "<tbody>",
    ]
    page += [row_html(r) for r in failed + done]
    page += ["</tbody></table>",
             "<p>QC: the fixed image's mid slices with the registered image's edges (yellow); below, "
             "the Jacobian determinant (blue: shrinks, red: grows, green: folded).</p>",
             "</body></html>"]
    write_whole(path, "\n".join(page) + "\n")
