#!/usr/bin/env python3
"""The index check on a small made-up manual: a correct index passes, and
each kind of fault is reported with the name it concerns."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import index_check as ic  # noqa: E402

NAMES = {
    (ic.SCHEME, "=="), (ic.SCHEME, "string-upcase"), (ic.SCHEME, "string-upcase!"),
    (ic.STARTUP, "alist->zephrin-def"), (ic.MACRO, "FOR"), (ic.DIRECTIVE, "#include"),
    ("zephrin option", "--base-name"), ("gleaner option", "--base-name"),
}

PAGES = {
    "scheme-strings.md": """# Strings
<a id="cmp-equal"></a>
### `==`
### `string-upcase`
### `string-upcase!`
```text
### `alist->zephrin-def`
```
""",
    "scheme-startup.md": "# Library\n## `alist->zephrin-def`\n",
    "templates.md": "# Templates\n### `FOR`\n",
    "definitions.md": "# Definitions\n```text\n#include x\n```\n### `#include`\n",
    "zephrin.md": "# zephrin\n#### `--base-name`\n",
    "gleaner.md": "# gleaner\n#### `--base-name`\n",
}

GOOD = """# Index

## Symbols

- [`==`](scheme-strings.md#cmp-equal) — Scheme procedure

## A

- [`alist->zephrin-def`](scheme-startup.md#alist-zephrin-def) — start-up library

## B

- [`--base-name`](gleaner.md#--base-name) — gleaner option
- [`--base-name`](zephrin.md#--base-name) — zephrin option

## F

- [`FOR`](templates.md#for) — macro

## I

- [`#include`](definitions.md#include) — directive

## S

- [`string-upcase`](scheme-strings.md#string-upcase) — Scheme procedure
- [`string-upcase!`](scheme-strings.md#string-upcase-1) — Scheme procedure
"""

# (what is wrong, text replaced in GOOD, its replacement, expected words of the report)
CASES = [
    ("an entry is missing",
     "- [`FOR`](templates.md#for) — macro\n", "",
     "macro FOR has no entry"),
    ("an anchor names no heading",
     "templates.md#for)", "templates.md#for-loops)",
     "templates.md#for-loops, which is no anchor"),
    ("an anchor leads to another name's heading",
     "scheme-strings.md#string-upcase-1)", "scheme-strings.md#string-upcase)",
     "string-upcase! links scheme-strings.md#string-upcase, the heading 'string-upcase'"),
    ("a heading inside a code block is no anchor",
     "scheme-startup.md#alist-zephrin-def", "scheme-strings.md#alist-zephrin-def",
     "which is no anchor"),
    ("an entry names nothing the programs have",
     "- [`FOR`](templates.md#for) — macro\n",
     "- [`FOR`](templates.md#for) — macro\n- [`FOREACH`](templates.md#for) — macro\n",
     "macro FOREACH is not in the programs' tables"),
    ("an entry links a page of the wrong kind",
     "(templates.md#for) — macro", "(definitions.md#include) — macro",
     "FOR links definitions.md, expected templates.md"),
    ("a page does not exist",
     "(scheme-startup.md#alist-zephrin-def)", "(scheme-library.md#alist-zephrin-def)",
     "alist->zephrin-def links scheme-library.md, which does not exist"),
    ("entries out of order",
     "- [`string-upcase`](scheme-strings.md#string-upcase) — Scheme procedure\n"
     "- [`string-upcase!`](scheme-strings.md#string-upcase-1) — Scheme procedure\n",
     "- [`string-upcase!`](scheme-strings.md#string-upcase-1) — Scheme procedure\n"
     "- [`string-upcase`](scheme-strings.md#string-upcase) — Scheme procedure\n",
     "string-upcase is out of alphabetical order"),
    ("a list line that is no entry",
     "- [`FOR`](templates.md#for) — macro", "- `FOR` — macro",
     "not an index entry"),
]


def run(index_text):
    with tempfile.TemporaryDirectory() as d:
        for name, text in PAGES.items():
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write(text)
        with open(os.path.join(d, "index.md"), "w", encoding="utf-8") as f:
            f.write(index_text)
        return ic.check(d, NAMES)


def main():
    failed = 0
    problems = run(GOOD)
    if problems:
        print("FAIL the correct index is rejected:\n  " + "\n  ".join(problems))
        failed += 1
    for what, old, new, expect in CASES:
        assert old in GOOD, what
        problems = run(GOOD.replace(old, new))
        if not any(expect in p for p in problems):
            print(f"FAIL {what}: no report containing {expect!r}; got:\n  " + "\n  ".join(problems))
            failed += 1
        else:
            print(f"ok   {what}")
    with tempfile.TemporaryDirectory() as d:
        for name, text in PAGES.items():
            with open(os.path.join(d, name), "w", encoding="utf-8") as f:
                f.write(text)
        ic.write(d, NAMES)
        with open(os.path.join(d, "index.md"), encoding="utf-8") as f:
            written = f.read()
        if ic.check(d, NAMES) or "- [`==`](scheme-strings.md#cmp-equal)" not in written:
            print("FAIL --write does not make an index that passes:\n" + written)
            failed += 1
        else:
            print("ok   --write makes an index that passes")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
