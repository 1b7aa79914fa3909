#!/usr/bin/python3
"""Sync and an agent connection set up from the settings page, as a person
would: "Enable sync" on the Sync card, a pairing code entered and approved
for the AI Connections card, then the agent disconnected. The fake services
hold the vault routes on the token server and a waiting pairing request for
"QK7M3PXR" from "E2E Desk Agent". Run by tests/e2e/desktop.sh inside
scripts/with-test-services.sh:

    settings_sync_agents_e2e.py <build/src/quillmere>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402

AGENT = "E2E Desk Agent"


def open_settings(frame):
    qd.click_on(frame, dy=22)  # the toolbar's empty middle: the window takes keys after a click
    qd.rawinput.keyCombo("<Control>comma")
    return qd.find(frame, "Settings", "label", 10)


def agent_row_shows(frame):
    return qd.find_or_none(frame, AGENT, timeout=0.2) is not None


def road(program, workdir):
    frame = program.start_signed_in()

    qd.step(1, "Settings…, then Enable sync: the notes are synced within 10 s")
    open_settings(frame)
    enable = qd.find(frame, "Enable sync", "push button", 30)
    qd.press(enable)
    qd.find(frame, "Notes are synced", None, 10)
    qd.find(frame, "Sync now", "push button", 5)

    qd.step(2, "Enter code: the sheet takes the code and Approve; the card lists the agent")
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

    qd.step(3, "Disconnect removes it")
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
