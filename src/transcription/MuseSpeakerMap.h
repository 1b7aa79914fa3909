#pragma once
// The far-end service labels speakers with letters that mean something only
// within one stream; this hands each letter a speaker number of the track.
#include <QMap>
#include <QString>

#include <cstdint>

namespace transcription {

struct MuseSpeakerMap {
    QMap<QString, std::int64_t> letters;  // label -> speaker number
    std::int64_t nextId = 0;              // the next number to hand out

    // The label's number; a label not seen before takes the next one.
    std::int64_t id(const QString& label) {
        const auto it = letters.constFind(label);
        if (it != letters.constEnd()) return *it;
        const std::int64_t assigned = nextId++;
        letters.insert(label, assigned);
        return assigned;
    }

    friend bool operator==(const MuseSpeakerMap&, const MuseSpeakerMap&) = default;
};

}  // namespace transcription
