// The people list over a large library: a refresh after one note changed
// (what the window pays), the cold build at launch, the notes that link to a
// person, resolving a typed name to a person link; the enrichment from the
// company directory and account links, the search per keystroke, speaker
// candidates, and what a directory refresh costs the main thread.
#include "people/PeopleDirectory.h"
#include "people/PeopleLinkResolver.h"
#include "people/PeopleLinks.h"
#include "people/PeopleMemo.h"
#include "people/PeopleSources.h"
#include "server/SyncTransport.h"
#include "support/AppStateTestSupport.h"

#include "QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QEventLoop>

#include <ctime>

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

// People met in notes, keyed by address, `n` of them, each in a few notes.
people::PersonList metPeople(int n, int notes) {
    people::PersonList list;
    list.reserve(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        people::Person p;
        p.id = QStringLiteral("email:") + castEmail(i);
        p.displayName = i % 5 == 0 ? castEmail(i) : castName(i);
        p.emails = {castEmail(i)};
        for (int k = 0; k < 1 + i % 7; ++k)
            p.sessionIDs.append(QStringLiteral("NOTE-%1").arg((i * 13 + k * 101) % notes));
        p.lastSeen = core::Date(600000000.0 + i);
        list.push_back(std::move(p));
    }
    return list;
}

// `n` colleagues with the addresses of the even people (the first 2,500 of
// them met), or, with `offset`, addresses nobody has met.
people::DirectoryList colleagues(int n, int variant = 0, int offset = 0) {
    people::DirectoryList list;
    list.reserve(n);
    for (int i = 0; i < n; ++i) {
        people::DirectoryPerson d;
        d.id = QStringLiteral("d%1").arg(i);
        d.email = castEmail(offset + i * 2);
        d.name = castName(i * 2 + variant);
        d.title = QStringLiteral("Engineer");
        d.department = i % 10 == 0 ? QStringLiteral("Research") : QStringLiteral("Sales");
        d.photoURL = QStringLiteral("https://img.example.com/%1.png").arg(i);
        d.state = QStringLiteral("active");
        list.append(std::move(d));
    }
    return list;
}

void BM_PeopleEnrich(benchmark::State& bench) {
    const people::PersonList list = metPeople(5000, kNotes);
    const people::DirectoryList directory = colleagues(10000);
    people::AccountLinks accounts;
    for (int i = 0; i < 2000; ++i)
        accounts.insert(castEmail(i * 3),
                        people::QuillmereAccount{QStringLiteral("user-%1").arg(i), QStringLiteral("h%1").arg(i),
                                                 castName(i * 3), std::nullopt});
    std::size_t size = 0;
    for (auto _ : bench) {
        bench.PauseTiming();
        people::PersonList copy = list;  // the refresh hands its fresh build over
        bench.ResumeTiming();
        people::PersonList enriched = PeopleDirectory::enrich(std::move(copy), directory, accounts, castEmail(0));
        bench.PauseTiming();
        size = enriched.size();
        enriched = {};  // its release is not the enrichment's
        bench.ResumeTiming();
    }
    bench.counters["people"] = double(size);
}
BENCHMARK(BM_PeopleEnrich)->Unit(benchmark::kMillisecond);

// One keystroke of the mention picker over 15,000 people (5,000 met, 10,000
// colleagues not met yet); the query changes each time.
void BM_PeopleSearch(benchmark::State& bench) {
    const people::PersonList list =
        PeopleDirectory::enrich(metPeople(5000, kNotes), colleagues(10000, 1, 100000), {}, std::nullopt);
    const QStringList typed = {QStringLiteral("p"),    QStringLiteral("pe"),       QStringLiteral("per"),
                               QStringLiteral("pers"), QStringLiteral("person 1"), QStringLiteral("person 12"),
                               QStringLiteral("ex"),   QStringLiteral("person7")};
    const QSet<QString> preferred = {QStringLiteral("email:") + castEmail(12),
                                     QStringLiteral("email:") + castEmail(120)};
    int at = 0;
    std::size_t found = 0;
    for (auto _ : bench) {
        found = PeopleDirectory::search(list, typed[at], preferred).size();
        at = (at + 1) % int(typed.size());
    }
    bench.counters["people"] = double(list.size());
    bench.counters["found"] = double(found);
}
BENCHMARK(BM_PeopleSearch)->Unit(benchmark::kMillisecond);

void BM_PeopleFallbackCandidates(benchmark::State& bench) {
    people::NoteList notes;
    for (int i = 0; i < kNotes; ++i) {
        Session s;
        s.id = QStringLiteral("NOTE-%1").arg(i);
        s.createdAt = core::Date(600000000.0 + i * 3600.0);
        notes.append(std::make_shared<const Session>(std::move(s)));
    }
    const core::Date now(600000000.0 + kNotes * 3600.0);
    const people::PersonList list =
        PeopleDirectory::enrich(metPeople(5000, kNotes), colleagues(10000), {}, std::nullopt);
    std::size_t chosen = 0;
    for (auto _ : bench)
        chosen = PeopleDirectory::fallbackCandidates(list, notes, QStringLiteral("NOTE-9999"),
                                                     QStringLiteral("Research"), now)
                     .size();
    bench.counters["chosen"] = double(chosen);
}
BENCHMARK(BM_PeopleFallbackCandidates)->Unit(benchmark::kMillisecond);

// The server's answers without a network: a whole directory of 10,000, its
// names changed on every request so that every refresh publishes.
class CannedDirectoryTransport final : public server::SyncTransport {
public:
    QCoro::Task<server::SyncResponse> send(server::SyncRequest,
                                           std::shared_ptr<core::HttpCancellation> = nullptr) const override {
        const int variant = ++requests_ % 2;
        core::Json people = core::Json::array();
        for (const people::DirectoryPerson& d : colleagues(10000, variant)) people.push_back(d.toJson());
        const core::Json body = {{"org", {{"id", "org-1"}, {"name", "Acme"}}}, {"people", people}, {"serverTime", "w"}};
        co_return server::SyncResponse{200, core::toQString(body.dump())};
    }

private:
    mutable std::atomic<int> requests_{0};
};

double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000.0 + double(t.tv_nsec) / 1e6;
}

QCoro::Task<void> refreshThenQuit(people::PeopleSources& sources, QEventLoop& loop) {
    co_await sources.refreshDirectory();
    loop.quit();
}

// The main thread's CPU time of one directory refresh that applies 10,000
// people: the request, the merge, the cache write and the sort run on the
// people thread; the main thread takes the sorted list and publishes it.
void BM_PeopleDirectoryRefreshMainThread(benchmark::State& bench) {
    apptest::AppStateTestBed bed;
    auto transport = std::make_shared<const CannedDirectoryTransport>();
    people::PeopleSources sources(std::make_shared<people::PeopleAccountLinker>(
                                      transport, std::make_shared<people::InMemoryAccountLinkStore>(), bed.clock),
                                  std::make_shared<people::OrgDirectoryClient>(
                                      transport, std::make_shared<people::FileOrgDirectoryStore>(
                                                     bed.dir.file(QStringLiteral("org-directory.json")))),
                                  bed.clock);
    sources.signedIn(QStringLiteral("u1"));
    testsupport::waitUntil([&] { return sources.directory().size() == 10000; }, 60000);
    for (auto _ : bench) {
        // An event loop that sleeps while the people thread works, so only
        // what runs on the main thread counts.
        QEventLoop loop;
        const double before = threadCpuMs();
        refreshThenQuit(sources, loop);
        loop.exec();
        bench.SetIterationTime((threadCpuMs() - before) / 1000.0);
    }
    bench.counters["people"] = double(sources.directory().size());
}
BENCHMARK(BM_PeopleDirectoryRefreshMainThread)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

int main(int argc, char** argv) { return runBenchmarksWithQt(argc, argv); }
