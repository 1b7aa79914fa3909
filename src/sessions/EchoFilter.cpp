/*
 * Drops microphone lines that repeat what the `them` track played at about the same time, and live
 * hypotheses that repeat known words. PlayedWords interns the far-end words with estimated times;
 * EchoDetector turns each line into word ids and tests them in a narrow, then a wide time window.
 * judge keeps one verdict per segment, so a later call can reuse those before the first change and
 * recheck only lines that changed far-end speech can reach; kept then leaves out the marked ones.
 * Hypotheses are compared by their words alone, without times.
 */
#include "sessions/EchoFilter.h"

#include "core/Graphemes.h"
#include "core/Text.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <QSet>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <limits>
#include <utility>

namespace sessions {
using core::text::Graphemes;
namespace {

// Half the words matching within 250 ms make a line an echo, or four fifths within 2 s: the wider
// window holds more words that match by chance, so it asks for a larger share.
constexpr std::int64_t kNearMarginMs = 250;
constexpr double kNearShare = 0.5;
constexpr std::size_t kNearAnyShareWords = 3;  // fewer distinct words must all match
constexpr std::int64_t kWideMarginMs = 2000;
constexpr double kWideShare = 0.8;
constexpr std::size_t kWideLeastWords = 2;
static_assert(kNearMarginMs <= kWideMarginMs, "the wide window holds the near one");
// "meeting" and "meetings" match by their first four characters; a word shorter than that has to
// match whole.
constexpr qsizetype kPrefixCharacters = 4;

constexpr std::size_t kHypothesisLeastWords = 2;
constexpr std::size_t kRecentThemSegments = 3;
constexpr double kEchoedHypothesisShare = 0.8;
constexpr std::size_t kLeadingTestLeastThemWords = 4;
constexpr qsizetype kLeadingExtraWords = 2;
constexpr double kLeadingShare = 0.8;
constexpr std::size_t kSettledSegments = 2;
constexpr double kSettledShare = 0.95;

// Marks count as part of a word, so a combining accent does not split it before composing. An
// apostrophe or hyphen does split: "don't" gives "don" and "t".
bool isWordCodePoint(char32_t c) {
    if (c < 0x80) return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
    return (U_GET_GC_MASK(UChar32(c)) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

// The pieces of the lower-cased text between non-word code points.
template <class Visit>
void forEachPiece(const QString& lower, Visit visit) {
    const char16_t* data = reinterpret_cast<const char16_t*>(lower.utf16());
    const qsizetype n = lower.size();
    qsizetype start = -1;
    for (qsizetype i = 0; i < n;) {
        const qsizetype at = i;
        char32_t c;
        // U16_NEXT moves i past the whole code point, two units for a surrogate pair, so `at`
        // keeps where it began and a piece ends just before its separator.
        U16_NEXT(data, i, n, c);
        if (isWordCodePoint(c)) {
            if (start < 0) start = at;
        } else if (start >= 0) {
            visit(QStringView(lower).mid(start, at - start));
            start = -1;
        }
    }
    if (start >= 0) visit(QStringView(lower).mid(start));
}

// NFC makes a letter followed by a combining accent equal to its precomposed form; ASCII text is
// already in NFC and skips the work.
QString composed(QStringView piece) {
    if (Graphemes::isAscii(piece)) return piece.toString();
    return core::text::nfc(piece.toString());
}

// Keeps order and repeats, which the test on the leading words of a hypothesis needs; wordSet
// keeps neither.
std::vector<QString> wordList(const QString& text) {
    std::vector<QString> out;
    forEachPiece(core::text::lowercased(text), [&](QStringView piece) { out.push_back(composed(piece)); });
    return out;
}

QSet<QString> wordSet(const QString& text) {
    QSet<QString> out;
    forEachPiece(core::text::lowercased(text), [&](QStringView piece) { out.insert(composed(piece)); });
    return out;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    // A sum overflows only when both numbers have the same sign, so the sign of `b` tells which
    // limit to clamp to. A window around an extreme stored time thus stops at the limit instead of
    // wrapping round.
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

// The first four characters of a word, or a null view for a shorter word.
// Two words share at least four leading characters exactly when these
// prefixes are equal.
QStringView prefixOf(QStringView word) {
    if (Graphemes::isAscii(word))
        return word.size() >= kPrefixCharacters ? word.first(kPrefixCharacters) : QStringView();
    return Graphemes::prefix(word, kPrefixCharacters);
}

// The last `count` segments of a track by start (ties keep list order).
std::vector<const Session::Segment*> lastByStart(const std::vector<Session::Segment>& segments, Session::Track track,
                                                 std::size_t count) {
    // The pointers refer into `segments`, which must stay alive and unchanged while they are used.
    std::vector<const Session::Segment*> picked;
    for (const Session::Segment& s : segments)
        if (s.track == track) picked.push_back(&s);
    std::stable_sort(picked.begin(), picked.end(),
                     [](const Session::Segment* a, const Session::Segment* b) { return a->startMs < b->startMs; });
    // Keeps the end of the sorted list: starts 10, 30 and 20 with a count of 2 leave 20 and 30.
    if (picked.size() > count) picked.erase(picked.begin(), picked.end() - std::ptrdiff_t(count));
    return picked;
}

// `whole` must not be 0; the callers return or skip on an empty word set before they get here.
double share(std::size_t part, std::size_t whole) { return double(part) / double(whole); }

// The words of one text as views: into its lower-cased form, or, for words
// that need composing, into `composedStore`. Plain ASCII, the usual case, is
// lowered and split in one pass into `lowered`'s reused buffer.
void collectWords(const QString& text, QString& lowered, std::deque<QString>& composedStore,
                  std::vector<QStringView>& out) {
    // Only `out` is emptied. PlayedWords passes its `texts_` as the store, and the texts already
    // there must stay because interned views point into them.
    out.clear();
    if (!Graphemes::isAscii(text)) {
        lowered = core::text::lowercased(text);
        forEachPiece(lowered, [&](QStringView piece) {
            if (Graphemes::isAscii(piece)) {
                out.push_back(piece);
                return;
            }
            // Adding to the end of a deque keeps references to its elements valid. `lowered`
            // depends on that when PlayedWords passes an element of this same deque.
            composedStore.push_back(core::text::nfc(piece.toString()));
            out.push_back(composedStore.back());
        });
        return;
    }
    const qsizetype n = text.size();
    lowered.resize(n);
    const char16_t* from = reinterpret_cast<const char16_t*>(text.utf16());
    // Taken after the resize, which may move the buffer, so that the views built from `to` point
    // at the final text.
    char16_t* to = reinterpret_cast<char16_t*>(lowered.data());
    qsizetype start = -1;
    for (qsizetype i = 0; i < n; ++i) {
        char16_t c = from[i];
        if (c >= u'A' && c <= u'Z') c = char16_t(c + 32);
        to[i] = c;
        if ((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')) {
            if (start < 0) start = i;
        } else if (start >= 0) {
            out.emplace_back(to + start, i - start);
            start = -1;
        }
    }
    if (start >= 0) out.emplace_back(to + start, n - start);
}

// Compares UTF-16 units exactly, so both sides must already be lower-cased and composed.
bool sameText(QStringView a, QStringView b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), std::size_t(a.size()) * sizeof(QChar)) == 0;
}

// XOR and multiply for each UTF-16 unit, in the manner of FNV-1a; the unsigned product wraps by
// definition.
std::uint32_t hashOf(QStringView s) {
    std::uint32_t h = 2166136261u;
    for (QChar c : s) {
        h ^= c.unicode();
        h *= 16777619u;
    }
    return h;
}

// Words to small consecutive ids: open addressing over views whose text
// outlives the table. Words are short, so a light hash beats a general one.
class WordTable {
public:
    int find(QStringView key) const { return find(key, hashOf(key)); }
    int find(QStringView key, std::uint32_t hash) const {
        if (slots_.empty()) return -1;
        // Probing ends at a match or at the first free slot. There is always a free one, since
        // intern keeps the table at most half full, and words are never removed, so no gap can
        // hide a later entry.
        for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
            const Slot& slot = slots_[i];
            if (slot.value < 0) return -1;
            if (slot.hash == hash && sameText(slot.key, key)) return slot.value;
        }
    }
    // The id of the word, giving it the next id when it is new.
    int intern(QStringView key) {
        const std::uint32_t hash = hashOf(key);
        if (const int id = find(key, hash); id >= 0) return id;
        // Makes room before the table would pass half full: 256 slots hold 128 words, and the
        // 129th (129 * 2 = 258) doubles them. The first word finds no slots at all and creates the
        // 256.
        if (std::size_t(count_ + 1) * 2 > slots_.size()) grow();
        place({key, hash, count_});
        // Ids run from 0 without gaps, so other vectors can use them as indices.
        return count_++;
    }
    int size() const { return count_; }

private:
    struct Slot {
        QStringView key;
        std::uint32_t hash = 0;
        int value = -1;
    };
    void place(const Slot& slot) {
        std::size_t i = slot.hash & mask_;
        while (slots_[i].value >= 0) i = (i + 1) & mask_;
        slots_[i] = slot;
    }
    void grow() {
        std::vector<Slot> old = std::move(slots_);
        // The size stays a power of two, which lets `hash & mask_` stand for the remainder.
        slots_.assign(old.empty() ? 256 : old.size() * 2, Slot{});
        mask_ = slots_.size() - 1;
        // A slot's position depends on the mask, so the entries are placed anew; their ids go with
        // them unchanged, and the vectors indexed by id stay right.
        for (const Slot& slot : old)
            if (slot.value >= 0) place(slot);
    }

    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    int count_ = 0;
};

// The words played on the `them` track, each at an estimated time, as two
// parallel arrays sorted by time. Words and their four-character prefixes are
// interned, so that testing a word against a window is integer work.
class PlayedWords {
public:
    explicit PlayedWords(const std::vector<const Session::Segment*>& them) {
        std::vector<std::pair<std::int64_t, int>> entries;
        std::vector<QStringView> words;
        for (const Session::Segment* s : them) {
            // The lowered text is kept in `texts_` for the life of the object, as the word tables
            // store views into it and not copies.
            texts_.emplace_back();
            QString& lowered = texts_.back();
            collectWords(s->text, lowered, texts_, words);
            if (words.empty()) continue;
            // Spread evenly from start to end; wide enough arithmetic for any stored times.
            const __int128 span = std::max<__int128>(__int128(s->endMs) - s->startMs, 0);
            // The first word gets the start and the last the end: three words from 1000 to 3000 ms
            // fall at 1000, 2000 and 3000. A single word falls at the start, and so do all words
            // of a segment whose end is before its start.
            const __int128 divisor = words.size() > 1 ? __int128(words.size()) - 1 : 1;
            for (std::size_t j = 0; j < words.size(); ++j)
                entries.emplace_back(std::int64_t(s->startMs + (__int128(j) * span) / divisor), intern(words[j]));
        }
        auto byTime = [](const auto& a, const auto& b) { return a.first < b.first; };
        // Overlapping segments interleave their words, and selectWindow needs ascending times for
        // its binary search. The stable sort leaves words of equal time in the order they were
        // added.
        if (!std::is_sorted(entries.begin(), entries.end(), byTime))
            std::stable_sort(entries.begin(), entries.end(), byTime);
        times_.reserve(entries.size());
        ids_.reserve(entries.size());
        for (const auto& [time, id] : entries) {
            times_.push_back(time);
            ids_.push_back(id);
        }
        // Sized only now that every word and prefix has its id. The stamps start at 0 and
        // selectWindow raises `stamp_` before marking, so inWindow and prefixInWindow mean
        // something only after a first selectWindow.
        wordStamp_.assign(std::size_t(words_.size()), 0);
        prefixStamp_.assign(std::size_t(prefixes_.size()), 0);
    }

    int wordId(QStringView word) const { return words_.find(word); }
    int prefixId(QStringView word) const {
        const QStringView prefix = prefixOf(word);
        return prefix.isNull() ? -1 : prefixes_.find(prefix);
    }
    int prefixIdOfWord(int wordId) const { return prefixOfWord_[std::size_t(wordId)]; }

    // Marks the words and prefixes played in the closed range as the current
    // window; returns false when nothing was played there.
    bool selectWindow(std::int64_t from, std::int64_t to) {
        auto begin = std::lower_bound(times_.begin(), times_.end(), from);
        // Searching for `to + 1` includes words played exactly at `to`. At the largest time that
        // sum would overflow, so everything from `begin` on is taken instead.
        auto end = to == std::numeric_limits<std::int64_t>::max() ? times_.end()
                                                                  : std::lower_bound(begin, times_.end(), to + 1);
        // A new stamp makes all marks of the former window stale at once, so the arrays need no
        // clearing between lines.
        ++stamp_;
        for (auto it = begin; it != end; ++it) {
            const int id = ids_[std::size_t(it - times_.begin())];
            wordStamp_[std::size_t(id)] = stamp_;
            if (const int prefix = prefixOfWord_[std::size_t(id)]; prefix >= 0)
                prefixStamp_[std::size_t(prefix)] = stamp_;
        }
        return begin != end;
    }
    bool inWindow(int wordId) const { return wordStamp_[std::size_t(wordId)] == stamp_; }
    bool prefixInWindow(int prefixId) const { return prefixStamp_[std::size_t(prefixId)] == stamp_; }

private:
    int intern(QStringView word) {
        const int id = words_.intern(word);
        // A new word's id equals the number of words before it, so this holds just for new words
        // and keeps `prefixOfWord_` in step with `words_`.
        if (std::size_t(id) == prefixOfWord_.size()) {
            const QStringView prefix = prefixOf(word);
            prefixOfWord_.push_back(prefix.isNull() ? -1 : prefixes_.intern(prefix));
        }
        return id;
    }

    std::deque<QString> texts_;  // what the interned views point into; a deque never moves its elements
    WordTable words_;
    WordTable prefixes_;
    std::vector<int> prefixOfWord_;
    std::vector<std::int64_t> times_;
    std::vector<int> ids_;
    std::vector<std::uint32_t> wordStamp_;
    std::vector<std::uint32_t> prefixStamp_;
    std::uint32_t stamp_ = 0;
};

// The distinct words of a microphone line, prepared for matching: words that
// were played somewhere by their id, the others only by their prefix.
struct LineWords {
    std::vector<int> played;           // distinct word ids
    std::vector<QStringView> unknown;  // distinct words never played
    std::vector<int> unknownPrefixes;  // their prefix ids, -1 when no played word has it
    std::size_t size() const { return played.size() + unknown.size(); }
};

// How many of the line's words match the current window: exactly, or by the
// first four characters.
std::size_t matches(const LineWords& words, const PlayedWords& played) {
    std::size_t hits = 0;
    for (int id : words.played) {
        const int prefix = played.prefixIdOfWord(id);
        // A word played elsewhere can still match here through a relative: "running" from a minute
        // ago counts when "runner" falls in the window, as both begin with "runn". The `||` counts
        // such a word once even when both tests hold.
        if (played.inWindow(id) || (prefix >= 0 && played.prefixInWindow(prefix))) ++hits;
    }
    for (int prefix : words.unknownPrefixes)
        if (prefix >= 0 && played.prefixInWindow(prefix)) ++hits;
    return hits;
}

// Judges one line at a time and moves the window of the shared PlayedWords as it goes, so two
// detectors must not work on the same PlayedWords at once. PlayedWords has to outlive it.
class EchoDetector {
public:
    explicit EchoDetector(PlayedWords& played) : played_(played) {}

    bool isEcho(const Session::Segment& segment) {
        if (segment.track == Session::Track::them) return false;
        prepare(segment.text);
        const std::size_t size = words_.size();
        // A line with no words, such as bare punctuation, is kept; this also keeps the divisions
        // below from dividing by 0.
        if (size == 0) return false;

        const std::int64_t s = segment.startMs;
        const std::int64_t e = std::max(segment.startMs, segment.endMs);
        if (played_.selectWindow(saturatingAdd(s, -kNearMarginMs), saturatingAdd(e, kNearMarginMs))) {
            const std::size_t hits = matches(words_, played_);
            // Of four distinct words two are enough. Of two words, one hit also reaches half, but
            // below three words all of them must match.
            if (share(hits, size) >= kNearShare && (size >= kNearAnyShareWords || hits == size)) return true;
        }
        // A single word is judged by the near window alone; within 2 s a common word would match
        // too easily.
        if (size < kWideLeastWords) return false;
        if (!played_.selectWindow(saturatingAdd(s, -kWideMarginMs), saturatingAdd(e, kWideMarginMs))) return false;
        // Five distinct words need four hits (0.8); four words need all four, since 3 / 4 is only
        // 0.75.
        return share(matches(words_, played_), size) >= kWideShare;
    }

private:
    void prepare(const QString& text) {
        // Ends the life of the previous line's composed words, so `pieces_` and `words_` are
        // refilled below before anything reads them.
        composed_.clear();
        collectWords(text, lowered_, composed_, pieces_);
        words_.played.clear();
        words_.unknown.clear();
        words_.unknownPrefixes.clear();
        for (QStringView w : pieces_) {
            if (const int id = played_.wordId(w); id >= 0) {
                words_.played.push_back(id);
            } else if (std::find(words_.unknown.begin(), words_.unknown.end(), w) == words_.unknown.end()) {
                words_.unknown.push_back(w);
                words_.unknownPrefixes.push_back(played_.prefixId(w));
            }
        }
        // Shares are taken of distinct words, so "yes yes right" counts as two. Played words are
        // made distinct here by id, unknown ones by the search in the loop above.
        std::sort(words_.played.begin(), words_.played.end());
        words_.played.erase(std::unique(words_.played.begin(), words_.played.end()), words_.played.end());
    }

    PlayedWords& played_;
    QString lowered_;
    std::deque<QString> composed_;
    std::vector<QStringView> pieces_;
    LineWords words_;
};

std::size_t countIn(const QSet<QString>& words, const QSet<QString>& pool) {
    std::size_t n = 0;
    for (const QString& w : words)
        if (pool.contains(w)) ++n;
    return n;
}

}  // namespace

// "Hello, World!" becomes "hello world"; text without a word gives an empty string.
QString EchoFilter::normalize(const QString& text) {
    QString out;
    forEachPiece(core::text::lowercased(text), [&](QStringView piece) {
        if (!out.isEmpty()) out += u' ';
        out += piece;
    });
    return out;
}

namespace {

// Judges the whole list in one pass and returns the kept lines in their order. Without a `them`
// line nothing can be an echo, and the list comes back whole.
template <class Lines>
std::vector<Session::Segment> withoutEchoesIn(const Lines& segments) {
    std::vector<const Session::Segment*> them;
    for (const Session::Segment& s : segments)
        if (s.track == Session::Track::them) them.push_back(&s);
    if (them.empty()) return std::vector<Session::Segment>(segments.begin(), segments.end());

    PlayedWords played(them);
    EchoDetector detector(played);
    std::vector<Session::Segment> out;
    out.reserve(segments.size());
    for (const Session::Segment& s : segments)
        if (!detector.isEcho(s)) out.push_back(s);
    return out;
}

// More changed lines than this are judged again in one pass over the whole list.
constexpr std::size_t kFewChangedLines = 64;

// Compares just what a verdict depends on, so a segment changed in another field keeps its
// verdict. Copies of a QString share one buffer until one is modified, and equal pointers then
// spare comparing the text.
bool judgedAlike(const Session::Segment& a, const Session::Segment& b) {
    return a.track == b.track && a.startMs == b.startMs && a.endMs == b.endMs &&
           ((a.text.constData() == b.text.constData() && a.text.size() == b.text.size()) || a.text == b.text);
}

// The times a `you` line is compared over, with the far-end words in them.
std::pair<std::int64_t, std::int64_t> wideWindow(const Session::Segment& mic) {
    // A line from 5000 to 6000 ms gives 3000 to 8000. This is the widest range isEcho looks at, so
    // far-end words outside it cannot affect the verdict.
    return {saturatingAdd(mic.startMs, -kWideMarginMs), saturatingAdd(std::max(mic.startMs, mic.endMs), kWideMarginMs)};
}

void judgeAll(const std::vector<Session::Segment>& segments, std::vector<char>& echo) {
    std::vector<const Session::Segment*> them;
    for (const Session::Segment& s : segments)
        if (s.track == Session::Track::them) them.push_back(&s);
    // Leaves `echo` as the caller filled it, which in judge is all zeros: nothing is an echo.
    if (them.empty()) return;
    PlayedWords played(them);
    EchoDetector detector(played);
    for (std::size_t i = 0; i < segments.size(); ++i) echo[i] = detector.isEcho(segments[i]) ? 1 : 0;
}

// Judges the lines `recheck` (indices of `you` lines) with only the far-end
// lines that reach one of them: the words of no other line fall in their windows.
void judgeSome(const std::vector<Session::Segment>& segments, const std::vector<std::size_t>& recheck,
               std::vector<char>& echo) {
    std::vector<std::pair<std::int64_t, std::int64_t>> windows;
    windows.reserve(recheck.size());
    for (std::size_t i : recheck) windows.push_back(wideWindow(segments[i]));
    std::sort(windows.begin(), windows.end());
    std::vector<std::pair<std::int64_t, std::int64_t>> merged;
    for (const auto& w : windows) {
        // Windows that overlap or touch become one: 3000 to 8000 and 7000 to 9000 give 3000 to
        // 9000. The results are disjoint and ascending, as the binary search below requires.
        if (!merged.empty() && w.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, w.second);
        else
            merged.push_back(w);
    }
    std::vector<const Session::Segment*> them;
    for (const Session::Segment& s : segments) {
        if (s.track != Session::Track::them) continue;
        // The first window that ends at or after the line's start; merged windows end in order.
        const auto it = std::lower_bound(merged.begin(), merged.end(), s.startMs,
                                         [](const auto& w, std::int64_t start) { return w.second < start; });
        // Later windows begin later still, so if this one begins after the line ends, none
        // overlaps it. Leaving such a line out changes no count: a word played only there matches
        // in a window through its prefix or not at all, whether it is known or not.
        if (it != merged.end() && it->first <= std::max(s.startMs, s.endMs)) them.push_back(&s);
    }
    // `them` may be empty, for instance after a far-end line was removed. Then no window holds a
    // word and each rechecked line gets 0, replacing any earlier 1.
    PlayedWords played(them);
    EchoDetector detector(played);
    for (std::size_t i : recheck) echo[i] = detector.isEcho(segments[i]) ? 1 : 0;
}

}  // namespace

EchoFilter::Judged EchoFilter::judge(std::vector<Session::Segment> segments, const Judged* previous) {
    Judged out;
    // The size is read before the move below empties `segments`. `echo` runs parallel to
    // `out.segments`, and lines that are never judged keep their 0.
    out.echo.assign(segments.size(), 0);
    out.segments = std::move(segments);
    const std::vector<Session::Segment>& now = out.segments;
    if (!previous) {
        judgeAll(now, out.echo);
        return out;
    }
    const std::vector<Session::Segment>& before = previous->segments;
    std::size_t head = 0;
    while (head < now.size() && head < before.size() && judgedAlike(before[head], now[head])) ++head;
    // Both tails count, from the first difference to the end. One line inserted at index 490 of
    // 500 gives 11 + 10 = 21, few enough for the partial pass; the same insertion at the front
    // gives 501 + 500 and judges everything.
    if ((now.size() - head) + (before.size() - head) > kFewChangedLines) {
        judgeAll(now, out.echo);
        return out;
    }
    // Far-end lines added, changed or removed.
    std::vector<std::pair<std::int64_t, std::int64_t>> farEnd;
    // The old list matters as much as the new one: a far-end line that is gone may have been the
    // reason for an earlier verdict, and a new one may give cause for another.
    for (const std::vector<Session::Segment>* list : {&before, &now})
        for (std::size_t i = head; i < list->size(); ++i)
            if ((*list)[i].track == Session::Track::them) farEnd.emplace_back((*list)[i].startMs, (*list)[i].endMs);
    std::vector<std::size_t> recheck;
    for (std::size_t i = 0; i < head; ++i) {
        // Stands unless the line is rechecked below, and needs `previous` to hold one verdict for
        // each of its segments, as judge returns it.
        out.echo[i] = previous->echo[i];
        if (farEnd.empty() || now[i].track != Session::Track::you) continue;
        // One far-end change within reach is enough; the break keeps an index from entering
        // `recheck` twice.
        for (const auto& [from, to] : farEnd)
            if (farEndReaches(now[i], from, to)) {
                recheck.push_back(i);
                break;
            }
    }
    // Lines from the first difference on have no verdict to inherit, so the `you` lines among them
    // are judged whether or not far-end speech changed.
    for (std::size_t i = head; i < now.size(); ++i)
        if (now[i].track == Session::Track::you) recheck.push_back(i);
    if (!recheck.empty()) judgeSome(now, recheck, out.echo);
    return out;
}

std::vector<Session::Segment> EchoFilter::kept(const Judged& judged) {
    std::vector<Session::Segment> out;
    out.reserve(judged.segments.size());
    for (std::size_t i = 0; i < judged.segments.size(); ++i)
        if (!judged.echo[i]) out.push_back(judged.segments[i]);
    return out;
}

std::vector<Session::Segment> EchoFilter::withoutEchoes(const std::vector<Session::Segment>& segments) {
    return withoutEchoesIn(segments);
}

std::vector<Session::Segment> EchoFilter::withoutEchoes(const Session::Transcript& segments) {
    return withoutEchoesIn(segments);
}

bool EchoFilter::farEndReaches(const Session::Segment& mic, std::int64_t farStartMs, std::int64_t farEndMs) {
    // The far-end words are spread from its start to its end; the line is
    // compared with the words within the wide margin of its own times.
    const auto [from, to] = wideWindow(mic);
    // Two closed ranges overlap when each begins no later than the other ends. For a microphone
    // line from 5000 to 6000 ms, far-end speech from 1000 to 3000 reaches it, and speech ending at
    // 2999 does not.
    return farStartMs <= to && std::max(farStartMs, farEndMs) >= from;
}

EchoFilter::Hypotheses EchoFilter::withoutEchoedHypothesis(const Hypotheses& hypotheses,
                                                           const std::vector<Session::Segment>& recentThem) {
    auto you = hypotheses.find(Session::Track::you);
    if (you == hypotheses.end() || you->second.isEmpty()) return hypotheses;
    const QSet<QString> youWords = wordSet(you->second);
    // A hypothesis with a single distinct word is kept, as one shared word says too little.
    if (std::size_t(youWords.size()) < kHypothesisLeastWords) return hypotheses;

    QSet<QString> themWords;
    if (auto them = hypotheses.find(Session::Track::them); them != hypotheses.end()) themWords = wordSet(them->second);

    // Far-end words may be in the live hypothesis or already in a segment, so the latest three
    // `them` segments join the pool.
    QSet<QString> pool = themWords;
    for (const Session::Segment* s : lastByStart(recentThem, Session::Track::them, kRecentThemSegments))
        pool.unite(wordSet(s->text));
    if (pool.isEmpty()) return hypotheses;

    Hypotheses out = hypotheses;
    // Words must be equal here, without the prefix rule used for segments: of five distinct words
    // four have to be in the pool.
    if (share(countIn(youWords, pool), std::size_t(youWords.size())) >= kEchoedHypothesisShare) {
        out.erase(Session::Track::you);
        return out;
    }
    // The test above misses an echo followed by the user's own words, which lower the share. This
    // one asks the reverse: whether the far-end hypothesis is nearly all found at the beginning of
    // the `you` text. If so, the whole `you` hypothesis goes, the words after the echo included.
    if (std::size_t(themWords.size()) >= kLeadingTestLeastThemWords) {
        const std::vector<QString> ordered = wordList(you->second);
        // Five distinct far-end words look at the first seven of the `you` text, or at all of it
        // when shorter, and four of the five must be there. Repeated words use up places in that
        // stretch.
        const qsizetype leading = std::min<qsizetype>(themWords.size() + kLeadingExtraWords, qsizetype(ordered.size()));
        const QSet<QString> head(ordered.begin(), ordered.begin() + leading);
        if (share(countIn(themWords, head), std::size_t(themWords.size())) >= kLeadingShare)
            out.erase(Session::Track::you);
    }
    return out;
}

EchoFilter::Hypotheses EchoFilter::withoutSettledHypotheses(const Hypotheses& hypotheses,
                                                            const std::vector<Session::Segment>& confirmed) {
    // Erasing from the copy leaves the map being walked untouched, so the loop's iterator stays
    // valid.
    Hypotheses out = hypotheses;
    for (const auto& [track, text] : hypotheses) {
        if (text.isEmpty()) continue;
        const auto recent = lastByStart(confirmed, track, kSettledSegments);
        if (recent.empty()) continue;
        const QSet<QString> words = wordSet(text);
        if (words.isEmpty()) continue;
        QSet<QString> pool;
        for (const Session::Segment* s : recent) pool.unite(wordSet(s->text));
        // Up to 19 distinct words must all be found, since 18 / 19 is below 0.95; 20 words allow
        // one miss. The pool holds the two latest confirmed segments of the same track.
        if (share(countIn(words, pool), std::size_t(words.size())) >= kSettledShare) out.erase(track);
    }
    return out;
}

}  // namespace sessions
