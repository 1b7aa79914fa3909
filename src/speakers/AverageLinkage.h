#pragma once
// Agglomerative clustering with average linkage on cosine similarity: the
// most similar pair of clusters is merged until no pair reaches the
// threshold. Runs as a nearest-neighbour chain, which gives the same merges
// as always merging the best pair (average linkage is reducible) in O(n²)
// time, over one n × n similarity matrix.
#include <Eigen/Core>

#include <vector>

namespace speakers {

struct AverageLinkage {
    AverageLinkage() = delete;

    // Rows of unit length (or zero). One cluster number per row: 0, 1, … in
    // order of each cluster's first row, or -1 for a row left on its own.
    static std::vector<int> cluster(const Eigen::MatrixXf& vectors, double threshold);
};

}  // namespace speakers
