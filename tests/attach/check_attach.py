#!/usr/bin/env python3
"""korvatil-attach as a user runs it: each case writes its files into an empty
folder, runs the tool there and compares the exit status and the whole of
stderr; then the folder must hold exactly the files the case expects (the
source untouched, no half-written output or temporary file left behind).

Use: check_attach.py KORVATIL_ATTACH
"""
import os
import resource
import signal
import subprocess
import sys
import tempfile

TOOL = "korvatil-attach"
APP = "%! init p = start\nfunction p = start\np = 1;\n"
LIMIT = 64 << 20


def too_large(folder):
    with open(os.path.join(folder, "big.rvl"), "wb") as f:
        f.truncate(LIMIT + 1)


def symlink_to_source(folder):
    os.symlink("app.rvl", os.path.join(folder, "link.rvl"))


def hard_link_to_source(folder):
    os.link(os.path.join(folder, "app.rvl"), os.path.join(folder, "same.rvl"))


def a_folder_named_out(folder):
    os.mkdir(os.path.join(folder, "out"))


def a_pipe_named_out(folder):
    os.mkfifo(os.path.join(folder, "out"))


def small_files():
    """Writes past 1 MiB fail (EFBIG) instead of raising SIGXFSZ: a full disk."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (1 << 20, 1 << 20))


def case(name, files, args, status, stderr="", setup=None, child=None):
    return dict(name=name, files=files, args=args, status=status, stderr=stderr, setup=setup, child=child)


# The folder must afterwards hold what it held before the run, and the
# output when the tool succeeded.
CASES = [
    case("attaches", {"app.rvl": APP}, ["app.rvl", "-o", "app"], 0),
    case("element id past int", {"app.rvl": "%! figure F\n%!   mousedrag 2147483648 d()\nfunction d\n"},
         ["app.rvl", "-o", "app"], 1,
         "app.rvl: line 2: an element id is an integer from 0 to 2147483647, read 2147483648"),
    case("constant past int", {"app.rvl": "%! init [p] = start(99999999999)\nfunction p = start(x)\np = x;\n"},
         ["app.rvl", "-o", "app"], 1,
         "app.rvl: line 1: a constant input lies between -1073741824 and 1073741823, read 99999999999"),
    case("endless source", {}, ["/dev/zero", "-o", "z"], 1,
         f"/dev/zero: file too large (a source may have {LIMIT} bytes)"),
    case("source one byte too large", {}, ["big.rvl", "-o", "big"], 1,
         f"big.rvl: file too large (a source may have {LIMIT} bytes)", setup=too_large),
    case("plain code that does not compile", {"app.rvl": "x = 1;\n\n\nx = (1;\n"}, ["app.rvl", "-o", "app"], 1,
         "app.rvl: the code does not compile: Unexpected semicolon (4)"),
    case("keywords as variables", {"app.rvl": "%! init [end, if] = start\nfunction [a, b] = start\na = 1; b = 2;\n"},
         ["app.rvl", "-o", "app"], 1, "app.rvl: line 1: 'end' is a keyword: variables take other names"),
    case("a constant that is no integer", {"app.rvl": "%! init p = pick(0.5)\nfunction p = pick(x)\np = x;\n"},
         ["app.rvl", "-o", "app"], 1, "app.rvl: line 1: constant inputs are integers, read '0.5'"),
    case("an unknown function", {"app.rvl": "%! init p = f\nfunction p = f\np = nosuch(1);\n"},
         ["app.rvl", "-o", "app"], 1, "app.rvl: function f (line 2): Unknown variable or function 'nosuch'"),
    case("lines ended by CR alone", {"app.rvl": "%! title CR app\r%! bogusline\r%! init p = nosuchfunction\r"
                                                  "function p = start\rp = (1;\r"},
         ["app.rvl", "-o", "app"], 1, "app.rvl: line 2: unknown line '%! bogusline'"),
    case("a misspelt handler value", {"app.rvl": "%! key \"q\" [a] = f(_nosuch)\nfunction a = f(x)\na = x;\n"},
         ["app.rvl", "-o", "app"], 1,
         "app.rvl: line 1: '_nosuch' is no handler value, and a variable's name starts with a letter"),
    # A UTF-8 byte-order mark opens the source as it opens a script rvo runs.
    case("a byte-order mark", {"app.rvl": "\ufeff" + APP}, ["app.rvl", "-o", "app"], 0),
    case("a byte-order mark before a refused line", {"app.rvl": "\ufeff%! bogusline\n" + APP},
         ["app.rvl", "-o", "app"], 1, "app.rvl: line 1: unknown line '%! bogusline'"),
    case("a byte-order mark before plain code", {"app.rvl": "\ufeffx = 1;\n\nx = (1;\n"}, ["app.rvl", "-o", "app"], 1,
         "app.rvl: the code does not compile: Unexpected semicolon (3)"),
    case("nothing to run", {"app.rvl": "%! title Nothing\r\n"}, ["app.rvl", "-o", "app"], 1,
         "app.rvl: neither code nor handler lines: the program would run nothing"),
    case("a long title", {"app.rvl": "%! title " + "t" * 2000000 + "\n" + APP}, ["app.rvl", "-o", "app"], 0),
    case("data files from the source's folder", {"sub/app.rvl": "%! embeddeddata d.txt\n" + APP, "sub/d.txt": "1\n"},
         ["sub/app.rvl", "-o", "app"], 0),
    case("a missing data file", {"sub/app.rvl": "%! embeddeddata d.txt\n" + APP, "d.txt": "1\n"},
         ["sub/app.rvl", "-o", "app"], 1, "sub/app.rvl: line 1: no data file 'd.txt' beside the source"),
    case("output is the source", {"app.rvl": APP}, ["app.rvl", "-o", "app.rvl"], 1,
         "app.rvl: the output is the source app.rvl; give another output"),
    case("output is a link to the source", {"app.rvl": APP}, ["app.rvl", "-o", "link.rvl"], 1,
         "link.rvl: the output is the source app.rvl; give another output", setup=symlink_to_source),
    case("output is a hard link to the source", {"app.rvl": APP}, ["app.rvl", "-o", "same.rvl"], 1,
         "same.rvl: the output is the source app.rvl; give another output", setup=hard_link_to_source),
    case("output is the source by another path", {"app.rvl": APP}, ["app.rvl", "-o", "./app.rvl"], 1,
         "./app.rvl: the output is the source app.rvl; give another output"),
    case("output is a folder", {"app.rvl": APP}, ["app.rvl", "-o", "out"], 1, "cannot write out: Is a directory",
         setup=a_folder_named_out),
    case("output in no folder", {"app.rvl": APP}, ["app.rvl", "-o", "none/app"], 1,
         "cannot write none/app: No such file or directory"),
    case("disk full", {"app.rvl": APP}, ["app.rvl", "-o", "app"], 1, "cannot write app: File too large",
         child=small_files),
    case("missing source", {}, ["none.rvl", "-o", "x"], 1, "cannot read none.rvl"),
    case("output is an embedded data file", {"app.rvl": "%! embeddeddata m.csv\n" + APP, "m.csv": "1,2\n"},
         ["app.rvl", "-o", "m.csv"], 1, "m.csv: the output is the data file m.csv of the source; give another output"),
    case("output is a pipe", {"app.rvl": APP}, ["app.rvl", "-o", "out"], 1,
         "out: the output is no regular file; give another output", setup=a_pipe_named_out),
    case("an init text that does not compile", {"app.rvl": "%! inittext p = (1;\n" + APP}, ["app.rvl", "-o", "app"], 1,
         "app.rvl: line 1: the init text does not compile: Unexpected semicolon"),
    case("an export's input that is no variable",
         {"app.rvl": "%! namedfunction scale [p] = rescale(p, k)\n" + APP + "function q = rescale(p, k)\nq = p * k;\n"},
         ["app.rvl", "-o", "app"], 1,
         "app.rvl: line 1: 'k' is no variable of the application (no other line names it): kvcall's own arguments "
         "follow the inputs the line names, so leave them out of the line"),
    case("plain code with a long title", {"app.rvl": "%! title " + "t" * 65000 + "\nx = 1;\n"},
         ["app.rvl", "-o", "app"], 0),
]


def run_case(tool, c):
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        for file, text in c["files"].items():
            os.makedirs(os.path.dirname(os.path.join(folder, file)), exist_ok=True)
            with open(os.path.join(folder, file), "w") as f:
                f.write(text)
        if c["setup"]:
            c["setup"](folder)
        before = {file: open(os.path.join(folder, file), "rb").read() for file in c["files"]}
        expected = set(os.listdir(folder))
        args = c["args"]
        done = subprocess.run([tool] + args, cwd=folder, capture_output=True, timeout=300, preexec_fn=c["child"])
        got = done.stderr.decode(errors="replace")
        want = f"{TOOL}: {c['stderr']}\n" if c["stderr"] else ""
        if done.returncode != c["status"]:
            failures.append(f"exit status {done.returncode}, expected {c['status']}")
        if got != want:
            failures.append(f"stderr {got!r}, expected {want!r}")
        for file, text in before.items():
            path = os.path.join(folder, file)
            if not os.path.isfile(path) or open(path, "rb").read() != text:
                failures.append(f"{file} changed")
        output = args[args.index("-o") + 1]
        if c["status"] == 0:
            expected.add(output)
            if not os.access(os.path.join(folder, output), os.X_OK):
                failures.append("the output is not executable")
        left = set(os.listdir(folder))
        if left != expected:
            failures.append(f"the folder holds {sorted(left)}, expected {sorted(expected)}")
    return [f"{c['name']}: {f}" for f in failures]


def main():
    if len(sys.argv) != 2:
        sys.exit("use: check_attach.py KORVATIL_ATTACH")
    failures = []
    for case in CASES:
        failures += run_case(sys.argv[1], case)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
