#!/usr/bin/env python3
"""The commands without a window, as a script or a person at a terminal
uses them: --show, --set, --apply, --diff, --backups and --restore, run as the real
executable with no display at all, checked by what they print, their exit
status and the save's bytes.

  cli_e2e.py --editor PATH --make-save PATH --x-win PATH --listing PATH
             [--only TEXT]... [--keep]

The rows are checked against the catalogue's independent listing
(tests/catalogue_listing.h) and the harness's list of entries, never
against the program's own table. Exit status 0 when all passed, 1 when any
failed, 77 when some were skipped (a failure under CI=true).
"""
import json
import os
import re
import sys

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

NAME_OFFSET, LEVEL_OFFSET, XP_OFFSET, POINTS_OFFSET = (
    h.NAME_OFFSET, h.LEVEL_OFFSET, h.XP_OFFSET, h.POINTS_OFFSET)
LIST_NAMES = ["Attributes and skills", "Spells", "Creatures"]


def listed_labels(listing):
    """The 64 labels of tests/catalogue_listing.h, in row order."""
    with open(listing) as f:
        text = f.read()
    body = text[text.index("listed_labels"):]
    body = body[body.index("{") + 1:body.index("};")]
    labels = re.findall(r'"([^"]*)"', re.sub(r"//[^\n]*", "", body))
    if len(labels) != 64:
        raise h.Failure("the listing holds %d labels, not 64" % len(labels))
    return labels


class CliSuite(h.Suite):
    WORK_PREFIX = "zkt-cli-"
    TOOLS = h.Suite.TOOLS + ("strace",)

    @classmethod
    def add_arguments(cls, parser):
        super().add_arguments(parser)
        parser.add_argument("--listing", required=True,
                            help="tests/catalogue_listing.h")

    def cases(self):
        self.labels = listed_labels(self.args.listing)
        return all_cases()

    def backups(self, wd):
        """{file name: bytes} of every backup made in the case's state
        folder."""
        return {os.path.basename(p): d for p, d in h.backups_in(wd).items()}


def fields(data):
    """What the save holds: (name bytes, level, xp, points, {entry: value})."""
    name = data[NAME_OFFSET:NAME_OFFSET + 14].split(b"\0")[0]
    level = int.from_bytes(data[LEVEL_OFFSET:LEVEL_OFFSET + 1], "little", signed=True)
    xp = int.from_bytes(data[XP_OFFSET:XP_OFFSET + 2], "little", signed=True)
    points = int.from_bytes(data[POINTS_OFFSET:POINTS_OFFSET + 1], "little", signed=True)
    values = {e: int.from_bytes(data[h.entry_offset(e):h.entry_offset(e) + 2], "little",
                                signed=True) for e in range(93)}
    return name, level, xp, points, values


def with_name(path, name):
    """Writes the name's bytes straight into the save's name field."""
    with open(path, "r+b") as f:
        f.seek(NAME_OFFSET)
        f.write(name.ljust(14, b"\0")[:14])


# ---------------------------------------------------------------- --show

# name, make-save options, the name's bytes written into the save (None: as made)
SHOW_SAVES = [
    ("plain save", ["--stat", "50=7", "--stat", "0=-3", "--stat", "92=-32768"], None),
    ("a name of 14 bytes, big numbers", ["--level", "-1", "--xp", "-32768", "--points", "127",
                                         "--stat", "16=32767"], b"ABCDEFGHIJKLMN"),
    ("a name that is not UTF-8", ["--seed", "7"], b"Zo\xeb\xff\x80x"),
    ("a name of quotes, a backslash and a control byte", ["--seed", "8"], b'a"b\\c\x01d'),
    ("a name in UTF-8", ["--seed", "9"], "Zoë 日本".encode()),
    ("an empty name", ["--seed", "10"], b""),
]


def case_show(suite, wd, make_args, name):
    path = suite.save(wd, *make_args)
    if name is not None:
        with_name(path, name)
    with open(path, "rb") as f:
        want_name, level, xp, points, values = fields(f.read())
    problems = []

    status, out, err = suite.cli(wd, "--show", path)
    want = [b"Name:       " + want_name, b"Level:      %2d" % level, b"Xp:         %5d" % xp,
            b"Xp Points:  %2d" % points]
    for li in range(3):
        want += [b"", LIST_NAMES[li].encode()]
        for item in range(h.LIST_LENGTHS[li]):
            row = h.FIRST_ROW[li] + item
            want.append(b"%14s = %2d" % (suite.labels[row].encode(), values[h.ROW_ENTRY[row]]))
    want += [b"", b"Entries no list shows"]
    want += [b"#%d = %d" % (e, values[e]) for e in range(93) if e not in h.ROW_ENTRY]
    if status != 0 or err or out != b"\n".join(want) + b"\n":
        got = out.split(b"\n")
        first = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b), None)
        problems.append("text: exit %s, stderr %r, first wrong line %s: %r, not %r" % (
            status, err, first, got[first] if first is not None else None,
            want[first] if first is not None else None))

    status, out, err = suite.cli(wd, "--show", path, "--json")
    try:
        doc = json.loads(out.decode("utf-8"))   # strict: invalid UTF-8 fails here
    except ValueError as e:
        raise h.Failure("--json is not JSON (%s): %r" % (e, out[:200]))
    if status != 0 or err:
        problems.append("json: exit %s, stderr %r" % (status, err))
    if bytes.fromhex(doc["name_hex"]) != want_name:
        problems.append("name_hex %r is not the name's bytes %r" % (doc["name_hex"], want_name))
    if doc["name"] != want_name.decode("utf-8", errors="replace"):
        problems.append("name %r, not %r" % (doc["name"], want_name.decode("utf-8", "replace")))
    if (doc["level"], doc["xp"], doc["xp_points"]) != (level, xp, points):
        problems.append("summary %r" % ((doc["level"], doc["xp"], doc["xp_points"]),))
    want_rows = [{"list": li + 1, "position": item + 1,
                  "label": suite.labels[h.FIRST_ROW[li] + item],
                  "entry": h.ROW_ENTRY[h.FIRST_ROW[li] + item],
                  "value": values[h.ROW_ENTRY[h.FIRST_ROW[li] + item]]}
                 for li in range(3) for item in range(h.LIST_LENGTHS[li])]
    got_rows = [{k: r[k] for k in ("list", "position", "label", "entry", "value")}
                for r in doc["rows"]]
    if got_rows != want_rows:
        wrong = [(a, b) for a, b in zip(got_rows, want_rows) if a != b][:2]
        problems.append("json rows differ (%d rows): %s" % (len(got_rows), wrong))
    if doc.get("entries") != [values[e] for e in range(93)]:
        problems.append("json entries are not the 93 values in file order: %r"
                        % doc.get("entries"))
    if problems:
        raise h.Failure("; ".join(problems))
    return "text and JSON as listed; name %r -> %r" % (want_name, doc["name"])


# ---------------------------------------------------------------- --set

def entries(changes):
    """{offset: bytes} of entries set to values, from {entry: value}."""
    return {h.entry_offset(e): (v & 0xFFFF).to_bytes(2, "little") for e, v in changes.items()}


# name, settings, {offset: the bytes there} they give
SET_CASES = [
    ("one label", ["DAZE=9"], entries({50: 9})),
    ("labels in any case of letters, one with a space",
     ["daze=-1", "MAJOR HEAL=32767", "Str=-32768"], entries({50: -1, 76: 32767, 0: -32768})),
    ("the two BATTLE rows by list and line", ["1.9=11", "1.14=22"], entries({9: 11, 16: 22})),
    ("a row as listings name it, and the last of a list", ["BATTLE (1.14)=5", "3.13=6"],
     entries({16: 5, 92: 6})),
    ("entries by number: two no list shows, one a row shows", ["#8=-1", "#79=300", "#0=3"],
     entries({8: -1, 79: 300, 0: 3})),
    ("the summary's numbers at their ends, by label and key in any case",
     ["level=-128", "XP=32767", "Xp Points=127"],
     {LEVEL_OFFSET: b"\x80", XP_OFFSET: b"\xff\x7f", POINTS_OFFSET: b"\x7f"}),
    ("the other ends", ["LEVEL=127", "xp=-32768", "xp_points=-128"],
     {LEVEL_OFFSET: b"\x7f", XP_OFFSET: b"\x00\x80", POINTS_OFFSET: b"\x80"}),
    ("a name, padded with NULs to 14 bytes", ["Name=Zo\u00eb"],
     {NAME_OFFSET: "Zo\u00eb".encode().ljust(14, b"\0")}),
    ("a name of 14 bytes by their hex, with a stat", ["name_hex=" + "ff41" * 7, "DAZE=1"],
     {NAME_OFFSET: b"\xffA" * 7, **entries({50: 1})}),
]


def case_set(suite, wd, settings, changes):
    path = suite.save(wd, "--stat", "50=7", "--name", "Tester Of Old")
    with open(path, "rb") as f:
        before = f.read()
    status, out, err = suite.cli(wd, "--set", path, *settings)
    with open(path, "rb") as f:
        after = f.read()
    want = bytearray(before)
    for at, data in changes.items():
        want[at:at + len(data)] = data
    problems = []
    if status != 0:
        problems.append("exit %s, stderr %r" % (status, err))
    if after != bytes(want):
        problems.append("the bytes: %s" % h.describe_changes(bytes(want), after))
    if list(suite.backups(wd).values()) != [before]:
        problems.append("the backup is not the save before: %d backups" % len(suite.backups(wd)))
    if problems:
        raise h.Failure("; ".join(problems))
    return h.describe_changes(before, after)


# name, settings, what standard error says
SET_REFUSED = [
    ("an unknown row", ["DAZE=1", "FROBNICATE=1"], 'no row is named "FROBNICATE"'),
    ("an ambiguous row", ["BATTLE=1"], '"BATTLE" names 2 rows: say which with "1.9" or "1.14"'),
    ("a value too big", ["DAZE=32768"], "from -32768 to 32767"),
    ("a value too small", ["DAZE=-32769"], "from -32768 to 32767"),
    ("no =", ["DAZE"], 'write NAME=VALUE'),
    ("no value", ["DAZE="], "must be a whole number"),
    ("a value that is no number", ["DAZE=1x"], "must be a whole number"),
    ("a line past the list's end", ["1.20=1"], 'no row is named "1.20"'),
    ("one row set twice", ["DAZE=1", "2.9=2"], "DAZE is set twice"),
    ("no setting at all", [], "--set needs SAVE NAME=VALUE..."),
    ("a level too big", ["Level=128"], "Level must be a whole number from -128 to 127"),
    ("xp points too small", ["Xp Points=-129"], "from -128 to 127"),
    ("xp too big", ["Xp=32768"], "Xp must be a whole number from -32768 to 32767"),
    ("a name of 15 bytes", ["Name=ABCDEFGHIJKLMNO"], "the name must be 1 to 14 bytes"),
    ("an empty name", ["Name="], "the name must be 1 to 14 bytes"),
    ("a NUL in name_hex", ["name_hex=410042"], "none of them NUL"),
    ("name_hex that is not hex", ["name_hex=4g"], "pairs of hex digits"),
    ("an entry past the block", ["#93=1"], "the entries are #0 to #92"),
    ("an entry that is no number", ["#x=1"], "the entries are #0 to #92"),
    ("a row and its entry", ["DAZE=1", "#50=2"], "DAZE and #50 name the same value"),
    ("the name and its hex", ["Name=A", "name_hex=41"], "Name and name_hex name the same value"),
]


def case_set_refused(suite, wd, settings, says):
    path = suite.save(wd, "--stat", "50=7")
    before = h.snapshot(path)
    status, out, err = suite.cli(wd, "--set", path, *settings)
    problems = h.file_problems(path, before, mtime=True)
    if (status != 2 or says not in err or "Usage:" in err or
            not err.endswith("Try 'zkt-editor --help' for more.\n")):
        problems.append("exit %s, stderr %r" % (status, err))
    if suite.backups(wd):
        problems.append("a backup was made")
    if problems:
        raise h.Failure("; ".join(problems))
    return err.splitlines()[0]


def case_set_nothing_to_do(suite, wd):
    path = suite.save(wd, "--stat", "50=7")
    before = h.snapshot(path)
    status, out, err = suite.cli(wd, "--set", path, "DAZE=7")
    problems = h.file_problems(path, before, mtime=True)
    if status != 0 or b"not written" not in out or suite.backups(wd):
        problems.append("exit %s, stdout %r, %d backups" % (status, out,
                                                            len(suite.backups(wd))))
    if problems:
        raise h.Failure("; ".join(problems))
    return out.decode().strip().replace("\n", " / ")


TRACE_CALL = re.compile(r"^\d+ +(\w+)\((.*)$")


def traced_calls(trace):
    """[(syscall, its occurrence)] of the trace, in order."""
    calls, seen = [], {}
    with open(trace) as f:
        for line in f:
            m = TRACE_CALL.match(line)
            if m and m.group(1) != "exit_group":
                seen[m.group(1)] = seen.get(m.group(1), 0) + 1
                calls.append((m.group(1), seen[m.group(1)]))
    return calls


def fault_table(suite, wd, prepare, args_of, says):
    """Every call that a command makes on the files that prepare(folder)
    names, failed in turn with EIO, each in a fresh folder. prepare gives
    (the save, the other traced files, the save's bytes as they must be
    when the command succeeds). The save must then be as it was with
    status 1 and stderr saying says and why, or as it must be with status
    0; nothing else appears beside it. Each fault is proven by the trace."""
    folder = os.path.join(wd, "undisturbed")
    os.makedirs(folder)
    path, others, new = prepare(folder)
    trace = os.path.join(folder, "trace")
    traced = [w for p in [path] + others for w in ("-P", p)]
    status, out, err = suite.cli(folder, *args_of(path),
                                 prefix=["strace", "-f", "-qq", "-o", trace] + traced)
    if status != 0:
        raise h.Failure("the undisturbed run: exit %s, %r" % (status, err))
    calls = traced_calls(trace)
    results, problems = [], []
    for name, nth in calls:
        run_dir = os.path.join(wd, "%s-%d" % (name, nth))
        os.makedirs(run_dir)
        path, others, new = prepare(run_dir)
        with open(path, "rb") as f:
            before = f.read()
        listing = sorted(os.listdir(os.path.dirname(path)))
        trace = os.path.join(run_dir, "trace")
        traced = [w for p in [path] + others for w in ("-P", p)]
        status, out, err = suite.cli(
            run_dir, *args_of(path),
            prefix=["strace", "-f", "-qq", "-o", trace] + traced +
            ["--inject=%s:error=EIO:when=%d" % (name, nth)])
        with open(path, "rb") as f:
            after = f.read()
        with open(trace) as f:
            injected = "(INJECTED)" in f.read()
        where = "%s #%d" % (name, nth)
        if sorted(os.listdir(os.path.dirname(path))) != listing:
            problems.append("%s: beside the save: %s" % (where, os.listdir(os.path.dirname(path))))
        if not injected:
            problems.append("%s: the fault never happened" % where)
        elif after == new and status == 0:
            results.append("%s done" % where)
        elif after == before and status == 1 and says in err and "Input/output error" in err:
            results.append("%s not done" % where)
        else:
            problems.append("%s: exit %s, the save %s, stderr %r" % (
                where, status, "as it was" if after == before else "done" if after == new
                else "NEITHER", err))
    if problems:
        raise h.Failure("; ".join(problems))
    return "%d calls: %s" % (len(calls), ", ".join(results))


# what --set is given, in the fault table: the stat block alone, or the
# summary's fields with it (written one field after another)
FAULT_SETTINGS = [
    ("the stat block", ["DAZE=8"], {}),
    ("three fields and the stat block", ["DAZE=8", "Level=5", "Name=Bob", "Xp Points=-2"],
     {LEVEL_OFFSET: b"\x05", NAME_OFFSET: b"Bob".ljust(14, b"\0"), POINTS_OFFSET: b"\xfe"}),
]


def case_set_faults(suite, wd, settings, more):
    """Every call --set makes on the save, failed in turn: the backup's
    reads, the write-back's. The save is as it was or as asked, never a
    field half written."""
    def prepare(folder):
        os.makedirs(os.path.join(folder, "saves"))
        path = suite.save(os.path.join(folder, "saves"), "--stat", "50=7")
        with open(path, "rb") as f:
            new = bytearray(f.read())
        new[h.entry_offset(50)] = 8
        for at, data in more.items():
            new[at:at + len(data)] = data
        return path, [], bytes(new)
    return fault_table(suite, wd, prepare, lambda p: ["--set", p] + settings,
                       "changes not saved: ")


def case_restore_faults(suite, wd):
    """Every call --restore makes on the save and on the backup it puts
    back, failed in turn: the save is as it was or exactly the backup."""
    def prepare(folder):
        os.makedirs(os.path.join(folder, "saves"))
        path = suite.save(os.path.join(folder, "saves"), "--stat", "50=7")
        with open(path, "rb") as f:
            old = f.read()
        suite.cli(folder, "--set", path, "DAZE=8")
        backups = list(h.backups_in(folder))
        if len(backups) != 1:
            raise h.Failure("--set made %d backups" % len(backups))
        return path, backups, old
    return fault_table(suite, wd, prepare, lambda p: ["--restore", p], "")


# ---------------------------------------------------------------- --diff

def case_diff(suite, wd):
    a = suite.save(wd, "--stat", "50=7", "--level", "12", name="a.sav")
    # the same fields, other bytes elsewhere: still the same save to --diff
    same = suite.save(wd, "--stat", "50=7", "--level", "12", name="same.sav")
    with open(same, "r+b") as f:
        f.seek(100)
        f.write(b"\x55\xaa")
    # an entry no row shows differs: another save
    other = suite.save(wd, "--stat", "50=7", "--level", "12", "--stat", "8=4660",
                       name="entry.sav")
    with open(a, "rb") as f:
        a8 = fields(f.read())[4][8]
    stat = suite.save(wd, "--stat", "50=8", "--level", "12", name="stat.sav")
    level = suite.save(wd, "--stat", "50=7", "--level", "13", name="level.sav")
    short = suite.save(wd, "--size", h.SAVE_MIN_SIZE - 1, name="short.sav")
    table = [
        # B, extra, status, stdout, a text standard error holds
        (same, [], 0, b"", ""),
        (stat, [], 1, b"DAZE: 7 -> 8\n", ""),
        (level, [], 1, b"Level: 12 -> 13\n", ""),
        (other, [], 1, b"#8: %d -> 4660\n" % a8, ""),
        (os.path.join(wd, "gone.sav"), [], 2, b"", "No such file or directory"),
        (short, [], 2, b"", "too short to be a save"),
    ]
    problems = []
    for b, extra, want_status, want_out, says in table:
        status, out, err = suite.cli(wd, "--diff", a, b, *extra)
        if (status, out) != (want_status, want_out) or says not in err:
            problems.append("%s: exit %s, stdout %r, stderr %r" % (
                os.path.basename(b), status, out, err))
    status, out, err = suite.cli(wd, "--diff", a, stat, "--json")
    doc = json.loads(out)
    want_rows = [{"list": 2, "position": 9, "label": "DAZE", "entry": 50, "a": 7, "b": 8}]
    if status != 1 or doc["same"] is not False or doc["summary"] != {} or \
            [{k: r[k] for k in want_rows[0]} for r in doc["rows"]] != want_rows:
        problems.append("--json: exit %s, %r" % (status, doc))
    status, out, err = suite.cli(wd, "--diff", a, same, "--json")
    if status != 0 or json.loads(out) != {"same": True, "summary": {}, "rows": [],
                                          "entries": []}:
        problems.append("--json of the same: exit %s, %r" % (status, out))
    status, out, err = suite.cli(wd, "--diff", a, other, "--json")
    if status != 1 or json.loads(out) != {"same": False, "summary": {}, "rows": [],
                                          "entries": [{"entry": 8, "a": a8, "b": 4660}]}:
        problems.append("--json of an entry no row shows: exit %s, %r" % (status, out))
    if problems:
        raise h.Failure("; ".join(problems))
    return "0 same, 1 different, 2 trouble, JSON as printed"


# ---------------------------------------------------------------- --apply

def case_apply_copies(suite, wd):
    """--show A --json piped into --apply B -: B then shows as A does, and
    its backup is B as it was; a file named works as standard input does."""
    a = suite.save(wd, "--seed", "3", "--name", "Zo\u00eb", "--level", "-7", "--xp", "-300",
                   "--points", "9", name="a.sav")
    b = suite.save(wd, "--seed", "4", name="b.sav")
    c = suite.save(wd, "--seed", "5", name="c.sav")
    with open(a, "r+b") as f:   # a name that is not UTF-8 goes over exactly
        f.seek(NAME_OFFSET)
        f.write(b"Zo\xff\x80x".ljust(14, b"\0"))
    with open(b, "rb") as f:
        b_before = f.read()
    status, shown, err = suite.cli(wd, "--show", a, "--json")
    problems = [] if status == 0 else ["--show: exit %s, %r" % (status, err)]
    for target, how in ((b, "-"), (c, os.path.join(wd, "a.json"))):
        if how != "-":
            with open(how, "wb") as f:
                f.write(shown)
        status, out, err = suite.cli(wd, "--apply", target, how, stdin=shown)
        if status != 0 or b"Saved" not in out:
            problems.append("%s: exit %s, %r %r" % (how, status, out, err))
        status, again, err = suite.cli(wd, "--show", target, "--json")
        if json.loads(again) != json.loads(shown):
            problems.append("%s: --show of the target differs from the source" % how)
    if suite.backups(wd).get(next((n for n in suite.backups(wd) if n.startswith("b.sav")),
                                  "")) != b_before:
        problems.append("b's backup is not b as it was")
    if problems:
        raise h.Failure("; ".join(problems))
    return "both now show as a.sav does"


# name, the JSON, what standard error says
APPLY_REFUSED = [
    ("not JSON", '{"level": 5', "not JSON"),
    ("not an object", "[1, 2]", "the JSON must be an object"),
    ("an unknown key", '{"level": 5, "frobnicate": 1}', '"frobnicate", which is no field'),
    ("a level out of range", '{"level": 128}', "from -128 to 127"),
    ("a number that is not whole", '{"xp": 1.5}', 'not "1.5"'),
    ("a string for a number", '{"xp": "5"}', "xp must be a number, not a string"),
    ("entries of the wrong length", '{"entries": [1, 2]}', "all 93 values, not 2"),
    ("a row without its value", '{"rows": [{"entry": 50}]}', 'needs "entry" and "value"'),
    ("a row whose name and entry disagree", '{"rows": [{"row": "DAZE", "entry": 51, '
     '"value": 1}]}', 'names the row "DAZE" but the entry 51'),
    ("a row and the entries that disagree",
     '{"rows": [{"entry": 50, "value": 1}], "entries": [%s]}' % ", ".join(["2"] * 93),
     "a second value"),
    ("a name and its hex that disagree", '{"name": "Bob", "name_hex": "416c"}',
     "name and name_hex tell of two names"),
]


def case_apply_refused(suite, wd, text, says):
    path = suite.save(wd, "--stat", "50=7")
    before = h.snapshot(path)
    status, out, err = suite.cli(wd, "--apply", path, "-", stdin=text.encode())
    problems = h.file_problems(path, before, mtime=True)
    if status != 2 or says not in err:
        problems.append("exit %s, stderr %r" % (status, err))
    if suite.backups(wd):
        problems.append("a backup was made")
    if problems:
        raise h.Failure("; ".join(problems))
    return err.splitlines()[0]


def nested(depth, size):
    """A JSON document size bytes long, nested depth levels deep: objects
    of arrays of numbers."""
    inner = "[" + ",".join(["1"] * max(1, (size // depth) // 2)) + "]"
    text = inner
    for i in range(depth - 1):
        text = '{"k%d": %s}' % (i, text) if i % 2 else "[%s, %s]" % (inner, text)
    return text.encode()


# name, the document (bytes), what standard error says
APPLY_HOSTILE = [
    ("20 MB flat", lambda: b"[" + b"0," * (10 << 20) + b"0]", "longer than 1 MiB"),
    ("1 MiB of values", lambda: b"[" + b"0," * 400000 + b"0]", "more than 20000 values"),
    ("nested 60 levels deep, 1 MB", lambda: nested(60, 1 << 20), "more than 20000 values"),
    ("a name that is not UTF-8", lambda: b'{"name": "Bo\xffb"}', "a string that is not UTF-8"),
    ("name given twice", lambda: b'{"name": "Bob", "level": 3, "name": "Eve"}',
     'the key "name" a second time'),
    ("name_hex given twice", lambda: b'{"name_hex": "426f62", "name_hex": "457665"}',
     'the key "name_hex" a second time'),
]


def case_apply_hostile(suite, wd, document, says):
    """A hostile document on standard input: refused (status 2), the save
    untouched, no backup. The note gives the run's peak memory and time."""
    path = suite.save(wd, "--stat", "50=7")
    before = h.snapshot(path)
    doc = document()
    timed = ["/usr/bin/time", "-f", "zkt-timed: %M KB, %e s"] if os.path.exists(
        "/usr/bin/time") else []
    status, out, err = suite.cli(wd, "--apply", path, "-", stdin=doc, prefix=timed)
    problems = h.file_problems(path, before, mtime=True)
    if status != 2 or says not in err:
        problems.append("exit %s, stderr %r" % (status, err[-400:]))
    if suite.backups(wd):
        problems.append("a backup was made")
    if problems:
        raise h.Failure("; ".join(problems))
    cost = re.search(r"zkt-timed: (.*)", err)
    return "%d bytes: refused; peak memory and time: %s" % (
        len(doc), cost.group(1) if cost else "not measured (no /usr/bin/time)")


# ---------------------------------------------------------------- backups

def case_backups_listing(suite, wd):
    """--backups with none (status 0, says so), then after two --set runs,
    newest first, each with the stats that differ from the save now."""
    path = suite.save(wd, "--stat", "50=7", "--stat", "0=3")
    problems = []
    status, out, err = suite.cli(wd, "--backups", path)
    if status != 0 or not out.startswith(b"No backups of "):
        problems.append("none: exit %s, %r %r" % (status, out, err))
    suite.cli(wd, "--set", path, "DAZE=8")
    suite.cli(wd, "--set", path, "STR=1")
    status, out, err = suite.cli(wd, "--backups", path)
    lines = out.decode().splitlines()
    names = sorted(suite.backups(wd), reverse=True)   # the time in the name: newest first
    want = [r"Backups of \"%s\", newest first, in \".*\":" % re.escape(path),
            r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC  28672 bytes  %s" % re.escape(names[0])
            if names else "(no backup)",
            "    STR: 1 -> 3",
            r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d UTC  28672 bytes  %s" % re.escape(names[1])
            if len(names) > 1 else "(no second backup)",
            "    STR: 1 -> 3", "    DAZE: 8 -> 7"]
    if status != 0 or len(names) != 2 or len(lines) < len(want) or \
            not all(re.fullmatch(w, line) for w, line in zip(want, lines)):
        problems.append("two: exit %s, %r %r" % (status, lines, err))
    if problems:
        raise h.Failure("; ".join(problems))
    return " / ".join(lines[1:])


def case_backups_history(suite, wd):
    """25 edits (--set Level=N, which no stat row shows): --backups names the
    field that differs, keeps the newest 20 and the original (marked so),
    which --restore still puts back; one backup cut short and one with a
    byte changed are marked DAMAGED and refused by --restore, the save as it
    was."""
    path = suite.save(wd, "--stat", "50=7", "--level", "3")
    with open(path, "rb") as f:
        first = f.read()
    for n in range(25):
        suite.cli(wd, "--set", path, "Level=%d" % (10 + n))
    problems = []
    backups = sorted(suite.backups(wd), reverse=True)   # newest first
    if len(backups) != 21:
        problems.append("%d backups after 25 edits, not 21" % len(backups))
    status, out, err = suite.cli(wd, "--backups", path)
    listing = out.decode()
    blocks = re.split(r"\n(?=\d{4}-)", listing)
    if status != 0 or "    Level: 34 -> 33" not in blocks[1].splitlines():
        problems.append("the newest backup's block does not name Level: %r" % blocks[1:2])
    if "the original" not in blocks[-1] or "    Level: 34 -> 3" not in blocks[-1].splitlines() or \
            listing.count("the original") != 1:
        problems.append("the oldest is not listed as the original: %r" % blocks[-1])
    with open(path, "rb") as f:
        now = f.read()
    folder = os.path.join(h.state_home(os.path.join(wd, "home")), "zkt-editor", "backups")
    full = {n: os.path.join(d, n) for d, _, files in os.walk(folder) for n in files}
    cut, changed = full[backups[0]], full[backups[1]]
    os.truncate(cut, 28000)
    with open(changed, "r+b") as f:
        f.seek(100)
        f.write(b"\x5a")
    status, out, err = suite.cli(wd, "--backups", path)
    damaged = [line for line in out.decode().splitlines() if "DAMAGED" in line]
    if len(damaged) != 2 or "was made 28672 bytes long" not in damaged[0] or \
            "no longer match the checksum" not in damaged[1]:
        problems.append("--backups marks %r" % damaged)
    for name in (backups[0], backups[1]):
        status, out, err = suite.cli(wd, "--restore", path, name)
        if status != 1 or "is damaged" not in err:
            problems.append("--restore %s: exit %s, %r" % (name, status, err))
    with open(path, "rb") as f:
        if f.read() != now:
            problems.append("a refused restore changed the save")
    status, out, err = suite.cli(wd, "--restore", path, backups[-1])
    with open(path, "rb") as f:
        if status != 0 or f.read() != first:
            problems.append("the original did not come back: exit %s, %r" % (status, err))
    if problems:
        raise h.Failure("; ".join(problems))
    return "21 backups, the original restored, two damaged refused"


def case_restore_refused(suite, wd):
    """--restore with no backups, with another save's backup, and with a
    name that is no backup: status 1, the save untouched."""
    a = suite.save(wd, "--stat", "50=7", name="a.sav")
    os.makedirs(os.path.join(wd, "other"))
    b = suite.save(os.path.join(wd, "other"), "--stat", "50=7", name="a.sav")
    suite.cli(wd, "--set", b, "DAZE=9")
    theirs = list(h.backups_in(wd))
    before = h.snapshot(a)
    problems = []
    for extra, says in [([], "there are no backups of"),
                        (theirs, "is a backup of \"%s\"" % b),
                        (["a.sav.2026-01-01T00-00-00.000Z.bak"], "there is no backup named")]:
        status, out, err = suite.cli(wd, "--restore", a, *extra)
        if status != 1 or says not in err:
            problems.append("%s: exit %s, stderr %r" % (extra, status, err))
    problems += h.file_problems(a, before, mtime=True)
    if problems:
        raise h.Failure("; ".join(problems))
    return "refused, the save untouched"


# ---------------------------------------------------------------- output that fails

# How standard output fails: the words that start the command under sh.
OUTPUT_FAILS = [("standard output full (/dev/full)", 'exec "$@" >/dev/full'),
                ("standard output closed", 'exec "$@" >&-')]


def output_failed_runs(suite, wd):
    """(what is run, its arguments, its standard input, whether the save
    changes): each run on a fresh save with one backup of DAZE=7."""
    path = suite.save(wd, "--stat", "50=7")
    suite.cli(wd, "--set", path, "DAZE=8")
    with open(path, "rb") as f:
        edited = f.read()
    return path, edited, [
        ("--set DAZE=9", ["--set", path, "DAZE=9"], None, True),
        ("--set DAZE=9, as it is", ["--set", path, "DAZE=9"], None, False),
        ("--apply {\"level\": 20}", ["--apply", path, "-"], b'{"level": 20}', True),
        ("--restore", ["--restore", path], None, True),
        ("--restore of the backup the save holds", lambda: ["--restore", path, next(
            n for n, d in h.backups_in(wd).items() if d == open(path, "rb").read())],
         None, False),
    ]


def case_output_fails(suite, wd, shell):
    """Each command with its standard output failing: status 3 and a word
    on standard error when the save was changed (it is), 1 when it was not
    (it is as it was); nothing the command printed goes into the save."""
    path, edited, runs = output_failed_runs(suite, wd)
    problems, saw = [], []
    for what, args, stdin, changes in runs:
        with open(path, "rb") as f:
            before = f.read()
        args = args() if callable(args) else args
        status, out, err = suite.cli(wd, *args, prefix=["sh", "-c", shell, "sh"], stdin=stdin)
        with open(path, "rb") as f:
            after = f.read()
        saw.append("%s: %s" % (what, status))
        if (after != before) != changes or len(after) != len(edited):
            problems.append("%s: the save %s" % (what, "changed" if after != before
                                                  else "as it was"))
        if status != (3 if changes else 1) or "standard output failed" not in err:
            problems.append("%s: exit %s, stderr %r" % (what, status, err))
    if problems:
        raise h.Failure("; ".join(problems))
    return ", ".join(saw)


def all_cases():
    cases = [("--show: " + n, (lambda s, wd, a=a, nm=nm: case_show(s, wd, a, nm)))
             for n, a, nm in SHOW_SAVES]
    cases += [("--set: " + n, (lambda s, wd, c=c, ch=ch: case_set(s, wd, c, ch)))
              for n, c, ch in SET_CASES]
    cases += [("--set refused: " + n, (lambda s, wd, c=c, w=w: case_set_refused(s, wd, c, w)))
              for n, c, w in SET_REFUSED]
    cases.append(("--set: every value already so: nothing written", case_set_nothing_to_do))
    cases += [("--set %s: every call on the save failed in turn" % n,
               (lambda s, wd, a=a, m=m: case_set_faults(s, wd, a, m)))
              for n, a, m in FAULT_SETTINGS]
    cases.append(("--apply: --show --json of one save onto two others", case_apply_copies))
    cases += [("--apply refused: " + n, (lambda s, wd, t=t, w=w: case_apply_refused(s, wd, t, w)))
              for n, t, w in APPLY_REFUSED]
    cases += [("--apply hostile: " + n, (lambda s, wd, d=d, w=w: case_apply_hostile(s, wd, d, w)))
              for n, d, w in APPLY_HOSTILE]
    cases.append(("--restore: every call on the save and the backup failed in turn",
                  case_restore_faults))
    cases.append(("--diff: same, different, trouble, JSON", case_diff))
    cases.append(("--backups: none, then newest first with what differs",
                  case_backups_listing))
    cases.append(("--restore: refused", case_restore_refused))
    cases.append(("--backups and --restore: 25 edits, the original, damaged backups",
                  case_backups_history))
    cases += [("--set, --apply, --restore, " + n + ": the status says what the save holds",
               (lambda s, wd, sh=sh: case_output_fails(s, wd, sh))) for n, sh in OUTPUT_FAILS]
    return cases


if __name__ == "__main__":
    sys.exit(h.main(CliSuite, __doc__))
