#!/usr/bin/env python3
"""Reports the tests that did not run, from a ctest JUnit file
(ctest --output-junit FILE): on standard error, each skipped test with the
reason that its output gives; on standard output, only their number.

    tools/skipped-tests.py build/ctest-results.xml

A GoogleTest case gives its reason after "...: Skipped" (GTEST_SKIP); an
end-to-end suite that exits with status 77 lists "SKIPPED  case: reason"."""
import sys
import xml.etree.ElementTree as ET


def reasons(output):
    """The lines of a test's output that say why something was skipped."""
    said, in_gtest_skip = [], False
    for line in output.splitlines():
        if line.startswith("[  SKIPPED ]"):
            in_gtest_skip = False
        elif in_gtest_skip:
            said.append(line)
        elif line.endswith(": Skipped"):
            in_gtest_skip = True
        elif line.startswith("SKIPPED  "):
            said.append(line[len("SKIPPED  "):])
    return [s.strip() for s in said if s.strip()]


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: skipped-tests.py CTEST_JUNIT_FILE")
    try:
        cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
    except (OSError, ET.ParseError) as e:
        sys.exit("skipped-tests.py: cannot read %s: %s" % (sys.argv[1], e))
    skipped = [c for c in cases if c.get("status") == "notrun" or c.find("skipped") is not None]
    for case in skipped:
        out = case.findtext("system-out") or ""
        why = reasons(out)
        if not why:
            mark = case.find("skipped")
            why = ["(no reason in its output; ctest: %s)"
                   % (mark.get("message") if mark is not None else "not run")]
        print("SKIPPED %s: %s" % (case.get("name"), why[0]), file=sys.stderr)
        for line in why[1:]:
            print("    %s" % line, file=sys.stderr)
    print(len(skipped))


if __name__ == "__main__":
    main()
