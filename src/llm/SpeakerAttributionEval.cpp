/*
 * Measures how well speakers are named, against names the user has confirmed or typed. eligible()
 * picks sessions, and evaluate() runs the structural and transcript sources on a copy stripped of
 * names, storing what they say beside the truth taken from the original. tally(), sweep() and
 * report() work on those stored results without asking the model again, weighting by speaking
 * time. applied(), suggested() and matches() hold the rules for which name a source gave and
 * whether it is right, so the summary table and the lines for each session agree.
 */
#include "llm/SpeakerAttributionEval.h"

#include "core/CalendarDays.h"
#include "core/DescribedError.h"
#include "core/Text.h"
#include "sessions/SpeakerAttributionRules.h"
#include "speakers/TranscriptAttribution.h"

#include <algorithm>
#include <memory>
#include <set>

namespace llm {

using sessions::Participant;
using sessions::Session;
using sessions::SpeakerAttribution;
using sessions::SpeakerAttributions;
using sessions::SpeakerLabels;
using speakers::TranscriptAttribution;
using Attributions = SpeakerAttributionEval::Attributions;

namespace {

// sweep() compares the end of an attribution's evidence with this text, so wording, brackets and
// the leading space all have to match.
const QString kNotOnInvite = QStringLiteral(" (not on the invite)");

// Takes a fraction, not a percentage: 0.0234 gives "2.3%".
QString percent(double fraction) { return QString::asprintf("%.1f%%", fraction * 100.0); }

// An empty whole gives 0, so a report without labelled speech shows 0.0% instead of dividing by
// zero.
double ratio(std::int64_t part, std::int64_t whole) { return whole == 0 ? 0.0 : double(part) / double(whole); }

// The highest confidence (none counts as 1), the first among equals.
std::optional<SpeakerAttribution> best(const std::vector<const SpeakerAttribution*>& list) {
    // Points into the caller's list while searching; the result is a copy and does not depend on
    // that list afterwards.
    const SpeakerAttribution* top = nullptr;
    for (const SpeakerAttribution* a : list)
        if (!top || a->confidence.value_or(1.0) > top->confidence.value_or(1.0)) top = a;
    if (!top) return std::nullopt;
    return *top;
}

// An address that cannot be normalised is compared in lower case as it stands, so two equal odd
// addresses still match.
QString emailKey(const QString& email) {
    return QStringLiteral("email:") + Participant::normalizedEmail(email).value_or(core::text::lowercased(email));
}

QString nameKey(const QString& name) { return core::text::lowercased(core::text::trimmed(name)); }

std::optional<SpeakerAttributionEval::Truth> truthOf(const SpeakerAttributionEval::SessionResult& result,
                                                     std::int64_t speakerId) {
    for (const auto& t : result.truth)
        if (t.speakerId == speakerId) return t;
    return std::nullopt;
}

// The far-end speakers of a transcript, earliest heard first.
std::vector<SpeakerLabels::Speaker> remoteSpeakers(const Session& session) {
    const std::vector<std::int64_t> ids = SpeakerAttributions::remoteClusters(session.segments.toVector());
    // The set serves lookup alone; the order of the result comes from SpeakerLabels::speakers().
    const std::set<std::int64_t> remote(ids.begin(), ids.end());
    std::vector<SpeakerLabels::Speaker> out;
    for (const auto& s : SpeakerLabels::speakers(session.segments.toVector()))
        if (remote.count(s.speakerId)) out.push_back(s);
    return out;
}

}  // namespace

QString SpeakerAttributionEval::rawValue(Verdict verdict) {
    switch (verdict) {
    case Verdict::correct: return QStringLiteral("correct");
    case Verdict::wrong: return QStringLiteral("wrong");
    case Verdict::unknown: break;
    }
    // Also serves Verdict::unknown, which leaves the switch by break.
    return QStringLiteral("unknown");
}

std::optional<SpeakerAttributionEval::Verdict> SpeakerAttributionEval::verdictFromRaw(const QString& raw) {
    if (raw == QLatin1String("correct")) return Verdict::correct;
    if (raw == QLatin1String("wrong")) return Verdict::wrong;
    if (raw == QLatin1String("unknown")) return Verdict::unknown;
    // Text that is no verdict gives an empty result, which callers can tell apart from the verdict
    // "unknown".
    return std::nullopt;
}

QString SpeakerAttributionEval::name(Source source) {
    switch (source) {
    case Source::structural: return QStringLiteral("structural");
    case Source::transcript: return QStringLiteral("transcript");
    case Source::combined: break;
    }
    return QStringLiteral("combined");
}

// Returns a reference into `result`, which must therefore outlive its use.
const Attributions& SpeakerAttributionEval::attributions(const SessionResult& result, Source source) {
    switch (source) {
    case Source::structural: return result.structural;
    case Source::transcript: return result.transcript;
    case Source::combined: break;
    }
    return result.combined;
}

std::int64_t SpeakerAttributionEval::Tally::ms(Verdict v) const {
    // A verdict that did not occur has no entry and counts as 0; find() is used because operator[]
    // would insert one and cannot be called on a const map.
    auto it = msByVerdict.find(v);
    return it == msByVerdict.end() ? 0 : it->second;
}

std::int64_t SpeakerAttributionEval::Tally::count(Verdict v) const {
    auto it = countByVerdict.find(v);
    return it == countByVerdict.end() ? 0 : it->second;
}

std::int64_t SpeakerAttributionEval::Tally::totalMs() const {
    std::int64_t total = 0;
    for (const auto& [verdict, ms] : msByVerdict) total += ms;
    return total;
}

double SpeakerAttributionEval::Tally::wrongOfAttributed() const {
    // Unknown time is left out of the division: with 6 minutes correct, 2 wrong and 4 unknown,
    // this is 2 / 8, or 25%.
    return ratio(ms(Verdict::wrong), ms(Verdict::correct) + ms(Verdict::wrong));
}

SpeakerAttributionEval::SpeakerAttributionEval(Ask ask, QString model, std::optional<QString> selfName)
    : ask_(std::move(ask)),
      model_(std::move(model)),
      selfName_(std::move(selfName)) {}

// ---- choosing and evaluating sessions ------------------------------------------------

std::vector<Session> SpeakerAttributionEval::eligible(const std::vector<Session>& sessions, int limit) {
    // A session needs both a far-end voice to name and somebody to name it after; otherwise there
    // is nothing to evaluate.
    std::vector<Session> kept;
    for (const Session& s : sessions)
        if (!SpeakerAttributions::remoteClusters(s.segments.toVector()).empty() && !candidates(s).empty())
            kept.push_back(s);
    // Newest first, so the limit below keeps the most recent sessions. Sessions created at the
    // same moment keep their given order.
    std::stable_sort(kept.begin(), kept.end(),
                     [](const Session& a, const Session& b) { return a.createdAt > b.createdAt; });
    // A negative limit counts as 0 and leaves no sessions.
    if (int(kept.size()) > std::max(limit, 0)) kept.resize(std::size_t(std::max(limit, 0)));
    return kept;
}

std::vector<Participant> SpeakerAttributionEval::candidates(const Session& session) {
    // Full participants are preferred. The fallback people below are given a name and a role and
    // nothing else from the invite.
    if (!session.participants.empty()) return session.participants;
    std::vector<Participant> out;
    for (const QString& attendee : session.attendees) {
        Participant p;
        p.name = attendee;
        p.role = Participant::Role::attendee;
        out.push_back(std::move(p));
    }
    return out;
}

// Finds the correct name of each far-end speaker, and leaves out speakers for whom the user has
// not settled one. A confirmed attribution comes first; failing that, a label that is no
// placeholder and that no attribution explains is taken as a rename by hand and marked legacy.
std::vector<SpeakerAttributionEval::Truth> SpeakerAttributionEval::truth(const Session& session) {
    // Speakers whose name was applied by an attribution, confirmed or not. Their label may come
    // from that attribution, so it does not prove that the user typed it.
    std::set<std::int64_t> named;
    for (const SpeakerAttribution& a : session.speakerAttributions)
        if (a.state != SpeakerAttribution::State::suggested && !a.name.isEmpty()) named.insert(a.speakerId);
    const std::vector<Participant> people = candidates(session);

    std::vector<Truth> out;
    for (const SpeakerLabels::Speaker& speaker : remoteSpeakers(session)) {
        auto confirmed = std::find_if(session.speakerAttributions.begin(), session.speakerAttributions.end(),
                                      [&](const SpeakerAttribution& a) {
                                          return a.speakerId == speaker.speakerId &&
                                                 a.state == SpeakerAttribution::State::confirmed && !a.name.isEmpty();
                                      });
        if (confirmed != session.speakerAttributions.end()) {
            out.push_back({speaker.speakerId, confirmed->name, confirmed->email, speaker.speakingMs, false});
            continue;
        }
        // An applied but unconfirmed name is not truth: counting it would grade the sources
        // against their own earlier output. A speaker labelled "Ana" by such an attribution is
        // skipped here, while the same label with no applied attribution goes on as a rename.
        if (named.count(speaker.speakerId) || SpeakerLabels::isPlaceholder(speaker.label)) continue;
        std::optional<QString> email;
        // A rename carries no address, so one is looked up by name among the candidates, ignoring
        // case; the first match decides. It lets matches() compare addresses instead of spellings.
        const QString label = core::text::lowercased(speaker.label);
        for (const Participant& p : people)
            if (core::text::lowercased(p.name) == label) {
                email = p.email;
                break;
            }
        out.push_back({speaker.speakerId, speaker.label, email, speaker.speakingMs, true});
    }
    return out;
}

// Streaming is off because evaluate() awaits the reply as one string.
ChatCompletionRequest SpeakerAttributionEval::chatRequest(const QString& model, const QString& system,
                                                          const QString& user) {
    return ChatCompletionRequest{
        .model = model,
        .messages = {{QStringLiteral("system"), system}, {QStringLiteral("user"), user}},
        .stream = false,
        .maxCompletionTokens = kMaxCompletionTokens,
        .temperature = 0,
        .topP = 0.95,
        .topK = 20,
        .presencePenalty = 0,
        .chatTemplateKwargs = {.enableThinking = false},
    };
}

// The session is taken by value because the coroutine suspends during the model call, and a
// reference could dangle by the time it resumes.
QCoro::Task<SpeakerAttributionEval::SessionResult> SpeakerAttributionEval::evaluate(Session session) const {
    const Ask ask = ask_;  // the evaluator need not outlive the call
    const QString model = model_;
    const std::optional<QString> selfName = selfName_;

    SessionResult result;
    result.sessionID = session.id;
    result.title = session.title;
    result.date = session.createdAt;
    result.candidates = candidates(session);
    result.clusters = remoteSpeakers(session);
    // Read from the original session, since the copy below loses the names this depends on.
    result.truth = truth(session);

    // Three things could give the answer away or hold it back: the attributions, the dismissals,
    // and the labels in the segments. All are cleared on the copy, and the caller's session is not
    // written to.
    Session copy = session;
    copy.speakerAttributions.clear();
    copy.dismissedAttributions.clear();
    for (std::int64_t id : SpeakerAttributions::remoteClusters(copy.segments.toVector()))
        SpeakerLabels::rename(id, QString(), copy.segments);

    // Stored before merging, so the structural column shows this source by itself. The merge then
    // puts its names into the copy, which is what the transcript request is built from.
    result.structural = SpeakerAttributions::structural(copy);
    SpeakerAttributions::merge(result.structural, copy.speakerAttributions, {}, copy.segments);

    // Without a request the model is not asked; the transcript list stays empty and the combined
    // result rests on the structural source.
    const auto request = TranscriptAttribution::request(copy, result.candidates, selfName, {}, true);
    if (request) {
        std::optional<QString> reply;
        try {
            reply = co_await ask(model, chatRequest(model, request->system, request->user));
        } catch (...) {
            // The error is recorded and not rethrown, so the structural result survives and
            // section() can print the reason. The speakers then count as unknown for the
            // transcript source.
            result.failure = core::describe(std::current_exception());
        }
        if (reply) result.transcript = TranscriptAttribution::attributions(*reply, *request, copy);
    }

    SpeakerAttributions::merge(result.transcript, copy.speakerAttributions, {}, copy.segments);
    // Structural naming is worked out again because the copy now also holds the transcript's
    // names, which the first pass could not take into account. Merging in a different order could
    // change the combined result.
    SpeakerAttributions::merge(SpeakerAttributions::structural(copy), copy.speakerAttributions, {}, copy.segments);
    result.combined = copy.speakerAttributions;
    co_return result;
}

// ---- scoring --------------------------------------------------------------------------

std::optional<SpeakerAttribution> SpeakerAttributionEval::applied(const Attributions& list, std::int64_t speakerId) {
    // Every state but suggested counts as applied, and entries without a name are ignored. If
    // several remain, best() picks one, treating a missing confidence as 1.
    std::vector<const SpeakerAttribution*> of;
    for (const SpeakerAttribution& a : list)
        if (a.speakerId == speakerId && a.state != SpeakerAttribution::State::suggested && !a.name.isEmpty())
            of.push_back(&a);
    return best(of);
}

std::optional<SpeakerAttribution> SpeakerAttributionEval::suggested(const Attributions& list, std::int64_t speakerId) {
    // An applied name hides any suggestion, so one speaker is not scored both ways.
    if (applied(list, speakerId)) return std::nullopt;
    std::vector<const SpeakerAttribution*> of;
    for (const SpeakerAttribution& a : list)
        if (a.speakerId == speakerId && a.state == SpeakerAttribution::State::suggested && !a.name.isEmpty())
            of.push_back(&a);
    return best(of);
}

bool SpeakerAttributionEval::matches(const SpeakerAttribution& attribution, const Truth& truth) {
    // When both sides have an address, it alone decides: "Ana" and "Ana L." with the same address
    // match, and two people both called "Ana" with different addresses do not. Otherwise the names
    // are compared, ignoring case and surrounding space.
    if (attribution.email && truth.email) return emailKey(*attribution.email) == emailKey(*truth.email);
    return nameKey(attribution.name) == nameKey(truth.name);
}

// Gives each true speaker exactly one verdict, by time and by count. A source that merely
// suggested a name scores as unknown, and whether the suggestion was right is counted separately.
SpeakerAttributionEval::Tally SpeakerAttributionEval::tally(const std::vector<SessionResult>& results, Source source) {
    Tally tally;
    for (const SessionResult& r : results) {
        const Attributions& list = attributions(r, source);
        for (const Truth& t : r.truth) {
            const auto a = applied(list, t.speakerId);
            const Verdict verdict = !a ? Verdict::unknown : matches(*a, t) ? Verdict::correct : Verdict::wrong;
            tally.msByVerdict[verdict] += t.speakingMs;
            tally.countByVerdict[verdict] += 1;
            if (const auto s = suggested(list, t.speakerId))
                (matches(*s, t) ? tally.suggestedRight : tally.suggestedWrong) += 1;
        }
    }
    return tally;
}

std::vector<SpeakerAttributionEval::SweepRow> SpeakerAttributionEval::sweep(const std::vector<SessionResult>& results,
                                                                            const std::vector<double>& thresholds) {
    // The denominator is all labelled time, the same for each threshold, so the rows can be
    // compared with one another.
    std::int64_t totalMs = 0;
    for (const SessionResult& r : results)
        for (const Truth& t : r.truth) totalMs += t.speakingMs;
    std::vector<SweepRow> rows;
    for (double threshold : thresholds) {
        std::int64_t attributedMs = 0, wrongMs = 0, named = 0;
        for (const SessionResult& r : results) {
            for (const Truth& t : r.truth) {
                // Repeats the choice for this threshold from the stored transcript attributions.
                // Their state is not looked at, so a suggestion can count as named here if its
                // confidence is high enough. A missing confidence counts as 0 in this test, unlike
                // in best(), and so fails any positive threshold.
                std::vector<const SpeakerAttribution*> eligible;
                for (const SpeakerAttribution& a : r.transcript)
                    if (a.speakerId == t.speakerId && a.source == SpeakerAttribution::Source::transcript &&
                        !a.evidence.value_or(QString()).endsWith(kNotOnInvite) &&
                        a.confidence.value_or(0.0) >= threshold)
                        eligible.push_back(&a);
                const auto chosen = best(eligible);
                if (!chosen) continue;
                named += 1;
                attributedMs += t.speakingMs;
                if (!matches(*chosen, t)) wrongMs += t.speakingMs;
            }
        }
        // With 10 labelled minutes, 6 of them named and 1.5 named wrongly, the row has coverage
        // 60%, wrong 15% and wrong of named 25%.
        rows.push_back(
            {threshold, ratio(attributedMs, totalMs), ratio(wrongMs, totalMs), ratio(wrongMs, attributedMs), named});
    }
    return rows;
}

// ---- the report -------------------------------------------------------------------------

QString SpeakerAttributionEval::describe(const Attributions& list, std::int64_t cluster,
                                         const std::optional<Truth>& truth) {
    // Falls back to a suggestion so that the reader sees what the source leaned towards; the state
    // printed after the name tells the two apart.
    std::optional<SpeakerAttribution> a = applied(list, cluster);
    if (!a) a = suggested(list, cluster);
    // "(unknown)" is added only where a truth exists, that is, where the missing name costs the
    // source a score.
    if (!a) return truth ? QStringLiteral("\u2014 (unknown)") : QStringLiteral("\u2014");
    QString text = a->name + QStringLiteral(" \u00b7 ") + SpeakerAttribution::rawValue(a->state);
    if (a->confidence) text += QLatin1Char(' ') + QString::asprintf("%.2f", *a->confidence);
    if (a->evidence) text += QStringLiteral(" \u00b7 ") + *a->evidence;
    // Without a truth there is nothing to judge by, so neither mark is printed.
    if (truth) text += matches(*a, *truth) ? QStringLiteral(" \u00b7 \u2713") : QStringLiteral(" \u00b7 \u2717");
    return text;
}

QStringList SpeakerAttributionEval::section(const SessionResult& result, const QLocale& locale, const QTimeZone& zone) {
    QStringList lines;
    lines << QStringLiteral("### ") + result.title + QStringLiteral(" \u00b7 ") +
                 core::localizedDate(result.date, u"yMMMdjmm", locale, zone);
    lines << QString();
    QStringList people;
    for (const Participant& p : Participant::byLikelihood(result.candidates)) {
        QStringList tags;
        if (p.organizer) tags << QStringLiteral("organizer");
        // All replies are printed here, declined ones too, because the list shows the candidates
        // the sources worked with.
        if (p.rsvp) tags << Participant::rawValue(*p.rsvp);
        people << (tags.isEmpty() ? p.name : p.name + QStringLiteral(" (") + tags.join(QStringLiteral(", ")) + ')');
    }
    lines << QStringLiteral("Candidates: ") + people.join(QStringLiteral(", "));
    if (result.failure) lines << QStringLiteral("**Transcript pass failed:** ") + *result.failure;
    lines << QString();
    for (const SpeakerLabels::Speaker& c : result.clusters) {
        const std::optional<Truth> t = truthOf(result, c.speakerId);
        const QString truthText =
            t ? t->name + (t->legacy ? QStringLiteral(" (renamed)") : QString()) : QStringLiteral("unlabelled");
        // Identifiers start at 0 and are shown from 1, so id 0 is "Speaker 1". Time is given in
        // minutes: 90000 ms prints as "1.5 min".
        lines << QStringLiteral("- **Speaker ") + QString::number(c.speakerId + 1) + QStringLiteral("** \u00b7 ") +
                     QString::asprintf("%.1f", double(c.speakingMs) / 60000.0) + QStringLiteral(" min \u00b7 truth: ") +
                     truthText;
        for (Source source : {Source::structural, Source::transcript, Source::combined})
            lines << QStringLiteral("  - ") + name(source) + QStringLiteral(": ") +
                         describe(attributions(result, source), c.speakerId, t);
    }
    lines << QString();
    return lines;
}

QString SpeakerAttributionEval::report(const std::vector<SessionResult>& results, core::Date now) {
    // Uses the computer's own locale and time zone; the overload below takes both as arguments, so
    // its dates do not depend on the machine.
    return report(results, now, QLocale::system(), QTimeZone::systemTimeZone());
}

QString SpeakerAttributionEval::report(const std::vector<SessionResult>& results, core::Date now, const QLocale& locale,
                                       const QTimeZone& zone) {
    // Sessions without any truth are listed at the end but kept out of the scores, as there is
    // nothing to compare them with.
    std::vector<SessionResult> labelled, unlabelled;
    std::size_t voices = 0;
    for (const SessionResult& r : results) {
        (r.truth.empty() ? unlabelled : labelled).push_back(r);
        if (!r.truth.empty()) voices += r.truth.size();
    }

    QStringList lines;
    lines << QStringLiteral("# Speaker attribution eval") << QString();
    lines << core::localizedDate(now, u"yMdjmm", locale, zone) + QStringLiteral(" \u00b7 ") +
                 QString::number(results.size()) + QStringLiteral(" sessions \u00b7 ") +
                 QString::number(labelled.size()) + QStringLiteral(" labelled \u00b7 ") + QString::number(voices) +
                 QStringLiteral(" labelled voices \u00b7 auto threshold ") + percent(kAutoThreshold);
    lines << QString()
          << QStringLiteral("Truth is what you confirmed (or renamed before attributions existed). The sources ran on "
                            "a copy with every name taken off, so they could not see it. Nothing was saved.")
          << QString();

    lines << QStringLiteral("## Summary (share of labelled speaking time)") << QString()
          << QStringLiteral(
                 "| Source | Correct | Wrong | Unknown | Wrong of named | By count (C/W/U) | Suggested right "
                 "/ wrong |")
          << QStringLiteral("|---|---|---|---|---|---|---|");
    for (Source source : {Source::structural, Source::transcript, Source::combined}) {
        const Tally t = tally(labelled, source);
        // Each true speaker has one verdict per source, so this total is the same in all three
        // rows, and the correct, wrong and unknown shares add up to 100% apart from rounding.
        const std::int64_t total = t.totalMs();
        lines << QStringLiteral("| ") + name(source) + QStringLiteral(" | ") +
                     percent(ratio(t.ms(Verdict::correct), total)) + QStringLiteral(" | ") +
                     percent(ratio(t.ms(Verdict::wrong), total)) + QStringLiteral(" | ") +
                     percent(ratio(t.ms(Verdict::unknown), total)) + QStringLiteral(" | ") +
                     percent(t.wrongOfAttributed()) + QStringLiteral(" | ") +
                     QString::number(t.count(Verdict::correct)) + QLatin1Char('/') +
                     QString::number(t.count(Verdict::wrong)) + QLatin1Char('/') +
                     QString::number(t.count(Verdict::unknown)) + QStringLiteral(" | ") +
                     QString::number(t.suggestedRight) + QStringLiteral(" / ") + QString::number(t.suggestedWrong) +
                     QStringLiteral(" |");
    }
    lines << QString() << QStringLiteral("The bar for auto is wrong under ~2% of named time.") << QString();

    lines << QStringLiteral("## Transcript threshold sweep") << QString()
          << QStringLiteral("| Auto at | Named (time) | Wrong (time) | Wrong of named | Voices named |")
          << QStringLiteral("|---|---|---|---|---|");
    // "(current)" depends on an exact comparison, so it appears only while kAutoThreshold equals
    // one of the values listed here. After changing the constant, check that this list still
    // contains it.
    for (const SweepRow& row : sweep(labelled, {0.70, 0.80, 0.85, 0.90, 0.95}))
        lines << QStringLiteral("| ") + QString::asprintf("%.2f", row.threshold) +
                     (row.threshold == kAutoThreshold ? QStringLiteral(" (current)") : QString()) +
                     QStringLiteral(" | ") + percent(row.coverage) + QStringLiteral(" | ") + percent(row.wrong) +
                     QStringLiteral(" | ") + percent(row.wrongOfAttributed) + QStringLiteral(" | ") +
                     QString::number(row.named) + QStringLiteral(" |");

    lines << QString() << QStringLiteral("---") << QString() << QStringLiteral("## Labelled sessions") << QString();
    if (labelled.empty()) lines << QStringLiteral("None yet: name some speakers and run this again.") << QString();
    for (const SessionResult& r : labelled) lines << section(r, locale, zone);

    lines << QStringLiteral("## Sessions with no labels") << QString()
          << QStringLiteral("Name the speakers in these and run again to add them to the set.") << QString();
    if (unlabelled.empty()) lines << QStringLiteral("None.") << QString();
    // These sections still show what each source would say, with the truth given as "unlabelled",
    // which helps when naming the speakers.
    for (const SessionResult& r : unlabelled) lines << section(r, locale, zone);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace llm
