/*
 * Runs a dialog that takes a pairing code, asks for consent to what the agent requested and
 * reports the outcome. The coordinator holds the state: clicks go to its check and decide, it
 * signals a change, and refresh reads the approval and the error afresh and updates the pages. The
 * three pages are built once and switched by visibility. Hiding the dialog empties the code field
 * and resets the coordinator, so the next showing starts over. applyLook sets the colours and runs
 * again when the application's palette changes.
 */
#include "ui/agents/AgentApprovalView.h"

#include "agents/AgentScope.h"
#include "agents/PairingCode.h"
#include "core/CalendarDays.h"
#include "core/Clock.h"
#include "ui/agents/AgentSheetParts.h"
#include "ui/common/BusyIndicator.h"
#include "ui/common/Look.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>

#include <cmath>
#include <memory>

namespace ui::agents {

namespace palette = core::theme::palette;
using ::agents::AgentApproval;
using ::agents::AgentConnectionsCoordinator;
using ui::common::color;

namespace {

// Dynamic property set on each permission text, telling whether its permission was unrecognised.
// applyLook reads it back to choose between the alert and the normal colour, without needing the
// request again.
const char* const kApprovalUnrecognisedProperty = "agentPermissionUnrecognised";

// A header: the title over its wrapping subtitle.
QVBoxLayout* approvalHeader(QLabel* title, QLabel* subtitle) {
    // Returned without a parent; the page's addLayout takes it over and makes both labels children
    // of the page.
    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(4);
    header->addWidget(title);
    header->addWidget(subtitle);
    return header;
}

QVBoxLayout* approvalPageColumn(QWidget* page) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    return column;
}

// How many code symbols the first `length` characters of `text` hold.
qsizetype codeSymbolsBefore(const QString& text, qsizetype length) {
    // Formats the part before the caret in the same way as the whole text, then drops the dashes,
    // so the count matches what caretAfterSymbols counts in the formatted text.
    return ::agents::PairingCode::formatted(text.left(length)).remove(QLatin1Char('-')).size();
}

// Where the caret goes in `formatted` to follow its first `symbols` symbols.
qsizetype caretAfterSymbols(const QString& formatted, qsizetype symbols) {
    qsizetype seen = 0;
    for (qsizetype i = 0; i < formatted.size(); ++i) {
        // Tested before the character is counted, so the caret stops ahead of a dash. In
        // "QK7M-3PXR", 4 symbols give position 4, before the dash, and 5 give position 6; 8 are
        // reached only as the loop ends, which gives 9, the end of the text.
        if (seen == symbols) return i;
        if (formatted[i] != QLatin1Char('-')) ++seen;
    }
    return formatted.size();
}

// The unit a span is told in: the largest that it fills at least once.
struct AgentRelativeUnit {
    double seconds;
    URelativeDateTimeUnit unit;
};

}  // namespace

AgentApprovalView::AgentApprovalView(AgentConnectionsCoordinator& connections, Inputs inputs, core::Clock& clock,
                                     QWidget* parent)
    : QDialog(parent),
      connections_(&connections),
      inputs_(std::move(inputs)),
      clock_(&clock) {
    setObjectName(QStringLiteral("agentApproval"));
    setWindowTitle(QStringLiteral("Connect an AI agent"));
    // Blocks the window this dialog belongs to, not the whole application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    setAutoFillBackground(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(18);
    buildCodeEntry(column);
    buildConsent(column);
    buildFinished(column);
    // Placed below the three pages rather than inside one, so an error can show whichever page is
    // up.
    error_ = sheetLabel(11);
    error_->setObjectName(QStringLiteral("approvalError"));
    column->addWidget(error_);

    // Both signals lead to the same full refresh, which reads the state from the coordinator
    // itself, so their order does not matter.
    connect(&connections, &AgentConnectionsCoordinator::approvalChanged, this, &AgentApprovalView::refresh);
    connect(&connections, &AgentConnectionsCoordinator::approvalErrorChanged, this, &AgentApprovalView::refresh);

    // Both calls use the widgets made above, so they come after the build methods. By now the
    // pages and the error label also have this dialog as parent; a widget without one would open
    // as a window of its own when refresh shows it.
    applyLook();
    refresh();
}

// When the base destructor hides the window, the call no longer reaches this class's hideEvent, so
// the reset done there has to be made here. A dialog that was shown and then hidden has already
// had its reset.
AgentApprovalView::~AgentApprovalView() {
    // Freed while on screen: the flow still ends with the dialog.
    if (isVisible() && connections_) connections_->reset();
}

void AgentApprovalView::buildCodeEntry(QVBoxLayout* column) {
    entryPage_ = new QWidget;
    QVBoxLayout* page = approvalPageColumn(entryPage_);
    entryTitle_ = sheetLabel(17, QFont::DemiBold, false);
    entryTitle_->setText(QStringLiteral("Connect an AI agent"));
    entrySubtitle_ = sheetLabel(12);
    entrySubtitle_->setText(
        QStringLiteral("Your agent opened a browser page with an eight-character code. Type it here."));
    page->addLayout(approvalHeader(entryTitle_, entrySubtitle_));

    auto* box = new SheetBox({palette::surfaceRaised, 1.0, palette::border, 1.0});
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(12, 10, 12, 10);
    field_ = new QLineEdit;
    // The box around the field draws the border, so the field gives up its own frame and, on
    // macOS, the focus ring.
    field_->setFrame(false);
    field_->setFont(monospaceFont(22, QFont::DemiBold));
    field_->setPlaceholderText(QStringLiteral("QK7M-3PXR"));
    field_->setAccessibleName(QStringLiteral("Pairing code"));
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->setAutoFillBackground(false);
    boxRow->addWidget(field_);
    page->addWidget(box);
    // textEdited fires for the user's edits alone, so the setText in onCodeEdited and the clear in
    // hideEvent do not come back into the slot.
    connect(field_, &QLineEdit::textEdited, this, &AgentApprovalView::onCodeEdited);
    connect(field_, &QLineEdit::returnPressed, this, &AgentApprovalView::submit);

    warning_ = sheetLabel(11);
    page->addWidget(warning_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch(1);
    cancel_ = linkButton(QStringLiteral("Cancel"), palette::mutedText);
    checking_ = new ui::common::BusyIndicator(16);
    continue_ = filledButton(QStringLiteral("Continue"), palette::accent);
    actions->addWidget(cancel_);
    // Next to Continue because refresh shows one or the other: the indicator takes the button's
    // place while a code is being checked.
    actions->addWidget(checking_);
    actions->addWidget(continue_);
    page->addLayout(actions);
    connect(cancel_, &QPushButton::clicked, this, &AgentApprovalView::reject);
    connect(continue_, &QPushButton::clicked, this, &AgentApprovalView::submit);
    column->addWidget(entryPage_);
}

// Only the caution has its wording from the start. showRequest fills in the title, subtitle and
// permission rows, and refresh the expiry, once there is a request to confirm.
void AgentApprovalView::buildConsent(QVBoxLayout* column) {
    consentPage_ = new QWidget;
    QVBoxLayout* page = approvalPageColumn(consentPage_);
    consentTitle_ = sheetLabel(17, QFont::DemiBold);
    consentSubtitle_ = sheetLabel(12);
    page->addLayout(approvalHeader(consentTitle_, consentSubtitle_));

    permissions_ = new SheetBox({palette::surfaceRaised, 1.0, std::nullopt, 1.0});
    permissionRows_ = new QVBoxLayout(permissions_);
    permissionRows_->setContentsMargins(12, 12, 12, 12);
    permissionRows_->setSpacing(8);
    page->addWidget(permissions_);

    caution_ = new SheetBox({palette::warning, 0.12, palette::warning, 0.45});
    auto* cautionRow = new QHBoxLayout(caution_);
    cautionRow->setContentsMargins(12, 12, 12, 12);
    cautionRow->setSpacing(8);
    cautionSymbol_ = new SymbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 11, palette::warning);
    cautionRow->addWidget(cautionSymbol_, 0, Qt::AlignTop);
    auto* cautionText = new QVBoxLayout;
    cautionText->setSpacing(4);
    cautionTitle_ = sheetLabel(12, QFont::DemiBold);
    cautionTitle_->setText(QStringLiteral("Only approve this if you started it yourself."));
    cautionBody_ = sheetLabel(11.5);
    cautionBody_->setText(QStringLiteral("If someone sent you this code, read it out to you, or asked you to enter it, "
                                         "press Deny. Approving would let them read your transcripts from their own "
                                         "computer."));
    cautionText->addWidget(cautionTitle_);
    cautionText->addWidget(cautionBody_);
    cautionRow->addLayout(cautionText, 1);
    page->addWidget(caution_);

    expiry_ = sheetLabel(11);
    page->addWidget(expiry_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    actions->addStretch(1);
    deciding_ = new ui::common::BusyIndicator(16);
    deny_ = borderedButton(QStringLiteral("Deny"), palette::alert);
    approve_ = filledButton(QStringLiteral("Approve"), palette::accent);
    actions->addWidget(deciding_);
    actions->addWidget(deny_);
    actions->addWidget(approve_);
    page->addLayout(actions);
    // clicked carries a checked flag of its own. Connected straight to decide, that flag would be
    // taken as the answer, so the lambdas state it.
    connect(deny_, &QPushButton::clicked, this, [this] { decide(false); });
    connect(approve_, &QPushButton::clicked, this, [this] { decide(true); });
    column->addWidget(consentPage_);
}

// One page serves both outcomes: refresh sets the symbol, title and body for approved or denied,
// so the symbol given here is only a starting value.
void AgentApprovalView::buildFinished(QVBoxLayout* column) {
    finishedPage_ = new QWidget;
    QVBoxLayout* page = approvalPageColumn(finishedPage_);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    finishedSymbol_ = new SymbolLabel(QStringLiteral("checkmark.circle.fill"), 20, palette::online);
    finishedTitle_ = sheetLabel(17, QFont::DemiBold);
    titleRow->addWidget(finishedSymbol_, 0, Qt::AlignVCenter);
    titleRow->addWidget(finishedTitle_, 1);
    page->addLayout(titleRow);
    finishedBody_ = sheetLabel(12);
    page->addWidget(finishedBody_);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    done_ = filledButton(QStringLiteral("Done"), palette::accent);
    actions->addWidget(done_);
    page->addLayout(actions);
    // reject only closes the dialog here; a refusal is sent by decide(false), so Done does not
    // withdraw an approval.
    connect(done_, &QPushButton::clicked, this, &AgentApprovalView::reject);
    column->addWidget(finishedPage_);
}

QList<SymbolLabel*> AgentApprovalView::permissionSymbols() const {
    // SymbolLabel has no meta-object of its own, so findChildren cannot tell it apart.
    QList<SymbolLabel*> symbols;
    // The rows are layouts, not widgets, so the labels in them are direct children of permissions_
    // and a search one level deep finds them.
    for (QLabel* label : permissions_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (auto* symbol = dynamic_cast<SymbolLabel*>(label)) symbols.append(symbol);
    return symbols;
}

// The complement of permissionSymbols. The search returns SymbolLabels too, and without the cast
// test applyLook would colour them as text.
QList<QLabel*> AgentApprovalView::permissionTexts() const {
    QList<QLabel*> texts;
    for (QLabel* label : permissions_->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (!dynamic_cast<SymbolLabel*>(label)) texts.append(label);
    return texts;
}

// The conversion to QWidget* needs BusyIndicator's full definition, which this file includes.
QWidget* AgentApprovalView::checkingIndicator() const { return checking_; }
QWidget* AgentApprovalView::decidingIndicator() const { return deciding_; }

void AgentApprovalView::onCodeEdited(const QString& text) {
    const QString formatted = ::agents::PairingCode::formatted(text);
    // Text already in its final form is left alone, so the caret stays where the user's edit put
    // it.
    if (formatted == text) {
        refresh();
        return;
    }
    // The caret stays after the same symbols it followed.
    const qsizetype symbols = codeSymbolsBefore(text, field_->cursorPosition());
    // The symbols are counted before this call, because setText moves the caret to the end of the
    // new text.
    field_->setText(formatted);
    field_->setCursorPosition(int(caretAfterSymbols(formatted, symbols)));
    refresh();
}

// A reason disables the code field and Continue and is shown as the warning; nullopt lifts the
// block.
void AgentApprovalView::setBlockedBySync(std::optional<QString> reason) {
    inputs_.blockedBySync = std::move(reason);
    refresh();
}

// Unlike a sync block, a mirror that is off only brings up a warning; the code can still be
// submitted.
void AgentApprovalView::setMirrorEnabled(bool enabled) {
    inputs_.mirrorEnabled = enabled;
    refresh();
}

void AgentApprovalView::submit() {
    // Return in the field comes here without passing through Continue, so the conditions that
    // enable the button are tested again.
    if (!::agents::PairingCode::normalized(field_->text())) return;
    if (inputs_.blockedBySync) return;
    if (connections_) connections_->check(field_->text());
}

// Changes nothing on screen itself: the page moves on when the coordinator signals its new state.
void AgentApprovalView::decide(bool approve) {
    if (connections_) connections_->decide(approve);
}

void AgentApprovalView::reject() {
    // Read first, since QDialog::reject hides the window. That hiding runs hideEvent, so the flow
    // is already reset when onDismiss is called, and rejecting a dialog that is not showing
    // reports nothing.
    const bool wasVisible = isVisible();
    QDialog::reject();
    if (wasVisible && inputs_.onDismiss) inputs_.onDismiss();
}

// refresh gives the field the focus only when the dialog is visible, which it was not for the
// refresh in the constructor.
void AgentApprovalView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    refresh();  // the code field takes the focus
}

void AgentApprovalView::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // Whatever hid it, the next showing starts with an empty entry.
    field_->clear();
    if (connections_) connections_->reset();
    // clear does not emit textEdited, so without this call Continue could stay enabled over an
    // empty field.
    refresh();
}

// Tells the signed distance from now to at: positive spans lie ahead and negative ones in the
// past. Amounts are cut, not rounded, so 599 s gives 9 minutes and -90 s gives -1, one minute ago.
QString AgentApprovalView::relativePhrase(core::Date at, core::Date now) {
    // Built on the first call and kept for the life of the process.
    static const std::unique_ptr<icu::RelativeDateTimeFormatter> formatter = [] {
        UErrorCode status = U_ZERO_ERROR;
        auto f = std::make_unique<icu::RelativeDateTimeFormatter>(icu::Locale::getEnglish(), nullptr, UDAT_STYLE_LONG,
                                                                  UDISPCTX_CAPITALIZATION_NONE, status);
        if (U_FAILURE(status)) f.reset();
        return f;
    }();
    // Must stay in descending order, because the loop takes the first unit that fits. Months count
    // as 30 days and years as 365, so 364 days comes out as 12 months.
    static constexpr AgentRelativeUnit units[] = {
        {365 * 86400.0, UDAT_REL_UNIT_YEAR}, {30 * 86400.0, UDAT_REL_UNIT_MONTH}, {7 * 86400.0, UDAT_REL_UNIT_WEEK},
        {86400.0, UDAT_REL_UNIT_DAY},        {3600.0, UDAT_REL_UNIT_HOUR},        {60.0, UDAT_REL_UNIT_MINUTE},
    };
    const double span = at.secondsSince(now);
    // Stands when no unit below fits, that is for spans under a minute either way.
    double amount = std::trunc(span);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const AgentRelativeUnit& u : units) {
        // Compared by size, so past and future pick the same unit; the division below keeps the
        // sign.
        if (std::abs(span) >= u.seconds) {
            amount = std::trunc(span / u.seconds);
            unit = u.unit;
            break;
        }
    }
    // Cutting -0.5 gives negative zero, which compares equal to 0 and is replaced here by the
    // positive one.
    if (amount == 0) amount = 0;  // no "-0"
    if (!formatter) return QString::number(amount) + QStringLiteral(" s");
    icu::UnicodeString out;
    UErrorCode status = U_ZERO_ERROR;
    formatter->formatNumeric(amount, unit, out, status);
    if (U_FAILURE(status)) return QString::number(amount) + QStringLiteral(" s");
    return core::fromIcu(out);
}

void AgentApprovalView::showRequest(const ::agents::PendingApproval& request) {
    // refresh calls this on each pass while consent is showing; an unchanged request keeps its
    // rows instead of having them deleted and rebuilt.
    if (shownRequest_ == request) return;
    shownRequest_ = request;
    const QString name = withoutFormatCharacters(request.clientName);
    consentTitle_->setText(QStringLiteral("Connect ") + name + QStringLiteral("?"));
    consentSubtitle_->setText(name + QStringLiteral(" asked for access to your Quillmere account. Approving lets it:"));

    // takeAt hands over ownership, and deleting a layout item does not delete its widget, so the
    // widgets are freed one by one before their row. They go at once rather than by deleteLater,
    // so permissionSymbols and permissionTexts cannot find the old rows.
    while (QLayoutItem* item = permissionRows_->takeAt(0)) {
        if (QLayout* row = item->layout()) {
            while (QLayoutItem* part = row->takeAt(0)) {
                delete part->widget();
                delete part;
            }
        }
        delete item;
    }
    for (const ::agents::AgentScope::Permission& permission : ::agents::AgentScope::describe(request.scope)) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* symbol = new SymbolLabel(permission.unrecognised ? QStringLiteral("questionmark.circle.fill")
                                                               : QStringLiteral("doc.text"),
                                       11, permission.unrecognised ? palette::alert : palette::mutedText, permissions_);
        QLabel* text = sheetLabel(12.5);
        // Parented before it is shown below, and directly to permissions_, where permissionTexts
        // looks for it.
        text->setParent(permissions_);
        text->setText(withoutFormatCharacters(permission.text));
        text->setProperty(kApprovalUnrecognisedProperty, permission.unrecognised);
        setTextRole(text, permission.unrecognised ? palette::alert : palette::text);
        // The symbol sits on the text's first line.
        symbol->setFixedHeight(text->fontMetrics().height());
        symbol->setAlignment(Qt::AlignCenter);
        row->addWidget(symbol, 0, Qt::AlignTop);
        row->addWidget(text, 1);
        permissionRows_->addLayout(row);
        // Shown now rather than in a later turn, so the height counts them.
        symbol->show();
        text->show();
    }
}

// Can be called at any time after the build, since it works everything out from the coordinator,
// the inputs and the field. The setters, event handlers and coordinator signals all end here
// instead of changing widgets piecemeal.
void AgentApprovalView::refresh() {
    // Without a coordinator the dialog falls back to the code entry page.
    const AgentApproval approval = connections_ ? connections_->approval() : AgentApproval::entering();
    using Kind = AgentApproval::Kind;
    const bool entering = approval.kind == Kind::entering || approval.kind == Kind::checking;
    const bool consenting = approval.kind == Kind::confirming || approval.kind == Kind::deciding;
    const bool checking = approval.kind == Kind::checking;
    const bool blocked = inputs_.blockedBySync.has_value();

    // The three conditions exclude one another, so two pages are never up together. Checking stays
    // on the entry page and deciding on the consent page, each with its indicator in place of
    // buttons.
    entryPage_->setVisible(entering);
    consentPage_->setVisible(consenting);
    finishedPage_->setVisible(approval.kind == Kind::approved || approval.kind == Kind::denied);

    // Code entry.
    field_->setEnabled(!blocked);
    // A sync block outranks the mirror warning: when both apply, only the reason for the block is
    // shown.
    if (blocked) {
        warning_->setText(*inputs_.blockedBySync);
    } else if (!inputs_.mirrorEnabled) {
        warning_->setText(QStringLiteral("The switch above is off, so an agent you connect now will be able to sign "
                                         "in but won't find any transcripts until you turn it on."));
    } else {
        warning_->clear();
    }
    warning_->setVisible(blocked || !inputs_.mirrorEnabled);
    checking_->setVisible(checking);
    continue_->setVisible(!checking);
    continue_->setEnabled(!blocked && ::agents::PairingCode::normalized(field_->text()).has_value());

    // Consent.
    if (consenting) {
        showRequest(approval.request);
        const bool deciding = approval.kind == Kind::deciding;
        if (approval.request.expiresAt)
            expiry_->setText(QStringLiteral("This request expires ") +
                             relativePhrase(*approval.request.expiresAt, clock_->now()) + QStringLiteral("."));
        // The phrase depends on the clock as well as the request, so it is worked out on each
        // refresh, outside showRequest's test for an unchanged request. A request with no expiry
        // hides the line.
        expiry_->setVisible(approval.request.expiresAt.has_value());
        deciding_->setVisible(deciding);
        deny_->setVisible(!deciding);
        approve_->setVisible(!deciding);
    }

    // Finished.
    if (approval.kind == Kind::approved) {
        finishedSymbol_->setSymbol(QStringLiteral("checkmark.circle.fill"), palette::online);
        finishedTitle_->setText(withoutFormatCharacters(approval.name) + QStringLiteral(" is connected"));
        finishedBody_->setText(QStringLiteral("Your browser should have finished on its own. You can disconnect it any "
                                              "time from AI Connections."));
    } else if (approval.kind == Kind::denied) {
        finishedSymbol_->setSymbol(QStringLiteral("hand.raised.fill"), palette::mutedText);
        finishedTitle_->setText(QStringLiteral("Denied"));
        finishedBody_->setText(
            QStringLiteral("Nothing was granted. The browser page will say the request was denied."));
    }

    const std::optional<QString> failure = connections_ ? connections_->approvalError() : std::nullopt;
    error_->setVisible(failure.has_value());
    error_->setText(failure.value_or(QString()));

    // A blocked field is disabled and cannot take the focus, and one that already has it is left
    // alone, so typing is not disturbed.
    if (entering && !blocked && isVisible() && !field_->hasFocus()) field_->setFocus(Qt::OtherFocusReason);
    // Last, because the visible page and the texts set above decide the height.
    fitHeight();
}

// The constructor fixes the width, so the wrapped texts leave only the height to fit.
void AgentApprovalView::fitHeight() { fitHeightToWidth(this); }

void AgentApprovalView::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Answers the application-wide change only. applyLook calls setPalette, which sends this
    // dialog a PaletteChange; reacting to that one would start applyLook again from inside itself.
    if (event->type() == QEvent::ApplicationPaletteChange) applyLook();
}

void AgentApprovalView::applyLook() {
    QPalette back = palette();
    back.setColor(QPalette::Window, color(palette::background));
    setPalette(back);
    for (QLabel* label : {entryTitle_, consentTitle_, finishedTitle_, cautionTitle_, cautionBody_})
        setTextRole(label, palette::text);
    for (QLabel* label : {entrySubtitle_, expiry_, finishedBody_}) setTextRole(label, palette::mutedText);
    setTextRole(warning_, palette::warning);
    setTextRole(error_, palette::alert);
    QPalette fieldLook = field_->palette();
    fieldLook.setColor(QPalette::Text, color(palette::text));
    // Lets the surface of the box around the field show through.
    fieldLook.setColor(QPalette::Base, Qt::transparent);
    fieldLook.setColor(QPalette::PlaceholderText, color(palette::mutedText, 0.6));
    field_->setPalette(fieldLook);
    applyLinkLook(cancel_, palette::mutedText);
    applyFilledLook(continue_, palette::accent);
    applyBorderedLook(deny_, palette::alert);
    applyFilledLook(approve_, palette::accent);
    applyFilledLook(done_, palette::accent);
    cautionSymbol_->refresh();
    finishedSymbol_->refresh();
    // Permission rows come and go with the request, so they are looked up at this moment; before
    // the first request there are none.
    for (SymbolLabel* symbol : permissionSymbols()) symbol->refresh();
    for (QLabel* text : permissionTexts())
        setTextRole(text, text->property(kApprovalUnrecognisedProperty).toBool() ? palette::alert : palette::text);
}

}  // namespace ui::agents

#include "moc_AgentApprovalView.cpp"  // meta-object code, compiled with this file
