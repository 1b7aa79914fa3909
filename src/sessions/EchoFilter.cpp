#include "sessions/EchoFilter.h"

#include "core/Text.h"
#include "sessions/Graphemes.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace sessions {
namespace {

constexpr std::int64_t kNearMarginMs = 250;
constexpr double kNearShare = 0.5;
constexpr std::size_t kNearAnyShareWords = 3;  // fewer distinct words must all match
constexpr std::int64_t kWideMarginMs = 2000;
constexpr double kWideShare = 0.8;
constexpr std::size_t kWideLeastWords = 2;
constexpr qsizetype kPrefixCharacters = 4;

constexpr std::size_t kHypothesisLeastWords = 2;
constexpr std::size_t kRecentThemSegments = 3;
constexpr double kEchoedHypothesisShare = 0.8;
constexpr std::size_t kLeadingTestLeastThemWords = 4;
constexpr qsizetype kLeadingExtraWords = 2;
constexpr double kLeadingShare = 0.8;
constexpr std::size_t kSettledSegments = 2;
constexpr double kSettledShare = 0.95;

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

QString composed(QStringView piece) {
    if (Graphemes::isAscii(piece)) return piece.toString();
    return core::text::nfc(piece.toString());
}

std::vector<QString> wordList(const QString& text) {
    std::vector<QString> out;
    forEachPiece(core::text::lowercased(text), [&](QStringView piece) { out.push_back(composed(piece)); });
    return out;
}

std::vector<QString> distinct(std::vector<QString> words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    return words;
}

QSet<QString> wordSet(const QString& text) {
    QSet<QString> out;
    forEachPiece(core::text::lowercased(text), [&](QStringView piece) { out.insert(composed(piece)); });
    return out;
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}

// Length of the first four characters, or 0 for a shorter word. Two words
// share at least four leading characters exactly when these prefixes are equal.
qsizetype prefixLength(const QString& word) {
    if (Graphemes::isAscii(word)) return word.size() >= kPrefixCharacters ? kPrefixCharacters : 0;
    return Graphemes::prefix(word, kPrefixCharacters).size();
}

// The last `count` segments of a track by start (ties keep list order).
std::vector<const Session::Segment*> lastByStart(const std::vector<Session::Segment>& segments, Session::Track track,
                                                 std::size_t count) {
    std::vector<const Session::Segment*> picked;
    for (const Session::Segment& s : segments)
        if (s.track == track) picked.push_back(&s);
    std::stable_sort(picked.begin(), picked.end(),
                     [](const Session::Segment* a, const Session::Segment* b) { return a->startMs < b->startMs; });
    if (picked.size() > count) picked.erase(picked.begin(), picked.end() - std::ptrdiff_t(count));
    return picked;
}

double share(std::size_t part, std::size_t whole) { return double(part) / double(whole); }

// The words played on the `them` track, each at an estimated time, as two
// parallel arrays sorted by time; words are interned so that a window is a
// sorted list of small integers.
class PlayedWords {
public:
    explicit PlayedWords(const std::vector<const Session::Segment*>& them) {
        std::vector<std::pair<std::int64_t, int>> entries;
        for (const Session::Segment* s : them) {
            const std::vector<QString> words = wordList(s->text);
            if (words.empty()) continue;
            const std::int64_t span = std::max<std::int64_t>(s->endMs - s->startMs, 0);
            const std::int64_t divisor = words.size() > 1 ? std::int64_t(words.size()) - 1 : 1;
            for (std::size_t j = 0; j < words.size(); ++j)
                entries.emplace_back(s->startMs + (std::int64_t(j) * span) / divisor, intern(words[j]));
        }
        std::stable_sort(entries.begin(), entries.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        times_.reserve(entries.size());
        ids_.reserve(entries.size());
        for (const auto& [time, id] : entries) {
            times_.push_back(time);
            ids_.push_back(id);
        }
    }

    // Distinct word ids played in the closed range, sorted.
    void window(std::int64_t from, std::int64_t to, std::vector<int>& out) const {
        out.clear();
        auto begin = std::lower_bound(times_.begin(), times_.end(), from);
        auto end = std::lower_bound(begin, times_.end(), saturatingAdd(to, 1));
        if (to == std::numeric_limits<std::int64_t>::max()) end = times_.end();
        for (auto it = begin; it != end; ++it) out.push_back(ids_[std::size_t(it - times_.begin())]);
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

    int idOf(const QString& word) const { return index_.value(word, -1); }
    const QString& text(int id) const { return vocabulary_[std::size_t(id)]; }
    qsizetype prefixLength(int id) const { return prefixLengths_[std::size_t(id)]; }

private:
    int intern(const QString& word) {
        auto it = index_.constFind(word);
        if (it != index_.cend()) return *it;
        const int id = int(vocabulary_.size());
        index_.insert(word, id);
        vocabulary_.push_back(word);
        prefixLengths_.push_back(sessions::prefixLength(word));
        return id;
    }

    QHash<QString, int> index_;
    std::vector<QString> vocabulary_;
    std::vector<qsizetype> prefixLengths_;
    std::vector<std::int64_t> times_;
    std::vector<int> ids_;
};

// A word of a microphone line, prepared for matching against played words.
struct Candidate {
    QString text;
    int playedId = -1;  // the same word on the timeline, if it was ever played
    qsizetype prefixLength = 0;
};

// How many candidates match the window: exactly, or by the first four characters.
std::size_t matches(const std::vector<Candidate>& words, const std::vector<int>& window, const PlayedWords& played) {
    std::size_t hits = 0;
    for (const Candidate& w : words) {
        if (w.playedId >= 0 && std::binary_search(window.begin(), window.end(), w.playedId)) {
            ++hits;
            continue;
        }
        if (w.prefixLength == 0) continue;
        const QStringView prefix = QStringView(w.text).first(w.prefixLength);
        for (int id : window) {
            if (played.prefixLength(id) == w.prefixLength &&
                QStringView(played.text(id)).first(w.prefixLength) == prefix) {
                ++hits;
                break;
            }
        }
    }
    return hits;
}

bool isEcho(const Session::Segment& segment, const PlayedWords& played, std::vector<int>& window) {
    if (segment.track == Session::Track::them) return false;
    const std::vector<QString> distinctWords = distinct(wordList(segment.text));
    if (distinctWords.empty()) return false;
    std::vector<Candidate> words;
    words.reserve(distinctWords.size());
    for (const QString& w : distinctWords) words.push_back({w, played.idOf(w), prefixLength(w)});

    const std::int64_t s = segment.startMs;
    const std::int64_t e = std::max(segment.startMs, segment.endMs);
    played.window(saturatingAdd(s, -kNearMarginMs), saturatingAdd(e, kNearMarginMs), window);
    if (!window.empty()) {
        const std::size_t hits = matches(words, window, played);
        if (share(hits, words.size()) >= kNearShare && (words.size() >= kNearAnyShareWords || hits == words.size()))
            return true;
    }
    if (words.size() < kWideLeastWords) return false;
    played.window(saturatingAdd(s, -kWideMarginMs), saturatingAdd(e, kWideMarginMs), window);
    if (window.empty()) return false;
    return share(matches(words, window, played), words.size()) >= kWideShare;
}

std::size_t countIn(const QSet<QString>& words, const QSet<QString>& pool) {
    std::size_t n = 0;
    for (const QString& w : words)
        if (pool.contains(w)) ++n;
    return n;
}

}  // namespace

QString EchoFilter::normalize(const QString& text) {
    QString out;
    forEachPiece(core::text::lowercased(text), [&](QStringView piece) {
        if (!out.isEmpty()) out += u' ';
        out += piece;
    });
    return out;
}

QStringList EchoFilter::words(const QString& text) {
    QStringList out;
    for (QString& w : wordList(text)) out.push_back(std::move(w));
    return out;
}

std::vector<Session::Segment> EchoFilter::withoutEchoes(const std::vector<Session::Segment>& segments) {
    std::vector<const Session::Segment*> them;
    for (const Session::Segment& s : segments)
        if (s.track == Session::Track::them) them.push_back(&s);
    if (them.empty()) return segments;

    const PlayedWords played(them);
    std::vector<int> window;
    std::vector<Session::Segment> out;
    out.reserve(segments.size());
    for (const Session::Segment& s : segments)
        if (!isEcho(s, played, window)) out.push_back(s);
    return out;
}

EchoFilter::Hypotheses EchoFilter::withoutEchoedHypothesis(const Hypotheses& hypotheses,
                                                           const std::vector<Session::Segment>& recentThem) {
    auto you = hypotheses.find(Session::Track::you);
    if (you == hypotheses.end() || you->second.isEmpty()) return hypotheses;
    const QSet<QString> youWords = wordSet(you->second);
    if (std::size_t(youWords.size()) < kHypothesisLeastWords) return hypotheses;

    QSet<QString> themWords;
    if (auto them = hypotheses.find(Session::Track::them); them != hypotheses.end()) themWords = wordSet(them->second);

    QSet<QString> pool = themWords;
    for (const Session::Segment* s : lastByStart(recentThem, Session::Track::them, kRecentThemSegments))
        pool.unite(wordSet(s->text));
    if (pool.isEmpty()) return hypotheses;

    Hypotheses out = hypotheses;
    if (share(countIn(youWords, pool), std::size_t(youWords.size())) >= kEchoedHypothesisShare) {
        out.erase(Session::Track::you);
        return out;
    }
    if (std::size_t(themWords.size()) >= kLeadingTestLeastThemWords) {
        const std::vector<QString> ordered = wordList(you->second);
        const qsizetype leading = std::min<qsizetype>(themWords.size() + kLeadingExtraWords, qsizetype(ordered.size()));
        const QSet<QString> head(ordered.begin(), ordered.begin() + leading);
        if (share(countIn(themWords, head), std::size_t(themWords.size())) >= kLeadingShare)
            out.erase(Session::Track::you);
    }
    return out;
}

EchoFilter::Hypotheses EchoFilter::withoutSettledHypotheses(const Hypotheses& hypotheses,
                                                            const std::vector<Session::Segment>& confirmed) {
    Hypotheses out = hypotheses;
    for (const auto& [track, text] : hypotheses) {
        if (text.isEmpty()) continue;
        const auto recent = lastByStart(confirmed, track, kSettledSegments);
        if (recent.empty()) continue;
        const QSet<QString> words = wordSet(text);
        if (words.isEmpty()) continue;
        QSet<QString> pool;
        for (const Session::Segment* s : recent) pool.unite(wordSet(s->text));
        if (share(countIn(words, pool), std::size_t(words.size())) >= kSettledShare) out.erase(track);
    }
    return out;
}

}  // namespace sessions
