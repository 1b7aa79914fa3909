#!/usr/bin/python3
"""Asking across meetings, as a person does it on the desktop: a question in
the list's ask bar, the answer streamed from the loopback model, and its quote
opening the meeting it came from. Run by tests/e2e/desktop.sh inside
scripts/with-test-services.sh:

    chat_road.py <build/src/quillmere>
"""
import datetime
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402


def seeded_notes():
    now = datetime.datetime.now().replace(second=0, microsecond=0)
    budget = qd.note("Budget sync", (now - datetime.timedelta(hours=2)).timestamp(), "Numbers first",
                     said=["the budget review is on the 24th", "then we send the numbers"])
    for segment in budget["segments"]:
        segment["speaker"] = "Ada"
    older = qd.note("Hiring plan", (now - datetime.timedelta(days=3)).timestamp(), "Two roles",
                    said=["two roles if travel stays flat"])
    return [budget, older]


def shows_text(root, wanted):
    for node in qd.descendants(root):
        try:
            if wanted in qd.text_of(node):
                return True
        except Exception:
            continue
    return False


def road(program, workdir):
    program.extra_environment = {"QUILLMERE_CHAT": "1"}
    frame = program.start_signed_in(seeded_notes())

    qd.step(1, "a question typed into the list's ask bar opens the chat with it")
    # The field is found by its name, as a screen reader finds it; without a
    # window manager typed keys reach it only after a click on it.
    qd.click_on(qd.find(frame, "Ask about your meetings\u2026", "text", 20))
    qd.type_text("When is the budget review?")
    qd.key("Return")

    qd.step(2, "the answer streams in")
    qd.find(frame, "Chats", None, 20)
    qd.wait_until("the answer's text", lambda: shows_text(frame, "The budget review is on the 24th."), 30)

    qd.step(3, "the quote opens its meeting")
    qd.click_on(qd.find(frame, "Open this meeting", "push button", 20))
    title = qd.find(frame, "Title", "text", 10)
    qd.wait_until("the meeting's title", lambda: qd.text_of(title) == "Budget sync", 10)
    print("chat road: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(qd.run_road("chat-road", road))
