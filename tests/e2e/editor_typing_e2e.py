#!/usr/bin/python3
"""A note typed into the embedded editor through the X server, as a person
types: list continuation, the empty item left, the text read back over AT-SPI,
one undo, and the file written on quit. Run by tests/e2e/desktop.sh inside
scripts/with-test-services.sh:

    editor_typing_e2e.py <build/tools/quillmere-note-editor> [screenshot.png]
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

# Return on the empty item removes its marker and adds no line break.
EXPECTED = "# Plan\n- one\n- two\n**bold** and `code`"


def editor_app(timeout=20):
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "quillmere-note-editor":
                return app
        return None
    return qd.wait_until("the note editor on the accessibility bus", find, timeout)


def start(binary, path, *extra):
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
    process = subprocess.Popen([binary, path, *extra], env=env)
    app = editor_app()
    editor = qd.find(app, "Notes", role="text", timeout=20)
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
    shot = sys.argv[2] if len(sys.argv) > 2 else os.path.join(tempfile.gettempdir(), "editor-typing.png")
    work = tempfile.mkdtemp(prefix="quillmere-editor-e2e.")
    path = os.path.join(work, "note.md")
    open(path, "w").close()

    # 1 and 2: typed Markdown reaches the file and the accessible text.
    process, editor = start(binary, path)
    qd.click_on(editor, dy=10)
    for run in ("# Plan", "\n", "- one", "\n", "two", "\n", "\n", "**bold** and `code`"):
        if run == "\n":
            qd.key("Return")
        else:
            qd.type_text(run)
        time.sleep(0.1)
    expect_text(editor, EXPECTED, "the typed note in the editor's accessible text")
    written = quit_and_read(process, path)
    if written != EXPECTED:
        raise qd.StepFailed("the file reads %r, not %r" % (written, EXPECTED))

    # 3: one Ctrl+Z takes back the last typed run only.
    process, editor = start(binary, path)
    qd.click_on(editor, dy=10)
    qd.rawinput.keyCombo("<Control>End")
    qd.type_text(" end")
    time.sleep(0.3)
    qd.rawinput.keyCombo("<Control>z")
    expect_text(editor, EXPECTED, "the undo in the editor")
    written = quit_and_read(process, path)
    if written != EXPECTED:
        raise qd.StepFailed("after undo the file reads %r" % written)

    # 5: the rendered note for reviewers.
    process = subprocess.Popen([binary, path, "--screenshot", shot], env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
    qd.wait_until("the screenshot", lambda: os.path.exists(shot) and os.path.getsize(shot) > 0, 20)
    process.terminate()
    process.wait(timeout=20)
    print("editor typing: ok; screenshot at %s" % shot)


if __name__ == "__main__":
    try:
        main()
    except Exception:
        traceback.print_exc()
        sys.exit(1)
