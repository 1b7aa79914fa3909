#!/usr/bin/python3
"""The notes editor on a note's page as a person meets it: a click in the empty
notes area puts the caret there, a list, a task and a link typed by hand come
out as typed, and the text stays readable when the theme changes while the
note is open (contrast measured on the screen's pixels). Run by
tests/e2e/desktop.sh inside scripts/with-test-services.sh:

    note_editor_e2e.py <build/src/quillmere>
"""
import datetime
import os
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402
import settings_persist_e2e as settings  # noqa: E402

# Keys as typed; Return on the empty item leaves the list with a blank line.
TYPED = [("- one", 0), ("Return", 1), ("two", 0), ("Return", 1), ("Return", 1), ("- [ ] call Sam", 0),
         ("Return", 1), ("Return", 1), ("see [site](example.com) now", 0)]
EXPECTED = "- one\n- two\n\n- [ ] call Sam\n\nsee [site](example.com) now"


def luminance(rgb):
    def channel(v):
        s = v / 255.0
        return s / 12.92 if s <= 0.04045 else ((s + 0.055) / 1.055) ** 2.4
    r, g, b = rgb
    return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b)


def contrast(a, b):
    la, lb = luminance(a), luminance(b)
    return (max(la, lb) + 0.05) / (min(la, lb) + 0.05)


def pixels(extents):
    """The screen's pixels in (x, y, w, h): rows of (r, g, b)."""
    x, y, w, h = extents
    picture = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, w, h)
    data, stride, n = picture.get_pixels(), picture.get_rowstride(), picture.get_n_channels()
    return [[tuple(data[r * stride + c * n: r * stride + c * n + 3]) for c in range(w)] for r in range(h)]


def text_bands(rows):
    """What is behind the text (the most frequent colour), and each run of rows holding
    anything else with the contrast of its most standing-out pixel against that."""
    counts = {}
    for row in rows:
        for p in row:
            counts[p] = counts.get(p, 0) + 1
    behind = max(counts, key=counts.get)
    bands, current = [], None
    for row in rows:
        best = max(contrast(p, behind) for p in row)
        if best > 1.05:
            current = max(current or 1.0, best)
        elif current is not None:
            bands.append(current)
            current = None
    if current is not None:
        bands.append(current)
    return behind, bands


def check_readable(notes, what):
    x, y, w, h = notes.queryComponent().getExtents(qd.pyatspi.DESKTOP_COORDS)
    behind, bands = text_bands(pixels((x, y, w, h)))
    if len(bands) < 4:
        raise qd.StepFailed("%s: %d lines of text in the notes, not the 4 typed" % (what, len(bands)))
    low = [round(c, 2) for c in bands if c < 4.5]
    if low:
        raise qd.StepFailed("%s: lines below 4.5:1 against %s: %s" % (what, behind, low))
    return behind


def road(program, workdir):
    now = datetime.datetime.now().timestamp()
    blank = qd.note("Kickoff", now - 600)
    program.extra_environment["QUILLMERE_OPEN_NOTE"] = blank["id"]
    frame = program.start_signed_in([blank])
    notes = qd.find(frame, "My notes", "text", 20)

    qd.step(1, "an empty note has room to click into")
    x, y, w, h = notes.queryComponent().getExtents(qd.pyatspi.DESKTOP_COORDS)
    if h < 50:
        raise qd.StepFailed("the empty notes are %d px tall" % h)

    qd.step(2, "a click in the empty notes area below the editor, then a list, a task and a link")
    qd.rawinput.click(x + w // 2, y + h + 24)
    for text, is_key in TYPED:
        if is_key:
            qd.key(text)
        else:
            qd.type_text(text)
        time.sleep(0.15)
    qd.wait_until("the typed note", lambda: qd.text_of(notes) == EXPECTED, 10)

    qd.step(3, "readable in the light look")
    light = check_readable(notes, "light")

    qd.step(4, "the theme switched to Dark in the settings while the note is open")
    settings.open_settings(frame)
    theme = settings.choose(frame, "Theme", ["End"])
    qd.wait_until("the theme reads Dark", lambda: theme.name == "Dark", 10)
    time.sleep(0.5)
    # The first card's title: the page opens at its top, whatever the pop-up scrolled.
    heading = qd.find(frame, "Account", "label")
    ax, ay, aw, ah = heading.queryComponent().getExtents(qd.pyatspi.DESKTOP_COORDS)
    behind, bands = text_bands(pixels((ax, ay, aw, ah)))
    if luminance(behind) > 0.2 or not bands or max(bands) < 4.5:
        raise qd.StepFailed("the settings page in Dark: behind %s, card title contrast %s" % (behind, bands))
    qd.rawinput.keyCombo("<Alt>Left")
    notes = qd.find(frame, "My notes", "text", 10)
    time.sleep(0.5)
    dark = check_readable(notes, "dark")
    if luminance(dark) >= luminance(light):
        raise qd.StepFailed("the notes did not turn dark: %s, then %s" % (light, dark))

    qd.step(5, "and back to Light")
    settings.open_settings(frame)
    theme = settings.choose(frame, "Theme", ["Home", "Down"])
    qd.wait_until("the theme reads Light", lambda: theme.name == "Light", 10)
    qd.rawinput.keyCombo("<Alt>Left")
    notes = qd.find(frame, "My notes", "text", 10)
    time.sleep(0.5)
    check_readable(notes, "light again")
    if qd.text_of(notes) != EXPECTED:
        raise qd.StepFailed("the notes changed: %r" % qd.text_of(notes))
    print("note editor: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(qd.run_road("note-editor", road))
