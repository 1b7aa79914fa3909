#include "llm/SummaryBackfill.h"

#include "core/Text.h"
#include "llm/SummaryPrompt.h"

#include <algorithm>
#include <array>

namespace llm {
namespace {

constexpr std::array kPermanentErrorWords{u"too large", u"too long", u"malformed", u"refused this record"};

bool isPermanent(const std::optional<QString>& error) {
    if (!error || core::text::isBlank(*error)) return false;
    const QString lower = core::text::lowercased(*error);
    return std::any_of(kPermanentErrorWords.begin(), kPermanentErrorWords.end(),
                       [&](const char16_t* word) { return lower.contains(QStringView(word)); });
}

// Whether the summariser would send any transcript text. The far end's lines
// are never dropped as echoes, and without them nothing is: a spoken line of
// either settles it at once, and the whole text is built only when the far
// end has lines but none spoken. A long history is listed in one pass on the
// window's thread.
bool sendsTranscriptText(const std::vector<sessions::Session::Segment>& segments) {
    bool farEndLines = false;
    bool spokenHere = false;
    for (const sessions::Session::Segment& s : segments) {
        const bool farEnd = s.track == sessions::Session::Track::them;
        farEndLines = farEndLines || farEnd;
        if (core::text::isBlank(s.text)) continue;
        if (farEnd) return true;
        spokenHere = true;
    }
    if (!farEndLines) return spokenHere;
    return spokenHere && !SummaryPrompt::transcriptText(segments).isEmpty();
}

}  // namespace

bool SummaryBackfill::isCandidate(const sessions::Session& session) {
    // A listed note is judged by its outline, which keeps each track's first spoken line.
    return isMissingSummary(session) &&
           sendsTranscriptText(session.hasTranscript() ? session.segments.toVector() : session.outline());
}

bool SummaryBackfill::isRetryable(const sessions::Session& session) {
    return isCandidate(session) && !isPermanent(session.summaryError);
}

bool SummaryBackfill::isMissingSummary(const sessions::Session& session) {
    return !session.summary || core::text::isBlank(*session.summary);
}

std::vector<SummaryBackfill::Candidate> SummaryBackfill::candidates(const std::vector<sessions::Session>& sessions) {
    std::vector<const sessions::Session*> all;
    all.reserve(sessions.size());
    for (const sessions::Session& s : sessions) all.push_back(&s);
    return candidates(all);
}

std::vector<SummaryBackfill::Candidate>
SummaryBackfill::candidates(const std::vector<const sessions::Session*>& sessions) {
    std::vector<const sessions::Session*> kept;
    for (const sessions::Session* s : sessions)
        if (isCandidate(*s)) kept.push_back(s);
    std::stable_sort(kept.begin(), kept.end(), [](const sessions::Session* a, const sessions::Session* b) {
        return a->createdAt > b->createdAt;
    });
    std::vector<Candidate> out;
    out.reserve(kept.size());
    for (const sessions::Session* s : kept) out.push_back({s->id, s->title, s->createdAt, s->summaryError});
    return out;
}

std::vector<SummaryBackfill::Candidate> SummaryBackfill::retryable(const std::vector<sessions::Session>& sessions) {
    std::vector<const sessions::Session*> all;
    all.reserve(sessions.size());
    for (const sessions::Session& s : sessions) all.push_back(&s);
    return retryable(all);
}

std::vector<SummaryBackfill::Candidate>
SummaryBackfill::retryable(const std::vector<const sessions::Session*>& sessions) {
    std::vector<Candidate> out = candidates(sessions);
    std::erase_if(out, [](const Candidate& c) { return isPermanent(c.previousError); });
    return out;
}

}  // namespace llm
