#include "ui/chat/ChatTranscriptColumn.h"

#include <QChildEvent>
#include <QCoreApplication>
#include <QEvent>

#include <algorithm>

namespace ui::chat {

ChatTranscriptColumn::ChatTranscriptColumn(int spacing, QWidget* parent) : QWidget(parent), spacing_(spacing) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void ChatTranscriptColumn::insertPart(int index, QWidget* part) {
    if (!part) return;
    forget(part);
    index = std::clamp(index, 0, int(parts_.size()));
    part->setParent(this);
    part->installEventFilter(this);
    parts_.insert(parts_.begin() + index, Part{part, -1});
    // A new widget counts as hidden until shown; one hidden on purpose stays so.
    if (!part->testAttribute(Qt::WA_WState_ExplicitShowHide)) part->show();
    // Placed on the next layout request, so that a chat opened exchange by
    // exchange is measured once, not once per exchange added.
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void ChatTranscriptColumn::forget(QObject* part) {
    const auto at = std::find_if(parts_.begin(), parts_.end(), [part](const Part& p) { return p.widget == part; });
    if (at == parts_.end()) return;
    part->removeEventFilter(this);
    parts_.erase(at);
}

QSize ChatTranscriptColumn::sizeHint() const { return {0, height_}; }

QSize ChatTranscriptColumn::minimumSizeHint() const { return {0, height_}; }

bool ChatTranscriptColumn::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::LayoutRequest: relayout(); break;
    case QEvent::ChildRemoved: {
        const auto before = parts_.size();
        forget(static_cast<QChildEvent*>(event)->child());
        // A part deleted outright is already gone from its pointer.
        std::erase_if(parts_, [](const Part& p) { return p.widget.isNull(); });
        if (parts_.size() != before) relayout();
        break;
    }
    default: break;
    }
    return QWidget::event(event);
}

void ChatTranscriptColumn::partChanged(QWidget* part) {
    for (Part& p : parts_) {
        if (p.widget == part) p.height = -1;
    }
    QCoreApplication::postEvent(this, new QEvent(QEvent::LayoutRequest));
}

void ChatTranscriptColumn::setVisibleBand(int top, int bottom, bool atEnd) {
    if (top == bandTop_ && bottom == bandBottom_ && atEnd == bandAtEnd_) return;
    bandTop_ = top;
    bandBottom_ = bottom;
    bandAtEnd_ = atEnd;
    relayout();
}

int ChatTranscriptColumn::takeGrowthAbove() { return std::exchange(growthAbove_, 0); }

bool ChatTranscriptColumn::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
    case QEvent::FontChange:
    case QEvent::StyleChange: partChanged(qobject_cast<QWidget*>(watched)); break;
    default: break;
    }
    return QWidget::eventFilter(watched, event);
}

void ChatTranscriptColumn::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void ChatTranscriptColumn::relayout() {
    const int w = width();
    if (w != width_) {
        width_ = w;
        for (Part& p : parts_) p.height = -1;
    }
    // Deferred parts are built within a screen above and below the band.
    const bool banded = bandBottom_ >= bandTop_;
    const int screen = bandBottom_ - bandTop_;
    const auto measure = [w](QWidget* part) {
        // Measured as it will be drawn: with its style's fonts and margins.
        part->ensurePolished();
        const int wanted = part->hasHeightForWidth() ? part->heightForWidth(w) : part->sizeHint().height();
        return std::clamp(wanted, part->minimumHeight(), part->maximumHeight());
    };
    if (banded && bandAtEnd_) {
        // From the end up: what shows there, and a screen above it.
        int fromEnd = 0;
        for (auto p = parts_.rbegin(); p != parts_.rend() && fromEnd < 2 * screen; ++p) {
            QWidget* part = p->widget;
            if (!part || part->isHidden()) continue;
            if (auto* deferred = dynamic_cast<ChatDeferredPart*>(part); deferred && !deferred->isBuilt()) {
                deferred->build();
                p->height = -1;
            }
            if (p->height < 0) p->height = measure(part);
            fromEnd += p->height + spacing_;
        }
    }
    int y = 0;
    int grown = 0;  // by parts built above the band in this pass
    bool first = true;
    for (Part& p : parts_) {
        QWidget* part = p.widget;
        if (!part || part->isHidden()) continue;
        if (p.height < 0) p.height = measure(part);
        if (!first) y += spacing_;
        first = false;
        auto* deferred = dynamic_cast<ChatDeferredPart*>(part);
        // The band moves down by what grew above it.
        if (banded && !bandAtEnd_ && deferred && !deferred->isBuilt() && y < bandBottom_ + grown + screen &&
            y + p.height > bandTop_ + grown - screen) {
            const int estimate = p.height;
            deferred->build();
            p.height = measure(part);
            if (y + estimate <= bandTop_ + grown) grown += p.height - estimate;
        }
        const QRect place(0, y, w, p.height);
        if (part->geometry() != place) part->setGeometry(place);
        y += p.height;
    }
    growthAbove_ += grown;
    if (y != height_) {
        height_ = y;
        setMinimumHeight(y);
        updateGeometry();
    }
}

}  // namespace ui::chat

#include "moc_ChatTranscriptColumn.cpp"
