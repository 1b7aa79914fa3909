#pragma once
// A library of generated one-hour meetings (720 lines, notes and a summary:
// about 165 KB of JSON each) in the SQLite store, as a user with years of
// meetings has it. "zanzibarite" is in the notes of one meeting; "honestly"
// only in lines, a dozen in every meeting. QUILLMERE_LIBRARY_BENCH_SESSIONS
// sets the library's size; QUILLMERE_LIBRARY_BENCH_DIR keeps it between runs
// (it is made there once and reused: keep one folder per size).
#include "sessions/SQLiteSessionStore.h"
#include "sessions/Session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <iterator>
#include <random>

namespace benchscale {

inline int librarySize(int fallback) {
    const int n = qEnvironmentVariableIntValue("QUILLMERE_LIBRARY_BENCH_SESSIONS");
    return n > 0 ? n : fallback;
}

inline const char* const kScaleWords[] = {
    "the",    "we",      "should", "look",   "at", "numbers", "before", "next",    "week",    "and",    "then",
    "decide", "whether", "to",     "ship",   "it", "think",   "that",   "makes",   "sense",   "budget", "design",
    "review", "team",    "sales",  "follow", "up", "with",    "them",   "release", "planning"};

inline QString scaleSentence(std::mt19937& rng, int chars) {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kScaleWords) - 1);
    QString s;
    while (s.size() < chars) {
        if (!s.isEmpty()) s += QLatin1Char(' ');
        s += QString::fromLatin1(kScaleWords[pick(rng)]);
    }
    return s;
}

// `hours` of meeting number `index` in a library of `count`: a line every 5 s,
// with word timings when asked.
inline sessions::Session scaleMeeting(int index, int count, int hours = 1, bool words = false) {
    using sessions::Session;
    std::mt19937 rng(unsigned(index) * 7919u + 1u);
    Session s = Session::makeNew(core::Date(600000000.0 + index * 86400.0), QStringLiteral("DEVICE"));
    s.title = QStringLiteral("Weekly sync %1").arg(index);
    s.endedAt = core::Date(600000000.0 + index * 86400.0 + hours * 3600);
    s.attendees = {QStringLiteral("ana@example.com"), QStringLiteral("bo@example.com")};
    s.notes = scaleSentence(rng, 1000);
    s.summary = scaleSentence(rng, 2000);
    // The one word found in one note only.
    if (index == 1234 % count) s.notes += QStringLiteral(" zanzibarite");
    const QString speakers[] = {QStringLiteral("You"), QStringLiteral("Speaker 1"), QStringLiteral("Priya")};
    for (int i = 0; i < 720 * hours; ++i) {
        Session::Segment seg;
        seg.track = i % 3 == 0 ? Session::Track::you : Session::Track::them;
        seg.speaker = speakers[i % 3];
        if (seg.track == Session::Track::them) seg.speakerId = i % 3;
        seg.text = scaleSentence(rng, 85);
        // A word said in every meeting and written nowhere else.
        if (i % 60 == 30) seg.text += QStringLiteral(" honestly");
        seg.startMs = i * 5000;
        seg.endMs = i * 5000 + 4500;
        if (words) {
            std::vector<Session::WordTiming> timings;
            std::int64_t t = seg.startMs;
            for (const QString& w : seg.text.split(QLatin1Char(' '))) timings.push_back({w, t, t += 250});
            seg.words = std::move(timings);
        }
        s.segments.push_back(std::move(seg));
    }
    return s;
}

// The library's meetings saved one by one (and the six-hour one), as a
// library grows or a sync pulls it; the index's worker keeps up meanwhile.
inline void saveLibrary(sessions::SQLiteSessionStore& store, int count) {
    for (int i = 0; i < count; ++i) store.save(scaleMeeting(i, count));
    store.save(scaleMeeting(count, count, 6));
}

inline QString databaseIn(const QString& base) {
    return QDir(sessions::SessionStore::applicationFolder(base))
        .filePath(QString::fromLatin1(sessions::SQLiteSessionStore::kDatabaseName));
}

inline double vmRssMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ')[0].toDouble() / 1024.0;
    return 0;
}

// The library's database, made once per run, or once for good in
// QUILLMERE_LIBRARY_BENCH_DIR (kept there and reused by the next runs).
struct ScaleLibrary {
    QTemporaryDir temporary;
    QString path = qEnvironmentVariable("QUILLMERE_LIBRARY_BENCH_DIR", temporary.path());
    int count;
    explicit ScaleLibrary(int size) : count(size) {
        if (QFileInfo::exists(databaseIn(path))) return;
        sessions::SQLiteSessionStore store(path);
        saveLibrary(store, count);
        store.waitForBackgroundWork();
    }
};

}  // namespace benchscale
