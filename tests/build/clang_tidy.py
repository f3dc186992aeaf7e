#!/usr/bin/env python3
"""Static analysis of src/ and tools/ with clang-tidy, as a test.

    clang_tidy.py [--clang-tidy PATH] [--jobs N] SOURCE_DIR BUILD_DIR...

Runs clang-tidy with the repository's .clang-tidy on every source file of
src/ and tools/ that a build tree compiles, as that tree compiles it (its
compile_commands.json): the first tree's files (the native tree: the loader's
code, the host-side tools), then the files only the later trees compile (the
Windows trees: the real system seam, the entry point, the Windows helper
programs), once for each of those trees. Headers of src/ and tools/ are
checked through the files that include them.

Prints every finding with its place, then one line
    clang-tidy: <files> files checked, <n> findings
and exits 1 when there is any finding (a compile error counts as one), so
each finding must be fixed, or suppressed at its line with NOLINT and the
reason.
"""

import argparse
import concurrent.futures
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

FINDING = re.compile(r"^(?:(?P<file>[^:\n]+):(?P<line>\d+):(?P<col>\d+): )?(?P<kind>warning|error): "
                     r"(?P<text>.*?)(?: \[(?P<check>[^\]]+)\])?$")


# Code-generation flags of the size-built loader (cmake/Windows.cmake) that
# clang does not know and refuses; they change no line of what is analysed.
GCC_ONLY = re.compile(r"^-m(?:preferred-stack-boundary=\d+|(?:no-)?accumulate-outgoing-args|align-data=\w+)$")


def load_database(build_dir):
    path = os.path.join(build_dir, "compile_commands.json")
    if not os.path.isfile(path):
        sys.exit("clang_tidy: %s is missing: build that tree first (scripts/build.sh)" % path)
    with open(path) as f:
        return json.load(f)


def database_for_clang(build_dir, database, work):
    """The directory of a compilation database clang can read: the tree's
    own, or a copy in work without the flags only GCC knows."""
    changed = False
    for entry in database:
        if "arguments" in entry:
            kept = [a for a in entry["arguments"] if not GCC_ONLY.match(a)]
            changed |= kept != entry["arguments"]
            entry["arguments"] = kept
        else:
            words = entry["command"].split(" ")
            kept = [w for w in words if not GCC_ONLY.match(w)]
            changed |= kept != words
            entry["command"] = " ".join(kept)
    if not changed:
        return build_dir
    # Named like the tree, for the findings' places.
    copy = os.path.join(work, os.path.basename(build_dir))
    os.makedirs(copy)
    with open(os.path.join(copy, "compile_commands.json"), "w") as f:
        json.dump(database, f)
    return copy


def entry_file(entry):
    return os.path.normpath(os.path.join(entry["directory"], entry["file"]))


def entry_compiler(entry):
    if "arguments" in entry:
        return entry["arguments"][0]
    return entry["command"].split()[0]


def mingw_extra_args(compiler):
    """clang finds no C++ library for Debian's MinGW compilers (their version
    directory is named like "12-win32"): give it the one the compiler uses.
    The Windows headers spell their long constants with a lower-case "l"
    pasted by a macro (__MSABI_LONG), a token that has no place in any file,
    so no NOLINT can reach it: for the analysis they are spelled with "L",
    which means the same."""
    proc = subprocess.run([compiler, "-x", "c++", "-E", "-v", "-"], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, universal_newlines=True)
    dirs, inside = [], False
    for line in proc.stderr.splitlines():
        if line.startswith("#include <...> search starts here"):
            inside = True
        elif line.startswith("End of search list"):
            inside = False
        elif inside and "/include/c++" in line:
            dirs.append(os.path.normpath(line.strip()))
    if not dirs:
        sys.exit("clang_tidy: %s names no C++ include directories" % compiler)
    args = ["--extra-arg=-nostdinc++"]
    args += ["--extra-arg=-isystem" + d for d in dirs]
    args.append("--extra-arg=-D__MSABI_LONG(x)=x##L")
    return args


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--clang-tidy", default="clang-tidy")
    parser.add_argument("--jobs", type=int, default=int(os.environ.get("JOX_JOBS", "2")))
    parser.add_argument("source_dir")
    parser.add_argument("build_dirs", nargs="+")
    options = parser.parse_args()

    tidy = shutil.which(options.clang_tidy)
    if not tidy:
        sys.exit("clang_tidy: %s not found: run scripts/deps.sh" % options.clang_tidy)
    root = os.path.realpath(options.source_dir)
    config = os.path.join(root, ".clang-tidy")
    scope = tuple(os.path.join(root, d) + os.sep for d in ("src", "tools"))

    jobs, seen = [], set()
    work = tempfile.mkdtemp(prefix="jox-clang-tidy.")
    for index, build_dir in enumerate(options.build_dirs):
        build_dir = os.path.realpath(build_dir)
        database = load_database(build_dir)
        database_dir = database_for_clang(build_dir, database, work)
        extra_for, queued = {}, set()
        for entry in database:
            path = os.path.realpath(entry_file(entry))
            # A file that a tree compiles into several targets has an entry
            # for each, and one clang-tidy run analyses it by all of them:
            # one run per file and tree.
            if not path.startswith(scope) or (index > 0 and path in seen) or path in queued:
                continue
            queued.add(path)
            compiler = entry_compiler(entry)
            if "mingw32" in os.path.basename(compiler) and compiler not in extra_for:
                extra_for[compiler] = mingw_extra_args(compiler)
            jobs.append((path, database_dir, extra_for.get(compiler, [])))
        if index == 0:
            seen = {path for path, _, _ in jobs}

    header_filter = "^" + re.escape(root) + "/(src|tools)/"

    def run(job):
        path, build_dir, extra = job
        command = [tidy, "--quiet", "--config-file=" + config, "--header-filter=" + header_filter,
                   "-p", build_dir] + extra + [path]
        proc = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              universal_newlines=True)
        return job, proc.returncode, proc.stdout

    findings, failures = {}, []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, options.jobs)) as pool:
        for (path, build_dir, _), code, output in pool.map(run, jobs):
            where = "%s (%s)" % (os.path.relpath(path, root), os.path.basename(build_dir))
            found = 0
            for line in output.splitlines():
                m = FINDING.match(line)
                if not m:
                    continue
                found += 1
                place = m.group("file")
                if place:
                    place = "%s:%s:%s" % (os.path.relpath(os.path.realpath(place), root),
                                          m.group("line"), m.group("col"))
                else:
                    place = "(no place, in %s)" % where
                key = (place, m.group("text"), m.group("check"))
                findings.setdefault(key, m.group("kind"))
            if code != 0 and found == 0:
                failures.append("%s: clang-tidy exited with %d:\n%s" % (where, code, output))

    shutil.rmtree(work, ignore_errors=True)
    for (place, text, check), kind in sorted(findings.items()):
        print("%s: %s: %s [%s]" % (place, kind, text, check or "-"))
    for failure in failures:
        print(failure)
    print("clang-tidy: %d files checked, %d findings" % (len(jobs), len(findings) + len(failures)))
    return 1 if findings or failures else 0


if __name__ == "__main__":
    sys.exit(main())
