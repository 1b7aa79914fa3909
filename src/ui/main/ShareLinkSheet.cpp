/*
 * Drives a dialog that creates, copies and withdraws a note's web link through actions handed in
 * by its owner. Whatever changes the state (an owner's update, a click, a finished action, a
 * timer) stores its change and calls refresh(), which works out the whole display again from the
 * fields. Publishing and withdrawing both go through run() and the coroutine runAction(), which
 * turns a thrown error into a line of text. Those coroutines may resume after the dialog is
 * destroyed, so they reach it through a QPointer. The clock supplies the time as well as both
 * timers.
 */
#include "ui/main/ShareLinkSheet.h"

#include "core/CalendarDays.h"
#include "core/Clock.h"
#include "core/DescribedError.h"
#include "ui/common/Artwork.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Look.h"
#include "ui/common/Tooltip.h"

#include <QButtonGroup>
#include <QClipboard>
#include <QDateTime>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include <unicode/datefmt.h>

#include <cmath>
#include <stdexcept>
#include <utility>

namespace ui::main {

namespace palette = core::theme::palette;
using ui::common::color;
using ui::common::uiFont;

// The link's address on one line, elided in the middle to the width it has,
// and selectable.
class ShareLinkUrlLabel final : public QLabel {
public:
    // The ignored horizontal policy keeps a long address from asking for more width than the row
    // has, which is what makes eliding necessary.
    ShareLinkUrlLabel() {
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    void setAddress(const QString& address) {
        if (address == address_) return;
        address_ = address;
        // Screen readers get the whole address, since the text on show may have its middle cut
        // out.
        setAccessibleName(address);
        elide();
    }
    const QString& address() const { return address_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }

private:
    // Always starts from the full address, so a label that grows wider gets its missing characters
    // back. The text is set only when it differs, because setText can ask for a new layout and
    // this also runs during a resize.
    void elide() {
        const QString shown = fontMetrics().elidedText(address_, Qt::ElideMiddle, std::max(0, width()));
        if (shown != text()) setText(shown);
    }
    // The full address; text() may hold the shortened one.
    QString address_;
};

namespace {

// The box around the address: the text colour at 5 % on rounded corners.
class ShareLinkBox final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color(palette::text, 0.05));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
    }
};

const char* shareTtlLabel(sharing::NotePublisher::Ttl ttl) {
    switch (ttl) {
    case sharing::NotePublisher::Ttl::day: return "In 24 hours";
    case sharing::NotePublisher::Ttl::week: return "In 7 days";
    case sharing::NotePublisher::Ttl::forever: return "Never";
    }
    // Reached only by a value outside the enumeration, as each case returns.
    return "";
}

// One formatter for every sheet, made on first use: the locale's medium date
// and short time, in the user's time zone.
QString shareExpiryText(core::Date date) {
    static const std::unique_ptr<icu::DateFormat> formatter = [] {
        std::unique_ptr<icu::DateFormat> f(
            icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort));
        if (f) {
            const std::unique_ptr<icu::Calendar> calendar = core::userCalendar();
            // The formatter takes a copy of the zone, so the calendar may go at the end of this
            // block.
            f->setTimeZone(calendar->getTimeZone());
        }
        return f;
    }();
    // ICU can fail to make a formatter; the date then appears in ISO form, in local time and cut
    // to whole seconds.
    if (!formatter) return QDateTime::fromSecsSinceEpoch(qint64(date.unixSeconds())).toString(Qt::ISODate);
    icu::UnicodeString out;
    formatter->format(core::toUDate(date), out);
    return core::fromIcu(out);
}

// Made without a parent; the layout it is added to gives it one. Wrapping makes its height depend
// on its width, which refresh() allows for when it sizes the sheet.
QLabel* shareSheetLabel(qreal pixels, QFont::Weight weight = QFont::Normal, bool wraps = true) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setFont(uiFont(pixels, weight));
    label->setWordWrap(wraps);
    return label;
}

// Qt passes a widget's palette on to its children, so setting it on the picker colours the label
// and the radio buttons inside too.
void setShareTextColor(QWidget* widget, const core::theme::DynamicColor& token) {
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, color(token));
    p.setColor(QPalette::Text, color(token));
    widget->setPalette(p);
}

// Drawn at single and double density, so QIcon can pick the sharper one. The tint is fixed in the
// pixels, so a new colour scheme needs a new icon.
QIcon shareSymbol(const QString& name) {
    const QColor tint = color(palette::text);
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) icon.addPixmap(ui::common::Artwork::render(name, QSizeF(14, 14), tint, ratio));
    return icon;
}

// Needs no sheet, so publishAndCopy() can still use it after the sheet has been destroyed.
void putShareLinkOnClipboard(const QString& url) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(url);
}

}  // namespace

// The clock is kept by address and used again in the destructor, so it has to outlive the sheet.
ShareLinkSheet::ShareLinkSheet(Inputs inputs, QWidget* parent, core::Clock& clock)
    : QDialog(parent),
      inputs_(std::move(inputs)),
      clock_(&clock),
      title_(shareSheetLabel(17, QFont::DemiBold, false)),
      description_(shareSheetLabel(12)),
      published_(new QWidget),
      url_(new ShareLinkUrlLabel),
      copy_(new QPushButton),
      footnote_(shareSheetLabel(11)),
      picker_(new QWidget),
      choices_(new QButtonGroup(this)),
      signIn_(shareSheetLabel(12)),
      errorLine_(shareSheetLabel(11)),
      unpublish_(new QPushButton(QStringLiteral("Unpublish"))),
      busy_(new ui::common::BusyIndicator(16)),
      cancel_(new QPushButton(QStringLiteral("Cancel"))),
      create_(new QPushButton(QStringLiteral("Create Link"))),
      done_(new QPushButton(QStringLiteral("Done"))) {
    setObjectName(QStringLiteral("shareLinkSheet"));
    setWindowTitle(QStringLiteral("Share link"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(24);

    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    title_->setText(QStringLiteral("Share link"));
    header->addWidget(title_);
    header->addWidget(description_);
    column->addLayout(header);

    // The published section: the address and its copy button in a box, then
    // the expiry and what the link shows.
    auto* publishedColumn = new QVBoxLayout(published_);
    publishedColumn->setContentsMargins(0, 0, 0, 0);
    publishedColumn->setSpacing(8);
    auto* box = new ShareLinkBox;
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(10, 10, 10, 10);
    boxRow->setSpacing(8);
    url_->setFont(uiFont(12));
    boxRow->addWidget(url_, 1);
    copy_->setAutoDefault(false);
    copy_->setIconSize(QSize(14, 14));
    boxRow->addWidget(copy_);
    publishedColumn->addWidget(box);
    publishedColumn->addWidget(footnote_);
    column->addWidget(published_);

    // The create section: the lifetime of a new link, its label beside the choices.
    picker_->setAccessibleName(QStringLiteral("Link expires"));
    auto* pickerRow = new QHBoxLayout(picker_);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(12);
    auto* pickerLabel = shareSheetLabel(13, QFont::Normal, false);
    pickerLabel->setText(QStringLiteral("Link expires"));
    pickerRow->addWidget(pickerLabel, 0, Qt::AlignTop);
    auto* pickerColumn = new QVBoxLayout;
    pickerColumn->setSpacing(6);
    for (const Ttl ttl : {Ttl::day, Ttl::week, Ttl::forever}) {
        auto* choice = new QRadioButton(QString::fromUtf8(shareTtlLabel(ttl)));
        // The lifetime's number is the button's id, read back by the click handler,
        // lifetimeChoice() and refresh(). The numbers must differ from each other and not be -1,
        // which makes QButtonGroup choose an id itself.
        choices_->addButton(choice, int(ttl));
        pickerColumn->addWidget(choice);
    }
    pickerRow->addLayout(pickerColumn, 1);
    // idClicked comes from clicks and not from setChecked(), so the check made in refresh()
    // doesn't lead back here.
    connect(choices_, &QButtonGroup::idClicked, this, [this](int id) {
        ttl_ = Ttl(id);
        refresh();
    });
    column->addWidget(picker_);

    signIn_->setText(QStringLiteral("Sign in to share notes - the link is published under your account."));
    column->addWidget(signIn_);
    column->addWidget(errorLine_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    ui::common::setTooltip(unpublish_,
                           QStringLiteral("Delete the published note - the link stops working immediately."),
                           std::nullopt, ui::common::TooltipEdge::top);
    buttons->addWidget(unpublish_);
    buttons->addStretch(1);
    buttons->addWidget(busy_);
    buttons->addWidget(cancel_);
    buttons->addWidget(create_);
    buttons->addWidget(done_);
    column->addLayout(buttons);
    // Keeps Return from landing on Unpublish or Cancel through the focus; refresh() gives the
    // default to Create Link or Done.
    for (QPushButton* b : {unpublish_, cancel_}) b->setAutoDefault(false);

    connect(copy_, &QPushButton::clicked, this, [this] {
        // Asks again at the moment of the click, so a link that has just expired isn't copied.
        if (const std::optional<SharedNote> live = liveLink()) copy(live->url);
    });
    connect(unpublish_, &QPushButton::clicked, this, &ShareLinkSheet::unpublish);
    connect(create_, &QPushButton::clicked, this, &ShareLinkSheet::publish);
    connect(cancel_, &QPushButton::clicked, this, &ShareLinkSheet::reject);
    connect(done_, &QPushButton::clicked, this, &ShareLinkSheet::reject);

    // The height is measured in refresh(), so that comes last, when all the parts are in the
    // column.
    applyLook();
    refresh();
}

ShareLinkSheet::~ShareLinkSheet() {
    if (expiryTimer_) clock_->cancel(*expiryTimer_);
}

QRadioButton* ShareLinkSheet::lifetimeChoice(Ttl ttl) const {
    // The cast holds because only radio buttons are ever added to this group.
    return static_cast<QRadioButton*>(choices_->button(int(ttl)));
}

// Defined here because the header only forward-declares the label's class, and turning it into a
// QLabel needs the full definition. The same goes for the busy indicator below.
QLabel* ShareLinkSheet::urlLabel() const { return url_; }

QWidget* ShareLinkSheet::busyIndicator() const { return busy_; }

// An empty value brings back the create section, or the sign-in line when signed out. An error on
// show stays until the next action starts.
void ShareLinkSheet::setSharedNote(std::optional<SharedNote> sharedNote) {
    inputs_.sharedNote = std::move(sharedNote);
    refresh();
}

void ShareLinkSheet::setSignedIn(bool signedIn) {
    inputs_.isSignedIn = signedIn;
    refresh();
}

// An expired link isn't removed from the inputs, only left out here. With an expiry of 100 s, the
// link is live at 99.9 s and gone at exactly 100 s. A link without an expiry stays live.
std::optional<ShareLinkSheet::SharedNote> ShareLinkSheet::liveLink() const {
    if (!inputs_.sharedNote) return std::nullopt;
    if (inputs_.sharedNote->expiresAt && clock_->now() >= *inputs_.sharedNote->expiresAt) return std::nullopt;
    return inputs_.sharedNote;
}

QString ShareLinkSheet::expiryLine(const SharedNote& link) {
    if (!link.expiresAt) return QStringLiteral("Never expires.");
    return QStringLiteral("Expires ") + shareExpiryText(*link.expiresAt) + QStringLiteral(".");
}

// The lifetime is copied now, so a later choice can't change a publish under way. The lambda
// captures no bare this, only a QPointer that turns null when the sheet is destroyed.
void ShareLinkSheet::publish() {
    const Ttl ttl = ttl_;
    run([onPublish = inputs_.onPublish, ttl, sheet = QPointer<ShareLinkSheet>(this)] {
        return publishAndCopy(onPublish, ttl, sheet);
    });
}

// Static, with its parameters by value: they live in the coroutine's own frame and outlast both
// the sheet and the lambda that started it. If the publish throws, the clipboard is left as it was
// and the error goes on to runAction().
QCoro::Task<> ShareLinkSheet::publishAndCopy(std::function<QCoro::Task<SharedNote>(Ttl)> onPublish, Ttl ttl,
                                             QPointer<ShareLinkSheet> sheet) {
    const SharedNote link = co_await onPublish(ttl);
    // The link is copied even when the sheet has gone meanwhile.
    if (sheet)
        sheet->copy(link.url);
    else
        putShareLinkOnClipboard(link.url);
}

// An empty action is allowed here; runAction() reports it as an error on the sheet.
void ShareLinkSheet::unpublish() { run(inputs_.onUnpublish); }

// The busy state is shown before the action starts, because a QCoro task runs at once, up to its
// first wait. The returned task is dropped and carries on by itself. That only one action runs at
// a time rests on refresh() disabling the buttons meanwhile.
void ShareLinkSheet::run(std::function<QCoro::Task<>()> action) {
    isWorking_ = true;
    error_.reset();
    refresh();
    runAction(std::move(action));
}

QCoro::Task<> ShareLinkSheet::runAction(std::function<QCoro::Task<>()> action) {
    // Taken before the wait; after it, this may point to a destroyed sheet, so only self is used
    // from then on.
    QPointer<ShareLinkSheet> self(this);
    // A local, so a failure can be recorded before it is known whether the sheet still exists.
    std::optional<QString> failure;
    try {
        // Thrown inside the try, so a missing action ends up on the error line like any other
        // failure.
        if (!action) throw std::runtime_error("This action is not available.");
        co_await action();
    } catch (...) {
        // The publisher's sentence, the transport's, or what() of anything else.
        failure = core::describe(std::current_exception());
    }
    if (!self) co_return;
    // Still empty after a success, which leaves no error on show. After a publish, copy() has
    // already run by now, while the sheet still counted as working.
    self->error_ = std::move(failure);
    self->isWorking_ = false;
    self->refresh();
}

void ShareLinkSheet::copy(const QString& url) {
    putShareLinkOnClipboard(url);
    didCopy_ = true;
    refresh();
    // Each copy clears the tick 2 s after itself, so the first of two close
    // copies ends it.
    clock_->schedule(kCopyTickMs, this, [this] {
        didCopy_ = false;
        refresh();
    });
}

// Every way of closing ends here. The flag is set before the base class runs, so a second call,
// even one made during the close, can't report the end twice.
void ShareLinkSheet::reject() {
    if (finished_) return;
    finished_ = true;
    QDialog::reject();
    // A local copy, so the function stays whole while it runs even if it changes or destroys the
    // sheet. Nothing may touch the sheet after this call.
    if (const std::function<void()> done = inputs_.onDone) done();
}

void ShareLinkSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Only the application-wide change counts. The setPalette() calls in applyLook() cause
    // ordinary palette events, which would lead back here without end if they were handled too.
    if (event->type() == QEvent::ApplicationPaletteChange) applyLook();
}

// Colours are written into the palettes as fixed values, so this has to run again whenever the
// colour scheme changes.
void ShareLinkSheet::applyLook() {
    for (QLabel* muted : {description_, footnote_, signIn_}) setShareTextColor(muted, palette::mutedText);
    setShareTextColor(picker_, palette::text);
    setShareTextColor(errorLine_, palette::warning);
    setShareTextColor(title_, palette::text);
    setShareTextColor(url_, palette::text);
    QPalette destructive = unpublish_->palette();
    destructive.setColor(QPalette::ButtonText, color(palette::alert));
    unpublish_->setPalette(destructive);
    // The confirming buttons in the accent colour; faded while they wait.
    const QColor accent = color(palette::accent);
    const QColor behind = color(palette::background);
    QColor faded;
    // Each channel is the mean of the two colours: an accent channel of 0.2 on a background of 1.0
    // gives 0.6.
    faded.setRgbF((accent.redF() + behind.redF()) / 2, (accent.greenF() + behind.greenF()) / 2,
                  (accent.blueF() + behind.blueF()) / 2);
    for (QPushButton* prominent : {create_, done_}) {
        QPalette look = prominent->palette();
        // Both groups get the accent, so the button keeps its colour when its window isn't the
        // active one.
        for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            look.setColor(group, QPalette::Button, accent);
            look.setColor(group, QPalette::ButtonText, behind);
        }
        look.setColor(QPalette::Disabled, QPalette::Button, faded);
        look.setColor(QPalette::Disabled, QPalette::ButtonText, behind);
        prominent->setPalette(look);
    }
    // The icon's colour is part of its pixels, so it is drawn again, with the tick if that is on
    // show.
    copy_->setIcon(shareSymbol(didCopy_ ? QStringLiteral("checkmark") : QStringLiteral("link")));
}

// Shows one of three states. A live link gives the address, Unpublish and Done; no live link while
// signed in gives the lifetimes, Cancel and Create Link; otherwise the sign-in line and Done. It
// can be called at any time and as often as needed.
void ShareLinkSheet::refresh() {
    const std::optional<SharedNote> live = liveLink();
    const bool creating = !live && inputs_.isSignedIn;

    description_->setText(
        live ? QStringLiteral("This note is live on the web. Anyone with the link can read it.")
             : QStringLiteral("Anyone with the link can read this note\u2019s summary and transcript."));
    published_->setVisible(bool(live));
    picker_->setVisible(creating);
    signIn_->setVisible(!live && !inputs_.isSignedIn);

    // Without a live link these parts keep their old texts, out of sight in the hidden section.
    if (live) {
        url_->setAddress(live->url);
        copy_->setText(didCopy_ ? QStringLiteral("Copied") : QStringLiteral("Copy Link"));
        copy_->setIcon(shareSymbol(didCopy_ ? QStringLiteral("checkmark") : QStringLiteral("link")));
        copy_->setEnabled(!isWorking_);
        footnote_->setText(expiryLine(*live) +
                           QStringLiteral(" The link shows the note as it was when you shared it - ") +
                           QStringLiteral("unpublish and share again to update it."));
    }
    // On the first call this checks the initial lifetime, "Never".
    if (QAbstractButton* chosen = choices_->button(int(ttl_)); chosen && !chosen->isChecked()) chosen->setChecked(true);
    picker_->setEnabled(!isWorking_);

    errorLine_->setVisible(error_.has_value());
    errorLine_->setText(error_.value_or(QString()));

    unpublish_->setVisible(bool(live));
    unpublish_->setEnabled(!isWorking_);
    busy_->setVisible(isWorking_);
    cancel_->setVisible(creating);
    create_->setVisible(creating);
    create_->setEnabled(!isWorking_);
    done_->setVisible(!creating);
    create_->setDefault(creating);
    done_->setDefault(!creating);

    // The column's height follows the parts on show, at the fixed width.
    if (QLayout* column = layout()) {
        // Parts were just shown or hidden, so the layout has to be worked out anew before its
        // height is read. Wrapped labels need the height for this exact width, not the general
        // size hint.
        column->activate();
        setFixedHeight(column->hasHeightForWidth() ? column->totalHeightForWidth(kWidth)
                                                   : column->totalSizeHint().height());
    }

    // A link that expires while the sheet is open turns it to the create section then.
    if (expiryTimer_) clock_->cancel(*std::exchange(expiryTimer_, std::nullopt));
    if (live && live->expiresAt) {
        const double seconds = live->expiresAt->unixSeconds() - clock_->now().unixSeconds();
        // Rounded up so it doesn't fire early: 1.2345 s becomes 1235 ms. At 1234 ms the link would
        // still be live and the sheet wouldn't change.
        expiryTimer_ = clock_->schedule(std::int64_t(std::ceil(seconds * 1000)), this, [this] {
            // This timer has already fired, so its id is dropped before refresh() could try to
            // cancel it.
            expiryTimer_.reset();
            refresh();
        });
    }
}

}  // namespace ui::main

#include "moc_ShareLinkSheet.cpp"  // meta-object code, compiled with this file
