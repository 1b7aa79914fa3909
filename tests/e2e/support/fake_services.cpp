// The outside services of the end-to-end desktop, on loopback: the token
// server and the attested language model of tests/fakes, and on the token
// server the agent mirror's routes with one connected agent, so a signed-in
// program mirrors its meetings there. Prints where they
// are ("token-server <url>", "attested-endpoint <url>", "publisher-key <hex>"),
// then "ready", and serves until it is terminated.
#include "fakes/FakeAgentServer.h"
#include "fakes/FakeLlmServer.h"

#include <QCoreApplication>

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
    llm.chatReplies = {fakes::FakeLlmServer::ChatReply{}};
    llm.chatReplies[0].text = QStringLiteral("### Budget review\n\n- The team went through the budget.");
    std::printf("token-server %s\n", qPrintable(llm.tokenServer().toString()));
    std::printf("attested-endpoint %s\n", qPrintable(llm.endpoint().toString()));
    std::printf("publisher-key %s\n", qPrintable(llm.publisherKeyHex()));
    std::printf("ready\n");
    std::fflush(stdout);
    return app.exec();
}
