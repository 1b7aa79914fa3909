#pragma once
// Keeps names the user typed on the right voices when a recording is
// diarized again and the speaker numbers change: a new number inherits a name
// when at least two thirds of its far-end speech carried that name.
#include "sessions/Session.h"

#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace speakers {

struct SpeakerNameCarry {
    SpeakerNameCarry() = delete;

    static constexpr double kMajority = 2.0 / 3.0;

    struct Result {
        std::map<std::int64_t, QString> names;  // new number -> carried name
        QSet<std::int64_t> voted;               // new numbers that received any name vote
    };

    using NewSpeakerID = std::function<std::optional<std::int64_t>(const sessions::Session::Segment&)>;

    static Result namesByNewID(const std::vector<sessions::Session::Segment>& segments,
                               const NewSpeakerID& newSpeakerID);
};

}  // namespace speakers
