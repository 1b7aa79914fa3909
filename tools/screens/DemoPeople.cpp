/*
 * Builds three notes, a company directory and a set of linked accounts that describe the same few
 * people. The email address is what ties them together: invitees, the named voice, the link in the
 * notes, the directory and the account key all carry it, so an address has to be spelled alike
 * everywhere. The note times count back from fixedNow().
 */
#include "DemoPeople.h"

#include "DemoLibrary.h"
#include "people/PeopleLinks.h"

#include <QUuid>

namespace demo {

namespace {

using sessions::Session;

// Makes a note without people, text or lines; peopleLibrary() adds those. The offset of 500 gives
// note 1 an id ending in 501, apart from the numbers that DemoLibrary.cpp uses for its notes.
Session demoPeopleNote(int n, const QString& title, double hoursAgo) {
    Session s;
    s.id = QStringLiteral("00000000-0000-4000-8000-%1").arg(500 + n, 12, 10, QLatin1Char('0'));
    s.title = title;
    s.createdAt = fixedNow().addingSeconds(-hoursAgo * 3600);
    s.editedAt = s.createdAt;
    s.endedAt = s.createdAt.addingSeconds(45 * 60);
    s.tracks = {Session::Track::you, Session::Track::them};
    s.editDeviceId = QStringLiteral("DEMO");
    return s;
}

sessions::Participant demoInvitee(const QString& name, const QString& email) {
    sessions::Participant p;
    p.name = name;
    p.email = email;
    return p;
}

// Appends in call order without sorting, so call it with rising times. atMs counts from the start
// of the note: 75000 is 1:15 and 3700000 is 1:01:40.
void demoSays(Session& s, const QString& speaker, std::int64_t voice, std::int64_t atMs, const QString& text) {
    Session::Segment seg;
    // The number is the line's place in its own note, from 1, so the first lines of two notes
    // share an id. The 9000 group keeps line ids apart from note ids, which have 8000 there.
    seg.id = QUuid(QStringLiteral("{00000000-0000-4000-9000-%1}").arg(s.segments.size() + 1, 12, 10, QLatin1Char('0')));
    seg.track = Session::Track::them;
    seg.speaker = speaker;
    seg.speakerId = voice;
    seg.text = text;
    seg.startMs = atMs;
    seg.endMs = atMs + 5000;
    s.segments.push_back(seg);
}

const QString kAnnEmail = QStringLiteral("ann.lee@example.com");

}  // namespace

std::vector<Session> peopleLibrary() {
    Session review = demoPeopleNote(1, QStringLiteral("Design review"), 2);
    review.participants = {demoInvitee(QStringLiteral("Ann Lee"), kAnnEmail),
                           demoInvitee(QStringLiteral("Sam Ortiz"), QStringLiteral("sam@example.com"))};
    demoSays(review, QStringLiteral("Ann Lee"), 1, 75000, QStringLiteral("The new onboarding screens are ready."));
    demoSays(review, QStringLiteral("Ann Lee"), 1, 1210000,
             QStringLiteral("Let's test the empty states with real data before we ship them."));
    demoSays(review, QStringLiteral("Ann Lee"), 1, 3700000, QStringLiteral("I'll send the notes round tonight."));
    // The user named the voice: her lines are hers by address, not a second "Ann Lee" by label.
    sessions::SpeakerAttribution named;
    // Must equal the voice number given to demoSays() above, as that is what joins the name and
    // address to her lines.
    named.speakerId = 1;
    named.name = QStringLiteral("Ann Lee");
    named.email = kAnnEmail;
    named.source = sessions::SpeakerAttribution::Source::user;
    named.state = sessions::SpeakerAttribution::State::confirmed;
    review.speakerAttributions = {named};

    Session roadmap = demoPeopleNote(2, QStringLiteral("Roadmap sync"), 27);
    roadmap.participants = {demoInvitee(QStringLiteral("Ann Lee"), kAnnEmail),
                            demoInvitee(QStringLiteral("Priya Raman"), QStringLiteral("priya@example.com"))};

    Session hiring = demoPeopleNote(3, QStringLiteral("Hiring plan"), 50);
    hiring.participants = {demoInvitee(QStringLiteral("Priya Raman"), QStringLiteral("priya@example.com")),
                           demoInvitee(QStringLiteral("Sam Ortiz"), QStringLiteral("sam@example.com"))};
    // Ann is not invited to this meeting; the link in the notes is her only tie to it. Its target
    // is "email:" followed by the address.
    hiring.notes = QStringLiteral("Ask ") +
                   people::PeopleLinks::link(QStringLiteral("Ann Lee"), QStringLiteral("email:") + kAnnEmail) +
                   QStringLiteral(" for the design role's portfolio brief.");
    // Already newest first, at 2, 27 and 50 hours back, so no sort is needed.
    return {review, roadmap, hiring};
}

// Ann and Priya are both here and in the notes, Marta and Theo only here, and Sam Ortiz only in
// the notes. Adding or removing a person changes which of these cases the demo covers.
people::DirectoryList peopleDirectory() {
    const auto colleague = [](const QString& id, const QString& name, const QString& email, const QString& title,
                              const QString& department) {
        people::DirectoryPerson p;
        p.id = id;
        p.name = name;
        p.email = email;
        p.title = title;
        p.department = department;
        p.state = QStringLiteral("active");
        return p;
    };
    return {colleague(QStringLiteral("d1"), QStringLiteral("Ann Lee"), kAnnEmail, QStringLiteral("Product designer"),
                      QStringLiteral("Design")),
            colleague(QStringLiteral("d2"), QStringLiteral("Priya Raman"), QStringLiteral("priya@example.com"),
                      QStringLiteral("Engineering manager"), QStringLiteral("Platform")),
            colleague(QStringLiteral("d3"), QStringLiteral("Marta Quinn"), QStringLiteral("marta@example.com"),
                      QStringLiteral("Finance lead"), QStringLiteral("Finance")),
            colleague(QStringLiteral("d4"), QStringLiteral("Theo Park"), QStringLiteral("theo@example.com"),
                      QStringLiteral("Support engineer"), QStringLiteral("Customer care"))};
}

people::AccountLinks peopleAccounts() {
    people::AccountLinks links;
    // Keyed by address, with Ann as the only entry, so the others appear without an account. The
    // last two fields are left empty.
    links.insert(kAnnEmail, people::QuillmereAccount{QStringLiteral("u-ann"), QStringLiteral("annlee"), {}, {}});
    return links;
}

}  // namespace demo
