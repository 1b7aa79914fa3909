/*
 * Draws the AI Connections card from a plain value. A builder copies the two coordinators' state
 * into a model, free functions turn its values into sentences, and show() puts the result on
 * widgets that the constructor made once. After that only texts, visibility, enabling and the
 * grant rows change. Clicks leave through the actions handed in and alter nothing drawn by
 * themselves; the card moves on when a new model reaches show(). The grant id ties a row to its
 * grant, to the revoking and allowed sets, and to the action its buttons call.
 */
#include "ui/settings/AiConnectionsCard.h"

#include "agents/AgentConnectionsCoordinator.h"
#include "core/Clock.h"
#include "core/RelativeTime.h"
#include "ui/common/BusyIndicator.h"
#include "ui/settings/SettingsParts.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace ui::settings {

namespace {

namespace palette = core::theme::palette;
using MirrorKind = ::agents::AgentMirrorStatus::Kind;

// A widget that stacks rows with no spacing, as the card does.
QWidget* aiRowStack(QVBoxLayout*& rows) {
    // The widget is made without a parent, so the caller must place it in one; `rows` hands back
    // the layout to fill.
    auto* stack = new QWidget;
    rows = new QVBoxLayout(stack);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    return stack;
}

}  // namespace

// Takes a snapshot: the model keeps no pointer to either coordinator, so it has to be built again
// after a change. A null `connections` leaves hasConnections false and the grant fields at their
// defaults, and show() then hides the whole connect part.
AiConnectionsCardModel aiConnectionsModel(const ::agents::AgentMirrorCoordinator& mirror,
                                          const ::agents::AgentConnectionsCoordinator* connections,
                                          std::optional<QString> blockedBySync) {
    AiConnectionsCardModel m;
    m.mirrorEnabled = mirror.enabled();
    m.mirrorStatus = mirror.status();
    m.rejectedCount = mirror.rejectedCount();
    m.blockedBySync = std::move(blockedBySync);
    if (connections) {
        m.hasConnections = true;
        m.grants = connections->grants();
        m.loaded = connections->loaded();
        m.loadingGrants = connections->loadingGrants();
        m.grantsError = connections->grantsError();
        m.revoking = connections->revoking();
        m.allowedHere = connections->allowedHere();
    }
    return m;
}

std::optional<QString> mirrorBlockedBySync(SyncCardModel::Status status) {
    switch (status) {
    case SyncCardModel::Status::awaitingApproval:
        return QStringLiteral("Finish setting up sync on this computer first - only a device that can read your "
                              "notes may upload them.");
    case SyncCardModel::Status::revoked:
        return QStringLiteral("This computer was removed from your account, so it can't upload. Approve it again "
                              "from another device.");
    // A status added to the enum later lands here and counts as not blocking, without a compiler
    // warning.
    default: return std::nullopt;
    }
}

// A mirror that is switched off gets no line, whatever its status still holds. Done 3 of total 10
// gives "Uploading - 3 of 10."; a total below 1 drops the numbers. An up-to-date count of 0 takes
// the plural form, "0 sessions uploaded - up to date."
std::optional<QString> uploadedLine(bool enabled, const ::agents::AgentMirrorStatus& status) {
    if (!enabled) return std::nullopt;
    switch (status.kind) {
    case MirrorKind::backfilling:
        if (status.total < 1) return QStringLiteral("Uploading…");
        return QStringLiteral("Uploading - %1 of %2.").arg(status.done).arg(status.total);
    case MirrorKind::upToDate:
        if (status.count == 1) return QStringLiteral("1 session uploaded - up to date.");
        return QString::number(status.count) + QStringLiteral(" sessions uploaded - up to date.");
    case MirrorKind::blocked: return QStringLiteral("Uploads are paused.");
    case MirrorKind::retrying: return QStringLiteral("Uploads are paused - they'll continue on their own.");
    case MirrorKind::off: return std::nullopt;
    }
    // The switch has no default, so a compiler can warn when a new kind is left out; this return
    // covers a value that matches no case.
    return std::nullopt;
}

// Zero and negative counts give no line, and show() then hides the footnote. A count of 1 has its
// own sentence for the grammar, while 3 gives "3 notes were too large to upload and agents won't
// see them."
std::optional<QString> tooLargeLine(int rejectedCount) {
    if (rejectedCount < 1) return std::nullopt;
    if (rejectedCount == 1) return QStringLiteral("1 note was too large to upload and agents won't see it.");
    return QString::number(rejectedCount) + QStringLiteral(" notes were too large to ") +
           QStringLiteral("upload and agents won't see them.");
}

// Joins up to two parts and is never empty, because a grant without a last use still says that it
// hasn't read anything. Without a creation time the "Connected" part is left out and the line
// starts with the reading part, in lower case.
QString grantSubtitle(const ::agents::AgentGrant& grant, core::Date now) {
    using Style = core::RelativeTime::Style;
    QStringList parts;
    if (grant.createdAt)
        parts.append(QStringLiteral("Connected ") +
                     core::RelativeTime::phrase(*grant.createdAt, now, Style::abbreviated));
    if (grant.lastUsedAt)
        parts.append(QStringLiteral("last read ") +
                     core::RelativeTime::phrase(*grant.lastUsedAt, now, Style::abbreviated));
    else
        parts.append(QStringLiteral("hasn't read anything yet"));
    return parts.join(QStringLiteral(" · "));
}

// Puts the notice in front of the usual subtitle. A grant with neither time reads "Not allowed on
// this computer - nothing is uploaded for it yet · hasn't read anything yet".
QString notAllowedHereSubtitle(const ::agents::AgentGrant& grant, core::Date now) {
    return QStringLiteral("Not allowed on this computer - nothing is uploaded for it yet · ") +
           grantSubtitle(grant, now);
}

// Builds every fixed row once, including those that exclude each other, and leaves it to show() to
// pick the visible ones. The section owns the card as its QObject parent. The clock is held by
// reference and must outlive the card, since show() reads it every time.
AiConnectionsCard::AiConnectionsCard(SettingsSection& section, core::Clock& clock, Actions actions)
    : QObject(&section),
      section_(section),
      clock_(clock),
      actions_(std::move(actions)) {
    SettingsCard* card = section_.card();
    card->add(new SettingsRow(QStringLiteral("sparkles"), QStringLiteral("Transcripts for AI agents"),
                              QStringLiteral("Every note you record on this computer is uploaded to Quillmere so "
                                             "agents you connect below, like Claude Code, can read it. Notes you "
                                             "record incognito never leave this computer. iPhone calls are included "
                                             "only if you turn on AI Connections on your iPhone."),
                              nullptr));
    uploaded_ = card->add(new Footnote);
    syncBlock_ = card->add(new Footnote({}, Footnote::Tone::warning));
    tooLarge_ = card->add(new Footnote({}, Footnote::Tone::warning));
    blocked_ = card->add(new Footnote);
    blocked_->label()->setTone(palette::alert);

    // The connect rows and the agent list, present with the agent connections.
    QVBoxLayout* connect = nullptr;
    // One container holds everything that needs the agent connections, so show() can hide or show
    // it all with a single call.
    connectRows_ = card->add(aiRowStack(connect));
    connect->addWidget(rowDivider());
    show_ = new SettingsButton(QStringLiteral("Show"), palette::accent, SettingsButton::Style::link);
    connect->addWidget(new SettingsRow(QStringLiteral("terminal"), QStringLiteral("Setup instructions"),
                                       QStringLiteral("The exact command for Claude Code, Codex, Claude Desktop or "
                                                      "Cursor."),
                                       show_));
    connect->addWidget(rowDivider());
    enterCode_ = new SettingsButton(QStringLiteral("Enter code"), palette::accent);
    connect->addWidget(new SettingsRow(QStringLiteral("link.badge.plus"), QStringLiteral("Connect an agent"),
                                       QStringLiteral("Your agent opens a browser page with an eight-character "
                                                      "code. Enter it here to approve it."),
                                       enterCode_));
    connect->addWidget(rowDivider());
    QVBoxLayout* list = nullptr;
    // The grants get a stack of their own, so rebuildGrantRows() can empty its layout without
    // touching the dividers and status rows around it.
    grantList_ = aiRowStack(list);
    connect->addWidget(grantList_);
    noAgents_ = new SettingsRow(QStringLiteral("sparkles"), QStringLiteral("No agents connected"),
                                QStringLiteral("Nothing outside Quillmere can read your transcripts."), nullptr);
    connect->addWidget(noAgents_);
    checking_ = new SettingsRow(QStringLiteral("sparkles"), QStringLiteral("Checking connected agents…"), {},
                                new ui::common::BusyIndicator(14));
    connect->addWidget(checking_);
    cantCheck_ = new SettingsRow(QStringLiteral("questionmark.circle"), QStringLiteral("Can't check connected agents"),
                                 QStringLiteral("This computer hasn't been able to read the list, so it can't tell "
                                                "you whether an agent is connected."),
                                 nullptr);
    connect->addWidget(cantCheck_);
    grantsError_ = new Footnote({}, Footnote::Tone::warning);
    connect->addWidget(grantsError_);

    // An action may be left empty. Calling an empty std::function throws, so each handler tests it
    // first.
    QObject::connect(show_, &QPushButton::clicked, this, [this] {
        if (actions_.showSetup) actions_.showSetup();
    });
    QObject::connect(enterCode_, &QPushButton::clicked, this, [this] {
        if (actions_.showApproval) actions_.showApproval();
    });
    // New child widgets appear with their parent unless hidden, so the first drawing must happen
    // here, or the "Checking" and "No agents" rows would show together. The default model has no
    // connections, which hides the connect part until a real model arrives.
    show(model_);
}

// Takes the model by value, so passing model_ itself, as the constructor does, is fine.
void AiConnectionsCard::show(AiConnectionsCardModel model) {
    // Must be compared before model_ is overwritten on the next line. With no rows built it is
    // false, so an empty list runs a rebuild that has nothing to do.
    const bool sameGrants = model.grants == model_.grants && !grantRows_.isEmpty();
    model_ = std::move(model);
    const AiConnectionsCardModel& m = model_;

    const std::optional<QString> uploaded = uploadedLine(m.mirrorEnabled, m.mirrorStatus);
    uploaded_->setText(uploaded.value_or(QString()));
    uploaded_->setVisible(uploaded.has_value());
    syncBlock_->setText(m.blockedBySync.value_or(QString()));
    syncBlock_->setVisible(m.blockedBySync.has_value());
    const std::optional<QString> tooLarge = tooLargeLine(m.rejectedCount);
    tooLarge_->setText(tooLarge.value_or(QString()));
    tooLarge_->setVisible(tooLarge.has_value());
    // The sync sentence alone explains a block while it shows.
    const bool blocked = m.mirrorStatus.kind == MirrorKind::blocked && !m.blockedBySync;
    blocked_->setText(blocked ? m.mirrorStatus.reason : QString());
    blocked_->setVisible(blocked);

    // The rows inside are still brought up to date below while hidden, so they are right when the
    // container appears.
    connectRows_->setVisible(m.hasConnections);
    // Only the approval entry is shut while sync blocks uploading; the setup instructions stay
    // open to the user.
    enterCode_->setEnabled(!m.blockedBySync);

    // Grant rows are rebuilt only when the list changes, so a row's button
    // does not go away under the pointer while only its subtitle moves.
    if (!sameGrants) rebuildGrantRows();
    // Read once, so all rows measure their relative times from the same moment. The texts age
    // until the next call, as no timer runs here.
    const core::Date now = clock_.now();
    for (const GrantRow& r : std::as_const(grantRows_)) {
        const auto it = std::find_if(m.grants.cbegin(), m.grants.cend(),
                                     [&](const ::agents::AgentGrant& g) { return g.grantId == r.grantId; });
        const bool allowed = m.allowedHere.contains(r.grantId);
        if (it != m.grants.cend())
            r.row->setDescription(allowed ? grantSubtitle(*it, now) : notAllowedHereSubtitle(*it, now));
        // Revoking wins over the allowed state. A grant not allowed here shows both buttons, an
        // allowed one only "Disconnect", and one being revoked only the spinner, which also
        // prevents a second click.
        const bool revoking = m.revoking.contains(r.grantId);
        r.disconnect->setVisible(!revoking);
        r.allow->setVisible(!revoking && !allowed);
        r.spinner->setVisible(revoking);
    }
    // Exactly one of the next four widgets is set visible. A non-empty list wins, even during a
    // reload or after an error. When it is empty, loaded true gives "No agents connected"; loaded
    // false gives "Checking" while loading is true and "Can't check" otherwise. So "No agents" is
    // never claimed before a list was read.
    const bool any = !m.grants.isEmpty();
    grantList_->setVisible(any);
    noAgents_->setVisible(!any && m.loaded);
    checking_->setVisible(!any && !m.loaded && m.loadingGrants);
    cantCheck_->setVisible(!any && !m.loaded && !m.loadingGrants);
    grantsError_->setText(m.grantsError.value_or(QString()));
    grantsError_->setVisible(m.grantsError.has_value());
}

// Replaces every grant row with new ones made from model_.grants, so model_ must already hold the
// new list. The rows come out without subtitles or button states; show() sets those right after.
void AiConnectionsCard::rebuildGrantRows() {
    // The cast is unchecked and holds because aiRowStack() gave this widget a QVBoxLayout.
    auto* list = static_cast<QVBoxLayout*>(grantList_->layout());
    for (const GrantRow& r : std::as_const(grantRows_)) {
        if (r.divider) {
            r.divider->hide();
            r.divider->deleteLater();
        }
        // deleteLater() keeps a button alive if the rebuild is reached from its own click. The old
        // row stays a child until the event loop deletes it, so it is hidden now. Taking the
        // layout items out below deletes the items only, not their widgets.
        r.row->hide();
        r.row->deleteLater();
    }
    grantRows_.clear();
    while (list->count() > 0) delete list->takeAt(0);
    for (const ::agents::AgentGrant& grant : std::as_const(model_.grants)) {
        GrantRow r;
        r.grantId = grant.grantId;
        // grantRows_ grows at the end of each pass, so it is empty only for the first grant: three
        // grants get two dividers.
        if (!grantRows_.isEmpty()) {
            r.divider = rowDivider();
            list->addWidget(r.divider);
        }
        r.disconnect = new SettingsButton(QStringLiteral("Disconnect"), palette::warning);
        // The object name is the same in every row; the accessible description with the client's
        // name is what tells the buttons apart.
        r.disconnect->setObjectName(QStringLiteral("disconnect"));
        r.disconnect->setAccessibleDescription(grant.clientName);
        QFont small = r.disconnect->font();
        small.setPointSizeF(small.pointSizeF() * 0.9);
        r.disconnect->setFont(small);
        r.allow = new SettingsButton(QStringLiteral("Allow on this computer"), palette::accent);
        r.allow->setObjectName(QStringLiteral("allowHere"));
        r.allow->setAccessibleDescription(grant.clientName);
        r.allow->setFont(small);
        r.spinner = new ui::common::BusyIndicator(14);
        // The allow button goes in through the constructor; the other two are added to the same
        // row's controls, and show() decides which are seen.
        r.row = new SettingsRow(QStringLiteral("sparkles"), grant.clientName, {}, r.allow);
        r.row->setAccessibleName(grant.clientName);
        r.row->controls()->addWidget(r.disconnect);
        r.row->controls()->addWidget(r.spinner);
        list->addWidget(r.row);
        // The handlers capture a copy of the id, because `grant` refers into model_.grants, which
        // the next show() replaces.
        const QString id = grant.grantId;
        QObject::connect(r.disconnect, &QPushButton::clicked, this, [this, id] {
            if (actions_.revoke) actions_.revoke(id);
        });
        QObject::connect(r.allow, &QPushButton::clicked, this, [this, id] {
            if (actions_.allowHere) actions_.allowHere(id);
        });
        grantRows_.append(r);
    }
}

// Null means either that no row has this id or that the button is hidden. isHidden() tells whether
// the button itself was hidden, so the answer does not depend on the page being on screen.
SettingsButton* AiConnectionsCard::allowButton(const QString& grantId) const {
    for (const GrantRow& r : grantRows_)
        if (r.grantId == grantId) return r.allow->isHidden() ? nullptr : r.allow;
    return nullptr;
}

// The pointers last only until the next rebuild, which schedules the rows for deletion, so don't
// keep them across a show().
QList<SettingsRow*> AiConnectionsCard::grantRows() const {
    QList<SettingsRow*> out;
    for (const GrantRow& r : grantRows_) out.append(r.row);
    return out;
}

// Looks the row up as allowButton() does, but a grant not yet allowed here still has its button.
SettingsButton* AiConnectionsCard::disconnectButton(const QString& grantId) const {
    for (const GrantRow& r : grantRows_)
        if (r.grantId == grantId) return r.disconnect->isHidden() ? nullptr : r.disconnect;
    return nullptr;
}

}  // namespace ui::settings

#include "moc_AiConnectionsCard.cpp"  // meta-object code, compiled with this file
