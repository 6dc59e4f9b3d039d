#!/usr/bin/env python3
"""`dlqj417 --help` and the manual page's source say the same about the
command line: the same synopsis lines in the same order, the same options
with the same value forms, and every option of the synopsis described.

    usage_manual_test.py DLQJ417 MANUAL_SOURCE"""
import re
import subprocess
import sys

# An option as the usage's list and the page's OPTIONS section begin it:
# "-l, --list", "--parallel[=N]", "--report=FILE".
OPTION = re.compile(r"^(?:-[A-Za-z], )?--[a-z][a-z-]*(?:\[=[A-Z]+\]|=[A-Z]+)?")
LONG = re.compile(r"--[a-z][a-z-]*")


def unmarked(line):
    """A line of scdoc without its markup: *bold* and _underlined_."""
    return re.sub(r"[*_]", "", line).strip()


def usage_parts(usage):
    lines = usage.splitlines()
    synopsis = []
    for line in lines:
        if synopsis and not line.strip():
            break
        if line.startswith("Usage: ") or synopsis:
            synopsis.append(" ".join(line.removeprefix("Usage: ").split()))
    options = []
    start = lines.index("Options:") + 1
    for line in lines[start:]:
        if not line.strip():
            break
        match = OPTION.match(line.strip())
        if match and line.startswith("  ") and not line.startswith(" " * 17):
            options.append(match.group(0))
    return synopsis, options


def manual_parts(source):
    sections = {}
    name = None
    for line in source.splitlines():
        if line.startswith("# "):
            name = line[2:].strip()
            sections[name] = []
        elif name is not None:
            sections[name].append(line)
    synopsis = [" ".join(unmarked(line).split()) for line in sections["SYNOPSIS"] if line.strip()]
    options = []
    lines = sections["OPTIONS"]
    for line, following in zip(lines, lines[1:]):
        # An option's entry: its line, then its description indented by a tab.
        if line.startswith("*-") and following.startswith("\t"):
            match = OPTION.match(unmarked(line))
            if match:
                options.append(match.group(0))
    return synopsis, options


def main(argv):
    usage = subprocess.run([argv[1], "--help"], check=True, capture_output=True, text=True,
                           timeout=30).stdout
    with open(argv[2], encoding="utf-8") as f:
        source = f.read()
    usage_synopsis, usage_options = usage_parts(usage)
    manual_synopsis, manual_options = manual_parts(source)
    failures = []
    if not usage_synopsis or not usage_options:
        failures.append(f"--help has no synopsis or no options list:\n{usage}")
    if usage_synopsis != manual_synopsis:
        failures.append("the synopses differ:\n  --help:        " + "\n                 ".join(usage_synopsis) +
                        "\n  manual page:   " + "\n                 ".join(manual_synopsis))
    for option in sorted(set(usage_options) - set(manual_options)):
        failures.append(f"{option} is in --help's options but not in the manual page's OPTIONS")
    for option in sorted(set(manual_options) - set(usage_options)):
        failures.append(f"{option} is in the manual page's OPTIONS but not in --help's options")
    described = {name for option in usage_options for name in LONG.findall(option)}
    for name in sorted({name for line in usage_synopsis for name in LONG.findall(line)} - described):
        failures.append(f"{name} is in the synopsis but described in neither options list")
    for name in sorted(described - {name for line in usage_synopsis for name in LONG.findall(line)}):
        failures.append(f"{name} is described but missing from the synopsis")
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("in step: " + ", ".join(usage_options))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
