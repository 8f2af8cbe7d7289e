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
import subprocess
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


def typed_name(labels, row):
    """How listings name a row: its label, or, where two rows have it, the
    label with its list and line ("BATTLE (1.14)")."""
    if labels.count(labels[row]) == 1:
        return labels[row]
    li = max(i for i in range(3) if h.FIRST_ROW[i] <= row)
    return "%s (%d.%d)" % (labels[row], li + 1, row - h.FIRST_ROW[li] + 1)


class CliSuite(h.Suite):
    WORK_PREFIX = "zkt-cli-"
    TOOLS = h.Suite.TOOLS + ("strace", "git", "time")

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
    # the name as it is, or quoted with C escapes where a terminal needs it
    shown = out.split(b"\n")[0][len(b"Name:       "):]
    if unquoted(shown) != want_name or shown.startswith(b'"') != needs_quotes(want_name):
        problems.append("the name %r shown as %r" % (want_name, shown))
    want = [b"Name:       " + shown, b"Level:      %2d" % level, b"Xp:         %5d" % xp,
            b"Xp Points:  %2d" % points]
    for li in range(3):
        want += [b"", LIST_NAMES[li].encode()]
        for item in range(h.LIST_LENGTHS[li]):
            row = h.FIRST_ROW[li] + item
            want.append(b"%14s = %2d" % (typed_name(suite.labels, row).encode(),
                                         values[h.ROW_ENTRY[row]]))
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
    if doc.get("entries") != [{"entry": e, "value": values[e]} for e in range(93)]:
        problems.append("json entries are not the 93 values in file order: %r"
                        % doc.get("entries"))
    if problems:
        raise h.Failure("; ".join(problems))
    return "text and JSON as listed; name %r -> %r" % (want_name, doc["name"])


def case_show_many(suite, wd):
    """--show of several saves, one that cannot be read among them: with
    --json a line each (JSON Lines) naming its file, the bad one's an error;
    as text each after its File line; status 1, the others all shown."""
    saves = [suite.save(wd, "--stat", "50=%d" % (i + 1), name="s%d.sav" % i) for i in range(3)]
    gone = os.path.join(wd, "gone.sav")
    order = [saves[0], gone, saves[1], saves[2]]
    problems = []
    status, out, err = suite.cli(wd, "--show", *order, "--json")
    lines = out.decode().splitlines()
    docs = [json.loads(line) for line in lines]
    if status != 1 or [d.get("file") for d in docs] != order or "No such file" not in err:
        problems.append("--json: exit %s, files %r, stderr %r" % (
            status, [d.get("file") for d in docs], err))
    elif [d["entries"][50]["value"] for d in docs if "error" not in d] != [1, 2, 3] or \
            "No such file" not in docs[1].get("error", ""):
        problems.append("--json: the lines %r" % [d.get("error") or d["entries"][50]
                                                  for d in docs])
    status, out, err = suite.cli(wd, "--show", *order)
    files = [line[len(b"File:       "):].decode() for line in out.split(b"\n")
             if line.startswith(b"File: ")]
    daze = re.findall(rb"\n +DAZE = +(\d+)\n", out)
    if status != 1 or files != saves or daze != [b"1", b"2", b"3"] or "No such file" not in err:
        problems.append("text: exit %s, files %r, DAZE %r, stderr %r" % (status, files, daze, err))
    if problems:
        raise h.Failure("; ".join(problems))
    return "%d lines, the second an error; exit 1" % len(lines)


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
    ("a name holding =: the setting splits at its first =", ["Name=a=b"],
     {NAME_OFFSET: b"a=b".ljust(14, b"\0")}),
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


def case_set_canonical(suite, wd):
    """--set answers with each value's own name, however it was typed:
    "#08" as "#8", "daze" as "DAZE", "name_hex" as "Name"."""
    path = suite.save(wd, "--stat", "50=7", "--stat", "8=3", "--stat", "16=1",
                      "--name", "Tester")
    status, out, err = suite.cli(wd, "--set", path, "#08=1", "daze=2", "name_hex=41",
                                 "battle (1.14)=4")
    want = [b"#8: 3 -> 1", b"DAZE: 7 -> 2", b'Name: "Tester" -> "A"', b"BATTLE (1.14): 1 -> 4"]
    if status != 0 or out.split(b"\n")[:4] != want or not out.split(b"\n")[4].startswith(b"Saved"):
        raise h.Failure("exit %s, stdout %r, stderr %r" % (status, out, err))
    return " / ".join(line.decode() for line in want)


# name, settings, what standard error says
SET_REFUSED = [
    ("an unknown row", ["DAZE=1", "FROBNICATE=1"], 'no row is named "FROBNICATE"'),
    ("an ambiguous row", ["BATTLE=1"], '"BATTLE" names 2 rows: say which with "1.9" or "1.14"'),
    ("a value too big", ["DAZE=32768"], "from -32768 to 32767"),
    ("a value too small", ["DAZE=-32769"], "from -32768 to 32767"),
    ("no =", ["DAZE"], 'write NAME=VALUE'),
    ("no value", ["DAZE="], "must be a whole number"),
    ("a value after a second =", ["DAZE==5"], 'the value of DAZE must be a whole number'),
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
    ("the name and its hex", ["Name=A", "name_hex=41"], "Name is set twice"),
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
    status, out, err = suite.cli(wd, "--set", path, "DAZE=7", "#08=" + str(fields(
        open(path, "rb").read())[4][8]))
    problems = h.file_problems(path, before, mtime=True)
    # only what changes is listed: here nothing, no "DAZE: 7 -> 7"
    if status != 0 or out != b"Every value is so already; the save was not written.\n" or \
            suite.backups(wd):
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


def fault_table(suite, wd, prepare, args_of, says, made=None):
    """Every call that a command makes on the files that prepare(folder)
    names, failed in turn with EIO, each in a fresh folder. prepare gives
    (the save, the other traced files, the save's bytes as they must be
    when the command succeeds). The save must then be as it was with
    status 1 and stderr saying says (or one of them; none empty) and why,
    or as it must be with status 0; nothing else appears beside it. With
    made(save): the command makes that new file instead, which must then
    be new or not there, the save as it was, and nothing else beside it.
    Each fault is proven by the trace."""
    if not all(says if isinstance(says, tuple) else (says,)):
        raise h.Failure("an empty text to look for is found in any message")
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
        if made:
            if after != before:
                problems.append("%s #%d: the save changed" % (name, nth))
            made_listing = sorted(os.listdir(os.path.dirname(made(path))))
            if made_listing not in ([], [os.path.basename(made(path))]):
                problems.append("%s #%d: beside the new file: %s" % (name, nth, made_listing))
            after = open(made(path), "rb").read() if os.path.exists(made(path)) else before
        with open(trace) as f:
            injected = "(INJECTED)" in f.read()
        where = "%s #%d" % (name, nth)
        if sorted(os.listdir(os.path.dirname(path))) != listing:
            problems.append("%s: beside the save: %s" % (where, os.listdir(os.path.dirname(path))))
        if not injected:
            problems.append("%s: the fault never happened" % where)
        elif after == new and status == 0:
            results.append("%s done" % where)
        elif after == before and status == 1 and "Input/output error" in err and \
                any(s in err for s in (says if isinstance(says, tuple) else (says,))):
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


# How --restore's error begins when a call on the save or on the backup
# failed: before anything was put in place (looking for the save, its lock,
# the backup and its reading, the save's own backup first), or with the
# save as it was once the restore had begun.
RESTORE_REFUSALS = tuple("zkt-editor: " + s for s in (
    'cannot find "',
    'cannot look at "',
    'cannot read "',
    'cannot take the lock of "',
    "the backup cannot be used: ",
    "not restored, the save is as it was: ",
))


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
    return fault_table(suite, wd, prepare, lambda p: ["--restore", p], RESTORE_REFUSALS)


# ---------------------------------------------------------------- --to NEW

# What a command may do to the save under --to: nothing but read it.
SAVE_CALLS = "open,openat,fcntl,flock"
SAVE_WRITTEN_OR_LOCKED = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC|F_(OFD_)?SETLKW?|flock\(")

# name, the line (SAVE: the save, holding DAZE 7; NEW: the new file in the
# folder "out"; APPLY: a JSON file setting DAZE to 11), what is at NEW
# before ("file", "link" to the save, "dangling" link, or None), the
# status, the changes NEW must hold ({offset: bytes}; None: NEW is not made,
# or is left as it was), a text the output holds
TO_CASES = [
    ("--set", ["--set", "SAVE", "DAZE=9", "Name=a=b", "--to", "NEW"], None, 0,
     {**entries({50: 9}), NAME_OFFSET: b"a=b".ljust(14, b"\0")},
     'Written to "NEW"; the save is as it was.'),
    ("--apply, --to=NEW, --json", ["--apply", "SAVE", "APPLY", "--to=NEW", "--json"], None, 0,
     entries({50: 11}), '"to": "NEW"'),
    ("every value already so: NEW a copy", ["--set", "SAVE", "DAZE=7", "--to", "NEW"], None,
     0, {}, "Written to"),
    ("--dry-run: NEW not made", ["--set", "SAVE", "DAZE=9", "--to", "NEW", "--dry-run"], None,
     0, None, "Nothing written (--dry-run)"),
    ("NEW a file already", ["--set", "SAVE", "DAZE=9", "--to", "NEW"], "file", 1, None,
     "a regular file of that name is there already"),
    ("NEW a link to the save", ["--set", "SAVE", "DAZE=9", "--to", "NEW"], "link", 1, None,
     "a symbolic link of that name is there already"),
    ("NEW a link leading nowhere", ["--apply", "SAVE", "APPLY", "--to", "NEW"], "dangling", 1,
     None, "a symbolic link of that name is there already"),
    ("NEW in a folder that does not exist", ["--set", "SAVE", "DAZE=9", "--to", "NEW/x.sav"],
     None, 1, None, '"out/new.sav" does not exist'),
    ("--to with --show", ["--show", "SAVE", "--to", "NEW"], None, 2, None,
     "--to goes with --set and --apply, not with --show"),
    ("--to with the window", ["--to", "NEW", "SAVE"], None, 2, None,
     "--to goes with --set and --apply, not with the window"),
]


def case_to(suite, wd, line, there, want_status, changes, says):
    """--to NEW: NEW is exactly the save with the changes put in (every other
    byte the same, the same length), made only where nothing is; the save
    is only read: its bytes and times as they were, no open of it for
    writing, no lock, no backup folder in the state folder."""
    os.makedirs(os.path.join(wd, "out"))
    path = suite.save(wd, "--stat", "50=7", "--name", "Tester")
    new = os.path.join("out", "new.sav")   # relative to the case's folder, where it runs
    new_path = os.path.join(wd, new)
    if there == "file":
        with open(new_path, "wb") as f:
            f.write(b"mine")
    elif there in ("link", "dangling"):
        os.symlink(path if there == "link" else "nowhere", new_path)
    new_before = os.readlink(new_path) if there in ("link", "dangling") else \
        open(new_path, "rb").read() if there else None
    with open(os.path.join(wd, "values.json"), "w") as f:
        f.write('{"rows": [{"row": "DAZE", "entry": 50, "value": 11}]}')
    before = h.snapshot(path)
    args = [path if w == "SAVE" else "values.json" if w == "APPLY" else
            w.replace("NEW", new) for w in line]
    trace = os.path.join(wd, "trace")
    status, out, err = suite.cli(wd, *args, prefix=("strace", "-f", "-qq", "-o", trace, "-P",
                                                    path, "-e", "trace=" + SAVE_CALLS))
    said = out.decode(errors="replace") + err
    problems = h.file_problems(path, before, mtime=True)
    with open(trace) as f:
        touching = [x.strip() for x in f if SAVE_WRITTEN_OR_LOCKED.search(x)]
    if touching:
        problems.append("the save opened for writing or locked: %s" % touching[:2])
    if os.path.exists(os.path.join(h.state_home(os.path.join(wd, "home")), "zkt-editor",
                                   "backups")):
        problems.append("a backup folder was made")
    if status != want_status or says.replace("NEW", new) not in said:
        problems.append("exit %s, %r" % (status, said))
    if changes is not None:
        want = bytearray(before["data"])
        for at, data in changes.items():
            want[at:at + len(data)] = data
        got = open(new_path, "rb").read() if os.path.isfile(new_path) else None
        if got != bytes(want):
            problems.append("NEW: %s" % (h.describe_changes(bytes(want), got) if got
                                         else "not made"))
    elif there in ("link", "dangling"):
        if os.readlink(new_path) != new_before:
            problems.append("the link at NEW was changed")
    elif there:
        if open(new_path, "rb").read() != new_before:
            problems.append("the file at NEW was changed")
    elif os.path.lexists(new_path):
        problems.append("NEW was made")
    if sorted(os.listdir(os.path.join(wd, "out"))) != (["new.sav"] if there or changes is not
                                                       None else []):
        problems.append("in NEW's folder: %s" % os.listdir(os.path.join(wd, "out")))
    if "--json" in line and status == 0:
        doc = json.loads(out)
        if doc.get("to") != new or doc.get("backup") is not None or doc.get("written") is not True:
            problems.append("the JSON answer %r" % doc)
    if problems:
        raise h.Failure("; ".join(problems))
    return said.strip().splitlines()[-1 if status == 0 else 0]


def case_to_faults(suite, wd):
    """Every call --set --to makes on the save and at NEW's name, failed in
    turn: the save always as it was, NEW exactly the changed save (status
    0) or not there at all (status 1), no temporary left beside it."""
    def prepare(folder):
        os.makedirs(os.path.join(folder, "saves"))
        os.makedirs(os.path.join(folder, "out"))
        path = suite.save(os.path.join(folder, "saves"), "--stat", "50=7")
        with open(path, "rb") as f:
            new = bytearray(f.read())
        new[h.entry_offset(50)] = 8
        return path, [new_of(path)], bytes(new)

    def new_of(path):
        return os.path.join(os.path.dirname(os.path.dirname(path)), "out", "new.sav")
    return fault_table(suite, wd, prepare, lambda p: ["--set", p, "DAZE=8", "--to", new_of(p)],
                       ("changes not saved: ", "was not written, the save is as it was: "),
                       made=new_of)


# what is at "show" in the case's folder, and a text standard error holds
COMMAND_WORDS = [
    ("a folder", 'is not a save: it is a directory'),
    ("a save", "cannot start the editor window"),
]


def case_command_word(suite, wd, there, says):
    """zkt-editor show, where something is named "show": a save is opened
    (here, with no display, the window cannot start), anything else is a
    usage error that names --show; nothing at "show" changes."""
    path = os.path.join(wd, "show")
    if there == "a folder":
        os.makedirs(path)
    else:
        suite.save(wd, "--stat", "50=7", name="show")
    before = h.snapshot(path)
    status, out, err = suite.cli(wd, "show")
    problems = h.file_problems(path, before, mtime=True)
    hinted = 'did you mean "--show"?' in err
    if says not in err or hinted != (there != "a save") or \
            (status == 2) != (there != "a save"):
        problems.append("exit %s, %r" % (status, err))
    if problems:
        raise h.Failure("; ".join(problems))
    return err.splitlines()[0]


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
        # B, extra, status, stdout, a text standard error holds ("": it is empty)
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
        if (status, out) != (want_status, want_out) or (says not in err if says else err):
            problems.append("%s: exit %s, stdout %r, stderr %r" % (
                os.path.basename(b), status, out, err))
    status, out, err = suite.cli(wd, "--diff", a, stat, "--json")
    doc = json.loads(out)
    want_rows = [{"list": 2, "position": 9, "label": "DAZE", "entry": 50, "a": 7, "b": 8}]
    if status != 1 or doc["same"] is not False or doc["summary"] != {} or \
            [{k: r[k] for k in want_rows[0]} for r in doc["rows"]] != want_rows:
        problems.append("--json: exit %s, %r" % (status, doc))
    def named(b):
        return {"schema": 1, "file_a": a, "file_a_hex": None, "file_b": b, "file_b_hex": None}
    status, out, err = suite.cli(wd, "--diff", a, same, "--json")
    if status != 0 or json.loads(out) != dict(named(same), same=True, summary={}, rows=[],
                                              entries=[]):
        problems.append("--json of the same: exit %s, %r" % (status, out))
    status, out, err = suite.cli(wd, "--diff", a, other, "--json")
    if status != 1 or json.loads(out) != dict(named(other), same=False, summary={}, rows=[],
                                              entries=[{"entry": 8, "a": a8, "b": 4660}]):
        problems.append("--json of an entry no row shows: exit %s, %r" % (status, out))
    # a save that cannot be read: the line of its failure, as every command gives it
    gone = os.path.join(wd, "gone.sav")
    status, out, err = suite.cli(wd, "--diff", a, gone, "--json")
    doc = json.loads(out)
    if status != 2 or doc.get("file") != gone or "No such file" not in doc.get("error", ""):
        problems.append("--json of a save that is gone: exit %s, %r" % (status, out))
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
        if dict(json.loads(again), file=a) != json.loads(shown):
            problems.append("%s: --show of the target differs from the source" % how)
    if suite.backups(wd).get(next((n for n in suite.backups(wd) if n.startswith("b.sav")),
                                  "")) != b_before:
        problems.append("b's backup is not b as it was")
    if problems:
        raise h.Failure("; ".join(problems))
    return "both now show as a.sav does"


# How a Windows program writes the JSON of --show --json into a file (its
# line ends CR LF): the file's bytes from the text, and what standard error
# says when --apply refuses it (None: taken).
UTF16_REFUSED = "the JSON is UTF-16 text; save it as UTF-8"
WINDOWS_FILES = [
    ("UTF-8 with a byte-order mark (Notepad, Out-File -Encoding utf8)",
     lambda text: b"\xef\xbb\xbf" + text.encode(), None),
    ("UTF-16 with its byte-order mark (Windows PowerShell's >)",
     lambda text: b"\xff\xfe" + text.encode("utf-16-le"), UTF16_REFUSED),
    ("UTF-16, big-endian, without a mark", lambda text: text.encode("utf-16-be"),
     UTF16_REFUSED),
]


def case_apply_windows_file(suite, wd, encode, refused):
    """--show A --json saved as a Windows program saves it, then --apply B
    FILE: taken (B then shows as A does), or refused (status 2, B as it
    was, no backup)."""
    a = suite.save(wd, "--seed", "3", "--level", "-7", "--stat", "50=9", name="a.sav")
    b = suite.save(wd, "--seed", "4", name="b.sav")
    before = h.snapshot(b)
    status, shown, err = suite.cli(wd, "--show", a, "--json")
    path = os.path.join(wd, "a.json")
    with open(path, "wb") as f:
        f.write(encode(shown.decode().replace("\n", "\r\n")))
    status, out, err = suite.cli(wd, "--apply", b, path)
    if refused is None:
        again = suite.cli(wd, "--show", b, "--json")[1]
        if status != 0 or dict(json.loads(again), file=a) != json.loads(shown):
            raise h.Failure("exit %s, %r %r; b shows %r" % (status, out, err, again[:200]))
        return "taken: b now shows as a.sav does"
    problems = h.file_problems(b, before, mtime=True)
    if status != 2 or refused not in err:
        problems.append("exit %s, stderr %r" % (status, err))
    if suite.backups(wd):
        problems.append("a backup was made")
    if problems:
        raise h.Failure("; ".join(problems))
    return "refused: " + err.split("a.json: ", 1)[-1].splitlines()[0]


# name, the JSON, what standard error says
APPLY_REFUSED = [
    ("not JSON", '{"level": 5', "not JSON"),
    ("not an object", "[1, 2]", "the JSON must be an object"),
    ("an unknown key", '{"level": 5, "frobnicate": 1}', '"frobnicate", which is no field'),
    ("a level out of range", '{"level": 128}', "from -128 to 127"),
    ("a number that is not whole", '{"xp": 1.5}', 'not "1.5"'),
    ("a string for a number", '{"xp": "5"}', "xp must be a number, not a string"),
    ("entries of the wrong length", '{"entries": [1, 2]}', "all 93 values, not 2"),
    ("a row without its value", '{"rows": [{"entry": 50}]}', 'rows[0] needs "value"'),
    ("a row whose name and entry disagree", '{"rows": [{"row": "DAZE", "entry": 51, '
     '"value": 1}]}', 'names the row "DAZE" but the entry 51'),
    ("a row and the entries that disagree",
     '{"rows": [{"entry": 50, "value": 1}], "entries": [%s]}' % ", ".join(["2"] * 93),
     "rows[0].value and entries[50] give DAZE two new values"),
    ("a name and its hex that disagree", '{"name": "Bob", "name_hex": "416c"}',
     "name and name_hex give Name two new values"),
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


# name, how the JSON file named is made in the work folder (None: not at
# all), and why it cannot be read, as standard error ends its line
APPLY_UNREADABLE = [
    ("a file that is not there", None, ": No such file or directory"),
    ("a folder", os.mkdir, ": Is a directory"),
]


def case_apply_unreadable(suite, wd, make, why):
    """--apply of a JSON file that cannot be read: a plain failure (status
    1, no pointer to --help, which would not help), with --json its
    failure's line; the save untouched, no backup."""
    path = suite.save(wd, "--stat", "50=7")
    before = h.snapshot(path)
    named = os.path.join(wd, "changes.json")
    if make:
        make(named)
    said = 'changes not saved: cannot read "%s"%s' % (named, why)
    problems = []
    for answer in ("text", "json"):
        status, out, err = suite.cli(wd, "--apply", path, named,
                                     *(["--json"] if answer == "json" else []))
        want = b"" if answer == "text" else (json.dumps(
            {"schema": 1, "file": path, "file_hex": None, "error": said}) + "\n").encode()
        if status != 1 or err != "zkt-editor: " + said + "\n" or out != want:
            problems.append("%s: exit %s, stdout %r, stderr %r" % (answer, status, out, err))
    problems += h.file_problems(path, before, mtime=True)
    if suite.backups(wd):
        problems.append("a backup was made")
    if problems:
        raise h.Failure("; ".join(problems))
    return err.splitlines()[0]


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
    # several saves, one in no folder: the save listed, the other refused
    status, out, err = suite.cli(wd, "--backups", path, os.path.join(wd, "none", "x.sav"))
    if status != 1 or "cannot find the folder" not in err or \
            out.decode().splitlines() != lines + [""]:
        problems.append("the save and one in no folder: exit %s, %r %r" % (
            status, out[-100:], err))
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


# ---------------------------------------------------------------- --json, --dry-run

# The calls that would change a file or a folder.
CHANGING_CALLS = "openat,open,creat,mkdir,mkdirat,rename,renameat,renameat2,unlink,unlinkat," \
                 "link,linkat,truncate,ftruncate,write,pwrite64"
WRITING_OPEN = re.compile(r"O_WRONLY|O_RDWR|O_CREAT|O_TRUNC")

# the command, what follows the save (APPLY: a JSON file), what it changes
WRITING_COMMANDS = [
    ("--set", ["DAZE=9", "Level=3"], {"DAZE": (7, 9)}),
    ("--apply", ["APPLY"], {"DAZE": (7, 11)}),
    ("--restore", [], {"DAZE": (7, 5)}),
]


def prepared(suite, wd, command):
    """A save with DAZE 7 and, for --restore, a backup of it with DAZE 5;
    the JSON file --apply reads."""
    path = suite.save(wd, "--stat", "50=5", "--level", "12")
    suite.cli(wd, "--set", path, "DAZE=7")
    if command != "--restore":
        for name in list(h.backups_in(wd)):
            os.remove(name)
    json_file = os.path.join(wd, "values.json")
    with open(json_file, "w") as f:
        f.write('{"rows": [{"row": "DAZE", "entry": 50, "value": 11}]}')
    return path, json_file


def case_dry_run(suite, wd, command, more, changes):
    """--dry-run says what would change, opens nothing for writing, makes no
    backup: the save's bytes, its times and the backups as they were, no
    call that writes in its trace; with --json it says so too."""
    path, json_file = prepared(suite, wd, command)
    before, backups = h.snapshot(path), dict(suite.backups(wd))
    more = [json_file if m == "APPLY" else m for m in more]
    trace = os.path.join(wd, "trace")
    status, out, err = suite.cli(wd, command, path, *more, "--dry-run",
                                 prefix=("strace", "-f", "-qq", "-o", trace, "-e",
                                         "trace=" + CHANGING_CALLS))
    problems = h.file_problems(path, before, mtime=True)
    if suite.backups(wd) != backups:
        problems.append("the backups changed")
    with open(trace) as f:
        writing = [line.strip() for line in f
                   if (re.search(r"\bopen(at)?\(", line) and WRITING_OPEN.search(line)) or
                   re.search(r"\b(creat|mkdir|rename|unlink|link|truncate)\w*\(", line) or
                   (re.search(r"\b(p?write\w*)\((\d+)", line) and
                    re.search(r"\b(p?write\w*)\((\d+)", line).group(2) not in ("1", "2"))]
    if writing:
        problems.append("calls that write: %s" % writing[:3])
    label, (a, b) = next(iter(changes.items()))
    if status != 0 or ("%s: %d -> %d" % (label, a, b)).encode() not in out or \
            b"Nothing written (--dry-run)" not in out:
        problems.append("exit %s, stdout %r, stderr %r" % (status, out, err))
    status, out, err = suite.cli(wd, command, path, *more, "--dry-run", "--json")
    doc = json.loads(out) if status == 0 else {}
    rows = [(r["label"], r["a"], r["b"]) for r in doc.get("rows", [])]
    if status != 0 or doc.get("dry_run") is not True or doc.get("written") is not False or \
            doc.get("backup") is not None or (label, a, b) not in rows:
        problems.append("--json: exit %s, %r %r" % (status, out, err))
    problems += h.file_problems(path, before, mtime=True)
    if problems:
        raise h.Failure("; ".join(problems))
    return "would change %s %d -> %d; nothing written" % (label, a, b)


def case_json_answer(suite, wd, command, more, changes):
    """--json of a writing command: one object naming the save, the change
    (a: before, b: after), that it was written, and the backup made, which
    holds the save as it was; --backups --json then lists that backup."""
    path, json_file = prepared(suite, wd, command)
    before = h.snapshot(path)["data"]
    more = [json_file if m == "APPLY" else m for m in more]
    status, out, err = suite.cli(wd, command, path, *more, "--json")
    problems = []
    try:
        doc = json.loads(out)
    except ValueError:
        raise h.Failure("not one JSON object: exit %s, %r %r" % (status, out, err))
    label, (a, b) = next(iter(changes.items()))
    if status != 0 or doc.get("file") != path or doc.get("written") is not True or \
            (label, a, b) not in [(r["label"], r["a"], r["b"]) for r in doc["rows"]] or \
            len(out.splitlines()) != 1:
        problems.append("exit %s, %r, %r" % (status, out, err))
    made = doc.get("backup")
    if not made or not os.path.isfile(made):
        problems.append("the backup %r is not there" % made)
    else:
        with open(made, "rb") as f:
            if f.read() != before:
                problems.append("the backup %r is not the save as it was" % made)
    if command == "--set" and doc.get("summary") != {"level": {"a": 12, "b": 3}}:
        problems.append("the summary %r" % doc.get("summary"))
    if command == "--restore" and not doc.get("restored_from"):
        problems.append("no restored_from: %r" % doc)
    status, out, err = suite.cli(wd, "--backups", path, "--json")
    listed = json.loads(out)["backups"] if status == 0 else []
    if made and made not in [x["path"] for x in listed]:
        problems.append("--backups --json does not list it: exit %s, %r" % (status, out[:300]))
    if problems:
        raise h.Failure("; ".join(problems))
    return "%s %d -> %d, backup %s" % (label, a, b, os.path.basename(made or ""))


# ---------------------------------------------------------------- hostile names

# name, the bytes: a name or a save's file name that a terminal would obey
# or that would forge a line, if printed raw
HOSTILE_NAMES = [
    ("a newline forging a line", b"Z\nLevel:9"),
    ("escape sequences", b"\x1b[31mred\x1b]0;t\x07"),
    ("a quote and a backslash", b'a"b\\c'),
    ("bytes 0x80 to 0xFF", b"Zo\xeb\x80\xff"),
    ("a lone UTF-8 lead byte", b"ab\xc3"),
    ("a C1 control in UTF-8", b"\xc2\x9b2J"),
    ("DEL and a tab", b"x\x7fy\tz"),
]

C_ESCAPES = {b"a": 7, b"b": 8, b"t": 9, b"n": 10, b"v": 11, b"f": 12, b"r": 13, b'"': 34,
             b"\\": 92}


def unquoted(text):
    """The bytes a text stands for: as it is, or, in double quotes, with its
    C escapes read back."""
    if not text.startswith(b'"'):
        return text
    if not text.endswith(b'"') or len(text) < 2:
        raise h.Failure("an unfinished quote: %r" % text)
    out, i, body = bytearray(), 0, text[1:-1]
    while i < len(body):
        if body[i:i + 1] != b"\\":
            out.append(body[i])
            i += 1
        elif body[i + 1:i + 2] in C_ESCAPES:
            out.append(C_ESCAPES[body[i + 1:i + 2]])
            i += 2
        else:
            out.append(int(body[i + 1:i + 4], 8))
            i += 4
    return bytes(out)


def needs_quotes(text):
    """Whether a name (bytes) is shown quoted: it holds a control byte, a
    quote, a backslash or bytes that are not UTF-8."""
    try:
        decoded = text.decode("utf-8")
    except UnicodeDecodeError:
        return True
    return any(ord(c) < 32 or 0x7f <= ord(c) < 0xa0 or c in '"\\' for c in decoded)


def terminal_problems(what, data):
    """What in a stream (bytes) a terminal would obey or show wrongly: a
    control byte other than the newline, a C1 control, bytes that are not
    UTF-8."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        return ["%s is not UTF-8 (%s)" % (what, e)]
    bad = sorted({c for c in text if (ord(c) < 32 and c != "\n") or 0x7f <= ord(c) < 0xa0})
    return ["%s holds %r" % (what, "".join(bad))] if bad else []


def case_hostile_name(suite, wd, name):
    """A name a terminal would obey, in the save's name field and in the
    save's file name, through --show, --diff, --set, --backups and an error
    message: no control byte on either stream, and the escapes read back give
    the bytes."""
    a = suite.save(wd, "--name", "Plain", name="a.sav")
    b = suite.save(wd, "--name", "Plain", name="b.sav")
    with_name(b, name)
    hostile = os.path.join(os.fsencode(wd), name.replace(b"/", b"_") + b".sav")
    os.rename(a, hostile)
    a = hostile
    problems, streams = [], []

    def run(*args):
        r = subprocess.run([os.path.abspath(suite.args.editor)] + list(args),
                           env=h.command_env(os.path.join(wd, "home")), cwd=wd,
                           capture_output=True, stdin=subprocess.DEVNULL, timeout=60)
        streams.append((" ".join(str(x) for x in args[:1]), r.stdout, r.stderr))
        return r.returncode, r.stdout, r.stderr

    def read_back(what, quoted, want):
        if unquoted(quoted) != want:
            problems.append("%s: %r reads back as %r, not %r" % (
                what, quoted, unquoted(quoted), want))

    _, out, _ = run("--show", b)
    read_back("--show", out.split(b"\n")[0][len(b"Name:       "):], name)
    _, out, _ = run("--diff", a, b)
    line = next((x for x in out.split(b"\n") if x.startswith(b"Name: ")), b"")
    old, _, new = line[len(b"Name: "):].partition(b" -> ")
    read_back("--diff", new, name)
    _, out, _ = run("--set", a, "name_hex=" + name.hex())
    old, _, new = out.split(b"\n")[0][len(b"Name: "):].partition(b" -> ")
    read_back("--set", new, name)
    _, out, _ = run("--backups", a)
    read_back("--backups", re.match(rb"Backups of (.*), newest first", out).group(1)
              if out.startswith(b"Backups of ") else out, a)
    status, _, err = run("--show", a + b".gone")
    quoted = re.search(rb'cannot open ("(?:[^"\\]|\\.)*")', err)
    read_back("an error message", quoted.group(1) if quoted else err, a + b".gone")
    for what, out, err in streams:
        problems += terminal_problems(what + "'s output", out)
        problems += terminal_problems(what + "'s standard error", err)
    if problems:
        raise h.Failure("; ".join(problems))
    return "quoted as %s" % streams[0][1].split(b"\n")[0][len(b"Name:       "):].decode()


# ---------------------------------------------------------------- discoverable

def set_by_names(suite, wd, names_of_rows, what):
    """Sets every row through the name names_of_rows gives it (row -> name),
    each to a value of its own, in one --set; problems, or none when each
    entry got its value."""
    path = suite.save(wd, "--seed", "5", name=what + ".sav")
    rows = [r for r in range(64) if h.ROW_ENTRY.index(h.ROW_ENTRY[r]) == r]
    status, out, err = suite.cli(wd, "--set", path,
                                 *["%s=%d" % (names_of_rows(r), 1000 + r) for r in rows])
    with open(path, "rb") as f:
        values = fields(f.read())[4]
    wrong = [(names_of_rows(r), values[h.ROW_ENTRY[r]]) for r in rows
             if values[h.ROW_ENTRY[r]] != 1000 + r]
    if status != 0 or wrong:
        return ["%s: exit %s, %s, wrong: %s" % (what, status, err.strip()[:200], wrong[:3])]
    return []


def case_fields(suite, wd):
    """--fields --json against the catalogue's listing: the summary's
    fields, the 64 rows with their entries, the entries no row shows; each
    of a row's names typed back to --set (also in small letters) sets its
    entry; so does each name --show prints."""
    status, out, err = suite.cli(wd, "--fields", "--json")
    docs = [json.loads(line) for line in out.decode().splitlines()]
    problems = [] if status == 0 and not err else ["exit %s, %r" % (status, err)]
    summary = [(d["label"], d["key"], d["least"], d["most"]) for d in docs[:4]]
    if summary != [("Name", "name", 1, 14), ("Level", "level", -128, 127),
                   ("Xp", "xp", -32768, 32767), ("Xp Points", "xp_points", -128, 127)]:
        problems.append("the summary's fields: %r" % summary)
    rows = docs[4:68]
    want_rows = [(typed_name(suite.labels, r), h.ROW_ENTRY[r], -32768, 32767) for r in range(64)]
    if [(d["label"], d["entry"], d["least"], d["most"]) for d in rows] != want_rows:
        problems.append("the rows differ from the listing: %r" % [
            (d["label"], d["entry"]) for d, w in zip(rows, want_rows)
            if (d["label"], d["entry"], d["least"], d["most"]) != w][:3])
    others = [d["entry"] for d in docs[68:]]
    if others != [e for e in range(93) if e not in h.ROW_ENTRY]:
        problems.append("the entries no row shows: %r" % others)
    if len(rows) == 64:
        for i, what in ((0, "first names"), (1, "second names")):
            problems += set_by_names(suite, wd, lambda r: rows[r]["names"][i], what)
        problems += set_by_names(suite, wd, lambda r: rows[r]["names"][0].lower(),
                                 "first names in small letters")
    path = suite.save(wd, "--seed", "6", name="shown.sav")
    _, shown, _ = suite.cli(wd, "--show", path)
    printed = [line.rsplit(b" = ", 1)[0].strip().decode() for line in shown.split(b"\n")
               if b" = " in line and not line.startswith(b"#")]
    if len(printed) == 64:
        problems += set_by_names(suite, wd, lambda r: printed[r], "the names --show prints")
    else:
        problems.append("--show printed %d rows" % len(printed))
    if problems:
        raise h.Failure("; ".join(problems))
    return "%d values; every name typed back sets its entry" % len(docs)


# the command line after the program, what standard error says (None: no
# suggestion at all)
SUGGESTED = [
    (["--sho", "SAVE"], 'unknown option "--sho"; did you mean "--show"?'),
    (["--set", "SAVE", "DAZ=5"], 'did you mean "DAZE"?'),
    (["--set", "SAVE", "Levle=5"], 'did you mean "Level"?'),
    (["--set", "SAVE", "major heel=5"], 'did you mean "MAJOR HEAL"?'),
    (["--set", "SAVE", "FROBNICATE=1"], None),
    (["show", "SAVE"], 'were both named; did you mean "--show"?'),
    (["--scale", "2", "--show", "SAVE"], "--scale goes with the window, not with --show"),
    (["--fields", "SAVE"], '--fields takes no name, not "'),
    (["show"], 'cannot open "show" for reading: No such file or directory; did you mean "--show"?'),
    (["fields"], 'did you mean "--fields"?'),
    (["help"], 'did you mean "--help"?'),
    (["--", "version"], 'did you mean "--version"?'),
    (["--version", "--json"], '--version goes alone, not with "--json"'),
    (["--scale", "2", "--version"], '--version goes alone, not with "--scale"'),
    (["--help", "extra"], '--help goes alone, not with "extra"'),
    (["-h", "--show", "SAVE"], '-h goes alone, not with "--show"'),
    (["--set", "SAVE", "DAZE=1", "--to", "new.sav", "--force"], "--force goes with --restore"),
]


def case_suggested(suite, wd):
    """A name or option not known gets the nearest known ones; an option
    that does nothing with a command is refused: status 2, the save as it
    was."""
    path = suite.save(wd, "--stat", "50=7")
    before = h.snapshot(path)
    problems = []
    for line, says in SUGGESTED:
        status, out, err = suite.cli(wd, *[path if w == "SAVE" else w for w in line])
        if status != 2 or (says is None and "did you mean" in err) or \
                (says is not None and says not in err):
            problems.append("%s: exit %s, %r" % (" ".join(line), status, err))
    problems += h.file_problems(path, before, mtime=True)
    if problems:
        raise h.Failure("; ".join(problems))
    return "%d lines refused with their suggestion" % len(SUGGESTED)


# ---------------------------------------------------------------- start-up

# The shared libraries of a GUI: GTK, GDK, X11 and its kin, the toolkit,
# cairo, pango, wayland, the accessibility bus, GLib's object system.
GUI_LIBRARY = re.compile(r"lib(gtk|gdk|X|xcb|alleg|cairo|pango|harfbuzz|wayland|atk|"
                         r"atspi|dbus|epoxy|gio|gobject|fontconfig|freetype)[^/]*\.so")


def case_no_gui_library(suite, wd):
    """Every command, the help and the version, run under LD_DEBUG=libs:
    the dynamic linker finds no GUI library for any of them."""
    a = suite.save(wd, "--stat", "50=7", name="a.sav")
    b = suite.save(wd, "--stat", "50=8", name="b.sav")
    suite.cli(wd, "--set", a, "DAZE=6")   # a backup for --backups and --restore
    lines = [["--show", a, "--json"], ["--show", a], ["--set", a, "DAZE=5"],
             ["--apply", a, "-"], ["--diff", a, b], ["--backups", a], ["--restore", a],
             ["--fields"], ["--help"], ["--version"], ["--frobnicate"]]
    problems, counted = [], []
    for line in lines:
        status, _, err = suite.cli(wd, *line, prefix=("env", "LD_DEBUG=libs"), stdin=b"{}")
        found = re.findall(r"find library=(\S+)", err)
        gui = sorted({lib for lib in found if GUI_LIBRARY.match(lib)})
        if not found or gui:
            problems.append("%s: %s" % (" ".join(line[:1]), gui or "LD_DEBUG saw no library"))
        counted.append(len(found))
    if problems:
        raise h.Failure("; ".join(problems))
    return "%d to %d shared libraries each, none of a GUI" % (min(counted), max(counted))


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


# ---------------------------------------------------------------- a reader that stops early

# How the reader of standard output goes, as a bash script around the
# command ("$@") that writes the status the shell sees of it into the file
# "status": "head": head -c1 reads one byte and goes, which a command
# notices once its output is longer than the pipe holds; "at once": the
# pipe's reader has closed it before the command starts (reader_gone_run),
# so that its first write meets no reader whatever its length. (Not a
# reader in the same bash pipeline that closes its end first: bash holds
# the read end itself until it has started the pipeline's last command.)
READER_GOES = {
    "head": 'set -o pipefail; "$@" | head -c1 >/dev/null; echo "${PIPESTATUS[0]}" > status',
    "at once": '"$@"; echo "$?" > status',
}


def reader_gone_run(wd, shape, command):
    """Runs command (a list) in bash as READER_GOES[shape] says, with the
    environment of a command run; gives (the status the shell saw of it, its
    standard error)."""
    status_file = os.path.join(wd, "status")
    if os.path.exists(status_file):
        os.remove(status_file)
    read_end, write_end = os.pipe()
    if shape == "at once":
        os.close(read_end)
        read_end = None
    try:
        r = subprocess.run(["bash", "-c", READER_GOES[shape], "bash"] + command, cwd=wd,
                           env=h.command_env(os.path.join(wd, "home")),
                           stdin=subprocess.DEVNULL, stderr=subprocess.PIPE,
                           stdout=write_end if shape == "at once" else subprocess.DEVNULL,
                           timeout=60)
    finally:
        os.close(write_end)
        if read_end is not None:
            os.close(read_end)
    with open(status_file) as f:
        return f.read().strip(), r.stderr.decode(errors="replace")

# The commands that only read, how their reader goes, and how much they
# print (a check that "head" meets a full pipe): SAVES stands for 100 saves.
READ_ONLY_RUNS = [
    ("--show --json of 100 saves", ["--show", "--json", "SAVES"], "head"),
    ("--show of 100 saves", ["--show", "SAVES"], "head"),
    ("--backups of a save named 1000 times", ["--backups"] + ["SAVE"] * 1000, "head"),
    ("--show", ["--show", "SAVE"], "at once"),
    ("--show --json", ["--show", "--json", "SAVE"], "at once"),
    ("--diff", ["--diff", "SAVE", "OTHER"], "at once"),
    ("--diff --json", ["--diff", "--json", "SAVE", "OTHER"], "at once"),
    ("--fields", ["--fields"], "at once"),
    ("--fields --json", ["--fields", "--json"], "at once"),
    ("--backups", ["--backups", "SAVE"], "at once"),
]
PIPE_HOLDS = 64 * 1024


def read_only_saves(suite, wd):
    """{word: the paths it stands for} of READ_ONLY_RUNS."""
    saves = [suite.save(wd, "--stat", "50=%d" % i, name="s%03d.sav" % i) for i in range(100)]
    return {"SAVES": saves, "SAVE": [saves[0]], "OTHER": [saves[1]]}


def with_saves(line, words):
    return [p for w in line for p in words.get(w, [w])]


def case_reader_goes(suite, wd):
    """Each command that only reads, its reader gone (head -c1 with more
    than a pipe holds, or a reader that closes at once): it ends as cat
    ends there, with the status the shell sees of cat and nothing on
    standard error."""
    words = read_only_saves(suite, wd)
    big = os.path.join(wd, "big")
    with open(big, "wb") as f:
        f.write(b"x" * (4 * PIPE_HOLDS))
    cat_status = {}
    for shape in READER_GOES:
        cat_status[shape], err = reader_gone_run(wd, shape, ["cat", big])
        if err or not cat_status[shape].isdigit():
            raise h.Failure("cat, reader %s: %r %r" % (shape, cat_status[shape], err))
    problems, saw = [], []
    for what, line, shape in READ_ONLY_RUNS:
        args = with_saves(line, words)
        if shape == "head":
            _, out, _ = suite.cli(wd, *args)
            if len(out) <= 2 * PIPE_HOLDS:
                problems.append("%s prints %d bytes, too few to fill a pipe" % (what, len(out)))
        got, err = reader_gone_run(wd, shape, [os.path.abspath(suite.args.editor)] + args)
        saw.append("%s: %s" % (what, got))
        if got != cat_status[shape] or err:
            problems.append("%s, reader %s: status %s (cat's %s), stderr %r" % (
                what, shape, got, cat_status[shape], err[:300]))
    if problems:
        raise h.Failure("; ".join(problems))
    return "cat: %s; %s" % (cat_status, ", ".join(saw))


def case_read_only_output_fails(suite, wd):
    """Each command that only reads, its output on a full disk
    (/dev/full): still said, and failed (1; --diff's trouble, 2)."""
    words = read_only_saves(suite, wd)
    problems, saw = [], []
    for what, line, _ in READ_ONLY_RUNS:
        status, out, err = suite.cli(wd, *with_saves(line, words),
                                     prefix=["sh", "-c", 'exec "$@" >/dev/full', "sh"])
        want = 2 if line[0] == "--diff" else 1
        saw.append("%s: %s" % (what, status))
        if status != want or "standard output failed" not in err:
            problems.append("%s: exit %s, stderr %r" % (what, status, err[:300]))
    if problems:
        raise h.Failure("; ".join(problems))
    return ", ".join(saw)


# ---------------------------------------------------------------- a save through a pipe

# A save through a pipe, as a user types it: what, the bash script (A and B
# two saves, DAZE 7 and 8, FIFO the path of a FIFO nobody writes, "$@" the
# program), its status, what its standard output is (a command on the saves
# themselves whose output it must equal, "-A" a save it reads as "-", or
# None: nothing), a text standard
# error holds (empty: it must be empty), and whether its peak memory is
# measured. A FIFO's writer left waiting (the command never opened it) is
# let go by "exec 3<>f" once the command has ended.
PIPED = [
    ("--show - from a redirect", '"$@" --show - < A', 0, ["--show", "A"], "", False),
    ("--show - from a pipe", 'cat A | "$@" --show -', 0, ["--show", "A"], "", False),
    ("--show --json - from a pipe", 'cat A | "$@" --show --json -', 0,
     ["--show", "--json", "-A"], "", False),
    ("--show of a file, -, a file", 'cat B | "$@" --show A - A', 0,
     ["--show", "A", "-B", "A"], "", False),
    ("--diff <(cat A) B", '"$@" --diff <(cat A) B', 1, ["--diff", "A", "B"], "", False),
    ("--diff A - from a pipe", 'cat B | "$@" --diff A -', 1, ["--diff", "A", "B"], "", False),
    ("--show of a FIFO whose writer comes later",
     'mkfifo f; { sleep 1; cat A > f; } & "$@" --show f; s=$?; exec 3<>f; wait; rm f; exit $s',
     0,
     ["--show", "A"], "", False),
    ("--diff of a FIFO and a process substitution",
     'mkfifo f; cat B > f & "$@" --diff <(cat A) f; s=$?; exec 3<>f; wait; rm f; exit $s', 1,
     ["--diff", "A", "B"], "", False),
    ("--diff - -", 'cat A | "$@" --diff - -', 2, None,
     'standard input ("-") is named 2 times: it holds one save, which is read once', False),
    ("--show - -", 'cat A | "$@" --show - -', 2, None, 'is named 2 times', False),
    ("--show - of a short save", 'head -c 100 A | "$@" --show -', 1, None,
     "standard input is too short to be a save: it holds 100 bytes, a save at least 27835",
     False),
    ("--diff A - of nothing", '"$@" --diff A - < /dev/null', 2, None,
     "standard input is too short to be a save: it holds 0 bytes", False),
    ("--show - of a stream that never ends", 'cat /dev/zero | "$@" --show -', 1, None,
     "standard input is longer than any save: more than 64 MiB came", True),
    ("--diff A - of 100 MiB", 'head -c 100M /dev/zero | "$@" --diff A -', 2, None,
     "not read further", True),
    ("--set - DAZE=9", 'cat A | "$@" --set - DAZE=9', 2, None,
     '--set writes into the save, so it needs the save file itself, not standard input ("-")',
     False),
    ("--set FIFO DAZE=9, nobody writing it", '"$@" --set FIFO DAZE=9', 2, None,
     '--set writes into the save, so it needs the save file itself, not "FIFO", a FIFO',
     False),
    ("--set <(cat A) DAZE=9", '"$@" --set <(cat A) DAZE=9', 2, None,
     "needs the save file itself", False),
    ("--apply FIFO -", 'echo "{}" | "$@" --apply FIFO -', 2, None,
     "--apply writes into the save, so it needs the save file itself", False),
    ("--restore FIFO", '"$@" --restore FIFO', 2, None,
     "--restore writes into the save, so it needs the save file itself", False),
    ("--backups A -", '"$@" --backups A - < A', 2, None,
     "--backups finds a save's backups by its file, so it needs the save file itself, "
     'not standard input ("-")', False),
    ("--backups FIFO", '"$@" --backups FIFO', 2, None, "so it needs the save file itself",
     False),
]

MEMORY_MOST_KB = 256 * 1024   # a stream is read up to 64 MiB and a byte, in about twice that


def case_piped(suite, wd, script, want_status, same_as, says, measured):
    """A save through a pipe, as a user types it in bash: what it prints is
    what the same command prints of the saves themselves; a refusal is said,
    and the saves are as they were."""
    saves = {"A": suite.save(wd, "--stat", "50=7", "--level", "12", name="a.sav"),
             "B": suite.save(wd, "--stat", "50=8", "--level", "13", name="b.sav")}
    fifo = os.path.join(wd, "nobody-writes.fifo")
    os.mkfifo(fifo)
    words = dict(saves, FIFO=fifo)
    before = {p: h.snapshot(p) for p in saves.values()}
    script = re.sub(r"\b(A|B|FIFO)\b", lambda m: "'%s'" % words[m.group(1)], script)
    says = says.replace('"FIFO"', '"%s"' % fifo)
    timed = ["/usr/bin/time", "-f", "zkt-timed: %M KB"] if measured else []
    status, out, err = suite.cli(wd, prefix=["bash", "-c", script, "bash"] + timed)
    problems = [p for path, b in before.items() for p in h.file_problems(path, b, mtime=True)]
    cost = re.search(r"zkt-timed: (\d+) KB", err)
    err = re.sub(r"(Command exited with non-zero status \d+\n)?zkt-timed: .*\n", "", err)
    want_out = b""
    if same_as is not None:
        _, want_out, _ = suite.cli(wd, *[words.get(w.lstrip("-"), w) for w in same_as])
        for w in same_as:   # a save read through "-" is named so
            if w in ("-A", "-B"):
                want_out = want_out.replace(words[w[1]].encode(), b"-")
    if status != want_status or out != want_out or (says not in err if says else err):
        problems.append("exit %s, stdout %r, stderr %r" % (status, out[:200], err[:300]))
    if measured and (not cost or int(cost.group(1)) > MEMORY_MOST_KB):
        problems.append("peak memory %s, more than %d KB" % (
            cost.group(1) + " KB" if cost else "not measured", MEMORY_MOST_KB))
    if suite.backups(wd):
        problems.append("a backup was made")
    if problems:
        raise h.Failure("; ".join(problems))
    return "exit %s%s%s" % (status, "; " + err.strip().splitlines()[0] if err.strip() else "",
                           "; peak memory %s KB" % cost.group(1) if cost else "")


def case_stdin_terminal(suite, wd):
    """--show - with a terminal on standard input: refused at once (no save
    is typed), not waited on."""
    master, slave = os.openpty()
    try:
        r = subprocess.run([os.path.abspath(suite.args.editor), "--show", "-"], stdin=slave,
                           capture_output=True, timeout=60, cwd=wd,
                           env=h.command_env(os.path.join(wd, "home")))
    finally:
        os.close(slave)
        os.close(master)
    err = r.stderr.decode(errors="replace")
    if r.returncode != 1 or "standard input is a terminal, not a save" not in err or r.stdout:
        raise h.Failure("exit %s, stdout %r, stderr %r" % (r.returncode, r.stdout, err))
    return err.strip()


def case_git_diff(suite, wd):
    """git diff of a save through --show as its textconv, in a throwaway
    repository whose home and configuration lie in the case's folder: the
    stat that changed shows as a changed line, and --diff reads git's copy
    through a process substitution."""
    repo = os.path.join(wd, "repo")
    os.makedirs(repo)
    # zkt-editor on the PATH, as installed
    bin_dir = os.path.join(wd, "bin")
    os.makedirs(bin_dir)
    os.symlink(os.path.abspath(suite.args.editor), os.path.join(bin_dir, "zkt-editor"))
    env = h.command_env(os.path.join(wd, "home"))
    env.update({"GIT_CONFIG_GLOBAL": os.path.join(wd, "home", "gitconfig"),
                "GIT_CONFIG_NOSYSTEM": "1", "GIT_AUTHOR_NAME": "t", "GIT_AUTHOR_EMAIL": "t@t",
                "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@t", "GIT_PAGER": "cat",
                "PATH": bin_dir + os.pathsep + env["PATH"]})

    def git(*args):
        r = subprocess.run(["git"] + list(args), cwd=repo, env=env, capture_output=True,
                           timeout=60)
        if r.returncode not in (0, 1):
            raise h.Failure("git %s: %s" % (" ".join(args), r.stderr.decode(errors="replace")))
        return r
    git("init", "-q")
    git("config", "diff.zkt.textconv", "zkt-editor --show")
    with open(os.path.join(repo, ".gitattributes"), "w") as f:
        f.write("*.sav diff=zkt\n")
    save = suite.save(repo, "--stat", "50=7", name="slot1.sav")
    git("add", ".")
    git("commit", "-q", "-m", "first")
    status, _, err = suite.cli(wd, "--set", save, "DAZE=9")
    if status != 0:
        raise h.Failure("--set: %s %r" % (status, err))
    diff = git("diff").stdout.decode(errors="replace")
    changed = [line for line in diff.splitlines() if line[:1] in "+-" and line[:3] not in
               ("+++", "---")]
    want = ["-          DAZE =  7", "+          DAZE =  9"]
    problems = [] if changed == want else ["git diff: %r" % diff[-600:]]
    r = subprocess.run(["bash", "-c", "zkt-editor --diff <(git show HEAD:slot1.sav) slot1.sav"],
                       cwd=repo, env=env, capture_output=True, timeout=60)
    if (r.returncode, r.stdout, r.stderr) != (1, b"DAZE: 7 -> 9\n", b""):
        problems.append("--diff <(git show ...): exit %s, %r %r" % (r.returncode, r.stdout,
                                                                   r.stderr))
    if problems:
        raise h.Failure("; ".join(problems))
    return "git diff: %s" % " / ".join(changed)


# ---------------------------------------------------------------- closed standard streams

# Standard streams closed, as a launcher or a service may start a command:
# what is closed and the command, the words that start it under sh, the
# command (SAVE: a save holding DAZE 7), its status, whether DAZE becomes 9,
# and a text that standard output and standard error each hold (empty: the
# stream is empty).
CLOSED_STREAMS = [
    ("standard input closed: --set", 'exec "$@" <&-', ["--set", "SAVE", "DAZE=9"], 0, True,
     b"DAZE: 7 -> 9", ""),
    ("standard input closed: --apply of standard input", 'exec "$@" <&-',
     ["--apply", "SAVE", "-"], 2, False, b"", "standard input: not JSON"),
    ("standard output closed: --set", 'exec "$@" >&-', ["--set", "SAVE", "DAZE=9"], 3, True,
     b"", "standard output failed"),
    ("standard output closed: --show", 'exec "$@" >&-', ["--show", "SAVE"], 1, False, b"",
     "standard output failed"),
    ("standard error closed: --set", 'exec "$@" 2>&-', ["--set", "SAVE", "DAZE=9"], 0, True,
     b"DAZE: 7 -> 9", ""),
    ("standard error closed: a name not known", 'exec "$@" 2>&-', ["--set", "SAVE", "DAZ=9"],
     2, False, b"", ""),
    ("all three closed: --set", 'exec "$@" <&- >&- 2>&-', ["--set", "SAVE", "DAZE=9"], 3, True,
     b"", ""),
]


def case_closed_streams(suite, wd):
    """Each command started with standard streams closed: its status as the
    exit statuses promise (3 when the save was written but its output could
    not be said), the save's bytes exactly as the command leaves them, with
    nothing it printed in them."""
    problems, saw = [], []
    for i, (what, shell, line, want_status, changes, out_holds, err_holds) in \
            enumerate(CLOSED_STREAMS):
        path = suite.save(wd, "--stat", "50=7", name="%d.sav" % i)
        with open(path, "rb") as f:
            want = f.read()
        if changes:
            at = h.entry_offset(50)
            want = want[:at] + (9).to_bytes(2, "little") + want[at + 2:]
        status, out, err = suite.cli(wd, *[path if w == "SAVE" else w for w in line],
                                     prefix=["sh", "-c", shell, "sh"])
        with open(path, "rb") as f:
            after = f.read()
        saw.append("%s: %s" % (what, status))
        if status != want_status or (out_holds not in out if out_holds else out) or \
                (err_holds not in err if err_holds else err):
            problems.append("%s: exit %s, stdout %r, stderr %r" % (what, status, out, err))
        if after != want:
            problems.append("%s: the save: %s" % (what, h.describe_changes(want, after)))
    if problems:
        raise h.Failure("; ".join(problems))
    return ", ".join(saw)


def all_cases():
    cases = [("--show: " + n, (lambda s, wd, a=a, nm=nm: case_show(s, wd, a, nm)))
             for n, a, nm in SHOW_SAVES]
    cases.append(("--show: several saves, one unreadable", case_show_many))
    cases += [("--set: " + n, (lambda s, wd, c=c, ch=ch: case_set(s, wd, c, ch)))
              for n, c, ch in SET_CASES]
    cases += [("--set refused: " + n, (lambda s, wd, c=c, w=w: case_set_refused(s, wd, c, w)))
              for n, c, w in SET_REFUSED]
    cases.append(("--set: every value already so: nothing written", case_set_nothing_to_do))
    cases.append(("--set: each value named as the listings name it", case_set_canonical))
    cases += [("--set %s: every call on the save failed in turn" % n,
               (lambda s, wd, a=a, m=m: case_set_faults(s, wd, a, m)))
              for n, a, m in FAULT_SETTINGS]
    cases.append(("--apply: --show --json of one save onto two others", case_apply_copies))
    cases += [("--apply of a file saved on Windows: " + n,
               (lambda s, wd, e=e, r=r: case_apply_windows_file(s, wd, e, r)))
              for n, e, r in WINDOWS_FILES]
    cases += [("--apply refused: " + n, (lambda s, wd, t=t, w=w: case_apply_refused(s, wd, t, w)))
              for n, t, w in APPLY_REFUSED]
    cases += [("--apply of a file that cannot be read: " + n,
               (lambda s, wd, m=m, w=w: case_apply_unreadable(s, wd, m, w)))
              for n, m, w in APPLY_UNREADABLE]
    cases += [("--apply hostile: " + n, (lambda s, wd, d=d, w=w: case_apply_hostile(s, wd, d, w)))
              for n, d, w in APPLY_HOSTILE]
    cases.append(("--restore: every call on the save and the backup failed in turn",
                  case_restore_faults))
    cases += [("--to: " + n, (lambda s, wd, ln=ln, t=t, st=st, ch=ch, sy=sy:
                              case_to(s, wd, ln, t, st, ch, sy)))
              for n, ln, t, st, ch, sy in TO_CASES]
    cases.append(("--to: every call on the save and at NEW's name failed in turn",
                  case_to_faults))
    cases.append(("--diff: same, different, trouble, JSON", case_diff))
    cases.append(("--backups: none, then newest first with what differs",
                  case_backups_listing))
    cases.append(("--restore: refused", case_restore_refused))
    cases += [("a hostile name: " + n, (lambda s, wd, nm=nm: case_hostile_name(s, wd, nm)))
              for n, nm in HOSTILE_NAMES]
    cases += [(c + " --dry-run: nothing written, what would change said",
               (lambda s, wd, c=c, m=m, ch=ch: case_dry_run(s, wd, c, m, ch)))
              for c, m, ch in WRITING_COMMANDS]
    cases += [(c + " --json: the change, the write and the backup named",
               (lambda s, wd, c=c, m=m, ch=ch: case_json_answer(s, wd, c, m, ch)))
              for c, m, ch in WRITING_COMMANDS]
    cases.append(("--fields --json: the listing, every name typed back", case_fields))
    cases.append(("did you mean: the nearest names and options", case_suggested))
    cases += [("a command's name without its dashes, with " + t + " of that name",
               (lambda s, wd, t=t, w=w: case_command_word(s, wd, t, w)))
              for t, w in COMMAND_WORDS]
    cases.append(("every command starts without a GUI library", case_no_gui_library))
    cases.append(("--backups and --restore: 25 edits, the original, damaged backups",
                  case_backups_history))
    cases += [("--set, --apply, --restore, " + n + ": the status says what the save holds",
               (lambda s, wd, sh=sh: case_output_fails(s, wd, sh))) for n, sh in OUTPUT_FAILS]
    cases.append(("every command started with standard streams closed: the status promised",
                  case_closed_streams))
    cases.append(("read-only commands, their reader gone: they end as cat does",
                  case_reader_goes))
    cases.append(("read-only commands > /dev/full: still said, still failed",
                  case_read_only_output_fails))
    cases += [("a save through a pipe: " + n,
               (lambda s, wd, sc=sc, st=st, sa=sa, w=w, m=m: case_piped(s, wd, sc, st, sa, w, m)))
              for n, sc, st, sa, w, m in PIPED]
    cases.append(("a save through a pipe: --show - of a terminal", case_stdin_terminal))
    cases.append(("a save through a pipe: git diff with --show as its textconv", case_git_diff))
    return cases


if __name__ == "__main__":
    sys.exit(h.main(CliSuite, __doc__))
