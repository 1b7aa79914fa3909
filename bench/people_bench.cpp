// The people list over a large library: a refresh after one note changed
// (what the window pays), the cold build at launch, the notes that link to a
// person, and resolving a typed name to a person link.
#include "people/PeopleDirectory.h"
#include "people/PeopleLinkResolver.h"
#include "people/PeopleLinks.h"
#include "people/PeopleMemo.h"
#include "support/AppStateTestSupport.h"

#include "QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

namespace {

using people::PeopleDirectory;
using sessions::Session;

constexpr int kNotes = 10000;
constexpr int kCast = 300;
constexpr int kLines = 900;

QString castName(int i) { return QStringLiteral("Person %1 Example").arg(i); }
QString castEmail(int i) { return QStringLiteral("person%1@example.com").arg(i); }

const people::PeopleDirectory::SelfIdentity& me() {
    static const people::PeopleDirectory::SelfIdentity identity{QStringLiteral("Ann Lee"),
                                                                QStringLiteral("ann@example.com")};
    return identity;
}

// One-hour notes, three a day: the user and five of a cast of 300 invited,
// three of those named speakers, two more heard by their labels; 900 lines.
Session meetingNote(int index) {
    Session s;
    s.id = QStringLiteral("NOTE-%1").arg(index, 6, 10, QLatin1Char('0'));
    s.createdAt = core::Date(600000000.0 + (index / 3) * 86400.0 + (index % 3) * 3600.0);
    s.tracks = {Session::Track::you, Session::Track::them};
    s.title = QStringLiteral("Weekly sync");
    int cast[5];
    for (int k = 0; k < 5; ++k) cast[k] = (index * 7 + k * 61) % kCast;
    sessions::Participant self;
    self.name = me().name.value();
    self.email = me().email;
    self.role = sessions::Participant::Role::self;
    s.participants.push_back(self);
    for (int k = 0; k < 5; ++k) {
        sessions::Participant p;
        p.name = castName(cast[k]);
        p.email = castEmail(cast[k]);
        s.participants.push_back(p);
    }
    for (int k = 0; k < 3; ++k) {
        sessions::SpeakerAttribution a;
        a.speakerId = k;
        a.name = castName(cast[k]);
        a.email = castEmail(cast[k]);
        a.state = sessions::SpeakerAttribution::State::confirmed;
        s.speakerAttributions.push_back(a);
    }
    static const QString text = QStringLiteral("so the plan for this week is to finish the migration and ship it");
    QString labels[5];
    for (int k = 0; k < 5; ++k) labels[k] = k < 3 ? castName(cast[k]) : castName((cast[k] + 150) % kCast);
    static const QString you = QStringLiteral("You");
    s.segments.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        Session::Segment seg;
        seg.startMs = std::int64_t(i) * 4000;
        seg.endMs = seg.startMs + 3500;
        seg.text = text;
        if (i % 3 == 0) {
            seg.track = Session::Track::you;
            seg.speaker = you;
        } else {
            seg.track = Session::Track::them;
            seg.speakerId = i % 5;
            seg.speaker = labels[i % 5];
        }
        s.segments.push_back(std::move(seg));
    }
    return s;
}

// Built once for the whole run (about 1.5 GB).
const app::SessionList& meetingLibrary() {
    static const app::SessionList notes = [] {
        app::SessionList out;
        out.reserve(kNotes);
        for (int i = 0; i < kNotes; ++i) out.append(std::make_shared<const Session>(meetingNote(i)));
        return out;
    }();
    return notes;
}

// The first refresh at launch: every note read (on a few threads).
void BM_PeopleColdBuild(benchmark::State& bench) {
    const app::SessionList& notes = meetingLibrary();
    std::size_t people = 0;
    for (auto _ : bench) {
        people::PeopleMemo memo;
        people = memo.build(notes, me()).size();
        bench.PauseTiming();
        memo = people::PeopleMemo();  // its release is not the build's
        bench.ResumeTiming();
    }
    bench.counters["people"] = double(people);
}
BENCHMARK(BM_PeopleColdBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

// The pure build the remembered one is checked against, on one thread.
void BM_PeopleDirectoryBuild(benchmark::State& bench) {
    const app::SessionList& notes = meetingLibrary();
    for (auto _ : bench) benchmark::DoNotOptimize(PeopleDirectory::build(notes, me()));
}
BENCHMARK(BM_PeopleDirectoryBuild)->Unit(benchmark::kMillisecond)->Iterations(5);

// The remembered build alone, one note changed in place before each.
void BM_PeopleMemoAfterOneNoteChanged(benchmark::State& bench) {
    const app::SessionList& notes = meetingLibrary();
    people::PeopleMemo memo;
    memo.build(notes, me());
    int at = 0;
    for (auto _ : bench) {
        memo.noteChanged(notes[at]->id);
        at = (at + 37) % kNotes;
        benchmark::DoNotOptimize(memo.build(notes, me()));
    }
}
BENCHMARK(BM_PeopleMemoAfterOneNoteChanged)->Unit(benchmark::kMillisecond);

// What the main thread pays: a note's text changed (in place, as a keystroke
// or its save changes it), then the state object's refresh: the remembered
// build, the comparison with the published list, the addresses handed over.
void BM_PeopleRefreshAfterOneNoteChanged(benchmark::State& bench) {
    apptest::AppStateTestBed bed;
    auto state = apptest::AppStateTestBed::build(bed.dependencies());
    {
        app::SessionList copy = meetingLibrary();  // snapshots shared with the library
        state->library().setSessions(std::move(copy));
    }
    state->refreshPeople();
    int at = 0;
    QString text;
    for (auto _ : bench) {
        bench.PauseTiming();
        text += QLatin1Char('a');
        state->library().updateNotes(text, state->library().sessions()[at]->id);
        at = (at + 37) % kNotes;
        bench.ResumeTiming();
        state->refreshPeople();
    }
    bench.counters["people"] = double(state->people().people().size());
}
BENCHMARK(BM_PeopleRefreshAfterOneNoteChanged)->Unit(benchmark::kMillisecond);

// 10,000 notes of 2 KB of text, one in a hundred linking to the person.
void BM_PeopleMentions(benchmark::State& bench) {
    const people::Person person = [] {
        people::Person p;
        p.id = QStringLiteral("email:") + castEmail(42);
        p.displayName = castName(42);
        return p;
    }();
    people::NoteList notes;
    QString filler;
    while (filler.size() < 2000)
        filler += QStringLiteral("- talked about the migration plan and the release [[x|y]]\n");
    for (int i = 0; i < kNotes; ++i) {
        Session s;
        s.id = QStringLiteral("N%1").arg(i);
        const int linked = i % 100 == 0 ? 42 : (i % kCast == 42 ? 43 : i % kCast);
        s.notes = filler.left(1000) +
                  people::PeopleLinks::link(castName(linked), QStringLiteral("email:") + castEmail(linked)) +
                  filler.left(1000 - 60);
        notes.append(std::make_shared<const Session>(std::move(s)));
    }
    qsizetype found = 0;
    for (auto _ : bench) found = PeopleDirectory::mentions(person, notes).size();
    bench.counters["found"] = double(found);
}
BENCHMARK(BM_PeopleMentions)->Unit(benchmark::kMillisecond);

void BM_PeopleResolve(benchmark::State& bench) {
    people::PersonList list;
    for (int i = 0; i < kCast; ++i) {
        people::Person p;
        p.id = QStringLiteral("email:") + castEmail(i);
        p.displayName = castName(i);
        list.push_back(p);
    }
    people::PeopleLinkResolver resolver;
    resolver.update(list);
    const QString typed = QStringLiteral("  person 142 EXAMPLE\t");
    for (auto _ : bench) benchmark::DoNotOptimize(resolver.resolve(typed));
}
BENCHMARK(BM_PeopleResolve)->Unit(benchmark::kNanosecond);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
