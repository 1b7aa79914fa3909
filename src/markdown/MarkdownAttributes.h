#pragma once
// The custom text-format properties of Markdown styling. Every key has one
// number, declared here; styling passes and painters read them back.
#include <QTextFormat>

namespace markdown::attributes {

// "MarkdownBlockBackground": a QColor painted behind the characters that
// carry it (the highlight extension's background).
inline constexpr int markdownBlockBackground = QTextFormat::UserProperty + 1;
// "NodeLinkID": a QString, the stored identifier of a wiki link or an image
// embed, on the characters of the displayed link.
inline constexpr int wikiLinkID = QTextFormat::UserProperty + 2;
// The colour of the line through struck-out text. Qt's strike-out has no
// colour of its own, so a painter pass draws the line with it.
inline constexpr int strikethroughColor = QTextFormat::UserProperty + 3;

// The rest of the live-preview vocabulary, read by the decoration painter
// and the text view (docs/editor.md lists each key with its value type).
inline constexpr int taskCheckbox = QTextFormat::UserProperty + 4;                  // bool: checked
inline constexpr int latexImage = QTextFormat::UserProperty + 5;                    // shared image handle
inline constexpr int latexBounds = QTextFormat::UserProperty + 6;                   // QRectF
inline constexpr int latexIsBlock = QTextFormat::UserProperty + 7;                  // bool
inline constexpr int latexBlockOffsetY = QTextFormat::UserProperty + 8;             // qreal
inline constexpr int thematicBreak = QTextFormat::UserProperty + 9;                 // bool
inline constexpr int blockquoteLevel = QTextFormat::UserProperty + 10;              // int: nesting depth
inline constexpr int bulletMarker = QTextFormat::UserProperty + 11;                 // int: nesting level, 0 at the top
inline constexpr int orderedMarker = QTextFormat::UserProperty + 12;                // QString: number and delimiter
inline constexpr int scrollableBlockNaturalWidth = QTextFormat::UserProperty + 13;  // qreal
inline constexpr int scrollableBlockSourceID = QTextFormat::UserProperty + 14;      // qint64
inline constexpr int scrollableBlockTotalHeight = QTextFormat::UserProperty + 15;   // qreal
inline constexpr int scrollableBlockFullRange = QTextFormat::UserProperty + 16;     // markdown::TextRange
inline constexpr int findHighlight = QTextFormat::UserProperty + 17;                // bool
// bool: the spell checker leaves these characters alone.
inline constexpr int spellingSuppressed = QTextFormat::UserProperty + 18;

inline constexpr const char* markdownBlockBackgroundName = "MarkdownBlockBackground";
inline constexpr const char* wikiLinkIDName = "NodeLinkID";

}  // namespace markdown::attributes
