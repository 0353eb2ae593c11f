#!/usr/bin/env python3
"""The doc-test runner against pages made to pass and to fail."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))

# page, expected exit status, texts its report must contain
CASES = [
    ("good.md", 0, ["ok   good.md: files-and-commands", "ok   good.md: fresh-directory",
                    "2/2 examples passed"]),
    ("stale.md", 1, ["FAIL stale.md:3: stale", "stale.md:5: doctest stale: $ printf",
                     "-three", "+two"]),
    ("failing.md", 1, ["failing.md:5: doctest failing: $ echo before; exit 3",
                       "exit status 3; output:", "before"]),
    ("noeol.md", 1, ["expected 'x\\n'", "actual   'x'"]),
    ("empty.md", 1, ["FAIL empty.md: the page has no runnable example"]),
    ("unended.md", 1, ["FAIL unended.md:3: doctest open is never ended"]),
]


def main():
    failed = 0
    for page, status, texts in CASES:
        proc = subprocess.run([sys.executable, os.path.join(HERE, "doctest.py"), "--bin", sys.argv[1],
                               os.path.join(HERE, "fixtures", page)],
                              capture_output=True, text=True)
        out = proc.stdout + proc.stderr
        missing = [t for t in texts if t not in out]
        if proc.returncode != status or missing:
            failed += 1
            print(f"FAIL {page}: status {proc.returncode} (expected {status}), missing {missing}\n{out}")
        else:
            print(f"ok   {page}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
