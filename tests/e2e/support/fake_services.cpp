// The outside services of the end-to-end desktop, on loopback: the token
// server and the attested language model of tests/fakes, and on the token
// server the agent mirror's routes with one connected agent, so a signed-in
// program mirrors its meetings there; the pairing routes wait for the code
// "QK7M3PXR" of "E2E Desk Agent"; and the vault and record routes of
// encrypted sync, which take the program's session token. The model answers the chat's choice of
// meetings with the newest one and its answer with a quote of that meeting's
// first line (tests/e2e/chat_road.py seeds it); anything else gets a short
// summary. Prints where they
// are ("token-server <url>", "attested-endpoint <url>", "publisher-key <hex>"),
// then "ready", and serves until it is terminated.
#include "chat/ChatPrompt.h"
#include "fakes/FakeAgentServer.h"
#include "fakes/FakeLlmServer.h"
#include "fakes/FakeSyncServer.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    fakes::FakeLlmServer llm;
    if (!llm.isListening()) {
        std::fprintf(stderr, "fake-services: could not listen on loopback\n");
        return 1;
    }
    fakes::FakeAgentServer agents(llm.http());
    agents.addGrant(QStringLiteral("e2e-agent"));
    agents.addPairingRequest(QStringLiteral("QK7M3PXR"), QStringLiteral("E2E Desk Agent"));
    fakes::FakeSyncServer sync(llm.http());
    sync.acceptSessionTokens(true);
    llm.responder = [](const QJsonObject& body) {
        const QString system = body.value(QStringLiteral("messages"))
                                   .toArray()
                                   .first()
                                   .toObject()
                                   .value(QStringLiteral("content"))
                                   .toString();
        fakes::FakeLlmServer::ChatReply reply;
        if (system == chat::ChatPrompt::selectionSystemPrompt()) {
            reply.text = QStringLiteral("{\"sessions\": [1]}");
        } else if (system == chat::ChatPrompt::answerSystemPrompt()) {
            reply.text = QStringLiteral("The budget review is on the 24th.\n\n"
                                        "> [1] Ada: \"the budget review is on the 24th\"");
            reply.charsPerEvent = 6;
            reply.intervalMs = 5;
        } else {
            reply.text = QStringLiteral("### Budget review\n\n- The team went through the budget.");
        }
        return reply;
    };
    std::printf("token-server %s\n", qPrintable(llm.tokenServer().toString()));
    std::printf("attested-endpoint %s\n", qPrintable(llm.endpoint().toString()));
    std::printf("publisher-key %s\n", qPrintable(llm.publisherKeyHex()));
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
