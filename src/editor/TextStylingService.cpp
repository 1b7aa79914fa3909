#include "editor/TextStylingService.h"

#include "editor/EditBlocks.h"
#include "editor/LatexStyler.h"
#include "editor/LivePreviewStyler.h"
#include "editor/PictureStyler.h"
#include "editor/TableStyler.h"
#include "markdown/BlockParser.h"
#include "markdown/DocumentAST.h"
#include "markdown/ExtensionRegistry.h"
#include "markdown/MarkdownTokenizer.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextFrame>
#include <QtGui/private/qtextdocument_p.h>

#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace editor {

using markdown::TextRange;

namespace {

// A block's characters, its separator included except the document's last.
TextRange paragraphOf(const QTextBlock& block) {
    const bool last = !block.next().isValid();
    return {block.position(), block.length() - (last ? 1 : 0)};
}

}  // namespace

QFont TextStylingService::makeBaseFont(const QString& family, double size) {
    QFont font(family);
    if (QFontInfo(font).family().compare(family, Qt::CaseInsensitive) != 0)
        font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    return LivePreviewStyler::fontWithPixelSize(font, size);
}

BaseStyle TextStylingService::makeBaseFontAndStyle(const QString& family, double size,
                                                   const markdown::MarkdownEditorConfiguration& config,
                                                   core::theme::Appearance appearance) {
    BaseStyle base;
    base.font = makeBaseFont(family, size);
    const QFontMetricsF m(base.font);
    base.lineHeight = std::ceil(m.ascent() + m.descent() + m.leading());
    base.charFormat.setFont(base.font, QTextCharFormat::FontPropertiesAll);
    base.charFormat.setForeground(config.theme.bodyText.resolve(appearance));
    base.blockFormat.setLineHeight(base.lineHeight + config.paragraph.lineHeightExtraSpacing,
                                   QTextBlockFormat::MinimumHeight);
    base.blockFormat.setBottomMargin(std::ceil(base.lineHeight * config.paragraph.spacingFactor));
    base.blockFormat.setTopMargin(0);
    return base;
}

void TextStylingService::prepareDocument(QTextDocument& document, const BaseStyle& base) {
    document.setUndoRedoEnabled(false);
    document.setDefaultFont(base.font);
}

std::vector<TextRange> TextStylingService::normalize(const QTextDocument& document,
                                                     const std::vector<TextRange>& candidates) {
    // Keyed by the (location, length) pair itself, so no two paragraphs can collide.
    std::vector<std::pair<qsizetype, qsizetype>> seen;
    for (const TextRange& c : candidates) {
        QTextBlock b = document.findBlock(int(std::max<qsizetype>(c.location, 0)));
        while (b.isValid()) {
            const TextRange p = paragraphOf(b);
            seen.emplace_back(p.location, p.length);
            if (b.position() + b.length() > c.end()) break;
            b = b.next();
        }
    }
    std::sort(seen.begin(), seen.end());
    seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
    std::vector<TextRange> out;
    out.reserve(seen.size());
    for (auto [loc, len] : seen) out.push_back({loc, len});
    return out;
}

namespace {

// The base format merged with a run's, for sixteen distinct run formats,
// the most often found first (a new one replaces the least found): a note repeats a handful of looks (hidden and muted
// markers, emphasis, list items, code lines) thousands of times, and equal merges then share one format. Comparing a
// merged format computes its hash once; Qt's copy of it in `insertText`/`insertBlock` keeps that hash, so the
// document's format lookup does not hash every piece again.
template <class Format>
class RecentMerges {
public:
    using Merge = void (*)(Format&, const Format&);
    RecentMerges(const Format& base, Merge merge) : base_(base), merge_(merge) {}

    const Format& operator()(const Format& run) { return entry(run).merged; }
    const Format& base() const { return base_; }

    // Whether the base merged with `run` (the base itself for none) is the
    // document's format number `index`, which `formatOf` gives. A yes is
    // kept with the merge, so each look is compared with the document's once.
    template <class FormatOf>
    bool isDocumentFormat(const Format* run, int index, FormatOf formatOf) {
        Entry& e = run ? entry(*run) : baseEntry_;
        if (e.documentIndex == index) return true;
        if (e.merged != formatOf()) return false;
        e.documentIndex = index;
        return true;
    }

private:
    struct Entry {
        Format run;
        Format merged;
        int documentIndex = -1;
        // Qt's formats copy rather than move: a swap by copies would count
        // six references up and down.
        friend void swap(Entry& a, Entry& b) noexcept {
            a.run.swap(b.run);
            a.merged.swap(b.merged);
            std::swap(a.documentIndex, b.documentIndex);
        }
    };
    Entry& entry(const Format& run) {
        for (std::size_t i = 0; i < used_; ++i) {
            if (entries_[i].run != run) continue;
            // Runs of one look usually share one format: keeping the latest
            // makes the next comparison a pointer check. A look found moves
            // up one place, so the common ones are compared first.
            entries_[i].run = run;
            if (i == 0) return entries_[0];
            swap(entries_[i], entries_[i - 1]);
            return entries_[i - 1];
        }
        // A new look takes the last place: of a full list, the least found.
        Entry& e = entries_[used_ < entries_.size() ? used_++ : entries_.size() - 1];
        e = {run, base_};
        merge_(e.merged, run);
        (void)(e.merged == base_);  // computes both hashes (the base's the first time)
        return e;
    }
    Format base_;
    Entry baseEntry_{{}, base_};
    Merge merge_;
    std::array<Entry, 16> entries_{};
    std::size_t used_ = 0;
};

void mergeBlockFormat(QTextBlockFormat& into, const QTextBlockFormat& run) { into.merge(run); }

// The paragraph look of each block start that some run gives one: the base
// merged with every such run covering the start (or starting there), in order.
QHash<qsizetype, QTextBlockFormat> blockFormatsByStart(const std::vector<qsizetype>& blockStarts,
                                                       const StyledRuns& runs, const BaseStyle& base) {
    QHash<qsizetype, QTextBlockFormat> out;
    RecentMerges<QTextBlockFormat> merged(base.blockFormat, mergeBlockFormat);
    for (const StyledRun& r : runs) {
        if (!r.block) continue;
        auto it = std::lower_bound(blockStarts.begin(), blockStarts.end(), r.range.location);
        for (; it != blockStarts.end() && (*it < r.range.end() || *it == r.range.location); ++it) {
            auto slot = out.find(*it);
            if (slot == out.end())
                out.insert(*it, merged(*r.block));
            else
                slot->merge(*r.block);
        }
    }
    return out;
}

// The empty line after a final line feed is typed in the body look, whatever
// the line before it was: its separator goes back to the base format.
void keepEmptyLastLinePlain(QTextDocument& document, const BaseStyle& base) {
    const QTextBlock last = document.lastBlock();
    if (last.length() != 1 || last.position() == 0) return;
    QTextCursor c(&document);
    c.setPosition(last.position() - 1);
    c.setPosition(last.position(), QTextCursor::KeepAnchor);
    c.setCharFormat(base.charFormat);
    QTextCursor(last).setBlockFormat(base.blockFormat);
}

// Inserts `text`'s characters in `range` at the cursor, each piece with its
// merged format and each line feed as a block with its paragraph look; the
// line feed's own format is the next block's, as a restyle leaves it.
void insertPieces(QTextCursor& cursor, const QString& text, TextRange range, const StyledRuns& flat,
                  const QHash<qsizetype, QTextBlockFormat>& blockFormats, const BaseStyle& base) {
    auto piece = std::lower_bound(flat.begin(), flat.end(), range.location,
                                  [](const StyledRun& r, qsizetype at) { return r.range.end() <= at; });
    RecentMerges<QTextCharFormat> merged(base.charFormat, mergeRunFormat);
    const qsizetype n = text.size();
    const qsizetype stop = range.end();
    qsizetype newline = text.indexOf(QLatin1Char('\n'), range.location);
    // The paragraph look of the block the cursor is in.
    QTextBlockFormat look = cursor.blockFormat();
    QString chunk;
    for (qsizetype i = range.location; i < stop;) {
        while (piece != flat.end() && piece->range.end() <= i) ++piece;
        const bool styled = piece != flat.end() && piece->range.location <= i;
        const QTextCharFormat& f = styled ? merged(piece->format) : merged.base();
        if (i == newline) {
            look = blockFormats.value(i + 1, base.blockFormat);
            cursor.insertBlock(look, i + 1 == n ? merged.base() : f);
            newline = text.indexOf(QLatin1Char('\n'), i + 1);
            ++i;
            continue;
        }
        qsizetype end = styled ? piece->range.end() : (piece != flat.end() ? piece->range.location : stop);
        end = std::min(end, stop);
        // A line feed inside the piece whose next line keeps this line's look
        // goes in with the piece's text: Qt makes that block itself, in the
        // cursor's block look, with the piece's format on the line feed.
        while (newline >= 0 && newline < end && newline + 1 < n &&
               blockFormats.value(newline + 1, base.blockFormat) == look)
            newline = text.indexOf(QLatin1Char('\n'), newline + 1);
        if (newline >= 0 && newline < end) end = newline;
        // One buffer for every piece: a fresh string each would be tens of
        // thousands of allocations.
        chunk.resize(end - i);
        std::copy_n(text.constData() + i, end - i, chunk.data());
        cursor.insertText(chunk, f);
        i = end;
    }
}

// Whether `block`, the paragraph `p`, already shows `pieces` over the base
// format, and `look` as its paragraph look: writing it again would change
// nothing but make Qt lay it out again. The paragraph's line feed is the
// next block's character format.
bool showsAlready(const QTextBlock& block, TextRange p, const StyledRuns& pieces, RecentMerges<QTextCharFormat>& merged,
                  const QTextBlockFormat& look) {
    if (!block.isValid() || block.position() != p.location || p.end() > block.position() + block.length() ||
        block.blockFormat() != look)
        return false;
    auto piece = pieces.begin();
    // The run wanted at `at` (none for the base format), and where it stops being wanted.
    const auto wanted = [&](qsizetype at) -> std::pair<const QTextCharFormat*, qsizetype> {
        while (piece != pieces.end() && piece->range.end() <= at) ++piece;
        if (piece == pieces.end()) return {nullptr, p.end()};
        if (piece->range.location <= at) return {&piece->format, piece->range.end()};
        return {nullptr, piece->range.location};
    };
    // Fragments follow one another: their starts are counted here rather
    // than asked of the document, a search of its fragment tree each.
    qsizetype fragmentStart = p.location;
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const int index = fragment.charFormatIndex();
        const auto format = [&] { return fragment.charFormat(); };
        const qsizetype end = fragmentStart + fragment.length();
        for (qsizetype at = std::exchange(fragmentStart, end); at < end;) {
            const auto [run, stop] = wanted(at);
            if (!merged.isDocumentFormat(run, index, format)) return false;
            at = stop;
        }
    }
    const qsizetype separator = block.position() + block.length() - 1;
    if (separator < p.end()) {
        const QTextBlock next = block.next();
        if (!next.isValid() || !merged.isDocumentFormat(wanted(separator).first, next.charFormatIndex(),
                                                        [&] { return next.charFormat(); }))
            return false;
    }
    return true;
}
// Gives [from, to) the base merged with `run` (the base itself for none),
// unless each fragment there has it already: a slice of a long note meets
// text in the base look, which need not be written again. Written straight
// into the document: a cursor copies the format twice per call, only to drop
// object indices, which no character of a note carries.
void writeCharFormat(QTextDocumentPrivate& doc, qsizetype from, qsizetype to, const QTextCharFormat* run,
                     RecentMerges<QTextCharFormat>& merged) {
    if (from >= to) return;
    bool already = true;
    auto it = doc.find(int(from));
    for (qsizetype start = it.atEnd() ? to : it.position(); !it.atEnd() && start < to; start += it.size(), ++it) {
        const int index = it->format;
        if (!merged.isDocumentFormat(run, index, [&] { return doc.formatCollection()->charFormat(index); })) {
            already = false;
            break;
        }
    }
    if (already) return;
    doc.setCharFormat(int(from), int(to - from), run ? merged(*run) : merged.base(), QTextDocumentPrivate::SetFormat);
}
}  // namespace

OverlapIndex TextStylingService::overlapIndex(const StyledRuns& runs, const std::vector<TextRange>& paragraphs) {
    OverlapIndex index;
    index.offsets.assign(paragraphs.size() + 1, 0);
    if (paragraphs.empty() || runs.empty()) return index;

    const auto byStart = [](const auto& ranges, auto rangeOf) {
        std::vector<qsizetype> order(ranges.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
            return rangeOf(ranges[std::size_t(a)]).location < rangeOf(ranges[std::size_t(b)]).location;
        });
        return order;
    };
    const auto runRange = [](const StyledRun& r) { return r.range; };
    const auto paragraphRange = [](const TextRange& r) { return r; };
    const std::vector<qsizetype> runOrder = byStart(runs, runRange);
    const std::vector<qsizetype> paragraphOrder = byStart(paragraphs, paragraphRange);
    const auto endOf = [&](qsizetype run) {
        const TextRange r = runs[std::size_t(run)].range;
        return r.length > std::numeric_limits<qsizetype>::max() - r.location ? std::numeric_limits<qsizetype>::max()
                                                                             : r.end();
    };

    std::vector<std::pair<qsizetype, qsizetype>> pairs;  // (paragraph, run)
    std::vector<qsizetype> live;
    std::size_t next = 0;
    for (qsizetype p : paragraphOrder) {
        const TextRange para = paragraphs[std::size_t(p)];
        while (next < runOrder.size() && runs[std::size_t(runOrder[next])].range.location < para.end())
            live.push_back(runOrder[next++]);
        std::erase_if(live, [&](qsizetype run) { return endOf(run) <= para.location; });
        for (qsizetype run : live)
            if (runs[std::size_t(run)].range.location < para.end()) pairs.emplace_back(p, run);
    }

    for (const auto& pair : pairs) ++index.offsets[std::size_t(pair.first) + 1];
    std::partial_sum(index.offsets.begin(), index.offsets.end(), index.offsets.begin());
    index.runIndices.resize(pairs.size());
    std::vector<qsizetype> fill(index.offsets.begin(), index.offsets.end() - 1);
    for (const auto& [p, run] : pairs) index.runIndices[std::size_t(fill[std::size_t(p)]++)] = run;
    for (std::size_t p = 0; p < paragraphs.size(); ++p)
        std::sort(index.runIndices.begin() + index.offsets[p], index.runIndices.begin() + index.offsets[p + 1]);
    return index;
}

void TextStylingService::applyStyledRanges(QTextDocument& document, const std::vector<TextRange>& paragraphs,
                                           const StyledRuns& runs, const BaseStyle& base,
                                           std::size_t minimumParagraphsForIndex) {
    if (paragraphs.empty()) return;
    std::vector<qsizetype> starts;
    starts.reserve(paragraphs.size());
    for (const TextRange& p : paragraphs) starts.push_back(p.location);
    std::sort(starts.begin(), starts.end());
    const QHash<qsizetype, QTextBlockFormat> blockFormats = blockFormatsByStart(starts, runs, base);
    const bool indexed = paragraphs.size() >= minimumParagraphsForIndex;
    const OverlapIndex index = indexed ? overlapIndex(runs, paragraphs) : OverlapIndex{};

    QTextDocumentPrivate* doc = QTextDocumentPrivate::get(&document);
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    RecentMerges<QTextCharFormat> merged(base.charFormat, mergeRunFormat);
    StyledRuns over;
    qsizetype writtenEnd = -1;  // of the paragraph written last
    for (std::size_t k = 0; k < paragraphs.size(); ++k) {
        const TextRange p = paragraphs[k];

        // The runs over this paragraph, cut to it, in run order; then their pieces.
        over.clear();
        const auto take = [&](qsizetype i) {
            const StyledRun& r = runs[std::size_t(i)];
            const qsizetype s = std::max(r.range.location, p.location);
            const qsizetype e = std::min(r.range.end(), p.end());
            if (s < e) over.push_back({TextRange::fromBounds(s, e), r.format});
        };
        if (indexed) {
            for (qsizetype j = index.offsets[k]; j < index.offsets[k + 1]; ++j) take(index.runIndices[std::size_t(j)]);
        } else {
            for (qsizetype i = 0; i < qsizetype(runs.size()); ++i) take(i);
        }
        const StyledRuns pieces = flattenedRuns(over);
        const QTextBlock block = document.findBlock(int(p.location));
        const QTextBlockFormat look = blockFormats.value(p.location, base.blockFormat);
        // Already so: writing it again would only lay it out again.
        if (showsAlready(block, p, pieces, merged, look)) continue;
        // Inside an edit block of the caller's this changes nothing.
        if (writtenEnd >= 0 && layOutApart(document, writtenEnd, p.location)) {
            cursor.endEditBlock();
            cursor.beginEditBlock();
        }
        writtenEnd = p.end();
        // Each character once: the pieces their look, the stretches between
        // them the base.
        qsizetype at = p.location;
        for (const StyledRun& piece : pieces) {
            writeCharFormat(*doc, at, piece.range.location, nullptr, merged);
            writeCharFormat(*doc, piece.range.location, piece.range.end(), &piece.format, merged);
            at = piece.range.end();
        }
        writeCharFormat(*doc, at, p.end(), nullptr, merged);
        // Each paragraph is one block.
        if (block.blockFormat() != look) QTextCursor(block).setBlockFormat(look);
    }
    // Only when the restyle reaches it: a format change at the end would make
    // Qt lay out everything between the edit and the end again.
    if (paragraphs.back().end() + 1 >= document.lastBlock().position()) keepEmptyLastLinePlain(document, base);
    cursor.endEditBlock();
}

ParsedNote ParsedNote::parse(const QString& text, const markdown::MarkdownEditorConfiguration& config) {
    const auto registry = markdown::ExtensionRegistry::make(config.extensions);
    ParsedNote note{text, markdown::DocumentAST::parse(text, std::nullopt, nullptr, *registry), {}, {}, {}, {}};
    note.orderedDisplayNumbers = LivePreviewStyler::computeOrderedDisplayNumbers(note.blocks, text);
    // Formulas, pictures and tables are the only readers of the flat tokens.
    if (text.contains(u'|') || text.contains(u'$') || text.contains(QStringLiteral("![")))
        note.tokens = markdown::MarkdownTokenizer::parseTokensViaASTShared(text, *registry);
    return note;
}

void TextStylingService::appendTokenStylerRuns(const StylingContext& context, StyledRuns& runs) {
    if (context.tokens.empty()) return;
    // One pass sorts the tokens by kind for all five stylers.
    ClassifiedStyleTokens classified;
    StylingContext ctx = context;
    if (!ctx.classified) {
        classified = ClassifiedStyleTokens::classify(ctx.tokens);
        ctx.classified = &classified;
    }
    for (StyledRuns part :
         {LatexStyler::styleBlockLatex(ctx), LatexStyler::styleInlineLatex(ctx), PictureStyler::styleImageEmbeds(ctx),
          PictureStyler::styleImageLinks(ctx), TableStyler::styleTables(ctx)})
        for (StyledRun& r : part) runs.push_back(std::move(r));
}

double TextStylingService::textColumnWidth(const QTextDocument& document) {
    const double page = document.textWidth();
    if (!(page > 0)) return -1;
    const QTextFrameFormat root = document.rootFrame()->frameFormat();
    return page - root.leftMargin() - root.rightMargin();
}

StylingContext TextStylingService::makeContext(const QTextDocument& document, const ParsedNote& note, qsizetype caret,
                                               const markdown::MarkdownEditorConfiguration& config,
                                               const BaseStyle& base, core::theme::Appearance appearance) {
    StylingContext ctx{note.text, config, base.font, caret, appearance, note.orderedDisplayNumbers};
    if (note.tokens) {
        ctx.tokens = *note.tokens;
        ctx.classified = note.classified.get();
    }
    ctx.wikiLinkIDProvider = note.storedLinkIDs;
    ctx.textColumnWidth = textColumnWidth(document);
    ctx.horizontalInset = document.rootFrame()->frameFormat().leftMargin();
    ctx.wideTableStrips = document.property(wideTableStripsProperty).toBool();
    return ctx;
}

void TextStylingService::restyle(QTextDocument& document, const ParsedNote& note,
                                 const std::vector<TextRange>& candidates, qsizetype caret,
                                 const markdown::MarkdownEditorConfiguration& config, const BaseStyle& base,
                                 core::theme::Appearance appearance) {
    const std::vector<TextRange> paragraphs = normalize(document, candidates);
    if (paragraphs.empty()) return;
    StylingContext ctx = makeContext(document, note, caret, config, base, appearance);
    ctx.scopeBounds = ScopeBounds::of(paragraphs);
    StyledRuns runs = LivePreviewStyler::style(note.blocks, ctx, paragraphs);
    appendTokenStylerRuns(ctx, runs);
    applyStyledRanges(document, paragraphs, runs, base);
}

void TextStylingService::restyle(QTextDocument& document, const std::vector<TextRange>& candidates, qsizetype caret,
                                 const markdown::MarkdownEditorConfiguration& config, const BaseStyle& base,
                                 core::theme::Appearance appearance) {
    restyle(document, ParsedNote::parse(document.toPlainText(), config), candidates, caret, config, base, appearance);
}

namespace {

// The tree and tokens of the blocks meeting the first `headEnd` characters
// (each list whole, so its numbers come out as over the whole note): a long
// note's first screen needs no more, and the rest is parsed when it is
// styled. `tokensEnd` is where the last of those blocks ends.
ParsedNote parseHead(const QString& text, qsizetype headEnd, const markdown::MarkdownEditorConfiguration& config,
                     qsizetype& tokensEnd) {
    const auto registry = markdown::ExtensionRegistry::make(config.extensions);
    const auto blocks = markdown::BlockParser::parseShared(text, *registry);
    std::vector<markdown::Block> head;
    std::vector<TextRange> scope{TextRange::fromBounds(0, headEnd)};
    for (const markdown::Block& b : *blocks) {
        if (b.range.location >= headEnd) break;
        head.push_back(b);
        if (b.kind.kind == markdown::BlockKind::list) scope.push_back(b.range);
    }
    tokensEnd = head.empty() ? 0 : head.back().range.end();
    ParsedNote note{text, markdown::DocumentAST::parse(text, scope, blocks.get(), *registry), {}, {}, {}, {}};
    note.orderedDisplayNumbers = LivePreviewStyler::computeOrderedDisplayNumbers(note.blocks, text);
    note.tokens = std::make_shared<const markdown::MarkdownTokens>(
        markdown::MarkdownTokenizer::fullTokens(head, text, *registry));
    return note;
}

}  // namespace

qsizetype TextStylingService::styleDocument(QTextDocument& document, const QString& text, qsizetype caret,
                                            const markdown::MarkdownEditorConfiguration& config, const BaseStyle& base,
                                            core::theme::Appearance appearance, std::optional<qsizetype> head,
                                            LinkIDProvider storedLinkIDs, LeadingTokens* leading) {
    qsizetype styledEnd = text.size();
    if (head && *head < text.size()) {
        const qsizetype feed = text.indexOf(QLatin1Char('\n'), std::max<qsizetype>(*head, 0));
        if (feed >= 0 && feed + 1 < text.size()) styledEnd = feed + 1;
    }
    qsizetype tokensEnd = 0;
    ParsedNote note =
        styledEnd == text.size() ? ParsedNote::parse(text, config) : parseHead(text, styledEnd, config, tokensEnd);
    note.storedLinkIDs = std::move(storedLinkIDs);
    if (leading && styledEnd < text.size()) *leading = {note.tokens, tokensEnd};
    std::vector<qsizetype> starts{0};
    for (qsizetype i = text.indexOf(QLatin1Char('\n')); i >= 0 && i + 1 < styledEnd;
         i = text.indexOf(QLatin1Char('\n'), i + 1))
        starts.push_back(i + 1);
    StylingContext ctx = makeContext(document, note, caret, config, base, appearance);
    StyledRuns runs;
    if (styledEnd == text.size()) {
        runs = LivePreviewStyler::style(note.blocks, ctx);
    } else {
        std::vector<TextRange> paragraphs;
        paragraphs.reserve(starts.size());
        for (std::size_t i = 0; i < starts.size(); ++i)
            paragraphs.push_back(TextRange::fromBounds(starts[i], i + 1 < starts.size() ? starts[i + 1] : styledEnd));
        ctx.scopeBounds = ScopeBounds::of(paragraphs);
        runs = LivePreviewStyler::style(note.blocks, ctx, paragraphs);
    }
    appendTokenStylerRuns(ctx, runs);
    const StyledRuns flat = flattenedRuns(runs);
    const QHash<qsizetype, QTextBlockFormat> blockFormats = blockFormatsByStart(starts, runs, base);

    // Emptied first, so that the new default font does not lay the old note out again.
    document.clear();
    prepareDocument(document, base);
    // Qt lays a document out lazily, the visible part first and the rest on
    // a timer, only when one change covers all of it; the build's many
    // changes would lay the whole note out at once. A null page size holds
    // the layout back until the note is built.
    const QSizeF pageSize = document.pageSize();
    document.setPageSize(QSizeF(0, 0));
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    cursor.setBlockFormat(blockFormats.value(0, base.blockFormat));
    cursor.setBlockCharFormat(base.charFormat);
    insertPieces(cursor, text, {0, styledEnd}, flat, blockFormats, base);
    if (styledEnd < text.size()) {
        cursor.setBlockFormat(base.blockFormat);
        cursor.setBlockCharFormat(base.charFormat);
        cursor.insertText(text.sliced(styledEnd), base.charFormat);
    }
    cursor.endEditBlock();
    document.setPageSize(pageSize);
    return styledEnd;
}

void TextStylingService::insertStyledParagraphs(QTextCursor& cursor, const ParsedNote& note, TextRange range,
                                                qsizetype caret, const markdown::MarkdownEditorConfiguration& config,
                                                const BaseStyle& base, core::theme::Appearance appearance) {
    std::vector<TextRange> paragraphs;
    std::vector<qsizetype> starts;
    for (qsizetype at = range.location + 1; at < range.end();) {
        const qsizetype newline = note.text.indexOf(QLatin1Char('\n'), at);
        const qsizetype end = newline < 0 || newline >= range.end() ? range.end() : newline + 1;
        paragraphs.push_back(TextRange::fromBounds(at, end));
        starts.push_back(at);
        at = end;
    }
    // The styler takes the blocks meeting its scope and searches each range
    // of it for unfinished links, which start with a bracket: paragraphs
    // without one go in joined, which meets the same blocks and finds the
    // same links with a fraction of the searches.
    std::vector<TextRange> scope;
    bool joinable = false;
    for (const TextRange& p : paragraphs) {
        const bool bracket = QStringView(note.text).sliced(p.location, p.length).contains(QLatin1Char('['));
        if (!bracket && joinable && scope.back().end() == p.location)
            scope.back().length += p.length;
        else
            scope.push_back(p);
        joinable = !bracket;
    }
    StylingContext ctx = makeContext(*cursor.document(), note, caret, config, base, appearance);
    ctx.scopeBounds = ScopeBounds::of(paragraphs);
    StyledRuns runs = LivePreviewStyler::style(note.blocks, ctx, scope);
    appendTokenStylerRuns(ctx, runs);
    insertPieces(cursor, note.text, range, flattenedRuns(runs), blockFormatsByStart(starts, runs, base), base);
}

}  // namespace editor
