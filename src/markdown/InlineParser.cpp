/*
 * Turns the text of one block into a tree of inline nodes that hold ranges instead of copied text.
 * A single scan lists the positions of interesting characters, and the passes for code spans,
 * escapes, links and extensions, and emphasis walk that list in this order. Each pass leaves alone
 * what earlier ones claimed, so the order decides which construct wins. The found spans go into
 * one flat list, which is sorted and folded into the tree at the end. Link text and extension
 * content are parsed by a nested pass, whose origin keeps its ranges in the outer coordinates.
 */
#include "markdown/InlineParser.h"

#include "core/Text.h"
#include "markdown/MarkdownText.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

namespace markdown {
namespace {

using text::isAsciiPunctuation;

// A construct found by a pass, before the tree is built.
struct FoundSpan {
    InlineNode::Kind kind;
    // Positions count from the start of the text of this pass; the origin is added later, when the
    // node is made.
    TextRange range;
    TextRange first{};   // code content, link text, alt, wiki name, embed target, formula, escaped character,
                         // extension content
    TextRange second{};  // link and image URL, wiki id, escape marker
    // Consulted for wiki links alone, where the id is optional. Links and images fill `second` and
    // leave this false.
    bool hasSecond = false;
    EmphasisKind emphasis = EmphasisKind::italic;
    // From 1 to 3; the content begins and ends this many units inside `range`.
    qsizetype delimiters = 0;  // emphasis: on each side
    // Set for extension spans. It points into the registry's entries and is read again when the
    // node is made, so the entries must not change during a parse.
    const ExtensionRegistry::Entry* entry = nullptr;
};

// Ranges claimed by earlier passes, sorted by location, with a cursor that
// only moves forward: queries come with non-decreasing locations.
class ClaimedIndex {
public:
    // Sorts `ranges` in place and reads them from there. Claims never share a
    // location, so the order is the same whatever the sort.
    explicit ClaimedIndex(std::vector<TextRange>& ranges) : ranges_(ranges) {
        // The vector is kept by reference and must not change while the index is in use. That is
        // why the passes append new claims to a copy.
        std::sort(ranges.begin(), ranges.end(), [](TextRange a, TextRange b) { return a.location < b.location; });
    }

    bool empty() const { return ranges_.empty(); }

    // Claims that end at or before the query are passed for good, so the one under the cursor
    // overlaps if it starts before the query ends. With a claim on 4 to 6, a query at 6 hits and a
    // query at 7 does not. A claim nested in another does no harm: the outer one sorts first and
    // holds the cursor until the queries leave it.
    bool overlaps(TextRange query) {
        advanceTo(query.location);
        return cursor_ < ranges_.size() && ranges_[cursor_].location < query.end();
    }

    // For claims that do not overlap one another: whether a claim overlapping
    // `outer` does not lie wholly inside `inner` (a stretch of `outer`).
    bool overlapsOutside(TextRange outer, TextRange inner) {
        // A claim that starts before `inner` touches the opening part of `outer`, so it already
        // lies outside.
        advanceTo(outer.location);
        if (cursor_ < ranges_.size() && ranges_[cursor_].location < inner.location) return true;
        // The first claim that ends after `inner`; ends grow with locations.
        auto it = std::partition_point(ranges_.begin() + std::ptrdiff_t(cursor_), ranges_.end(),
                                       [&](TextRange r) { return r.end() <= inner.end(); });
        // In "[a](b\_c)" the text ends at 2 and the escape covers 5 and 6. It ends after the text
        // and starts before the link's end at 9, so the answer is true and the link is refused.
        return it != ranges_.end() && it->location < outer.end();
    }

private:
    // The cursor never moves back, so all queries of one pass together cost one walk over the
    // claims.
    void advanceTo(qsizetype location) {
        while (cursor_ < ranges_.size() && ranges_[cursor_].end() <= location) ++cursor_;
    }

    const std::vector<TextRange>& ranges_;
    std::size_t cursor_ = 0;
};

// Where one character next occurs at or after a position. Queries move
// forward (a few units back at most), so each answer costs amortised O(1).
class NextOccurrence {
public:
    // `marks` holds every position of `c`, among others.
    template <class Marks>
    void build(const char16_t* d, const Marks& marks, char16_t c) {
        // Set even if the character does not occur, so that its absence is not searched for again.
        // The positions come out ascending because the marks are.
        built_ = true;
        for (qsizetype i : marks)
            if (d[i] == c) positions_.push_back(i);
    }
    bool built() const { return built_; }
    // Keeps the vector's memory for the next parse.
    void reset() {
        positions_.clear();
        cursor_ = 0;
        built_ = false;
    }
    // -1 when there is none.
    qsizetype from(qsizetype q) {
        while (cursor_ > 0 && positions_[cursor_ - 1] >= q) --cursor_;
        while (cursor_ < positions_.size() && positions_[cursor_] < q) ++cursor_;
        return cursor_ < positions_.size() ? positions_[cursor_] : -1;
    }

private:
    std::vector<qsizetype> positions_;
    std::size_t cursor_ = 0;
    bool built_ = false;
};

// One run of emphasis delimiters.
struct DelimRun {
    char16_t ch;
    // Stays fixed while the edges move, because the rule of three compares the lengths the runs
    // had at first.
    qsizetype originalLength;
    // An opener is consumed from its right end and a closer from its left, so what remains of a
    // run is one stretch.
    qsizetype leftEdge;   // the part not yet consumed
    qsizetype rightEdge;  //
    bool canOpen;
    bool canClose;
    // The number of line feeds before the run. Runs pair up only if this is equal.
    qsizetype lineIdx;
    // Indexes into the list of runs, with -1 at either end of the chain.
    int below = -1;  // neighbours in its opener stack
    int above = -1;

    qsizetype remaining() const { return rightEdge - leftEdge; }
};

// Callers pass a space for the position before the first and after the last character, so the
// edges of the text flank like spaces.
bool isFlankingSpace(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

bool isMathSymbol(char16_t c) {
    switch (c) {
    case u'\\':
    case u'^':
    case u'_':
    case u'{':
    case u'}':
    case u'=':
    case u'+':
    case u'-':
    case u'*':
    case u'/':
    case u'<':
    case u'>': return true;
    default: return false;
    }
}

// "5", "-3", "1,000,000.5": amounts of money rather than formulas.
bool isCurrencyLike(QStringView t) {
    // Accepts an optional sign, digits, comma groups of exactly three digits and an optional
    // fraction with at least one digit. Anything left over makes it no amount.
    const qsizetype n = t.size();
    qsizetype i = 0;
    if (i < n && (t[i] == u'+' || t[i] == u'-')) ++i;
    if (i >= n || !text::isAsciiDigit(t[i].unicode())) return false;
    while (i < n && text::isAsciiDigit(t[i].unicode())) ++i;
    // For "1,000" the comma is at 1, the digits at 2 to 4 are checked and the scan goes on at 5.
    // "1,0000" leaves a digit over and fails at the end.
    while (i < n && t[i] == u',') {
        for (int k = 1; k <= 3; ++k)
            if (i + k >= n || !text::isAsciiDigit(t[i + k].unicode())) return false;
        i += 4;
    }
    if (i < n && t[i] == u'.') {
        ++i;
        if (i >= n || !text::isAsciiDigit(t[i].unicode())) return false;
        while (i < n && text::isAsciiDigit(t[i].unicode())) ++i;
    }
    return i == n;
}

bool isMathContent(QStringView content) {
    const QStringView t = text::trimmed(content);
    // Without the amount check "-3" would pass as a formula, having one symbol and one word.
    if (t.isEmpty() || isCurrencyLike(t)) return false;
    qsizetype symbols = 0, words = 0;
    bool inWord = false;
    for (qsizetype i = 0; i < t.size(); ++i) {
        const char16_t c = t[i].unicode();
        if (isMathSymbol(c)) ++symbols;
        // The ASCII cases are decided here without a call; the library function is asked for the
        // rest.
        const bool space = c < 0x80 ? (c == u' ' || (c >= 0x09 && c <= 0x0D)) : core::text::isWhitespaceOrNewline(c);
        if (space) {
            inWord = false;
        } else if (!inWord) {
            inWord = true;
            ++words;
        }
    }
    // The more symbols there are, the more words are tolerated. "a+b" has one symbol and one word
    // and passes. In "$5 and $6" the stretch between the dollars has no symbol and is longer than
    // three characters, so it stays text.
    if (symbols >= 3) return words <= 120;
    if (symbols == 2) return words <= 40;
    if (symbols == 1) return words <= 6;
    // Without a symbol, only one to three ASCII letters count, such as "x" or "abc". A space or a
    // digit among them fails the test.
    if (t.size() > 3) return false;
    return std::all_of(t.begin(), t.end(),
                       [](QChar c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); });
}

// Positions of the characters the passes look at, in a buffer that is
// reused and never cleared to zeros first: the scan writes every slot it
// keeps.
class MarkList {
public:
    // Room for `n` positions; the list is empty.
    qsizetype* prepare(std::size_t n) {
        if (n > capacity_) {
            // Growing drops the old contents, which is fine because the caller fills the list from
            // the start. The new slots hold no defined values until written.
            buffer_ = std::make_unique_for_overwrite<qsizetype[]>(n);
            capacity_ = n;
        }
        size_ = 0;
        return buffer_.get();
    }
    // `n` must not exceed the room asked for in prepare, and the slots below it must have been
    // written.
    void setSize(std::size_t n) { size_ = n; }
    void clear() {
        size_ = 0;
        // What one very long block needed is not kept for the ones after it.
        if (capacity_ > keptCapacity) {
            buffer_.reset();
            capacity_ = 0;
        }
    }
    // 65,536 positions. A text that needed more has its buffer freed when the scratch is cleared.
    static constexpr std::size_t keptCapacity = 1 << 16;
    bool empty() const { return size_ == 0; }
    const qsizetype* begin() const { return buffer_.get(); }
    const qsizetype* end() const { return buffer_.get() + size_; }

private:
    std::unique_ptr<qsizetype[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

struct CodeRun {
    qsizetype start, length;
};

// The working memory of one parse. Blocks are parsed one after another, so
// the buffers are kept per thread and reused instead of allocated per block.
struct InlineScratch {
    MarkList marks;
    std::vector<FoundSpan> spans;
    // Each list takes over the one before it and adds to it: code spans, then escapes, then the
    // accepted link-family spans.
    std::vector<TextRange> codeClaims, linkClaims, emphasisClaims;
    std::vector<CodeRun> codeRuns;
    // The first is indexed by run and gives a later run, or -1. The second is indexed by run
    // length.
    std::vector<int> nextOfLength, lastOfLength;
    std::vector<DelimRun> delimRuns;
    NextOccurrence lineFeeds, brackets, bars, dollars;
    // One for each registry entry, under the entry's index. The vector may be longer than the
    // current registry, since it does not shrink.
    std::vector<NextOccurrence> closers;
    std::vector<std::pair<qsizetype, qsizetype>> parens;  // each "(" and its ")", or -1
    std::vector<qsizetype> parenStack;
    bool parensBuilt = false;
    // Not touched by clear(). Whoever takes nodes from it erases them down to the position where
    // the parse began.
    std::vector<InlineNode> nodeStack;

    // What the passes look for, by registry; kept across parses.
    const ExtensionRegistry* tablesFor = nullptr;
    // Compared together with the address, so the tables are rebuilt when either differs.
    QString tablesFingerprint;
    std::array<bool, 128> wanted{};     // every pass's characters
    std::array<bool, 128> candidate{};  // where a link-family span may start
    std::vector<char16_t> wideMarks, wideCandidates;

    void prepareTables(const ExtensionRegistry& registry) {
        if (tablesFor == &registry && tablesFingerprint == registry.fingerprint()) return;
        tablesFor = &registry;
        tablesFingerprint = registry.fingerprint();
        wanted.fill(false);
        candidate.fill(false);
        wideMarks.clear();
        wideCandidates.clear();
        // The loop also meets the literal's terminating zero, which the test skips. Line feeds are
        // wanted because they end the search for closers, and the bar and parentheses because wiki
        // links and URLs look them up among the marks.
        for (char16_t c : u"`\\*_[]!$\n|()")
            if (c) wanted[c] = true;
        candidate[u'['] = candidate[u'!'] = candidate[u'$'] = true;
        for (const auto& entry : registry.entries()) {
            // The opener's first character makes the link pass stop there. The closer's must be
            // marked too, or its next occurrence could not be looked up.
            for (const QString* marker : {&entry.open, &entry.close}) {
                // An empty marker has no front character to read.
                if (marker->isEmpty()) continue;
                const char16_t c = marker->front().unicode();
                if (c < 128)
                    wanted[c] = true;
                else if (std::find(wideMarks.begin(), wideMarks.end(), c) == wideMarks.end())
                    wideMarks.push_back(c);
            }
            // An entry lacking either marker can never match, so its opener is no candidate.
            // Repeats in the wide list do no harm, as it is only searched.
            if (entry.open.isEmpty() || entry.close.isEmpty()) continue;
            const char16_t c = entry.open.front().unicode();
            if (c < 128)
                candidate[c] = true;
            else
                wideCandidates.push_back(c);
        }
    }

    // Empties what belongs to one parse. The registry tables stay, and the vectors keep their
    // memory.
    void clear() {
        for (auto* v : {&codeClaims, &linkClaims, &emphasisClaims}) v->clear();
        marks.clear();
        spans.clear();
        codeRuns.clear();
        nextOfLength.clear();
        lastOfLength.clear();
        delimRuns.clear();
        for (auto* o : {&lineFeeds, &brackets, &bars, &dollars}) o->reset();
        for (auto& o : closers) o.reset();
        parens.clear();
        parenStack.clear();
        parensBuilt = false;
    }
};

// Parses nest (a link's text is parsed inside the parse of its block), so
// each depth has its own scratch.
class ScratchLease {
public:
    ScratchLease() {
        ScratchStack& stack = scratchStack();
        // The levels are held by pointer, so growing this vector does not move the scratch that
        // outer leases are using.
        if (stack.depth == stack.levels.size()) stack.levels.push_back(std::make_unique<InlineScratch>());
        scratch_ = stack.levels[stack.depth++].get();
    }
    // Leases must end in the reverse order of their creation, because the depth drops by one
    // whichever lease ends. Clearing here gives the next user of this level an empty scratch.
    ~ScratchLease() {
        scratch_->clear();
        --scratchStack().depth;
    }
    // A copy would release the same level twice.
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    InlineScratch* operator->() { return scratch_; }

private:
    struct ScratchStack {
        std::vector<std::unique_ptr<InlineScratch>> levels;
        std::size_t depth = 0;
    };
    static ScratchStack& scratchStack() {
        // Each thread has its own stack, so parses on different threads share no scratch and need
        // no lock.
        thread_local ScratchStack stack;
        return stack;
    }
    InlineScratch* scratch_;
};

// One instance serves one parse: spans and claims are cleared when the lease ends, so a second run
// would add to the old ones. The text is viewed, not copied, and must outlive the pass.
class InlinePass {
public:
    InlinePass(QStringView text, const ExtensionRegistry& registry, qsizetype origin, int depth)
        : text_(text),
          d_(text.utf16()),
          n_(text.size()),
          registry_(registry),
          origin_(origin),
          depth_(depth) {}

    // Moves the finished nodes into a vector of their own and leaves the stack as it was before
    // the parse.
    InlineNodes run() {
        const std::size_t base = runOnStack();
        auto& stack = s_->nodeStack;
        InlineNodes nodes(std::make_move_iterator(stack.begin() + std::ptrdiff_t(base)),
                          std::make_move_iterator(stack.end()));
        stack.erase(stack.begin() + std::ptrdiff_t(base), stack.end());
        return nodes;
    }

    InlineChildren runChildren() { return takeChildren(runOnStack()); }

    // The nodes are still on the scratch stack during the call, so the span is invalid once `use`
    // returns. A parse started inside `use` takes the next level and does not disturb them.
    void lend(const std::function<void(std::span<const InlineNode>)>& use) {
        const std::size_t base = runOnStack();
        auto& stack = s_->nodeStack;
        use(std::span<const InlineNode>(stack.data() + base, stack.size() - base));
        stack.erase(stack.begin() + std::ptrdiff_t(base), stack.end());
    }

private:
    // Parses and leaves the top-level nodes on the node stack, from the
    // position it returns.
    std::size_t runOnStack() {
        const std::size_t base = s_->nodeStack.size();
        // Empty text gives no nodes, not an empty text node.
        if (n_ == 0) return base;
        collectMarks();
        // Nothing here can begin a construct, so the whole text becomes one text node.
        if (s_->marks.empty()) {
            s_->nodeStack.emplace_back(InlineText{at({0, n_})});
            return base;
        }
        // This order carries the precedence. A backslash inside a code span is no escape, an
        // escaped bracket opens no link, and delimiters inside any of these are no emphasis.
        findCodeSpans();
        findEscapes();
        findLinkFamily();
        findEmphasis();
        // Spans never share both location and length, so any sort gives the
        // one order: by location, the longer first.
        std::sort(s_->spans.begin(), s_->spans.end(), [](const FoundSpan& a, const FoundSpan& b) {
            return a.range.location < b.range.location ||
                   (a.range.location == b.range.location && a.range.length > b.range.length);
        });
        // Shared by all nested regions, so each span is visited once, however deep the tree is.
        std::size_t cursor = 0;
        build(0, n_, depth_, cursor);
        return base;
    }

    // Takes the nodes a region has gathered off the stack. This must happen before the parent is
    // pushed, or the children would also appear as its siblings.
    InlineChildren takeChildren(std::size_t base) {
        auto& stack = s_->nodeStack;
        InlineChildren children(stack.data() + base, stack.data() + stack.size());
        stack.erase(stack.begin() + std::ptrdiff_t(base), stack.end());
        return children;
    }

    // Every pass looks at a few characters only; one scan finds them all, and
    // the passes walk these positions instead of the whole text.
    void collectMarks() {
        // Must come first, because the scan reads these tables.
        s_->prepareTables(registry_);
        const std::array<bool, 128>& wanted = s_->wanted;
        // Branch-free: every position is written, and the count moves on for
        // the wanted ones only.
        MarkList& marks = s_->marks;
        qsizetype* out = marks.prepare(std::size_t(n_) + 1);
        std::size_t count = 0;
        // With no marker outside ASCII, other characters cost no search.
        const bool wide = !s_->wideMarks.empty();
        for (qsizetype i = 0; i < n_; ++i) {
            const char16_t c = d_[i];
            // An unwanted position is overwritten by the next one. For "a*b" slot 0 gets 0 and
            // then 1, the count rises to 1, and the 2 written to slot 1 is left out of the list.
            // The count never exceeds `i`, so the write stays within the buffer.
            out[count] = i;
            if (c < 128) {
                count += wanted[c];
            } else if (wide) {
                count += std::find(s_->wideMarks.begin(), s_->wideMarks.end(), c) != s_->wideMarks.end();
            }
        }
        marks.setSize(count);
    }

    // 1. Code spans. Backquote runs are cut the same way wherever a scan
    // starts, so they are found once and each run knows the next run of its
    // length.
    void findCodeSpans() {
        std::vector<CodeRun>& runs = s_->codeRuns;
        qsizetype scanned = 0;  // the end of the last run
        for (qsizetype i : s_->marks) {
            // Each backquote is a mark of its own; the later ones of a run lie before `scanned`
            // and are skipped.
            if (d_[i] != u'`' || i < scanned) continue;
            // Only this one backquote is stepped over. In a backslash followed by two backquotes
            // the second still starts a run of length 1.
            if (backslashesBefore(i) % 2 == 1) continue;  // stepped over
            qsizetype j = i;
            while (j < n_ && d_[j] == u'`') ++j;
            runs.push_back({i, j - i});
            scanned = j;
        }
        if (runs.size() < 2) return;
        std::vector<int>& nextOfLength = s_->nextOfLength;
        std::vector<int>& lastOfLength = s_->lastOfLength;
        nextOfLength.assign(runs.size(), -1);
        qsizetype longest = 0;
        for (const CodeRun& r : runs) longest = std::max(longest, r.length);
        // Indexed by length, hence one slot more than the longest run.
        lastOfLength.assign(std::size_t(longest) + 1, -1);
        // Going backwards, `last` holds the nearest later run of the same length. Lengths 1, 2, 1
        // give the links 2, -1, -1.
        for (int k = int(runs.size()) - 1; k >= 0; --k) {
            int& last = lastOfLength[std::size_t(runs[std::size_t(k)].length)];
            nextOfLength[std::size_t(k)] = last;
            last = k;
        }
        for (std::size_t k = 0; k < runs.size();) {
            const CodeRun open = runs[k];
            // A run at the very end has nothing after it that could close it.
            if (open.start + open.length == n_) break;
            const int m = nextOfLength[k];
            // A run without a partner stays text, and the next run may open instead.
            if (m < 0) {
                ++k;
                continue;
            }
            const CodeRun close = runs[std::size_t(m)];
            qsizetype contentStart = open.start + open.length, contentEnd = close.start;
            const QStringView content = text_.sliced(contentStart, contentEnd - contentStart);
            // One space on each side is dropped so that content can begin or end with a backquote.
            // Content made of spaces alone is kept as it is. The span's full range still includes
            // the spaces and the backquotes.
            if (content.size() > 1 && content.front() == u' ' && content.back() == u' ' &&
                std::any_of(content.begin(), content.end(), [](QChar c) { return c != u' '; })) {
                ++contentStart;
                --contentEnd;
            }
            FoundSpan span{InlineNode::code, TextRange::fromBounds(open.start, close.start + close.length),
                           TextRange::fromBounds(contentStart, contentEnd)};
            s_->spans.push_back(span);
            s_->codeClaims.push_back(span.range);
            // Continues after the closer, since the runs in between are content. With run lengths
            // 2, 1, 1, 2 the first pairs with the last and the two inside are passed over.
            k = std::size_t(m) + 1;
        }
    }

    // The parity is what matters: in an even count the backslashes escape one another, and the
    // character after them stays active.
    qsizetype backslashesBefore(qsizetype i) const {
        qsizetype count = 0;
        while (i - count > 0 && d_[i - count - 1] == u'\\') ++count;
        return count;
    }

    // 2. Backslash escapes outside code spans.
    void findEscapes() {
        ClaimedIndex claimed(s_->codeClaims);
        std::vector<TextRange>& claims = s_->linkClaims;
        // Copied after the index has sorted the code claims. New claims go to the copy, so the
        // vector behind the index does not change.
        claims = s_->codeClaims;
        // Keeps an escaped backslash from escaping in turn. In two backslashes followed by "*" the
        // first takes the second, and the star remains a delimiter.
        qsizetype next = 0;  // after the last escape
        for (qsizetype i : s_->marks) {
            // A backslash at the very end has no character to escape.
            if (d_[i] != u'\\' || i < next || i + 1 >= n_) continue;
            if (claimed.overlaps({i, 1}) || !isAsciiPunctuation(d_[i + 1])) continue;
            s_->spans.push_back({InlineNode::escape, {i, 2}, {i + 1, 1}, {i, 1}, true});
            claims.push_back({i, 2});
            next = i + 2;
        }
    }

    // 3. Image embeds, wiki links, images, links, inline formulas and the
    // registry's spans.
    void findLinkFamily() {
        const std::array<bool, 128>& candidate = s_->candidate;
        const std::vector<char16_t>& wideCandidates = s_->wideCandidates;
        ClaimedIndex claimed(s_->linkClaims);
        std::vector<TextRange>& emphasisClaims = s_->emphasisClaims;
        // Also a copy, so accepted spans can be added while the index reads the original list.
        emphasisClaims = s_->linkClaims;
        qsizetype next = 0;  // after the last accepted span
        for (qsizetype p : s_->marks) {
            // Accepted spans do not overlap one another. Whatever lies inside one is left to the
            // nested parse of its content, if it has one.
            if (p < next) continue;
            const char16_t c = d_[p];
            const bool maybe = c < 128
                                   ? candidate[c]
                                   : std::find(wideCandidates.begin(), wideCandidates.end(), c) != wideCandidates.end();
            if (!maybe || claimed.overlaps({p, 1})) continue;
            std::optional<FoundSpan> span = builtInSpan(p);
            bool accepted = false;
            // A link may contain code spans and escapes, but only wholly inside its text. The
            // other kinds may touch no claim at all. A built-in span refused here is not offered
            // to the extensions afterwards.
            if (span) {
                accepted = span->kind == InlineNode::link
                               ? claimed.empty() || !claimed.overlapsOutside(span->range, span->first)
                               : !claimed.overlaps(span->range);
            } else {
                span = extensionSpan(p);
                accepted = span && !claimed.overlaps(span->range);
            }
            if (!accepted) continue;
            emphasisClaims.push_back(span->range);
            s_->spans.push_back(*span);
            next = span->range.end();
        }
    }

    // Builds the index at its first use. The character must be one that prepareTables marks as
    // wanted, because the index sees nothing but the marks, and an index must always be asked with
    // the same character.
    NextOccurrence& next(NextOccurrence& index, char16_t c) {
        if (!index.built()) index.build(d_, s_->marks, c);
        return index;
    }
    qsizetype nextLineFeed(qsizetype q) { return next(s_->lineFeeds, u'\n').from(q); }
    // The first "]" from q on the same line, or -1.
    qsizetype closingBracket(qsizetype q) {
        const qsizetype bracket = next(s_->brackets, u']').from(q);
        if (bracket < 0) return -1;
        // A bracket beyond the line feed does not count: for "[a\nb]" the bracket is at 4 and the
        // line feed at 2, so the answer is -1.
        const qsizetype lf = nextLineFeed(q);
        return lf >= 0 && lf < bracket ? -1 : bracket;
    }
    // The ")" that balances the "(" at `open` on its line, or -1.
    qsizetype balancingParen(qsizetype open) {
        auto& parens = s_->parens;
        // The first request pairs all parentheses of the text in one walk, and later requests look
        // up the result.
        if (!s_->parensBuilt) {
            s_->parensBuilt = true;
            auto& stack = s_->parenStack;  // indexes into `parens`
            for (qsizetype i : s_->marks) {
                const char16_t c = d_[i];
                if (c == u'(') {
                    stack.push_back(qsizetype(parens.size()));
                    // Stays at -1 unless a ")" is found for it. "(a(b)" gives the pairs 0 with -1
                    // and 2 with 4.
                    parens.emplace_back(i, -1);
                } else if (c == u')') {
                    // A ")" with nothing open is ignored.
                    if (!stack.empty()) {
                        parens[std::size_t(stack.back())].second = i;
                        stack.pop_back();
                    }
                } else if (c == u'\n') {
                    // Parentheses still open at the end of a line stay unbalanced.
                    stack.clear();
                }
            }
        }
        // The list is ordered by "(" because it was filled in text order. No second value is below
        // -1, so the search lands on the entry for `open` if there is one.
        auto it = std::lower_bound(parens.begin(), parens.end(), std::make_pair(open, qsizetype(-1)));
        return it != parens.end() && it->first == open ? it->second : -1;
    }

    std::optional<FoundSpan> builtInSpan(qsizetype p) {
        const char16_t c0 = d_[p];
        // Past the end a zero stands in, which equals none of the characters tested below.
        const char16_t c1 = p + 1 < n_ ? d_[p + 1] : 0;
        const char16_t c2 = p + 2 < n_ ? d_[p + 2] : 0;
        // Longer openers are tested first, and one that fails does not fall back to a shorter one
        // at the same place. In "[[a](b)" position 0 gives nothing and the link is found from
        // position 1.
        if (c0 == u'!' && c1 == u'[' && c2 == u'[') {
            const qsizetype close = closingBracket(p + 3);
            if (close < 0 || close + 1 >= n_ || d_[close + 1] != u']') return std::nullopt;
            FoundSpan span{InlineNode::imageEmbed, TextRange::fromBounds(p, close + 2),
                           TextRange::fromBounds(p + 3, close)};
            return span;
        }
        if (c0 == u'[' && c1 == u'[') {
            const qsizetype close = closingBracket(p + 2);
            if (close < 0 || close + 1 >= n_ || d_[close + 1] != u']') return std::nullopt;
            const qsizetype bar = next(s_->bars, u'|').from(p + 2);
            // The first bar divides name and id, so "[[a|b|c]]" has the name "a" and the id "b|c".
            // A bar after the closing brackets does not belong to this link.
            const bool hasId = bar >= 0 && bar < close;
            FoundSpan span{InlineNode::wikiLink, TextRange::fromBounds(p, close + 2),
                           TextRange::fromBounds(p + 2, hasId ? bar : close)};
            if (hasId) {
                span.second = TextRange::fromBounds(bar + 1, close);
                span.hasSecond = true;
            }
            return span;
        }
        if ((c0 == u'!' && c1 == u'[') || c0 == u'[') {
            const bool image = c0 == u'!';
            const qsizetype textStart = p + (image ? 2 : 1);
            const qsizetype close = closingBracket(textStart);
            // A link needs some text, while an image may have an empty alt.
            if (close < 0 || (!image && close == textStart)) return std::nullopt;
            if (close + 1 >= n_ || d_[close + 1] != u'(') return std::nullopt;
            // Balancing lets a URL contain pairs of its own: in "[a](b(c))" the URL is "b(c)". An
            // empty URL is refused.
            const qsizetype end = balancingParen(close + 1);
            if (end < 0 || end == close + 2) return std::nullopt;
            FoundSpan span{image ? InlineNode::image : InlineNode::link, TextRange::fromBounds(p, end + 1),
                           TextRange::fromBounds(textStart, close), TextRange::fromBounds(close + 2, end)};
            return span;
        }
        if (c0 == u'$' && c1 != u'$') return inlineLatex(p);
        return std::nullopt;
    }

    std::optional<FoundSpan> inlineLatex(qsizetype p) {
        // Together with the check at the call and the one on the closer below, this keeps dollars
        // that stand in pairs from delimiting an inline formula.
        if (p > 0 && d_[p - 1] == u'$') return std::nullopt;
        const qsizetype close = next(s_->dollars, u'$').from(p + 1);
        if (close < 0) return std::nullopt;
        const qsizetype lf = nextLineFeed(p + 1);
        if (lf >= 0 && lf < close) return std::nullopt;
        if (close == p + 1 || (close + 1 < n_ && d_[close + 1] == u'$')) return std::nullopt;
        // Refused content leaves both dollars as text, and the second may still open a formula of
        // its own.
        if (!isMathContent(text_.sliced(p + 1, close - p - 1))) return std::nullopt;
        FoundSpan span{InlineNode::inlineLatex, TextRange::fromBounds(p, close + 1),
                       TextRange::fromBounds(p + 1, close)};
        return span;
    }

    std::optional<FoundSpan> extensionSpan(qsizetype p) {
        const auto& entries = registry_.entries();
        // Entries are tried in registry order and the first that fits wins. Each failed check
        // moves on to the next entry.
        for (std::size_t k = 0; k < entries.size(); ++k) {
            const auto& entry = entries[k];
            const QString& open = entry.open;
            const QString& close = entry.close;
            // The first character is compared before the whole opener as a cheap filter, and the
            // length check keeps the slice inside the text.
            if (open.isEmpty() || close.isEmpty() || d_[p] != open.front() || p + open.size() > n_) continue;
            if (text_.sliced(p, open.size()) != open) continue;
            if (entry.syntax.rejectsOpenerRun && p > 0 && d_[p - 1] == open.front()) continue;
            const qsizetype contentStart = p + open.size();
            if (s_->closers.size() < entries.size()) s_->closers.resize(entries.size());
            const qsizetype at = next(s_->closers[k], close.front().unicode()).from(contentStart);
            if (at < 0) continue;
            const qsizetype lf = nextLineFeed(contentStart);
            if (lf >= 0 && lf < at) continue;
            // Only the first occurrence of the closer's first character is considered. With the
            // closer "%%" the content "5% a" fails at its single "%", even if "%%" follows later
            // on the line.
            if (at + close.size() > n_ || text_.sliced(at, close.size()) != close) continue;
            if (entry.syntax.requiresNonEmptyContent && at == contentStart) continue;
            const qsizetype end = at + close.size();
            // Refuses a closer that is followed by one more of its last character, as the earlier
            // check does for the opener.
            if (entry.syntax.rejectsCloserRun && end < n_ && d_[end] == close.back()) continue;
            FoundSpan span{InlineNode::ext, TextRange::fromBounds(p, end), TextRange::fromBounds(contentStart, at)};
            span.entry = &entry;
            return span;
        }
        return std::nullopt;
    }

    // 4. Emphasis: delimiter runs outside every claim, matched against a
    // stack of openers.
    void findEmphasis() {
        std::vector<DelimRun>& runs = s_->delimRuns;
        {
            ClaimedIndex claimed(s_->emphasisClaims);
            qsizetype line = 0;
            qsizetype next = 0;  // after the last run
            for (qsizetype p : s_->marks) {
                const char16_t c = d_[p];
                // Counted ahead of the filters, so that no line feed is missed.
                if (c == u'\n') ++line;
                if ((c != u'*' && c != u'_') || p < next || claimed.overlaps({p, 1})) continue;
                qsizetype r = p;
                while (r < n_ && d_[r] == c) ++r;
                const char16_t prev = p > 0 ? d_[p - 1] : u' ';
                const char16_t after = r < n_ ? d_[r] : u' ';
                const bool prevSpace = isFlankingSpace(prev), nextSpace = isFlankingSpace(after);
                const bool prevPunct = isAsciiPunctuation(prev), nextPunct = isAsciiPunctuation(after);
                // In "a *b*" the first star follows a space and precedes a letter, so it is
                // left-flanking and can open. The last follows a letter and precedes the end, so
                // it can close.
                const bool left = !nextSpace && (!nextPunct || prevSpace || prevPunct);
                const bool right = !prevSpace && (!prevPunct || nextSpace || nextPunct);
                DelimRun run{c, r - p, p, r, left, right, line};
                // Underscores inside a word do nothing: in "a_b_c" both flank on both sides with
                // no punctuation around, so they can neither open nor close. Stars in the same
                // places could do both.
                if (c == u'_') {
                    run.canOpen = left && (!right || prevPunct);
                    run.canClose = right && (!left || nextPunct);
                }
                // A run that can do neither, such as a star between two spaces, stays text.
                if (run.canOpen || run.canClose) runs.push_back(run);
                next = r;
            }
        }
        if (runs.empty()) return;
        resolveEmphasis(runs);
    }

    // One opener stack, walked from the top for each closer, would match
    // the topmost opener of the closer's character and line that the rule of
    // three allows, then goes on below it. Keeping one stack per character
    // and per opener class (length modulo 3, can close) finds the same
    // openers in the same order without passing over the ones that cannot
    // match, so a closer costs O(1) plus its matches.
    void resolveEmphasis(std::vector<DelimRun>& runs) {
        // The tops of the opener stacks, by character and then by class; -1 marks an empty stack.
        std::array<std::array<int, 6>, 2> tops;
        for (auto& t : tops) t.fill(-1);
        // A run of 4 that can also close has remainder 1 and lands in class 3.
        const auto classOf = [](const DelimRun& r) { return int(r.originalLength % 3) * 2 + (r.canClose ? 1 : 0); };
        const auto unlink = [&](std::array<int, 6>& stackTops, int cls, int idx) {
            DelimRun& r = runs[std::size_t(idx)];
            if (r.above >= 0)
                runs[std::size_t(r.above)].below = r.below;
            else
                stackTops[std::size_t(cls)] = r.below;
            if (r.below >= 0) runs[std::size_t(r.below)].above = r.above;
            r.above = r.below = -1;
        };
        // Drops `idx` and everything under it (openers of earlier lines).
        const auto cutFrom = [&](std::array<int, 6>& stackTops, int cls, int idx) {
            // Runs are pushed in text order, so everything below this one is older still. Later
            // closers are never on an earlier line, so none of these could match again.
            DelimRun& r = runs[std::size_t(idx)];
            if (r.above >= 0)
                runs[std::size_t(r.above)].below = -1;
            else
                stackTops[std::size_t(cls)] = -1;
            r.above = -1;
        };
        for (int ci = 0; ci < int(runs.size()); ++ci) {
            DelimRun& closer = runs[std::size_t(ci)];
            auto& stackTops = tops[closer.ch == u'*' ? 0 : 1];
            if (closer.canClose) {
                const int closerMod = int(closer.originalLength % 3);
                std::array<int, 6> cur;
                for (int cls = 0; cls < 6; ++cls) {
                    const int openerMod = cls / 2;
                    const bool openerCanClose = cls % 2 == 1;
                    // The rule of three: if either run can both open and close, their first
                    // lengths must not add up to a multiple of 3, unless both are multiples. In
                    // "*a**b*" this stops the inner pair from matching either star, so the two
                    // outer stars form italics and the inner pair stays text.
                    const bool blocked = (openerCanClose || closer.canOpen) && (openerMod + closerMod) % 3 == 0 &&
                                         !(openerMod == 0 && closerMod == 0);
                    cur[std::size_t(cls)] = blocked ? -1 : stackTops[std::size_t(cls)];
                }
                while (closer.remaining() > 0) {
                    int best = -1, bestClass = -1;
                    for (int cls = 0; cls < 6; ++cls) {
                        int& at = cur[std::size_t(cls)];
                        // The check is made as the walk reaches an opener, so stale entries are
                        // dropped once rather than at every line feed.
                        if (at >= 0 && runs[std::size_t(at)].lineIdx != closer.lineIdx) {
                            cutFrom(stackTops, cls, at);
                            at = -1;
                        }
                        if (at >= 0 &&
                            (best < 0 || runs[std::size_t(at)].leftEdge > runs[std::size_t(best)].leftEdge)) {
                            // The opener that starts furthest to the right is the nearest, which
                            // is the one a single stack would give first.
                            best = at;
                            bestClass = cls;
                        }
                    }
                    // No opener is left, but the rest of the run may still open something below.
                    if (best < 0) break;
                    DelimRun& opener = runs[std::size_t(best)];
                    const qsizetype used = std::min(closer.remaining(), opener.remaining());
                    // At most three delimiters go into one span, and a closer uses each opener
                    // once. "****a****" gives bold italics with one star left over as text on each
                    // side.
                    const qsizetype g = used >= 3 ? 3 : used;
                    // The innermost delimiters are taken first. In "***a* b**" the first closer
                    // gives the range 2 to 5 and the opener keeps two stars, which then pair with
                    // the last run from 0 to 9.
                    FoundSpan span{InlineNode::emphasis,
                                   TextRange::fromBounds(opener.rightEdge - g, closer.leftEdge + g)};
                    span.delimiters = g;
                    span.emphasis =
                        g == 3 ? EmphasisKind::boldItalic : (g == 2 ? EmphasisKind::bold : EmphasisKind::italic);
                    s_->spans.push_back(span);
                    opener.rightEdge -= g;
                    closer.leftEdge += g;
                    // Has to be read before unlink, which resets the opener's neighbours.
                    cur[std::size_t(bestClass)] = opener.below;
                    if (opener.remaining() == 0) unlink(stackTops, bestClass, best);
                }
            }
            // A run that has closed something can open with what remains. Its class still follows
            // from its original length.
            if (closer.canOpen && closer.remaining() > 0) {
                const int cls = classOf(closer);
                closer.below = stackTops[std::size_t(cls)];
                closer.above = -1;
                if (closer.below >= 0) runs[std::size_t(closer.below)].above = ci;
                stackTops[std::size_t(cls)] = ci;
            }
        }
    }

    // 5. The tree, from all spans sorted by location (longer first).
    // A region's nodes are gathered on a stack shared by the nested regions;
    // they start at the position returned.
    std::size_t build(qsizetype regionStart, qsizetype regionEnd, int depth, std::size_t& cursor) {
        std::vector<InlineNode>& stack = s_->nodeStack;
        // An index and not an iterator, because nested regions push to the same vector and may
        // make it reallocate.
        const std::size_t base = stack.size();
        qsizetype emitted = regionStart;  // end of the last node or text
        while (cursor < s_->spans.size()) {
            const FoundSpan& span = s_->spans[cursor];
            // A span that crosses the end of this region is left to the caller. There it starts
            // inside the node just emitted and is skipped.
            if (span.range.location < regionStart || span.range.end() > regionEnd) break;
            ++cursor;
            // A span that starts inside an emitted node would repeat its text.
            if (span.range.location < emitted) continue;
            const bool nests = span.kind == InlineNode::emphasis || span.kind == InlineNode::ext;
            // At the nesting limit the span is dropped and its delimiters stay text, but spans
            // inside it, such as code, can still become nodes.
            if (nests && depth >= InlineParser::maxNesting) continue;
            if (emitted < span.range.location)
                stack.emplace_back(InlineText{at(TextRange::fromBounds(emitted, span.range.location))});
            // Made before anything is pushed for it, as its children pass over the same stack. For
            // emphasis the call also moves the cursor through the spans inside.
            InlineNode node = makeNode(span, depth, cursor);
            stack.push_back(std::move(node));
            // Passes over the spans this node covers. The escapes and code inside a link's text
            // were found here as well, but the nested pass has already produced their nodes.
            while (cursor < s_->spans.size() && s_->spans[cursor].range.location >= span.range.location &&
                   s_->spans[cursor].range.end() <= span.range.end())
                ++cursor;
            emitted = span.range.end();
        }
        // With this, the nodes of a region follow one another without gaps or overlaps from its
        // start to its end.
        if (emitted < regionEnd) stack.emplace_back(InlineText{at(TextRange::fromBounds(emitted, regionEnd))});
        return base;
    }

    // Ranges are shifted here as they enter a node and nowhere else in the pass, so the origin is
    // added exactly once.
    TextRange at(TextRange r) const { return r.shifted(origin_); }

    InlineNode makeNode(const FoundSpan& span, int depth, std::size_t& cursor) {
        const TextRange range = at(span.range);
        switch (span.kind) {
        case InlineNode::code: return InlineCode{range, at(span.first)};
        case InlineNode::emphasis: {
            // The content of an emphasis belongs to the same text, so it is built from the spans
            // already found, not parsed again.
            InlineChildren children = takeChildren(
                build(span.range.location + span.delimiters, span.range.end() - span.delimiters, depth + 1, cursor));
            return InlineEmphasis{span.emphasis, range, std::move(children)};
        }
        case InlineNode::link: {
            // The nested pass sees the text alone, so its origin moves by the text's position:
            // with origin 100 and text at 5 it is 105. The depth does not grow, and since the text
            // ends at the first "]", it can contain no further link.
            InlineChildren children = InlinePass(text_.sliced(span.first.location, span.first.length), registry_,
                                                 origin_ + span.first.location, depth)
                                          .runChildren();
            return InlineLink{range, at(span.first), at(span.second), std::move(children)};
        }
        case InlineNode::image: return InlineImage{range, at(span.first), at(span.second)};
        case InlineNode::wikiLink:
            return InlineWikiLink{range, at(span.first),
                                  span.hasSecond ? std::optional<TextRange>(at(span.second)) : std::nullopt};
        case InlineNode::imageEmbed: return InlineImageEmbed{range, at(span.first)};
        case InlineNode::inlineLatex: return InlineLatex{range, at(span.first)};
        case InlineNode::escape: return InlineEscape{range, at(span.first), at(span.second)};
        case InlineNode::ext: {
            InlineChildren children;
            // Content that is empty, or that the syntax does not want parsed, leaves the node
            // without children. The added depth counts nested extensions towards the limit.
            if (span.entry->syntax.parsesContent && span.first.length > 0)
                children = InlinePass(text_.sliced(span.first.location, span.first.length), registry_,
                                      origin_ + span.first.location, depth + 1)
                               .runChildren();
            return ExtensionInlineNode{span.entry->id, range, at(span.first), std::move(children)};
        }
        case InlineNode::text: break;
        }
        // No pass produces the text kind, but if it came here the range would survive as plain
        // text.
        return InlineText{range};
    }

    QStringView text_;
    const char16_t* d_;
    qsizetype n_;
    const ExtensionRegistry& registry_;
    qsizetype origin_;
    int depth_;

    ScratchLease s_;
};

TextRange offsetRange(TextRange r, qsizetype by) { return r.shifted(by); }

}  // namespace

// With origin 0 the ranges are positions in `text` itself.
InlineNodes InlineParser::parse(QStringView text, const ExtensionRegistry& registry) {
    return parse(text, registry, 0);
}

InlineNodes InlineParser::parse(QStringView text, const ExtensionRegistry& registry, qsizetype origin) {
    return InlinePass(text, registry, origin, 0).run();
}

// Lends the nodes to `use` for the length of the call, without moving them into a vector first.
void InlineParser::parse(QStringView text, const ExtensionRegistry& registry, qsizetype origin,
                         const std::function<void(std::span<const InlineNode>)>& use) {
    InlinePass(text, registry, origin, 0).lend(use);
}

InlineChildren InlineParser::parseChildren(QStringView text, const ExtensionRegistry& registry, qsizetype origin) {
    return InlinePass(text, registry, origin, 0).runChildren();
}

// Returns a copy of the tree with every range moved by the same distance, children included, so a
// parse can be reused after its text has shifted. A node at 3 moved by 10 starts at 13; lengths do
// not change.
InlineNodes InlineParser::offsetNodes(std::span<const InlineNode> nodes, qsizetype by) {
    InlineNodes out;
    out.reserve(nodes.size());
    for (const InlineNode& node : nodes) {
        // The lambda names InlineNode as its result because visit needs the same return type from
        // every branch.
        out.push_back(std::visit(
            [&](const auto& n) -> InlineNode {
                using T = std::decay_t<decltype(n)>;
                if constexpr (std::is_same_v<T, InlineText>) {
                    return InlineText{offsetRange(n.range, by)};
                } else if constexpr (std::is_same_v<T, InlineCode>) {
                    return InlineCode{offsetRange(n.range, by), offsetRange(n.content, by)};
                } else if constexpr (std::is_same_v<T, InlineEmphasis>) {
                    return InlineEmphasis{n.kind, offsetRange(n.range, by),
                                          InlineChildren(offsetNodes(n.children.nodes(), by))};
                } else if constexpr (std::is_same_v<T, InlineLink>) {
                    return InlineLink{offsetRange(n.range, by), offsetRange(n.textRange, by), offsetRange(n.url, by),
                                      InlineChildren(offsetNodes(n.children.nodes(), by))};
                } else if constexpr (std::is_same_v<T, InlineImage>) {
                    return InlineImage{offsetRange(n.range, by), offsetRange(n.alt, by), offsetRange(n.url, by)};
                } else if constexpr (std::is_same_v<T, InlineWikiLink>) {
                    // A missing id stays missing and does not turn into an empty range.
                    return InlineWikiLink{offsetRange(n.range, by), offsetRange(n.name, by),
                                          n.id ? std::optional<TextRange>(n.id->shifted(by)) : std::nullopt};
                } else if constexpr (std::is_same_v<T, InlineImageEmbed>) {
                    return InlineImageEmbed{offsetRange(n.range, by), offsetRange(n.target, by)};
                } else if constexpr (std::is_same_v<T, InlineLatex>) {
                    return InlineLatex{offsetRange(n.range, by), offsetRange(n.content, by)};
                } else if constexpr (std::is_same_v<T, InlineEscape>) {
                    return InlineEscape{offsetRange(n.range, by), offsetRange(n.character, by),
                                        offsetRange(n.marker, by)};
                } else {
                    // Takes whatever the branches above do not name. A new node kind would end up
                    // here, and would compile only with these same members.
                    return ExtensionInlineNode{n.extensionID, offsetRange(n.range, by), offsetRange(n.contentRange, by),
                                               InlineChildren(offsetNodes(n.children.nodes(), by))};
                }
            },
            node.value()));
    }
    return out;
}

}  // namespace markdown
