#!/usr/bin/python3
"""First run, as a person meets it: a fresh profile that is already signed in
shows the calendar page as "Step 1 of 6" and no notes list; the tray's
"New note" records nothing and brings the window forward with the calendar
page's "Connect Google Calendar" focused. With the finished flag written, a
relaunch shows the notes list at once. Run by
tests/e2e/desktop.sh inside scripts/with-test-services.sh:

    onboarding_e2e.py <build/src/quillmere>
"""
import os
import sys
import time

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402


def road(program, workdir):
    tray = qd.Tray()
    journal = os.path.join(program.data, "Quillmere", "active-session.json")
    qd.sign_in()
    program.start()

    qd.step(1, "the calendar page, step 1 of 6, and no notes list")
    frame = qd.main_frame(20)
    qd.find(frame, "Connect your calendar", "label", 10)
    qd.find(frame, "Step 1 of 6", "label", 5)
    qd.find(frame, "Connect Google Calendar", None, 5)
    if qd.find_or_none(frame, "Notes", "list"):
        raise qd.StepFailed("the notes list shows during onboarding")

    qd.step(2, "the tray's New note records nothing and puts the calendar page's button in front")
    qd.wait_until("the tray menu", lambda: "New note" in tray.labels(), 30)
    tray.click("New note")
    program.wait_for_log("recording held back: onboarding unfinished", 10)
    time.sleep(1)
    if os.path.exists(journal):
        raise qd.StepFailed("a recording started: %s exists" % journal)
    qd.find(frame, "Connect your calendar", "label", 5)
    button = qd.find(frame, "Connect Google Calendar", "push button", 5)
    qd.wait_until("'Connect Google Calendar' has the focus",
                  lambda: button.getState().contains(pyatspi.STATE_FOCUSED), 10)
    program.stop()

    qd.step(3, "with onboarding finished, the notes list at once")
    program.complete_onboarding()
    program.start()
    frame = qd.main_frame(20)
    qd.find(frame, "Notes", "list", 10)
    if qd.find_or_none(frame, "Connect your calendar", "label"):
        raise qd.StepFailed("the onboarding shows after it was finished")


if __name__ == "__main__":
    sys.exit(qd.run_road("onboarding", road))
