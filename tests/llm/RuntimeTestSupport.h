#pragma once
// Runtime tests: a configuration pointing at the loopback fake, runtimes with
// short time limits, and folders of test-only scripts.
#include "fakes/FakeLlmServer.h"
#include "llm/AttestedConfig.h"
#include "llm/AttestedDriverConfig.h"
#include "llm/AttestedRuntime.h"
#include "llm/LlmTestSupport.h"

#include <QFile>

namespace llmtest {

inline llm::AttestedConfig configFor(const fakes::FakeLlmServer& fake, bool useDirectory = false) {
    llm::AttestedConfig config;
    config.endpoint = fake.endpoint();
    config.tokenServerBaseURL = fake.tokenServer();
    config.publisherKeyID = QStringLiteral("publisher-2026-05");
    config.publisherKeyHex = fake.publisherKeyHex();
    config.model = QStringLiteral("test/model");
    if (useDirectory) config.directoryURL = fake.directory();
    return config;
}

inline QString driverConfig(const fakes::FakeLlmServer& fake, bool stream = false, bool useDirectory = false,
                            const QString& jwt = QStringLiteral("jwt-test")) {
    return llm::attestedDriverConfig(configFor(fake, useDirectory), jwt,
                                     request(QStringLiteral("What was decided?"), stream).encoded());
}

// Short idle limits, so that a hang ends within a test.
inline llm::AttestedRuntime::Options quickOptions(std::int64_t idleMs = 800) {
    llm::AttestedRuntime::Options options;
    options.fetchTimeoutMs = idleMs;
    options.streamTimeoutMs = idleMs;
    return options;
}

// A folder of test-only scripts, written from the texts given.
class ScriptSet {
public:
    ScriptSet(const QString& host, const QString& core, const QString& session) {
        write(QStringLiteral("attested-host.js"), host);
        write(QStringLiteral("attested-core.js"), core);
        if (!session.isNull()) write(QStringLiteral("attested-session.js"), session);
    }
    QStringList folders() const { return {dir_.path()}; }
    llm::AttestedRuntime::Options options() const {
        llm::AttestedRuntime::Options o;
        o.scriptFolders = folders();
        return o;
    }

private:
    void write(const QString& name, const QString& text) {
        QFile file(dir_.file(name));
        if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write a test script");
        file.write(text.toUtf8());
    }
    testsupport::TempDir dir_;
};

}  // namespace llmtest
