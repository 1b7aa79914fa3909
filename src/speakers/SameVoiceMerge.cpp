/*
 * Joins clusters whose average spectra have nearly the same shape, so one voice split in two ends
 * up under one number. Each cluster is held as a weighted sum and a mass, so two clusters join by
 * plain addition and the new mean needs no second look at the windows. A table of pair distances
 * drives the loop, and a forwarding list records which cluster went into which. The last pass
 * follows that list and hands out dense numbers.
 */
#include "speakers/SameVoiceMerge.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace speakers {

double SameVoiceMerge::distance(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
    // Infinity keeps a pair of empty or unequal vectors from passing a distance bound.
    if (a.size() == 0 || a.size() != b.size()) return std::numeric_limits<double>::infinity();
    const Eigen::ArrayXd d = (a - b).array();
    // Taking the mean off the difference equals centring both spectra first, so a constant offset
    // counts for nothing: differences 3, 3, 3 give 0, while 1, 3 give 1.
    return std::sqrt((d - d.mean()).square().mean());
}

std::vector<int> SameVoiceMerge::merged(const std::vector<int>& clusters, const Eigen::MatrixXf& spectra,
                                        const std::vector<double>& weights, double maximumDistance) {
    const int count = clusters.empty() ? 0 : *std::max_element(clusters.begin(), clusters.end()) + 1;
    if (count < 2 || spectra.rows() != static_cast<Eigen::Index>(clusters.size()) || weights.size() != clusters.size())
        return clusters;

    // Each cluster's weighted mean spectrum.
    std::vector<Eigen::VectorXd> sums(static_cast<std::size_t>(count), Eigen::VectorXd::Zero(spectra.cols()));
    std::vector<double> mass(static_cast<std::size_t>(count), 0.0);
    for (std::size_t w = 0; w < clusters.size(); ++w) {
        if (clusters[w] < 0) continue;
        const auto c = static_cast<std::size_t>(clusters[w]);
        sums[c] += weights[w] * spectra.row(static_cast<Eigen::Index>(w)).transpose().cast<double>();
        mass[c] += weights[w];
    }
    const auto mean = [&](int c) {
        const auto i = static_cast<std::size_t>(c);
        return Eigen::VectorXd(mass[i] > 0 ? sums[i] / mass[i] : sums[i]);
    };

    // Closest pair first, the merged cluster's mean taken again each time.
    std::vector<int> into(static_cast<std::size_t>(count), -1);  // -1: still a cluster of its own
    const auto n = static_cast<std::size_t>(count);
    // The diagonal stays infinite, or each cluster would be found closest to itself.
    Eigen::MatrixXd apart = Eigen::MatrixXd::Constant(count, count, std::numeric_limits<double>::infinity());
    for (int a = 0; a < count; ++a)
        for (int b = a + 1; b < count; ++b) apart(a, b) = apart(b, a) = distance(mean(a), mean(b));
    for (std::size_t merges = 0; merges + 1 < n; ++merges) {
        Eigen::Index a = 0, b = 0;
        // The bound itself is excluded, and a table holding nothing but infinities also ends the
        // loop here.
        if (!(apart.minCoeff(&a, &b) < maximumDistance)) break;
        // The smaller number survives, so forwarding links point downwards and the walk to the
        // root further down must end.
        const auto kept = static_cast<int>(std::min(a, b)), gone = static_cast<int>(std::max(a, b));
        sums[static_cast<std::size_t>(kept)] += sums[static_cast<std::size_t>(gone)];
        mass[static_cast<std::size_t>(kept)] += mass[static_cast<std::size_t>(gone)];
        into[static_cast<std::size_t>(gone)] = kept;
        apart.row(gone).setConstant(std::numeric_limits<double>::infinity());
        apart.col(gone).setConstant(std::numeric_limits<double>::infinity());
        for (int c = 0; c < count; ++c)
            if (c != kept && into[static_cast<std::size_t>(c)] < 0)
                apart(kept, c) = apart(c, kept) = distance(mean(kept), mean(c));
    }

    std::vector<int> number(n, -1);
    std::vector<int> out(clusters.size(), -1);
    int next = 0;
    for (std::size_t w = 0; w < clusters.size(); ++w) {
        if (clusters[w] < 0) continue;
        int root = clusters[w];
        while (into[static_cast<std::size_t>(root)] >= 0) root = into[static_cast<std::size_t>(root)];
        // A reference into the table, so the first row of a root fixes its number: roots 2, 0, 2
        // come out as 0, 1, 0.
        int& k = number[static_cast<std::size_t>(root)];
        if (k < 0) k = next++;
        out[w] = k;
    }
    return out;
}

}  // namespace speakers
