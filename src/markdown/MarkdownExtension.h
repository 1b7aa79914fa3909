#pragma once
// Syntax extensions: an inline span between two markers, or a fenced block
// container, added to the Markdown dialect without touching the parsers.
#include "markdown/MarkdownEditorTheme.h"

#include <QColor>
#include <QString>
#include <QTextCharFormat>

#include <memory>
#include <optional>
#include <vector>

namespace markdown {

struct InlineSyntax {
    QString open;                  // opening marker
    QString close;                 // closing marker
    bool parsesContent;            // the content is parsed for nested spans
    bool requiresNonEmptyContent;  // a closer right after the opener makes no span
    bool rejectsOpenerRun;         // no span when the unit before equals the opener's first
    bool rejectsCloserRun;         // no span when the unit after equals the closer's last

    friend bool operator==(const InlineSyntax&, const InlineSyntax&) = default;
};

struct BlockSyntax {
    QString fence;  // opens and closes the container

    friend bool operator==(const BlockSyntax&, const BlockSyntax&) = default;
};

class MarkdownExtension {
public:
    virtual ~MarkdownExtension() = default;

    // Carried by every span and block the extension produces.
    virtual QString id() const = 0;
    virtual std::optional<InlineSyntax> inlineSyntax() const { return std::nullopt; }
    virtual std::optional<BlockSyntax> blockSyntax() const { return std::nullopt; }
    // What live-preview styling applies to the content of a span or block.
    virtual QTextCharFormat contentAttributes(const MarkdownEditorTheme& theme) const = 0;
    // The HTML that stands for the whole node, given its content's HTML.
    virtual QString html(const QString& childrenHTML) const = 0;
};

using MarkdownExtensions = std::vector<std::shared_ptr<const MarkdownExtension>>;

// "==text==": highlighted text.
class HighlightExtension final : public MarkdownExtension {
public:
    static inline const QString identifier = QStringLiteral("highlight");
    QString id() const override { return identifier; }
    std::optional<InlineSyntax> inlineSyntax() const override;
    QTextCharFormat contentAttributes(const MarkdownEditorTheme& theme) const override;
    QString html(const QString& childrenHTML) const override;
};

// "~~text~~": struck-out text.
class StrikethroughExtension final : public MarkdownExtension {
public:
    static inline const QString identifier = QStringLiteral("strikethrough");
    QString id() const override { return identifier; }
    std::optional<InlineSyntax> inlineSyntax() const override;
    QTextCharFormat contentAttributes(const MarkdownEditorTheme& theme) const override;
    QString html(const QString& childrenHTML) const override;
};

// ":::" fenced container on a background of its own.
class ContainerExtension final : public MarkdownExtension {
public:
    static inline const QString identifier = QStringLiteral("container");
    explicit ContainerExtension(QColor background) : backgroundColor(background) {}

    QColor backgroundColor;

    QString id() const override { return identifier; }
    std::optional<BlockSyntax> blockSyntax() const override;
    QTextCharFormat contentAttributes(const MarkdownEditorTheme& theme) const override;
    QString html(const QString& childrenHTML) const override;
};

}  // namespace markdown
