#pragma once
// Far-end recordings with known speaker turns, made from synthetic voices:
// each sentence is spoken once per voice with espeak-ng and converted to the
// capture format with sox (no dither); recordings are those clips laid end to
// end with 0.4 s of silence between turns. Clips and recordings are kept in a
// cache folder shared by every test program of one run (the test services'
// scratch folder), guarded by a lock file, so each is made once.
#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

namespace speakerfixtures {

constexpr int kSampleRate = 16000;
constexpr double kGapSeconds = 0.4;

// The three test voices, in speaker order.
inline const QStringList& voices() {
    static const QStringList list{QStringLiteral("en-us+m3"), QStringLiteral("en-us+f2"),
                                  QStringLiteral("en-us+klatt")};
    return list;
}

// About five seconds each when spoken.
inline const QStringList& sentences() {
    static const QStringList list{
        QStringLiteral("Thanks for joining, I wanted to walk through the numbers from last quarter first."),
        QStringLiteral("The shipping schedule slipped by two weeks because the supplier changed their packaging."),
        QStringLiteral("I think we should ask the design team before we promise anything to the customer."),
        QStringLiteral("Our support queue doubled after the release, mostly questions about the new login page."),
        QStringLiteral("Could you send me the draft by Friday, so I can read it over the weekend?"),
        QStringLiteral("The warehouse in the north is running out of space and needs a second shift."),
        QStringLiteral("We measured the battery life again and it is still twenty percent below the target."),
        QStringLiteral("Let me share my screen and show you the chart that the finance group prepared."),
        QStringLiteral("Honestly the old process worked better, even if it looked slower on paper."),
        QStringLiteral("The marketing budget for the spring campaign was approved yesterday afternoon."),
        QStringLiteral("I spoke with the landlord, and the office lease can be extended for another year."),
        QStringLiteral("Most of the bugs we found last week came from the payment service timing out."),
        QStringLiteral("Before we move on, does anyone have questions about the hiring plan for the summer?"),
        QStringLiteral("The training sessions were popular, so we will run three more in the autumn."),
        QStringLiteral("Our biggest risk right now is that the contract with the vendor ends in March."),
        QStringLiteral("I would rather test the change with a small group of users before the launch."),
        QStringLiteral("The new printer on the third floor keeps jamming whenever somebody prints labels."),
        QStringLiteral("We should celebrate the team that finished the migration a whole month early."),
        QStringLiteral("Sales in the western region grew steadily, while the coastal stores stayed flat."),
        QStringLiteral("Remember that the building will be closed on Monday for the electrical inspection."),
        QStringLiteral("The survey results suggest that customers care most about quick and friendly answers."),
        QStringLiteral("I am not convinced the forecast is right, the assumptions look far too optimistic."),
        QStringLiteral("Please update the shared document with your estimates by the end of the day."),
        QStringLiteral("That sounds good to me, let us meet again next Tuesday at the same time."),
    };
    return list;
}

// A reference turn, in seconds of the recording.
struct Turn {
    double start = 0;
    double end = 0;
    int speaker = 0;  // index into voices()
};

struct Recording {
    QString path;  // capture-format PCM
    double seconds = 0;
    std::vector<Turn> turns;
};

// Named after the voices and sentences, so a cache left by an older list is
// never mistaken for this one.
inline QString cacheDirectory() {
    const QByteArray scratch = qgetenv("QUILLMERE_TEST_SCRATCH");
    const QString base = scratch.isEmpty() ? QDir::tempPath() + QStringLiteral("/quillmere-speaker-fixtures")
                                           : QString::fromLocal8Bit(scratch) + QStringLiteral("/speaker-fixtures");
    const QByteArray material = (voices() + sentences()).join(QLatin1Char('\n')).toUtf8();
    const QString dir =
        base + QStringLiteral("/") +
        QString::fromLatin1(QCryptographicHash::hash(material, QCryptographicHash::Sha256).toHex().left(12));
    QDir().mkpath(dir);
    return dir;
}

// Holds the cache's lock file while fixtures are made or read.
class CacheLock {
public:
    CacheLock() : lock_(cacheDirectory() + QStringLiteral("/.lock")) {
        lock_.setStaleLockTime(0);
        if (!lock_.lock()) throw std::runtime_error("could not lock the speech fixture cache");
    }

private:
    QLockFile lock_;
};

inline std::vector<std::int16_t> readPcm(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    std::vector<std::int16_t> samples(static_cast<std::size_t>(bytes.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = qFromLittleEndian<std::int16_t>(bytes.constData() + 2 * i);
    return samples;
}

// Written whole, then renamed into place; no flush to disk, which only slows
// a busy test machine down.
inline bool writePcm(const QString& path, const std::vector<std::int16_t>& samples) {
    QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < samples.size(); ++i) qToLittleEndian<std::int16_t>(samples[i], bytes.data() + 2 * i);
    const QString temporary = path + QStringLiteral(".%1.tmp").arg(QCoreApplication::applicationPid());
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) return false;
    file.close();
    // Replaces atomically, even when another process got there first.
    return std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
}

inline QString clipPath(int voice, int sentence) {
    return QStringLiteral("%1/clip-%2-%3.pcm").arg(cacheDirectory()).arg(voice).arg(sentence);
}

// Speaks the missing clips, a few at a time: espeak-ng piped into sox.
// Call with the cache locked.
inline void makeClips(const std::vector<std::pair<int, int>>& wanted) {
    struct Job {
        QString path;
        std::unique_ptr<QProcess> speak, convert;
    };
    std::vector<std::pair<int, int>> missing;
    for (const auto& w : wanted)
        if (!QFile::exists(clipPath(w.first, w.second)) &&
            std::find(missing.begin(), missing.end(), w) == missing.end())
            missing.push_back(w);
    constexpr std::size_t kAtOnce = 4;
    for (std::size_t from = 0; from < missing.size(); from += kAtOnce) {
        std::vector<Job> jobs;
        for (std::size_t i = from; i < std::min(from + kAtOnce, missing.size()); ++i) {
            const auto [voice, sentence] = missing[i];
            Job job{clipPath(voice, sentence), std::make_unique<QProcess>(), std::make_unique<QProcess>()};
            job.speak->setStandardOutputProcess(job.convert.get());
            job.speak->start(QStringLiteral("espeak-ng"), {QStringLiteral("-v"), voices().at(voice),
                                                           QStringLiteral("--stdout"), sentences().at(sentence)});
            job.convert->start(QStringLiteral("sox"),
                               {QStringLiteral("-D"), QStringLiteral("-t"), QStringLiteral("wav"), QStringLiteral("-"),
                                QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                                QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                                QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"),
                                job.path + QStringLiteral(".tmp")});
            jobs.push_back(std::move(job));
        }
        for (Job& job : jobs) {
            const bool spoke = job.speak->waitForFinished(60000) && job.speak->exitCode() == 0;
            const bool converted = job.convert->waitForFinished(60000) && job.convert->exitCode() == 0;
            if (!spoke || !converted || !QFile::rename(job.path + QStringLiteral(".tmp"), job.path))
                throw std::runtime_error("espeak-ng or sox failed to make a speech clip");
        }
    }
}

// One sentence in one voice, without the silence espeak-ng leaves around it.
// After makeClips; a clip never changes once it is in place.
inline std::vector<std::int16_t> clip(int voice, int sentence) {
    std::vector<std::int16_t> samples = readPcm(clipPath(voice, sentence));
    const auto audible = [](std::int16_t s) { return std::abs(static_cast<int>(s)) > 100; };
    const auto first = std::find_if(samples.begin(), samples.end(), audible);
    const auto last = std::find_if(samples.rbegin(), samples.rend(), audible).base();
    if (first >= last) throw std::runtime_error("a speech clip came out silent");
    return std::vector<std::int16_t>(first, last);
}

// Lays the turns (voice, sentence) end to end, cut at `totalSeconds`, and
// keeps the recording in the cache under `name`.
inline Recording build(const QString& name, const std::vector<std::pair<int, int>>& order, double totalSeconds) {
    // The lock covers making the clips only; a recording is written under a
    // name of this process and renamed into place, so a long one holds nobody up.
    {
        CacheLock lock;
        makeClips(order);
    }
    Recording recording;
    recording.path = cacheDirectory() + QStringLiteral("/") + name + QStringLiteral(".pcm");
    const auto total = static_cast<std::size_t>(totalSeconds * kSampleRate);
    const auto gap = static_cast<std::size_t>(kGapSeconds * kSampleRate);
    std::vector<std::int16_t> pcm;
    const bool cached = QFile::exists(recording.path);
    if (!cached) pcm.reserve(total);
    std::vector<std::vector<std::int16_t>> clips(static_cast<std::size_t>(voices().size() * sentences().size()));
    std::size_t at = 0;
    for (const auto& [voice, sentence] : order) {
        if (at >= total) break;
        auto& samples = clips[static_cast<std::size_t>(voice * sentences().size() + sentence)];
        if (samples.empty()) samples = clip(voice, sentence);
        const std::size_t end = std::min(at + samples.size(), total);
        recording.turns.push_back(
            Turn{static_cast<double>(at) / kSampleRate, static_cast<double>(end) / kSampleRate, voice});
        if (!cached) pcm.insert(pcm.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(end - at));
        at = std::min(end + gap, total);
        if (!cached) pcm.resize(at, 0);
    }
    if (!cached) {
        pcm.resize(total, 0);
        if (!writePcm(recording.path, pcm)) throw std::runtime_error("could not write a speech fixture");
    }
    recording.seconds = static_cast<double>(total) / kSampleRate;
    return recording;
}

// Sentence turns alternating between the given voices, about two minutes.
inline Recording alternating(const std::vector<int>& voiceOrder, double totalSeconds = 120) {
    std::vector<std::pair<int, int>> order;
    QString name = QStringLiteral("alternating");
    for (int v : voiceOrder) name += QStringLiteral("-%1").arg(v);
    for (int i = 0; i < 2 * sentences().size(); ++i)
        order.emplace_back(voiceOrder[static_cast<std::size_t>(i) % voiceOrder.size()], i % sentences().size());
    return build(name + QStringLiteral("-%1s").arg(totalSeconds), order, totalSeconds);
}

// The three voices' sentences in a shuffled order (no voice twice in a row),
// `totalSeconds` long.
inline Recording shuffled(double totalSeconds, std::uint32_t seed = 7) {
    std::mt19937 random(seed);
    std::vector<std::pair<int, int>> order;
    int previous = -1;
    const auto turns = static_cast<std::size_t>(totalSeconds / 3.0) + 1;  // more than enough
    while (order.size() < turns) {
        int voice = static_cast<int>(random() % 3);
        if (voice == previous) voice = (voice + 1 + static_cast<int>(random() % 2)) % 3;
        order.emplace_back(voice, static_cast<int>(random() % static_cast<std::uint32_t>(sentences().size())));
        previous = voice;
    }
    return build(QStringLiteral("shuffled-%1-%2s").arg(seed).arg(totalSeconds), order, totalSeconds);
}

inline QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace speakerfixtures
