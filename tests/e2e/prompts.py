#!/usr/bin/python3
"""Prompts as a person meets them on the desktop: a meeting application taking
the microphone raises a card in the corner, a finished meeting counts down,
and under a locked screen the prompt goes to the desktop's notifications
(dunst) and comes back as a card after unlocking. Run by tests/e2e/desktop.sh
inside scripts/with-test-services.sh:

    prompts.py <build/src/quillmere>
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402

import gi  # noqa: E402
import pyatspi  # noqa: E402

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))


class MeetingApp:
    """A recorder named like the meeting application, on the test microphone."""

    def __init__(self, workdir):
        self.path = os.path.join(workdir, "zoom")
        shutil.copy("/usr/bin/pacat", self.path)
        self.process = None

    def start(self):
        self.process = subprocess.Popen([self.path, "--record", "--device=testmic"], stdout=subprocess.DEVNULL)

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait(10)
        self.process = None


class ScreenLock:
    def __init__(self):
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "support", "screensaver.py")],
                                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if self.process.stdout.readline().strip() != "ready":
            raise qd.StepFailed("the stand-in screen saver did not start")

    def set(self, locked):
        self.process.stdin.write("lock\n" if locked else "unlock\n")
        self.process.stdin.flush()
        self.process.stdout.readline()

    def stop(self):
        self.process.stdin.close()
        self.process.wait(10)


def panel_window(app):
    """The card panel's window, when it shows."""
    for child in app:
        try:
            if child is not None and child.name == "Quillmere prompts" and \
                    child.getState().contains(pyatspi.STATE_SHOWING):
                return child
        except Exception:
            continue
    return None


def name_starting(root, prefix):
    for node in qd.descendants(root):
        try:
            if node.name and node.name.startswith(prefix) and node.getState().contains(pyatspi.STATE_SHOWING):
                return node
        except Exception:
            continue
    return None


def screen_picture():
    root = Gdk.get_default_root_window()
    return Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height())


def pixel(picture, x, y):
    at = y * picture.get_rowstride() + x * picture.get_n_channels()
    return bytes(picture.get_pixels()[at:at + 3])


def check_corners(panel, before):
    """Without a compositor the window is cut to its cards: the corners of the
    window (padding) and of the first card (rounded) show the desktop that was
    there before, not black."""
    x, y, width, height = panel.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    after = screen_picture()
    inside = pixel(after, x + width // 2, y + height // 2)
    if inside == pixel(before, x + width // 2, y + height // 2):
        raise qd.StepFailed("the panel is not drawn at (%d, %d, %d, %d)" % (x, y, width, height))
    for px, py in ((x + 1, y + 1), (x + width - 2, y + 1), (x + 10, y + 10), (x + width - 11, y + 10)):
        if pixel(after, px, py) != pixel(before, px, py):
            raise qd.StepFailed("the panel's corner at (%d, %d) is %s, the desktop there was %s" %
                                (px, py, pixel(after, px, py).hex(), pixel(before, px, py).hex()))


def dunst_displayed():
    out = subprocess.run(["dunstctl", "count", "displayed"], capture_output=True, text=True, check=True)
    return int(out.stdout.strip() or "0")


def tray_recording(tray):
    return "Stop transcribing" in tray.labels()


def dunst_time_to_show():
    """The peer figure: dunst showing a prompt, from Notify to `dunstctl count displayed` = 1, in ms."""
    bus = qd.Gio.bus_get_sync(qd.Gio.BusType.SESSION, None)
    start = time.monotonic()
    bus.call_sync("org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                  "Notify", qd.GLib.Variant("(susssasa{sv}i)", ("Quillmere", 0, "", "Meeting detected",
                                                                 "Zoom - take notes?", [], {}, -1)),
                  qd.GLib.VariantType("(u)"), qd.Gio.DBusCallFlags.NONE, 5000, None)
    qd.wait_until("the peer's notification on dunst", lambda: dunst_displayed() == 1, 10, 0.002)
    shown = (time.monotonic() - start) * 1000
    subprocess.run(["dunstctl", "close-all"], check=True)
    qd.wait_until("dunst empty again", lambda: dunst_displayed() == 0, 10)
    return shown


def main():
    binary = sys.argv[1]
    workdir = tempfile.mkdtemp(prefix="quillmere-prompts-")
    program = qd.Program(binary, workdir)
    tray = qd.Tray()
    meeting = MeetingApp(workdir)
    lock = None
    failed = False
    try:
        qd.sign_in()
        program.complete_onboarding()
        program.start()
        app = qd.application(20)
        lock = ScreenLock()
        print("peer: dunst shows a prompt %.1f ms after Notify" % dunst_time_to_show(), flush=True)

        qd.step(1, "a meeting application on the microphone raises a card; Take notes opens the live note")
        before = screen_picture()
        meeting.start()
        panel = qd.wait_until("the card panel", lambda: panel_window(app), 5)
        take = qd.find(panel, "Take notes", "push button", 5)
        time.sleep(1)  # the card has come in
        check_corners(panel, before)
        qd.press(take)
        qd.wait_until("a recording", lambda: tray_recording(tray), 15)
        qd.main_frame(10)
        # Something said, so the note is kept; meanwhile the end watch sees the application on the microphone.
        qd.speak_into_microphone("Let us review the budget for the new office before Friday.")
        time.sleep(6)

        qd.step(2, "the meeting application stops: Meeting ended? counts down; Stop & summarize stores the note")
        stored_before = len(program.stored_notes())
        meeting.stop()
        panel = qd.wait_until("the card panel again", lambda: panel_window(app), 30)
        qd.find(panel, "Meeting ended?", "push button", 5)
        countdown = qd.wait_until("the countdown", lambda: name_starting(panel, "Stopping in 0:5"), 10)
        print("  %s" % countdown.name, flush=True)
        qd.press(qd.find(panel, "Stop & summarize", "push button", 5))
        qd.wait_until("the note stored", lambda: len(program.stored_notes()) > stored_before, 30)
        qd.wait_until("the recording stopped", lambda: not tray_recording(tray), 15)

        qd.step(3, "with the screen locked a new detection goes to the desktop's notifications")
        lock.set(True)
        time.sleep(1)
        meeting.start()
        qd.wait_until("one notification on dunst", lambda: dunst_displayed() == 1, 15)
        if panel_window(app) is not None:
            raise qd.StepFailed("the card panel shows over a locked screen")
        subprocess.run(["dunstctl", "action", "0"], check=True)
        qd.wait_until("a recording from the notification", lambda: tray_recording(tray), 15)
        tray.click("Stop transcribing")
        qd.wait_until("the recording stopped", lambda: not tray_recording(tray), 15)
        meeting.stop()
        time.sleep(1)
        subprocess.run(["dunstctl", "close-all"], check=False)

        qd.step(4, "a prompt on dunst under a locked screen becomes a card after unlocking")
        meeting.start()
        qd.wait_until("one notification on dunst", lambda: dunst_displayed() == 1, 15)
        lock.set(False)
        panel = qd.wait_until("the card panel after unlocking", lambda: panel_window(app), 10)
        qd.find(panel, "Take notes", "push button", 5)
        qd.wait_until("nothing left on dunst", lambda: dunst_displayed() == 0, 10)
        meeting.stop()
        print("prompts: all steps passed", flush=True)
    except Exception:
        failed = True
        qd.save_failure_screen("prompts")
    finally:
        meeting.stop()
        if lock is not None:
            lock.stop()
        qd.end_run(program, workdir, failed, 8000)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
