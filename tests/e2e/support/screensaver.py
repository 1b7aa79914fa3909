#!/usr/bin/python3
"""A stand-in for the desktop's screen saver on the session bus:
org.freedesktop.ScreenSaver at /org/freedesktop/ScreenSaver, answering
GetActive and sending ActiveChanged. Lines on standard input drive it:
"lock" and "unlock"; it prints "ready" once it owns the name and "active
true|false" after each change."""
import sys
import threading

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.ScreenSaver"
PATH = "/org/freedesktop/ScreenSaver"
INTERFACE = """
<node>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="GetActive"><arg type="b" direction="out"/></method>
    <signal name="ActiveChanged"><arg type="b"/></signal>
  </interface>
</node>"""


class ScreenSaver:
    def __init__(self):
        self.active = False
        self.connection = None

    def call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "GetActive":
            invocation.return_value(GLib.Variant("(b)", (self.active,)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def set_active(self, active):
        self.active = active
        self.connection.emit_signal(None, PATH, NAME, "ActiveChanged", GLib.Variant("(b)", (active,)))
        self.connection.flush_sync(None)
        print("active %s" % ("true" if active else "false"), flush=True)


def main():
    saver = ScreenSaver()
    loop = GLib.MainLoop()
    saver.connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    saver.connection.register_object(PATH, node.interfaces[0], saver.call, None, None)

    def acquired(*_):
        print("ready", flush=True)

    Gio.bus_own_name_on_connection(saver.connection, NAME, Gio.BusNameOwnerFlags.NONE, acquired, None)

    def read_commands():
        for line in sys.stdin:
            word = line.strip()
            if word in ("lock", "unlock"):
                GLib.idle_add(lambda active=(word == "lock"): saver.set_active(active) and False)
        GLib.idle_add(loop.quit)

    threading.Thread(target=read_commands, daemon=True).start()
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
