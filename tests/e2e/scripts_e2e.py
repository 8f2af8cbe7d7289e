#!/usr/bin/env python3
"""The commands as scripts reach them with their own tools: a save's JSON
edited with jq and with Python and applied back, hostile names through a
round trip and through a line splitter, paths that are not UTF-8 taken
back from the JSON, and the documented jq idiom that skips a failure's
line. Checked by the save's bytes, the exit status and what is printed.

  scripts_e2e.py --editor PATH --make-save PATH --x-win PATH
                 [--only TEXT]... [--keep]

Exit status 0 when all passed, 1 when any failed, 77 when some were
skipped (a failure under CI=true).
"""
import json
import os
import re
import subprocess
import sys

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

# A name that is not UTF-8: every edit below must leave its bytes alone.
BASE_NAME = b"Zo\xebX"


class ScriptsSuite(h.Suite):
    WORK_PREFIX = "zkt-scripts-"
    TOOLS = h.Suite.TOOLS + ("jq", "bash")

    def cases(self):
        return all_cases()


def with_name(path, name):
    """Puts name's bytes into the save's name field, NUL-padded."""
    with open(path, "r+b") as f:
        f.seek(h.NAME_OFFSET)
        f.write(name.ljust(14, b"\0"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


def patched(data, changes):
    """The bytes with {entry: value} put in, and "name"/"level" too."""
    out = bytearray(data)
    for key, value in changes.items():
        if key == "name":
            out[h.NAME_OFFSET:h.NAME_OFFSET + 14] = value.ljust(14, b"\0")
        elif key == "level":
            out[h.LEVEL_OFFSET] = value & 0xFF
        else:
            at = h.entry_offset(key)
            out[at:at + 2] = (value & 0xFFFF).to_bytes(2, "little")
    return bytes(out)


def shell(suite, wd, script, **names):
    """Runs script in bash -o pipefail, as a script does, with $Z the
    program and each NAME=VALUE given in its environment; (status, stdout
    bytes, stderr text)."""
    env = h.command_env(os.path.join(wd, "home"))
    env["Z"] = os.path.abspath(suite.args.editor)
    env.update({k: v for k, v in names.items()})
    r = subprocess.run(["bash", "-o", "pipefail", "-c", script], env=env, cwd=wd,
                       capture_output=True, timeout=60)
    return r.returncode, r.stdout, r.stderr.decode(errors="replace")


PYTHON_EDIT = ('import json, sys; d = json.load(sys.stdin)\n%s\n'
               'json.dump(d, sys.stdout, ensure_ascii=%s)')

# name, the editing command between --show --json and --apply, the change
# it must make ({entry: value}, "name", "level"), or the message it is
# refused with (the save then as it was)
EDITS = [
    ("jq: a row by its name", "jq '(.rows[] | select(.row == \"DAZE\") | .value) = 99'",
     {50: 99}),
    ("jq: a row by its entry", "jq '(.rows[] | select(.entry == 76) | .value) = -5'",
     {76: -5}),
    ("jq: an entry no row shows", "jq '.entries[8].value = 1234'", {8: 1234}),
    ("jq: the name as text, '=' in it", "jq '.name = \"B\u00f6b=1\"'",
     {"name": "B\u00f6b=1".encode()}),
    ("jq: the name's bytes", "jq '.name_hex = \"5aff41\"'", {"name": b"Z\xffA"}),
    ("jq: the level", "jq '.level = -3'", {"level": -3}),
    ("Python: a row by its name, ASCII escapes",
     "python3 -c '%s'" % (PYTHON_EDIT % (
         '[r for r in d["rows"] if r["row"] == "MAJOR HEAL"][0]["value"] = 77', "True")),
     {76: 77}),
    ("Python: a document of one row, by its list and line",
     "python3 -c '%s'" % (PYTHON_EDIT % ('d = {"rows": [{"row": "1.14", "value": 3}]}',
                                         "False")),
     {16: 3}),
    ("Python: an entry and its row alike", "python3 -c '%s'" % (PYTHON_EDIT % (
        'd["entries"][50]["value"] = 11\n'
        '[r for r in d["rows"] if r["entry"] == 50][0]["value"] = 11', "False")),
     {50: 11}),
    ("jq: an entry and its row that disagree",
     "jq '.entries[50].value = 1 | (.rows[] | select(.entry == 50) | .value) = 2'",
     "rows[27].value and entries[50].value give DAZE two new values"),
    ("jq: the name and its bytes that disagree",
     "jq '.name = \"Al\" | .name_hex = \"426f\"'", "name and name_hex give Name two new values"),
]


def case_edit(suite, wd, editor, want):
    save = suite.save(wd, "--stat", "50=5", "--stat", "76=9", name="s.sav")
    with_name(save, BASE_NAME)
    before = read(save)
    status, out, err = shell(suite, wd, '"$Z" --show "$S" --json | %s | "$Z" --apply "$S" -'
                             % editor, S=save)
    after = read(save)
    if isinstance(want, str):
        if status != 2 or want not in err or after != before:
            raise h.Failure("exit %s, stderr %r, save %s" % (
                status, err, "as it was" if after == before else "CHANGED"))
        return "refused: %s" % err.strip().splitlines()[0]
    expected = patched(before, want)
    if status != 0 or after != expected:
        diff = [i for i in range(len(after)) if i < len(expected) and after[i] != expected[i]]
        raise h.Failure("exit %s, stderr %r, %d bytes other than wanted, from byte %s" % (
            status, err, len(diff), diff[:1]))
    return "exactly the change: %s" % out.decode(errors="replace").splitlines()[0]


# Names as a save may hold them: each must come back unchanged from its
# own JSON, however a tool rewrites it.
HOSTILE_NAMES = [
    ("not UTF-8", b"Zo\xeb"),
    ("empty", b""),
    ("a C1 control (CSI)", b"\xc2\x9b" b"2J"),
    ("NEL, which splitlines() breaks at", b"a\xc2\x85" b"b"),
    ("U+2028 and U+2029", b"\xe2\x80\xa8" b"x\xe2\x80\xa9"),
    ("a newline and an escape sequence", b"a\nb\x1b[31m"),
    ("14 bytes", b"ABCDEFGHIJKLMN"),
]
# how a tool hands the JSON back: as printed, rewritten by jq, by Python
ROUND_TRIPS = [
    ("as printed", "cat"),
    ("through jq", "jq ."),
    ("through Python", "python3 -c 'import json, sys; json.dump(json.load(sys.stdin), "
                       "sys.stdout)'"),
]


def case_round_trip(suite, wd, name):
    save = suite.save(wd, name="s.sav")
    with_name(save, name)
    before = read(save)
    problems = []
    for how, tool in ROUND_TRIPS:
        status, out, err = shell(suite, wd, '"$Z" --show "$S" --json | %s | "$Z" --apply "$S" -'
                                 % tool, S=save)
        if status != 0 or b"Every value is so already" not in out or read(save) != before:
            problems.append("%s: exit %s, stdout %r, stderr %r" % (how, status, out, err))
    if h.backups_in(wd):
        problems.append("a backup was made, so something was written")
    if problems:
        raise h.Failure("; ".join(problems))
    return "unchanged %d ways, no backup" % len(ROUND_TRIPS)


# What a terminal or a line splitter must never get raw from JSON: C0
# controls (the line's own end aside), DEL, C1 controls, U+2028, U+2029.
RAW = re.compile(rb"[\x00-\x09\x0b-\x1f\x7f]|\xc2[\x80-\x9f]|\xe2\x80[\xa8\xa9]")


def case_one_line_each(suite, wd):
    """--show --json of saves with hostile names and paths: one line a save
    for Python's splitlines(), nothing raw that steers a terminal, and each
    name's and path's bytes exact in its _hex twin."""
    saves = []
    for i, (_, name) in enumerate(HOSTILE_NAMES):
        path = suite.save(wd, name=("s%d\n\x1b[2J\xc2\x85.sav" % i) if i % 2 else "s%d.sav" % i)
        with_name(path, name)
        saves.append(path)
    bad_path = os.fsdecode(os.fsencode(os.path.join(wd, "bad")) + b"\xeb.sav")
    os.rename(saves[0], bad_path)
    saves[0] = bad_path
    status, out, err = suite.cli(wd, "--show", "--json", *saves)
    lines = out.decode("utf-8").splitlines()
    problems = []
    if status != 0 or err or len(lines) != len(saves):
        problems.append("exit %s, stderr %r, %d lines for %d saves" % (
            status, err, len(lines), len(saves)))
    raw = RAW.findall(out.rstrip(b"\n").replace(b"\n", b""))
    if out.count(b"\n") != len(saves) or raw:
        problems.append("raw in the output: %r" % raw[:5])
    for line, path, (what, name) in zip(lines, saves, HOSTILE_NAMES):
        doc = json.loads(line)
        path_bytes = os.fsencode(path)
        file_exact = (bytes.fromhex(doc["file_hex"]) if doc["file_hex"] is not None
                      else doc["file"].encode())
        if bytes.fromhex(doc["name_hex"]) != name or file_exact != path_bytes:
            problems.append("%s: name_hex %r, file %r / %r" % (
                what, doc["name_hex"], doc["file"], doc["file_hex"]))
    if problems:
        raise h.Failure("; ".join(problems))
    return "%d saves, %d lines, nothing raw, every byte in the twins" % (len(saves), len(lines))


def case_paths_back(suite, wd):
    """A save whose path is not UTF-8: the backup that --set --json names
    goes back with --restore as the JSON names it (jq -r .backup, with
    U+FFFD in it) and by its exact bytes (backup_hex), and as --backups
    shows it, pasted into a shell."""
    save = os.fsdecode(os.fsencode(os.path.join(wd, "bad")) + b"\xebutf8.sav")
    os.rename(suite.save(wd, "--stat", "50=5", name="s.sav"), save)
    original = read(save)
    ways = [
        ("jq -r .backup", '"$Z" --restore "$S" "$(jq -r .backup answer.json)"'),
        ("backup_hex", '"$Z" --restore "$S" "$(jq -r .backup_hex answer.json | xxd -r -p)"'),
        ("the name --backups shows, pasted",
         '"$Z" --restore "$S" %s' % "PASTE"),
    ]
    problems = []
    for how, script in ways:
        status, out, err = shell(suite, wd, '"$Z" --set "$S" DAZE=6 --json > answer.json',
                                 S=save)
        answer = json.loads(read(os.path.join(wd, "answer.json")))
        if status != 0 or answer["file_hex"] != os.fsencode(save).hex() or \
                answer["backup_hex"] is None or \
                not os.path.exists(bytes.fromhex(answer["backup_hex"])):
            raise h.Failure("--set --json: exit %s, %r" % (status, answer))
        if "PASTE" in script:
            status, out, err = suite.cli(wd, "--backups", save)
            shown = out.split(b"\n")[1].split(b"  ")[-1]   # the newest backup's name
            script = script.replace("PASTE", shown.decode())
        status, out, err = shell(suite, wd, script, S=save)
        if status != 0 or read(save) != original:
            problems.append("%s: exit %s, stderr %r, save %s" % (
                how, status, err, "as it was" if read(save) == original else "not restored"))
    if problems:
        raise h.Failure("; ".join(problems))
    return "restored %d ways" % len(ways)


def case_error_lines_skipped(suite, wd):
    """The idiom the docs give: jq 'select(has("error") | not)' passes the
    saves and drops the line of one that cannot be read, where a plain
    .level would stop at it."""
    a = suite.save(wd, "--level", "12", name="a.sav")
    b = suite.save(wd, "--level", "13", name="b.sav")
    script = ('"$Z" --show --json "$A" gone.sav "$B" | '
              'jq -c \'select(has("error") | not) | [.file, .level]\'')
    status, out, err = shell(suite, wd, script, A=a, B=b)
    got = [json.loads(line) for line in out.decode().splitlines()]
    # the program's own status 1 for the one it could not read comes through pipefail
    if status != 1 or got != [[a, 12], [b, 13]] or "gone.sav" not in err:
        raise h.Failure("exit %s, %r, stderr %r" % (status, got, err))
    return "two saves through, the failure said on standard error"


# each command with --json on a save that is not there: status, its args,
# what its message says
FAILING = [
    ("--show", 1, ["--show", "GONE"], "No such file"),
    ("--diff", 2, ["--diff", "A", "GONE"], "No such file"),
    ("--set", 1, ["--set", "GONE", "DAZE=1"], "No such file"),
    ("--set --to", 1, ["--set", "GONE", "DAZE=1", "--to", "new.sav"], "No such file"),
    ("--apply", 1, ["--apply", "GONE", "-"], "No such file"),
    ("--backups", 1, ["--backups", "GONE"], "does not exist, and no backups of it"),
    ("--restore", 1, ["--restore", "GONE"], "there are no backups of"),
]


def case_failure_lines(suite, wd):
    """Every command with --json says a failure on one line of JSON, the
    same shape in each, beside its message on standard error."""
    a = suite.save(wd, name="a.sav")
    gone = os.path.join(wd, "gone.sav")
    problems = []
    for what, want_status, args, says in FAILING:
        args = [gone if x == "GONE" else a if x == "A" else x for x in args]
        status, out, err = suite.cli(wd, *args, "--json", stdin=b'{"level": 1}')
        lines = out.decode().splitlines()
        doc = json.loads(lines[0]) if len(lines) == 1 else {}
        if status != want_status or sorted(doc) != ["error", "file", "file_hex", "schema"] or \
                doc["file"] != gone or doc["error"] not in err or says not in err:
            problems.append("%s: exit %s, stdout %r, stderr %r" % (what, status, out, err))
    if problems:
        raise h.Failure("; ".join(problems))
    return "%d commands, one line each" % len(FAILING)


def all_cases():
    cases = [("an edit applied back, " + n, (lambda s, wd, e=e, w=w: case_edit(s, wd, e, w)))
             for n, e, w in EDITS]
    cases += [("a name unchanged through its JSON: " + n,
               (lambda s, wd, nm=nm: case_round_trip(s, wd, nm))) for n, nm in HOSTILE_NAMES]
    cases.append(("hostile names and paths: one line a save, nothing raw", case_one_line_each))
    cases.append(("a path that is not UTF-8: its backup back from the JSON", case_paths_back))
    cases.append(("jq skips the line of a save that cannot be read", case_error_lines_skipped))
    cases.append(("every command's failure as one line of JSON", case_failure_lines))
    return cases


if __name__ == "__main__":
    sys.exit(h.main(ScriptsSuite, __doc__))
