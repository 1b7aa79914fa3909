#!/usr/bin/python3
"""The transcript panel as a person uses it: open "Q3 planning", show its
transcript, find "budget" and step through the matches, end find with Escape;
then show the two-hour meeting's transcript and see its copy button come up.
Run by tests/e2e/desktop.sh inside scripts/with-test-services.sh:

    transcript_find_e2e.py <build/src/quillmere>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import quillmere_desktop as qd  # noqa: E402
from note_edit_e2e import BUDGET_LINES, open_note, seeded_notes  # noqa: E402

COPY = "Copy the full transcript with timecodes"


def absent(frame, name, role):
    try:
        qd.find(frame, name, role, 0.3)
        return False
    except qd.StepFailed:
        return True


def open_searched(frame, title):
    """Back on the list the search field still holds the last query: it is replaced."""
    field = qd.find(frame, "Search notes", "text")
    qd.click_on(field)
    qd.rawinput.keyCombo("<Control>a")
    qd.type_text(title)
    time.sleep(0.5)
    qd.key("Return")
    qd.wait_until("the note's page", lambda: qd.text_of(qd.find(frame, "Title", "text", 2)) == title, 10)


def road(program, workdir):
    frame = program.start_signed_in(seeded_notes())

    qd.step(1, "Q3 planning opens")
    open_note(frame, "Q3 planning")

    qd.step(2, "Show transcript, Find in transcript, budget: the counter reads 1/N")
    qd.press(qd.find(frame, "Show transcript", "push button"))
    time.sleep(0.6)  # the panel rises over 0.28 s; a click meanwhile may land outside it
    qd.press(qd.find(frame, "Find in transcript", "push button"))
    field = qd.find(frame, "Find", "text")
    qd.click_on(field)
    qd.type_text("budget")
    qd.find(frame, "1/%d" % BUDGET_LINES, "label")

    qd.step(3, "Return steps to 2/N; Escape ends find")
    qd.key("Return")
    qd.find(frame, "2/%d" % BUDGET_LINES, "label")
    qd.key("Escape")
    qd.wait_until("the find field gone", lambda: absent(frame, "Find", "text"), 10)
    qd.find(frame, "Find in transcript", "push button")

    qd.step(4, "the 6,000-line meeting shows its copy button within 2 s of Show transcript")
    qd.press(qd.find(frame, "Back", "push button"))
    open_searched(frame, "Architecture deep dive")
    show = qd.find(frame, "Show transcript", "push button")
    clicked = time.monotonic()
    qd.press(show)
    qd.find(frame, COPY, "push button", 2)
    print("copy button after %.2f s" % (time.monotonic() - clicked), flush=True)
    print("transcript find: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(qd.run_road("transcript-find", road))
