#!/usr/bin/env python3
"""Mutation run: would the tests notice a fault?

Clones the committed tree (never the working copy), samples mutants with a fixed
seed, and for each one changes one line of the clone, rebuilds incrementally and
runs the Linux unit tests (each in private namespaces, as ctest runs them); a
mutant they miss goes to the Linux system tests, the likeliest first, until one
fails. Mutants of src/platform/win32/ are built with MinGW-w64 and tried against
the Windows unit tests under Wine instead.

Operators, one small change on one line each: a comparison or &&/|| flipped, an
`if` negated, a statement deleted, a constant changed by one, a `!` dropped.

A kill is a test that fails twice in a row on the mutant and passed on the
unmutated tree (tests that fail there are left out). A test that runs into its
time-out twice kills nothing: the mutant goes on to the system tests, and if none
of them fails it is "hang", counted with the survivors and listed apart.
Survivors named in scripts/mutate-equivalent.tsv count as equivalent.

Usage: nice -n 19 scripts/mutate.py [--seed N] [--sample N] [--out DIR] [PATH...]
Rows go to OUT/mutants.tsv as they are decided (an interrupted run resumes where
it stopped), the summary to OUT/summary.txt. Takes about two hours for 120
mutants on two cores, most of it on the mutants no test kills: each runs every test."""
import argparse
import dataclasses
import os
import random
import re
import shutil
import subprocess
import sys
import time
from pathlib import Path

DEFAULT_PATHS = ["src/core", "src/app", "src/ui", "src/platform/ip_text.cpp", "src/platform/posix"]
WIN32 = "src/platform/win32"
ROOT = Path(__file__).resolve().parent.parent
EQUIVALENT_LIST = ROOT / "scripts" / "mutate-equivalent.tsv"

# Which unit suites and system tests look at a file first; everything else runs
# after them. Only the speed of a kill depends on this table, never the outcome.
RELATED = [
    ("src/core/config_file", "ConfigDir|ConfigRender|ConfigParse|SettingsOk|UiFile",
     ["crash_safe_save", "save_failure_xvfb", "settings_xvfb"]),
    ("src/platform/posix/system", "PlatformFiles|ConfigDir|Fonts|Monitor|PushProcess|StreamControl",
     ["crash_safe_save", "save_failure_xvfb", "font_fallback"]),
    ("src/platform/posix/process", "PushProcess|StreamControl",
     ["stream_e2e", "soak", "stream_screens"]),
    ("src/core/stream_control", "StreamControl|StreamRestore|StreamDesktop|Ui\\.",
     ["stream_e2e", "push_restore", "stream_screens", "soak"]),
    ("src/core/push_step", "PushStep|StreamRestore|StreamDesktop", ["push_restore", "desktop_change"]),
    ("src/core/push_process", "PushProcess|PushDesktopWatch|StreamRestore|StreamDesktop",
     ["stream_e2e", "push_restore", "desktop_change", "soak"]),
    ("src/core/ffmpeg_arguments", "FfmpegArguments|PictureSize|PushProcessTest",
     ["stream_e2e", "push_rate_ceiling", "push_frame_options"]),
    ("src/core/addresses", "PushProcessTest|Ui\\.", ["stream_e2e", "window_xvfb"]),
    ("src/platform/posix/net", "Probe|Monitor", ["monitor_status", "monitor_settings_ok"]),
    ("src/platform/ip_text", "Probe|ParseSocketAddress|Monitor", ["monitor_status"]),
    ("src/core/monitor", "Probe|ParseSocketAddress|Monitor|MessageIntake|SettingsOk",
     ["monitor_status", "monitor_settings_ok", "soak"]),
    ("src/core/channel", "Channel|MessageIntake|Monitor", ["monitor_status", "soak"]),
    ("src/core/fonts", "Fonts|Ui", ["font_fallback", "window_xvfb", "settings_xvfb"]),
    ("src/app/", "MessageIntake|SettingsOk|MonitorRetirement|StreamControl|StreamRestore|Ui",
     ["settings_xvfb", "monitor_settings_ok", "stream_e2e", "window_xvfb"]),
    ("src/ui/", "Ui", ["window_xvfb", "settings_xvfb", "stream_screens", "save_failure_xvfb"]),
]

OUTCOMES = ["invalid", "killed-unit", "killed-system", "hang", "survived"]


def log(message):
    print(time.strftime("%H:%M:%S ") + message, flush=True)


# --- Mutants -----------------------------------------------------------------


def mask(text):
    """The text with comments, string and character literals and preprocessor
    lines blanked out (same length, same line breaks), so that operators are only
    ever found in code."""
    out = list(text)
    i, n = 0, len(text)
    line_start = True

    def blank(a, b):
        for k in range(a, b):
            if out[k] != "\n":
                out[k] = "\x01"

    while i < n:
        c = text[i]
        if c == "\n":
            line_start = True
            i += 1
            continue
        if line_start and c in " \t":
            i += 1
            continue
        if line_start and c == "#":
            end = i
            while end < n and (text[end] != "\n" or text[end - 1] == "\\"):
                end += 1
            blank(i, end)
            i = end
            continue
        line_start = False
        if text.startswith("//", i):
            end = text.find("\n", i)
            end = n if end < 0 else end
            blank(i, end)
            i = end
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            blank(i, end)
            i = end
        elif (re.match(r'(?:u8|u|U|L)?R"', text[i:i + 4])
              and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_"))):
            quote = text.index('"', i)
            delimiter = text[quote + 1:text.index("(", quote)]
            end = text.index(")" + delimiter + '"', quote) + len(delimiter) + 2
            blank(quote + 1, end - 1)
            i = end
        elif c in "\"'":
            # A digit separator is no quote.
            if c == "'" and i > 0 and text[i - 1].isalnum() and i + 1 < n and text[i + 1].isalnum():
                i += 1
                continue
            k = i + 1
            while k < n and text[k] != c:
                k += 2 if text[k] == "\\" else 1
            blank(i + 1, k)
            i = k + 1
        else:
            i += 1
    return "".join(out)


@dataclasses.dataclass
class Mutant:
    file: str
    line: int  # 1-based
    operator: str
    change: str
    before: str
    after: str

    def key(self):
        return (self.file, self.line, self.operator, self.change, self.after)


NEGATED = {"==": "!=", "!=": "==", "<": ">=", ">=": "<", ">": "<=", "<=": ">"}
COMPARISON = re.compile(r"(?<=\s)(==|!=|<=|>=|<|>)(?=\s)")
LOGICAL = re.compile(r"(?<=\s)(&&|\|\|)(?=\s)")
NOT = re.compile(r"(?<![\w)\]!=<>])!(?!=)")
INTEGER = re.compile(r"(?<![\w.'])(0[xX][0-9a-fA-F']+|\d[\d']*)([uUlL]*)(?![\w.'])")
FLOATING = re.compile(r"(?<![\w.])(\d+\.\d*|\.\d+)([fF]?)(?![\w.])")
IF = re.compile(r"\bif\s*\(")
# A declaration: one or more type words, then the name. Deleting one only breaks
# the build.
DECLARATION = re.compile(
    r"^(?:[A-Za-z_][\w:]*(?:<[^;]*?>)?[\s*&]+)+[A-Za-z_]\w*\s*(?:=|\{|\(|;|\[)"
    r"|^auto\s*[*&]*\s*\["
    r"|^~?[A-Za-z_]\w*\([^)]*\b[A-Za-z_][\w:<>]*[\s*&]+[A-Za-z_]\w*[,)]"
    r"|= (?:default|delete);$")
NOT_STATEMENTS = ("using ", "friend ", "typedef ", "namespace ", "enum ", "struct ", "class ",
                  "template", "extern ", "static_assert", "public:", "private:", "protected:",
                  "explicit ", "virtual ", "~")
KEYWORDS = ("return", "throw", "delete", "goto", "co_return", "else", "case", "default")


def bump(literal):
    digits = literal.replace("'", "")
    if digits.lower().startswith("0x"):
        return hex(int(digits, 16) + 1)
    if len(digits) > 1 and digits.startswith("0"):
        return "0" + oct(int(digits, 8) + 1)[2:]
    return str(int(digits) + 1)


def matching_paren(code, open_at):
    depth = 0
    for k in range(open_at, len(code)):
        if code[k] == "(":
            depth += 1
        elif code[k] == ")":
            depth -= 1
            if depth == 0:
                return k
    return None


def balanced(code):
    return all(code.count(a) == code.count(b) for a, b in ("()", "[]", "{}"))


def ends_function(masked, index):
    """Whether the line at `index` is the last of a function body (or a lambda's):
    without its return value the function does not build."""
    following = next((k for k in range(index + 1, len(masked)) if masked[k].strip()), None)
    if following is None or not masked[following].strip().startswith("}"):
        return False
    depth = 0
    for k in range(following, -1, -1):
        code = masked[k]
        for c in reversed(code[:code.index("}") + 1] if k == following else code):
            depth += c == "}"
            depth -= c == "{"
            if depth == 0:
                opener = code.strip()
                return not opener.startswith(("if ", "if(", "else", "} else", "for ", "while ",
                                              "do ", "switch ", "case ", "default", "try"))
    return False


def mutants_of(path, text):
    """Every mutant of one file, in a fixed order."""
    lines = text.split("\n")
    masked = mask(text).split("\n")
    found = []
    previous_code = ""  # the last line with code on it, masked and stripped
    for index, (line, code) in enumerate(zip(lines, masked)):
        number = index + 1
        stripped = code.strip().replace("\x01", "")

        def add(operator, change, start, end, replacement):
            after = line[:start] + replacement + line[end:]
            found.append(Mutant(path, number, operator, change, line, after))

        for m in COMPARISON.finditer(code):
            add("comparison", f"{m.group(1)} -> {NEGATED[m.group(1)]}", m.start(), m.end(),
                NEGATED[m.group(1)])
        for m in LOGICAL.finditer(code):
            other = "||" if m.group(1) == "&&" else "&&"
            add("logical", f"{m.group(1)} -> {other}", m.start(), m.end(), other)
        for m in IF.finditer(code):
            if code[m.end():].lstrip().startswith("constexpr"):
                continue
            open_at = m.end() - 1
            close_at = matching_paren(code, open_at)
            if close_at is None:
                continue
            condition = code[open_at + 1:close_at]
            start = open_at + 1
            if ";" in condition:  # an init-statement: negate what is tested
                start += condition.rindex(";") + 1
                while start < close_at and line[start] == " ":
                    start += 1
            if re.match(r"\s*(auto|const)\b", code[start:close_at]):
                continue  # a declaration as the condition
            original = line[start:close_at]
            add("if", "if negated", start, close_at, f"!({original})")
        for m in NOT.finditer(code):
            add("not", "! dropped", m.start(), m.end(), "")
        for m in INTEGER.finditer(code):
            if FLOATING.match(code, m.start()) and FLOATING.match(code, m.start()).end() > m.end():
                continue
            new = bump(m.group(1))
            add("constant", f"{m.group(1)} -> {new}", m.start(1), m.end(1), new)
        for m in FLOATING.finditer(code):
            value = m.group(1)
            new = repr(float(value) + 1.0)
            add("constant", f"{value} -> {new}", m.start(1), m.end(1), new)
        if (stripped.endswith(";") and balanced(stripped) and not stripped.startswith("}")
                and previous_code.endswith((";", "{", "}", ":"))
                and not stripped.startswith(NOT_STATEMENTS)
                and (stripped.startswith(KEYWORDS) or not DECLARATION.search(stripped))
                and not (stripped.startswith("return ") and ends_function(masked, index))):
            found.append(Mutant(path, number, "statement", "statement deleted", line, ""))
        if stripped:
            previous_code = stripped
    return found


def source_files(tree, paths):
    files = []
    for p in paths:
        target = tree / p
        if target.is_file():
            files.append(target)
        else:
            files.extend(sorted(f for f in target.rglob("*") if f.suffix in (".cpp", ".h")))
    return sorted(set(files))


def all_mutants(tree, paths):
    out = []
    for f in source_files(tree, paths):
        out.extend(mutants_of(str(f.relative_to(tree)), f.read_text(encoding="utf-8")))
    return out


# --- Running -----------------------------------------------------------------


def run(cmd, cwd, logfile):
    """A command's exit status, its output appended to `logfile`."""
    with open(logfile, "a", encoding="utf-8") as out:
        out.write("$ " + " ".join(map(str, cmd)) + "\n")
        out.flush()
        return subprocess.run(list(map(str, cmd)), cwd=cwd, stdout=out,
                              stderr=subprocess.STDOUT).returncode


@dataclasses.dataclass
class Test:
    name: str
    command: list
    env: dict
    cwd: str
    timeout: float


def test_list(build):
    """Every test of a build tree as ctest would run it."""
    import json
    out = subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1"],
                         capture_output=True, text=True, check=True).stdout
    tests = []
    for t in json.loads(out)["tests"]:
        props = {p["name"]: p["value"] for p in t.get("properties", [])}
        env = dict(os.environ)
        env.update(v.split("=", 1) for v in props.get("ENVIRONMENT", []))
        tests.append(Test(t["name"], t["command"], env, props.get("WORKING_DIRECTORY", str(build)),
                          float(props.get("TIMEOUT", 1500))))
    return tests


def run_tests(tests, jobs, logfile, stop_on_failure=True):
    """Runs `tests`, `jobs` at a time, in the order given: name -> 'passed' |
    'failed' | 'timeout'. After a failure nothing new starts and the tests still
    running are ended. Each test runs in a session of its own, so that a time-out
    ends the test with everything it started."""
    import signal
    import tempfile
    results, running, queue = {}, [], list(tests)
    with open(logfile, "a", encoding="utf-8") as log_out:
        def finish(entry, result):
            test, proc, out, started = entry
            out.seek(0)
            log_out.write(f"--- {test.name}: {result} in {time.monotonic() - started:.1f} s\n")
            log_out.write(out.read().decode("utf-8", "replace")[-20000:])
            out.close()
            if result is not None:
                results[test.name] = result

        def stop(entry):
            try:
                os.killpg(entry[1].pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            entry[1].wait()

        def loop():
            failed = False
            while queue or running:
                while queue and len(running) < jobs and not failed:
                    test = queue.pop(0)
                    out = tempfile.TemporaryFile()
                    proc = subprocess.Popen(test.command, cwd=test.cwd, env=test.env, stdout=out,
                                            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                            start_new_session=True)
                    running.append((test, proc, out, time.monotonic()))
                if failed and not running:
                    break
                if failed:
                    queue.clear()
                time.sleep(0.1)
                for entry in list(running):
                    test, proc, out, started = entry
                    code = proc.poll()
                    if code is None and time.monotonic() - started > test.timeout:
                        stop(entry)
                        code = "timeout"
                    if code is None:
                        continue
                    running.remove(entry)
                    # A group that outlived its leader goes too.
                    try:
                        os.killpg(proc.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    if code == "timeout":
                        result = "timeout"
                    elif code == 0:
                        result = "passed"
                    else:
                        out.seek(0)
                        skipped = b"[  SKIPPED ]" in out.read()
                        result = "passed" if skipped else "failed"
                    finish(entry, result)
                    if result != "passed" and stop_on_failure:
                        failed = True
                        for other in running:
                            stop(other)
                            finish(other, None)
                        running.clear()
                        break

        try:
            loop()
        finally:
            # Interrupted: nothing started here outlives the run.
            for entry in running:
                stop(entry)
    return results


RESULT = re.compile(r"Test\s+#\d+: (\S+) \.*\s*(.*?)\s+[\d.]+ sec\s*$")


def ctest_results(text):
    """name -> 'passed' | 'failed' | 'timeout' from ctest's output."""
    results = {}
    for line in text.splitlines():
        m = RESULT.search(line)
        if m:
            status = m.group(2)
            results[m.group(1)] = ("passed" if status == "Passed" else
                                   "timeout" if "Timeout" in status else "failed")
    return results


def exact(names):
    return "^(" + "|".join(re.escape(n) for n in names) + ")$"


class Suite:
    """The tests of one build tree: the Linux one, run test by test as ctest would,
    or the Windows one, run by ctest under Wine in one private session."""

    def __init__(self, tree, build, windows, jobs, all_system):
        self.tree, self.build, self.windows, self.jobs = tree, build, windows, jobs
        self.cost = {}
        if windows:
            self.tests = {}
            return
        self.tests = {t.name: t for t in test_list(build)}
        names = list(self.tests)
        self.unit = [n for n in names if not n.startswith(("system.", "layers."))]
        # The same scripts again under other OpenGL offers: only the window runner
        # (src/gui/, never mutated) sees the difference.
        self.system = [n for n in names if n.startswith("system.")
                       and (all_system or not re.search(r"\.gl\d+$", n))]

    def run(self, names, logfile, stop_on_failure=True, jobs=None):
        if not names:
            return {}
        if not self.windows:
            tests = [dataclasses.replace(self.tests[n], timeout=self.limit(n)) for n in names]
            return run_tests(tests, jobs or self.jobs, logfile, stop_on_failure)
        cmd = [self.tree / "tests/in-netns.sh", self.tree / "tests/windows/wine-ctest.sh",
               self.build, "-R", exact(names)]
        if stop_on_failure:
            cmd.append("--stop-on-failure")
        out = subprocess.run(list(map(str, cmd)), cwd=self.tree, capture_output=True, text=True)
        with open(logfile, "a", encoding="utf-8") as f:
            f.write(out.stdout[-50000:] + out.stderr[-5000:])
        return ctest_results(out.stdout)

    def limit(self, name):
        """The test's own time-out, or less where the unmutated tree showed it
        needs far less: a hang costs minutes, not ten."""
        test = self.tests[name]
        if name not in self.cost:
            return test.timeout
        floor = 120 if name.startswith("system.") else 60
        return min(test.timeout, max(floor, 5 * self.cost[name]))

    def names(self, logfile):
        """The Windows suite's tests, listed by a run of the whole of it."""
        if not self.windows:
            return
        results = ctest_results(open(logfile, encoding="utf-8", errors="replace").read())
        names = list(results)
        wanted = re.compile(r"^wine\.(?!package_|installer_|third_party_notices)[^.]+$")
        self.unit = [n for n in names if not n.startswith("wine.")]
        self.system = [n for n in names if wanted.match(n)]


class MutationRun:
    def __init__(self, args):
        self.args = args
        self.out = Path(args.out).resolve()
        self.tree = self.out / "tree"
        self.logs = self.out / "logs"
        self.rows_file = self.out / "mutants.tsv"
        self.excluded = set()
        self.flaky = set()
        self.equivalent = load_equivalent()

    # Setting up ------------------------------------------------------------

    def clone(self):
        if (self.tree / ".git").exists():
            # A run ended hard may have left its last mutant in place.
            subprocess.run(["git", "-C", str(self.tree), "checkout", "--quiet", "--", "."],
                           check=True)
            return
        self.out.mkdir(parents=True, exist_ok=True)
        log(f"cloning {self.args.rev} of {ROOT} into {self.tree}")
        subprocess.run(["git", "clone", "--quiet", "--no-hardlinks", str(ROOT), str(self.tree)],
                       check=True)
        subprocess.run(["git", "-C", str(self.tree), "checkout", "--quiet", "--detach",
                        self.args.rev], check=True)

    def configure(self, windows):
        deps = self.args.deps or str(ROOT / "build/_deps/src")
        if not Path(deps, "imgui/imgui.cpp").exists():
            sys.exit(f"mutate: no ImGui sources in {deps}: run scripts/fetch-sources.sh imgui glfw3")
        preset = "windows" if windows else "linux"
        build = self.tree / "build" / preset
        if windows:
            # The Wine tests find the test FFmpeg there; inside their namespace
            # nothing can be fetched.
            (self.tree / "build/_deps").mkdir(parents=True, exist_ok=True)
            for fetched in (ROOT / "build/_deps").glob("test-ffmpeg-*"):
                link = self.tree / "build/_deps" / fetched.name
                if not link.exists():
                    link.symlink_to(fetched)
            if run([self.tree / "scripts/fetch-test-ffmpeg.sh"], self.tree,
                   self.logs / "build-windows.log") != 0:
                sys.exit("mutate: no test FFmpeg for the Wine tests")
        logfile = self.logs / f"build-{preset}.log"
        if not (build / "CMakeCache.txt").exists():
            log(f"configuring the {preset} build")
            if run(["cmake", "--preset", preset, f"-DTESSALINE_DEPS_DIR={deps}",
                    "-DTESSALINE_BENCH=OFF"], self.tree, logfile) != 0:
                sys.exit(f"mutate: configuring failed, see {logfile}")
        log(f"building the unmutated {preset} tree")
        t0 = time.monotonic()
        if run(["cmake", "--build", build, "--parallel", self.args.jobs], self.tree, logfile) != 0:
            sys.exit(f"mutate: the unmutated tree does not build, see {logfile}")
        log(f"built in {time.monotonic() - t0:.0f} s")
        return Suite(self.tree, build, windows, int(self.args.jobs), self.args.all_system)

    def baseline(self, suite):
        """Tests that fail on the unmutated tree, twice, can kill nothing: left out."""
        tag = "windows" if suite.windows else "linux"
        record = self.out / f"baseline-{tag}.txt"
        logfile = self.logs / f"baseline-{tag}.log"
        if record.exists():
            for line in record.read_text().splitlines():
                kind, name = line.split(" ", 1)
                (self.excluded if kind == "excluded" else self.flaky).add(name)
            suite.names(logfile)
            suite.cost.update(durations(logfile))
            return
        log(f"baseline: every {tag} test on the unmutated tree")
        t0 = time.monotonic()
        if suite.windows:
            out = subprocess.run([str(self.tree / "tests/in-netns.sh"),
                                  str(self.tree / "tests/windows/wine-ctest.sh"), str(suite.build),
                                  "-E", "^wine\\.(package_|installer_|third_party_notices|.*\\.gl)"],
                                 cwd=self.tree, capture_output=True, text=True)
            logfile.write_text(out.stdout + out.stderr, encoding="utf-8")
            suite.names(logfile)
            results = ctest_results(out.stdout)
        else:
            results = suite.run(suite.unit + suite.system, logfile, stop_on_failure=False)
        suite.cost.update(durations(logfile))
        missing = [n for n in suite.unit + suite.system if n not in results]
        if missing:
            sys.exit(f"mutate: baseline ran no result for {missing}, see {logfile}")
        bad = [n for n in suite.unit + suite.system if results[n] != "passed"]
        again = suite.run(bad, logfile, stop_on_failure=False, jobs=1)
        lines = []
        for name in bad:
            kind = "flaky" if again.get(name) == "passed" else "excluded"
            (self.flaky if kind == "flaky" else self.excluded).add(name)
            lines.append(f"{kind} {name}")
        record.write_text("".join(l + "\n" for l in lines))
        log(f"baseline in {time.monotonic() - t0:.0f} s: excluded {sorted(self.excluded)}, "
            f"flaky {sorted(self.flaky)}")

    # One mutant --------------------------------------------------------------

    def related(self, path):
        suites, system = [], []
        for prefix, unit_regex, names in RELATED:
            if path.startswith(prefix):
                suites.append(unit_regex)
                system += [f"system.{n}" for n in names if f"system.{n}" not in system]
        return "|".join(suites), system

    def stage(self, suite, names, first, logfile):
        """Runs `names`, those in `first` before the others, until one fails twice
        in a row; that one, or None and whether a test ran into its time-out twice."""
        names = [n for n in names if n not in self.excluded]
        ordered = ([n for n in first if n in names] +
                   sorted((n for n in names if n not in first),
                          key=lambda n: -suite.cost.get(n, 60)))
        results = suite.run(ordered, logfile)
        hung = False
        for name, result in results.items():
            if result == "passed":
                continue
            again = suite.run([name], logfile, jobs=1).get(name)
            if again == "failed":
                return name, False
            hung = hung or (result == "timeout" and again == "timeout")
        if hung:
            # Everything after it would most likely hang as well.
            return None, True
        if any(r != "passed" for r in results.values()):
            # A failure that did not come back stopped the stage early: the rest runs.
            rest = [n for n in ordered if n not in results]
            killer, hung_rest = self.stage(suite, rest, [], logfile) if rest else (None, False)
            return killer, hung or hung_rest
        return None, hung

    def build(self, suite, targets, logfile):
        return run(["cmake", "--build", suite.build, "--parallel", self.args.jobs, "--target"] +
                   targets, self.tree, logfile)

    def try_mutant(self, suites, number, mutant):
        windows = mutant.file.startswith(WIN32 + "/")
        suite = suites["windows" if windows else "linux"]
        path = self.tree / mutant.file
        original = path.read_text(encoding="utf-8")
        lines = original.split("\n")
        if lines[mutant.line - 1] != mutant.before:
            sys.exit(f"mutate: {mutant.file}:{mutant.line} is not what was sampled")
        lines[mutant.line - 1] = mutant.after
        logfile = self.logs / f"mutant-{number:03d}.log"
        logfile.write_text(f"{mutant.file}:{mutant.line}: {mutant.change}\n"
                           f"- {mutant.before}\n+ {mutant.after}\n")
        try:
            path.write_text("\n".join(lines), encoding="utf-8")
            # The programs the system tests start are linked only when those tests run:
            # most mutants never get that far.
            if self.build(suite, ["unit_tests"], logfile) != 0:
                return "invalid", ""
            unit_regex, system_first = self.related(mutant.file)
            unit_first = [n for n in suite.unit if unit_regex and re.match(unit_regex, n)]
            unit_first.sort(key=lambda n: -suite.cost.get(n, 60))
            killer, hung_unit = self.stage(suite, suite.unit, unit_first, logfile)
            if killer:
                return "killed-unit", killer
            if (not self.args.full_equivalent and
                    (mutant.file, mutant.before.strip(), mutant.after.strip()) in self.equivalent):
                # Went through every system test when it was listed.
                return ("hang", "") if hung_unit else ("survived", "")
            targets = (["tessaline", "argv_recorder"] if windows else
                       ["tessaline", "save_loop", "standin_ffmpeg"])
            if self.build(suite, targets, logfile) != 0:
                return "invalid", ""
            system_first += sorted((n for n in suite.system if n not in system_first),
                                   key=lambda n: suite.cost.get(n, 300))
            killer, hung_system = self.stage(suite, suite.system, system_first, logfile)
            if killer:
                return "killed-system", killer
            return ("hang", "") if hung_unit or hung_system else ("survived", "")
        finally:
            path.write_text(original, encoding="utf-8")

    # Everything --------------------------------------------------------------

    def paths(self):
        paths = self.args.paths or DEFAULT_PATHS
        if self.args.windows and not self.args.paths:
            paths = paths + [WIN32]
        return paths

    def sample(self):
        mutants = all_mutants(self.tree, self.paths())
        mutants.sort(key=Mutant.key)
        k = min(self.args.sample, len(mutants))
        return len(mutants), random.Random(self.args.seed).sample(mutants, k)

    def done_rows(self):
        rows = {}
        if self.rows_file.exists():
            for line in self.rows_file.read_text(encoding="utf-8").splitlines()[1:]:
                cells = line.split("\t")
                rows[int(cells[0])] = cells
        return rows

    def main(self):
        self.clone()
        self.logs.mkdir(parents=True, exist_ok=True)
        rev = subprocess.run(["git", "-C", str(self.tree), "rev-parse", "HEAD"],
                             capture_output=True, text=True).stdout.strip()
        settings = (f"seed={self.args.seed} sample={self.args.sample} rev={rev} "
                    f"paths={' '.join(self.paths())}")
        settings_file = self.out / "settings.txt"
        if settings_file.exists() and settings_file.read_text().strip() != settings:
            sys.exit(f"mutate: {self.out} holds a run with other settings "
                     f"({settings_file.read_text().strip()}); give another --out")
        settings_file.write_text(settings + "\n")
        population, chosen = self.sample()
        log(f"{population} possible mutants, {len(chosen)} sampled ({settings})")

        t0 = time.monotonic()
        suites = {}
        if any(not m.file.startswith(WIN32 + "/") for m in chosen):
            suites["linux"] = self.configure(False)
            self.baseline(suites["linux"])
        if any(m.file.startswith(WIN32 + "/") for m in chosen):
            suites["windows"] = self.configure(True)
            self.baseline(suites["windows"])

        rows = self.done_rows()
        if not self.rows_file.exists():
            self.rows_file.write_text("id\tfile\tline\toperator\tchange\toutcome\tkilled by\t"
                                      "seconds\tbefore\tafter\n", encoding="utf-8")
        for number, mutant in enumerate(chosen, 1):
            if number in rows:
                continue
            started = time.monotonic()
            outcome, killer = self.try_mutant(suites, number, mutant)
            seconds = time.monotonic() - started
            row = [str(number), mutant.file, str(mutant.line), mutant.operator, mutant.change,
                   outcome, killer, f"{seconds:.0f}", mutant.before.strip(), mutant.after.strip()]
            with open(self.rows_file, "a", encoding="utf-8") as f:
                f.write("\t".join(c.replace("\t", " ") for c in row) + "\n")
            log(f"{number:3d}/{len(chosen)} {mutant.file}:{mutant.line} {mutant.change}: "
                f"{outcome} {killer} ({seconds:.0f} s)")
        summary = self.summary(population, time.monotonic() - t0)
        (self.out / "summary.txt").write_text(summary, encoding="utf-8")
        print(summary, end="")

    def summary(self, population, seconds):
        rows = [r for _, r in sorted(self.done_rows().items())]
        equivalent = load_equivalent()
        counts = {o: 0 for o in OUTCOMES}
        listed, wrongly_listed = [], []
        for r in rows:
            if (r[1], r[8], r[9]) in equivalent:
                if r[5] in ("survived", "hang"):
                    listed.append(r)
                    continue
                if r[5].startswith("killed"):
                    wrongly_listed.append(r)
            counts[r[5]] += 1
        killed = counts["killed-unit"] + counts["killed-system"]
        valid = len(rows) - counts["invalid"]
        scored = valid - len(listed)
        lines = [
            f"settings: {(self.out / 'settings.txt').read_text().strip()}",
            f"possible mutants: {population}",
            f"generated: {len(rows)}",
            f"invalid (do not build): {counts['invalid']}",
            f"killed by unit tests: {counts['killed-unit']}",
            f"killed by system tests: {counts['killed-system']}",
            f"equivalent (listed in scripts/mutate-equivalent.tsv): {len(listed)}",
            f"hang (a test ran into its time-out twice; no kill): {counts['hang']}",
            f"survived: {counts['survived']}",
            f"score over non-equivalent mutants: {killed}/{scored} = "
            f"{100 * killed / max(scored, 1):.1f} %",
            f"baseline: excluded {sorted(self.excluded) or 'none'}, "
            f"flaky {sorted(self.flaky) or 'none'}",
            f"this invocation: {seconds / 60:.0f} min",
        ]
        survivors = [r for r in rows if r[5] in ("survived", "hang") and r not in listed]
        for title, group in (("survivors", survivors), ("equivalent", listed),
                             ("listed as equivalent but killed", wrongly_listed)):
            if group:
                lines.append(f"{title}:")
                lines += [f"  {r[0]:>3} {r[1]}:{r[2]} {r[4]} [{r[5]}]: {r[8]}  =>  {r[9]}"
                          for r in group]
        return "\n".join(lines) + "\n"


def durations(logfile):
    """Seconds each test took, from a log of run_tests or of ctest."""
    costs = {}
    if not os.path.exists(logfile):
        return costs
    for line in open(logfile, encoding="utf-8", errors="replace"):
        m = (re.match(r"--- (\S+): \w+ in ([\d.]+) s$", line) or
             re.search(r"Test\s+#\d+: (\S+) \.*\s*.*?\s+([\d.]+) sec\s*$", line))
        if m:
            costs[m.group(1)] = float(m.group(2))
    return costs


def load_equivalent():
    out = {}
    if EQUIVALENT_LIST.exists():
        for line in EQUIVALENT_LIST.read_text(encoding="utf-8").splitlines():
            if not line.strip() or line.startswith("#"):
                continue
            file, before, after, why = line.split("\t")
            out[(file, before, after)] = why
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--sample", type=int, default=120)
    parser.add_argument("--rev", default="HEAD", help="the commit to mutate (default HEAD)")
    parser.add_argument("--out", help="folder of the clone, logs and results "
                                      "(default build/mutation/seed-N)")
    parser.add_argument("--jobs", default="2", help="build and test jobs (default 2)")
    parser.add_argument("--deps", help="unpacked ImGui/GLFW sources (default build/_deps/src)")
    parser.add_argument("--windows", action="store_true",
                        help=f"sample {WIN32}/ too, tried under Wine")
    parser.add_argument("--all-system", action="store_true",
                        help="the system tests under other OpenGL offers (.gl21, .gl14) too")
    parser.add_argument("--full-equivalent", action="store_true",
                        help="run the system tests on listed equivalent mutants too "
                             "(by default they stop after the unit tests)")
    parser.add_argument("--list", action="store_true",
                        help="print the sampled mutants and stop")
    parser.add_argument("paths", nargs="*", help="files and folders to mutate (default: "
                                                 + " ".join(DEFAULT_PATHS) + ")")
    args = parser.parse_args()
    # Stopped by either signal, even from a background job, the run puts the
    # clone's file back and ends the tests it started.
    import signal
    signal.signal(signal.SIGINT, signal.default_int_handler)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("mutate: stopped"))
    args.out = args.out or str(ROOT / "build" / "mutation" / f"seed-{args.seed}")
    if shutil.which("ctest") is None:
        sys.exit("mutate: ctest not found")
    runner = MutationRun(args)
    if args.list:
        runner.clone()
        population, chosen = runner.sample()
        print(f"{population} possible mutants, {len(chosen)} sampled")
        for number, m in enumerate(chosen, 1):
            print(f"{number:3d} {m.file}:{m.line} {m.change}\n    - {m.before.strip()}\n"
                  f"    + {m.after.strip()}")
        return
    runner.main()


if __name__ == "__main__":
    main()
