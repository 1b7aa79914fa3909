#!/usr/bin/python3
"""A note exported as a person would: open "Q3 planning", choose "Export as
Markdown…" under "Actions", type a path into Qt's file dialog and press Save,
then read the file. Run by tests/e2e/desktop.sh inside
scripts/with-test-services.sh:

    note_export_e2e.py <build/src/quillmere>
"""
import datetime
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402


def seeded_notes():
    now = datetime.datetime.now()
    at = lambda minutes: (now - datetime.timedelta(minutes=minutes)).timestamp()  # noqa: E731
    q3 = qd.note("Q3 planning", at(30), "## Agenda\n- Budget for Q3\n",
                 ["Let's go over the budget first.", "Hiring is the big item."])
    return [q3, qd.note("Weekly sync", at(120), "Nothing new.")]


def open_note(frame, title):
    """The note through the search field: its title, then Return opens the best match."""
    qd.press(qd.find(frame, "Search notes", "push button"))
    qd.click_on(qd.find(frame, "Search notes", "text"))
    qd.type_text(title)
    time.sleep(0.5)
    qd.key("Return")
    return qd.wait_until("the note's page", lambda: (lambda t: t if qd.text_of(t) == title else None)(
        qd.find(frame, "Title", "text", 2)), 10)


def file_name_field(dialog):
    """The dialog's file-name field: the text field holding the proposed name."""
    def look():
        for node in qd.descendants(dialog):
            try:
                if node.getRoleName() == "text" and qd.text_of(node).endswith(".md"):
                    return node
            except Exception:
                continue
        return None
    return qd.wait_until("the proposed file name", look, 10)


def road(program, workdir):
    target = os.path.join(workdir, "exported", "q3.md")
    os.makedirs(os.path.dirname(target))
    frame = program.start_signed_in(seeded_notes())

    qd.step(1, "Q3 planning opens")
    open_note(frame, "Q3 planning")

    qd.step(2, "Actions, then Export as Markdown…")
    qd.click_on(qd.find(frame, "Actions", "push button"))
    app = qd.application()
    # The popup menu lists no items on the bus here; it has the keyboard,
    # and "Export as Markdown…" is the third item of this note's menu.
    time.sleep(0.5)
    for _ in range(3):
        qd.key("Down")
    qd.key("Return")

    qd.step(3, "a path typed into the file dialog, then Save")
    dialog = qd.find(app, "Export as Markdown", "dialog", 15)
    field = file_name_field(dialog)
    qd.click_on(field)
    qd.rawinput.keyCombo("<Control>a")
    qd.type_text(target)
    qd.press(qd.find(dialog, "Save", "push button"))

    qd.step(4, "the file holds the note and its transcript")
    qd.wait_until("the exported file", lambda: os.path.exists(target), 15)
    with open(target, encoding="utf-8") as f:
        text = f.read()
    if not text.startswith("# Q3 planning"):
        raise qd.StepFailed("the file starts with %r" % text[:60])
    if "## Transcript" not in text or "Hiring is the big item." not in text:
        raise qd.StepFailed("no transcript in the file: %r" % text[:400])
    print("note export: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(qd.run_road("note-export", road))
