#include "ui/sessiondetail/TranscriptLineModel.h"

#include <algorithm>

namespace ui::sessiondetail {

TranscriptLineModel::TranscriptLineModel(QObject* parent) : QAbstractListModel(parent) {}

int TranscriptLineModel::rowCount(const QModelIndex& parent) const {
    if (parent.isValid()) return 0;
    return int(std::max<std::size_t>(lineCount(), 1)) + 2;
}

TranscriptLineModel::RowKind TranscriptLineModel::kind(int row) const {
    if (row == 0) return RowKind::consent;
    if (row == rowCount() - 1) return RowKind::bottom;
    return lineCount() == 0 ? RowKind::empty : RowKind::line;
}

const TranscriptLineModel::Line& TranscriptLineModel::line(std::size_t index) const {
    const std::size_t confirmed = confirmedCount();
    return index < confirmed ? (*confirmed_)[index] : live_[index - confirmed];
}

const TranscriptLineModel::Line* TranscriptLineModel::lineAt(int row) const {
    if (row < 1 || kind(row) != RowKind::line) return nullptr;
    return &line(std::size_t(row - 1));
}

int TranscriptLineModel::rowOfId(const QString& id) const {
    if (id == bottomId()) return rowCount() - 1;
    const auto it = std::find(ids_.begin(), ids_.end(), id);
    return it == ids_.end() ? -1 : rowOfLine(std::size_t(it - ids_.begin()));
}

bool TranscriptLineModel::hasBadge(const Line& l) const {
    const sessions::Session::Segment* s = l.segment();
    return showLabels_ && s && s->speakerId && *s->speakerId >= 0;
}

QVariant TranscriptLineModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const RowKind k = kind(index.row());
    if (role == IdRole) {
        switch (k) {
        case RowKind::consent: return QStringLiteral("transcript-consent");
        case RowKind::empty: return QStringLiteral("transcript-empty");
        case RowKind::bottom: return bottomId();
        case RowKind::line: return ids_[std::size_t(index.row() - 1)];
        }
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole) return {};
    switch (k) {
    case RowKind::consent: return consentText();
    case RowKind::empty: return emptyMessage_;
    case RowKind::bottom: return QString();
    case RowKind::line: break;
    }
    const Line& l = *lineAt(index.row());
    // A painted badge is out of reach of assistive tools: its label leads the row's text.
    if (role == Qt::AccessibleTextRole && hasBadge(l)) return l.segment()->speaker + QStringLiteral(": ") + l.text();
    return l.text();
}

void TranscriptLineModel::setEmptyMessage(const QString& message) {
    if (message == emptyMessage_) return;
    emptyMessage_ = message;
    if (lineCount() == 0) Q_EMIT dataChanged(index(1), index(1));
}

void TranscriptLineModel::setShowLabels(bool show) {
    if (show == showLabels_) return;
    beginResetModel();
    showLabels_ = show;
    endResetModel();
}

namespace {

// Whether two lines are the same line, as their identifiers say: the same
// segment, or the live line of the same track.
bool isSameLine(const TranscriptLineModel::Line& a, const TranscriptLineModel::Line& b) {
    const sessions::Session::Segment* x = a.segment();
    const sessions::Session::Segment* y = b.segment();
    if (x || y) return x && y && x->id == y->id;
    return a.track() == b.track();
}

// What a row shows of a line (its words' timings are not shown).
bool transcriptRowLooksSame(const TranscriptLineModel::Line& a, const TranscriptLineModel::Line& b) {
    const sessions::Session::Segment* x = a.segment();
    const sessions::Session::Segment* y = b.segment();
    if (!x || !y) return a == b;
    return x->text == y->text && x->track == y->track && x->speaker == y->speaker && x->speakerId == y->speakerId &&
           x->startMs == y->startMs;
}

}  // namespace

std::size_t TranscriptLineModel::sameHead(const std::vector<Line>& before, const std::vector<Line>& after) {
    std::size_t n = 0;
    while (n < before.size() && n < after.size() && isSameLine(before[n], after[n]) &&
           transcriptRowLooksSame(before[n], after[n]))
        ++n;
    return n;
}

void TranscriptLineModel::setLines(std::shared_ptr<const std::vector<Line>> confirmed, std::vector<Line> live,
                                   const Known& known) {
    const bool sameConfirmed = confirmed == confirmed_;
    const std::size_t oldN = lineCount();
    const std::size_t newConfirmed = confirmed ? confirmed->size() : 0;
    const std::size_t newN = newConfirmed + live.size();
    const auto newLine = [&](std::size_t i) -> const Line& {
        return i < newConfirmed ? (*confirmed)[i] : live[i - newConfirmed];
    };

    // The rows kept in place: a common head and tail of the same lines. Only
    // what lies between them is compared further, so a new or grown last line
    // costs a walk over the lines, not a copy of their identifiers.
    std::size_t alike = 0;  // leading lines known to be the same and to look the same
    if (const std::shared_ptr<const std::vector<Line>> base = known.base.lock(); base && base == confirmed_)
        alike = std::min({known.sameHead, base->size(), newConfirmed});
    std::size_t head = alike;
    while (head < oldN && head < newN && isSameLine(line(head), newLine(head))) ++head;
    std::size_t tail = 0;
    while (tail < oldN - head && tail < newN - head && isSameLine(line(oldN - 1 - tail), newLine(newN - 1 - tail)))
        ++tail;
    const std::size_t oldMid = oldN - head - tail;
    const std::size_t newMid = newN - head - tail;
    std::vector<std::size_t> changed;  // new indices of kept rows whose content changed
    const std::size_t checkFrom = sameConfirmed ? std::min(head, confirmedCount()) : alike;
    for (std::size_t i = checkFrom; i < head; ++i)
        if (!transcriptRowLooksSame(line(i), newLine(i))) changed.push_back(i);
    for (std::size_t t = 0; t < tail; ++t)
        if (!transcriptRowLooksSame(line(oldN - 1 - t), newLine(newN - 1 - t))) changed.push_back(newN - 1 - t);
    // Lines before the first difference keep their stamps.
    const std::size_t same = changed.empty() ? head : std::min(head, changed.front());

    const auto adopt = [&] {
        confirmed_ = std::move(confirmed);
        live_ = std::move(live);
        if (!sameConfirmed) {
            if (confirmed_)
                sessions::TranscriptLayout::restampFrom(*confirmed_, kStampGapSeconds, same, stamps_);
            else
                stamps_.clear();
            stamped_.resize(confirmedCount());
            std::fill(stamped_.begin() + std::ptrdiff_t(std::min(same, stamped_.size())), stamped_.end(), false);
            for (auto it = stamps_.lower_bound(same); it != stamps_.end(); ++it) stamped_[*it] = true;
        }
        // The head's and the tail's identifiers stay; the middle's are made.
        ids_.erase(ids_.begin() + std::ptrdiff_t(head), ids_.begin() + std::ptrdiff_t(head + oldMid));
        std::vector<QString> middle;
        middle.reserve(newMid);
        for (std::size_t i = head; i < head + newMid; ++i) middle.push_back(line(i).id());
        ids_.insert(ids_.begin() + std::ptrdiff_t(head), std::make_move_iterator(middle.begin()),
                    std::make_move_iterator(middle.end()));
    };
    // The empty message comes or goes, or many rows changed (a speaker
    // renamed): one reset. A handful of rows are always cheap to signal.
    const std::size_t touched = changed.size() + std::max(oldMid, newMid);
    if (oldN == 0 || newN == 0 || (touched * 4 > std::max(oldN, newN) && touched > kFewRows)) {
        beginResetModel();
        adopt();
        endResetModel();
        return;
    }
    // The middle: rows replaced in place, then the rest inserted or removed.
    const std::size_t replaced = std::min(oldMid, newMid);
    if (newMid > oldMid) {
        beginInsertRows({}, rowOfLine(head + replaced), rowOfLine(head + newMid - 1));
        adopt();
        endInsertRows();
    } else if (oldMid > newMid) {
        beginRemoveRows({}, rowOfLine(head + replaced), rowOfLine(head + oldMid - 1));
        adopt();
        endRemoveRows();
    } else {
        adopt();
    }
    if (replaced > 0) Q_EMIT dataChanged(index(rowOfLine(head)), index(rowOfLine(head + replaced - 1)));
    for (std::size_t i : changed) Q_EMIT dataChanged(index(rowOfLine(i)), index(rowOfLine(i)));
}

}  // namespace ui::sessiondetail

#include "moc_TranscriptLineModel.cpp"  // meta-object code, compiled with this file
