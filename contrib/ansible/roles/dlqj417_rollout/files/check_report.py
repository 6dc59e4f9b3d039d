#!/usr/bin/env python3
"""Judges one host's run from its dlqj417 report.

    check_report.py REPORT EXIT_CODE OK_EXIT_CODES

REPORT is the run's report (--report=FILE) fetched from the host, EXIT_CODE
the exit code the run ended with on the host, OK_EXIT_CODES the codes that
count as success, separated by commas. The host passes (exit 0) only when
the exit code is one of them and the report, of the same run, says for every
printer the run meant to update:
  - updated, with the versions and checksums read back after the download
    equal to the ones the tool carries, or
  - already newest, with the versions read before equal to the carried ones
    (the versions alone decide that a printer already holds the data).
Otherwise it prints one line saying why and exits 1."""
import json
import sys


def areas(check):
    return {a["area"]: (a["version"], a["checksum"]) for a in (check or [])}


def verdict(report, exit_code, ok_codes):
    """None when the host passes, else why not."""
    if report.get("kind") != "run":
        return "the report is not a run's report"
    reported_code = report.get("exit", {}).get("code")
    if reported_code != exit_code:
        return f"the report's exit code {reported_code} is not the run's {exit_code} (an older report?)"
    problems = []
    if exit_code not in ok_codes:
        meaning = report.get("exit", {}).get("meaning", "")
        problems.append(f"dlqj417 ended with {exit_code}: {meaning}")
    carried = areas(report.get("program", {}).get("carried_images"))
    if len(carried) != 3:
        return "; ".join(problems + ["the report names no carried data"])
    targets = [p for p in report.get("printers", []) if p.get("target")]
    if not targets:
        problems.append("the report lists no printer to update")
    for p in targets:
        name = f"printer {p.get('number')} ({(p.get('serial') or {}).get('text', 'no serial')})"
        outcome = p.get("outcome")
        if outcome == "updated":
            after = areas(p.get("after"))
            if after != carried:
                problems.append(f"{name} updated but reads back {sorted(after.items())}, "
                                f"not the carried {sorted(carried.items())}")
        elif outcome == "already_newest":
            before = {k: v[0] for k, v in areas(p.get("before")).items()}
            if before != {k: v[0] for k, v in carried.items()}:
                problems.append(f"{name} already newest but reads {sorted(before.items())}")
        else:
            problems.append(f"{name} {outcome}"
                            + (f" at {p['failed_step']}" if p.get("failed_step") else ""))
    return "; ".join(problems) or None


def main(argv):
    if len(argv) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 64
    try:
        exit_code = int(argv[2])
        ok_codes = {int(c) for c in argv[3].split(",") if c.strip()}
    except ValueError:
        print(__doc__.strip(), file=sys.stderr)
        return 64
    try:
        with open(argv[1], encoding="utf-8") as f:
            report = json.load(f)
    except OSError:
        print(f"no report from the host (exit code {exit_code})")
        return 1
    except ValueError as e:
        print(f"the report is not JSON: {e}")
        return 1
    why = verdict(report, exit_code, ok_codes)
    if why:
        print(why)
        return 1
    print("passed: every printer updated or already newest, the carried versions read back")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
