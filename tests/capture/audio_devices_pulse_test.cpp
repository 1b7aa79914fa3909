// The device list on the real sound server of the test services (PulseAudio,
// and PipeWire's pulse server): a microphone loaded and unloaded by the test
// comes and goes with one signal each. Other tests load devices of their own
// at the same time, so only this test's device is counted.
#include "capture/AudioDeviceManager.h"
#include "platform/PulseTestTools.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

using capture::AudioDeviceManager;
using capture::AudioInputDevice;
using testsupport::waitUntil;

namespace {

bool listsDevice(const AudioDeviceManager& manager, const QString& uid) {
    const std::vector<AudioInputDevice>& devices = manager.devices();
    return std::any_of(devices.begin(), devices.end(), [&](const AudioInputDevice& d) { return d.uid == uid; });
}

int signalsFor(const QSignalSpy& spy, const QString& uid) {
    return int(std::count_if(spy.begin(), spy.end(), [&](const QList<QVariant>& arguments) {
        return arguments.at(0).value<AudioInputDevice>().uid == uid;
    }));
}

TEST(AudioDeviceManagerOnTheServer, ALoadedMicrophoneComesAndGoesWithOneSignalEach) {
    AudioDeviceManager manager;
    manager.start();
    ASSERT_TRUE(waitUntil([&] { return listsDevice(manager, QStringLiteral("testmic")); }, 10000));
    QSignalSpy added(&manager, &AudioDeviceManager::deviceAdded);
    QSignalSpy removed(&manager, &AudioDeviceManager::deviceRemoved);

    const QString name = pulsetest::uniqueName(QStringLiteral("devices_mic"));
    pulsetest::Module microphone(QStringLiteral("module-remap-source"),
                                 pulsetest::remapSourceArgs(QStringLiteral("meet"), name, QStringLiteral("LapelMic")));
    ASSERT_TRUE(microphone.loaded());
    ASSERT_TRUE(waitUntil([&] { return listsDevice(manager, name); }, 10000));
    waitUntil([] { return false; }, 500);  // the server's later change events for it
    EXPECT_EQ(signalsFor(added, name), 1);
    const auto device = std::find_if(manager.devices().begin(), manager.devices().end(),
                                     [&](const AudioInputDevice& d) { return d.uid == name; });
    ASSERT_NE(device, manager.devices().end());
    EXPECT_EQ(device->name, QStringLiteral("LapelMic"));

    microphone.unload();
    ASSERT_TRUE(waitUntil([&] { return !listsDevice(manager, name); }, 10000));
    waitUntil([] { return false; }, 500);
    EXPECT_EQ(signalsFor(removed, name), 1);
    EXPECT_EQ(signalsFor(added, name), 1);
    EXPECT_TRUE(listsDevice(manager, QStringLiteral("testmic")));
}

}  // namespace
