#!/usr/bin/env python3
"""The bash completion as a person meets it: a real interactive bash
(bash --norc --noprofile -i) on a pseudo-terminal, the completion script
sourced, the keys typed with real Tab characters, and the command line
that readline then holds read back, with what it listed. Each case runs
twice: with bash-completion's bash_completion sourced first (its
_init_completion and _filedir) and with the script alone, as a user
without that package sources it.

  completion_e2e.py --editor PATH --make-save PATH --x-win PATH
                    --completion PATH [--bash-completion PATH]
                    [--only TEXT]... [--keep]

The program is found on PATH as "zkt-editor", from the editor's folder,
as an installed one is. A case reads the line through a key bound with
bind -x that prints $READLINE_LINE between two control bytes that are
never typed, and waits for that, and for the prompt (PS1 computed, never
typed), with a deadline: nothing but bash itself can show either. Exit
status 0 when all passed, 1 when any failed, 77 when some were skipped
(bash-completion not installed; a failure under CI=true).
"""
import fcntl
import os
import re
import select
import shlex
import shutil
import struct
import subprocess
import sys
import termios
import time

sys.dont_write_bytecode = True   # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness as h  # noqa: E402

BASH_COMPLETION = "/usr/share/bash-completion/bash_completion"
# PS1 as typed is ZKT-$((6*7))>: only bash's prompt shows ZKT-42>.
PROMPT = b"ZKT-42> "
# The key that prints readline's line: \x1e POINT \x1f LINE \x1e, bytes
# that are never typed (typed control keys are not echoed as themselves).
SHOW_LINE_KEY = b"\x18\x0c"   # Ctrl-X Ctrl-L
SHOW_LINE = re.compile(rb"\x1e(\d+)\x1f([^\x1e]*)\x1e")
TIMEOUT = 30            # seconds for bash to show what is waited for
COLUMNS, LINES = 200, 50

# The entries of the values the cases set (tests/catalogue_listing.h).
DAZE, MAJOR_HEAL = 50, 76

# The files of every case's folder: a save, and copies with a space, a
# quote, double quotes and a leading dash in their names.
SAVES = ("s.sav", "with space.sav", "it's.sav", 'say "hi".sav', "-odd.sav")

# name, the keys typed (\t: Tab; {editor}: the program's path), the line
# then, what is listed: None (not looked at), () nothing, or items that
# must all be listed (a set: exactly those), and, for a line then run, the
# keys typed before Enter and {save: {entry: value}} after.
CASES = [
    # the names of values after --set SAVE
    ("a name after --set SAVE: DA -> DAZE=",
     "zkt-editor --set s.sav DA\t", "zkt-editor --set s.sav DAZE=", (), None),
    ("a name in another case of letters: major -> MAJOR\\ HEAL=",
     "zkt-editor --set s.sav major\t", "zkt-editor --set s.sav MAJOR\\ HEAL=", (), None),
    ("a name with brackets: BATTLE\\ \\(1.1 -> BATTLE\\ \\(1.14\\)=",
     "zkt-editor --set s.sav BATTLE\\ \\(1.1\t",
     "zkt-editor --set s.sav BATTLE\\ \\(1.14\\)=", (), None),
    ("names that start alike: their common start, quoted",
     "zkt-editor --set s.sav BATTLE\\ \t", "zkt-editor --set s.sav BATTLE\\ \\(1.", (), None),
    ("a name of the JSON: xp_ -> xp_points=",
     "zkt-editor --set s.sav xp_\t", "zkt-editor --set s.sav xp_points=", (), None),
    ("the names listed: D Tab Tab",
     "zkt-editor --set s.sav D\t\t", "zkt-editor --set s.sav D", ("DAZE=", "DEX=", "DRAGON="),
     None),
    ("a name after an opening quote: \"MAJ -> \"MAJOR HEAL=\", its value run",
     "zkt-editor --set s.sav \"MAJ\t", "zkt-editor --set s.sav \"MAJOR HEAL=\"", (),
     ("7", {"s.sav": {MAJOR_HEAL: 7}})),
    ("a name after --: --set -- -odd.sav DA -> DAZE=, run",
     "zkt-editor --set -- -odd.sav DA\t", "zkt-editor --set -- -odd.sav DAZE=", (),
     ("4", {"-odd.sav": {DAZE: 4}})),
    ("a name, the program typed as its path",
     "{editor} --set s.sav DA\t", "{editor} --set s.sav DAZE=", (), None),
    # the values left alone
    ("a value left alone: DAZE=1 stays",
     "zkt-editor --set s.sav DAZE=1\t\t", "zkt-editor --set s.sav DAZE=1", (), None),
    ("a value started: Name=D, nothing offered",
     "zkt-editor --set s.sav Name=D\t\t", "zkt-editor --set s.sav Name=D", (), None),
    ("a value after a quoted name: nothing offered",
     "zkt-editor --set s.sav \"MAJOR HEAL=\t\t", "zkt-editor --set s.sav \"MAJOR HEAL=", (),
     None),
    # files
    ("a file with a space: with -> with\\ space.sav",
     "zkt-editor --show with\t", "zkt-editor --show with\\ space.sav ", (), None),
    ("a file with a quote: it -> it\\'s.sav",
     "zkt-editor --show it\t", "zkt-editor --show it\\'s.sav ", (), None),
    ("a file with double quotes: say -> say\\ \\\"hi\\\".sav",
     "zkt-editor --show say\t", "zkt-editor --show say\\ \\\"hi\\\".sav ", (), None),
    ("a file with a quote and a name completed, run: --set it DA",
     "zkt-editor --set it\tDA\t", "zkt-editor --set it\\'s.sav DAZE=", (),
     ("5", {"it's.sav": {DAZE: 5}})),
    ("a file after an opening quote: \"with -> \"with space.sav\"",
     "zkt-editor --show \"with\t", "zkt-editor --show \"with space.sav\" ", (), None),
    ("a file and a name completed, run: --set wi DA",
     "zkt-editor --set wi\tDA\t", "zkt-editor --set with\\ space.sav DAZE=", (),
     ("3", {"with space.sav": {DAZE: 3}})),
    ("a file that starts with a dash, after --: -o -> -odd.sav",
     "zkt-editor --show -- -o\t", "zkt-editor --show -- -odd.sav ", (), None),
    ("no option after --",
     "zkt-editor --show -- --\t\t", "zkt-editor --show -- --", (), None),
    ("nothing after the two saves of --diff",
     "zkt-editor --diff s.sav it\\'s.sav \t\t", "zkt-editor --diff s.sav it\\'s.sav ", (), None),
    ("the file of a redirection: >wi",
     "zkt-editor --show s.sav >wi\t", "zkt-editor --show s.sav >with\\ space.sav ", (), None),
    ("the file of --to: --to wi",
     "zkt-editor --set s.sav --to wi\t", "zkt-editor --set s.sav --to with\\ space.sav ", (),
     None),
    ("the file of --to=FILE: --to=wi",
     "zkt-editor --set s.sav --to=wi\t", "zkt-editor --set s.sav --to=with\\ space.sav ", (),
     None),
    # options
    ("an option: --sh -> --show", "zkt-editor --sh\t", "zkt-editor --show ", (), None),
    ("an option: --fi -> --fields", "zkt-editor --fi\t", "zkt-editor --fields ", (), None),
    ("an option, not a file, before --: --show s.sav - -> --json",
     "zkt-editor --show s.sav -\t", "zkt-editor --show s.sav --json ", (), None),
    ("an option with --set: --t -> --to",
     "zkt-editor --set s.sav DAZE=1 --t\t", "zkt-editor --set s.sav DAZE=1 --to ", (), None),
    ("the options with --set listed",
     "zkt-editor --set s.sav --\t\t", "zkt-editor --set s.sav --", {"--dry-run", "--json", "--to"},
     None),
    ("the numbers of --scale listed",
     "zkt-editor --scale \t\t", "zkt-editor --scale ", {"1", "2", "3", "4"}, None),
]

MODES = (("with bash-completion", True), ("alone", False))


class CompletionSuite(h.Suite):
    WORK_PREFIX = "zkt-completion-"
    TOOLS = h.Suite.TOOLS + ("bash",)

    @classmethod
    def add_arguments(cls, parser):
        super().add_arguments(parser)
        parser.add_argument("--completion", required=True,
                            help="packaging/linux/zkt-editor.bash-completion")
        parser.add_argument("--bash-completion", default=BASH_COMPLETION,
                            help="bash-completion's script (default %(default)s)")

    def cases(self):
        return [("%s: %s" % (mode, row[0]),
                 (lambda s, wd, row=row, loaded=loaded: case_completion(s, wd, row, loaded)))
                for mode, loaded in MODES for row in CASES]


class Bash:
    """An interactive bash on a pseudo-terminal of its own (its controlling
    terminal, as a person's is), its output gathered as it comes."""

    def __init__(self, wd, env):
        master, slave = os.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", LINES, COLUMNS, 0, 0))
        try:
            self.process = subprocess.Popen(
                ["bash", "--norc", "--noprofile", "-i"], stdin=slave, stdout=slave,
                stderr=slave, cwd=wd, env=env, start_new_session=True,
                preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        finally:
            os.close(slave)
        self.fd = master
        self.output = b""

    def type(self, keys):
        os.write(self.fd, keys.encode() if isinstance(keys, str) else keys)

    def wait_for(self, find, what, since=0):
        """Reads until find(output[since:]) gives something, and gives it;
        fails after TIMEOUT seconds or when bash ends."""
        deadline = time.monotonic() + TIMEOUT
        while True:
            found = find(self.output[since:])
            if found:
                return found
            left = deadline - time.monotonic()
            if left <= 0:
                raise h.Failure("bash never showed %s in %ds; its last output: %r"
                                % (what, TIMEOUT, self.output[-600:]))
            if select.select([self.fd], [], [], left)[0]:
                try:
                    data = os.read(self.fd, 65536)
                except OSError:   # EIO: the terminal's other side is closed
                    data = b""
                if not data:
                    raise h.Failure("bash ended (%s) before showing %s; its last output: %r"
                                    % (self.process.poll(), what, self.output[-600:]))
                self.output += data

    def run(self, command, shows=None):
        """Types a command and Enter; waits for the text it shows, if given
        (its output, computed: never the text typed), and then for the
        prompt; gives the output in between."""
        since = len(self.output)
        self.type(command + "\r")
        after = since
        if shows:
            at = self.wait_for(lambda out: out.find(shows) + 1, repr(shows), since)
            after = since + at - 1 + len(shows)
        self.wait_for(lambda out: PROMPT in out, "the prompt after " + repr(command), after)
        return self.output[since:]

    def line(self):
        """Presses the key that prints readline's line, and waits for it
        and for bash's prompt drawn again after it; gives the line, the
        cursor's place in it and where the output before it ends."""
        since = len(self.output)
        self.type(SHOW_LINE_KEY)
        m = self.wait_for(lambda out: SHOW_LINE.search(out), "the line (bind -x)", since)
        self.wait_for(lambda out: PROMPT in out, "the prompt drawn again", since + m.end())
        return m.group(2).decode("utf-8", "replace"), int(m.group(1)), since + m.start()

    def empty_line(self):
        """Clears the line, sees that it is empty and that bash has drawn
        its prompt again: every key typed before has been taken, every
        output of it shown."""
        self.type(b"\x05\x15")   # end of line, then delete to its start
        line, _, _ = self.line()
        if line:
            raise h.Failure("the line %r is not empty after Ctrl-E Ctrl-U" % line)

    def end(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=TIMEOUT)
        os.close(self.fd)


def start_bash(suite, wd, loaded):
    """bash in wd with the program's folder first on PATH, its prompt and
    the line key set, bash-completion sourced or not, then the script."""
    env = h.command_env(os.path.join(wd, "home"))
    env["PATH"] = os.path.dirname(os.path.abspath(suite.args.editor)) + ":" + env["PATH"]
    env["TERM"] = "xterm"
    # no bell, and no pager between the lines of a long listing
    inputrc = os.path.join(env["HOME"], "inputrc")
    with open(inputrc, "w") as f:
        f.write("set bell-style none\nset page-completions off\n")
    env["INPUTRC"] = inputrc
    bash = Bash(wd, env)
    try:
        bash.run("PS1='ZKT-$((6*7))> '")
        bash.run("""bind -x '"\\C-x\\C-l": printf "\\036%s\\037%s\\036\\n" """
                 """"$READLINE_POINT" "$READLINE_LINE"'""")
        if loaded:
            bash.run("source %s; declare -F _init_completion >/dev/null && echo "
                     "LOADED-$((1+1))" % shlex.quote(suite.args.bash_completion), b"LOADED-2")
        bash.run("source %s; complete -p zkt-editor && echo "
                 "SOURCED-$((2+2))" % shlex.quote(os.path.abspath(suite.args.completion)),
                 b"SOURCED-4")
        if not loaded:
            bash.run("declare -F _init_completion >/dev/null || echo ALONE-$((3+3))",
                     b"ALONE-6")
        bash.empty_line()
    except BaseException:
        bash.end()
        raise
    return bash


def listed(shown):
    """What readline listed while completing, from its output: the lines
    between the line typed and the prompt drawn again under them (None when
    it drew no prompt again on a line below: nothing was listed)."""
    at = shown.find(PROMPT)
    if at < 0 or b"\n" not in shown[:at]:
        return None
    text = shown[:at].decode("utf-8", "replace")
    lines = text.split("\n")[1:]
    return [item for line in lines for item in re.split(r"\s{2,}", line.strip("\r ")) if item]


def value(path, entry):
    with open(path, "rb") as f:
        data = f.read()
    return int.from_bytes(data[h.entry_offset(entry):h.entry_offset(entry) + 2], "little",
                          signed=True)


def case_completion(suite, wd, row, loaded):
    name, keys, want_line, want_listed, then = row
    if loaded and not os.path.exists(suite.args.bash_completion):
        raise h.Skip("%s is not there (bash-completion is not installed; "
                     "tools/install-deps.sh quick installs it)" % suite.args.bash_completion)
    first = suite.save(wd, "--stat", "%d=1" % DAZE, "--stat", "%d=2" % MAJOR_HEAL,
                       name=SAVES[0])
    for other in SAVES[1:]:
        shutil.copyfile(first, os.path.join(wd, other))
    bash = start_bash(suite, wd, loaded)
    try:
        since = len(bash.output)
        editor = shlex.quote(os.path.abspath(suite.args.editor))
        keys, want_line = keys.replace("{editor}", editor), want_line.replace("{editor}", editor)
        bash.type(keys)
        line, point, shown_end = bash.line()
        shown = bash.output[since:shown_end]
        problems = []
        if line != want_line:
            problems.append("the line is %r, not %r" % (line, want_line))
        elif point != len(line):
            problems.append("the cursor is at %d of the line, not at its end" % point)
        if b"bash: " in shown:
            problems.append("bash said something went wrong")
        items = listed(shown)
        if want_listed == () and items is not None:
            problems.append("listed %r" % items)
        elif isinstance(want_listed, set) and set(items or ()) != want_listed:
            problems.append("listed %r, not %r" % (items, sorted(want_listed)))
        elif want_listed and not set(want_listed) <= set(items or ()):
            problems.append("listed %r, not all of %r" % (items, want_listed))
        said = "%r -> %r" % (keys, line) + (", listed %s" % " ".join(items) if items else "")
        if then and not problems:
            typed, want_values = then
            before = {save: {entry: value(os.path.join(wd, save), entry) for entry in values}
                      for save, values in want_values.items()}
            # then the status the program gave, computed after it ran
            output = bash.run(typed + '; echo "RAN-$((4*5)):$?"', b"RAN-20:")
            status = output[output.index(b"RAN-20:") + 7:].split(b"\r")[0]
            if status != b"0":
                problems.append("run: exit status %r" % status)
            got = {save: {entry: value(os.path.join(wd, save), entry) for entry in values}
                   for save, values in want_values.items()}
            if got != want_values:
                problems.append("run: the saves hold %r (before %r), not %r; it said %r"
                                % (got, before, want_values, output[-400:]))
            said += "; %r, Enter: %r" % (typed, got)
        else:
            bash.empty_line()
        if problems:
            raise h.Failure("; ".join(problems) + "; bash showed %r" % shown[-400:])
        return said
    finally:
        bash.end()


if __name__ == "__main__":
    sys.exit(h.main(CompletionSuite, __doc__))
