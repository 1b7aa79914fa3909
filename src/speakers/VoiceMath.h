#pragma once
// Unit length and cosine similarity of voice embeddings. Sums run in single
// precision in element order, so every caller gets the same bits.
#include <optional>
#include <span>
#include <vector>

namespace speakers {

struct VoiceMath {
    VoiceMath() = delete;

    // Nothing for an empty vector, one with a value that is not finite, or one
    // whose length is 1e-6 or less (or overflows).
    static std::optional<std::vector<float>> normalized(std::span<const float> v);
    // 0 when either is empty, the lengths differ, or a length is (nearly) zero.
    static double cosine(std::span<const float> a, std::span<const float> b);
};

}  // namespace speakers
