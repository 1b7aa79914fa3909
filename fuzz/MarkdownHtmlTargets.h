/*
 * Turns raw fuzzer bytes into text, runs one converter over it and judges the result by two
 * measures: its length against the input's, and, for HTML output, the markup found when that
 * output is parsed again. Each entry decodes the bytes, converts, then returns the first failure
 * as a message, or nullopt when the result holds. The HTML checks work on the parsed tree, so they
 * depend on what HTMLReader recognises as elements and attributes. The entries share no changing
 * state, only constant sets and one extension list built on first use.
 */
#pragma once
// The entries of the HTML fuzz targets, each answering what failed or
// nothing: markdown_to_html (the renderer's output stays within 24 × the
// input + 4 KiB and holds only the markup it writes), html_to_markdown
// (within 32 × the input + 4 KiB) and rich_copy (within 24 × the input +
// 4 KiB, and only its own markup). The fuzzers and the replay tests both
// call them.
#include "markdown/HTMLReader.h"
#include "markdown/HTMLToMarkdownConverter.h"
#include "markdown/MarkdownHTML.h"
#include "markdown/MarkdownHTMLRenderer.h"
#include "markdown/SafeLink.h"

#include <QColor>
#include <QSet>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace markdownhtmlchecks {

using namespace markdown;

inline const MarkdownExtensions& fuzzExtensions() {
    static const MarkdownExtensions extensions{std::make_shared<HighlightExtension>(),
                                               std::make_shared<StrikethroughExtension>(),
                                               std::make_shared<ContainerExtension>(QColor(Qt::lightGray))};
    return extensions;
}

// Walks the tree depth first and stops at the first offence. The node passed in is not itself
// checked, only what lies below it, which lets the caller hand over the document root.
inline std::optional<std::string> injectedMarkupIn(const HTMLNode& node) {
    static const QSet<QString> elements{
        QStringLiteral("p"),    QStringLiteral("h1"),         QStringLiteral("h2"),     QStringLiteral("h3"),
        QStringLiteral("h4"),   QStringLiteral("h5"),         QStringLiteral("h6"),     QStringLiteral("ul"),
        QStringLiteral("ol"),   QStringLiteral("li"),         QStringLiteral("input"),  QStringLiteral("pre"),
        QStringLiteral("code"), QStringLiteral("table"),      QStringLiteral("thead"),  QStringLiteral("tbody"),
        QStringLiteral("tr"),   QStringLiteral("th"),         QStringLiteral("td"),     QStringLiteral("a"),
        QStringLiteral("img"),  QStringLiteral("em"),         QStringLiteral("strong"), QStringLiteral("del"),
        QStringLiteral("mark"), QStringLiteral("blockquote"), QStringLiteral("hr"),     QStringLiteral("br")};
    // One list serves all elements, so an href on a p passes here as long as its target does.
    static const QSet<QString> attributes{QStringLiteral("href"),    QStringLiteral("src"),  QStringLiteral("alt"),
                                          QStringLiteral("class"),   QStringLiteral("type"), QStringLiteral("checked"),
                                          QStringLiteral("disabled")};
    for (const auto& child : node.children) {
        // Text is not markup, so a tag name that comes back as plain text is no failure.
        if (!child->isElement) continue;
        if (!elements.contains(child->name)) return "an element <" + child->name.toStdString() + ">";
        for (const auto& [name, value] : child->attrs) {
            if (!attributes.contains(name)) return "an attribute " + name.toStdString();
            if ((name == u"href" || name == u"src") && !isSafeLinkTarget(value))
                return "a link target " + value.toStdString();
        }
        if (auto failure = injectedMarkupIn(*child)) return failure;
    }
    return std::nullopt;
}

// What the converter's reader finds in `html` beyond the renderers' own
// elements, attributes and link schemes.
inline std::optional<std::string> injectedMarkup(const QString& html) {
    const HTMLReader::Document doc = HTMLReader::parse(html);
    return injectedMarkupIn(*doc.root);
}

// Both sizes are in UTF-16 units. With factor 24, 100 units of input allow 2400 + 4096 = 6496
// units of output, and 6497 fail; the constant part leaves empty input 4096.
inline std::optional<std::string> sizeFailure(qsizetype input, qsizetype output, int factor) {
    if (output <= factor * input + 4096) return std::nullopt;
    return std::to_string(output) + " units of output for " + std::to_string(input) + " of input";
}

// The explicit size keeps zero bytes inside the text and needs no terminator. Limits are later
// taken from the decoded length: a three-byte character such as € counts as one unit.
inline QString fuzzText(const std::uint8_t* data, std::size_t size) {
    return QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
}

inline std::optional<std::string> markdownToHtmlFailure(const std::uint8_t* data, std::size_t size) {
    const QString note = fuzzText(data, size);
    const QString html = MarkdownHTMLRenderer::html(note, fuzzExtensions());
    if (auto failure = sizeFailure(note.size(), html.size(), 24)) return failure;
    return injectedMarkup(html);
}

inline std::optional<std::string> htmlToMarkdownFailure(const std::uint8_t* data, std::size_t size) {
    const QString html = fuzzText(data, size);
    const auto markdown = HTMLToMarkdownConverter::markdown(html);
    // No result is an accepted answer, but a result that is present must not be empty.
    if (!markdown) return std::nullopt;
    if (markdown->isEmpty()) return "an empty result instead of nothing";
    return sizeFailure(html.size(), markdown->size(), 32);
}

inline std::optional<std::string> richCopyFailure(const std::uint8_t* data, std::size_t size) {
    const QString note = fuzzText(data, size);
    // Unlike markdownToHtmlFailure, this passes no extensions, yet the output is held to the same
    // element list.
    const QString html = MarkdownHTML::render(note);
    if (auto failure = sizeFailure(note.size(), html.size(), 24)) return failure;
    return injectedMarkup(html);
}

}  // namespace markdownhtmlchecks
