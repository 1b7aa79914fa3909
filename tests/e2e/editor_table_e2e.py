#!/usr/bin/python3
"""A click on a wide table's strip in the embedded editor puts the caret at
the table's first character, read back over AT-SPI. Run by
tests/e2e/desktop.sh inside scripts/with-test-services.sh:

    editor_table_e2e.py <build/tools/quillmere-note-editor>
"""
import os
import subprocess
import sys
import tempfile
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402

import pyatspi  # noqa: E402

WIDE = "| " + " | ".join("Column number %d" % i for i in range(10)) + " |\n" + \
    "|" + "---|" * 10 + "\n" + \
    "| " + " | ".join("value %d" % i for i in range(10)) + " |\n"
NOTE = "Intro line\n\n" + WIDE + "\nAfter the table.\n"


def table_editor_app(timeout=20):
    def look():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "quillmere-note-editor":
                return app
        return None
    return qd.wait_until("the note editor on the accessibility bus", look, timeout)


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="quillmere-table-e2e.")
    path = os.path.join(work, "note.md")
    with open(path, "w", encoding="utf-8") as f:
        f.write(NOTE)
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
    process = subprocess.Popen([binary, path], env=env)
    try:
        app = table_editor_app()
        editor = qd.find(app, "Notes", role="text", timeout=20)
        qd.click_on(editor, dy=10)  # the caret on the first line, away from the table
        strip = qd.find(app, "Wide table", timeout=20)
        qd.click_on(strip, dy=12)
        expected = NOTE.index("|")
        qd.wait_until("the caret at the table's first character",
                      lambda: editor.queryText().caretOffset == expected, 10)
        print("editor table: ok")
    finally:
        process.terminate()
        process.wait(timeout=20)


if __name__ == "__main__":
    try:
        main()
    except Exception:
        traceback.print_exc()
        sys.exit(1)
