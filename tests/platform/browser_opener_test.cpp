// Opening the sign-in page in the browser: xdg-open's own failure reaches the
// caller, so a desktop without a browser is told at once.
#include "platform/BrowserOpener.h"
#include "support/TestSupport.h"

#include <QFile>

#include <gtest/gtest.h>

#include <optional>

namespace {

TEST(BrowserOpener, TheOpenersFailureIsReported) {
    testsupport::TempDir dir;
    // Writes a small executable that stands in for xdg-open. The file is closed before use,
    // because Linux refuses to run one still open for writing. The open is checked with EXPECT
    // since ASSERT cannot be used in a lambda that returns a value.
    const auto script = [&](const char* name, const char* body) {
        const QString path = dir.file(QString::fromLatin1(name));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("#!/bin/sh\n") + body + "\n");
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        return path;
    };
    struct Case {
        const char* name;
        QString program;
        QString reason;
    };
    // Statuses 3 and 4 have wordings of their own, any other such as 1 is quoted by number, and a
    // program that cannot start is named by its path.
    const Case cases[] = {
        {"no browser", script("nobrowser", "exit 3"), QStringLiteral("no web browser was found on this computer")},
        {"the browser failed", script("failed", "exit 4"), QStringLiteral("the web browser did not open the page")},
        {"another status", script("other", "exit 1"), QStringLiteral("xdg-open ended with status 1")},
        {"no opener", dir.file(QStringLiteral("missing")),
         dir.file(QStringLiteral("missing")) + QStringLiteral(" could not be started")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty until the callback runs, so a missing report differs from an empty reason.
        std::optional<QString> failure;
        platform::openInBrowser(
            QUrl(QStringLiteral("https://accounts.example/o?state=s")), [&](const QString& why) { failure = why; },
            c.program);
        ASSERT_TRUE(testsupport::waitUntil([&] { return failure.has_value(); }, 10000));
        EXPECT_EQ(*failure, c.reason);
    }
}

}  // namespace
