#pragma once
// Find and replace for the host's find bar, over the bus. The host keeps the
// query and the current index and sends them with every request; this class
// searches, marks, reveals and replaces (through the coordinator's gate), and
// answers the number of matches. It keeps no find state of its own besides
// the marks. Main thread only.
#include "markdown/MarkdownEditorBus.h"
#include "markdown/TextRange.h"

#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <vector>

namespace editor {

class FindHighlights;
class NativeTextViewCoordinator;

class FindAndReplace {
public:
    explicit FindAndReplace(NativeTextViewCoordinator& coordinator) : coordinator_(coordinator) {}

    // The non-overlapping case- and accent-insensitive matches.
    static std::vector<markdown::TextRange> findMatches(const QString& query, const QString& text);
    // A bus request of the find channels; false for other channels.
    bool handleFindRequest(markdown::MarkdownEditorBus::Channel channel, const QVariantMap& info);
    // The marks over the text view (made on first use; null without one).
    FindHighlights* highlights();
    // The marks when there are any, without making them.
    FindHighlights* existingHighlights() const;

private:
    void postFindResults(qsizetype count);
    void renderFindMatches(const std::vector<markdown::TextRange>& matches, qsizetype current);
    void revealFindMatch(markdown::TextRange range);
    void clearFindHighlightsKeepingPosition();
    void replaceCurrentMatch(const QString& query, const QString& replacement, qint64 index);
    void replaceAllMatches(const QString& query, const QString& replacement);

    NativeTextViewCoordinator& coordinator_;
    QPointer<FindHighlights> highlights_;
};

}  // namespace editor
