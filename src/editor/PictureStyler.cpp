/*
 * Turns image links and image embeds into styled runs that show the picture in place of its
 * source, or below the source while the caret is active there. Both stylers keep the tokens in
 * scope and outside code, fetch the picture, choose its width, look up the paragraph and call
 * placePicture. A token without a usable picture or paragraph normally gets only its markers
 * muted. Pictures of embeds come through one process-wide cache that drops the least recently
 * used; image links ask the provider each time.
 */
#include "editor/PictureStyler.h"

#include "editor/CollapsedToken.h"
#include "editor/PixmapImage.h"
#include "markdown/MarkdownAttributes.h"

#include <QFontMetricsF>

#include <cmath>
#include <vector>

namespace editor {

using markdown::MarkdownToken;
using markdown::MarkdownTokenKind;
using markdown::TextRange;
namespace attrs = markdown::attributes;

// ---- EmbeddedImageCache ----

EmbeddedImageCache& EmbeddedImageCache::shared() {
    static EmbeddedImageCache cache;
    return cache;
}

// The map holds iterators into the list, so the two must be emptied together; bytes_ is the sum
// over the list and goes back to 0 with them.
void EmbeddedImageCache::clear() {
    order_.clear();
    byKey_.clear();
    bytes_ = 0;
}

// The front of order_ is the picture used last and the back is the first to go. A hit moves its
// entry to the front; a miss asks the provider, stores the picture and then evicts from the back.
QImage EmbeddedImageCache::image(const markdown::ImageEmbedReference& reference,
                                 const markdown::MarkdownEditorServices& services) {
    const std::size_t fingerprint = services.images->fingerprint();
    // The key comes from the reference alone and says nothing of the provider or its state, so a
    // change of either empties the whole cache; otherwise old pictures would be returned under the
    // same keys.
    if (lastFingerprint_ != fingerprint || lastProvider_ != services.images.get()) {
        clear();
        lastFingerprint_ = fingerprint;
        lastProvider_ = services.images.get();
    }
    const QString key = reference.cacheKey();
    if (const auto it = byKey_.constFind(key); it != byKey_.cend()) {
        // splice moves the node without invalidating iterators, so the one kept in byKey_ stays
        // good.
        order_.splice(order_.begin(), order_, *it);
        return order_.front().image;
    }
    QImage picture = services.images->image(reference.providerRequest());
    // A missing picture is not stored, so the next call asks the provider again and finds it once
    // it is there.
    if (picture.isNull()) return picture;
    order_.push_front({key, picture});
    byKey_.insert(key, order_.begin());
    bytes_ += picture.sizeInBytes();
    // The newest entry stays even when it alone is over the limit. With a byteLimit of 100, adding
    // 70 to a kept 60 makes 130 and drops the 60; a single picture of 150 remains until the next
    // one arrives.
    while (order_.size() > 1 && (qsizetype(order_.size()) > countLimit || bytes_ > byteLimit)) {
        bytes_ -= order_.back().image.sizeInBytes();
        // The map entry goes first, while the key can still be read from the node and before its
        // iterator is left dangling.
        byKey_.remove(order_.back().key);
        order_.pop_back();
    }
    return picture;
}

// ---- The stylers ----

namespace {

// Taken from all of ctx.tokens without the scope cut, so code that starts outside the styling
// scope still counts.
std::vector<TextRange> pictureCodeRanges(const StylingContext& ctx) {
    std::vector<TextRange> out;
    for (const MarkdownToken& t : ctx.tokens)
        if (t.kind.kind == MarkdownTokenKind::codeBlock || t.kind.kind == MarkdownTokenKind::inlineCode)
            out.push_back(t.range);
    return out;
}

// Ranges are half-open: with code at 10 to 20, a token at 20 to 25 does not overlap. An empty
// token is also caught on either edge, so one at 20 does.
bool pictureOverlapsCode(TextRange token, const std::vector<TextRange>& code) {
    for (const TextRange& c : code) {
        if (token.length >= 1 ? (token.location < c.end() && c.location < token.end())
                              : (c.location <= token.location && token.location <= c.end()))
            return true;
    }
    return false;
}

// Without scope bounds every token is styled; otherwise the slice is copied into a list of its
// own, which picturesToStyle may then erase from.
IndexedTokens pictureScoped(const StylingContext& ctx, const IndexedTokens& all) {
    if (!ctx.scopeBounds) return all;
    const auto slice = scopedSlice(all, ctx.scopeBounds->lo, ctx.scopeBounds->hi);
    return {slice.begin(), slice.end()};
}

// The pictures of `all` within the styling scope and outside code, which shows them as text.
IndexedTokens picturesToStyle(const StylingContext& ctx, const IndexedTokens& all) {
    IndexedTokens out = pictureScoped(ctx, all);
    if (out.empty()) return out;
    const std::vector<TextRange> code = pictureCodeRanges(ctx);
    std::erase_if(out, [&code](const IndexedToken& t) { return pictureOverlapsCode(t.token.range, code); });
    return out;
}

// The paragraph, its picture and the picture's shown size, collapsed or drawn below the active source.
void placePicture(const StylingContext& ctx, const MarkdownToken& token, const QString& rawContent,
                  const QImage& picture, QSizeF shown, TextRange para, const QStringList& markerTexts,
                  StyledRuns& runs) {
    const markdown::ImageEmbedStyle& style = ctx.config.imageEmbed;
    const auto image = std::make_shared<const PixmapImage>(picture, QSizeF(picture.deviceIndependentSize()));
    const double w = shown.width();
    const double h = shown.height();
    if (LivePreviewStyler::isCaretActive(token.range, ctx.caret, ctx.text)) {
        const QFontMetricsF m(ctx.baseFont);
        const double lineHeight = m.ascent() + m.descent() + m.leading();
        QTextBlockFormat s;
        s.setTopMargin(style.paragraphSpacing);
        s.setAlignment(Qt::AlignLeft);
        s.setLineHeight(lineHeight, QTextBlockFormat::FixedHeight);
        // Room for the picture is made in the bottom margin: with a spacing of 8, a gap of 4 and a
        // height of 200 it is 212. The offset set below is the gap plus the same lineHeight, 24
        // for lines of 20, so the fixed line height and the offset must change together.
        s.setBottomMargin(style.paragraphSpacing + style.imageGap + h);
        runs.push_back({para, QTextCharFormat(), s});
        QTextCharFormat f;
        // The picture travels in the same properties as a LaTeX image, with its bounds in shown
        // size, not in the size of the pixmap.
        f.setProperty(attrs::latexImage, QVariant::fromValue(EditorImageHandle(image)));
        f.setProperty(attrs::latexBounds, QRectF(0, 0, w, h));
        f.setProperty(attrs::latexIsBlock, true);
        f.setProperty(attrs::latexBlockOffsetY, style.imageGap + lineHeight);
        runs.push_back({token.range, f});
        appendSecondaryMarkers(token, runs, ctx.config.theme, ctx.appearance);
        return;
    }
    QTextBlockFormat s;
    s.setTopMargin(style.paragraphSpacing);
    s.setAlignment(Qt::AlignLeft);
    emitCollapsedAttrs(CollapsedToken{token, rawContent, image, QRectF(0, 0, w, h), style.paragraphSpacing, para, w, h,
                                      QTextCharFormat(), markerTexts},
                       s, ctx, runs);
}

}  // namespace

// A width that is not finite, not positive or not below unreasonableMaxWidth is replaced by the
// fallback. If that limit were 2000, then 1999 would be kept while 2000, 0 and NaN would give
// fallbackMaxWidth.
double PictureStyler::maximumWidth(const StylingContext& ctx) {
    const markdown::ImageEmbedStyle& style = ctx.config.imageEmbed;
    const double w = ctx.textColumnWidth;
    return std::isfinite(w) && w > 0 && w < style.unreasonableMaxWidth ? w : style.fallbackMaxWidth;
}

StyledRuns PictureStyler::styleImageLinks(const StylingContext& ctx) {
    StyledRuns runs;
    const IndexedTokens tokens = picturesToStyle(ctx, ctx.imageLinkIndexed());
    if (tokens.empty()) return runs;
    const markdown::ImageEmbedStyle& style = ctx.config.imageEmbed;
    const double maxWidth = maximumWidth(ctx);
    const auto mute = [&](const MarkdownToken& t) {
        appendSecondaryMarkers(t, runs, ctx.config.theme, ctx.appearance);
    };
    for (const IndexedToken& indexed : tokens) {
        const MarkdownToken& token = indexed.token;
        const markdown::MarkerRanges markers = token.markerRanges();
        // The address is found through the third and fourth marker, so fewer than four cannot be
        // used, and neither can a token that ends beyond the text.
        if (markers.size() < 4 || token.range.end() > ctx.text.size()) {
            mute(token);
            continue;
        }
        // For "![a](b.png)" the third marker ends at 5 and the fourth starts at 10, which gives
        // the 5 characters "b.png". In "![a]()" both are 5, and the empty address only has its
        // markers muted.
        const TextRange url = TextRange::fromBounds(markers[2].end(), markers[3].location);
        if (url.length <= 0) {
            mute(token);
            continue;
        }
        const QString address = ctx.text.mid(url.location, url.length);
        const QImage picture = ctx.config.services.images->image({address, std::nullopt, std::nullopt});
        if (picture.isNull()) {
            mute(token);
            continue;
        }
        const QSizeF natural = picture.deviceIndependentSize();
        // The natural width is raised to the minimum and then capped. With a minimum of 50 and a
        // maximum of 600, a width of 20 gives scale 2.5 and 1200 gives 0.5. A width of 0 keeps
        // scale 1 and avoids the division.
        const double scale = natural.width() > 0
                                 ? std::min(maxWidth, std::max(style.minimumWidth, natural.width())) / natural.width()
                                 : 1.0;
        const std::optional<TextRange> para = token.standaloneParagraphRange(ctx.text);
        if (!para) {
            mute(token);
            continue;
        }
        placePicture(ctx, token, ctx.text.mid(token.range.location, token.range.length), picture, natural * scale,
                     *para, {QStringLiteral("!["), QStringLiteral("]"), QStringLiteral("("), QStringLiteral(")")},
                     runs);
        if (!LivePreviewStyler::isCaretActive(token.range, ctx.caret, ctx.text)) {
            // The address lies outside the content: hidden as well.
            QTextCharFormat hidden;
            hidden.setForeground(QColor(Qt::transparent));
            // Must come before the letter spacing: FontPropertiesAll writes the font's own spacing
            // too and would overwrite it.
            hidden.setFont(ctx.latexMarkerFont(), QTextCharFormat::FontPropertiesAll);
            hidden.setFontLetterSpacingType(QFont::AbsoluteSpacing);
            // The negative spacing takes back the width of the address: 20 characters measuring 10
            // get -0.5 each, which sums to zero. The length is above 0 here because empty
            // addresses were skipped earlier.
            hidden.setFontLetterSpacing(-LivePreviewStyler::textWidth(address, ctx.latexMarkerFont()) /
                                        double(url.length));
            runs.push_back({url, hidden});
        }
    }
    return runs;
}

// Works like styleImageLinks, but the reference is parsed from the content, may ask for a width,
// and is looked up in the shared cache.
StyledRuns PictureStyler::styleImageEmbeds(const StylingContext& ctx) {
    StyledRuns runs;
    const IndexedTokens tokens = picturesToStyle(ctx, ctx.imageEmbedIndexed());
    if (tokens.empty()) return runs;
    const markdown::ImageEmbedStyle& style = ctx.config.imageEmbed;
    const double maxWidth = maximumWidth(ctx);
    const auto mute = [&](const MarkdownToken& t) {
        appendSecondaryMarkers(t, runs, ctx.config.theme, ctx.appearance);
    };
    for (const IndexedToken& indexed : tokens) {
        const MarkdownToken& token = indexed.token;
        if (token.contentRange.end() > ctx.text.size()) continue;
        const QString content = ctx.text.mid(token.contentRange.location, token.contentRange.length);
        std::optional<QString> id = ctx.wikiLinkIDProvider ? ctx.wikiLinkIDProvider(token.range) : std::nullopt;
        // The id is attached before the picture is looked up, so the content carries it even when
        // no picture can be shown.
        if (id && !id->isEmpty()) {
            QTextCharFormat link;
            link.setProperty(attrs::wikiLinkID, *id);
            runs.push_back({token.contentRange, link});
        }
        // The id is joined to the content as a further part: "cat.png" with id "42" is parsed as
        // "cat.png|42".
        const auto reference =
            markdown::ImageEmbedReference::fromContent(id && !id->isEmpty() ? content + u'|' + *id : content);
        if (!reference) {
            mute(token);
            continue;
        }
        const QImage picture = EmbeddedImageCache::shared().image(*reference, ctx.config.services);
        if (picture.isNull()) {
            mute(token);
            continue;
        }
        const QSizeF natural = picture.deviceIndependentSize();
        // The minimum is applied to a requested width only; without one the natural width counts.
        // With a maximum of 600, a request of 300 for a picture 1200 wide gives scale 0.25, and no
        // request gives 0.5. A request of 0 or less is treated as none.
        const double target = reference->requestedWidth && *reference->requestedWidth > 0
                                  ? std::max(style.minimumWidth, *reference->requestedWidth)
                                  : natural.width();
        const double w = std::min(maxWidth, target);
        const double scale = natural.width() > 0 ? w / natural.width() : 1.0;
        const std::optional<TextRange> para = token.standaloneParagraphRange(ctx.text);
        // A picture is drawn only with a paragraph range to carry its margins; without one the
        // source stays visible with muted markers.
        if (!para) {
            mute(token);
            continue;
        }
        placePicture(ctx, token, content, picture, natural * scale, *para,
                     {QStringLiteral("![["), QStringLiteral("]]")}, runs);
    }
    return runs;
}

}  // namespace editor
