"""Starting, reading and quitting the embedded note editor in end-to-end scripts."""
import os
import subprocess
import sys
import traceback

import pyatspi

import quillmere_desktop as qd


def editor_app(timeout=20):
    def find():
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == "quillmere-note-editor":
                return app
        return None
    return qd.wait_until("the note editor on the accessibility bus", find, timeout)


def launch(binary, path, *extra, input_method=False):
    env = dict(os.environ)
    env.update({"QT_QPA_PLATFORM": "xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_ACCESSIBILITY": "1"})
    if input_method:
        env["QT_IM_MODULE"] = "ibus"
    return subprocess.Popen([binary, path, *extra], env=env)


def start(binary, path, *extra, input_method=False):
    """Launches the editor on path; returns the process and its text field."""
    process = launch(binary, path, *extra, input_method=input_method)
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


def run(main):
    """Runs main() and exits non-zero with its traceback when it raises."""
    try:
        main()
    except Exception:
        traceback.print_exc()
        sys.exit(1)
