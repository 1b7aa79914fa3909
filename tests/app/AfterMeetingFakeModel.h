#pragma once
// The loopback language model as the after-meeting test and benchmark use it:
// a naming question is answered with the first speaker asked about as Ada
// Park, on the evidence of words copied from one of that speaker's excerpt
// lines; every other request is the summary.
#include "fakes/FakeLlmServer.h"
#include "speakers/TranscriptAttribution.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace aftermeeting {

inline const QString kSummaryAnswer = QStringLiteral("### Launch date agreed\n\n- Ship on Friday");

// The text of a chat completion's message with this role.
inline QString messageOf(const QJsonObject& body, const QString& role) {
    for (const QJsonValue& m : body.value(QStringLiteral("messages")).toArray())
        if (m.toObject().value(QStringLiteral("role")).toString() == role)
            return m.toObject().value(QStringLiteral("content")).toString();
    return {};
}

inline bool isNamingRequest(const QJsonObject& body) {
    return messageOf(body, QStringLiteral("system")) == speakers::TranscriptAttribution::systemPrompt();
}

inline fakes::FakeLlmServer::ChatReply namingOrSummary(const QJsonObject& body) {
    if (!isNamingRequest(body)) return {.text = kSummaryAnswer};
    const QStringList lines = messageOf(body, QStringLiteral("user")).split(u'\n');
    QString label;
    QString candidate;
    for (const QString& line : lines) {
        if (line.startsWith(QStringLiteral("Identify: ")))
            label = line.mid(10).split(QStringLiteral(", ")).value(0).trimmed();
        else if (candidate.isEmpty() &&
                 (line.endsWith(QStringLiteral(": Ada Park")) || line.contains(QStringLiteral(": Ada Park ("))))
            candidate = line.section(u':', 0, 0);
    }
    // An excerpt line reads "[mm:ss] Speaker N: what was said".
    const QString said = QStringLiteral("] ") + label + QStringLiteral(": ");
    QString words;
    for (const QString& line : lines)
        if (words.isEmpty() && !label.isEmpty() && line.contains(said)) words = line.section(said, 1).trimmed();
    const QJsonObject named{{QStringLiteral("speaker"), label},
                            {QStringLiteral("candidate"), candidate},
                            {QStringLiteral("name"), QJsonValue()},
                            {QStringLiteral("confidence"), 0.9},
                            {QStringLiteral("evidence"), QJsonArray{words}}};
    return {.text = QString::fromUtf8(QJsonDocument(QJsonObject{{QStringLiteral("speakers"), QJsonArray{named}}})
                                          .toJson(QJsonDocument::Compact))};
}

}  // namespace aftermeeting
