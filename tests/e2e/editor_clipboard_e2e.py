#!/usr/bin/python3
"""The clipboard and the mouse in the embedded editor through the X server: a
list copied from a web page (xclip, text/html) pasted with Ctrl+V arrives as
Markdown items, a click on a drawn task box ticks it, and Ctrl+C of a heading
offers the Markdown as text/markdown. Run by tests/e2e/desktop.sh inside
scripts/with-test-services.sh:

    editor_clipboard_e2e.py <build/tools/quillmere-note-editor>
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

WEB_LIST = "<meta charset='utf-8'><ul><li>milk</li><li>eggs <b>fresh</b></li></ul>"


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


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="quillmere-clipboard-e2e.")
    path = os.path.join(work, "note.md")

    # 1: a web page's list pasted with Ctrl+V becomes Markdown items.
    write(path, "")
    process, editor = start(binary, path)
    owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "text/html", "-i"], stdin=subprocess.PIPE)
    owner.communicate(WEB_LIST.encode("utf-8"), timeout=10)
    qd.click_on(editor, dy=10)
    time.sleep(0.3)
    qd.rawinput.keyCombo("<Control>v")
    expected = "- milk\n- eggs **fresh**"
    expect_text(editor, expected, "the pasted list")
    written = quit_and_read(process, path)
    if written != expected:
        raise qd.StepFailed("after the paste the file reads %r, not %r" % (written, expected))

    # 2: a click on the drawn box, left of the hidden "[ ]", ticks the task.
    # The item is nested: in the notes page's layout a top-level item's
    # marker column is narrower than the box.
    note = "- first\n  - [ ] buy milk\nnext"
    write(path, note)
    process, editor = start(binary, path)
    text = editor.queryText()
    # The hidden "[ ] " is drawn at no width, so the item's text starts where it ends.
    first = note.index("buy")
    x, y, w, h = text.getCharacterExtents(first, pyatspi.DESKTOP_COORDS)
    # The box ends 4 px left of "[" and is at least 12 px wide.
    qd.rawinput.click(x - 4 - 6, y + h // 2)
    ticked = note.replace("[ ]", "[x]")
    expect_text(editor, ticked, "the ticked task")
    written = quit_and_read(process, path)
    if written != ticked:
        raise qd.StepFailed("after the click the file reads %r" % written)

    # 3: Ctrl+C of a heading offers its Markdown to other programs.
    write(path, "# Plan for Monday\nbody")
    process, editor = start(binary, path)
    qd.click_on(editor, dy=10)
    qd.rawinput.keyCombo("<Control>Home")
    qd.rawinput.keyCombo("<Shift>End")
    time.sleep(0.2)
    qd.rawinput.keyCombo("<Control>c")
    copied = qd.wait_until(
        "the copied Markdown",
        lambda: subprocess.run(["xclip", "-selection", "clipboard", "-o", "-t", "text/markdown"],
                               capture_output=True, timeout=10).stdout.decode("utf-8") or None, 10)
    if copied != "# Plan for Monday":
        raise qd.StepFailed("text/markdown holds %r" % copied)
    quit_and_read(process, path)
    print("editor clipboard: ok")


if __name__ == "__main__":
    try:
        main()
    except Exception:
        traceback.print_exc()
        sys.exit(1)
