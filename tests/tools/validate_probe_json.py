#!/usr/bin/python3
"""Checks what vazezav-probe printed (standard input) against its JSON Schema.

usage: validate_probe_json.py SCHEMA [--lines]

With --lines every non-empty line is one answer (--json-lines), else the whole
input is one JSON document (--json). Exit status 0 when it conforms; 1 with
the first violation on stderr; 2 when the schema or the input is no JSON."""
import json
import sys

import jsonschema


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1], encoding="utf-8") as f:
        schema = json.load(f)
    lines = "--lines" in sys.argv[2:]
    text = sys.stdin.read()
    try:
        documents = [json.loads(line) for line in text.splitlines() if line.strip()] if lines else [json.loads(text)]
    except json.JSONDecodeError as e:
        print(f"not JSON: {e}", file=sys.stderr)
        return 2
    if lines:
        # A line is one answer, not the array --json prints.
        schema = {"$defs": schema["$defs"], "$ref": "#/$defs/answer"}
    validator = jsonschema.Draft202012Validator(schema)
    for number, document in enumerate(documents, 1):
        error = jsonschema.exceptions.best_match(validator.iter_errors(document))
        if error is not None:
            where = "/".join(str(p) for p in error.absolute_path) or "(top)"
            line = f" (line {number})" if lines else ""
            print(f"schema violation{line} at {where}: {error.message}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
