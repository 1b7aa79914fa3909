#!/usr/bin/python3
"""A click on a wide table's strip in the embedded editor puts the caret at
the table's first character, read back over AT-SPI. Run by
tests/e2e/desktop.sh inside scripts/with-test-services.sh:

    editor_table_e2e.py <build/tools/quillmere-note-editor>
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402
import note_editor as ne  # noqa: E402

WIDE = "| " + " | ".join("Column number %d" % i for i in range(10)) + " |\n" + \
    "|" + "---|" * 10 + "\n" + \
    "| " + " | ".join("value %d" % i for i in range(10)) + " |\n"
NOTE = "Intro line\n\n" + WIDE + "\nAfter the table.\n"


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="quillmere-table-e2e.")
    path = os.path.join(work, "note.md")
    with open(path, "w", encoding="utf-8") as f:
        f.write(NOTE)
    process = ne.launch(binary, path)
    try:
        app = ne.editor_app()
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
    ne.run(main)
