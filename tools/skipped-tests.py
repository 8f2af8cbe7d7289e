#!/usr/bin/env python3
"""Reports the tests that did not run, from a ctest JUnit file
(ctest --output-junit FILE): on standard error, each skipped test with the
reason that its output gives; on standard output, only their number.

    tools/skipped-tests.py [--suites LIST] build/ctest-results.xml

A GoogleTest case gives its reason after "...: Skipped" (GTEST_SKIP); an
end-to-end suite that exits with status 77 lists "SKIPPED  case: reason".

With --suites (tests/suites.txt), each name of that list that no test of
the results has is reported and counted too: a suite that was never
configured leaves no trace in ctest's results, and would otherwise pass
unseen. A name ending in "*" asks for any test whose name starts with what
comes before it."""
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


def listed_suites(path):
    """The names of a list such as tests/suites.txt: one a line, without its
    comments and blank lines."""
    with open(path) as f:
        return [line.strip() for line in f if line.strip() and not line.lstrip().startswith("#")]


def absent(wanted, names):
    """The names of wanted that none of names is (or, for "PREFIX*", that
    none of names starts with)."""
    def there(want):
        if want.endswith("*"):
            return any(n.startswith(want[:-1]) for n in names)
        return want in names
    return [w for w in wanted if not there(w)]


def main():
    args = sys.argv[1:]
    suites = None
    if len(args) == 3 and args[0] == "--suites":
        suites, args = args[1], args[2:]
    if len(args) != 1:
        sys.exit("usage: skipped-tests.py [--suites LIST] CTEST_JUNIT_FILE")
    try:
        cases = list(ET.parse(args[0]).getroot().iter("testcase"))
    except (OSError, ET.ParseError) as e:
        sys.exit("skipped-tests.py: cannot read %s: %s" % (args[0], e))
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
    missing = []
    if suites:
        try:
            wanted = listed_suites(suites)
        except OSError as e:
            sys.exit("skipped-tests.py: cannot read %s: %s" % (suites, e))
        missing = absent(wanted, {c.get("name") for c in cases})
        for name in missing:
            print("NOT RUN %s: not among ctest's results, so never configured (%s lists it; "
                  "the configure's warnings say what it lacked)" % (name, suites),
                  file=sys.stderr)
    print(len(skipped) + len(missing))


if __name__ == "__main__":
    main()
