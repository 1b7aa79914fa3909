// The two agent sheets in each of their states, over a coordinator whose
// server answers from a table in this process: a request listed as hanging
// waits until the picture is taken.
#include "Screens.h"
#include "agents/AgentConnectionsCoordinator.h"
#include "core/Clock.h"
#include "server/SyncTransport.h"
#include "ui/agents/AgentApprovalView.h"
#include "ui/agents/AgentSetupInstructionsView.h"
#include "ui/common/Look.h"

#include <QApplication>
#include <QCoroSignal>
#include <QDateTime>
#include <QLineEdit>
#include <QMap>
#include <QSet>
#include <QTimeZone>

#include <memory>

namespace screens {

namespace {

// Both the virtual clock and the expiry times in the lookup replies are based on this, so the
// pictures do not depend on the day they are taken.
const core::Date kAgentScreensNow = core::Date::fromUnix(1773144000);  // 10 March 2026, 12:00 UTC

// The maker's server as the sheets reach it: "METHOD path" -> answer.
class DemoAgentTransport final : public server::SyncTransport {
public:
    // A request with no entry here gets the 404 reply at the end of send().
    QMap<QString, server::SyncResponse> answers;
    QSet<QString> hanging;
    // Serves only for its destroyed signal, which releases every send() that is waiting on it.
    std::unique_ptr<QObject> gate = std::make_unique<QObject>();

    // Hanging is checked before the answers, so a key in both waits. The deciding picture relies
    // on this: its approve request has a 200 reply in the table and still hangs.
    QCoro::Task<server::SyncResponse> send(server::SyncRequest request,
                                           std::shared_ptr<core::HttpCancellation>) const override {
        const QString key = request.method + QLatin1Char(' ') + request.path;
        if (hanging.contains(key)) {
            // Until the picture has been taken and the gate goes.
            QObject* waitOn = gate.get();
            // The coroutine suspends here and gives control back to the event loop, so the sheet
            // can be drawn with its request still open. The reply after the wait is built from
            // constants and reads none of the tables.
            co_await qCoro(waitOn, &QObject::destroyed);
            co_return server::SyncResponse{503, QString()};
        }
        co_return answers.value(key, server::SyncResponse{404, QStringLiteral(R"({"error":"not_found"})")});
    }
};

// One world serves one picture. Both screen functions declare it before their sheet, so the sheet,
// which is given references to the coordinator and the clock, is destroyed first.
struct DemoAgentWorld {
    std::shared_ptr<DemoAgentTransport> transport = std::make_shared<DemoAgentTransport>();
    core::VirtualClock clock{kAgentScreensNow};
    // The factory holds its own shared pointer to the transport, so every client it makes reaches
    // the same tables, including answers added after the coordinator was built.
    std::unique_ptr<agents::AgentConnectionsCoordinator> coordinator =
        std::make_unique<agents::AgentConnectionsCoordinator>([t = transport] { return agents::AgentGrantClient(t); });

    ~DemoAgentWorld() {
        // The coordinator first, so the hanging replies it awaited find it gone.
        coordinator.reset();
        // The transport is shared and may outlive this struct, so the gate is ended explicitly
        // instead of being left to the transport's destructor.
        transport->gate.reset();
    }
    // A second answer for the same key replaces the first.
    void answer(const QString& key, int status, const QString& body) { transport->answers.insert(key, {status, body}); }
    void hang(const QString& key) { transport->hanging.insert(key); }
};

// These must match the key send() builds, character for character: method, one space, path. A
// mismatch would fall through to the 404.
const QString kAgentLookupKey = QStringLiteral("POST /oauth/pairing/lookup");
const QString kAgentApproveKey = QStringLiteral("POST /oauth/pairing/approve");
const QString kAgentResourceKey = QStringLiteral("GET /.well-known/oauth-protected-resource");

// A backdrop in the window colour, dimmed under the sheet.
QImage agentSheetPicture(QWidget& sheet) {
    QImage base(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    base.fill(ui::common::color(core::theme::palette::surface));
    return composed(base, grab(sheet));
}

enum class SetupShot { busy, list, error };

// The reply is set up before the sheet exists, so a request made as early as its construction
// finds it. The busy picture hangs the request instead.
QImage agentSetupScreen(SetupShot shot) {
    DemoAgentWorld world;
    if (shot == SetupShot::busy) world.hang(kAgentResourceKey);
    if (shot == SetupShot::list)
        world.answer(kAgentResourceKey, 200, QStringLiteral(R"({"resource":"https://mcp.quillmere.ai/mcp"})"));
    if (shot == SetupShot::error)
        world.answer(kAgentResourceKey, 503, QStringLiteral(R"({"error":"The connector is down for maintenance."})"));
    ui::agents::AgentSetupInstructionsView sheet(*world.coordinator, world.clock);
    sheet.show();
    // Busy passes at once, since its request stays open until the world is torn down. The other
    // two wait for the URL or the error to arrive.
    waitUntil([&] {
        return shot == SetupShot::busy || world.coordinator->connectorURL() || world.coordinator->connectorError();
    });
    // The first command just copied.
    if (shot == SetupShot::list && !sheet.copyButtons().isEmpty()) sheet.copyButtons()[0]->click();
    // The picture is taken before the locals are destroyed, so a hanging request is still open
    // while the sheet is grabbed.
    return agentSheetPicture(sheet);
}

// The value decides how far agentApprovalScreen goes. Empty, typed, blocked and mirrorOff never
// submit a code; checking stops right after submitting; the consent and error shots stop once the
// lookup is answered; deciding, approved and denied go on to a decision.
enum class ApprovalShot {
    empty,
    typed,
    checking,
    consentKnown,
    consentUnknown,
    deciding,
    approved,
    denied,
    error,
    blocked,
    mirrorOff
};

// Without an expiry the field is left out altogether. With 570 seconds it becomes
// 2026-03-10T12:09:30Z, nine and a half minutes after the fixed clock time. The scope is inserted
// unescaped, so it must hold no quotes or backslashes.
QString demoLookupBody(const QString& scope, std::optional<double> expiresInSeconds) {
    QString body =
        QStringLiteral(R"({"requestId":"req-1","clientName":"Claude Code","scope":")") + scope + QStringLiteral("\"");
    if (expiresInSeconds) {
        const QDateTime at =
            QDateTime::fromSecsSinceEpoch(qint64(kAgentScreensNow.unixSeconds() + *expiresInSeconds), QTimeZone::utc());
        body += QStringLiteral(R"(,"expiresAt":")") + at.toString(Qt::ISODate) + QStringLiteral("\"");
    }
    return body + QLatin1Char('}');
}

QImage agentApprovalScreen(ApprovalShot shot) {
    using Kind = agents::AgentApproval::Kind;
    DemoAgentWorld world;
    const bool unknown = shot == ApprovalShot::consentUnknown;
    if (shot == ApprovalShot::checking) world.hang(kAgentLookupKey);
    // The unknown case adds a second scope and an expiry; the others ask for transcripts:read
    // alone with no expiry.
    world.answer(kAgentLookupKey, 200,
                 unknown ? demoLookupBody(QStringLiteral("transcripts:read calendar:write"), 9 * 60 + 30)
                         : demoLookupBody(QStringLiteral("transcripts:read"), std::nullopt));
    // Must come after the general lookup answer, which would otherwise replace it.
    if (shot == ApprovalShot::error) world.answer(kAgentLookupKey, 404, QStringLiteral(R"({"error":"not_found"})"));
    if (shot == ApprovalShot::deciding) world.hang(kAgentApproveKey);
    world.answer(kAgentApproveKey, 200, QStringLiteral(R"({"clientName":"Claude Code"})"));
    world.answer(QStringLiteral("GET /oauth/grants"), 200, QStringLiteral(R"({"grants":[]})"));

    ui::agents::AgentApprovalView::Inputs inputs;
    if (shot == ApprovalShot::blocked)
        inputs.blockedBySync =
            QStringLiteral("Finish setting up sync on this computer first - agents read your meetings through it.");
    inputs.mirrorEnabled = shot != ApprovalShot::mirrorOff;
    ui::agents::AgentApprovalView sheet(*world.coordinator, std::move(inputs), world.clock);
    sheet.show();
    QLineEdit* field = sheet.codeField();
    const auto type = [field](const QString& text) {
        field->setText(text);
        // setText does not emit textEdited, which Qt keeps for the user's own typing, so it is
        // emitted by hand for the sheet to react as it would to keys.
        Q_EMIT field->textEdited(text);
    };
    if (shot == ApprovalShot::typed) type(QStringLiteral("QK7M-3P"));
    if (shot != ApprovalShot::empty && shot != ApprovalShot::typed && shot != ApprovalShot::blocked &&
        shot != ApprovalShot::mirrorOff) {
        // The code does not choose the reply, since send() looks only at method and path; the
        // error picture fails because of the 404 set above.
        type(shot == ApprovalShot::error ? QStringLiteral("AAAA-BBBB") : QStringLiteral("QK7M-3PXR"));
        sheet.submit();
        // Checking skips the wait because its lookup hangs and neither end state would come.
        if (shot != ApprovalShot::checking)
            waitUntil([&] {
                const Kind kind = world.coordinator->approval().kind;
                // Entering alone does not end the wait; it counts only together with an error, as
                // the sign of a failed lookup.
                return kind == Kind::confirming || (kind == Kind::entering && world.coordinator->approvalError());
            });
    }
    if (shot == ApprovalShot::deciding || shot == ApprovalShot::approved || shot == ApprovalShot::denied) {
        // The lookup succeeds for these three shots, so the wait above has ended in confirming
        // before the decision is made.
        world.coordinator->decide(shot != ApprovalShot::denied);
        // Deciding leaves its approve request hanging, so there is no outcome to wait for.
        if (shot != ApprovalShot::deciding)
            waitUntil([&] {
                const Kind kind = world.coordinator->approval().kind;
                return kind == Kind::approved || kind == Kind::denied;
            });
    }
    return agentSheetPicture(sheet);
}

}  // namespace

// Nothing is built until an entry's function is called, and each call makes its own world, so the
// pictures share no state and can be taken in any order.
std::vector<Screen> agentScreens() {
    return {
        {QStringLiteral("agent-setup-busy"), [] { return agentSetupScreen(SetupShot::busy); }},
        {QStringLiteral("agent-setup-list"), [] { return agentSetupScreen(SetupShot::list); }},
        {QStringLiteral("agent-setup-error"), [] { return agentSetupScreen(SetupShot::error); }},
        {QStringLiteral("agent-approval-empty"), [] { return agentApprovalScreen(ApprovalShot::empty); }},
        {QStringLiteral("agent-approval-typed"), [] { return agentApprovalScreen(ApprovalShot::typed); }},
        {QStringLiteral("agent-approval-checking"), [] { return agentApprovalScreen(ApprovalShot::checking); }},
        {QStringLiteral("agent-approval-consent"), [] { return agentApprovalScreen(ApprovalShot::consentKnown); }},
        {QStringLiteral("agent-approval-consent-unknown"),
         [] { return agentApprovalScreen(ApprovalShot::consentUnknown); }},
        {QStringLiteral("agent-approval-deciding"), [] { return agentApprovalScreen(ApprovalShot::deciding); }},
        {QStringLiteral("agent-approval-approved"), [] { return agentApprovalScreen(ApprovalShot::approved); }},
        {QStringLiteral("agent-approval-denied"), [] { return agentApprovalScreen(ApprovalShot::denied); }},
        {QStringLiteral("agent-approval-error"), [] { return agentApprovalScreen(ApprovalShot::error); }},
        {QStringLiteral("agent-approval-blocked"), [] { return agentApprovalScreen(ApprovalShot::blocked); }},
        {QStringLiteral("agent-approval-mirror-off"), [] { return agentApprovalScreen(ApprovalShot::mirrorOff); }},
    };
}

}  // namespace screens
