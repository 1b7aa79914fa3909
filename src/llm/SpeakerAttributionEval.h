#pragma once
// A developer measure of the automatic speaker naming: for meetings the user
// has labelled, re-runs the calendar guess and the transcript pass on a copy
// with every name taken off, and scores what they would have named against
// the user's own labels. Nothing is saved.
#include "core/Date.h"
#include "llm/ChatCompletionRequest.h"
#include "sessions/Participant.h"
#include "sessions/Session.h"
#include "sessions/SpeakerAttribution.h"
#include "sessions/SpeakerLabels.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace llm {

class SpeakerAttributionEval {
public:
    // Sends one chat-completion request with the given model; the reply text, or throws.
    using Ask = std::function<QCoro::Task<QString>(QString model, ChatCompletionRequest request)>;
    using Attributions = std::vector<sessions::SpeakerAttribution>;

    enum class Verdict { correct, wrong, unknown };
    static QString rawValue(Verdict verdict);
    static std::optional<Verdict> verdictFromRaw(const QString& raw);

    struct Truth {
        std::int64_t speakerId = 0;
        QString name;
        std::optional<QString> email;
        std::int64_t speakingMs = 0;
        bool legacy = false;  // a label typed before naming records existed
        friend bool operator==(const Truth&, const Truth&) = default;
    };

    struct SessionResult {
        QString sessionID;
        QString title;
        core::Date date;
        std::vector<sessions::Participant> candidates;
        std::vector<sessions::SpeakerLabels::Speaker> clusters;
        std::vector<Truth> truth;
        Attributions structural;
        Attributions transcript;
        Attributions combined;
        std::optional<QString> failure;  // why the transcript pass failed
    };

    enum class Source { structural, transcript, combined };
    static QString name(Source source);
    static const Attributions& attributions(const SessionResult& result, Source source);

    struct Tally {
        std::map<Verdict, std::int64_t> msByVerdict;
        std::map<Verdict, std::int64_t> countByVerdict;
        std::int64_t suggestedRight = 0;
        std::int64_t suggestedWrong = 0;
        std::int64_t ms(Verdict v) const;
        std::int64_t count(Verdict v) const;
        std::int64_t totalMs() const;
        double wrongOfAttributed() const;
    };

    struct SweepRow {
        double threshold = 0;
        double coverage = 0;
        double wrong = 0;
        double wrongOfAttributed = 0;
        std::int64_t named = 0;
        friend bool operator==(const SweepRow&, const SweepRow&) = default;
    };

    static constexpr int kMaxCompletionTokens = 1200;
    static constexpr double kAutoThreshold = 0.85;

    SpeakerAttributionEval(Ask ask, QString model, std::optional<QString> selfName);

    // Sessions worth evaluating (far-end speakers and someone to name them
    // after), newest first, at most `limit`.
    static std::vector<sessions::Session> eligible(const std::vector<sessions::Session>& sessions, int limit);
    // Never fails: a failing model call becomes the result's failure.
    QCoro::Task<SessionResult> evaluate(sessions::Session session) const;

    static std::vector<sessions::Participant> candidates(const sessions::Session& session);
    static std::vector<Truth> truth(const sessions::Session& session);
    // The request the transcript pass sends for a naming question.
    static ChatCompletionRequest chatRequest(const QString& model, const QString& system, const QString& user);

    // The naming of a speaker that a list applies, else its best suggestion.
    static std::optional<sessions::SpeakerAttribution> applied(const Attributions& list, std::int64_t speakerId);
    static std::optional<sessions::SpeakerAttribution> suggested(const Attributions& list, std::int64_t speakerId);
    static bool matches(const sessions::SpeakerAttribution& attribution, const Truth& truth);

    static Tally tally(const std::vector<SessionResult>& results, Source source);
    static std::vector<SweepRow> sweep(const std::vector<SessionResult>& results,
                                       const std::vector<double>& thresholds);
    // The Markdown report, dates in the user's locale and time zone.
    static QString report(const std::vector<SessionResult>& results, core::Date now);
    static QString report(const std::vector<SessionResult>& results, core::Date now, const QLocale& locale,
                          const QTimeZone& zone);

    static QString describe(const Attributions& list, std::int64_t cluster, const std::optional<Truth>& truth);
    static QStringList section(const SessionResult& result, const QLocale& locale, const QTimeZone& zone);

    const QString& model() const { return model_; }
    const std::optional<QString>& selfName() const { return selfName_; }

private:
    Ask ask_;
    QString model_;
    std::optional<QString> selfName_;
};

}  // namespace llm
