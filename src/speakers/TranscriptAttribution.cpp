/*
 * Asks a language model who the unnamed speakers of a transcript are, and accepts only answers the
 * transcript backs up. On the way out, the open speakers and likely candidates are collected,
 * excerpts are chosen within a budget, and the prompt is written; the request also keeps the
 * candidate keys and speaker labels it used. On the way back, the first JSON object in the reply
 * is decoded, and each answer is resolved through that same request and dropped unless all its
 * quotes are found in the session. The request given to the second step must therefore be the one
 * the reply answers.
 */
#include "speakers/TranscriptAttribution.h"

#include "core/Graphemes.h"
#include "core/JsonFields.h"
#include "core/Regex.h"
#include "core/Text.h"
#include "sessions/SpeakerAttributionRules.h"
#include "sessions/SpeakerLabels.h"
#include "sessions/Timecode.h"

#include <QStringList>

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>

namespace speakers {

using sessions::Participant;
using sessions::Session;
using sessions::SpeakerAttribution;
using Segments = std::vector<Session::Segment>;

namespace {

// The JSON shape described here has to agree with the field tables used for decoding below, and
// the demand for exact quotes matters because each quote is later searched for in the lines.
const QString kSystemPrompt = QStringLiteral(
    "You identify speakers in a meeting transcript. Voices were separated automatically and labelled \"Speaker N\"; "
    "your job is to say which candidate each label is, using only what the transcript itself shows: people "
    "addressing each other by name (\"thanks, Ana\"), introducing themselves (\"it's Tom\"), or stating a role that "
    "matches a candidate's title or team. Remember that \"thanks, Ana\" usually names the NEXT speaker, not the one "
    "talking.\n"
    "\n"
    "Be conservative. A wrong name is much worse than no name: if the transcript does not show who a speaker is, "
    "answer null. Never guess from speaking order or from the candidate list alone. One candidate can be at most "
    "one speaker.\n"
    "\n"
    "Answer with JSON only, no prose, in exactly this shape:\n"
    "{\"speakers\":[{\"speaker\":\"Speaker 2\",\"candidate\":\"C1\",\"name\":null,\"confidence\":0.9,\"evidence\":["
    "\"exact words copied from the transcript\"]}]}\n"
    "- \"candidate\": a candidate key, or null.\n"
    "- \"name\": only when the transcript clearly names this speaker and they are NOT a candidate; otherwise null.\n"
    "- \"confidence\": 0 to 1.\n"
    "- \"evidence\": one to three short quotes copied EXACTLY from the transcript lines (the spoken words only, "
    "without the timestamp or label).\n"
    "Include every speaker you were asked about.");

// The one gap marker between excerpt lines that are not next to each other.
const QString kGapMarker = QStringLiteral("\u2026");

bool isLetter(char32_t c) { return u_isalpha(UChar32(c)); }
bool isLetterOrDigit(char32_t c) { return u_isalpha(UChar32(c)) || u_isdigit(UChar32(c)); }

// Walks a text by code point (never splitting a surrogate pair).
class CodePoints {
public:
    // Keeps a pointer into the string's own buffer, so the string must outlive this object and
    // stay unchanged while it is in use.
    explicit CodePoints(const QString& s, qsizetype at = 0)
        : data_(reinterpret_cast<const char16_t*>(s.utf16())),
          size_(s.size()),
          at_(at) {}
    bool hasNext() const { return at_ < size_; }
    // Does no bounds check of its own; callers make sure that text is left.
    char32_t next() {
        UChar32 c;
        U16_NEXT(data_, at_, size_, c);
        return char32_t(c);
    }
    // Steps back from the current position, which must be greater than 0.
    char32_t previous() {
        UChar32 c;
        U16_PREV(data_, 0, at_, c);
        return char32_t(c);
    }

private:
    const char16_t* data_;
    qsizetype size_;
    qsizetype at_;
};

// The code point that ends just before `at`, or nothing at the start.
std::optional<char32_t> codePointBefore(const QString& s, qsizetype at) {
    if (at <= 0) return std::nullopt;
    return CodePoints(s, at).previous();
}

std::optional<char32_t> codePointAt(const QString& s, qsizetype at) {
    if (at >= s.size()) return std::nullopt;
    return CodePoints(s, at).next();
}

// "\b(?:[Ii]t's|...)\s+[A-Z][a-z]+", anywhere in a line, case-sensitively.
bool introducesSelf(const QString& text) {
    static const core::text::Regex pattern(u"\\b(?:[Ii]t's|[Ii]t is|[Tt]his is|[Mm]y name is|I'm|I am)\\s+[A-Z][a-z]+");
    return pattern.foundIn(text);
}

// Lower-cased parts of 3 or more letters of every candidate's name.
QSet<QString> nameParts(const std::vector<TranscriptAttribution::Candidate>& candidates) {
    // Splits at everything that is not a letter, so "Ana-Maria O'Neil" gives ana, maria and neil,
    // while the single o is too short to count.
    QSet<QString> parts;
    for (const auto& c : candidates) {
        const QString lower = core::text::lowercased(c.participant.name);
        QString part;
        qsizetype letters = 0;
        auto flush = [&] {
            if (letters >= 3) parts.insert(part);
            part.clear();
            letters = 0;
        };
        CodePoints it(lower);
        while (it.hasNext()) {
            const char32_t ch = it.next();
            if (!isLetter(ch)) {
                flush();
                continue;
            }
            part += QString::fromUcs4(&ch, 1);
            ++letters;
        }
        // A name normally ends in a letter, so its last part is still pending when the loop ends.
        flush();
    }
    return parts;
}

std::vector<std::size_t> sortedByStart(const Segments& segments) {
    std::vector<std::size_t> order(segments.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // A stable sort keeps lines with the same start in their stored order, so the request and the
    // later evidence search see one and the same sequence.
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return segments[a].startMs < segments[b].startMs; });
    return order;
}

Segments timeOrdered(const Segments& segments) {
    Segments out;
    out.reserve(segments.size());
    for (std::size_t i : sortedByStart(segments)) out.push_back(segments[i]);
    return out;
}

QString timecodeOf(std::int64_t ms) { return sessions::Timecode::format(double(ms) / 1000.0); }

QString candidateLine(const TranscriptAttribution::Candidate& c, const std::map<QString, QString>& roles) {
    const Participant& p = c.participant;
    QStringList details;
    // The role is looked up under the address exactly as the participant holds it; without a match
    // the line just lacks a role.
    if (p.email) {
        auto role = roles.find(*p.email);
        if (role != roles.end()) details << role->second;
    }
    QStringList status;
    if (p.organizer) status << QStringLiteral("organizer");
    if (p.rsvp == Participant::RSVP::tentative)
        status << QStringLiteral("tentative");
    else if (p.rsvp == Participant::RSVP::accepted)
        status << QStringLiteral("accepted");
    // Status words form one detail, set apart from the role by a semicolon, as in "C1: Ana
    // (Designer; organizer, accepted)".
    if (!status.isEmpty()) details << status.join(QStringLiteral(", "));
    QString line = c.key + QStringLiteral(": ") + p.name;
    if (!details.isEmpty()) line += QStringLiteral(" (") + details.join(QStringLiteral("; ")) + QLatin1Char(')');
    return line;
}

// A name the model made up is shown to the user as a speaker's name: nothing
// that breaks a line or hides in the text, and nothing absurdly long.
bool isPresentableName(const QString& name) {
    CodePoints it(name);
    while (it.hasNext()) {
        const auto type = u_charType(UChar32(it.next()));
        if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) return false;
    }
    // Length is counted in graphemes, so a letter with combining accents counts once.
    return core::text::Graphemes::count(name) <= TranscriptAttribution::kMaxOffInviteNameLength;
}

// ---- the model's answer -----------------------------------------------------------

namespace json = core::json;

// One answer as the model gave it. Optional fields tell "not given" apart from an empty value, and
// nothing here has been checked against the request yet.
struct ReplySpeaker {
    QString speaker;
    std::optional<QString> candidate;
    std::optional<QString> name;
    std::optional<double> confidence;
    std::optional<std::vector<QString>> evidence;

    static ReplySpeaker read(json::Reader& r);
};

// Only the speaker label is required; the checks on the other fields happen during conversion,
// where a gap costs one answer and not the whole reply.
constexpr json::Field<ReplySpeaker> kReplySpeakerFields[] = {
    {"speaker", json::Need::required, json::into<&ReplySpeaker::speaker>, nullptr},
    {"candidate", json::Need::optional, json::into<&ReplySpeaker::candidate>, nullptr},
    {"name", json::Need::optional, json::into<&ReplySpeaker::name>, nullptr},
    {"confidence", json::Need::optional, json::into<&ReplySpeaker::confidence>, nullptr},
    {"evidence", json::Need::optional, json::into<&ReplySpeaker::evidence>, nullptr},
};

ReplySpeaker ReplySpeaker::read(json::Reader& r) {
    ReplySpeaker s;
    json::readObject(r, s, kReplySpeakerFields);
    return s;
}

struct Reply {
    std::vector<ReplySpeaker> speakers;
    static Reply read(json::Reader& r);
};

constexpr json::Field<Reply> kReplyFields[] = {
    {"speakers", json::Need::required, json::into<&Reply::speakers>, nullptr},
};

Reply Reply::read(json::Reader& r) {
    Reply reply;
    json::readObject(r, reply, kReplyFields);
    return reply;
}

// Checks one answer in order: a label that was asked about, enough confidence, quotes that are all
// found, and then a candidate key or a free name. The first failed check drops the answer without
// touching the others.
std::optional<SpeakerAttribution> convert(const ReplySpeaker& answer, const TranscriptAttribution::Request& request,
                                          const Segments& segments,
                                          const std::map<QString, const Participant*>& byKey) {
    // The request's own label table turns the text back into a speaker number, so an answer about
    // a speaker who was not asked for is dropped.
    auto label = request.labels.find(core::text::trimmedSpacesAndTabs(answer.speaker));
    if (label == request.labels.end()) return std::nullopt;
    // A missing confidence counts as 0, and values outside the range are pulled in, so 1.7 is
    // treated as 1.
    const double confidence = std::clamp(answer.confidence.value_or(0.0), 0.0, 1.0);
    if (confidence < TranscriptAttribution::kMinConfidence) return std::nullopt;

    QStringList quotes;
    for (const QString& quote : answer.evidence.value_or(std::vector<QString>{})) {
        QString q = core::text::trimmed(quote);
        if (!q.isEmpty()) quotes << q;
    }
    if (quotes.isEmpty()) return std::nullopt;
    // One quote that cannot be found rejects the whole answer, however good the others are.
    const auto found = TranscriptAttribution::locate(quotes, segments);
    if (!found) return std::nullopt;
    const QString evidence =
        QStringLiteral("\u201c") + found->quote + QStringLiteral("\u201d at ") + timecodeOf(found->startMs);

    SpeakerAttribution a;
    a.speakerId = label->second;
    a.source = SpeakerAttribution::Source::transcript;
    // A candidate key takes precedence over a free name. An unknown key ends the answer here and
    // does not fall back to the name.
    if (answer.candidate) {
        auto hit = byKey.find(*answer.candidate);
        if (hit == byKey.end()) return std::nullopt;
        const Participant& p = *hit->second;
        a.name = p.name;
        a.email = p.email ? Participant::normalizedEmail(*p.email) : std::nullopt;
        // Only a match with a listed candidate can become automatic, and only from the higher
        // threshold on; below it the name is a suggestion.
        a.state = confidence >= TranscriptAttribution::kAutomaticConfidence ? SpeakerAttribution::State::automatic
                                                                            : SpeakerAttribution::State::suggested;
        a.confidence = confidence;
        a.evidence = evidence;
        return a;
    }
    if (answer.name) {
        const QString name = core::text::trimmedSpacesAndTabs(*answer.name);
        if (name.isEmpty() || sessions::SpeakerLabels::rejection(name) || !isPresentableName(name)) return std::nullopt;
        a.name = name;
        // A name from outside the candidate list stays a suggestion whatever the model's
        // confidence, and the confidence stored with it is capped.
        a.state = SpeakerAttribution::State::suggested;
        a.confidence = std::min(confidence, TranscriptAttribution::kOffInviteCap);
        a.evidence = evidence + QStringLiteral(" (not on the invite)");
        return a;
    }
    return std::nullopt;
}

}  // namespace

const QString& TranscriptAttribution::systemPrompt() { return kSystemPrompt; }

// Given names that are also ordinary words or short forms. Entries must be lower case, because
// they are compared with lower-cased words; they are ignored at the start of a sentence, where the
// capital letter proves nothing.
const QSet<QString>& TranscriptAttribution::ambiguousNames() {
    static const QSet<QString> names{
        QStringLiteral("will"),   QStringLiteral("mark"),   QStringLiteral("bill"),   QStringLiteral("may"),
        QStringLiteral("june"),   QStringLiteral("april"),  QStringLiteral("august"), QStringLiteral("rose"),
        QStringLiteral("grace"),  QStringLiteral("faith"),  QStringLiteral("hope"),   QStringLiteral("joy"),
        QStringLiteral("pat"),    QStringLiteral("art"),    QStringLiteral("frank"),  QStringLiteral("ray"),
        QStringLiteral("rich"),   QStringLiteral("max"),    QStringLiteral("dawn"),   QStringLiteral("sky"),
        QStringLiteral("summer"), QStringLiteral("autumn"), QStringLiteral("iris"),   QStringLiteral("ivy"),
        QStringLiteral("lily"),   QStringLiteral("jack"),   QStringLiteral("chase"),  QStringLiteral("hunter"),
        QStringLiteral("cash"),   QStringLiteral("drew"),   QStringLiteral("sue"),    QStringLiteral("don"),
        QStringLiteral("ben"),    QStringLiteral("sam"),    QStringLiteral("ted"),    QStringLiteral("gene"),
        QStringLiteral("earl"),   QStringLiteral("guy"),
    };
    return names;
}

// ---- the question -------------------------------------------------------------------

std::optional<TranscriptAttribution::Request> TranscriptAttribution::request(const Session& session,
                                                                             const std::vector<Participant>& candidates,
                                                                             const std::optional<QString>& selfName,
                                                                             const std::map<QString, QString>& roles,
                                                                             bool fromInvite) {
    std::map<std::int64_t, QString> known;
    // Suggested and automatic names do not count as known, so those speakers are asked about
    // again. If a speaker has two confirmed entries, the first one stays.
    for (const SpeakerAttribution& a : session.speakerAttributions)
        if (a.state == SpeakerAttribution::State::confirmed) known.emplace(a.speakerId, a.name);

    std::vector<std::int64_t> open;
    for (std::int64_t id : sessions::SpeakerAttributions::remoteClusters(session.segments.toVector()))
        if (!known.count(id)) open.push_back(id);
    // With every remote speaker confirmed there is nothing to ask, and no request is made.
    if (open.empty()) return std::nullopt;

    Request request;
    // Sorted before the cut, so the limit removes the tail of the ranking. Declined participants
    // are skipped before the count and use up neither a place nor a key.
    for (const Participant& p : Participant::byLikelihood(candidates)) {
        if (p.rsvp == Participant::RSVP::declined) continue;
        if (int(request.candidates.size()) == kMaxCandidates) break;
        // The size is read before the push, so keys run C1, C2 and so on without gaps.
        request.candidates.push_back({QStringLiteral("C") + QString::number(request.candidates.size() + 1), p});
    }
    if (request.candidates.empty()) return std::nullopt;

    // The sampled indices refer to this sorted copy and not to the session's own order, so the
    // lines below must be read from it.
    const Segments segments = timeOrdered(session.segments.toVector());
    const std::vector<std::size_t> picked = sample(segments, open, request.candidates);

    const bool hasSelfName = selfName && !core::text::isBlank(*selfName);
    // The user's own track is tested first and ignores any speaker number. Confirmed speakers
    // appear under their names, open ones under the same placeholder that the question uses, and
    // lines without a usable number keep their stored label.
    auto labelOf = [&](const Session::Segment& s) -> QString {
        if (s.track == Session::Track::you)
            return hasSelfName ? QStringLiteral("You (") + *selfName + QLatin1Char(')') : QStringLiteral("You");
        if (s.speakerId && *s.speakerId >= 0) {
            auto name = known.find(*s.speakerId);
            return name != known.end() ? name->second : sessions::SpeakerLabels::placeholder(*s.speakerId);
        }
        return s.speaker;
    };

    QStringList lines;
    lines << (fromInvite ? QStringLiteral("Candidates (from the calendar invite):")
                         : QStringLiteral("Candidates (no calendar invite; people the user meets often and their "
                                          "team, so any of them may be absent):"));
    for (const Candidate& c : request.candidates) lines << candidateLine(c, roles);
    lines << QString();
    if (!known.empty()) {
        lines << QStringLiteral("Already known:");
        for (const auto& [id, name] : known)
            lines << sessions::SpeakerLabels::placeholder(id) + QStringLiteral(" is ") + name +
                         QStringLiteral(" (confirmed).");
        lines << QString();
    }
    QStringList asked;
    // Each label goes into the question and into the lookup table together, which is what lets a
    // reply be traced back to a speaker number.
    for (std::int64_t id : open) {
        const QString label = sessions::SpeakerLabels::placeholder(id);
        request.labels.emplace(label, id);
        asked << label;
    }
    lines << QStringLiteral("Identify: ") + asked.join(QStringLiteral(", "));
    lines << QString();
    lines << QStringLiteral("Transcript excerpts (in order; \"\u2026\" marks skipped parts):");
    for (std::size_t k = 0; k < picked.size(); ++k) {
        if (k > 0 && picked[k] != picked[k - 1] + 1) lines << kGapMarker;
        const Session::Segment& s = segments[picked[k]];
        lines << QLatin1Char('[') + timecodeOf(s.startMs) + QStringLiteral("] ") + labelOf(s) + QStringLiteral(": ") +
                     s.text;
    }
    request.user = lines.join(QLatin1Char('\n'));
    if (picked.empty()) request.user += QLatin1Char('\n');
    request.system = kSystemPrompt;
    return request;
}

// Chooses excerpt lines by usefulness: first those around a candidate's name, then the first few
// lines of each open speaker, then self-introductions. The budget is spent in that order, so
// introductions are the first to go short.
std::vector<std::size_t> TranscriptAttribution::sample(const Segments& segments,
                                                       const std::vector<std::int64_t>& openClusters,
                                                       const std::vector<Candidate>& candidates) {
    std::vector<std::size_t> mentions, clusterLines, introductions;
    std::map<std::int64_t, int> taken;
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Session::Segment& s = segments[i];
        if (mentionsCandidate(s.text, candidates)) {
            // The neighbours come along because a name spoken to someone often identifies the
            // person speaking just before or after.
            if (i >= 1) mentions.push_back(i - 1);
            mentions.push_back(i);
            if (i + 1 < segments.size()) mentions.push_back(i + 1);
        }
        if (s.track == Session::Track::them && s.speakerId &&
            std::find(openClusters.begin(), openClusters.end(), *s.speakerId) != openClusters.end() &&
            taken[*s.speakerId] < kLinesPerSpeaker) {
            clusterLines.push_back(i);
            // Counted while collecting, so a line later left out for its cost still uses up one of
            // the speaker's places.
            ++taken[*s.speakerId];
        }
        if (introducesSelf(s.text)) introductions.push_back(i);
    }

    std::vector<bool> chosen(segments.size(), false);
    std::vector<std::size_t> out;
    std::int64_t budget = kExcerptBudget;
    for (const auto* list : {&mentions, &clusterLines, &introductions}) {
        for (std::size_t i : *list) {
            // A line can be in several lists, or twice among the mentions, and must be paid for
            // once.
            if (chosen[i]) continue;
            // The overhead stands for what each line adds besides its spoken text.
            const std::int64_t cost = core::text::Graphemes::count(segments[i].text) + kLineOverhead;
            if (budget - cost < 0) continue;  // a later, shorter line may still fit
            chosen[i] = true;
            budget -= cost;
            out.push_back(i);
        }
    }
    // Back in time order, which the gap markers in the prompt depend on.
    std::sort(out.begin(), out.end());
    return out;
}

// Walks the text word by word and stops at the first capitalised word that equals part of a
// candidate's name. "Thanks, Will" counts, whereas "Will you start?" does not, since there the
// word opens the sentence and is on the ambiguous list.
bool TranscriptAttribution::mentionsCandidate(const QString& text, const std::vector<Candidate>& candidates) {
    const QSet<QString> names = nameParts(candidates);
    if (names.isEmpty()) return false;
    bool sentenceStart = true;
    QString word;
    qsizetype letters = 0;
    char32_t first = 0;
    auto counts = [&] {
        // The capital is checked on the word as written, before lower-casing removes it.
        if (letters < 3 || !u_isupper(UChar32(first))) return false;
        const QString lower = core::text::lowercased(word);
        if (!names.contains(lower)) return false;
        return !(sentenceStart && ambiguousNames().contains(lower));
    };
    CodePoints it(text);
    while (it.hasNext()) {
        const char32_t c = it.next();
        if (isLetter(c)) {
            if (letters == 0) first = c;
            word += QString::fromUcs4(&c, 1);
            ++letters;
            continue;
        }
        // The word is judged before the flag changes, as the test needs to know whether this word
        // opened the sentence. Further spaces or quotation marks leave the flag alone.
        if (letters > 0) {
            if (counts()) return true;
            word.clear();
            letters = 0;
            sentenceStart = false;
        }
        // Must follow the reset above: a full stop both ends its word and opens a new sentence.
        if (c == U'.' || c == U'!' || c == U'?') sentenceStart = true;
    }
    // The text may end inside a word, which the loop has not judged.
    return letters > 0 && counts();
}

// ---- the answer ----------------------------------------------------------------------

std::vector<SpeakerAttribution> TranscriptAttribution::attributions(const QString& reply, const Request& request,
                                                                    const Session& session) {
    // Tolerates prose or code fences around the JSON. A reply without a complete object gives an
    // empty list, as does one that fails to decode.
    const std::optional<QString> object = extractJSONObject(reply);
    if (!object) return {};
    Reply decoded;
    try {
        decoded = json::fromText<Reply>(object->toStdString());
    } catch (const core::JsonDecodeError&) {
        return {};
    }
    std::map<QString, const Participant*> byKey;
    // The pointers refer to the request's candidates, which stay in place for the length of this
    // call.
    for (const Candidate& c : request.candidates) byKey.emplace(c.key, &c.participant);
    // Sorted so that a quote occurring more than once is placed at its earliest line.
    const Segments segments = timeOrdered(session.segments.toVector());

    std::vector<SpeakerAttribution> out;
    for (const ReplySpeaker& answer : decoded.speakers)
        if (auto a = convert(answer, request, segments, byKey)) out.push_back(std::move(*a));
    return out;
}

// Confirms that every quote stands within a single line, and returns the first quote with the
// start of the line that holds it. An empty list gives nothing.
std::optional<TranscriptAttribution::Evidence> TranscriptAttribution::locate(const QStringList& quotes,
                                                                             const Segments& segments) {
    // Filled on demand and shared by all quotes, so each line is normalised at most once.
    std::vector<std::optional<QString>> normalised(segments.size());
    std::optional<Evidence> first;
    for (const QString& quote : quotes) {
        const QString q = normalise(quote);
        // A single word would match too easily to prove anything, so one such quote rejects the
        // whole set. An empty string splits into one piece and fails here too.
        if (q.split(QLatin1Char(' ')).size() < 2) return std::nullopt;
        bool found = false;
        for (std::size_t i = 0; i < segments.size() && !found; ++i) {
            if (!normalised[i]) normalised[i] = normalise(segments[i].text);
            if (!containsWords(*normalised[i], q)) continue;
            found = true;
            // Keeps the quote as the model wrote it, not in its normalised form, because it is
            // shown as evidence.
            if (!first) first = Evidence{quote, segments[i].startMs};
        }
        if (!found) return std::nullopt;
    }
    return first;
}

// Looks for the text with no letter or digit directly on either side, so "it's to" is not found in
// "it's tom".
bool TranscriptAttribution::containsWords(const QString& haystack, const QString& needle) {
    qsizetype from = 0;
    while (true) {
        const qsizetype at = haystack.indexOf(needle, from, Qt::CaseSensitive);
        if (at < 0) return false;
        const auto before = codePointBefore(haystack, at);
        const auto after = codePointAt(haystack, at + needle.size());
        if ((!before || !isLetterOrDigit(*before)) && (!after || !isLetterOrDigit(*after))) return true;
        // Moves on by one unit and not by the needle's length, since the next match may overlap
        // the rejected one.
        from = at + 1;
    }
}

// Quotes and lines both pass through here, so differences in case, spacing and apostrophe style do
// not matter while punctuation still does. "Thanks,  Ana" with two spaces becomes "thanks, ana"
// with one.
QString TranscriptAttribution::normalise(const QString& text) {
    const QString lower = core::text::lowercased(text);
    QStringList pieces;
    QString piece;
    CodePoints it(lower);
    while (it.hasNext()) {
        const char32_t c = it.next();
        if (core::text::isWhitespaceOrNewline(c)) {
            if (!piece.isEmpty()) pieces << piece;
            piece.clear();
            continue;
        }
        piece += QString::fromUcs4(&c, 1);
    }
    // The last word has no white space after it to store it, so that happens here.
    if (!piece.isEmpty()) pieces << piece;
    return pieces.join(QLatin1Char(' ')).replace(QChar(0x2019), QLatin1Char('\''));
}

// Cuts out the text from the first opening brace to the one that closes it. Braces inside strings
// are ignored, so {"a":"}"} comes back whole. A reply broken off before the closing brace gives
// nothing.
std::optional<QString> TranscriptAttribution::extractJSONObject(const QString& text) {
    const qsizetype start = text.indexOf(QLatin1Char('{'));
    if (start < 0) return std::nullopt;
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inString) {
            // An escaped character is skipped whatever it is, so \" does not end the string and
            // the second backslash of a pair does not escape what follows.
            if (escaped)
                escaped = false;
            else if (c == QLatin1Char('\\'))
                escaped = true;
            else if (c == QLatin1Char('"'))
                inString = false;
            continue;
        }
        if (c == QLatin1Char('"')) {
            inString = true;
        } else if (c == QLatin1Char('{')) {
            ++depth;
        } else if (c == QLatin1Char('}')) {
            if (--depth == 0) return text.mid(start, i - start + 1);
        }
    }
    return std::nullopt;
}

}  // namespace speakers
