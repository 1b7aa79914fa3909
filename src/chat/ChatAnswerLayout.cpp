/*
 * Walks an answer line by line, gathering uncited lines into prose blocks and putting a citation
 * segment wherever a citation's line number matches.
 */
#include "chat/ChatAnswerLayout.h"

#include "core/Text.h"

#include <QHash>

#include <map>

namespace chat {

QString ChatAnswerLayout::Segment::id() const {
    if (kind == Kind::citation) return QStringLiteral("c:") + citation.identity();
    return QStringLiteral("p:") + QString::number(qHash(prose));
}

std::vector<ChatAnswerLayout::Segment> ChatAnswerLayout::segments(const QString& answer,
                                                                  const std::vector<ChatCitation>& citations) {
    // The first citation of a line wins.
    std::map<std::int64_t, const ChatCitation*> byLine;
    for (const ChatCitation& c : citations) byLine.emplace(c.lineNumber, &c);

    std::vector<Segment> out;
    QStringList buffer;
    // Closes the current prose block; one made up of blank lines adds no segment.
    const auto flush = [&] {
        QString text = core::text::trimmed(buffer.join(u'\n'));
        if (!text.isEmpty()) out.push_back(Segment::ofProse(std::move(text)));
        buffer.clear();
    };
    const QStringList lines = answer.split(u'\n');
    for (qsizetype number = 0; number < lines.size(); ++number) {
        // The keys count from zero over lines split at line feeds, so this split must stay the
        // same as the citation parser's.
        const auto cited = byLine.find(number);
        if (cited == byLine.end()) {
            buffer.append(lines[number]);
            continue;
        }
        flush();
        out.push_back(Segment::ofCitation(*cited->second));
    }
    // Prose after the last citation is still in the buffer here.
    flush();
    return out;
}

}  // namespace chat
