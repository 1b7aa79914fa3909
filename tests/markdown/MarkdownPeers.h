/*
 * Reduces Markdown to comparable data in two steps: a library writes HTML, then the HTML is parsed
 * and walked into a flat list of Anchor values. The render functions convert to UTF-8 and back,
 * since both libraries work on bytes. anchorsOf takes any HTML string, so the output of different
 * renderers can be read the same way and the lists compared with ==.
 */
#pragma once
// md4c and cmark-gfm, the Markdown libraries the HTML tests compare with:
// each renders Markdown to HTML, and the links of any HTML are read back with
// the paste conversion's reader.
#include "markdown/HTMLReader.h"

#include <QString>

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <md4c-html.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <utility>
#include <vector>

namespace markdownpeers {

inline QString md4cHtml(const QString& markdown, unsigned flags = 0) {
    const QByteArray utf8 = markdown.toUtf8();
    QByteArray out;
    // md_html delivers the HTML in pieces through a plain C callback, so the lambda captures
    // nothing and reaches the byte array through the user pointer.
    md_html(
        utf8.constData(), MD_SIZE(utf8.size()),
        [](const MD_CHAR* text, MD_SIZE size, void* sink) {
            static_cast<QByteArray*>(sink)->append(text, qsizetype(size));
        },
        &out, flags, 0);
    return QString::fromUtf8(out);
}

// With the named extensions ("table", "strikethrough", "autolink", "tasklist").
inline QString cmarkGfmHtml(const QString& markdown, std::initializer_list<const char*> extensions = {}) {
    // Has to precede the lookups by name below, which find only registered extensions.
    cmark_gfm_core_extensions_ensure_registered();
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    for (const char* name : extensions) cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
    const QByteArray utf8 = markdown.toUtf8();
    cmark_parser_feed(parser, utf8.constData(), std::size_t(utf8.size()));
    cmark_node* document = cmark_parser_finish(parser);
    // The renderer reads the parser's extension list, so the parser must outlive this call.
    char* html = cmark_render_html(document, CMARK_OPT_DEFAULT, cmark_parser_get_syntax_extensions(parser));
    const QString result = QString::fromUtf8(html);
    std::free(html);
    cmark_node_free(document);
    cmark_parser_free(parser);
    return result;
}

struct Anchor {
    QString href;
    QString text;
    friend bool operator==(const Anchor&, const Anchor&) = default;
};

// Walks depth first, which gives document order; an anchor inside another gets its own entry after
// the outer one.
inline void collectAnchors(const markdown::HTMLNode& node, std::vector<Anchor>& out) {
    for (const auto& child : node.children) {
        if (!child->isElement) continue;
        if (child->name == u"a") {
            QString text;
            // Joins the text at every depth, so <a>x<b>y</b></a> yields "xy".
            const std::function<void(const markdown::HTMLNode&)> textOf = [&](const markdown::HTMLNode& n) {
                for (const auto& c : n.children) {
                    if (c->isElement)
                        textOf(*c);
                    else
                        text += c->text;
                }
            };
            textOf(*child);
            out.push_back({child->attribute(u"href").value_or(QString()), text});
        }
        collectAnchors(*child, out);
    }
}

// Every anchor of the HTML, in order.
inline std::vector<Anchor> anchorsOf(const QString& html) {
    std::vector<Anchor> anchors;
    collectAnchors(*markdown::HTMLReader::parse(html).root, anchors);
    return anchors;
}

}  // namespace markdownpeers
