#pragma once
// Folds clusters that are one voice. Average linkage compares the windows'
// spectral shapes after the recording's own mean is gone; when a recording
// holds a single voice, what is left is only what was said, and the linkage
// can split that voice in two. Two clusters whose mean spectra (loudness
// removed) are closer than a bound are then merged, closest pair first:
// different voices lie well apart there, halves of one voice close together.
#include <Eigen/Core>

#include <cstddef>
#include <vector>

namespace speakers {

struct SameVoiceMerge {
    SameVoiceMerge() = delete;

    // The root mean square over the bands of the difference of two mean
    // log-mel spectra, each less its own average over the bands.
    static double distance(const Eigen::VectorXd& a, const Eigen::VectorXd& b);

    // `clusters` as AverageLinkage gives them (-1 for a row on its own, which
    // stays so); `spectra` one row per window, its mean log-mel spectrum;
    // `weights` each window's share (its speech frames). Clusters closer than
    // `maximumDistance` are merged while any pair is; the result is numbered
    // again in order of each cluster's first row.
    static std::vector<int> merged(const std::vector<int>& clusters, const Eigen::MatrixXf& spectra,
                                   const std::vector<double>& weights, double maximumDistance);
};

}  // namespace speakers
