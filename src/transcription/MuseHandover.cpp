#include "transcription/MuseHandover.h"

#include "sessions/SpeakerLabels.h"

#include <algorithm>
#include <set>

namespace transcription {

namespace {

constexpr std::int64_t kRepeatAfterSeamMs = 1000;

}  // namespace

bool MuseTranscriber::Handover::repeatsOldSpeech(const Segment& segment, std::int64_t seamMs) {
    return segment.startMs < seamMs && segment.endMs <= seamMs + kRepeatAfterSeamMs;
}

MuseTranscriber::Handover::Numbering
MuseTranscriber::Handover::numbering(const std::vector<SpeakerSpan>& recentSpans,
                                     const QMap<QString, std::int64_t>& sourceLetters,
                                     std::int64_t nextSpeakerId) const {
    const std::int64_t seam = seamMs();
    std::vector<SpeakerSpan> newSpeech;
    for (const auto& [start, segment] : withheld)
        if (segment.speakerId && segment.startMs < seam && segment.endMs > overlapStartMs)
            newSpeech.push_back(SpeakerSpan{segment.startMs, std::min(segment.endMs, seam), *segment.speakerId});
    std::vector<SpeakerSpan> oldSpeech;
    std::set<std::int64_t> oldIds;
    for (const SpeakerSpan& span : recentSpans)
        if (span.endMs > overlapStartMs && span.startMs < seam) {
            oldSpeech.push_back(span);
            oldIds.insert(span.speakerId);
        }
    std::map<std::int64_t, std::int64_t> matches = remapSpeakers(newSpeech, oldSpeech);
    std::erase_if(matches, [&](const auto& pair) { return !oldIds.contains(pair.second); });

    Numbering out;
    out.nextSpeakerId = nextSpeakerId;
    out.matches = int(matches.size());
    if (matches.empty()) out.letters = sourceLetters;
    std::vector<std::pair<std::int64_t, QString>> byNumber;
    for (auto it = provisional.letters.constBegin(); it != provisional.letters.constEnd(); ++it)
        byNumber.emplace_back(it.value(), it.key());
    std::sort(byNumber.begin(), byNumber.end());
    for (const auto& [number, letter] : byNumber) {
        std::int64_t final;
        if (const auto match = matches.find(number); match != matches.end())
            final = match->second;
        else if (matches.empty() && sourceLetters.contains(letter))
            final = sourceLetters.value(letter);
        else
            final = out.nextSpeakerId++;
        out.final[number] = final;
        out.letters[letter] = final;
    }
    return out;
}

std::vector<MuseTranscriber::Handover::Segment>
MuseTranscriber::Handover::release(const std::map<std::int64_t, std::int64_t>& final) {
    std::vector<Segment> out;
    const std::int64_t seam = seamMs();
    for (auto& [start, segment] : withheld) {
        if (repeatsOldSpeech(segment, seam)) continue;
        if (segment.speakerId) {
            if (const auto it = final.find(*segment.speakerId); it != final.end()) {
                segment.speakerId = it->second;
                segment.speaker = sessions::SpeakerLabels::placeholder(it->second);
            }
        }
        out.push_back(std::move(segment));
    }
    withheld.clear();
    return out;
}

}  // namespace transcription
