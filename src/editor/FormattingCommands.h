#pragma once
// The formatting commands of one editor: inline markers toggled around the
// selection or the word at the caret, line prefixes, and inserted blocks.
// The host's menu and shortcuts call the slots directly; the bus's formatting
// requests arrive through `handleFormattingRequest`. Each command is one
// history step through the coordinator's gate. Main thread only.
#include "markdown/MarkdownEditorBus.h"
#include "markdown/MarkdownToken.h"
#include "markdown/TextRange.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace editor {

class NativeTextViewCoordinator;

class FormattingCommands : public QObject {
    Q_OBJECT
public:
    explicit FormattingCommands(NativeTextViewCoordinator& coordinator) : coordinator_(coordinator) {}

    // A heading level is clamped to 0…6.
    void applyHeading(qint64 level);
    void applyList(const QString& prefix);
    void applyBlockquote();
    void applyLink(const QString& url);
    void applyImage(const QString& url);
    // The word around `location`: letters, marks, digits and "_"; a
    // surrogate ends it.
    static std::optional<markdown::TextRange> wordRange(qsizetype location, const QString& text);
    // A bus request of the formatting channels; false for other channels.
    bool handleFormattingRequest(markdown::MarkdownEditorBus::Channel channel, const QVariantMap& info);

public Q_SLOTS:
    // For the host's QActions; a heading action carries its level as data().
    void didMarkdownBold();
    void didMarkdownItalic();
    void didMarkdownHighlight();
    void didMarkdownStrikethrough();
    void didMarkdownInlineCode();
    void didMarkdownHeading();
    void didMarkdownUnorderedList();
    void didMarkdownOrderedList();
    void didMarkdownBlockquote();
    void didMarkdownCodeBlock();
    void didMarkdownHorizontalRule();
    void didMarkdownLink();
    void didMarkdownImage();

private:
    enum class InlineMarker { bold, italic, highlight, strikethrough, inlineCode };
    void toggleInlineMarker(InlineMarker marker);
    std::optional<markdown::MarkdownToken> enclosingToken(InlineMarker marker, markdown::TextRange selection);
    void insertBlock(const QString& block, qsizetype caretInBlock);
    bool commandEdit(markdown::TextRange range, const QString& text, markdown::TextRange selectionAfter);

    NativeTextViewCoordinator& coordinator_;
};

}  // namespace editor
