#pragma once
// What the whole-road recording test and benchmark share: spoken tracks made
// with espeak-ng and sox, a detector that never reports the meeting's end, and
// a state object over a folder of its own with the real store, journal,
// capture and engine. Needs the test services' sound server.
#include "app/AppState.h"
#include "meetings/MeetingDetector.h"
#include "platform/PulseTestTools.h"
#include "sessions/ActiveSessionJournal.h"
#include "sessions/SQLiteSessionStore.h"
#include "transcription/MuseConfig.h"
#include "transcription/SpeechFixtures.h"

#include <QFile>
#include <QProcessEnvironment>

#include <functional>
#include <memory>
#include <utility>

namespace meetingroad {

// Watches nothing: the recording runs until the test stops it. A real detector
// would see no meeting application holding the microphone and end it early.
class QuietDetector final : public meetings::MeetingDetector {
public:
    void start(DetectHandler) override {}
    void stop() override {}
    void watchSourceIdle(IdleHandler) override {}
    void watchEnd(DiagnosticHandler, std::function<void()>, std::function<void()>) override {}
    void stopWatchingEnd() override {}
};

// The warm-up phrase gives each decoder its first, uncounted utterance.
inline const QString kWarmUp = QStringLiteral("hello everyone");

// Sentences the on-device model recognises well from espeak-ng.
inline const QStringList& youSentences() {
    static const QStringList s{QStringLiteral("let us get started"), QStringLiteral("what do you think about it"),
                               QStringLiteral("i will send you the report")};
    return s;
}
inline const QStringList& themSentences() {
    static const QStringList s{QStringLiteral("see you next week"), QStringLiteral("any questions so far"),
                               QStringLiteral("the project is on track")};
    return s;
}

struct SpokenTrack {
    QString wav;           // 48 kHz stereo: what is played
    QByteArray pcm;        // 16 kHz mono: what the engine is fed directly
    QStringList expected;  // the words of the counted sentences
    double seconds = 0;
};

// `texts` spoken one after another, text i by `voiceOf(i)`: `lead` s of
// silence, then each clip followed by `gap` s of silence and the last by
// `tail` s. The words of the texts from `counted` on are expected. Empty when
// the tools fail.
inline SpokenTrack spokenClips(const QStringList& texts, const std::function<QString(int)>& voiceOf, double lead,
                               double gap, double tail, const QString& dir, const QString& name, int counted) {
    SpokenTrack track;
    QStringList padded;
    for (int i = 0; i < texts.size(); ++i) {
        const QString clip = QStringLiteral("%1/%2-%3.wav").arg(dir, name).arg(i);
        const QString pad = QStringLiteral("%1/%2-%3-padded.wav").arg(dir, name).arg(i);
        if (!pulsetest::makeSpeech(texts[i], clip, voiceOf(i), sttfixtures::kWordsPerMinute)) return {};
        int rc = 0;
        pulsetest::run(QStringLiteral("sox"),
                       {clip, pad, QStringLiteral("pad"), QString::number(i == 0 ? lead : 0),
                        QString::number(i + 1 == texts.size() ? tail : gap)},
                       &rc);
        if (rc != 0) return {};
        padded.append(pad);
        if (i >= counted) track.expected += sttfixtures::words(texts[i]);
    }
    track.wav = QStringLiteral("%1/%2.wav").arg(dir, name);
    int rc = 0;
    pulsetest::run(QStringLiteral("sox"), padded + QStringList{track.wav}, &rc);
    if (rc != 0) return {};
    const QString raw = QStringLiteral("%1/%2.raw").arg(dir, name);
    pulsetest::run(QStringLiteral("sox"),
                   {QStringLiteral("-D"), track.wav, QStringLiteral("-r"), QStringLiteral("16000"),
                    QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                    QStringLiteral("-e"), QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"),
                    raw},
                   &rc);
    QFile f(raw);
    if (rc != 0 || !f.open(QIODevice::ReadOnly)) return {};
    track.pcm = f.readAll();
    track.seconds = static_cast<double>(track.pcm.size()) / 32000.0;
    return track;
}

// `lead` s of silence, the warm-up phrase, then the sentences, in the voice
// the engine recognises best; each clip followed by `gap` s of silence and
// the last by `tail` s. Empty when the tools fail.
inline SpokenTrack spokenTrack(const QStringList& sentences, double lead, double gap, double tail, const QString& dir,
                               const QString& name) {
    return spokenClips(
        QStringList{kWarmUp} + sentences, [](int) { return sttfixtures::kVoice; }, lead, gap, tail, dir, name, 1);
}

// Turns of several voices, turn i by voices[i % voices.size()], without the
// warm-up phrase: a short phrase on its own is not long enough to be told
// apart as anyone's voice.
inline SpokenTrack spokenTurns(const QStringList& turns, const QStringList& voices, double lead, double gap,
                               double tail, const QString& dir, const QString& name) {
    return spokenClips(
        turns, [&](int i) { return voices[i % voices.size()]; }, lead, gap, tail, dir, name, 0);
}

// This process's environment without the switches that change the engine or the tap.
inline QProcessEnvironment plainEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QString::fromLatin1(transcription::MuseConfig::kStubKey));
    env.remove(QStringLiteral("QUILLMERE_TAP_BUNDLE_ID"));
    return env;
}

// What roadState builds over: SQLite store and journal in `folder`, the
// default capture, a detector that stays quiet. Add to it before building.
inline app::AppState::Dependencies roadDependencies(const QString& folder, core::Settings& settings,
                                                    const QProcessEnvironment& env) {
    app::AppState::Dependencies d;
    d.store = std::make_shared<sessions::SQLiteSessionStore>(folder);
    d.journal = std::make_shared<sessions::ActiveSessionJournal>(folder);
    d.settings = &settings;
    d.environment = env;
    d.baseDirectory = folder;
    d.detector = std::make_shared<QuietDetector>();
    d.deviceIdentifier = [] { return QStringLiteral("ROAD-DEVICE"); };
    return d;
}

// A state object over `folder` (roadDependencies) with the test harness's
// engine rules (on-device, or the demo script when the environment switches
// live transcription off).
inline std::unique_ptr<app::AppState> roadState(app::AppState::Dependencies d) {
    return std::make_unique<app::AppState>(std::move(d), app::AppState::Options{true});
}

inline std::unique_ptr<app::AppState> roadState(const QString& folder, core::Settings& settings,
                                                const QProcessEnvironment& env,
                                                app::AppState::Dependencies::TranscriberFactory transcriberFactory = {},
                                                app::AppState::Dependencies::AfterMeeting afterMeeting = {}) {
    app::AppState::Dependencies d = roadDependencies(folder, settings, env);
    d.transcriberFactory = std::move(transcriberFactory);
    d.afterMeeting = std::move(afterMeeting);
    return roadState(std::move(d));
}

// Speech played into the private sound server: "you" into the "micfeed"
// source, the far end into the "meet" sink, each as soon as its capture runs.
struct TrackPlayers {
    std::unique_ptr<pulsetest::Player> you;
    std::unique_ptr<pulsetest::Player> them;
    bool started() const { return you && them; }
    bool finished() const { return started() && !you->isRunning() && !them->isRunning(); }
};

// Starts `players` when `state`'s capture of each track starts (connect before startSession).
inline void playWhenCapturing(app::AppState& state, TrackPlayers& players, QString youWav, QString themWav) {
    app::LiveMeeting& live = state.live();
    QObject::connect(&live, &app::LiveMeeting::micStatusChanged, &state, [&live, &players, youWav] {
        if (!players.you && live.micStatus() == capture::CaptureStatus::capturing)
            players.you = std::make_unique<pulsetest::Player>(youWav, QStringLiteral("micfeed"));
    });
    QObject::connect(&live, &app::LiveMeeting::systemAudioStatusChanged, &state, [&live, &players, themWav] {
        if (!players.them && live.systemAudioStatus() == capture::SystemAudioStatus::capturing)
            players.them = std::make_unique<pulsetest::Player>(themWav, QStringLiteral("meet"));
    });
}

// Every recognised word of one track of a note.
inline QStringList wordsOf(const sessions::Session& session, sessions::Session::Track track) {
    QStringList words;
    for (const sessions::Session::Segment& s : session.segments)
        if (s.track == track) words += sttfixtures::words(s.text);
    return words;
}

}  // namespace meetingroad
