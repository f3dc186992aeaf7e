"""The main job, headless: build a sample package from the loader and the
stand-in engine, start it under Wine as a user would, answer the start-up
question, and print every box, the engine's report and the exit code.
scripts/demo.sh builds what this needs and runs it. The loader is the build
JOX_E2E_BUILD names: i686 (the product, under the 32-bit route) or x86_64.

    demo.py [--answer yes|no] [--bare] [--out DIR] [--expect-exit N]

--bare runs the loader without a package instead (it reports a corrupt
package). Pictures and the package go to DIR (default build/demo). With
--expect-exit the exit status is 1 unless the loader ended with N (and, for
a package answered Yes, the engine ran).
"""

import argparse
import os
import shutil
import sys
import tempfile

import harness
from harness import command_line, parse_box_report, parse_engine_report, windows_path
from wine_session import WineError, WineSession

BUTTONS = {1: "OK", 2: "Cancel", 3: "Abort", 4: "Retry", 5: "Ignore", 6: "Yes", 7: "No"}


# The question in two more languages, each on a system of its code page:
# code page, messages file, the product's name, picture.
LANGUAGES = [
    (1251, "ru.txt", "\u041c\u043e\u044f \u043f\u0440\u043e\u0433\u0440\u0430\u043c\u043c\u0430", "question-ru.png"),
    (932, "ja.txt", "\u30de\u30a4\u30a2\u30d7\u30ea", "question-ja.png"),
]


def text(b, code_page=1252):
    return b.decode("cp%d" % code_page)


def ask_in_language(session, work, out, file_name, name, picture):
    """Builds a package from a shipped language file, runs it in the
    session's code page, answers No and keeps a picture of the question."""
    package = os.path.join(work, "setup-" + file_name.replace(".txt", ".exe"))
    harness.build_package(package, name=name,
                          messages=os.path.join(harness.REPO, "tools", "joxpack", "messages", file_name))
    job = os.path.join(work, "job-" + file_name)
    report = os.path.join(work, "report-" + file_name)
    with open(job, "w") as f:
        f.write("cmdline %s\nreport %s\nshots %s\ntimeout 60000\nanswer no\n" % (
            command_line(package, codepage=session.codepage).hex(), windows_path(report).encode().hex(),
            windows_path(work).encode().hex()))
    session.run([harness.boxwatch_exe(), windows_path(job)], timeout=120)
    with open(report) as f:
        run = parse_box_report(f.read())
    for box in run.boxes:
        box.png = None
        if box.picture:
            box.png = os.path.join(out, picture)
            harness.bmp_to_png(harness.unix_path(box.picture), box.png)
    return session.codepage, file_name, run


def print_box(box, picture, code_page=1252):
    buttons = ", ".join(BUTTONS.get(b, str(b)) for b in box.buttons)
    answer = box.answer.split()[0] if box.answer else "-"
    print("Box %d: %s icon, buttons %s; answered %s" % (box.number, box.icon, buttons, answer.capitalize()))
    print("  caption: %s" % text(box.caption, code_page))
    lines = text(box.text, code_page).replace("\r\n", "\n").split("\n")
    print("  text:    " + ("\n" + " " * 11).join(lines))
    if picture:
        print("  picture: %s" % picture)


def print_engine_report(path):
    if not os.path.exists(path):
        print("The engine did not run (no report).")
        return
    with open(path, encoding="utf-8") as f:
        r = parse_engine_report(f.read())
    print("The engine's report:")
    print("  command line:  %s" % text(r["cmdline"]))
    if r.get("parse") != "ok":
        print("  parse:         %s" % r.get("parse"))
        return
    print("  loader window: $%s (class %s, title %s, visible %s)" % (
        r["hwnd"], text(r["window-class"]), text(r["window-title"]), r["window-visible"]))
    print("  package file:  %s (no other handle open: %s)" % (text(r["loader"]), r["loader-file-unshared"]))
    print("  offsets:       messages %s (identifier %s, %s texts), header %s (identifier %s), data %s" % (
        r["messages-offset"], r["messages-id"], r["messages-count"], r["header-offset"], r["header-id"],
        r["data-offset"]))
    print("  tail:          %r" % text(r["tail"]))
    print("  exit code:     %s" % r["exit"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--answer", choices=["yes", "no"], default="yes")
    parser.add_argument("--bare", action="store_true")
    parser.add_argument("--out", default=os.path.join(harness.REPO, "build", "demo"))
    parser.add_argument("--expect-exit", type=int)
    args = parser.parse_args()
    out = os.path.abspath(args.out)
    os.makedirs(out, exist_ok=True)

    work = tempfile.mkdtemp(prefix="jox-demo-")
    if args.bare:
        program = os.path.join(work, "SetupLdr.exe")
        shutil.copyfile(harness.loader_exe(), program)
        answers = ["ok"]
        engine_report = None
        print("The bare loader, without a package.")
    else:
        program = os.path.join(out, "setup.exe")
        data = os.path.join(work, "data.bin")
        with open(data, "wb") as f:
            f.write(b"zlb\x1a" + b"sample installation data\n" * 4)
        harness.build_package(program, data=data)
        engine_report = os.path.join(work, "engine.txt")
        answers = [args.answer, "ok"]
        print("Sample package: %s (%d bytes)" % (program, os.path.getsize(program)))
    print("Loader: %s (%s build)" % (harness.loader_exe(), harness.BUILD))
    tail = b"" if args.bare else b'/ENGINE-EXIT=0 "/ENGINE-REPORT=%s"' % windows_path(engine_report).encode()
    cmdline = command_line(program, tail)

    job = os.path.join(work, "job.txt")
    report = os.path.join(work, "report.txt")
    with open(job, "w") as f:
        f.write("cmdline %s\nreport %s\nshots %s\ntimeout 60000\n" % (
            cmdline.hex(), windows_path(report).encode().hex(), windows_path(work).encode().hex()))
        f.writelines("answer %s\n" % a for a in answers)

    print("Starting Wine (virtual display, fresh prefix)...")
    session = WineSession.start()
    languages = []
    try:
        print("Running: %s" % text(cmdline))
        session.run([harness.boxwatch_exe(), windows_path(job)], timeout=120)
        if not args.bare:
            # Wine draws Japanese with the fonts Windows has for it; here
            # the system's IPA Gothic stands in for them.
            for font in ("MS UI Gothic", "MS Gothic", "MS PGothic"):
                session.run(["reg", "add", r"HKCU\Software\Wine\Fonts\Replacements", "/v", font, "/d", "IPAGothic",
                             "/f"], timeout=120)
            for code_page, file_name, name, picture in LANGUAGES:
                languages.append(ask_in_language(session.in_codepage(code_page), work, out, file_name, name,
                                                 picture))
    except WineError:
        print("The run failed; evidence (Wine's messages, the session's logs, the server's state) kept in %s"
              % session.keep_evidence("demo", extra=[work]))
        raise
    finally:
        session.stop()
    with open(report) as f:
        run = parse_box_report(f.read())

    for box in run.boxes:
        picture = None
        if box.picture:
            name = "question.png" if box.icon == "question" else "box-%d.png" % box.number
            picture = os.path.join(out, name)
            harness.bmp_to_png(harness.unix_path(box.picture), picture)
        print_box(box, picture)
    if not run.boxes:
        print("No box was shown.")
    for code_page, file_name, run_in_language in languages:
        print("The same question from messages/%s, on a system whose ANSI code page is %d:" % (file_name, code_page))
        for box in run_in_language.boxes:
            print_box(box, box.png, code_page)
        if run_in_language.result != "exit" or run_in_language.exit_code != 2:
            print("Expected the question, answered No, and exit code 2")
            return 1
    engine_ran = bool(engine_report) and os.path.exists(engine_report)
    if engine_report:
        print_engine_report(engine_report)
    shutil.rmtree(work, ignore_errors=True)
    if run.result != "exit":
        print("The run did not end by itself: %s" % run.result)
        return 1
    print("Exit code: %d (ran as a %s program)" % (run.exit_code, "32-bit" if run.wow64 else "64-bit"))
    if args.expect_exit is not None:
        if run.wow64 != (harness.BUILD == "i686"):
            print("Expected the %s build to run" % harness.BUILD)
            return 1
        if run.exit_code != args.expect_exit:
            print("Expected exit code %d" % args.expect_exit)
            return 1
        if engine_report and args.answer == "yes" and not engine_ran:
            print("Expected the engine to run")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
