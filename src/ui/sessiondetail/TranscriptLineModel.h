#pragma once
// The rows of the transcript list: the consent line, one row per display line
// (or the empty message), then the 12 px end marker. New lines arrive as a diff
// by line identifier, so a list scrolled anywhere keeps its place and a growing
// live line changes one row.
#include "sessions/TranscriptLayout.h"

#include <QAbstractListModel>

#include <memory>
#include <set>
#include <vector>

namespace ui::sessiondetail {

class TranscriptLineModel final : public QAbstractListModel {
    Q_OBJECT
public:
    using Line = sessions::TranscriptLayout::Line;
    enum class RowKind { consent, line, empty, bottom };
    enum Role { IdRole = Qt::UserRole + 1 };
    static constexpr double kStampGapSeconds = 120;
    static constexpr std::size_t kFewRows = 4;

    explicit TranscriptLineModel(QObject* parent = nullptr);

    // What whoever built the confirmed lines already knows of them: their first
    // `sameHead` lines show, row for row, what those of `base` show.
    struct Known {
        std::weak_ptr<const std::vector<Line>> base;
        std::size_t sameHead = 0;
    };
    // How many leading lines of `after` show what those of `before` show (any thread).
    static std::size_t sameHead(const std::vector<Line>& before, const std::vector<Line>& after);

    // The confirmed lines (shared with whoever built them) and the live ones
    // after them. When the lines shown now are `known.base`, its same head is
    // not compared again.
    void setLines(std::shared_ptr<const std::vector<Line>> confirmed, std::vector<Line> live, const Known& known);
    void setLines(std::shared_ptr<const std::vector<Line>> confirmed, std::vector<Line> live) {
        setLines(std::move(confirmed), std::move(live), Known{});
    }
    // Whether these are the lines shown now.
    bool holds(const std::shared_ptr<const std::vector<Line>>& confirmed, const std::vector<Line>& live) const {
        return confirmed == confirmed_ && live == live_;
    }
    void setEmptyMessage(const QString& message);
    // Badges (and the badge label at the start of a row's accessible text).
    void setShowLabels(bool show);
    // Where a speaker's badge label comes from: the line's segment.
    bool showLabels() const { return showLabels_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    RowKind kind(int row) const;
    std::size_t lineCount() const { return confirmedCount() + live_.size(); }
    // Null for rows that are not lines.
    const Line* lineAt(int row) const;
    const Line& line(std::size_t index) const;
    static int rowOfLine(std::size_t index) { return int(index) + 1; }
    int rowOfId(const QString& id) const;
    // The identifier of a line row (kept, not made again).
    const QString& idAt(int row) const { return ids_[std::size_t(row - 1)]; }
    bool isStamped(std::size_t index) const { return index < stamped_.size() && stamped_[index]; }
    // Whether a line carries a badge.
    bool hasBadge(const Line& line) const;
    const QString& emptyMessage() const { return emptyMessage_; }
    static QString consentText() { return QStringLiteral("Always get consent when transcribing others."); }
    static QString bottomId() { return QStringLiteral("transcript-bottom"); }

private:
    std::size_t confirmedCount() const { return confirmed_ ? confirmed_->size() : 0; }

    std::shared_ptr<const std::vector<Line>> confirmed_;
    std::vector<Line> live_;
    std::vector<QString> ids_;
    std::set<std::size_t> stamps_;
    std::vector<bool> stamped_;  // the same by line, for a layout that asks of every row
    QString emptyMessage_;
    bool showLabels_ = false;
};

}  // namespace ui::sessiondetail
