#pragma once
// Diarization error rate of spans against reference turns: missed speech,
// false alarms and speaker confusion over the scored reference speech, on a
// 10 ms grid, with a collar around every reference boundary left unscored and
// the best one-to-one mapping of found speakers to reference speakers.
#include "SpeechFixtures.h"
#include "speakers/SpeakerOverlap.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <vector>

namespace speakerfixtures {

struct Score {
    double der = 0;
    double missed = 0, falseAlarm = 0, confusion = 0;  // shares of the scored speech
    int speakers = 0;                                  // numbered speakers found
    std::map<int, std::int64_t> mapping;               // reference speaker -> found speaker
};

inline Score score(const std::vector<Turn>& reference, const std::vector<speakers::Span>& found, double seconds,
                   double collarSeconds = 0.25) {
    constexpr double kStep = 0.01;
    const auto cells = static_cast<std::size_t>(std::ceil(seconds / kStep));
    constexpr int kNone = -100;
    std::vector<int> truth(cells, kNone);
    std::vector<char> scored(cells, 1);
    std::vector<std::int64_t> guess(cells, kNone);
    const auto cell = [&](double t) {
        return static_cast<std::size_t>(std::clamp(std::llround(t / kStep), 0LL, static_cast<long long>(cells)));
    };
    for (const Turn& t : reference) {
        for (std::size_t i = cell(t.start); i < cell(t.end); ++i) truth[i] = t.speaker;
        for (double edge : {t.start, t.end})
            for (std::size_t i = cell(edge - collarSeconds); i < cell(edge + collarSeconds); ++i) scored[i] = 0;
    }
    std::set<std::int64_t> ids;
    for (const speakers::Span& s : found) {
        for (std::size_t i = cell(s.startMs / 1000.0); i < cell(s.endMs / 1000.0); ++i) guess[i] = s.speakerId;
        if (s.speakerId >= 0) ids.insert(s.speakerId);
    }

    // Co-occurrence counts, then the mapping with the most agreement.
    std::map<std::pair<int, std::int64_t>, double> together;
    double speech = 0, missed = 0, falseAlarm = 0;
    for (std::size_t i = 0; i < cells; ++i) {
        if (!scored[i]) continue;
        if (truth[i] != kNone) speech += 1;
        if (truth[i] != kNone && guess[i] == kNone) missed += 1;
        if (truth[i] == kNone && guess[i] != kNone) falseAlarm += 1;
        if (truth[i] != kNone && guess[i] != kNone) together[{truth[i], guess[i]}] += 1;
    }
    std::vector<int> refs;
    for (const Turn& t : reference)
        if (std::find(refs.begin(), refs.end(), t.speaker) == refs.end()) refs.push_back(t.speaker);
    std::vector<std::int64_t> hyps(ids.begin(), ids.end());
    double bestMatched = -1;
    std::map<int, std::int64_t> best, current;
    std::set<std::int64_t> used;
    std::function<void(std::size_t, double)> search = [&](std::size_t r, double matched) {
        if (r == refs.size()) {
            if (matched > bestMatched) bestMatched = matched, best = current;
            return;
        }
        search(r + 1, matched);  // this reference speaker matches nobody
        for (std::int64_t h : hyps) {
            if (used.count(h)) continue;
            used.insert(h);
            current[refs[r]] = h;
            auto it = together.find({refs[r], h});
            search(r + 1, matched + (it == together.end() ? 0 : it->second));
            current.erase(refs[r]);
            used.erase(h);
        }
    };
    search(0, 0);
    double both = 0;
    for (const auto& entry : together) both += entry.second;
    Score result;
    result.speakers = static_cast<int>(ids.size());
    result.mapping = best;
    if (speech <= 0) return result;
    result.missed = missed / speech;
    result.falseAlarm = falseAlarm / speech;
    result.confusion = (both - bestMatched) / speech;
    result.der = result.missed + result.falseAlarm + result.confusion;
    return result;
}

}  // namespace speakerfixtures
