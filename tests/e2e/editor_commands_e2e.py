#!/usr/bin/python3
"""A formatting command in the embedded editor through the X server: a word
double-clicked and Ctrl+B (which the development host posts on the editor
bus, as the application's menu will) is written as bold Markdown, and Ctrl+Z
takes it back. Run by tests/e2e/desktop.sh inside
scripts/with-test-services.sh:

    editor_commands_e2e.py <build/tools/quillmere-note-editor>
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402
import note_editor as ne  # noqa: E402

import pyatspi  # noqa: E402


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="quillmere-commands-e2e.")
    path = os.path.join(work, "note.md")
    note = "say word here"
    with open(path, "w", encoding="utf-8") as f:
        f.write(note)
    process, editor = ne.start(binary, path)
    text = editor.queryText()
    x, y, w, h = text.getCharacterExtents(note.index("word") + 1, pyatspi.DESKTOP_COORDS)
    qd.rawinput.doubleClick(x + w // 2, y + h // 2)
    time.sleep(0.3)
    qd.rawinput.keyCombo("<Control>b")
    ne.expect_text(editor, "say **word** here", "the bold word")
    qd.rawinput.keyCombo("<Control>z")
    ne.expect_text(editor, note, "the undone bold")
    qd.rawinput.keyCombo("<Control><Shift>z")
    ne.expect_text(editor, "say **word** here", "the redone bold")
    written = ne.quit_and_read(process, path)
    if written != "say **word** here":
        raise qd.StepFailed("after Ctrl+B the file reads %r" % written)
    print("editor commands: ok")


if __name__ == "__main__":
    ne.run(main)
