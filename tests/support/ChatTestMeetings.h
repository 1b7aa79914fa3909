#pragma once
// A stored meeting of one far-end line, as the chat tests ask about.
#include "sessions/Session.h"

#include <QString>

#include <memory>

namespace chattest {

inline sessions::Session oneLineMeeting(const QString& id, const QString& title, double createdAt,
                                        const QString& line) {
    sessions::Session s;
    s.id = id;
    s.title = title;
    s.createdAt = core::Date(createdAt);
    sessions::Session::Segment seg;
    seg.track = sessions::Session::Track::them;
    seg.speaker = QStringLiteral("Ada");
    seg.text = line;
    seg.endMs = 4000;
    s.segments.push_back(seg);
    return s;
}

// The meeting the conversation and chat screen tests quote.
inline std::shared_ptr<const sessions::Session> pricingSync() {
    return std::make_shared<const sessions::Session>(oneLineMeeting(QStringLiteral("m1"),
                                                                    QStringLiteral("Pricing sync"), 700000000.0,
                                                                    QStringLiteral("the pricing page ships Friday")));
}

}  // namespace chattest
