#!/usr/bin/env python3
"""Checks that a sanitizer tree really instrumented the loader's own code.

    check_instrumented.py TREE...

For every object compiled from src/ in TREE (read from the tree's
compile_commands.json, which holds the commands the build ran), the command
must carry -fsanitize with both address and undefined, and the object file
itself must call into the AddressSanitizer runtime (an undefined __asan_
symbol), so that a flag dropped by the build or an object left over from
an uninstrumented build both fail. Exit status 1 names every object that
falls short.
"""

import json
import os
import shlex
import subprocess
import sys



def source_dir(tree):
    """The source tree that TREE was configured from."""
    with open(os.path.join(tree, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:"):
                return os.path.realpath(line.split("=", 1)[1].strip())
    raise OSError("no CMAKE_HOME_DIRECTORY in %s/CMakeCache.txt" % tree)


def sanitizers(arguments):
    found = set()
    for arg in arguments:
        if arg.startswith("-fsanitize="):
            found.update(arg[len("-fsanitize="):].split(","))
        elif arg.startswith("-fno-sanitize="):
            found.difference_update(arg[len("-fno-sanitize="):].split(","))
    return found


def asan_calls(obj):
    out = subprocess.run(["nm", "--undefined-only", obj], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         check=True).stdout.decode()
    return any(line.split()[-1].startswith("__asan_") for line in out.splitlines() if line.strip())


def check_tree(tree):
    path = os.path.join(tree, "compile_commands.json")
    try:
        with open(path) as f:
            commands = json.load(f)
    except OSError as e:
        return ["%s: %s (configure and build the tree first)" % (path, e.strerror)]
    repo = source_dir(tree)
    loader_sources = os.path.join(repo, "src") + os.sep
    problems = []
    seen = 0
    for entry in commands:
        source = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
        if not source.startswith(loader_sources):
            continue
        seen += 1
        arguments = entry.get("arguments") or shlex.split(entry["command"])
        missing = {"address", "undefined"} - sanitizers(arguments)
        name = os.path.relpath(source, repo)
        if missing:
            problems.append("%s: %s compiled without -fsanitize=%s" % (tree, name, ",".join(sorted(missing))))
            continue
        obj = entry.get("output")
        if not obj and "-o" in arguments:
            obj = arguments[arguments.index("-o") + 1]
        obj = os.path.join(entry["directory"], obj or "")
        if not os.path.isfile(obj):
            problems.append("%s: %s has no object file %s (build the tree)" % (tree, name, obj))
        elif not asan_calls(obj):
            problems.append("%s: %s makes no AddressSanitizer calls" % (tree, os.path.relpath(obj, tree)))
    if seen == 0:
        problems.append("%s: no loader source in compile_commands.json" % tree)
    else:
        print("%s: %d loader objects instrumented with address,undefined" % (tree, seen - len(problems)))
    return problems


def main(trees):
    if not trees:
        print(__doc__, file=sys.stderr)
        return 2
    problems = [p for tree in trees for p in check_tree(tree)]
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
