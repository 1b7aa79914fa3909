#pragma once
// The level meter of the live recording view: three small bars per track that
// move with the audio, and a warning flag when neither track has been heard for
// more than 3 s. Chunks are reduced to 10 ms window means on the capture thread
// (windowMeans) and applied on the main thread (ingest); a late update of an
// earlier recording is recognised by its generation and ignored.
#include "sessions/Session.h"

#include <QByteArrayView>
#include <QObject>
#include <QUuid>

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace capture {

struct LevelBars {
    // Three heights per track, whole numbers 1 … 10; a view draws height ÷ 10 of the meter.
    std::array<float, 3> you{1, 1, 1};
    std::array<float, 3> them{1, 1, 1};
    friend bool operator==(const LevelBars&, const LevelBars&) = default;
};

class LiveAudioLevels : public QObject {
    Q_OBJECT
    Q_PROPERTY(capture::LevelBars bars READ bars NOTIFY barsChanged)
    Q_PROPERTY(bool silentTooLong READ silentTooLong NOTIFY silentTooLongChanged)

public:
    using Bars = LevelBars;
    using Track = sessions::Session::Track;

    explicit LiveAudioLevels(QObject* parent = nullptr);

    const Bars& bars() const { return bars_; }
    bool silentTooLong() const { return silentTooLong_; }
    const QUuid& generation() const { return generation_; }

    // Source of jitter, uniform in [0, 1); replaceable for tests.
    std::function<float()> random;

    // Starts a new feed: fresh generation, bars at rest, flag cleared.
    void reset();

    // Mean absolute sample value of each 10 ms window (160 samples, the last
    // one possibly shorter) of capture-format PCM. Pure; any thread.
    static std::vector<float> windowMeans(QByteArrayView pcm);

    // One chunk's window means for a track at a session time (seconds).
    // Ignored when `generation` is not the current one. Main thread.
    void ingest(Track track, const std::vector<float>& means, double at, const QUuid& generation);

Q_SIGNALS:
    void barsChanged();
    void silentTooLongChanged();

private:
    struct TrackState {
        float ceiling = 1000;  // adaptive full scale in raw sample units
        float volume = 0;      // last chunk's loudness against the ceiling, 0 … 1
        double lastChunk = 0;  // session time of the track's last chunk
    };

    void tickIfDue(double now);
    float liveVolume(Track track, double now) const;
    std::array<float, 3> barHeights(float volume);

    Bars bars_;
    bool silentTooLong_ = false;
    QUuid generation_;
    std::map<Track, TrackState> trackState_;
    std::optional<double> lastTick_;
    std::optional<double> silentSince_;
};

}  // namespace capture
