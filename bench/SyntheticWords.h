#pragma once
// Made-up words for benchmark transcripts, the same for every run of a seed.
#include <QString>

#include <random>
#include <vector>

namespace benchtext {

inline std::vector<QString> vocabulary(std::mt19937& rng, int size) {
    std::uniform_int_distribution<int> length(2, 9), letter(0, 25);
    std::vector<QString> words;
    for (int i = 0; i < size; ++i) {
        QString w;
        for (int n = length(rng); n > 0; --n) w += QChar(u'a' + letter(rng));
        words.push_back(w);
    }
    return words;
}

}  // namespace benchtext
