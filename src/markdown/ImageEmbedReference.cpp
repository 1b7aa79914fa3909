/*
 * Reads and writes picture embeds as text. parse strips the brackets and passes the rest to
 * fromContent, which also serves the matches replacingEmbeds finds in longer text. Pieces after
 * the name are told apart by what they parse as, while markdown writes them in one fixed order, so
 * a reference may come back spelled differently. Text, provider request and cache key spell an
 * identifier through the same function.
 */
#include "markdown/ImageEmbedReference.h"

#include "core/Regex.h"
#include "core/Text.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace markdown {

std::optional<ImageEmbedReference> ImageEmbedReference::fromContent(const QString& content) {
    const QStringList pieces = content.split(u'|', Qt::KeepEmptyParts);
    ImageEmbedReference ref;
    ref.name = core::text::trimmed(pieces.front());
    if (ref.name.isEmpty()) return std::nullopt;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QString piece = core::text::trimmed(pieces[i]);
        if (piece.isEmpty()) continue;
        // The first identifier wins; a later one falls through to the width test like any other
        // piece.
        if (!ref.nodeID) {
            if (const auto id = core::text::parseUuid(piece)) {
                ref.nodeID = id;
                continue;
            }
        }
        // Only a usable number fills the width, so «cat|0|300» gives 300 and «cat|300|200» keeps
        // 300. Pieces that are neither identifier nor width are dropped.
        if (!ref.requestedWidth) {
            bool ok = false;
            const double w = piece.toDouble(&ok);
            // «1e400» overflows to infinity: no width.
            if (ok && std::isfinite(w) && w > 0) ref.requestedWidth = w;
        }
    }
    return ref;
}

std::optional<ImageEmbedReference> ImageEmbedReference::parse(const QString& markdown) {
    // Five characters are the bare brackets: «![[]]» passes here with empty content, which
    // fromContent then rejects.
    if (markdown.size() < 5 || !markdown.startsWith(QStringLiteral("![[")) || !markdown.endsWith(QStringLiteral("]]")))
        return std::nullopt;
    return fromContent(markdown.mid(3, markdown.size() - 5));
}

QString ImageEmbedReference::replacingEmbeds(const QString& text,
                                             const std::function<QString(const ImageEmbedReference&)>& transform) {
    static const core::text::Regex embed(u"!\\[\\[([^\\]\\r\\n]*)\\]\\]");
    const std::vector<core::text::RegexMatch> matches = embed.allMatches(text);
    QString out = text;
    // Back to front, because the spans are offsets into the unchanged `text`: a replacement shifts
    // only what follows it in `out`. `transform` is therefore called for the last embed first.
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        const auto whole = it->whole();
        const auto content = it->groups.size() > 1 ? it->groups[1] : core::text::RegexMatch::Span{};
        if (!content.matched()) continue;
        if (const auto ref = fromContent(text.mid(content.start, content.length)))
            out.replace(whole.start, whole.length, transform(*ref));
    }
    return out;
}

QString ImageEmbedReference::widthText(double width) {
    // Below this bound a whole double converts to qint64 exactly, so 300.0 is written as 300.
    if (std::isfinite(width) && width == std::floor(width) && std::abs(width) < 9.0e15)
        return QString::number(qint64(width));
    return QString::number(width, 'g', QLocale::FloatingPointShortest);
}

QString ImageEmbedReference::markdown() const {
    QStringList pieces{name};
    if (nodeID) pieces << core::text::uuidText(*nodeID);
    if (requestedWidth && *requestedWidth > 0) pieces << widthText(*requestedWidth);
    return QStringLiteral("![[") + pieces.join(u'|') + QStringLiteral("]]");
}

EmbeddedImageRequest ImageEmbedReference::providerRequest() const {
    return {name, nodeID ? std::optional<QString>(core::text::uuidText(*nodeID)) : std::nullopt, requestedWidth};
}

QString ImageEmbedReference::cacheKey() const { return nodeID ? core::text::uuidText(*nodeID) : name; }

}  // namespace markdown
