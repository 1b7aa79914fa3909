// Voices learned in one meeting are recognised in the next: two recordings of
// the same three synthetic voices reading different sentences go through the
// diarizer, the shipped voice model and the memory, and the second meeting's
// speakers are proposed under the right names.
#include "SpeechFixtures.h"
#include "sessions/SpeakerAttributionRules.h"
#include "speakers/DspDiarizationPipeline.h"
#include "speakers/OnDeviceDiarizer.h"
#include "speakers/PCMFileVoiceAudio.h"
#include "speakers/PostHocAttribution.h"
#include "speakers/VoiceEmbedder.h"
#include "speakers/VoiceMatcher.h"
#include "speakers/VoiceMemoryStore.h"
#include "speakers/VoiceModelProvider.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <map>

using namespace speakers;
using namespace speakerfixtures;
using sessions::Participant;
using sessions::Session;
using Attribution = sessions::SpeakerAttribution;

namespace {

struct Invitee {
    QString name;
    QString email;
};
// One per fixture voice, in voice order.
const std::vector<Invitee> kPeople{
    {"Morgan Reyes", "morgan@example.org"}, {"Fiona Blake", "fiona@example.org"}, {"Kit Osei", "kit@example.org"}};

struct Meeting {
    QString path;  // the far-end recording
    Session session;
    std::vector<Span> spans;
    std::map<std::int64_t, int> voiceOf;  // diarized speaker → fixture voice, by most overlap
};

// The three voices reading sentences [first, first + count), turn about.
Meeting record(const QString& id, int first, int count) {
    // Pairs of voice and sentence. Every sentence is read by all three voices, with the starting
    // voice moving on by one each time: 0, 1, 2, then 1, 2, 0, then 2, 0, 1. No voice follows
    // itself, and twelve sentences make 36 turns.
    std::vector<std::pair<int, int>> order;
    for (int s = first; s < first + count; ++s)
        for (int k = 0; k < 3; ++k) order.emplace_back((s + k) % 3, s);
    const Recording recording = build(QStringLiteral("voice-memory-") + id, order, 240);

    std::vector<float> samples;
    // Dividing by 32768 maps the 16-bit samples, -32768 to 32767, into the range from -1 to just
    // below 1.
    for (std::int16_t s : readPcm(recording.path)) samples.push_back(static_cast<float>(s) / 32768.0f);
    Meeting m;
    m.path = recording.path;
    m.spans = PostHocAttribution::compacted(OnDeviceDiarizer::spans(DspDiarizationPipeline().run(samples)));

    std::map<std::int64_t, std::map<int, double>> overlap;
    for (const Span& span : m.spans) {
        // A negative speaker number marks a span without a speaker. It is neither counted as
        // overlap nor added to the session, so it can't be matched later.
        if (span.speakerId < 0) continue;
        for (const Turn& t : recording.turns) {
            // Spans are in milliseconds and turns in seconds. The shared time is the earlier end
            // minus the later start: a span of 1000–3000 and a turn of 2.5–4 s share 3000 - 2500 =
            // 500 ms. Zero or less means they don't meet.
            const double ms =
                std::min<double>(span.endMs, t.end * 1000) - std::max<double>(span.startMs, t.start * 1000);
            if (ms > 0) overlap[span.speakerId][t.speaker] += ms;
        }
        Session::Segment line;
        line.track = Session::Track::them;
        line.startMs = span.startMs;
        line.endMs = span.endMs;
        line.speakerId = span.speakerId;
        m.session.segments.push_back(line);
    }
    // An inner map exists only once some overlap was added, so the largest element is always there
    // to read. A speaker who met no turn gets no entry, and the later at() throws for it.
    for (const auto& [speaker, byVoice] : overlap)
        m.voiceOf[speaker] = std::max_element(byVoice.begin(), byVoice.end(), [](auto& a, auto& b) {
                                 return a.second < b.second;
                             })->first;

    m.session.id = id;
    // The user is listed along with the invitees, as in a real meeting, and must not be offered as
    // a far-end voice.
    Participant me;
    me.name = QStringLiteral("Me");
    me.role = Participant::Role::self;
    m.session.participants.push_back(me);
    for (const Invitee& person : kPeople) {
        Participant p;
        p.name = person.name;
        p.email = person.email;
        p.rsvp = Participant::RSVP::accepted;
        m.session.participants.push_back(p);
    }
    return m;
}

}  // namespace

TEST(VoiceMemoryEndToEnd, VoicesLearnedInOneMeetingNameTheSpeakersOfTheNext) {
    testsupport::TempDir dir;
    core::HttpClient http;
    VoiceModelSources sources;
    sources.root = dir.file(QStringLiteral("models"));
    sources.hubBase = QUrl();  // the shipped copy is all there is
    VoiceModelProvider provider(sources, http);
    const VoiceEmbedder embedder(testsupport::runTask(provider.load()));
    VoiceMemoryStore store(dir.file(QStringLiteral("voice-memory.json")));

    // Meeting A: embedded, recorded, and every speaker confirmed by the user.
    Meeting a = record(QStringLiteral("A"), 0, 12);
    const VoiceEmbedder::Voices voicesA = embedder.clusterEmbeddings(PCMFileVoiceAudio(dir.path() + "/none"), a.spans);
    EXPECT_TRUE(voicesA.empty());  // an unreadable file gives nothing, and no failure
    const VoiceEmbedder::Voices embeddedA = embedder.clusterEmbeddings(PCMFileVoiceAudio(a.path), a.spans);
    // More than three is allowed because the diarizer may split one voice into several speakers.
    // Each is confirmed under its fixture voice's name, and since a person keeps one exemplar per
    // meeting, the memory still ends with three people.
    ASSERT_GE(embeddedA.size(), 3u);
    // Has to come before the learning below: learn takes no voice itself but looks up the cluster
    // recorded for this session and speaker.
    store.recordPending(a.session.id, embeddedA);
    for (const auto& [speaker, voice] : embeddedA) {
        const Invitee& who = kPeople[static_cast<std::size_t>(a.voiceOf.at(speaker))];
        Attribution confirmed;
        confirmed.speakerId = speaker;
        confirmed.name = who.name;
        confirmed.email = who.email;
        confirmed.source = Attribution::Source::user;
        confirmed.state = Attribution::State::confirmed;
        const auto pending = store.pending(a.session.id);
        const auto it = pending.find(speaker);
        const VoiceMatcher::LearningKey key = VoiceMatcher::learningKey(
            confirmed, it == pending.end() ? std::nullopt : std::optional(it->second), store.people());
        // The move comes before the learning because adopt only fills a free key. If the voice
        // were learned first, it would occupy the new key and the person under the old one would
        // stay behind.
        if (key.adopt) store.adopt(*key.adopt, key.key);
        EXPECT_TRUE(store.learn(a.session.id, speaker, key.key, confirmed.name));
    }
    EXPECT_EQ(store.people().size(), 3u);

    // Meeting B: the same people saying other things.
    Meeting b = record(QStringLiteral("B"), 12, 12);
    const VoiceEmbedder::Voices embeddedB = embedder.clusterEmbeddings(PCMFileVoiceAudio(b.path), b.spans);
    store.recordPending(b.session.id, embeddedB);
    // Meeting B is only pending, not learned, so its speakers are compared with meeting A's
    // exemplars alone. That is why the evidence below speaks of one earlier meeting.
    const VoiceMatcher::Attributions proposals = VoiceMatcher::proposals(b.session, store.pending(b.session.id), store);
    ASSERT_EQ(proposals.size(), 3u);
    // How many namings are strong enough to be automatic depends on the measured scores, so the
    // split is counted, not fixed, and then compared with the diagnostics line. The names
    // themselves must be right in either state.
    int automatic = 0;
    for (const Attribution& p : proposals) {
        // The expected person comes from the overlap with the recording's known turns, not from
        // the speaker number, as the diarizer may number the same voices differently in each
        // meeting.
        const Invitee& who = kPeople[static_cast<std::size_t>(b.voiceOf.at(p.speakerId))];
        EXPECT_EQ(p.name, who.name) << p.evidence->toStdString() << " " << *p.confidence;
        EXPECT_EQ(p.email, who.email);
        EXPECT_EQ(p.source, Attribution::Source::voice);
        EXPECT_EQ(p.evidence, QStringLiteral("sounds like ") + who.name + QStringLiteral(" (1 earlier meeting)"));
        automatic += p.state == Attribution::State::automatic ? 1 : 0;
        std::printf("speaker %lld → %s, %.3f, %s\n", static_cast<long long>(p.speakerId), qPrintable(p.name),
                    *p.confidence, p.state == Attribution::State::automatic ? "automatic" : "suggested");
    }
    EXPECT_TRUE(VoiceMatcher::apply(proposals, b.session));
    EXPECT_EQ(
        b.session.diagnostics.last(),
        QStringLiteral("[end] Voices: %1 named, %2 suggested from voice memory").arg(automatic).arg(3 - automatic));
    for (const Attribution& p : proposals) {
        const auto applied = std::find_if(b.session.speakerAttributions.begin(), b.session.speakerAttributions.end(),
                                          [&](const Attribution& x) { return x.speakerId == p.speakerId; });
        // Fatal, because the next check reads through the iterator.
        ASSERT_NE(applied, b.session.speakerAttributions.end());
        EXPECT_EQ(applied->name, p.name);
    }
}
