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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402
import note_editor as ne  # noqa: E402

# Return on the empty item removes its marker and leaves that line blank, so
# the text after it is a paragraph of its own and not part of the last item.
EXPECTED = "# Plan\n- one\n- two\n\n**bold** and `code`"


IME_ENGINE = "m17n:t:latn-post"  # composes with a preedit: e then ' gives é


def start_input_method():
    subprocess.run(["ibus-daemon", "--daemonize", "--replace", "--panel", "disable"], check=True, timeout=20)
    engines = ""
    for _ in range(100):
        listed = subprocess.run(["ibus", "list-engine"], capture_output=True, text=True, timeout=10)
        engines = listed.stdout
        if listed.returncode == 0 and engines:
            break
        time.sleep(0.1)
    if IME_ENGINE not in engines:
        raise qd.StepFailed("the input method has no %s engine (ibus-m17n, m17n-db)" % IME_ENGINE)


def stop_input_method():
    subprocess.run(["ibus", "exit"], timeout=10, check=False)


def main():
    binary = sys.argv[1]
    shot = sys.argv[2] if len(sys.argv) > 2 else os.path.join(tempfile.gettempdir(), "editor-typing.png")
    work = tempfile.mkdtemp(prefix="quillmere-editor-e2e.")
    path = os.path.join(work, "note.md")
    open(path, "w").close()

    # 1 and 2: typed Markdown reaches the file and the accessible text.
    process, editor = ne.start(binary, path)
    qd.click_on(editor, dy=10)
    for run in ("# Plan", "\n", "- one", "\n", "two", "\n", "\n", "**bold** and `code`"):
        if run == "\n":
            qd.key("Return")
        else:
            qd.type_text(run)
        time.sleep(0.1)
    ne.expect_text(editor, EXPECTED, "the typed note in the editor's accessible text")
    written = ne.quit_and_read(process, path)
    if written != EXPECTED:
        raise qd.StepFailed("the file reads %r, not %r" % (written, EXPECTED))

    # 3: one Ctrl+Z takes back the last typed run only.
    process, editor = ne.start(binary, path)
    qd.click_on(editor, dy=10)
    qd.rawinput.keyCombo("<Control>End")
    qd.type_text(" end")
    time.sleep(0.3)
    qd.rawinput.keyCombo("<Control>z")
    ne.expect_text(editor, EXPECTED, "the undo in the editor")
    written = ne.quit_and_read(process, path)
    if written != EXPECTED:
        raise qd.StepFailed("after undo the file reads %r" % written)

    # 4: an input method composes "é" from "e" and "'"; one undo takes the typed run back.
    start_input_method()
    try:
        with open(path, "w", encoding="utf-8") as f:
            f.write("Menu: ")
        process, editor = ne.start(binary, path, input_method=True)
        qd.click_on(editor, dy=10)
        qd.rawinput.keyCombo("<Control>End")
        # Its exit status also reports the keyboard layout it could not set
        # (no setxkbmap here): the engine in use is what counts.
        subprocess.run(["ibus", "engine", IME_ENGINE], capture_output=True, timeout=10)
        current = subprocess.run(["ibus", "engine"], capture_output=True, text=True, timeout=10).stdout.strip()
        if current != IME_ENGINE:
            raise qd.StepFailed("the input method's engine is %r, not %s" % (current, IME_ENGINE))
        time.sleep(0.5)
        for run in ("caf", "e", "'"):
            qd.type_text(run)
            time.sleep(0.2)
        # "e" and "'" stay in the preedit, outside the document, until the
        # next key commits "é" before itself.
        ne.expect_text(editor, "Menu: caf", "the word while composing")
        qd.type_text(" ")
        ne.expect_text(editor, "Menu: caf\u00e9 ", "the composed word")
        qd.rawinput.keyCombo("<Control>z")
        ne.expect_text(editor, "Menu: ", "the composed word undone")
        qd.type_text("caf")
        written = ne.quit_and_read(process, path)
    finally:
        stop_input_method()
    if written != "Menu: caf":
        raise qd.StepFailed("after the input method the file reads %r" % written)

    # 5: the rendered note for reviewers.
    process = subprocess.Popen([binary, path, "--screenshot", shot], env=dict(os.environ, QT_QPA_PLATFORM="xcb"))
    qd.wait_until("the screenshot", lambda: os.path.exists(shot) and os.path.getsize(shot) > 0, 20)
    process.terminate()
    process.wait(timeout=20)
    print("editor typing: ok; screenshot at %s" % shot)


if __name__ == "__main__":
    ne.run(main)
