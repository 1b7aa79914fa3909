#include "speakers/AverageLinkage.h"

#include <limits>

namespace speakers {

std::vector<int> AverageLinkage::cluster(const Eigen::MatrixXf& vectors, double threshold) {
    const auto n = static_cast<int>(vectors.rows());
    std::vector<int> labels(static_cast<std::size_t>(n), -1);
    if (n < 2) return labels;

    Eigen::MatrixXf similarity = vectors * vectors.transpose();
    // Symmetric; read down column `a`, which is contiguous.
    const auto at = [&](int a, int b) -> float& { return similarity(b, a); };
    std::vector<int> size(static_cast<std::size_t>(n), 1);
    std::vector<int> mergedInto(static_cast<std::size_t>(n), -1);  // -1: a cluster of its own
    std::vector<int> active;                                       // ascending
    std::vector<int> position(static_cast<std::size_t>(n));        // index into `active`
    active.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        position[static_cast<std::size_t>(i)] = i;
        active.push_back(i);
    }
    const auto deactivate = [&](int slot) {
        // Order does not matter for correctness; ties are broken by slot number.
        const int p = position[static_cast<std::size_t>(slot)];
        const int last = active.back();
        active[static_cast<std::size_t>(p)] = last;
        position[static_cast<std::size_t>(last)] = p;
        active.pop_back();
    };

    std::vector<int> chain;
    while (!active.empty()) {
        if (chain.empty()) chain.push_back(active.front());
        const int a = chain.back();
        const int previous = chain.size() >= 2 ? chain[chain.size() - 2] : -1;
        // Nearest neighbour of `a`; a tie keeps the previous chain link, so the
        // chain always ends, and otherwise goes to the lower slot.
        int best = previous;
        float bestSimilarity = previous >= 0 ? at(a, previous) : -std::numeric_limits<float>::infinity();
        for (int c : active) {
            if (c == a) continue;
            const float s = at(a, c);
            if (s > bestSimilarity || (s == bestSimilarity && best != previous && c < best)) {
                best = c;
                bestSimilarity = s;
            }
        }
        if (best < 0 || !(static_cast<double>(bestSimilarity) >= threshold)) {
            // Nothing reaches the threshold now, and averages of values below
            // it stay below it: this cluster is final.
            chain.pop_back();
            deactivate(a);
            continue;
        }
        if (best != previous) {
            chain.push_back(best);
            continue;
        }
        // Reciprocal nearest neighbours: merge `previous` into `a`.
        chain.pop_back();
        chain.pop_back();
        const int b = previous;
        const float wa = static_cast<float>(size[static_cast<std::size_t>(a)]);
        const float wb = static_cast<float>(size[static_cast<std::size_t>(b)]);
        deactivate(b);
        for (int c : active) {
            if (c == a) continue;
            const float s = (wa * at(a, c) + wb * at(b, c)) / (wa + wb);
            at(a, c) = s;
            at(c, a) = s;
        }
        size[static_cast<std::size_t>(a)] += size[static_cast<std::size_t>(b)];
        mergedInto[static_cast<std::size_t>(b)] = a;
    }

    // Final cluster of every row, numbered by first row; singletons get -1.
    std::vector<int> root(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        int r = i;
        while (mergedInto[static_cast<std::size_t>(r)] >= 0) r = mergedInto[static_cast<std::size_t>(r)];
        root[static_cast<std::size_t>(i)] = r;
    }
    std::vector<int> number(static_cast<std::size_t>(n), -1);
    int next = 0;
    for (int i = 0; i < n; ++i) {
        const int r = root[static_cast<std::size_t>(i)];
        if (size[static_cast<std::size_t>(r)] < 2) continue;
        int& k = number[static_cast<std::size_t>(r)];
        if (k < 0) k = next++;
        labels[static_cast<std::size_t>(i)] = k;
    }
    return labels;
}

}  // namespace speakers
