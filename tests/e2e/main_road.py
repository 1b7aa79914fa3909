#!/usr/bin/python3
"""The main road, as a person walks it on the desktop: the notes by day, the
tray, a search, a new note spoken into the microphone and stopped, quitting
while recording, and a launch at login. Run by tests/e2e/desktop.sh inside
scripts/with-test-services.sh:

    main_road.py <build/src/quillmere>
"""
import datetime
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402

SAID = "Let us review the budget for the new office before Friday."


def seeded_notes():
    now = datetime.datetime.now()
    today = now.replace(hour=max(now.hour - 1, 0), minute=5, second=0, microsecond=0)
    yesterday = (now - datetime.timedelta(days=1)).replace(hour=10, minute=0, second=0, microsecond=0)
    return [
        qd.note("Standup", today.timestamp(), "Ship the search"),
        qd.note("Q3 budget", (today - datetime.timedelta(minutes=3)).timestamp(), "Numbers for the quarter"),
        qd.note("Retro", yesterday.timestamp(), "What went well"),
    ]


def notes_list(frame):
    return qd.find(frame, "Notes", "list")


def row_names(frame):
    return qd.names_under(notes_list(frame), "list item")


# Rows of the transcript list that are not lines: the consent line, and the
# messages shown while there are none.
NOT_LINES = ("Always get consent", "Listening\u2026", "Preparing on-device model", "Transcription unavailable", "No transcript.")


def live_preview(frame):
    """The newest line the live note's page shows in its transcript panel, once there is one."""
    panel = qd.find(frame, "Transcript lines", "list", 2)
    lines = [name for name in qd.names_under(panel, "list item") if name and not name.startswith(NOT_LINES)]
    return lines[-1] if lines else None


def extents(node):
    return node.queryComponent().getExtents(qd.pyatspi.DESKTOP_COORDS)


def overlaps(a, b):
    ax, ay, aw, ah = a
    bx, by, bw, bh = b
    return ax < bx + bw and bx < ax + aw and ay < by + bh and by < ay + ah


def showing(node):
    try:
        return node.getState().contains(qd.pyatspi.STATE_SHOWING)
    except Exception:
        return False


def check_last_line_uncovered(frame):
    """No control of the page lies over the last line of the open transcript."""
    panel = qd.find(frame, "Transcript lines", "list", 5)
    lines = [n for n in qd.descendants(panel) if n.getRoleName() == "list item" and n.name and
             not n.name.startswith(NOT_LINES) and showing(n)]
    if not lines:
        raise qd.StepFailed("no transcript line shows")
    last = extents(lines[-1])
    for node in qd.descendants(frame):
        try:
            role = node.getRoleName()
        except Exception:
            continue
        if role in ("push button", "toggle button", "menu button") and showing(node) and \
                overlaps(extents(node), last):
            raise qd.StepFailed("'%s' covers the last transcript line %s at %s" % (node.name, last, extents(node)))


def road(program, workdir):
    tray = qd.Tray()
    qd.sign_in()
    program.complete_onboarding()
    program.seed(seeded_notes())
    program.start()

    qd.step(1, "the stored notes under Today and Yesterday")
    frame = qd.main_frame(20)
    qd.wait_until("Today and Yesterday with their notes", lambda: all(
        any(name == wanted or name.startswith(wanted + ",") for name in row_names(frame))
        for wanted in ("Today", "Yesterday", "Standup", "Q3 budget", "Retro")), 5)

    qd.step(2, "the tray's commands")
    labels = qd.wait_until("the tray menu", lambda: tray.labels(), 30)
    for wanted in ("Open Quillmere", "New note", "Quit"):
        if wanted not in labels:
            raise qd.StepFailed("the tray has no '%s': %s" % (wanted, labels))

    qd.step(3, "a search for budget")
    qd.press(qd.find(frame, "Search notes", "push button"))
    field = qd.find(frame, "Search notes", "text")
    qd.focus(field)
    qd.type_text("budget")
    qd.wait_until("Results with the one note", lambda: (lambda rows: "Results" in rows and
                                                       [r for r in rows if r.startswith("Q3 budget")] and
                                                       not [r for r in rows if r.startswith("Standup")])(
        row_names(frame)), 10)
    qd.key("Escape")
    qd.wait_until("the days again", lambda: "Today" in row_names(frame) and "Results" not in row_names(frame), 5)

    qd.step(4, "a new note from the tray, spoken into")
    tray.click("New note")
    qd.wait_until("the live note's page", lambda: qd.find(frame, "Title", "text", 2), 10)
    qd.speak_into_microphone(SAID)
    said = qd.wait_until("a line in the live note", lambda: live_preview(frame), 60)

    qd.step(5, "stopped from the tray: the page follows the note, then back to the list")
    tray.click("Stop transcribing")
    # The after-meeting work asks the loopback model for the summary, whose
    # heading titles the note; the page shows the title the list has.
    qd.wait_until("the note titled from its summary", lambda: any(
        title == "Budget review" for _, title, _ in program.stored_notes()), 120)
    title_field = qd.find(frame, "Title", "text")
    qd.wait_until("the page's title as the list's", lambda: qd.text_of(title_field) == "Budget review", 2)
    check_last_line_uncovered(frame)
    qd.press(qd.find(frame, "Back", "push button"))
    # The loopback model may answer before the list is looked at: the note
    # is then already titled from its summary.
    qd.wait_until("the note under Today with what was said as its preview", lambda: any(
        (name.startswith("New note, ") and not name.startswith("New note, No notes")) or
        name.startswith("Budget review, Budget review") for name in row_names(frame)), 30)
    print("  said: %s" % said, flush=True)
    # The after-meeting work asks the loopback model for the summary, whose
    # heading titles the note and whose first line is then its preview.
    qd.wait_until("the note titled and previewed from its summary", lambda: any(
        name.startswith("Budget review, Budget review") for name in row_names(frame)), 120)

    qd.step(6, "the tray's Settings opens the settings page")
    tray.click("Settings")
    qd.find(frame, "Settings", "label", 10)

    qd.step(7, "quitting while recording asks first")
    tray.click("New note")
    qd.wait_until("the live note's page", lambda: qd.find(frame, "Title", "text", 2), 10)
    qd.speak_into_microphone("This second note is kept when the program quits.")
    qd.wait_until("a line in the second note", lambda: live_preview(frame), 60)
    live_before = len(program.stored_notes())
    tray.click("Quit")
    app = qd.application()
    qd.press(qd.find(app, "Keep Recording", "push button", 10))
    time.sleep(1)
    if not program.running():
        raise qd.StepFailed("Keep Recording quit the program")
    if "Stop transcribing" not in tray.labels():
        raise qd.StepFailed("Keep Recording stopped the recording")
    tray.click("Quit")
    qd.press(qd.find(qd.application(), "Stop Recording and Quit", "push button", 10))
    status = program.wait_for_exit(20)
    if status != 0:
        raise qd.StepFailed("the program exited with %d" % status)
    stored = program.stored_notes()
    if len(stored) != live_before + 1:
        raise qd.StepFailed("the second note was not stored: %s" % [t for _, t, _ in stored])

    qd.step(8, "a launch at login shows no window until Open Quillmere")
    program.start("--autostart")
    qd.application(20)
    labels = qd.wait_until("the tray menu", lambda: tray.labels(), 30)
    time.sleep(2)
    if qd.window_shown():
        raise qd.StepFailed("a window showed at a launch at login")
    tray.click("Open Quillmere")
    qd.main_frame(10)
    print("main road: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(qd.run_road("main-road", road))
