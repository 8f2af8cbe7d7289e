#!/usr/bin/env python3
"""The report of a soak (tools/soak.sh): from the ctest JUnit file of each
round, every failure with the round, the test, and each case's FAIL line
(what its wait saw), then a table of tests, runs, failures, skips and time.
Exit status 1 when any run failed or skipped something.

    tools/soak-report.py ROUND.xml..."""
import statistics
import sys
import xml.etree.ElementTree as ET


def case_lines(output):
    """The lines of a suite's or GoogleTest's output that name a failed case."""
    return [line for line in output.splitlines()
            if line.startswith("FAIL ") or line.startswith("[  FAILED  ]")]


def main(paths):
    if not paths:
        sys.exit("usage: soak-report.py ROUND.xml...")
    table = {}
    failures = []
    for round_no, path in enumerate(paths, 1):
        try:
            cases = list(ET.parse(path).getroot().iter("testcase"))
        except (OSError, ET.ParseError) as e:
            sys.exit("soak-report.py: cannot read %s: %s" % (path, e))
        for case in cases:
            name = case.get("name")
            row = table.setdefault(name, {"runs": 0, "failed": 0, "skipped": 0, "times": []})
            row["runs"] += 1
            row["times"].append(float(case.get("time") or 0))
            if case.get("status") == "notrun" or case.find("skipped") is not None:
                row["skipped"] += 1
            elif case.get("status") == "fail" or case.find("failure") is not None:
                row["failed"] += 1
                out = case.findtext("system-out") or ""
                failures.append((round_no, name, case_lines(out) or out.splitlines()[-5:]))
    for round_no, name, lines in failures:
        print("FAILED in round %d: %s" % (round_no, name))
        for line in lines:
            print("    " + (line if len(line) <= 1500 else line[:1500] + " ..."))
    print()
    print("| Test | Runs | Failed | Skipped | Median time (s) | Longest (s) |")
    print("|---|---|---|---|---|---|")
    for name in sorted(table):
        row = table[name]
        print("| `%s` | %d | %d | %d | %.0f | %.0f |" % (
            name, row["runs"], row["failed"], row["skipped"],
            statistics.median(row["times"]), max(row["times"])))
    bad = sum(r["failed"] + r["skipped"] for r in table.values())
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
