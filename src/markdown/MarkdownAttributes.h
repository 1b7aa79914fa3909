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

inline constexpr const char* markdownBlockBackgroundName = "MarkdownBlockBackground";
inline constexpr const char* wikiLinkIDName = "NodeLinkID";

}  // namespace markdown::attributes
