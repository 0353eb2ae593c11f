#!/usr/bin/env python3
"""End-to-end case runner.

A .test file holds one or more cases.  Each case starts with a line
"=== case: NAME" and is made of sections, each starting with a line
"--- KIND[: ARG] [MODIFIERS]" and running to the next section or case:

  --- file: PATH [mode=0644]   a fixture file written before the command
  --- cmd                      a bash script run in a fresh directory
  --- stdin                    the command's standard input (else /dev/null)
  --- env                      NAME=VALUE lines added to the environment
  --- status                   the expected exit status (default 0)
  --- stdout / --- stderr      the expected text (default: empty)
  --- output: PATH [mode=0444] a file the command must leave, with its text
  --- absent: PATH             a file the command must not leave

Modifiers of stdout, stderr and output sections (a section kind, argument
or modifier that is not listed here fails the whole file):
  no-eol   the expected text has no final newline
  ~        the expected text is a regular expression matched against the
           whole text (re.DOTALL)
  any      the text is not compared

In compared texts the case directory reads as @TMP@ and the binary
directory as @BIN@.  A content line starting with a backslash loses it, so
"\\--- x" stands for "--- x".  Blank lines at the end of a section are
dropped (they separate cases); a line holding a single backslash stands for
an empty line that is kept.  The command finds the programs on PATH and in
$BIN; $DATA is the build tree's data directory.  HOME is the case directory.
"""
import argparse
import difflib
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

CASE_RE = re.compile(r"^=== case: (.*)$")
SECT_RE = re.compile(r"^--- (\w[\w-]*)(?::\s*(\S+))?((?:\s+\S+)*)\s*$")


class Case:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.sections = []  # (kind, arg, modifiers, text)


# Per section kind: whether it takes an argument, and the modifiers it takes
# ("mode=" stands for any mode=OCTAL).
KINDS = {
    "file": (True, {"mode=", "no-eol"}),
    "cmd": (False, set()),
    "stdin": (False, {"no-eol"}),
    "env": (False, set()),
    "status": (False, set()),
    "stdout": (False, {"no-eol", "~", "any"}),
    "stderr": (False, {"no-eol", "~", "any"}),
    "output": (True, {"mode=", "no-eol", "~", "any"}),
    "absent": (True, set()),
}


def section_errors(kind, arg, mods):
    if kind not in KINDS:
        return [f"unknown section kind {kind!r}"]
    takes_arg, allowed = KINDS[kind]
    errs = []
    if takes_arg and arg is None:
        errs.append(f"section {kind!r} needs an argument")
    if not takes_arg and arg is not None:
        errs.append(f"section {kind!r} takes no argument")
    for m in mods:
        if m.startswith("mode="):
            ok = "mode=" in allowed and re.fullmatch(r"[0-7]{3,4}", m[5:]) is not None
        else:
            ok = m in allowed
        if not ok:
            errs.append(f"unknown modifier {m!r} of section {kind!r}")
    return errs


class FormatError(Exception):
    pass


def parse(path):
    cases = []
    bad = []
    cur = None
    sect = None
    body = []

    def flush():
        if sect is not None and cur is not None:
            lines = body[:]
            while lines and lines[-1] is None:
                lines.pop()
            cur.sections.append((sect[0], sect[1], sect[2],
                                 ["" if l is None else l for l in lines]))

    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for n, raw in enumerate(f, 1):
            line = raw[:-1] if raw.endswith("\n") else raw
            m = CASE_RE.match(line)
            if m:
                flush()
                sect = None
                body = []
                cur = Case(m.group(1).strip(), n)
                cases.append(cur)
                continue
            m = SECT_RE.match(line) if cur is not None else None
            if m:
                flush()
                mods = m.group(3).split()
                sect = (m.group(1), m.group(2), mods)
                bad += [f"{path}:{n}: {e}" for e in section_errors(*sect)]
                body = []
                continue
            if sect is None:
                continue  # commentary
            if line == "":
                body.append(None)  # dropped when it trails the section
                continue
            if line.startswith("\\"):
                line = line[1:]
            body.append(line)
    flush()
    if bad:
        raise FormatError("\n".join(bad))
    return cases


def text_of(lines, mods):
    t = "\n".join(lines)
    if lines and "no-eol" not in mods:
        t += "\n"
    return t


def mode_of(mods):
    for m in mods:
        if m.startswith("mode="):
            return int(m[5:], 8)
    return None


def compare(label, expect, actual, mods, errors):
    if "any" in mods:
        return
    if "~" in mods:
        if re.fullmatch(expect, actual, re.DOTALL) is None:
            errors.append(f"{label}: does not match /{expect}/\n--- actual:\n{actual}")
        return
    if expect != actual:
        diff = difflib.unified_diff(expect.splitlines(True), actual.splitlines(True),
                                    "expected " + label, "actual " + label)
        errors.append("".join(diff) or f"{label}: differs (whitespace or final newline)\n"
                      f"expected {expect!r}\nactual   {actual!r}")


def remove_tree(tmp):
    """Remove a case directory, read-only subdirectories included."""
    for root, dirs, _ in os.walk(tmp):
        for d in dirs:
            try:
                os.chmod(os.path.join(root, d), 0o755)
            except OSError:
                pass
    shutil.rmtree(tmp, ignore_errors=True)


def run_case(case, bindir, datadir, keep):
    errors = []
    tmp = tempfile.mkdtemp(prefix="zpe2e-")
    try:
        env = dict(os.environ)
        env.update({"HOME": tmp, "LC_ALL": "C", "BIN": bindir, "DATA": datadir,
                    "PATH": bindir + os.pathsep + env.get("PATH", "/usr/bin:/bin")})
        for k in list(env):
            if k.startswith(("ZEPHRIN_", "GLEANER_", "COLUMNS_")) or k == "DEPENDENCIES_OUTPUT":
                del env[k]
        cmd = None
        stdin = None
        status = 0
        checks = []
        for kind, arg, mods, lines in case.sections:
            if kind == "file":
                p = os.path.join(tmp, arg)
                os.makedirs(os.path.dirname(p), exist_ok=True)
                with open(p, "w", encoding="utf-8", errors="surrogateescape") as f:
                    f.write(text_of(lines, mods))
                m = mode_of(mods)
                if m is not None:
                    os.chmod(p, m)
            elif kind == "cmd":
                cmd = "\n".join(lines) + "\n"
            elif kind == "stdin":
                stdin = text_of(lines, mods).encode("utf-8", "surrogateescape")
            elif kind == "env":
                for l in lines:
                    if "=" in l:
                        k, v = l.split("=", 1)
                        env[k] = v
            elif kind == "status":
                status = int("".join(lines).strip())
            else:
                checks.append((kind, arg, mods, lines))
        if cmd is None:
            return [f"case has no cmd section"]
        try:
            proc = subprocess.run(["bash", "-c", cmd], cwd=tmp, env=env,
                                  input=stdin if stdin is not None else b"",
                                  stdin=None, capture_output=True, timeout=120)
        except subprocess.TimeoutExpired:
            return ["timed out after 120 s"]

        def norm(b):
            s = b.decode("utf-8", "surrogateescape")
            return s.replace(tmp, "@TMP@").replace(bindir, "@BIN@")

        out, err = norm(proc.stdout), norm(proc.stderr)
        have = {"stdout": False, "stderr": False}
        for kind, arg, mods, lines in checks:
            expect = text_of(lines, mods) if "~" not in mods else "\n".join(lines)
            if kind in have:
                have[kind] = True
                compare(kind, expect, out if kind == "stdout" else err, mods, errors)
            elif kind == "output":
                p = os.path.join(tmp, arg)
                if not os.path.exists(p):
                    errors.append(f"output {arg}: missing")
                    continue
                with open(p, "rb") as f:
                    compare("output " + arg, expect, norm(f.read()), mods, errors)
                m = mode_of(mods)
                if m is not None:
                    actual = stat.S_IMODE(os.stat(p).st_mode)
                    if actual != m:
                        errors.append(f"output {arg}: mode {actual:04o}, expected {m:04o}")
            elif kind == "absent":
                if os.path.lexists(os.path.join(tmp, arg)):
                    errors.append(f"{arg}: should not exist")
        if not have["stdout"]:
            compare("stdout", "", out, [], errors)
        if not have["stderr"]:
            compare("stderr", "", err, [], errors)
        if proc.returncode != status:
            errors.insert(0, f"status {proc.returncode}, expected {status}"
                          + (f"\n--- stderr:\n{err}" if err and have["stderr"] else ""))
        return errors
    finally:
        if keep:
            print(f"  kept {tmp}")
        else:
            remove_tree(tmp)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--data", default="")
    ap.add_argument("--keep", action="store_true", help="keep case directories")
    ap.add_argument("--only", help="run only cases whose name contains this")
    ap.add_argument("files", nargs="+")
    a = ap.parse_args()
    bindir = os.path.abspath(a.bin)
    failed = total = 0
    files = []
    for path in a.files:
        try:
            files.append((path, parse(path)))
        except FormatError as e:
            print(e)
            sys.exit(1)
    for path, cases in files:
        for case in cases:
            if a.only and a.only not in case.name:
                continue
            total += 1
            errs = run_case(case, bindir, a.data, a.keep)
            if errs:
                failed += 1
                print(f"FAIL {os.path.basename(path)}:{case.line}: {case.name}")
                for e in errs:
                    print("  " + e.replace("\n", "\n  "))
            else:
                print(f"ok   {case.name}")
    print(f"{total - failed}/{total} cases passed")
    sys.exit(1 if failed or total == 0 else 0)


if __name__ == "__main__":
    main()
