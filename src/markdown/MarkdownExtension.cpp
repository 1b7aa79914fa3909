/*
 * Defines three syntax extensions: highlight and strikethrough as inline spans, and a container as
 * a block. Each gives its delimiters, the character format for its content and the HTML element
 * that wraps its children.
 */
#include "markdown/MarkdownExtension.h"

#include "markdown/MarkdownAttributes.h"

#include <QBrush>

namespace markdown {

std::optional<InlineSyntax> HighlightExtension::inlineSyntax() const {
    return InlineSyntax{QStringLiteral("=="), QStringLiteral("=="), true, true, true, false};
}

QTextCharFormat HighlightExtension::contentAttributes(const MarkdownEditorTheme& theme) const {
    QTextCharFormat format;
    // resolve() picks the colour for the appearance current at this call, so the format must be
    // made again after a switch between light and dark.
    format.setProperty(attributes::markdownBlockBackground, theme.highlightColor.resolve());
    return format;
}

QString HighlightExtension::html(const QString& childrenHTML) const {
    // The children go in unchanged and must already be finished HTML, here and in the other two
    // html() methods.
    return QStringLiteral("<mark>") + childrenHTML + QStringLiteral("</mark>");
}

std::optional<InlineSyntax> StrikethroughExtension::inlineSyntax() const {
    return InlineSyntax{QStringLiteral("~~"), QStringLiteral("~~"), true, true, true, true};
}

QTextCharFormat StrikethroughExtension::contentAttributes(const MarkdownEditorTheme& theme) const {
    QTextCharFormat format;
    format.setFontStrikeOut(true);
    format.setProperty(attributes::strikethroughColor, theme.strikethroughColor.resolve());
    return format;
}

QString StrikethroughExtension::html(const QString& childrenHTML) const {
    return QStringLiteral("<del>") + childrenHTML + QStringLiteral("</del>");
}

std::optional<BlockSyntax> ContainerExtension::blockSyntax() const { return BlockSyntax{QStringLiteral(":::")}; }

// Takes its colour from the extension itself, not the theme, so a theme change leaves it alone.
QTextCharFormat ContainerExtension::contentAttributes(const MarkdownEditorTheme&) const {
    QTextCharFormat format;
    format.setBackground(QBrush(backgroundColor));
    return format;
}

QString ContainerExtension::html(const QString& childrenHTML) const {
    return QStringLiteral("<blockquote>") + childrenHTML + QStringLiteral("</blockquote>");
}

}  // namespace markdown
