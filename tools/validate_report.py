#!/usr/bin/env python3
"""Validates dlqj417's JSON documents (run reports, printer lists) against
docs/report.schema.json with python3-jsonschema.

    tools/validate_report.py SCHEMA FILE...

Prints one line per file; exits 0 when every file is valid, 1 otherwise."""
import json
import sys

import jsonschema


def main(argv):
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
        try:
            document = json.loads(raw.decode("utf-8"))
        except (UnicodeDecodeError, json.JSONDecodeError) as error:
            print(f"{path}: not JSON in UTF-8: {error}")
            failed = True
            continue
        errors = sorted(validator.iter_errors(document), key=lambda e: list(e.path))
        if errors:
            failed = True
            for error in errors:
                where = "/".join(str(p) for p in error.path) or "(document)"
                print(f"{path}: {where}: {error.message}")
        else:
            kind = document.get("kind", "?")
            print(f"{path}: valid ({kind}, schema version {document.get('schema_version')})")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
