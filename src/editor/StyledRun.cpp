#include "editor/StyledRun.h"

#include <algorithm>
#include <array>

namespace editor {

void mergeRunFormat(QTextCharFormat& into, const QTextCharFormat& run) {
    if (run.hasProperty(QTextFormat::FontPointSize)) into.clearProperty(QTextFormat::FontPixelSize);
    if (run.hasProperty(QTextFormat::FontPixelSize)) into.clearProperty(QTextFormat::FontPointSize);
    into.merge(run);
}

namespace {

// Two run formats merged, for the last eight pairs: a note repeats a few
// pairs (a marker inside emphasis, a list item's look under its marker)
// thousands of times. The stylers share one format per look, so a pair is
// mostly found by pointer checks, and pieces of one pair then share their
// merge too, which makes every later comparison of them as cheap.
class MergedPairs {
public:
    const QTextCharFormat& merged(const QTextCharFormat& first, const QTextCharFormat& second) {
        for (Pair& p : pairs_)
            if (p.used && p.first == first && p.second == second) return p.merged;
        Pair& p = pairs_[next_++ % pairs_.size()];
        p = {first, second, first, true};
        mergeRunFormat(p.merged, second);
        return p.merged;
    }

private:
    struct Pair {
        QTextCharFormat first;
        QTextCharFormat second;
        QTextCharFormat merged;
        bool used = false;
    };
    std::array<Pair, 8> pairs_{};
    std::size_t next_ = 0;
};

}  // namespace

StyledRuns flattenedRuns(const StyledRuns& runs) {
    std::vector<qsizetype> edges;
    edges.reserve(runs.size() * 2);
    for (const StyledRun& r : runs) {
        if (r.range.length <= 0) continue;
        edges.push_back(r.range.location);
        edges.push_back(r.range.end());
    }
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());

    // Runs sorted by start, keeping their order among equals, swept once.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < runs.size(); ++i)
        if (runs[i].range.length > 0) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return runs[a].range.location < runs[b].range.location; });

    StyledRuns out;
    out.reserve(edges.size());
    MergedPairs pairs;
    std::vector<std::size_t> open;  // indices into runs, kept in list order
    std::size_t next = 0;
    for (std::size_t e = 0; e + 1 < edges.size(); ++e) {
        const qsizetype start = edges[e];
        const qsizetype end = edges[e + 1];
        std::erase_if(open, [&](std::size_t i) { return runs[i].range.end() <= start; });
        while (next < order.size() && runs[order[next]].range.location <= start) {
            open.insert(std::upper_bound(open.begin(), open.end(), order[next]), order[next]);
            ++next;
        }
        if (open.empty()) continue;
        // One run alone lends its format as it is (shared, not copied), and
        // two runs their merge as kept from before, when there is one.
        StyledRun piece{markdown::TextRange::fromBounds(start, end), runs[open.front()].format};
        if (open.size() == 2) piece.format = pairs.merged(runs[open[0]].format, runs[open[1]].format);
        for (std::size_t k = 0; k < open.size(); ++k) {
            const std::size_t i = open[k];
            if (k > 0 && open.size() != 2) mergeRunFormat(piece.format, runs[i].format);
            if (runs[i].block && runs[i].range.location == start) piece.block = runs[i].block;
        }
        // An equal neighbour grows instead, so a note styled from scratch gets few, long pieces.
        if (!piece.block && !out.empty() && out.back().range.end() == start && out.back().format == piece.format) {
            out.back().range.length += end - start;
            continue;
        }
        out.push_back(std::move(piece));
    }
    return out;
}

}  // namespace editor
