#pragma once
// Paints one row of the transcript list: the time stamp of stamped lines, the
// speaker badge, then the bubble with its find highlights. Heights are exact
// only once a row has been measured (the list measures rows near the viewport);
// until then a row carries an estimate from its length and the width.
#include "sessions/SpeakerAttribution.h"
#include "sessions/TranscriptLayout.h"
#include "ui/sessiondetail/TranscriptLineModel.h"

#include <QCache>
#include <QFont>
#include <QHash>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <functional>
#include <memory>
#include <vector>

namespace ui::sessiondetail {

// Badge and bubble sizes at a zoom factor.
struct TranscriptLook {
    static constexpr int kSideInset = 12;
    static constexpr int kRowSpacing = 8;
    static constexpr int kFarSideRoom = 40;
    static constexpr int kBubblePadX = 12;
    static constexpr int kBubblePadY = 7;
    static constexpr qreal kBubbleRadius = 11;
    static constexpr int kBottomMarker = 12;
    static constexpr qreal kLiveOpacity = 0.55;
    static QFont bubbleFont(double zoom, bool live);
    static QFont stampFont(double zoom);
    static QFont badgeFont(double zoom, bool medium = true);
    // 10.5 × the factor of the zoom level, the level held to −3…6.
    static qreal badgePixels(int zoomLevel);
    static qreal lineSpacing(double zoom) { return 3.5 * zoom; }
};

// The badge's tooltip for a speaker's attribution (none: never named).
QString badgeTooltip(const sessions::SpeakerAttribution* attribution);
// The text after the label on a badge: "· Name?" for a suggestion; stars for an automatic name.
QString badgeMarker(const sessions::SpeakerAttribution* attribution);

// A bubble's colour: the user's side or the far side (by speaker while labels
// show); live lines at 55 %.
QColor transcriptBubbleFill(const sessions::TranscriptLayout::Line& line, bool showLabels);

class TranscriptDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Per line: where the find matches start and whether one is the current match.
    struct Mark {
        qsizetype offset = 0;
        bool current = false;
    };
    using Marks = QHash<std::size_t, std::vector<Mark>>;

    struct RowGeometry {
        QRectF stamp;
        QRectF badge;
        QRectF bubble;
        QPointF textAt;
    };

    TranscriptDelegate(TranscriptLineModel& model, QObject* parent = nullptr);

    void setRowWidth(int width);
    int rowWidth() const { return width_; }
    void setZoom(double zoom, int level);
    void setMarks(Marks marks, qsizetype length);
    void setAttributions(std::function<const sessions::SpeakerAttribution*(std::int64_t)> lookup) {
        attribution_ = std::move(lookup);
    }
    // The height of a consent row (the widget on it).
    void setConsentHeight(int height) { consentHeight_ = height; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Lays the row out at the current width and caches its height; whether the
    // height differs from what the row carried before.
    bool measure(int row);
    bool isMeasured(int row) const;
    int height(int row) const;
    // Where the parts of a line row stand, relative to the row's top left.
    RowGeometry geometry(int row) const;
    const sessions::SpeakerAttribution* attributionFor(std::int64_t speakerId) const {
        return attribution_ ? attribution_(speakerId) : nullptr;
    }
    // Measures since the last call (tests and the benchmark).
    int takeMeasureCount() { return std::exchange(measures_, 0); }

private:
    struct Laid {
        std::shared_ptr<QTextLayout> layout;
        QSizeF size;
        QString text;
        int width = 0;
        double zoom = 0;
    };
    struct Height {
        QString text;
        int width = 0;
        double zoom = 0;
        qreal header = 0;  // stamp and badge above the bubble
        bool live = false;
        int height = 0;
        bool exact = false;  // measured, not estimated
    };
    // The row's kept height while it still fits the row (text, width, zoom, stamp, badge, live).
    const Height* cached(int row, const TranscriptLineModel::Line& line) const;
    void keep(int row, Height height) const;
    qreal headerHeight(int row, const TranscriptLineModel::Line& line) const;
    const Laid& laidOut(int row) const;
    int estimate(int row, const TranscriptLineModel::Line& line) const;
    int textWidth() const;

    TranscriptLineModel& model_;
    int width_ = 400;
    double zoom_ = 1;
    int zoomLevel_ = 0;
    int consentHeight_ = 26;
    Marks marks_;
    qsizetype markLength_ = 0;
    std::function<const sessions::SpeakerAttribution*(std::int64_t)> attribution_;
    // By row, so that a layout of the whole list looks each up without hashing;
    // an entry is used only while it fits its row's line.
    mutable std::vector<Height> heights_;
    // Text layouts of the rows on screen, most recently used kept.
    mutable QCache<QString, Laid> layouts_{200};
    qreal averageChar_ = 7;
    qreal lineHeight_ = 17;
    qreal stampHeight_ = 14;
    qreal badgeHeight_ = 13;
    int measures_ = 0;
};

}  // namespace ui::sessiondetail
