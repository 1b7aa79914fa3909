#!/usr/bin/python3
"""A formatting command in the embedded editor through the X server: a word
double-clicked and Ctrl+B (which the development host posts on the editor
bus, as the application's menu will) is written as bold Markdown, and Ctrl+Z
takes it back. Run by tests/e2e/desktop.sh inside
scripts/with-test-services.sh:

    editor_commands_e2e.py <build/tools/quillmere-note-editor>
"""
import os
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402

import pyatspi  # noqa: E402


def editor_app(timeout=20):
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "quillmere-note-editor":
                return app
        return None
    return qd.wait_until("the note editor on the accessibility bus", find, timeout)


def start(binary, path):
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
    process = subprocess.Popen([binary, path], env=env)
    editor = qd.find(editor_app(), "Notes", role="text", timeout=20)
    return process, editor


def quit_and_read(process, path):
    qd.rawinput.keyCombo("<Control>q")
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        raise qd.StepFailed("the editor did not quit on Ctrl+Q")
    with open(path, encoding="utf-8") as f:
        return f.read()


def expect_text(editor, expected, what):
    try:
        qd.wait_until(what, lambda: qd.text_of(editor) == expected, 10)
    except qd.StepFailed:
        raise qd.StepFailed("%s: the editor holds %r, not %r" % (what, qd.text_of(editor), expected))


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="quillmere-commands-e2e.")
    path = os.path.join(work, "note.md")
    note = "say word here"
    with open(path, "w", encoding="utf-8") as f:
        f.write(note)
    process, editor = start(binary, path)
    text = editor.queryText()
    x, y, w, h = text.getCharacterExtents(note.index("word") + 1, pyatspi.DESKTOP_COORDS)
    qd.rawinput.doubleClick(x + w // 2, y + h // 2)
    time.sleep(0.3)
    qd.rawinput.keyCombo("<Control>b")
    expect_text(editor, "say **word** here", "the bold word")
    qd.rawinput.keyCombo("<Control>z")
    expect_text(editor, note, "the undone bold")
    qd.rawinput.keyCombo("<Control><Shift>z")
    expect_text(editor, "say **word** here", "the redone bold")
    written = quit_and_read(process, path)
    if written != "say **word** here":
        raise qd.StepFailed("after Ctrl+B the file reads %r" % written)
    print("editor commands: ok")


if __name__ == "__main__":
    try:
        main()
    except Exception:
        traceback.print_exc()
        sys.exit(1)
