"""What the end-to-end scripts share: the program started as a person would
start it on the test desktop (tests/e2e/desktop.sh), its controls found by
their accessible names over AT-SPI, the keyboard through XTest, the tray menu
over com.canonical.dbusmenu, and the notes it stored.

Run by /usr/bin/python3, which has the modules (gi, pyatspi, dogtail)."""
import json
import os
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time
import traceback
import uuid

from dogtail.config import config

# dogtail aborts when the desktop's accessibility switch is not on; ours is the
# program's own (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), so the check is skipped.
config.checkForA11y = False
config.logDebugToStdOut = False
config.logDebugToFile = False
from dogtail import rawinput  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

import pyatspi  # noqa: E402

REFERENCE_DATE_UNIX = 978307200.0  # the store's dates count seconds from 2001


# A sanitizer build's program runs several times slower: its tests wait that
# much longer for what they expect (the build's QUILLMERE_TEST_TIMEOUT_FACTOR).
TIMEOUT_FACTOR = float(os.environ.get("QUILLMERE_TEST_TIMEOUT_FACTOR", "1"))


class StepFailed(Exception):
    pass


def wait_until(what, condition, timeout=10.0, interval=0.1):
    """Polls `condition` until it gives something true; fails the step after
    `timeout` (times the build's factor)."""
    timeout *= TIMEOUT_FACTOR
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # a node went away while it was read: try again
            last_error = error
        if time.monotonic() > deadline:
            raise StepFailed("%s (waited %.0f s)%s" % (what, timeout, ": %s" % last_error if last_error else ""))
        time.sleep(interval)


def seconds_since_2001(unix_seconds):
    return unix_seconds - REFERENCE_DATE_UNIX


def note(title, created_unix, notes="", said=()):
    """A stored note in the session's JSON form."""
    segments = [{"id": str(uuid.uuid4()).upper(), "track": "them", "speaker": "", "text": text,
                 "startMs": i * 4000, "endMs": i * 4000 + 3500} for i, text in enumerate(said)]
    created = seconds_since_2001(created_unix)
    return {"id": str(uuid.uuid4()).upper(), "sourceType": "external-meeting", "title": title, "createdAt": created,
            "tracks": ["you", "them"], "segments": segments, "notes": notes, "endedAt": created + 1800,
            "editedAt": created, "editDeviceId": "E2E"}


class Program:
    """The program on the test desktop with a data folder of its own."""

    def __init__(self, binary, workdir):
        self.binary = binary
        self.data = os.path.join(workdir, "data")
        self.config = os.path.join(workdir, "config")
        self.logfile = os.path.join(workdir, "quillmere.log")
        os.makedirs(os.path.join(self.data, "Quillmere"), mode=0o700, exist_ok=True)
        os.makedirs(self.config, exist_ok=True)
        self.process = None
        # Variables the program gets on top of the test desktop's own.
        self.extra_environment = {}

    def seed(self, notes):
        """Notes in the older JSON file, which the program moves into its store at launch."""
        with open(os.path.join(self.data, "Quillmere", "sessions.json"), "w", encoding="utf-8") as f:
            json.dump(notes, f)

    def environment(self):
        env = dict(os.environ)
        env.update({
            "XDG_DATA_HOME": self.data,
            "XDG_CONFIG_HOME": self.config,
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
            "QUILLMERE_LOG_STDERR": "1",
            "QUILLMERE_TOKEN_SERVER_URL": os.environ["QUILLMERE_E2E_TOKEN_SERVER"],
            "QUILLMERE_ATTESTED_ENDPOINT": os.environ["QUILLMERE_E2E_ATTESTED_ENDPOINT"],
            "QUILLMERE_ATTESTED_PUBLISHER_KEY": os.environ["QUILLMERE_E2E_PUBLISHER_KEY"],
            # Speech is recognised on this computer: the cloud's relay is not among the fakes.
            "QUILLMERE_MUSE": "off",
        })
        for name in ("QUILLMERE_SIMULATE_DETECTION", "QUILLMERE_OPEN_NOTE", "QUILLMERE_TAP_BUNDLE_ID"):
            env.pop(name, None)
        env.update(self.extra_environment)
        return env

    def start(self, *args):
        self.log = open(self.logfile, "ab")
        self.process = subprocess.Popen([self.binary, *args], env=self.environment(), stdout=self.log,
                                        stderr=subprocess.STDOUT)
        wait_until("the program says it started", lambda: b"started" in self.read_log(), 60)

    def read_log(self):
        with open(self.logfile, "rb") as f:
            return f.read()

    def wait_for_log(self, text, timeout=30):
        wait_until("the log line '%s'" % text, lambda: text.encode() in self.read_log(), timeout)

    def running(self):
        return self.process is not None and self.process.poll() is None

    def wait_for_exit(self, timeout):
        timeout *= TIMEOUT_FACTOR
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise StepFailed("the program did not exit within %.0f s" % timeout)

    def stop(self):
        if self.running():
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        if self.process is not None:
            self.log.close()

    def complete_onboarding(self):
        """The profile of someone past the first launch."""
        folder = os.path.join(self.config, "Quillmere")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "Quillmere.ini")  # QSettings IniFormat in the user scope
        lines = []
        if os.path.exists(path):
            with open(path, encoding="utf-8") as f:
                lines = f.read().splitlines()
        # Into the one [General] group a launch may already have written.
        if "[General]" in lines:
            lines.insert(lines.index("[General]") + 1, "onboarding.completed.v1=true")
        else:
            lines = ["[General]", "onboarding.completed.v1=true", ""] + lines
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines) + "\n")

    def start_signed_in(self, notes=()):
        """Starts signed in and past the first launch, over `notes`; returns the main window."""
        sign_in()
        self.complete_onboarding()
        if notes:
            self.seed(notes)
        self.start()
        return main_frame(20)

    def stop_with_status(self, expected):
        """SIGTERM to the process this started; it must end by itself with `expected`."""
        self.process.send_signal(signal.SIGTERM)
        status = self.wait_for_exit(30)
        self.log.close()
        if status != expected:
            raise StepFailed("the program exited with %d" % status)

    def stored_notes(self):
        """(id, title, payload) of every note in the store."""
        path = os.path.join(self.data, "Quillmere", "sessions.sqlite")
        db = sqlite3.connect("file:%s?mode=ro" % path, uri=True, timeout=5)
        try:
            rows = db.execute("SELECT id, payload FROM session").fetchall()
        finally:
            db.close()
        out = []
        for sid, payload in rows:
            record = json.loads(payload)
            out.append((sid, record.get("title", ""), record))
        return out


def sign_in(user_id="e2e-user", email="e2e@example.com"):
    """A session token in the keyring, as the sign-in would leave it (valid for a month)."""
    import base64

    def b64(data):
        return base64.urlsafe_b64encode(data).rstrip(b"=").decode()

    claims = {"userId": user_id, "email": email, "exp": time.time() + 30 * 86400}
    token = b64(b'{"alg":"HS256","typ":"JWT"}') + "." + b64(json.dumps(claims).encode()) + ".c2ln"
    subprocess.run(["secret-tool", "store", "--label=Quillmere (ai.quillmere.roduzu.session)", "service",
                    "ai.quillmere.roduzu.session", "account", "token-server"], input=token.encode(), check=True)


def sign_out():
    """No session token in the keyring, as on a computer that never signed in."""
    subprocess.run(["secret-tool", "clear", "service", "ai.quillmere.roduzu.session", "account", "token-server"],
                   check=False)


# ---- the window, over AT-SPI

def application(timeout=20):
    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.name and app.name.lower() == "quillmere":
                return app
        return None
    return wait_until("Quillmere on the accessibility bus", find, timeout)


def main_frame(timeout=20):
    def find():
        app = application(timeout)
        for child in app:
            if child is not None and child.getRoleName() == "frame" and child.name == "Quillmere" and \
                    child.getState().contains(pyatspi.STATE_SHOWING):
                return child
        return None
    return wait_until("the main window", find, timeout)


def window_shown():
    try:
        app = application(2)
    except StepFailed:
        return False
    return any(child is not None and child.getRoleName() == "frame" and
               child.getState().contains(pyatspi.STATE_SHOWING) for child in app)


def descendants(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    try:
        count = node.childCount
    except Exception:
        return
    # Long lists expose thousands of cells; the scripts read only what they need.
    for i in range(min(count, 2000)):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from descendants(child, depth + 1)


def find(root, name, role=None, timeout=10, showing=True):
    """The first node under `root` with this accessible name (and role)."""
    def look():
        for node in descendants(root):
            try:
                if node.name == name and (role is None or node.getRoleName() == role) and \
                        (not showing or node.getState().contains(pyatspi.STATE_SHOWING)):
                    return node
            except Exception:
                continue
        return None
    return wait_until("'%s'%s" % (name, " (%s)" % role if role else ""), look, timeout)


def find_or_none(root, name, role=None, timeout=0.5):
    """The node as find() gives it, or None when it does not show within `timeout`."""
    try:
        return find(root, name, role, timeout)
    except StepFailed:
        return None


def names_under(root, role):
    out = []
    for node in descendants(root):
        try:
            if node.getRoleName() == role:
                out.append(node.name)
        except Exception:
            continue
    return out


def press(node):
    """The control's own action, as a screen reader would use it."""
    actions = node.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i) in ("Press", "press", "click", "Click", "SetFocus"):
            actions.doAction(i)
            return
    actions.doAction(0)


def focus(node):
    node.queryComponent().grabFocus()


def click_on(node, dy=None):
    """A real click in the middle of the control (or `dy` pixels from its top): without a window
    manager, typed keys reach a field only after a click on it."""
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    rawinput.click(x + w // 2, y + (h // 2 if dy is None else dy))


def text_of(node):
    text = node.queryText()
    return text.getText(0, text.characterCount)


def type_text(text):
    rawinput.typeText(text)


def key(name):
    rawinput.pressKey(name)


# ---- the tray, over com.canonical.dbusmenu

class Tray:
    def __init__(self):
        self.bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def item(self, timeout=30):
        log = os.environ["QUILLMERE_E2E_TRAY_LOG"]

        def registered():
            with open(log) as f:
                items = [line.split() for line in f if line.startswith("item ")]
            for _, service, path in reversed(items):
                if self.bus_has(service):
                    return service, path
            return None
        return wait_until("the tray icon", registered, timeout)

    def bus_has(self, name):
        reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", GLib.Variant("(s)", (name,)), GLib.VariantType("(b)"),
                                   Gio.DBusCallFlags.NONE, 5000, None)
        return reply.unpack()[0]

    def menu_path(self):
        service, path = self.item()
        reply = self.bus.call_sync(service, path, "org.freedesktop.DBus.Properties", "Get",
                                   GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")),
                                   GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, 5000, None)
        return service, reply.unpack()[0]

    def entries(self):
        """(id, label, enabled) of the menu's items, separators left out, as it is about to open."""
        service, path = self.menu_path()
        self.bus.call_sync(service, path, "com.canonical.dbusmenu", "AboutToShow", GLib.Variant("(i)", (0,)),
                           None, Gio.DBusCallFlags.NONE, 5000, None)
        reply = self.bus.call_sync(service, path, "com.canonical.dbusmenu", "GetLayout",
                                   GLib.Variant("(iias)", (0, -1, [])), None, Gio.DBusCallFlags.NONE, 5000, None)
        _, layout = reply.unpack()
        out = []

        def walk(node):
            item_id, props, children = node
            if props.get("type") != "separator" and "label" in props:
                out.append((item_id, props["label"], props.get("enabled", True)))
            for child in children:
                walk(child)
        walk(layout)
        return out

    def labels(self):
        return [label for _, label, _ in self.entries()]

    def click(self, label, timeout=10):
        def enabled_entry():
            for item_id, item_label, enabled in self.entries():
                if item_label == label and enabled:
                    return item_id
            return None
        item_id = wait_until("the tray item '%s'" % label, enabled_entry, timeout)
        service, path = self.menu_path()
        self.bus.call_sync(service, path, "com.canonical.dbusmenu", "Event",
                           GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("i", 0), int(time.time()))),
                           None, Gio.DBusCallFlags.NONE, 5000, None)


def speak_into_microphone(text):
    """Speech played into the sound server's "micfeed", which the test microphone hears."""
    raw = tempfile.NamedTemporaryFile(suffix=".wav", delete=False)
    raw.close()
    speech = raw.name + ".48k.wav"
    try:
        subprocess.run(["espeak-ng", "-s", "140", "-w", raw.name, text], check=True)
        subprocess.run(["sox", raw.name, "-r", "48000", "-c", "2", speech], check=True)
        subprocess.run(["paplay", "--device=micfeed", speech], check=True)
    finally:
        for path in (raw.name, speech):
            if os.path.exists(path):
                os.unlink(path)


def save_failure_screen(name):
    """Prints the failure and keeps a picture of the screen beside it."""
    traceback.print_exc()
    shot = os.path.join(tempfile.gettempdir(), "quillmere-%s-failure.png" % name)
    subprocess.run(["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)), "grab_screen.py"),
                    shot], check=False)
    print("the screen is in %s" % shot, file=sys.stderr)


def step(number, title):
    print("step %d: %s" % (number, title), flush=True)


def end_run(program, workdir, failed, log_tail=6000):
    """Stops the program, prints the end of its log after a failure, and removes its folder."""
    program.stop()
    if failed:
        sys.stderr.write(program.read_log().decode(errors="replace")[-log_tail:])
    shutil.rmtree(workdir, ignore_errors=True)


def run_road(name, road):
    """Runs road(program, workdir) against the binary named on the command line in a
    fresh folder; after a failure keeps the screen and the end of the log. Returns the
    exit status."""
    workdir = tempfile.mkdtemp(prefix="quillmere-%s-" % name)
    program = Program(sys.argv[1], workdir)
    failed = False
    try:
        road(program, workdir)
    except Exception:
        failed = True
        save_failure_screen(name)
    finally:
        end_run(program, workdir, failed)
    return 1 if failed else 0
