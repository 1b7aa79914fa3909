/*
 * Swaps a search button for a text field and back, and reports the query, the open state and
 * Return through signals. All opening and closing goes through setSearching(), which does nothing
 * when the state is already right. That matters because one user action can reach it twice:
 * dropping the focus makes the event filter close the field, and the caller then closes it again.
 * A query that isn't empty keeps the field open when the focus or a click goes elsewhere.
 */
#include "ui/main/SearchControl.h"

#include "ui/common/Artwork.h"
#include "ui/common/Buttons.h"
#include "ui/common/ClickAway.h"
#include "ui/common/FocusTextFieldInWindow.h"
#include "ui/common/Look.h"
#include "ui/common/Tooltip.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPainter>
#include <QStackedLayout>

namespace ui::main {

namespace {

using ui::common::color;
namespace palette = core::theme::palette;

constexpr int kFieldWidth = 150;
constexpr int kCapsuleHeight = 26;
// Used by the painted icon and by the row's left margin, which have to agree.
constexpr int kCapsulePadding = 10;

// The capsule behind the field: surfaceRaised with a one-pixel border.
class SearchCapsule final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side, so the one-pixel border falls on whole pixels and isn't
        // cut off at the edge.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        p.setPen(QPen(color(palette::border), 1));
        p.setBrush(color(palette::surfaceRaised));
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        // Centres the 11-pixel icon: at a height of 26 its top is at 13 - 5.5 = 7.5.
        ui::common::Artwork::paint(p, QRectF(kCapsulePadding, height() / 2.0 - 5.5, 11, 11),
                                   QStringLiteral("magnifyingglass"), color(palette::mutedText));
    }
};

}  // namespace

// The field: Escape ends the search instead of doing nothing.
class SearchField final : public QLineEdit {
public:
    explicit SearchField(SearchControl* owner) : QLineEdit(owner), owner_(owner) {}

protected:
    // Escape is handled here and not passed on, so it doesn't also reach the base class or a
    // parent widget.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            owner_->endSearch();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }

private:
    // Kept apart from parentWidget(), which becomes the capsule once the row takes the field in.
    SearchControl* owner_;
};

SearchControl::SearchControl(QWidget* parent)
    : QWidget(parent),
      stack_(new QStackedLayout(this)),
      button_(new ui::common::IconButton(QStringLiteral("magnifyingglass"), QStringLiteral("Search notes"))),
      capsule_(new SearchCapsule),
      field_(new SearchField(this)),
      clear_(new ui::common::IconButton(QStringLiteral("xmark.circle.fill"), QStringLiteral("Clear search"))),
      clickAway_(new ui::common::ClickAway(
          this, [this] { clickedAway(); }, true)) {
    setObjectName(QStringLiteral("searchControl"));
    // Shows the platform's Find shortcut as text only; this control doesn't install the shortcut.
    ui::common::setTooltip(button_, QStringLiteral("Search"),
                           QKeySequence(QKeySequence::Find).toString(QKeySequence::NativeText));
    connect(button_, &QAbstractButton::clicked, this, &SearchControl::open);

    capsule_->setFixedHeight(kCapsuleHeight);
    auto* row = new QHBoxLayout(capsule_);
    // The left margin clears the painted icon: 10 of padding, 11 of icon and a gap of 6 make 27.
    row->setContentsMargins(kCapsulePadding + 11 + 6, 0, 4, 0);
    row->setSpacing(2);
    field_->setObjectName(QStringLiteral("searchField"));
    field_->setAccessibleName(QStringLiteral("Search notes"));
    field_->setPlaceholderText(QStringLiteral("Search notes"));
    field_->setFrame(false);
    field_->setFixedWidth(kFieldWidth);
    field_->setFont(ui::common::uiFont(13));
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    field_->installEventFilter(this);
    row->addWidget(field_);
    clear_->setSymbolPixels(11);
    clear_->setFixedSize(20, 20);
    clear_->setVisible(false);
    row->addWidget(clear_);
    // Only the text goes; unlike Escape, this leaves the capsule open.
    connect(clear_, &QAbstractButton::clicked, this, [this] { field_->clear(); });
    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        clear_->setVisible(!text.isEmpty());
        Q_EMIT queryChanged(text);
    });
    connect(field_, &QLineEdit::returnPressed, this, &SearchControl::submitted);
    new ui::common::FocusTextFieldInWindow(capsule_);

    stack_->addWidget(button_);
    stack_->addWidget(capsule_);
    stack_->setCurrentWidget(button_);
    setFixedHeight(28);
}

QString SearchControl::query() const { return field_->text(); }
// A text that differs from the present one emits queryChanged, just as typing does, but the
// capsule isn't opened by it.
void SearchControl::setQuery(const QString& query) { field_->setText(query); }
bool SearchControl::fieldHasFocus() const { return field_->hasFocus(); }
QLineEdit* SearchControl::field() const { return field_; }

// The capsule comes up first, so the focus goes to a field that is on show. With the shortcut
// reason, QLineEdit selects its text on getting the focus, so typing replaces an earlier query.
void SearchControl::open() {
    setSearching(true);
    field_->setFocus(Qt::ShortcutFocusReason);
}

// The text goes first: the focus loss then finds an empty field and closes it through the event
// filter. The last call covers a field that didn't have the focus.
void SearchControl::endSearch() {
    field_->clear();
    field_->clearFocus();
    setSearching(false);
}

void SearchControl::setSearching(bool searching) {
    if (searching == searching_) return;
    // Set before the stack switches, because hiding a focused field sends a focus-out, which the
    // event filter must then ignore.
    searching_ = searching;
    stack_->setCurrentWidget(searching ? capsule_ : static_cast<QWidget*>(button_));
    clickAway_->setActive(searching);
    // When the focused capsule is hidden, the stack can hand its focus to the button, which would
    // then look selected after the close.
    if (!searching && button_->hasFocus()) button_->clearFocus();
    updateGeometry();
    Q_EMIT searchingChanged(searching);
}

// With text in the field, only the focus goes and the query stays in force.
void SearchControl::clickedAway() {
    if (!searching_) return;
    field_->clearFocus();
    if (field_->text().isEmpty()) setSearching(false);
}

bool SearchControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::FocusOut && searching_ && field_->text().isEmpty()) {
        // A menu or another window taking the focus for a moment does not close it.
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::PopupFocusReason && reason != Qt::ActiveWindowFocusReason) setSearching(false);
    }
    // The event is only watched; the field still has to handle its own focus loss.
    return false;
}

}  // namespace ui::main

#include "moc_SearchControl.cpp"  // meta-object code, compiled with this file
