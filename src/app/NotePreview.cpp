/*
 * Searches a note's texts in order of preference and moves on whenever one yields an empty string.
 * Notes and summary lose marker characters at both ends of a line, while spoken text is only
 * trimmed of whitespace.
 */
#include "app/NotePreview.h"

#include "sessions/Session.h"

namespace app {

namespace {

bool isPreviewMarker(QChar c) {
    switch (c.unicode()) {
    case '#':
    case '-':
    case '*':
    case '_':
    case '=':
    case ' ':
    case '\t': return true;
    default: return false;
    }
}

// The first line of `text` with more than markers, stripped of markers at both ends.
QString firstPreviewLine(const QString& text) {
    qsizetype start = 0;
    // The equal case gives an empty text, or the empty line after a final newline, one harmless
    // pass before the loop ends.
    while (start <= text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0) end = text.size();
        qsizetype from = start, to = end;
        while (from < to && isPreviewMarker(text.at(from))) ++from;
        while (to > from && isPreviewMarker(text.at(to - 1))) --to;
        // For "---\n## Plan_B *" the first line is used up by markers, and the second gives
        // "Plan_B", its inner marker kept.
        if (to > from) return text.mid(from, to - from);
        start = end + 1;
    }
    return {};
}

}  // namespace

QString notePreview(const sessions::Session& session) {
    if (QString line = firstPreviewLine(session.notes); !line.isEmpty()) return line;
    if (session.summary)
        if (QString line = firstPreviewLine(*session.summary); !line.isEmpty()) return line;
    // The outline holds the earliest line, of a listed note too.
    const std::vector<sessions::Session::Segment> outline = session.outline();
    const sessions::Session::Segment* earliest = nullptr;
    for (const auto& segment : outline)
        if (!earliest || segment.startMs < earliest->startMs) earliest = &segment;
    if (earliest) {
        QString said = earliest->text.trimmed();
        if (!said.isEmpty()) return said;
    }
    return QStringLiteral("No notes");
}

}  // namespace app
