#!/usr/bin/env python3
"""Check the manual's index against the programs' own tables.

The names come from where the programs keep them: the Scheme procedure
registry (zephrin/zpProcs.def), the top-level definitions of the start-up
library (zephrin/startup.scm), the macro-name table (zephrin/tpParse.cpp),
the directive-name table (zephrin/defDirect.cpp) and the long options that
each program's --help lists.  doc/index.md holds one entry per name:

  - [`NAME`](PAGE#ANCHOR) — KIND

Every name must have an entry of its kind; every entry must name something
that exists, link a page of the right kind and an anchor of that page whose
heading text is NAME; entries are in alphabetical order.  Anchors are the
slugs a code host makes of the headings (lower case, punctuation other than
"-" and "_" dropped, blanks turned into "-", "-1", "-2"... appended to
repeats), plus <a id="..."></a> placed on the line before a heading.

With --write the index is made afresh from the tables and the headings of
the pages; names whose heading is missing are left out (and then reported
by the check).
"""
import argparse
import os
import re
import subprocess
import sys

SCHEME = "Scheme procedure"
STARTUP = "start-up library"
MACRO = "macro"
DIRECTIVE = "directive"
PROGRAMS = ("zephrin", "gleaner", "columns")

ENTRY_RE = re.compile(r"^- \[`(.+?)`\]\(([^)#\s]+)#([^)\s]*)\) — (.+)$")
HEADING_RE = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE_RE = re.compile(r"^(`{3,}|~{3,})")
ANCHOR_RE = re.compile(r'^<a (?:id|name)="([^"]+)"></a>\s*$')
HELP_OPT_RE = re.compile(r"^\s+(?:-\S, )?--([a-z][a-z0-9-]*)", re.M)


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def page_rule(kind):
    """The pages an entry of this kind may link to."""
    if kind in (SCHEME, STARTUP):
        return re.compile(r"scheme(-[a-z]+)?\.md$"), "scheme.md or scheme-*.md"
    if kind == MACRO:
        return re.compile(r"templates\.md$"), "templates.md"
    if kind == DIRECTIVE:
        return re.compile(r"definitions\.md$"), "definitions.md"
    prog = kind.split()[0]
    return re.compile(re.escape(prog) + r"\.md$"), prog + ".md"


def program_names(src, bindir):
    """{(kind, name)} from the programs' tables."""
    names = set()
    zp = os.path.join(src, "zephrin")
    for n in re.findall(r'^ZP_(?:PROC|PURE)\("([^"]+)"', read(os.path.join(zp, "zpProcs.def")), re.M):
        names.add((SCHEME, n))
    for n in re.findall(r"^\(define\s+\(?([^\s()]+)", read(os.path.join(zp, "startup.scm")), re.M):
        names.add((STARTUP, n))
    for n in re.findall(r'\{\d+, "([A-Z]+)", FTYP_\w+\}', read(os.path.join(zp, "tpParse.cpp"))):
        names.add((MACRO, n))
    table = re.search(r"dir_names\[[^\]]*\]\s*=\s*\{(.*?)\};", read(os.path.join(zp, "defDirect.cpp")), re.S)
    if table is None:
        sys.exit("index_check: no dir_names table in zephrin/defDirect.cpp")
    for n in re.findall(r'"([a-z]+)"', table.group(1)):
        names.add((DIRECTIVE, "#" + n))
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(tuple(p.upper() + "_" for p in PROGRAMS))}
    for prog in PROGRAMS:
        out = subprocess.run([os.path.join(bindir, prog), "--help"], stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, env=env, check=False).stdout.decode()
        opts = HELP_OPT_RE.findall(out)
        if not opts:
            sys.exit(f"index_check: {prog} --help lists no options:\n{out}")
        for n in opts:
            names.add((prog + " option", "--" + n))
    for kind in (SCHEME, STARTUP, MACRO, DIRECTIVE):
        if not any(k == kind for k, _ in names):
            sys.exit(f"index_check: found no {kind} names; has a table moved?")
    return names


def heading_text(raw):
    """The text of a heading as rendered: code spans and links unwrapped."""
    t = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", raw)
    return t.replace("`", "")


def slug(text):
    s = re.sub(r"[^\w\- ]", "", text.lower())
    return s.replace(" ", "-")


def anchors(path):
    """{anchor: heading text} of a page."""
    found = {}
    seen = {}
    pending = []
    fence = None
    for line in read(path).split("\n"):
        m = FENCE_RE.match(line)
        if fence is not None:
            if m and line.strip() == fence:
                fence = None
            continue
        if m:
            fence = m.group(1)
            continue
        m = ANCHOR_RE.match(line)
        if m:
            pending.append(m.group(1))
            continue
        m = HEADING_RE.match(line)
        if m:
            text = heading_text(m.group(2))
            base = slug(text)
            s = base
            while s in seen:
                seen[base] += 1
                s = f"{base}-{seen[base]}"
            seen[s] = 0
            found[s] = text
            for a in pending:
                found[a] = text
        pending = []
    return found


def sort_key(name):
    bare = name.lstrip("#-")
    return (bare.lower() if bare[:1].isalnum() else "", name)


def index_entries(path):
    entries = []
    for n, line in enumerate(read(path).split("\n"), 1):
        m = ENTRY_RE.match(line)
        if m:
            entries.append((n, m.group(4), m.group(1), m.group(2), m.group(3)))
        elif line.startswith("- "):
            entries.append((n, None, line, None, None))
    return entries


def check(docdir, names):
    problems = []
    index = os.path.join(docdir, "index.md")
    if not os.path.exists(index):
        return [f"{index} does not exist"]
    page_anchors = {}
    entries = index_entries(index)
    have = set()
    for n, kind, name, page, anchor in entries:
        where = f"index.md:{n}"
        if kind is None:
            problems.append(f"{where}: not an index entry of the form - [`NAME`](PAGE#ANCHOR) — KIND: {name}")
            continue
        have.add((kind, name))
        if (kind, name) not in names:
            problems.append(f"{where}: {kind} {name} is not in the programs' tables")
            continue
        rule, what = page_rule(kind)
        if not rule.fullmatch(page):
            problems.append(f"{where}: {kind} {name} links {page}, expected {what}")
            continue
        path = os.path.join(docdir, page)
        if not os.path.exists(path):
            problems.append(f"{where}: {name} links {page}, which does not exist")
            continue
        if page not in page_anchors:
            page_anchors[page] = anchors(path)
        text = page_anchors[page].get(anchor)
        if text is None:
            problems.append(f"{where}: {name} links {page}#{anchor}, which is no anchor of that page")
        elif text != name:
            problems.append(f"{where}: {name} links {page}#{anchor}, the heading {text!r}")
    for kind, name in sorted(names - have):
        problems.append(f"{kind} {name} has no entry in index.md")
    keys = [sort_key(e[2]) for e in entries if e[1] is not None]
    for (a, b), e in zip(zip(keys, keys[1:]), [e for e in entries if e[1] is not None][1:]):
        if b < a:
            problems.append(f"index.md:{e[0]}: {e[2]} is out of alphabetical order")
    return problems


INTRO = """\
# Index

Every Scheme procedure and start-up library name, every template macro,
every definitions directive and every option of zephrin, gleaner and
columns, in one alphabetical list. Each entry links to the place that
describes it."""


def write(docdir, names):
    """Makes index.md from the names and the headings of the pages."""
    pages = sorted(p for p in os.listdir(docdir) if p.endswith(".md") and p != "index.md")
    by_page = {p: anchors(os.path.join(docdir, p)) for p in pages}
    lines = [INTRO]
    section = None
    for kind, name in sorted(names, key=lambda kn: (sort_key(kn[1]), kn[0])):
        rule, _ = page_rule(kind)
        # an explicit anchor beats a made-up slug; otherwise the first heading that matches
        target = None
        for p in pages:
            if rule.fullmatch(p):
                hits = [a for a, t in by_page[p].items() if t == name]
                hits.sort(key=lambda a: (a == slug(name) or a.startswith(slug(name) + "-"), a))
                if hits:
                    target = (p, hits[0])
                    break
        if target is None:
            continue
        head = sort_key(name)[0][:1].upper() or "Symbols"
        if head != section:
            lines.append(f"\n## {head}\n")
            section = head
        lines.append(f"- [`{name}`]({target[0]}#{target[1]}) — {kind}")
    with open(os.path.join(docdir, "index.md"), "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--src", required=True, help="the source tree")
    ap.add_argument("--bin", required=True, help="directory of the built programs")
    ap.add_argument("--doc", help="the manual's directory (default SRC/doc)")
    ap.add_argument("--write", action="store_true", help="make index.md afresh first")
    a = ap.parse_args()
    docdir = a.doc or os.path.join(a.src, "doc")
    names = program_names(a.src, a.bin)
    if a.write:
        write(docdir, names)
    problems = check(docdir, names)
    for p in problems:
        print(p)
    if problems:
        print(f"index_check: {len(problems)} problems")
        return 1
    print(f"index_check: {len(names)} names, all indexed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
