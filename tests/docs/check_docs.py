#!/usr/bin/env python3
"""Checks README.md and docs/*.md as a reader meets them: every relative link
names a file or folder that exists, and every console-host command shown in a
fenced `sh` block runs as written from the repository root and exits with 0.

A command is a line of such a block whose first word is build/release/tools/rvo,
build/release/tools/rvo-figure or build/release/shell/korvatil-attach;
build/release/ stands for the tree under test, so the same page serves the
optimised and the sanitizer build.

Use: check_docs.py ROOT BUILD_DIR
"""
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^\s*```(\S*)")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
COMMAND = re.compile(r"^build/release/(tools/rvo(-figure)?|shell/korvatil-attach)(\s|$)")


def pages(root):
    found = [os.path.join(root, "README.md")]
    docs = os.path.join(root, "docs")
    for name in sorted(os.listdir(docs)):
        if name.endswith(".md"):
            found.append(os.path.join(docs, name))
    return found


def check_links(page, text, failures):
    base = os.path.dirname(page)
    inside_fence = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            inside_fence = not inside_fence
            continue
        if inside_fence:
            continue
        for target in LINK.findall(line):
            if re.match(r"^[a-z][a-z0-9+.-]*:", target) or target.startswith("#"):
                continue
            path = target.split("#", 1)[0]
            if not os.path.exists(os.path.normpath(os.path.join(base, path))):
                failures.append(f"{page}:{number}: the link {target} leads nowhere")


def commands(text):
    """(line number, command) of every console-host line of a fenced sh block."""
    language = None
    for number, line in enumerate(text.splitlines(), 1):
        fence = FENCE.match(line)
        if fence:
            language = None if language is not None else fence.group(1)
            continue
        if language == "sh" and COMMAND.match(line.strip()):
            yield number, line.strip()


def run(root, build, page, number, command, failures):
    shell_command = command.replace("build/release/", build.rstrip("/") + "/")
    with tempfile.TemporaryDirectory() as home:
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home, XDG_DATA_HOME=home, OPENBLAS_NUM_THREADS="1")
        try:
            done = subprocess.run(["sh", "-c", shell_command], cwd=root, env=env, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
        except subprocess.TimeoutExpired:
            failures.append(f"{page}:{number}: `{command}` did not end within 120 s")
            return
    if done.returncode != 0:
        failures.append(f"{page}:{number}: `{command}` exited with {done.returncode}\n"
                        + done.stdout.decode(errors="replace")[-2000:]
                        + done.stderr.decode(errors="replace")[-2000:])


def main():
    if len(sys.argv) != 3:
        sys.exit("use: check_docs.py ROOT BUILD_DIR")
    root, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []
    ran = 0
    for page in pages(root):
        with open(page, encoding="utf-8") as f:
            text = f.read()
        check_links(page, text, failures)
        for number, command in commands(text):
            run(root, build, os.path.relpath(page, root), number, command, failures)
            ran += 1
    for failure in failures:
        print(failure)
    print(f"{ran} commands run, {len(failures)} failures")
    sys.exit(1 if failures or ran == 0 else 0)


if __name__ == "__main__":
    main()
