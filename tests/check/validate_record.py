"""Validates a kelvo-check record against its JSON Schema with the jsonschema
library, as a database's loader would, and prints what it found, a
KEY=VALUE a line: of the run, type (the JSON type of the whole), fields (its
members, sorted, ',' between them), schema_version and outcome; of its
panels, records (how many), outcomes (each panel's, ',' between them),
units, steps (each panel's count) and reasons (every failed step's reason,
' ' between them), notes (the operator's notes, '|' between them), pictures
(each panel's confirmed/differing/owed), aborted (each panel's reason, None
when it was not) and errors (each panel's, '|' between them).  Exits 1 when
the file is no JSON or breaks the schema (the first violation is
printed)."""
import json
import sys

import jsonschema

with open(sys.argv[1]) as f:
    schema = json.load(f)
try:
    with open(sys.argv[2], encoding="utf-8") as f:
        record = json.load(f)
    validator = jsonschema.validators.validator_for(schema)
    validator.check_schema(schema)
    error = jsonschema.exceptions.best_match(
        validator(schema, format_checker=validator.FORMAT_CHECKER).iter_errors(record))
except ValueError as e:
    print(f"not JSON: {e}")
    sys.exit(1)
if error is not None:
    print(f"invalid at {'/'.join(str(p) for p in error.absolute_path)}: {error.message[:300]}")
    sys.exit(1)
print("type=" + type(record).__name__)
print("fields=" + ",".join(sorted(record)))
print(f"schema_version={record['schema_version']}")
print(f"outcome={record['outcome']}")
records = record["panels"]
print(f"records={len(records)}")
print("outcomes=" + ",".join(r["outcome"] for r in records))
print("units=" + ",".join(str(r["unit"]) for r in records))
print("steps=" + ",".join(str(len(r["steps"])) for r in records))
print("reasons=" + " ".join(s["reason"] for r in records for s in r["steps"] if s["outcome"] == "fail"))
print("notes=" + "|".join(s["picture"]["note"] for r in records for s in r["steps"] if s["picture"]["note"]))
print("pictures=" + ",".join(
    f"{r['pictures']['confirmed']}/{r['pictures']['differing']}/{r['pictures']['owed']}" for r in records))
print("aborted=" + "|".join(str(r["aborted"]) for r in records))
print("errors=" + "|".join(str(r["error"]) for r in records))
