#!/usr/bin/python3
"""The people pages, as a person walks them on the desktop: People in the
toolbar, a search as typed, a person's page with their meetings, and one of
those meetings opened. Run by tests/e2e/desktop.sh inside
scripts/with-test-services.sh:

    people_road.py <build/src/quillmere>
"""
import datetime
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import quillmere_desktop as qd  # noqa: E402


def seeded_notes():
    now = datetime.datetime.now().replace(second=0, microsecond=0)
    design = qd.note("Design review", (now - datetime.timedelta(hours=2)).timestamp(), "Screens for onboarding")
    design["attendees"] = ["Ann Lee", "Sam Ortiz"]
    roadmap = qd.note("Roadmap sync", (now - datetime.timedelta(days=1)).timestamp(), "Next quarter")
    roadmap["attendees"] = ["Ann Lee"]
    lunch = qd.note("Lunch plans", (now - datetime.timedelta(days=2)).timestamp(), "Tacos")
    lunch["attendees"] = ["Annika Berg"]
    return [design, roadmap, lunch]


def road(program, workdir):
    frame = program.start_signed_in(seeded_notes())

    qd.step(1, "People in the toolbar opens the people list")
    qd.press(qd.find(frame, "People", "push button"))
    people = qd.find(frame, "People", "list")
    qd.wait_until("everyone met", lambda: all(
        name in qd.names_under(people, "list item") for name in ("Ann Lee", "Sam Ortiz", "Annika Berg")), 10)

    qd.step(2, "typing ann keeps the Anns")
    field = qd.find(frame, "Search people", "text")
    qd.click_on(field)
    qd.type_text("ann")
    qd.wait_until("only the Anns", lambda: (lambda rows: "Ann Lee" in rows and "Annika Berg" in rows and
                                            "Sam Ortiz" not in rows)(qd.names_under(people, "list item")), 10)

    qd.step(3, "Ann Lee's page lists her two meetings")
    qd.click_on(qd.find(people, "Ann Lee", "list item"))
    qd.find(frame, "Meetings (2)", "list item", 10)

    qd.step(4, "the first meeting opens its note")
    qd.click_on(qd.find(frame, "Design review", "list item"))
    title = qd.find(frame, "Title", "text", 10)
    qd.wait_until("the note's title", lambda: qd.text_of(title) == "Design review", 10)
    print("people road: all steps passed", flush=True)


if __name__ == "__main__":
    sys.exit(qd.run_road("people-road", road))
