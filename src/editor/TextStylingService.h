#pragma once
// The styling pass: writes the stylers' runs into a QTextDocument as
// formats, paragraph by paragraph, inside one edit block. Live preview
// changes formats only, never characters, and a restyle is never an undo
// step (the document's own undo stays off; the editor keeps its own history).
#include "editor/LivePreviewStyler.h"
#include "editor/StyledRun.h"
#include "markdown/DocumentAST.h"
#include "markdown/MarkdownEditorConfiguration.h"
#include "markdown/MarkdownToken.h"

#include <QFont>
#include <QTextCursor>
#include <QTextDocument>

#include <optional>
#include <vector>

namespace editor {

struct BaseStyle {
    QFont font;                    // the body font, sized in pixels
    QTextCharFormat charFormat;    // body font and colour
    QTextBlockFormat blockFormat;  // body line height and paragraph spacing
    double lineHeight = 0;         // ⌈ascent + descent + leading⌉ of the font
};

// A note's text with its document tree and list numbers: what a restyle
// reads, kept by the editor between keystrokes.
struct ParsedNote {
    QString text;
    std::vector<markdown::BlockNode> blocks;
    QHash<qsizetype, qsizetype> orderedDisplayNumbers;
    // The flat tokens the table step reads; none when the text has no pipe.
    markdown::SharedMarkdownTokens tokens;
    // The identifiers the host keeps out of `text`, by the links' ranges in it.
    LinkIDProvider storedLinkIDs;
    // `tokens` sorted by kind, when a caller keeps them between restyles.
    std::shared_ptr<const ClassifiedStyleTokens> classified;

    static ParsedNote parse(const QString& text, const markdown::MarkdownEditorConfiguration& config);
};

// The tokens of a note's first blocks, numbered as in the whole note's list
// (each block's tokens follow the blocks before it): all that a caret or
// selection ending before `end` can reach.
struct LeadingTokens {
    markdown::SharedMarkdownTokens tokens;
    qsizetype end = 0;
};

// Which runs meet which paragraph: paragraph p's runs are
// `runIndices[offsets[p]]` up to `runIndices[offsets[p + 1]]`, ascending.
struct OverlapIndex {
    std::vector<qsizetype> offsets;
    std::vector<qsizetype> runIndices;

    friend bool operator==(const OverlapIndex&, const OverlapIndex&) = default;
};

class TextStylingService {
public:
    TextStylingService() = delete;

    // `family` at `size` pixels; a family the system does not have becomes
    // the system's general font at that size.
    static QFont makeBaseFont(const QString& family, double size);
    static BaseStyle makeBaseFontAndStyle(const QString& family, double size,
                                          const markdown::MarkdownEditorConfiguration& config,
                                          core::theme::Appearance appearance);

    // Prepares `document` for live preview: no undo of its own, the body font.
    static void prepareDocument(QTextDocument& document, const BaseStyle& base);

    // The text column's width of `document`: its text width less the root
    // frame's side margins; negative when the document has no width yet.
    static double textColumnWidth(const QTextDocument& document);
    // The runs of the formula, picture and table stylers, in that order,
    // after the runs of the other stylers.
    static void appendTokenStylerRuns(const StylingContext& ctx, StyledRuns& runs);
    // Set on a document whose view shows wide tables in strips
    // (`WideTableOverlays`).
    static constexpr const char* wideTableStripsProperty = "quillmereWideTableStrips";
    // The styling context of one pass over `note` in `document`.
    static StylingContext makeContext(const QTextDocument& document, const ParsedNote& note, qsizetype caret,
                                      const markdown::MarkdownEditorConfiguration& config, const BaseStyle& base,
                                      core::theme::Appearance appearance);

    // The paragraphs (whole blocks) that meet `candidates`, in order, each
    // once however often it is named.
    static std::vector<markdown::TextRange> normalize(const QTextDocument& document,
                                                      const std::vector<markdown::TextRange>& candidates);

    // Each paragraph first returns to the base formats (which drops any old
    // link), then takes the runs over it, the later run winning; a block takes
    // the paragraph look of the last run covering its first character. From
    // `minimumParagraphsForIndex` paragraphs on, runs are matched to
    // paragraphs through `overlapIndex` instead of each against each. A
    // paragraph that already looks so is not written, so Qt does not lay it
    // out again.
    static void applyStyledRanges(QTextDocument& document, const std::vector<markdown::TextRange>& paragraphs,
                                  const StyledRuns& runs, const BaseStyle& base,
                                  std::size_t minimumParagraphsForIndex = 32);

    // One sort and one sweep over runs and paragraphs (in any order).
    static OverlapIndex overlapIndex(const StyledRuns& runs, const std::vector<markdown::TextRange>& paragraphs);

    // Styles the paragraphs that meet `candidates` and writes them; `caret`
    // is -1 when the note is read only. `note` is the document's text parsed.
    static void restyle(QTextDocument& document, const ParsedNote& note,
                        const std::vector<markdown::TextRange>& candidates, qsizetype caret,
                        const markdown::MarkdownEditorConfiguration& config, const BaseStyle& base,
                        core::theme::Appearance appearance);
    // The same, parsing the document's text first.
    static void restyle(QTextDocument& document, const std::vector<markdown::TextRange>& candidates, qsizetype caret,
                        const markdown::MarkdownEditorConfiguration& config, const BaseStyle& base,
                        core::theme::Appearance appearance);

    // Replaces the document's content with `text`, styled: each piece is
    // inserted with its format, which costs a fraction of formatting the
    // text after inserting it.
    // With `head`, only the lines up to the first line feed at or after
    // `head` characters are styled; the rest goes in plain, in the base
    // look, for the caller to restyle later. Returns where the plain rest
    // begins (the text's length when all of it is styled). Only the blocks
    // of the styled part are parsed inline and tokenized; their tokens go to
    // `leading` when given. `storedLinkIDs` gives the identifiers the host
    // keeps out of `text`.
    static qsizetype styleDocument(QTextDocument& document, const QString& text, qsizetype caret,
                                   const markdown::MarkdownEditorConfiguration& config, const BaseStyle& base,
                                   core::theme::Appearance appearance, std::optional<qsizetype> head = std::nullopt,
                                   LinkIDProvider storedLinkIDs = {}, LeadingTokens* leading = nullptr);

    // Inserts `note.text`'s characters in `range` at `cursor`, which stands
    // where they belong. The range runs from a line feed to just past one;
    // the paragraphs after its first character come out as `restyle` of them
    // would leave them, so they need no restyle of their own, while the
    // paragraphs around the range still do.
    static void insertStyledParagraphs(QTextCursor& cursor, const ParsedNote& note, markdown::TextRange range,
                                       qsizetype caret, const markdown::MarkdownEditorConfiguration& config,
                                       const BaseStyle& base, core::theme::Appearance appearance);
};

}  // namespace editor
