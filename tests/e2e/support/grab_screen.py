#!/usr/bin/python3
"""Saves the whole X screen ($DISPLAY) as a PNG: grab_screen.py <file.png>.

The end-to-end tests keep one of the screen when a step fails; by hand it shows
what the program looks like on the test desktop."""
import sys

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402


def main():
    if len(sys.argv) != 2:
        print("usage: grab_screen.py <file.png>", file=sys.stderr)
        return 2
    root = Gdk.get_default_root_window()
    if root is None:
        print("grab_screen: no display", file=sys.stderr)
        return 1
    width, height = root.get_width(), root.get_height()
    picture = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    picture.savev(sys.argv[1], "png", [], [])
    return 0


if __name__ == "__main__":
    sys.exit(main())
