#pragma once
// Styling of one editor's text view: the paragraphs an edit or a caret move
// touched, restyled at once; a newly shown note built styled, a long one
// with its first screen now and the rest in short slices on the event loop.
// Which paragraphs to restyle is the caller's choice. Main thread only.
#include "editor/ParseCache.h"
#include "editor/TextStylingService.h"
#include "markdown/TextRange.h"

#include <QString>
#include <QTextCursor>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

class QTextDocument;

namespace editor {

class NativeTextViewCoordinator;

class RestyleScheduler {
public:
    explicit RestyleScheduler(NativeTextViewCoordinator& coordinator);

    // The paragraphs meeting `candidates` styled again from `parsed`, but
    // those an edit put in styled; nothing in raw source or without a view.
    void restyle(const std::vector<markdown::TextRange>& candidates, const ParsedDocument& parsed);
    // `text` with the tree of the blocks meeting `candidates`, as a restyle
    // of them reads it.
    ParsedNote stylingNote(const QString& text, const std::vector<markdown::TextRange>& candidates,
                           const ParsedDocument& parsed) const;
    // Builds `document` from `display`, styled for a caret at `caret` (−1:
    // none). A long note gets its first screen styled and the rest plain,
    // styled in slices once Qt has laid it out; it returns the tokens of the
    // first screen's blocks (none when the whole note is styled at once).
    LeadingTokens buildStyled(QTextDocument& document, const QString& display, qsizetype caret, const BaseStyle& base);
    // Drops what is left of a long note's rest.
    void stopStylingRest();

    // The paragraphs the edit being made put in styled; the next restyles
    // leave them alone until this is reset.
    void setPrestyled(std::optional<markdown::TextRange> paragraphs) { prestyled_ = paragraphs; }

    // True while a restyle writes into the document.
    bool isStyling() const { return styling_; }
    bool isStylingRest() const { return rest_.has_value(); }
    // True while a slice of a long note's rest writes into the document.
    bool isStylingRestSlice() const { return slicing_; }
    // Where the part of a long note not yet styled begins; none when all is.
    std::optional<qsizetype> unstyledFrom() const {
        return rest_ ? std::optional<qsizetype>(rest_->position()) : std::nullopt;
    }
    // The identifiers the coordinator keeps, by the links' display ranges.
    LinkIDProvider storedLinkIDs() const;

private:
    void styleRestSlice();
    // Styles the rest from here on no more; Qt's layout goes on by itself.
    void endRest();

    NativeTextViewCoordinator& coordinator_;
    // Where the part of an opened note not yet styled begins; it moves with
    // edits above it.
    std::optional<QTextCursor> rest_;
    QTimer restTimer_;
    std::optional<markdown::TextRange> prestyled_;
    bool styling_ = false;
    bool slicing_ = false;
    // The tokens of the last parse sorted by kind, kept for the next
    // restyles of that parse (a long note's slices).
    mutable markdown::SharedMarkdownTokens classifiedTokens_;
    mutable std::shared_ptr<const ClassifiedStyleTokens> classified_;
};

}  // namespace editor
