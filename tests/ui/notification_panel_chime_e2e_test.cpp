// The card panel's chime, heard on the test sound server's speaker. A program
// of its own that runs alone: other tests play into the same speaker.
#include "platform/audio/SoundServer.h"
#include "support/PrintQString.h"
#include "support/TestSpeaker.h"
#include "support/TestSupport.h"
#include "ui/PanelTestSupport.h"
#include "ui/shell/NotificationPanel.h"

#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace {

using paneltest::panelPrompt;
using paneltest::quietBus;
using ui::shell::NotificationPanel;

TEST(NotificationPanelChime, EachNewCardIsHeardAndAReplacedOneIsNot) {
    platform::audio::SoundServer& sound = platform::audio::SoundServer::shared();
    if (!sound.isReachable()) GTEST_SKIP() << "no sound server";
    std::atomic<float> peak{0};
    std::unique_ptr<platform::audio::RecordStream> listen;
    try {
        listen = testsupport::listenToTestSpeaker(sound, [&](const float* samples, std::size_t frames) {
            float loudest = 0;
            for (std::size_t i = 0; i < frames; ++i) loudest = std::max(loudest, std::fabs(samples[i]));
            if (loudest > peak.load()) peak.store(loudest);
        });
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no speaker to listen to: " << e.what();
    }
    NotificationPanel::Options panelOptions;
    panelOptions.systemBus = quietBus();
    panelOptions.sessionBus = quietBus();
    panelOptions.translucent = false;
    panelOptions.offscreenCounts = true;
    NotificationPanel panel(std::move(panelOptions));
    QTest::qWait(200);
    peak.store(0);

    panel.present(panelPrompt("A"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return peak.load() > 0.05f; }, 5000));
    QTest::qWait(500);  // the chime is over
    peak.store(0);
    panel.present(panelPrompt("A", QStringLiteral("Call detected")));
    QTest::qWait(500);
    EXPECT_LT(peak.load(), 0.01f);
    // The stream rests between chimes and wakes for the next one.
    panel.present(panelPrompt("B"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return peak.load() > 0.05f; }, 5000));
    listen->close();
}

}  // namespace
