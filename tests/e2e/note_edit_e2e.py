#!/usr/bin/python3
"""A note edited on its page as a person would: open "Q3 planning", rename it,
add a line to its notes, quit, and find both after a relaunch. Run by
tests/e2e/desktop.sh inside scripts/with-test-services.sh:

    note_edit_e2e.py <build/src/quillmere>
"""
import datetime
import os
import sys
import time
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402

BUDGET_LINES = 3
TYPED = "Follow up with finance"
RENAMED = "Q3 planning and budget"


def q3_planning(created):
    said = ["Let's go over the budget first.", "Hiring is the big item.", "The budget has room for two roles.",
            "Priya will write the descriptions.", "And the budget review is on the 24th."]
    assert sum("budget" in line for line in said) == BUDGET_LINES
    n = qd.note("Q3 planning", created,
                "## Agenda\n- Budget for Q3\n- Ask [[Priya Raman|person:email:priya@example.com]] about hiring\n",
                said)
    n["summary"] = "# Q3 budget\nFlat budget, two engineering hires."
    n["participants"] = [{"name": "Priya Raman", "email": "priya@example.com", "role": "attendee",
                          "organizer": False, "optional": False}]
    return n


def two_hour_meeting(created):
    n = qd.note("Architecture deep dive", created, "Long one.")
    speakers = ["Speaker 1", "Speaker 2", "Speaker 3"]
    segments = []
    for i in range(6000):
        start = i * 1200
        words = ["line", str(i), "of", "the", "deep", "dive"]
        step = 1100 // len(words)
        segments.append({"id": str(uuid.uuid4()).upper(), "track": "you" if i % 3 == 0 else "them",
                         "speaker": speakers[i % 3], "text": " ".join(words), "startMs": start,
                         "endMs": start + 1100,
                         "words": [{"text": w, "startMs": start + k * step, "endMs": start + (k + 1) * step}
                                   for k, w in enumerate(words)]})
    n["segments"] = segments
    n["endedAt"] = n["createdAt"] + 7200
    return n


def seeded_notes():
    now = datetime.datetime.now()
    at = lambda minutes: (now - datetime.timedelta(minutes=minutes)).timestamp()  # noqa: E731
    secret = qd.note("Salary review", at(90), "Kept here only.")
    secret["incognito"] = True
    return [q3_planning(at(30)), two_hour_meeting(at(300)), secret, qd.note("New note", at(10))]


def open_note(frame, title):
    """The note through the search field: its title, then Return opens the best match."""
    qd.press(qd.find(frame, "Search notes", "push button"))
    field = qd.find(frame, "Search notes", "text")
    qd.click_on(field)
    qd.type_text(title)
    time.sleep(0.5)
    qd.key("Return")
    return qd.wait_until("the note's page", lambda: (lambda t: t if qd.text_of(t) == title else None)(
        qd.find(frame, "Title", "text", 2)), 10)


def road(program, workdir):
    frame = program.start_signed_in(seeded_notes())

    qd.step(1, "Q3 planning opens with its title")
    title = open_note(frame, "Q3 planning")

    qd.step(2, "a line typed into My notes")
    qd.press(qd.find(frame, "My notes", "push button"))
    notes = qd.find(frame, "My notes", "text")
    qd.click_on(notes, 8)
    qd.key("End")
    rawinput = qd.rawinput
    rawinput.keyCombo("<Control>End")
    qd.key("Return")
    qd.type_text(TYPED)
    qd.wait_until("the typed line in the editor", lambda: TYPED in qd.text_of(notes), 10)

    qd.step(3, "the title renamed")
    qd.click_on(title)
    rawinput.keyCombo("<Control>a")
    qd.type_text(RENAMED)
    time.sleep(2)

    qd.step(4, "quit by SIGTERM")
    program.stop_with_status(0)
    stored = {t: record for _, t, record in program.stored_notes()}
    if RENAMED not in stored or TYPED not in stored[RENAMED].get("notes", ""):
        raise qd.StepFailed("not stored: %s" % sorted(stored))

    qd.step(5, "both are there after a relaunch")
    program.start()
    frame = qd.main_frame(20)
    open_note(frame, RENAMED)
    qd.press(qd.find(frame, "My notes", "push button"))
    notes = qd.find(frame, "My notes", "text")
    qd.wait_until("the typed line after the relaunch", lambda: TYPED in qd.text_of(notes), 10)
    print("note edit: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(qd.run_road("note-edit", road))
