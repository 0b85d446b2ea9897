"""Validates the JSON that the test suite's runs of clearhold wrote (plans and
reports, collected by the tests) against the schemas in docs/, with Debian's
python3-jsonschema.

    validate_json.py DOCS_FOLDER OUTPUTS_FOLDER
"""
import json
import pathlib
import sys

import jsonschema


def main():
    docs, outputs = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    validators = {}
    for kind in ("plan", "report", "fleet"):
        schema = json.loads((docs / f"{kind}.schema.json").read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        validators[kind] = jsonschema.Draft202012Validator(schema)
    # A report's refusals are the plan's findings: each schema stands on its
    # own, and the two copies must not drift apart.
    plan, report = (json.loads((docs / f"{kind}.schema.json").read_text(encoding="utf-8")) for kind in ("plan", "report"))
    if plan["properties"]["findings"]["items"] != report["$defs"]["finding"]:
        print("report.schema.json's finding differs from plan.schema.json's findings")
        return 1
    counts = {kind: 0 for kind in validators}
    failures = 0
    for path in sorted(outputs.glob("*.json")) if outputs.is_dir() else []:
        kind = path.stem.rsplit("-", 1)[-1]
        if kind not in validators:
            continue
        counts[kind] += 1
        try:
            document = json.loads(path.read_text(encoding="utf-8"))
        except ValueError as error:
            print(f"{path.name}: not JSON: {error}")
            failures += 1
            continue
        # A fleet's document holds each target's report, which is checked as
        # one.
        parts = [(kind, document, "")]
        if kind == "fleet" and isinstance(document, dict):
            for i, target in enumerate(document.get("targets", [])):
                if isinstance(target, dict) and isinstance(target.get("report"), dict):
                    parts.append(("report", target["report"], f"targets/{i}/report/"))
        for part_kind, part, prefix in parts:
            for error in sorted(validators[part_kind].iter_errors(part), key=lambda e: list(e.absolute_path)):
                where = prefix + "/".join(str(p) for p in error.absolute_path) or "(top)"
                print(f"{path.name}: {where}: {error.message}")
                failures += 1
    print(", ".join(f"{count} {kind}s" for kind, count in counts.items()) + f" checked, {failures} errors")
    if sum(counts.values()) == 0:
        print(f"no plan or report was collected in {outputs}")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
