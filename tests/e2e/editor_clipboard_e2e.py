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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402
import note_editor as ne  # noqa: E402

import pyatspi  # noqa: E402

WEB_LIST = "<meta charset='utf-8'><ul><li>milk</li><li>eggs <b>fresh</b></li></ul>"


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main():
    binary = sys.argv[1]
    work = tempfile.mkdtemp(prefix="quillmere-clipboard-e2e.")
    path = os.path.join(work, "note.md")

    # 1: a web page's list pasted with Ctrl+V becomes Markdown items.
    write(path, "")
    process, editor = ne.start(binary, path)
    owner = subprocess.Popen(["xclip", "-selection", "clipboard", "-t", "text/html", "-i"], stdin=subprocess.PIPE)
    owner.communicate(WEB_LIST.encode("utf-8"), timeout=10)
    qd.click_on(editor, dy=10)
    time.sleep(0.3)
    qd.rawinput.keyCombo("<Control>v")
    expected = "- milk\n- eggs **fresh**"
    ne.expect_text(editor, expected, "the pasted list")
    written = ne.quit_and_read(process, path)
    if written != expected:
        raise qd.StepFailed("after the paste the file reads %r, not %r" % (written, expected))

    # 2: a click on the drawn box, left of the hidden "[ ]", ticks the task.
    # The item is nested: in the notes page's layout a top-level item's
    # marker column is narrower than the box.
    note = "- first\n  - [ ] buy milk\nnext"
    write(path, note)
    process, editor = ne.start(binary, path)
    text = editor.queryText()
    # The hidden "[ ] " is drawn at no width, so the item's text starts where it ends.
    first = note.index("buy")
    x, y, w, h = text.getCharacterExtents(first, pyatspi.DESKTOP_COORDS)
    # The box ends 4 px left of "[" and is at least 12 px wide.
    qd.rawinput.click(x - 4 - 6, y + h // 2)
    ticked = note.replace("[ ]", "[x]")
    ne.expect_text(editor, ticked, "the ticked task")
    written = ne.quit_and_read(process, path)
    if written != ticked:
        raise qd.StepFailed("after the click the file reads %r" % written)

    # 3: Ctrl+C of a heading offers its Markdown to other programs.
    write(path, "# Plan for Monday\nbody")
    process, editor = ne.start(binary, path)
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
    ne.quit_and_read(process, path)
    print("editor clipboard: ok")


if __name__ == "__main__":
    ne.run(main)
