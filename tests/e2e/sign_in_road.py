#!/usr/bin/python3
"""Signing in as a new user meets it, on a desktop with no browser: a build
without a Google client identifier says so on the welcome page before any
click; the tray's "Sign in to Quillmere" brings the window up with "Sign in
with Google" focused; pressing it shows the waiting window at once with the
address to copy and the sentence that no browser opened; Cancel leaves the
page usable and the loopback listener gone, so a late callback is refused.
Run by tests/e2e/desktop.sh inside scripts/with-test-services.sh:

    sign_in_road.py <build/src/quillmere>
"""
import json
import os
import socket
import stat
import sys
import urllib.parse

import pyatspi

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402

NO_CLIENT = ("This build of Quillmere has no Google client identifier: set GOOGLE_CLIENT_ID, then start it "
             "again.")


def no_browser(workdir):
    """A PATH whose xdg-open finds no browser, as xdg-open itself says it (status 3)."""
    folder = os.path.join(workdir, "bin")
    os.makedirs(folder, exist_ok=True)
    opener = os.path.join(folder, "xdg-open")
    with open(opener, "w") as f:
        f.write("#!/bin/sh\necho 'xdg-open: no method available for opening' \"$1\" >&2\nexit 3\n")
    os.chmod(opener, stat.S_IRWXU)
    return folder + os.pathsep + os.environ["PATH"]


def focused(node):
    return node.getState().contains(pyatspi.STATE_FOCUSED)


def error_lines(program, text):
    lines = []
    path = os.path.join(program.data, "Quillmere", "quillmere.log")
    with open(path, encoding="utf-8") as f:
        for line in f:
            entry = json.loads(line)
            if entry.get("level") == "error" and text in entry.get("message", ""):
                lines.append(entry)
    return lines


def refused(address):
    parts = urllib.parse.urlsplit(address)
    try:
        with socket.create_connection((parts.hostname, parts.port), timeout=5):
            return False
    except ConnectionRefusedError:
        return True


def road(program, workdir):
    tray = qd.Tray()
    qd.sign_out()

    qd.step(1, "a build with no Google client identifier says so before any click")
    program.extra_environment = {"GOOGLE_CLIENT_ID": ""}
    program.start()
    frame = qd.main_frame(20)
    qd.find(frame, "Welcome to Quillmere", "label", 10)
    qd.find(frame, NO_CLIENT, None, 5)
    program.stop()

    qd.step(2, "the tray's Sign in to Quillmere shows the welcome page with its button focused")
    program.extra_environment = {"GOOGLE_CLIENT_ID": "e2e-client.apps.googleusercontent.com",
                                 "PATH": no_browser(workdir)}
    program.start("--autostart")
    qd.wait_until("the tray menu", lambda: "Sign in to Quillmere" in tray.labels(), 30)
    if "New note" in tray.labels():
        raise qd.StepFailed("the tray offers New note while signed out")
    tray.click("Sign in to Quillmere")
    frame = qd.main_frame(20)
    qd.find(frame, "Welcome to Quillmere", "label", 10)
    if qd.find_or_none(frame, NO_CLIENT, None):
        raise qd.StepFailed("the welcome page says the client identifier is missing although it is set")
    button = qd.find(frame, "Sign in with Google", "push button", 5)
    qd.wait_until("'Sign in with Google' has the focus", lambda: focused(button), 10)

    qd.step(3, "with no browser, the waiting window says so and holds the address")
    qd.press(button)
    app = qd.application()
    dialog = qd.find(app, "Your browser didn't open", "label", 10)
    field = qd.find(app, "Sign-in address", None, 5)
    address = qd.text_of(field)
    asked = urllib.parse.parse_qs(urllib.parse.urlsplit(address).query)
    if not address.startswith("https://accounts.google.com/") or "redirect_uri" not in asked:
        raise qd.StepFailed("the address to copy is %r" % address)
    redirect = asked["redirect_uri"][0]
    if not redirect.startswith("http://127.0.0.1:"):
        raise qd.StepFailed("the redirect is %r" % redirect)
    qd.find(app, "Copy link", "push button", 5)
    qd.find(app, "Open again", "push button", 5)
    qd.wait_until("the opener's failure as an error line",
                  lambda: error_lines(program, "couldn't open the browser for sign-in"), 10)
    if refused(redirect):
        raise qd.StepFailed("the loopback listener is not there while the window waits")
    del dialog

    qd.step(4, "Cancel: the page is usable again and a late callback is refused")
    qd.press(qd.find(app, "Cancel", "push button", 5))
    qd.wait_until("the waiting window is gone",
                  lambda: qd.find_or_none(app, "Your browser didn't open", "label") is None, 10)
    button = qd.find(frame, "Sign in with Google", "push button", 10)
    qd.wait_until("'Sign in with Google' can be pressed again",
                  lambda: button.getState().contains(pyatspi.STATE_ENABLED), 10)
    qd.wait_until("the callback after Cancel is refused", lambda: refused(redirect), 10)


if __name__ == "__main__":
    sys.exit(qd.run_road("sign-in", road))
