/*
 * Shows the progress of a browser sign-in without blocking the application, and passes the user's
 * choice back through two callbacks. showWaiting comes first: it stores the callbacks, fills in
 * the address and brings the window up. showOpenFailed then only rewords what is already there.
 * The window ends in one of two ways: closeWaiting drops the callbacks and hides it quietly, while
 * reject hides it and then runs the cancel callback.
 */
#include "ui/account/SignInWaitingDialog.h"

#include "core/Theme.h"
#include "ui/common/Look.h"

#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace ui {

namespace {

namespace palette = core::theme::palette;

void setTextColor(QWidget* widget, const core::theme::DynamicColor& token) {
    QPalette pal = widget->palette();
    pal.setColor(QPalette::WindowText, ui::common::color(token));
    widget->setPalette(pal);
}

QPushButton* plainButton(const QString& label, QWidget* parent) {
    auto* button = new QPushButton(label, parent);
    button->setAccessibleName(label);
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter pressed
    // elsewhere in the window could then click one of these.
    button->setAutoDefault(false);
    return button;
}

}  // namespace

SignInWaitingDialog::SignInWaitingDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("signInWaiting"));
    setWindowTitle(QStringLiteral("Sign in with Google"));
    setAccessibleName(QStringLiteral("Sign in with Google"));
    setModal(false);

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("signInHeading"));
    heading_->setFont(ui::common::uiFont(15, QFont::DemiBold));
    heading_->setTextFormat(Qt::PlainText);

    explanation_ = new QLabel(this);
    explanation_->setObjectName(QStringLiteral("signInExplanation"));
    // Plain text, because showOpenFailed puts the caller's reason in here and any markup in it
    // must show as written.
    explanation_->setTextFormat(Qt::PlainText);
    explanation_->setWordWrap(true);

    addressLabel_ = new QLabel(this);
    addressLabel_->setTextFormat(Qt::PlainText);
    addressLabel_->setWordWrap(true);
    setTextColor(addressLabel_, palette::mutedText);

    address_ = new QLineEdit(this);
    address_->setObjectName(QStringLiteral("signInAddress"));
    address_->setAccessibleName(QStringLiteral("Sign-in address"));
    address_->setReadOnly(true);
    addressLabel_->setBuddy(address_);

    copyButton_ = plainButton(QStringLiteral("Copy link"), this);
    reopenButton_ = plainButton(QStringLiteral("Open again"), this);
    auto* addressActions = new QHBoxLayout;
    addressActions->setContentsMargins(0, 0, 0, 0);
    addressActions->addWidget(copyButton_);
    addressActions->addWidget(reopenButton_);
    addressActions->addStretch(1);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("signInStatus"));
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    setTextColor(status_, palette::mutedText);

    auto* buttons = new QDialogButtonBox(this);
    cancelButton_ = buttons->addButton(QDialogButtonBox::Cancel);
    // The button's text may carry a mnemonic mark, which a screen reader should not be given as
    // part of the name.
    cancelButton_->setAccessibleName(cancelButton_->text().remove(QLatin1Char('&')));

    connect(copyButton_, &QPushButton::clicked, this, [this] {
        QApplication::clipboard()->setText(address_->text());
        address_->selectAll();
        // The waiting line is kept in a member so that this note can go in front of it and "Open
        // again" can put the bare line back.
        status_->setText(QStringLiteral("Copied. ") + waitingLine_);
    });
    connect(reopenButton_, &QPushButton::clicked, this, [this] {
        status_->setText(waitingLine_);
        if (reopen_) reopen_();
    });
    connect(cancelButton_, &QPushButton::clicked, this, &SignInWaitingDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);
    layout->addWidget(heading_);
    layout->addWidget(explanation_);
    layout->addSpacing(4);
    layout->addWidget(addressLabel_);
    layout->addWidget(address_);
    layout->addLayout(addressActions);
    layout->addWidget(status_);
    layout->addSpacing(4);
    layout->addWidget(buttons);
    setMinimumWidth(440);
}

// Sets both colours on each call, so the warning colour left by showOpenFailed is undone by the
// next showWaiting.
void SignInWaitingDialog::setExplanation(const QString& heading, const QString& text, bool warning) {
    heading_->setText(heading);
    explanation_->setText(text);
    setTextColor(heading_, warning ? palette::warning : palette::text);
    setTextColor(explanation_, warning ? palette::warning : palette::text);
}

void SignInWaitingDialog::showWaiting(const QUrl& address, int waitLimitMs, std::function<void()> cancel,
                                      std::function<void()> reopen) {
    // A second call replaces both callbacks without running the earlier ones.
    cancel_ = std::move(cancel);
    reopen_ = std::move(reopen);
    setExplanation(QStringLiteral("Continue in your browser"),
                   QStringLiteral("Google's sign-in page is opening in your web browser. Finish signing in there; "
                                  "this window closes by itself when you're done."),
                   false);
    addressLabel_->setText(QStringLiteral("If no browser opened, copy this address into a browser on this computer:"));
    address_->setText(QString::fromUtf8(address.toEncoded()));
    // setText leaves the cursor at the end, which would scroll a long address to its tail; this
    // shows its beginning.
    address_->setCursorPosition(0);
    // Rounds up to whole minutes, so the text never promises less time than there is: 300000 ms
    // gives 5, and 90000 ms gives 149999 / 60000 = 2.
    const int minutes = (waitLimitMs + 59999) / 60000;
    waitingLine_ = QStringLiteral("Waiting for Google; sign-in stops by itself after %1 minutes.").arg(minutes);
    status_->setText(waitingLine_);
    // Placed before show and activateWindow, while the window the user came from can still be the
    // active one.
    placeOverAppWindow();
    show();
    raise();
    activateWindow();
    cancelButton_->setFocus();
}

// Neither shows the window nor touches the address and callbacks, so it relies on an earlier
// showWaiting for them.
void SignInWaitingDialog::showOpenFailed(const QString& reason) {
    setExplanation(QStringLiteral("Your browser didn't open"),
                   QStringLiteral("Quillmere couldn't open a web browser (%1).").arg(reason), true);
    addressLabel_->setText(
        QStringLiteral("Copy this address into a browser on this computer and finish signing in there:"));
    copyButton_->setFocus();
}

void SignInWaitingDialog::closeWaiting() {
    // With the callbacks gone, a later reject has nothing to run and a finished sign-in is not
    // reported as cancelled.
    cancel_ = nullptr;
    reopen_ = nullptr;
    hide();
}

void SignInWaitingDialog::reject() {
    // Moved to a local so that the callback may call closeWaiting, which clears cancel_, without
    // destroying the function being run. It runs last, when the window is hidden and the members
    // are cleared, and a repeated reject finds nothing to call.
    auto cancel = std::move(cancel_);
    cancel_ = nullptr;
    reopen_ = nullptr;
    QDialog::reject();
    if (cancel) cancel();
}

// Over the window the user pressed "Sign in" in, else over the main window, else mid-screen.
void SignInWaitingDialog::placeOverAppWindow() {
    QWidget* anchor = QApplication::activeWindow();
    // This dialog can itself be active when showWaiting is called again; centring it on itself
    // would be pointless, so the search for the main window takes over.
    if (anchor == this || (anchor && !anchor->isVisible())) anchor = nullptr;
    if (!anchor)
        for (QWidget* top : QApplication::topLevelWidgets())
            if (top->objectName() == QLatin1String("main") && top->isVisible() && !top->isMinimized()) anchor = top;
    // The size must be settled first, since the centring below uses width() and height(). For a
    // 440 by 300 window over a centre of (800, 500), the corner goes to (580, 350).
    adjustSize();
    if (anchor) {
        const QRect over = anchor->frameGeometry();
        move(over.center() - QPoint(width() / 2, height() / 2));
    } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
    }
}

}  // namespace ui

#include "moc_SignInWaitingDialog.cpp"  // meta-object code, compiled with this file
