// Where the developer window's reports go: the Desktop, else the clipboard.
#include "core/Log.h"
#include "diagnostics/ReportDelivery.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

using diagnostics::ReportDelivery;

namespace {

// The file name is built from the prefix, the report's time in whole seconds and ".md", so a
// folder can be put in its way beforehand.
TEST(ReportDelivery, AFailedWriteGoesToTheClipboard) {
    testsupport::TempDir desktop;
    ASSERT_TRUE(QDir(desktop.path()).mkdir(QStringLiteral("p-100.md")));  // the name is taken by a folder
    QStringList copied;
    const ReportDelivery delivery([&] { return desktop.path(); }, [&](const QString& text) { copied << text; });
    // 100.9 becomes "100" with the fraction dropped, which is exactly the folder's name.
    EXPECT_EQ(delivery.deliver(QStringLiteral("text"), QStringLiteral("p-"), core::Date::fromUnix(100.9),
                               core::Log::summary()),
              QStringLiteral("Copied (couldn't write to Desktop)"));
    EXPECT_EQ(copied, QStringList({"text"}));
    // No folder stands at q-100.md, so the write succeeds and the empty clipboard callback is not
    // needed.
    EXPECT_EQ(
        ReportDelivery([&] { return desktop.path(); }, {})
            .deliver(QStringLiteral("text"), QStringLiteral("q-"), core::Date::fromUnix(100.9), core::Log::summary()),
        QStringLiteral("Wrote q-100.md"));
}

}  // namespace
