#!/usr/bin/env python3
"""Writes the fleet table from the hosts' dlqj417 reports.

    fleet_table.py REPORTS_DIR

Reads every REPORTS_DIR/<host>.json (the run's report, --report=FILE) and
writes REPORTS_DIR/fleet.csv and REPORTS_DIR/fleet.md: one row per printer
(host, printer, serial, outcome, failed step, versions after, exit code), and
one row for a host whose report has no printer. A host the rollout could not
reach (REPORTS_DIR/<host>.unreachable, written by the role) has one row with
the outcome "unreachable" and no versions: whatever an earlier report of it
said, it was not updated by this rollout. Each file is written whole (a
temporary file, then a rename)."""
import csv
import io
import json
import os
import sys

COLUMNS = ["host", "printer", "serial", "socket", "outcome", "failed_step",
           "DATA1(M)", "DATA2(T)", "DATA3(F)", "exit_code"]


def rows_of(host, report):
    exit_code = report.get("exit", {}).get("code", "")
    printers = report.get("printers", [])
    if not printers:
        return [{"host": host, "printer": "-", "serial": "-", "socket": "-",
                 "outcome": "no printer", "failed_step": "", "DATA1(M)": "",
                 "DATA2(T)": "", "DATA3(F)": "", "exit_code": exit_code}]
    rows = []
    for p in printers:
        after = {a["area"]: a["version"] for a in (p.get("after") or [])}
        # Without a check after the download, the versions the printer held
        # before are still its versions (already newest, or not started).
        if not after and p.get("outcome") != "failed":
            after = {a["area"]: a["version"] for a in (p.get("before") or [])}
        rows.append({
            "host": host,
            "printer": p["number"],
            "serial": (p.get("serial") or {}).get("text", "-"),
            "socket": p["socket"]["text"],
            "outcome": p["outcome"],
            "failed_step": p.get("failed_step") or "",
            "DATA1(M)": after.get("DATA1(M)", ""),
            "DATA2(T)": after.get("DATA2(T)", ""),
            "DATA3(F)": after.get("DATA3(F)", ""),
            "exit_code": exit_code,
        })
    return rows


def unreachable_row(host):
    return {"host": host, "printer": "-", "serial": "-", "socket": "-",
            "outcome": "unreachable", "failed_step": "", "DATA1(M)": "",
            "DATA2(T)": "", "DATA3(F)": "", "exit_code": ""}


def markdown(rows):
    def cell(value):
        return str(value).replace("|", "\\|")
    lines = ["| " + " | ".join(COLUMNS) + " |", "|" + "---|" * len(COLUMNS)]
    for row in rows:
        lines.append("| " + " | ".join(cell(row[c]) for c in COLUMNS) + " |")
    return "# Fleet\n\n" + "\n".join(lines) + "\n"


def write_whole(path, text):
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8", newline="") as f:
        f.write(text)
        f.flush()
        os.fsync(f.fileno())
    os.replace(partial, path)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 64
    folder = argv[1]
    os.makedirs(folder, exist_ok=True)
    names = os.listdir(folder)
    unreachable = {n[:-len(".unreachable")] for n in names if n.endswith(".unreachable")}
    reports = {n[:-len(".json")] for n in names if n.endswith(".json")}
    rows = []
    for host in sorted(unreachable | reports):
        if host in unreachable:
            rows.append(unreachable_row(host))
            continue
        with open(os.path.join(folder, host + ".json"), encoding="utf-8") as f:
            report = json.load(f)
        if report.get("kind") != "run":
            continue
        rows.extend(rows_of(host, report))
    out = io.StringIO()
    writer = csv.DictWriter(out, fieldnames=COLUMNS, lineterminator="\n")
    writer.writeheader()
    writer.writerows(rows)
    write_whole(os.path.join(folder, "fleet.csv"), out.getvalue())
    write_whole(os.path.join(folder, "fleet.md"), markdown(rows))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
