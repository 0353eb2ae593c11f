#!/usr/bin/env python3
"""Run the runnable examples of a manual page.

A page marks a runnable example like this:

  <!-- doctest: NAME -->       starts an example; it runs in a fresh directory
  ```LANG file=PATH [mode=0755]
  ...                          a fixture file written into that directory
  ```
  ```console
  $ COMMAND                    a command, run with bash in that directory
  OUTPUT                       its standard output and standard error merged,
  ```                          byte for byte, up to the next "$ " line or fence
  <!-- /doctest -->            ends it

A fence is three or more backquotes; the block ends at a fence of the same
length.  A command line ending in a backslash continues on the next line.
Every command must exit with status 0 (a page shows a failure with
"|| echo ..."); commands of one example run in order in the same directory,
each in a bash of its own (files carry over, shell variables do not).
Fixture files hold the block's lines, each ended by a newline.  Other fenced
blocks inside an example, and console blocks outside one, are not run.

zephrin, gleaner and columns come first on PATH; HOME is the example's
directory, LC_ALL is C, and no ZEPHRIN_*, GLEANER_* or COLUMNS_* variable
leaks in from the caller.  Every page except the ones in NO_EXAMPLE_NEEDED
must hold at least one example, and README.md must link every other page
of its directory.
"""
import argparse
import difflib
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from runner import remove_tree  # noqa: E402

NO_EXAMPLE_NEEDED = {"README.md", "index.md"}

START_RE = re.compile(r"^<!--\s*doctest:\s*(\S+)\s*-->\s*$")
END_RE = re.compile(r"^<!--\s*/doctest\s*-->\s*$")
FENCE_RE = re.compile(r"^(`{3,})\s*(\S*)(.*)$")


class PageError(Exception):
    pass


class Example:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.files = []     # (path, mode, text, line)
        self.commands = []  # (command, expected output, line)


def parse_attrs(text, where):
    attrs = {}
    for word in text.split():
        if "=" not in word:
            raise PageError(f"{where}: fence word {word!r} is not KEY=VALUE")
        k, v = word.split("=", 1)
        attrs[k] = v
    return attrs


def parse_console(lines, first_line, where, ex):
    """Split a console block into (command, expected output) pairs."""
    i = 0
    while i < len(lines):
        line = lines[i]
        if not line.startswith("$ "):
            raise PageError(f"{where}:{first_line + i}: console text before the first '$ ' command")
        cmd_line = first_line + i
        cmd = line[2:]
        i += 1
        while cmd.endswith("\\") and i < len(lines):
            cmd = cmd + "\n" + lines[i]
            i += 1
        out = []
        while i < len(lines) and not lines[i].startswith("$ "):
            out.append(lines[i] + "\n")
            i += 1
        ex.commands.append((cmd, "".join(out), cmd_line))


def parse(path):
    name = os.path.basename(path)
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    examples = []
    cur = None
    i = 0
    while i < len(lines):
        n = i + 1
        line = lines[i]
        m = FENCE_RE.match(line)
        if m:
            fence, lang, rest = m.group(1), m.group(2), m.group(3)
            j = i + 1
            while j < len(lines) and lines[j].rstrip() != fence:
                j += 1
            if j == len(lines):
                raise PageError(f"{name}:{n}: fenced block never closed")
            body = lines[i + 1:j]
            if cur is not None:
                attrs = parse_attrs(rest, f"{name}:{n}")
                if "file" in attrs:
                    mode = int(attrs["mode"], 8) if "mode" in attrs else None
                    text = "".join(l + "\n" for l in body)
                    cur.files.append((attrs["file"], mode, text, n))
                elif lang == "console":
                    parse_console(body, n + 1, name, cur)
            i = j + 1
            continue
        m = START_RE.match(line)
        if m:
            if cur is not None:
                raise PageError(f"{name}:{n}: doctest {m.group(1)} starts inside doctest {cur.name}")
            if any(e.name == m.group(1) for e in examples):
                raise PageError(f"{name}:{n}: second doctest named {m.group(1)}")
            cur = Example(m.group(1), n)
        elif END_RE.match(line):
            if cur is None:
                raise PageError(f"{name}:{n}: end of a doctest that never started")
            if not cur.commands:
                raise PageError(f"{name}:{cur.line}: doctest {cur.name} runs no command")
            examples.append(cur)
            cur = None
        i += 1
    if cur is not None:
        raise PageError(f"{name}:{cur.line}: doctest {cur.name} is never ended")
    return examples


def environment(tmp, bindir, datadir):
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("ZEPHRIN_", "GLEANER_", "COLUMNS_"))
           and k not in ("DEPENDENCIES_OUTPUT", "REQUEST_METHOD", "MAKEFLAGS", "MFLAGS")}
    env.update({"HOME": tmp, "LC_ALL": "C", "DATA": datadir,
                "PATH": bindir + os.pathsep + env.get("PATH", "/usr/bin:/bin")})
    return env


def write_fixture(tmp, rel, mode, text):
    p = os.path.join(tmp, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "w", encoding="utf-8", errors="surrogateescape") as f:
        f.write(text)
    if mode is not None:
        os.chmod(p, mode)


def run_example(page, ex, bindir, datadir, keep):
    """Returns a list of failure texts, empty when the example passes."""
    tmp = tempfile.mkdtemp(prefix="zpdoc-")
    try:
        env = environment(tmp, bindir, datadir)
        for rel, mode, text, _ in ex.files:
            write_fixture(tmp, rel, mode, text)
        for cmd, expect, line in ex.commands:
            where = f"{page}:{line}: doctest {ex.name}: $ {cmd}"
            try:
                proc = subprocess.run(["bash", "-c", cmd], cwd=tmp, env=env,
                                      stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, timeout=120)
            except subprocess.TimeoutExpired:
                return [f"{where}\n  timed out after 120 s"]
            actual = proc.stdout.decode("utf-8", "surrogateescape")
            if proc.returncode != 0:
                return [f"{where}\n  exit status {proc.returncode}; output:\n{actual}"]
            if actual != expect:
                diff = "".join(difflib.unified_diff(
                    expect.splitlines(True), actual.splitlines(True),
                    f"{page}:{line} (expected)", "actual"))
                if not diff or not actual.endswith("\n") or not expect.endswith("\n"):
                    diff += f"\nexpected {expect!r}\nactual   {actual!r}"
                return [f"{where}\n{diff}"]
        return []
    finally:
        if keep:
            print(f"  kept {tmp}")
        else:
            remove_tree(tmp)


def unlinked_pages(readme):
    """Pages next to README.md that it does not link to."""
    with open(readme, encoding="utf-8") as f:
        text = f.read()
    d = os.path.dirname(os.path.abspath(readme))
    return [n for n in sorted(os.listdir(d))
            if n.endswith(".md") and n != "README.md" and f"]({n})" not in text]


def report(fail_label, ok_label, errs):
    """Prints the outcome of one example; returns 1 when it failed."""
    if not errs:
        print(f"ok   {ok_label}")
        return 0
    print(f"FAIL {fail_label}")
    for e in errs:
        print("  " + e.replace("\n", "\n  "))
    return 1


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", required=True, help="directory of the built programs")
    ap.add_argument("--data", default="", help="zephrin's data directory in the build")
    ap.add_argument("--keep", action="store_true", help="keep example directories")
    ap.add_argument("--only", help="run only examples whose name contains this")
    ap.add_argument("pages", nargs="+")
    a = ap.parse_args()
    bindir = os.path.abspath(a.bin)
    failed_examples = page_errors = total = 0
    for path in a.pages:
        page = os.path.basename(path)
        try:
            examples = parse(path)
        except PageError as e:
            print(f"FAIL {e}")
            page_errors += 1
            continue
        if page == "README.md":
            for n in unlinked_pages(path):
                print(f"FAIL README.md: the page {n} is not linked from it")
                page_errors += 1
        if not examples and page not in NO_EXAMPLE_NEEDED:
            print(f"FAIL {page}: the page has no runnable example")
            page_errors += 1
            continue
        for ex in examples:
            if a.only and a.only not in ex.name:
                continue
            total += 1
            errs = run_example(page, ex, bindir, a.data, a.keep)
            failed_examples += report(f"{page}:{ex.line}: {ex.name}", f"{page}: {ex.name}", errs)
    print(f"{total - failed_examples}/{total} examples passed"
          + (f", {page_errors} page error(s)" if page_errors else ""))
    sys.exit(1 if failed_examples or page_errors else 0)


if __name__ == "__main__":
    main()
