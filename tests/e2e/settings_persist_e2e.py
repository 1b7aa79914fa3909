#!/usr/bin/python3
"""The settings page keeps its choices across launches, as a person sets them
on the desktop: "Settings…" (Ctrl+,), the theme, voice memory, the note
template and meeting detection, then a restart. Run by tests/e2e/desktop.sh
inside scripts/with-test-services.sh:

    settings_persist_e2e.py <build/src/quillmere>
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402


def described(root, description, timeout=10):
    """The first showing node under `root` whose accessible description is `description`."""
    def look():
        for node in qd.descendants(root):
            try:
                if node.description == description and \
                        node.getState().contains(qd.pyatspi.STATE_SHOWING):
                    return node
            except Exception:
                continue
        return None
    return qd.wait_until("the control described '%s'" % description, look, timeout)


def choose(frame, description, keys):
    """Opens the pop-up through its own action (it may be scrolled out of sight), moves in its
    list with `keys` and takes the entry."""
    combo = described(frame, description)
    qd.press(combo)
    time.sleep(0.8)
    for name in keys:
        qd.key(name)
    qd.key("Return")
    time.sleep(0.3)
    return combo


def toggle(switch):
    """The switch's own Toggle action (its first; the shared press prefers SetFocus over it)."""
    actions = switch.queryAction()
    for i in range(actions.nActions):
        if actions.getName(i).lower() == "toggle":
            actions.doAction(i)
            return
    raise qd.StepFailed("'%s' has no Toggle action" % switch.name)


def checked(node):
    return node.getState().contains(qd.pyatspi.STATE_CHECKED)


def open_settings(frame):
    qd.click_on(frame, dy=22)  # the toolbar's empty middle: the window takes keys after a click
    qd.rawinput.keyCombo("<Control>comma")
    return qd.find(frame, "Settings", "label", 10)


def road(program, workdir):
    frame = program.start_signed_in()

    qd.step(1, "Ctrl+, opens the settings")
    open_settings(frame)

    qd.step(2, "Dark, voice memory on, the second template")
    theme = choose(frame, "Theme", ["End"])
    qd.wait_until("the theme reads Dark", lambda: theme.name == "Dark", 10)
    voices = qd.find(frame, "Recognise voices in future meetings", "check box")
    toggle(voices)
    qd.wait_until("voice memory on", lambda: checked(voices), 10)
    template = choose(frame, "Note template", ["Down"])
    chosen = template.name
    if chosen == "General":
        raise qd.StepFailed("the second template was not taken")

    qd.step(3, "detection off")
    detect = qd.find(frame, "Detect meetings", "check box")
    toggle(detect)
    qd.wait_until("detection off", lambda: not checked(detect), 10)

    qd.step(4, "SIGTERM and a relaunch")
    time.sleep(1)
    program.stop_with_status(0)
    program.start()
    frame = qd.main_frame(20)
    open_settings(frame)

    qd.step(5, "the choices are kept and detection is on again")
    with open(os.path.join(program.config, "Quillmere", "Quillmere.ini"), encoding="utf-8") as f:
        conf = f.read()
    for line in ("themePreference=dark", "voiceMemoryEnabled=true"):
        if line not in conf:
            raise qd.StepFailed("Quillmere.ini lacks %s:\n%s" % (line, conf))
    if "selectedTemplateID=" not in conf or "selectedTemplateID=builtin.general" in conf:
        raise qd.StepFailed("Quillmere.ini lacks the template:\n%s" % conf)
    qd.wait_until("the theme reads Dark", lambda: described(frame, "Theme").name == "Dark", 10)
    qd.wait_until("voice memory still on",
                  lambda: checked(qd.find(frame, "Recognise voices in future meetings", "check box")), 10)
    qd.wait_until("the template kept", lambda: described(frame, "Note template").name == chosen, 10)
    if not checked(qd.find(frame, "Detect meetings", "check box")):
        raise qd.StepFailed("detection stayed off after a relaunch")
    print("settings persist: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(qd.run_road("settings-persist", road))
