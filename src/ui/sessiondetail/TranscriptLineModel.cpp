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

// What a row shows of a line (its words' timings are not shown).
bool transcriptRowLooksSame(const TranscriptLineModel::Line& a, const TranscriptLineModel::Line& b) {
    const sessions::Session::Segment* x = a.segment();
    const sessions::Session::Segment* y = b.segment();
    if (!x || !y) return a == b;
    return x->text == y->text && x->track == y->track && x->speaker == y->speaker && x->speakerId == y->speakerId &&
           x->startMs == y->startMs;
}

}  // namespace

void TranscriptLineModel::setLines(std::shared_ptr<const std::vector<Line>> confirmed, std::vector<Line> live) {
    const bool sameConfirmed = confirmed == confirmed_;
    const std::size_t oldN = lineCount();
    const std::size_t oldConfirmed = confirmedCount();
    const std::vector<Line> oldLive = live_;
    std::shared_ptr<const std::vector<Line>> oldConfirmedLines = confirmed_;
    const std::vector<QString> oldIds = std::move(ids_);
    std::vector<QString> newIds;
    const auto oldLine = [&](std::size_t i) -> const Line& {
        return i < oldConfirmed ? (*oldConfirmedLines)[i] : oldLive[i - oldConfirmed];
    };
    const auto adopt = [&] {
        confirmed_ = std::move(confirmed);
        live_ = std::move(live);
        if (!sameConfirmed)
            stamps_ = confirmed_ ? sessions::TranscriptLayout::stampIndices(*confirmed_, kStampGapSeconds)
                                 : std::set<std::size_t>{};
        ids_ = std::move(newIds);
    };
    const std::size_t newN = (confirmed ? confirmed->size() : 0) + live.size();
    const auto newLine = [&](std::size_t i) -> const Line& {
        const std::size_t c = confirmed ? confirmed->size() : 0;
        return i < c ? (*confirmed)[i] : live[i - c];
    };
    if (oldN == 0 || newN == 0) {
        // The empty message comes or goes: a few rows either way.
        beginResetModel();
        newIds.clear();
        for (std::size_t i = 0; i < newN; ++i) newIds.push_back(newLine(i).id());
        adopt();
        endResetModel();
        return;
    }
    newIds.reserve(newN);
    for (std::size_t i = 0; i < newN; ++i) {
        // A confirmed line keeps its identifier while its segment does.
        const sessions::Session::Segment* now = newLine(i).segment();
        const sessions::Session::Segment* was = i < oldConfirmed ? oldLine(i).segment() : nullptr;
        newIds.push_back(now && was && (sameConfirmed || now->id == was->id) ? oldIds[i] : newLine(i).id());
    }

    // The rows kept in place: a common head and tail by identifier.
    std::size_t head = 0;
    while (head < oldN && head < newN && oldIds[head] == newIds[head]) ++head;
    std::size_t tail = 0;
    while (tail < oldN - head && tail < newN - head && oldIds[oldN - 1 - tail] == newIds[newN - 1 - tail]) ++tail;
    const std::size_t oldMid = oldN - head - tail;
    const std::size_t newMid = newN - head - tail;
    std::vector<std::size_t> changed;  // new indices of kept rows whose content changed
    const std::size_t checkFrom = sameConfirmed ? std::min(head, oldConfirmed) : 0;
    for (std::size_t i = checkFrom; i < head; ++i)
        if (!transcriptRowLooksSame(oldLine(i), newLine(i))) changed.push_back(i);
    for (std::size_t t = 0; t < tail; ++t)
        if (!transcriptRowLooksSame(oldLine(oldN - 1 - t), newLine(newN - 1 - t))) changed.push_back(newN - 1 - t);

    // Many changed rows (a speaker renamed) are one reset; a handful are always cheap to signal.
    const std::size_t touched = changed.size() + std::max(oldMid, newMid);
    if (touched * 4 > std::max(oldN, newN) && touched > kFewRows) {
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
