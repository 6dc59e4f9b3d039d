#!/usr/bin/env python3
"""The rollout role's controller-side scripts: check_report.py judges a host
from its report (a table of reports that must pass or fail, and why), and
fleet_table.py writes the table with unreachable hosts as such.

    rollout_files_test.py ROLE_FILES_DIR"""
import copy
import csv
import importlib.util
import json
import os
import subprocess
import sys
import tempfile
import unittest

FILES = sys.argv.pop(1) if len(sys.argv) > 1 else "contrib/ansible/roles/dlqj417_rollout/files"


def load(name):
    found = importlib.util.spec_from_file_location(name, os.path.join(FILES, name + ".py"))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


check_report = load("check_report")
CARRIED = [{"area": "DATA1(M)", "version": "316F83", "checksum": "2878"},
           {"area": "DATA2(T)", "version": "318D81", "checksum": "BF3E"},
           {"area": "DATA3(F)", "version": "B31", "checksum": "5EBC"}]
OLD = [{"area": "DATA1(M)", "version": "316F80", "checksum": "A1AA"},
       {"area": "DATA2(T)", "version": "318D80", "checksum": "A3A8"},
       {"area": "DATA3(F)", "version": "B30", "checksum": "9DA6"}]
# The versions of the carried data with the printer's own checksums: what an
# up-to-date printer reports before (only the versions decide).
NEWEST = [dict(a, checksum="0000") for a in CARRIED]


def printer(number, outcome, before, after, target=True, failed_step=None):
    return {"number": number, "serial": {"text": f"QJ417-000{number}", "hex": ""},
            "socket": {"text": f"usb:1-{number}", "hex": ""}, "target": target,
            "outcome": outcome, "failed_step": failed_step, "before": before, "after": after}


def report(code, *printers):
    return {"kind": "run", "program": {"carried_images": CARRIED},
            "exit": {"code": code, "meaning": "m"}, "printers": list(printers)}


def with_area(areas, area, **changes):
    areas = copy.deepcopy(areas)
    for a in areas:
        if a["area"] == area:
            a.update(changes)
    return areas


class CheckReport(unittest.TestCase):
    def test_cases(self):
        updated = printer(1, "updated", OLD, CARRIED)
        newest = printer(2, "already_newest", NEWEST, None)
        cases = [
            # name, report, the run's exit code, why it fails (None: passes)
            ("updated and already newest", report(0, updated, newest), 0, None),
            ("a printer not meant is not judged",
             report(0, updated, printer(2, "not_started", None, None, target=False)), 0, None),
            ("exit code 2", report(2, updated, printer(2, "failed", OLD, None, failed_step="checking_versions")),
             2, "dlqj417 ended with 2: m; printer 2 (QJ417-0002) failed at checking_versions"),
            ("a report of another run", report(0, updated), 2, "is not the run's 2"),
            ("read back another checksum",
             report(0, printer(1, "updated", OLD, with_area(CARRIED, "DATA2(T)", checksum="BF3F"))), 0,
             "printer 1 (QJ417-0001) updated but reads back"),
            ("read back another version",
             report(0, printer(1, "updated", OLD, with_area(CARRIED, "DATA3(F)", version="B30"))), 0,
             "updated but reads back"),
            ("nothing read back", report(0, printer(1, "updated", OLD, None)), 0, "updated but reads back []"),
            ("already newest with other versions",
             report(0, printer(1, "already_newest", with_area(NEWEST, "DATA1(M)", version="316F82"), None)), 0,
             "already newest but reads"),
            ("not started though meant", report(0, printer(1, "not_started", None, None)), 0,
             "printer 1 (QJ417-0001) not_started"),
            ("no printer", report(0), 0, "the report lists no printer to update"),
            ("an exit code not counted", report(3, updated), 3, "dlqj417 ended with 3"),
            ("not a run's report", {"kind": "printer-list"}, 0, "not a run's report"),
        ]
        for name, doc, code, why in cases:
            with self.subTest(name):
                got = check_report.verdict(doc, code, {0})
                if why is None:
                    self.assertIsNone(got)
                else:
                    self.assertIsNotNone(got)
                    self.assertIn(why, got)

    def test_command_line(self):
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, "k1.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(report(0, printer(1, "updated", OLD, CARRIED)), f)
            script = os.path.join(FILES, "check_report.py")
            for args, rc, line in [([path, "0", "0"], 0, "passed"),
                                   ([path, "2", "0,2"], 1, "not the run's 2"),
                                   ([os.path.join(folder, "none.json"), "0", "0"], 1, "no report from the host"),
                                   ([path, "x", "0"], 64, "")]:
                done = subprocess.run([sys.executable, script] + args, capture_output=True, text=True)
                self.assertEqual(done.returncode, rc, args)
                self.assertIn(line, done.stdout, args)


class FleetTable(unittest.TestCase):
    def test_unreachable_host_overrides_its_earlier_report(self):
        with tempfile.TemporaryDirectory() as folder:
            for host, doc in [("k1", report(0, printer(1, "updated", OLD, CARRIED))),
                              ("k2", report(0, printer(1, "updated", OLD, CARRIED)))]:
                with open(os.path.join(folder, host + ".json"), "w", encoding="utf-8") as f:
                    json.dump(doc, f)
            with open(os.path.join(folder, "k2.unreachable"), "w", encoding="utf-8") as f:
                f.write("Connection refused\n")
            with open(os.path.join(folder, "k3.unreachable"), "w", encoding="utf-8") as f:
                f.write("No route to host\n")
            subprocess.run([sys.executable, os.path.join(FILES, "fleet_table.py"), folder], check=True)
            with open(os.path.join(folder, "fleet.csv"), encoding="utf-8") as f:
                rows = [(r["host"], r["outcome"], r["DATA1(M)"]) for r in csv.DictReader(f)]
            self.assertEqual(rows, [("k1", "updated", "316F83"), ("k2", "unreachable", ""),
                                    ("k3", "unreachable", "")])
            with open(os.path.join(folder, "fleet.md"), encoding="utf-8") as f:
                self.assertIn("| k3 | - | - | - | unreachable |", f.read())


if __name__ == "__main__":
    unittest.main(verbosity=2)
