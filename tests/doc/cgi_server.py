#!/usr/bin/env python3
"""Serve a manual example through a real web server and check its answers.

A page marks a console block with "<!-- served: NAME -->", where NAME is a
doctest of the same page.  The files of that doctest are written into a
fresh directory; Python's CGI-capable http.server is started there on a free
loopback port, and the block's first command must be exactly the command
that starts it (SERVER_CMD below, so the page shows what really runs).  The
remaining commands (curl requests naming "$PORT") run with bash in that
directory and their output must match the block byte for byte.  The server
is stopped afterwards, whatever happened.
"""
import argparse
import difflib
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import doctest as dt  # noqa: E402  (the doc-test runner next to this file)

SERVER_CMD = 'python3 -m http.server --cgi --bind 127.0.0.1 "$PORT" >server.log 2>&1 &'
SERVED_RE = re.compile(r"^<!--\s*served:\s*(\S+)\s*-->\s*$")


def served_blocks(path):
    """(doctest name, line, [(command, expected, line)]) for each served block."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    for i, line in enumerate(lines):
        m = SERVED_RE.match(line)
        if not m:
            continue
        if i + 1 >= len(lines) or lines[i + 1].strip() != "```console":
            raise dt.PageError(f"{path}:{i + 1}: a served marker must precede a console block")
        j = i + 2
        while j < len(lines) and lines[j].strip() != "```":
            j += 1
        ex = dt.Example(m.group(1), i + 1)
        dt.parse_console(lines[i + 2:j], i + 3, os.path.basename(path), ex)
        blocks.append((m.group(1), i + 1, ex.commands))
    return blocks


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(port, server):
    for _ in range(200):
        if server.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def serve(page, example, commands, bindir, datadir):
    errors = []
    if not commands or commands[0][0] != SERVER_CMD:
        return [f"{page}: the served block must start with: $ {SERVER_CMD}"]
    if any(not expect for _, expect, _ in commands[1:]):
        return [f"{page}: every request of a served block must show its answer"]
    tmp = tempfile.mkdtemp(prefix="zpcgi-")
    server = None
    try:
        # Run as root, the server runs scripts as nobody: let it in.
        os.chmod(tmp, 0o755)
        for rel, mode, text, _ in example.files:
            dt.write_fixture(tmp, rel, mode, text)
        env = dt.environment(tmp, bindir, datadir)
        logname = os.path.join(tmp, "server.log")
        for _ in range(3):  # another process may take the free port first
            port = free_port()
            env["PORT"] = str(port)
            with open(logname, "wb") as log:
                server = subprocess.Popen([sys.executable, "-m", "http.server", "--cgi",
                                           "--bind", "127.0.0.1", str(port)],
                                          cwd=tmp, env=env, stdin=subprocess.DEVNULL,
                                          stdout=log, stderr=subprocess.STDOUT)
            if wait_for(port, server):
                break
            server.kill()
            server.wait()
            server = None
        else:
            with open(logname, encoding="utf-8", errors="replace") as f:
                return [f"{page}: the web server did not start:\n{f.read()}"]
        for cmd, expect, line in commands[1:]:
            proc = subprocess.run(["bash", "-c", cmd], cwd=tmp, env=env,
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, timeout=60)
            actual = proc.stdout.decode("utf-8", "surrogateescape")
            where = f"{page}:{line}: $ {cmd}"
            if proc.returncode != 0:
                errors.append(f"{where}\n  exit status {proc.returncode}; output:\n{actual}")
            elif actual != expect:
                errors.append(where + "\n" + "".join(difflib.unified_diff(
                    expect.splitlines(True), actual.splitlines(True),
                    f"{page}:{line} (expected)", "actual"))
                    + f"\nexpected {expect!r}\nactual   {actual!r}")
        return errors
    finally:
        if server is not None:
            server.terminate()
            try:
                server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                server.kill()
                server.wait()
        dt.remove_tree(tmp)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--bin", required=True)
    ap.add_argument("--data", default="")
    ap.add_argument("page")
    a = ap.parse_args()
    for tool in ("curl",):
        if subprocess.run(["bash", "-c", f"command -v {tool}"], capture_output=True).returncode:
            print(f"FAIL {tool} is needed (tools/install-deps.sh installs it)")
            sys.exit(1)
    page = os.path.basename(a.page)
    try:
        examples = {e.name: e for e in dt.parse(a.page)}
        blocks = served_blocks(a.page)
    except dt.PageError as e:
        print(f"FAIL {e}")
        sys.exit(1)
    if not blocks:
        print(f"FAIL {page}: no served block")
        sys.exit(1)
    failed = 0
    for name, line, commands in blocks:
        if name not in examples:
            print(f"FAIL {page}:{line}: no doctest named {name}")
            failed += 1
            continue
        errs = serve(page, examples[name], commands, os.path.abspath(a.bin), a.data)
        failed += dt.report(f"{page}:{line}: served {name}", f"{page}: served {name}", errs)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
