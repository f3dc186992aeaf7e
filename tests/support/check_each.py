"""The command line that the checks of built files share (tests/build,
tests/security): each is given the files to check, runs its check over every
one of them, and ends with the status that tells whether all passed."""

import sys


def check_each(check, usage, paths):
    """Runs check(path) for each path, all of them even after a failure.
    Answers the exit status: 0 when every check passed, 1 when any failed,
    2 (after printing usage) when no path was given."""
    if not paths:
        print(usage, file=sys.stderr)
        return 2
    ok = True
    for path in paths:
        ok = check(path) and ok
    return 0 if ok else 1
