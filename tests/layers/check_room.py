"""Every test of room goes through the predicates of engine/values/room.h.

The growth check's injection asks those predicates whether a check fails though
the room is there; a comparison with the free room of the engine's stacks or
code area written anywhere else is a room check the injection never reaches.
This reads the sources of every layer that runs inside an engine's step (the
hosts' natives among them) and fails on a comparison with one of those
measures, or a free room computed by hand from a region's end and its top. The files that lay the regions out and
move them (where the bounds are set and a saved layout is validated, no room
asked for) are left out.

Use: python3 check_room.py <source tree>
"""
import pathlib
import re
import sys

FOLDERS = ["engine", "corelib", "numeric", "graphics", "runtime", "control", "markup", "shell", "tools"]
LAYOUT_FILES = {
    "engine/values/room.h",
    "engine/context.cpp",
    "engine/growth.cpp",
    "engine/heldpositions.h",
    "engine/relocate.cpp",
    "engine/threads.cpp",
}
MEASURES = re.compile(r"FreeDataCells|FreeDescWords|FreeCodeWords|dataCapacity|descCapacity")
# A measure's call reads as the measure; its argument is no clause of its own.
MEASURE_CALL = re.compile(r"\b(Free(?:DataCells|DescWords|CodeWords))\s*\([^()]*\)")
TEMPLATE_ARGUMENT = re.compile(r"<[\w:\s*&]*>")
STRING = re.compile(r'"(?:[^"\\]|\\.)*"')
# The free room worked out by hand: an end less a top.
HAND_MADE = re.compile(r"(dataCapacity|descCapacity)\W*-\W*(?:int64_t\W*)?[\w.]*(dataTop|descLength)")
CLAUSE_BREAK = re.compile(r"\|\||&&|[(),;?:{}\[\]!]")


def faults_in(text):
    for number, line in enumerate(text.splitlines(), 1):
        code = STRING.sub('""', line.split("//")[0])
        if not MEASURES.search(code):
            continue
        code = code.replace("->", ".").replace("<<", " ").replace(">>", " ")
        code = MEASURE_CALL.sub(r"\1", TEMPLATE_ARGUMENT.sub("", code))
        if HAND_MADE.search(code) or any(
            MEASURES.search(c) and re.search(r"[<>]", c) for c in CLAUSE_BREAK.split(code)
        ):
            yield number, line.strip()


def main(root):
    root = pathlib.Path(root)
    faults = []
    for folder in FOLDERS:
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            name = path.relative_to(root).as_posix()
            if name in LAYOUT_FILES:
                continue
            for number, line in faults_in(path.read_text(errors="replace")):
                faults.append(f"{name}:{number}: {line}")
    if faults:
        print("Tests of room written beside engine/values/room.h (use its predicates):")
        print("\n".join(faults))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
