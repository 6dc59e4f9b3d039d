#!/usr/bin/env python3
"""Validates dlqj417's JSON documents (run reports, printer lists) against
docs/report.schema.json, or with --lines its events (one JSON document per
line, each line ended) against docs/events.schema.json, with
python3-jsonschema.

    tools/validate_report.py [--lines] SCHEMA FILE...

Prints one line per file; exits 0 when every file is valid, 1 otherwise."""
import json
import sys

import jsonschema


def documents(raw, lines):
    """The file's documents with where each is: the whole file, or each line."""
    if not lines:
        yield "", raw
        return
    if raw and not raw.endswith(b"\n"):
        yield "end", None
    for number, line in enumerate(raw.split(b"\n")[:-1] if raw.endswith(b"\n") else raw.split(b"\n"), 1):
        yield f"line {number}: ", line


def main(argv):
    lines = len(argv) > 1 and argv[1] == "--lines"
    if lines:
        argv = argv[:1] + argv[2:]
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 64
    with open(argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failed = False
    for path in argv[2:]:
        with open(path, "rb") as f:
            raw = f.read()
        if lines and not raw:
            print(f"{path}: no events")
            failed = True
            continue
        failed_before = failed
        failed = False
        for at, text in documents(raw, lines):
            if text is None:
                print(f"{path}: the last line has no end (a line cut short)")
                failed = True
                continue
            try:
                document = json.loads(text.decode("utf-8"))
            except (UnicodeDecodeError, json.JSONDecodeError) as error:
                print(f"{path}: {at}not JSON in UTF-8: {error}")
                failed = True
                continue
            errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
            if errors:
                failed = True
                for error in errors:
                    where = "/".join(str(p) for p in error.path) or "(document)"
                    print(f"{path}: {at}{where}: {error.message}")
            elif not lines:
                kind = document.get("kind", "?")
                print(f"{path}: valid ({kind}, schema version {document.get('schema_version')})")
        if lines and not failed:
            print(f"{path}: valid (events)")
        failed = failed or failed_before
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
