#!/usr/bin/python3
"""Sync and an agent connection set up from the settings page, as a person
would: "Enable sync" on the Sync card; another computer of the account asks
to join and is let in from the Devices sheet, which shows both fingerprints
before "Allow"; a pairing code entered and approved for the AI Connections
card, then the agent disconnected. The fake services
hold the vault routes on the token server and a waiting pairing request for
"QK7M3PXR" from "E2E Desk Agent". Run by tests/e2e/desktop.sh inside
scripts/with-test-services.sh:

    settings_sync_agents_e2e.py <build/src/quillmere>
"""
import base64
import hashlib
import json
import os
import sys
import time
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402

AGENT = "E2E Desk Agent"


def open_settings(frame):
    qd.click_on(frame, dy=22)  # the toolbar's empty middle: the window takes keys after a click
    qd.rawinput.keyCombo("<Control>comma")
    return qd.find(frame, "Settings", "label", 10)


def agent_row_shows(frame):
    return qd.find_or_none(frame, AGENT, timeout=0.2) is not None


OTHER_COMPUTER = "E2E-LAPTOP"


def ask_to_join():
    """Another computer of the account registers its keys and asks for access,
    as its own sync would; returns the fingerprint it shows for itself."""
    x25519, ed25519 = os.urandom(32), os.urandom(32)
    origin = urllib.parse.urlsplit(os.environ["QUILLMERE_E2E_TOKEN_SERVER"])
    claims = {"userId": "e2e-user", "exp": time.time() + 3600}
    body = base64.urlsafe_b64encode(json.dumps(claims).encode()).rstrip(b"=").decode()
    token = "eyJhbGciOiJIUzI1NiJ9." + body + ".c2ln"

    def post(path, payload):
        request = urllib.request.Request("%s://%s%s" % (origin.scheme, origin.netloc, path),
                                         data=json.dumps(payload).encode(), method="POST",
                                         headers={"Authorization": "Bearer " + token, "X-Device-Id": OTHER_COMPUTER,
                                                  "Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=10) as reply:
            reply.read()

    post("/me/devices", {"deviceId": OTHER_COMPUTER, "x25519Pub": base64.b64encode(x25519).decode(),
                         "ed25519Pub": base64.b64encode(ed25519).decode(), "platform": "linux", "e2eeVersion": 1})
    post("/sync/devices/request-access", {})
    digest = hashlib.sha256(x25519 + ed25519).hexdigest()[:20].upper()
    return " ".join(digest[i:i + 4] for i in range(0, 20, 4))


def named(root, name, description):
    for node in qd.descendants(root):
        try:
            if node.name == name and node.description == description:
                return node
        except Exception:
            continue
    raise qd.StepFailed("no %s for %s" % (name, description))


def road(program, workdir):
    frame = program.start_signed_in()

    qd.step(1, "Settings…, then Enable sync: the notes are synced within 10 s")
    open_settings(frame)
    enable = qd.find(frame, "Enable sync", "push button", 30)
    qd.press(enable)
    qd.find(frame, "Notes are synced", None, 10)
    qd.find(frame, "Sync now", "push button", 5)

    qd.step(2, "Another computer asks: Approve shows its fingerprint and this computer's, Allow lets it in")
    expected = ask_to_join()
    qd.find(frame, "1 device is waiting for you to let it in.", None, 30)
    qd.press(named(frame, "Manage", "Devices"))
    sheet = qd.application()
    qd.press(qd.find(sheet, "Approve", "push button", 30))
    compare = qd.find(sheet, "Compare fingerprints", None, 10)
    shown = compare.description
    if expected not in shown or "This computer shows" not in shown:
        raise qd.StepFailed("the sheet shows %r, not the asking computer's %s beside this one's" % (shown, expected))
    qd.press(qd.find(sheet, "Allow", "push button", 5))
    qd.find(sheet, "Remove", "push button", 30)
    qd.press(qd.find(sheet, "Done", "push button", 5))

    qd.step(3, "Enter code: the sheet takes the code and Approve; the card lists the agent")
    qd.press(qd.find(frame, "Enter code", "push button", 10))
    dialog = qd.application()  # the sheet is a window of its own
    field = qd.find(dialog, "Pairing code", None, 10)
    qd.click_on(field)
    qd.type_text("qk7m3pxr")
    qd.wait_until("the code formatted", lambda: qd.text_of(field) == "QK7M-3PXR", 5)
    qd.press(qd.find(dialog, "Continue", "push button", 5))
    qd.press(qd.find(dialog, "Approve", "push button", 10))
    qd.press(qd.find(dialog, "Done", "push button", 10))
    qd.wait_until("the agent listed", lambda: agent_row_shows(frame), 10)

    qd.step(4, "Disconnect removes it")
    disconnect = None
    for node in qd.descendants(frame):
        try:
            if node.name == "Disconnect" and node.description == AGENT:
                disconnect = node
                break
        except Exception:
            continue
    if disconnect is None:
        raise qd.StepFailed("no Disconnect for %s" % AGENT)
    qd.press(disconnect)
    qd.wait_until("the agent gone", lambda: not agent_row_shows(frame), 10)
    time.sleep(0.2)
    print("settings sync and agents: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(qd.run_road("settings-sync-agents", road))
