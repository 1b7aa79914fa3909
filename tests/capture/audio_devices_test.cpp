// Device list, selection, picker model and process diagnostics over the fake server.
#include "capture/AudioDeviceManager.h"
#include "capture/AudioDiagnostics.h"
#include "capture/DevicePickerModel.h"
#include "platform/PulseTestTools.h"
#include "support/FakeSoundServer.h"
#include "support/TestSupport.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace capture;
using namespace platform::audio;
using testsupport::waitUntil;

namespace {
// Waits out 50 ms on a condition that never holds. It is for checks that something did not happen,
// where there is no condition to wait for.
void settle() {
    waitUntil([] { return false; }, 50);
}
}  // namespace

// Two entries share id 3: the first one stays and "Other" goes, although their uids differ.
// "Alpha" (3) then comes before "alpha" (5), followed by "beta" (1) and "zeta" (7).
TEST(AudioDeviceHelpers, DropsRepeatedIdsAndSortsByNameThenId) {
    const std::vector<AudioInputDevice> in = {
        {7, "u7", "zeta"}, {3, "u3", "Alpha"}, {5, "u5", "alpha"}, {3, "u3b", "Other"}, {1, "u1", "beta"},
    };
    const std::vector<AudioInputDevice> expected = {
        {3, "u3", "Alpha"}, {5, "u5", "alpha"}, {1, "u1", "beta"}, {7, "u7", "zeta"}};
    EXPECT_EQ(AudioDeviceHelpers::normalized(in), expected);
}

TEST(AudioDeviceManager, ListsMicrophonesWithoutMonitorsAndFollowsChanges) {
    FakeSoundServer server;
    const auto headset = server.addSource("alsa_input.headset", "Headset Microphone", {48000, 1});
    const auto unnamed = server.addSource("alsa_input.unnamed", "", {44100, 2});
    server.addSource("alsa_input.dead", "No Channels", {48000, 0});
    server.addSink("speakers", "Speakers");  // its monitor is not a microphone
    server.setDefaultSource("alsa_input.headset");

    AudioDeviceManager manager(server);
    // Building the manager lists nothing; the devices arrive after start(), and not necessarily
    // before it returns, hence the wait below.
    EXPECT_TRUE(manager.devices().empty());
    manager.start();
    manager.start();  // listeners registered once
    EXPECT_TRUE(manager.running());
    // A device id is the server's source index plus one. The source without a description goes by
    // its uid, and that puts it first: "alsa_input" precedes "Headset" only when case is ignored.
    // The source with zero channels is left out.
    const std::vector<AudioInputDevice> expected = {{unnamed + 1, "alsa_input.unnamed", "alsa_input.unnamed"},
                                                    {headset + 1, "alsa_input.headset", "Headset Microphone"}};
    ASSERT_TRUE(waitUntil([&] { return manager.devices() == expected; }));
    EXPECT_EQ(manager.defaultDeviceID(), headset + 1);
    // The server's default and the user's choice are separate values: having a default does not
    // select it.
    EXPECT_EQ(manager.selectedDeviceID(), std::nullopt);

    // The spies are attached after the first listing, so they count just the changes made from
    // here on.
    QSignalSpy devicesChanged(&manager, &AudioDeviceManager::devicesChanged);
    QSignalSpy defaultChanged(&manager, &AudioDeviceManager::defaultDeviceIDChanged);
    const auto usb = server.addSource("alsa_input.usb", "USB Mic", {48000, 1});
    ASSERT_TRUE(waitUntil([&] { return manager.devices().size() == 3; }));
    EXPECT_GE(devicesChanged.count(), 1);
    server.setDefaultSource("alsa_input.usb");
    ASSERT_TRUE(waitUntil([&] { return manager.defaultDeviceID() == usb + 1; }));
    EXPECT_EQ(defaultChanged.count(), 1);
    // An empty default name ends as no default id at all, not as id 0.
    server.setDefaultSource("");
    ASSERT_TRUE(waitUntil([&] { return !manager.defaultDeviceID(); }));
}

TEST(AudioDeviceManager, UnpluggingTheSelectedMicrophoneClearsTheChoiceForGood) {
    FakeSoundServer server;
    server.addSource("a", "Built-in", {48000, 2});
    const auto usb = server.addSource("usb", "USB Mic", {48000, 1});
    AudioDeviceManager manager(server);
    manager.start();
    ASSERT_TRUE(waitUntil([&] { return manager.devices().size() == 2; }));
    // Selected before the spy exists, so the single signal counted further down is the one for
    // clearing the choice.
    manager.setSelectedDeviceID(usb + 1);
    QSignalSpy selectionChanged(&manager, &AudioDeviceManager::selectedDeviceIDChanged);

    server.addSource("other", "Other", {48000, 1});  // an unrelated change keeps the choice
    settle();
    EXPECT_EQ(manager.selectedDeviceID(), usb + 1);

    server.removeSource(usb);
    ASSERT_TRUE(waitUntil([&] { return !manager.selectedDeviceID(); }));
    EXPECT_EQ(selectionChanged.count(), 1);
    // The uid and name are those of the source just removed, and still the selection stays empty:
    // a returning microphone has to be chosen again by the user.
    server.addSource("usb", "USB Mic", {48000, 1});  // plugged back in
    settle();
    EXPECT_EQ(manager.selectedDeviceID(), std::nullopt);
}

// The cache follows the server's events, one signal per device that comes or
// goes, and never asks the server on the main thread: there a slow server
// would freeze the window for the length of a round trip.
TEST(AudioDeviceManager, FollowsTheServerFromItsEventsWithoutAskingOnTheMainThread) {
    FakeSoundServer server;
    const auto builtIn = server.addSource("builtin", "Built-in", {48000, 2});
    server.addSink("speakers", "Speakers");
    server.setDefaultSource("speakers.monitor");  // a monitor can be the default, though no microphone
    const quint32 monitorID = server.sourceByName("speakers.monitor")->index + 1;
    // The baseline is read after the setup and before the manager exists, so the comparison at the
    // end covers everything the manager does.
    const int queriesBefore = server.mainThreadQueries();

    AudioDeviceManager manager(server);
    QSignalSpy added(&manager, &AudioDeviceManager::deviceAdded);
    QSignalSpy removed(&manager, &AudioDeviceManager::deviceRemoved);
    QSignalSpy devicesChanged(&manager, &AudioDeviceManager::devicesChanged);
    QSignalSpy defaultChanged(&manager, &AudioDeviceManager::defaultDeviceIDChanged);
    manager.start();
    ASSERT_TRUE(waitUntil([&] { return manager.devices().size() == 1; }));
    // The default id may name a device that is missing from devices(), so looking it up in the
    // list can fail.
    EXPECT_EQ(manager.defaultDeviceID(), monitorID);
    const AudioInputDevice builtInDevice{builtIn + 1, "builtin", "Built-in"};
    // The spies were attached before start(), so they also see the first listing: a microphone
    // that was already there is announced like one plugged in later.
    ASSERT_EQ(added.count(), 1);
    EXPECT_EQ(added[0][0].value<AudioInputDevice>(), builtInDevice);

    const auto usb = server.addSource("usb", "USB Mic", {48000, 1});
    ASSERT_TRUE(waitUntil([&] { return added.count() == 2; }));
    const AudioInputDevice usbDevice{usb + 1, "usb", "USB Mic"};
    EXPECT_EQ(added[1][0].value<AudioInputDevice>(), usbDevice);
    EXPECT_EQ(manager.devices(), (std::vector<AudioInputDevice>{builtInDevice, usbDevice}));

    server.setSourceFormat(usb, {44100, 1});  // a change that leaves the list as it is
    server.setDefaultSource("usb");
    ASSERT_TRUE(waitUntil([&] { return manager.defaultDeviceID() == usb + 1; }));
    // One change for the built-in microphone and one for the USB one. Neither the new sample
    // format nor the new default touches the list, so neither may add a third.
    EXPECT_EQ(devicesChanged.count(), 2);

    server.removeSource(usb);
    ASSERT_TRUE(waitUntil([&] { return removed.count() == 1; }));
    // The signal still carries the id, uid and name of a source that the server no longer has.
    EXPECT_EQ(removed[0][0].value<AudioInputDevice>(), usbDevice);
    EXPECT_EQ(manager.devices(), std::vector<AudioInputDevice>{builtInDevice});
    EXPECT_EQ(manager.defaultDeviceID(), std::nullopt);  // the server dropped the default with it

    // A lost server takes every device with it; they come back with it.
    server.setReachable(false);
    ASSERT_TRUE(waitUntil([&] { return manager.devices().empty(); }));
    // The USB microphone earlier and now the built-in one.
    EXPECT_EQ(removed.count(), 2);
    server.setReachable(true);
    ASSERT_TRUE(waitUntil([&] { return manager.devices().size() == 1; }));
    // Built-in, USB, and the built-in one again: a device that returns with the server is
    // announced anew.
    EXPECT_EQ(added.count(), 3);

    // A burst of events ends in the server's state.
    std::vector<std::uint32_t> burst;
    // Sources b0 to b19 are added and the ten even ones removed with no wait between, so removals
    // can follow before the additions have been taken in. The ten odd ones and the built-in
    // microphone remain, which makes 11.
    for (int i = 0; i < 20; ++i) burst.push_back(server.addSource(QStringLiteral("b%1").arg(i), "Burst", {48000, 1}));
    for (int i = 0; i < 20; i += 2) server.removeSource(burst[std::size_t(i)]);
    ASSERT_TRUE(waitUntil([&] { return manager.devices().size() == 11; }));
    // The list may pass through 11 entries while it is still growing, so the size is checked again
    // once the remaining events have had time to arrive.
    settle();
    EXPECT_EQ(manager.devices().size(), 11u);

    // Covers the start, the single changes, the lost server and the burst together: one query from
    // the main thread anywhere among them fails here.
    EXPECT_EQ(server.mainThreadQueries(), queriesBefore);
    EXPECT_EQ(defaultChanged.count(), 3);  // the monitor, the USB microphone, none
}

// Both no id and id 0 mean the system default, which is why real ids start at one. A source
// without a description and an id the server does not know both fall back to the number, and that
// number is the id, not the source index.
TEST(AudioDeviceManager, DisplayNames) {
    FakeSoundServer server;
    const auto named = server.addSource("n", "Desk Mic", {48000, 1});
    const auto unnamed = server.addSource("u", "", {48000, 1});
    EXPECT_EQ(AudioDeviceManager::displayName(std::nullopt, server), "system default");
    EXPECT_EQ(AudioDeviceManager::displayName(0u, server), "system default");
    EXPECT_EQ(AudioDeviceManager::displayName(named + 1, server), "Desk Mic");
    EXPECT_EQ(AudioDeviceManager::displayName(unnamed + 1, server), QStringLiteral("device %1").arg(unnamed + 1));
    EXPECT_EQ(AudioDeviceManager::displayName(99u, server), "device 99");
}

TEST(DevicePickerModel, SystemDefaultFirstAndSelectionBothWays) {
    FakeSoundServer server;
    // Beta is added before Alpha, so the rows below can only match if they follow the sorted list
    // and not the order of arrival.
    const auto b = server.addSource("b", "Beta", {48000, 1});
    const auto a = server.addSource("a", "Alpha", {48000, 1});
    AudioDeviceManager manager(server);
    manager.start();
    ASSERT_TRUE(waitUntil([&] { return manager.devices().size() == 2; }));
    DevicePickerModel model(manager);
    EXPECT_EQ(DevicePickerModel::label(), "Input");
    // Two devices and the default entry in row 0, so a device's row is its place in the list plus
    // one. Row 0 answers the id role with an invalid QVariant, which keeps it apart from a real
    // id.
    ASSERT_EQ(model.rowCount(), 3);
    EXPECT_EQ(model.data(model.index(0)).toString(), "System Default");
    EXPECT_FALSE(model.data(model.index(0), DevicePickerModel::DeviceIdRole).isValid());
    EXPECT_EQ(model.data(model.index(1)).toString(), "Alpha");
    EXPECT_EQ(model.data(model.index(2), DevicePickerModel::DeviceIdRole).toUInt(), b + 1);
    EXPECT_EQ(model.currentRow(), 0);

    model.selectRow(1);
    // Row 1 is Alpha. The choice is kept in the manager: selecting a row sets it there, and
    // setting it there moves the current row, as the next lines check with Beta in row 2.
    EXPECT_EQ(manager.selectedDeviceID(), a + 1);
    manager.setSelectedDeviceID(b + 1);
    EXPECT_EQ(model.currentRow(), 2);
    model.selectRow(0);
    EXPECT_EQ(manager.selectedDeviceID(), std::nullopt);

    server.addSource("c", "Gamma", {48000, 1});
    EXPECT_TRUE(waitUntil([&] { return model.rowCount() == 4; }));
}

TEST(AudioDiagnostics, Descriptions) {
    EXPECT_EQ(AudioDiagnostics::describe(MicrophoneAuthorization::notDetermined), "not yet asked");
    EXPECT_EQ(AudioDiagnostics::describe(MicrophoneAuthorization::restricted), "restricted");
    EXPECT_EQ(AudioDiagnostics::describe(MicrophoneAuthorization::denied), "denied");
    EXPECT_EQ(AudioDiagnostics::describe(MicrophoneAuthorization::authorized), "authorized");
    // A value outside the named enumerators must still give a text, with its number in it.
    EXPECT_EQ(AudioDiagnostics::describe(static_cast<MicrophoneAuthorization>(7)), "unknown(7)");
    EXPECT_EQ(AudioDiagnostics::describe(SampleFormat{48000, 2}), "48000 Hz, 2 ch");
    // The rate is cut to a whole number, not rounded: 44100.7 would otherwise read 44101.
    EXPECT_EQ(AudioDiagnostics::describe(SampleFormat{44100.7, 1}), "44100 Hz, 1 ch");
}

TEST(AudioDiagnostics, WhoRecordsAMicrophoneAndWhoPlays) {
    FakeSoundServer server;
    const auto mic = server.addSource("mic", "Mic", {48000, 1});
    const auto speakers = server.addSink("speakers", "Speakers");
    const std::uint32_t monitor = server.sourceByName("speakers.monitor")->index;
    // Builds one client stream; `corked` marks a paused one and is off unless given.
    auto stream = [](std::uint32_t device, const QString& id, const QString& binary, std::optional<qint64> pid,
                     bool corked = false) {
        ClientStreamInfo info;
        info.deviceIndex = device;
        info.applicationId = id;
        info.processBinary = binary;
        info.processId = pid;
        info.corked = corked;
        return info;
    };
    server.addSourceOutput(stream(mic, "org.zoom", "zoom", 100));
    server.addSourceOutput(stream(mic, "", "firefox", 200));
    server.addSourceOutput(stream(mic, "", "firefox", 201));
    server.addSourceOutput(stream(mic, "", "", 300));                      // nobody we can name
    server.addSourceOutput(stream(mic, "ai.quillmere", "quillmere", 42));  // ourselves
    server.addSourceOutput(stream(mic, "org.paused", "paused", 400, true));
    server.addSourceOutput(stream(monitor, "obs", "obs", 500));  // records the speakers, not a microphone
    // Records one application's playback: PipeWire lists such a stream on no source.
    server.addSourceOutput(stream(ClientStreamInfo::kNoDevice, "org.recorder", "recorder", 700));
    // The application id is used where there is one, and the binary's name otherwise. The list is
    // sorted but keeps repeats, so processes 200 and 201 give "firefox" twice. Process 42 is left
    // out by its id, the paused stream because it is corked.
    EXPECT_EQ(AudioDiagnostics::processesCapturingInput(server, 42), (QStringList{"firefox", "firefox", "org.zoom"}));
    // With no process id to leave out, Quillmere's own recording is listed like the others.
    EXPECT_EQ(AudioDiagnostics::processesCapturingInput(server, std::nullopt),
              (QStringList{"ai.quillmere", "firefox", "firefox", "org.zoom"}));

    EXPECT_FALSE(AudioDiagnostics::isAnyProcessRenderingOutput(server, 42));
    server.addSinkInput(stream(speakers, "ai.quillmere", "quillmere", 42));
    server.addSinkInput(stream(speakers, "org.music", "music", 600, true));
    // Two streams exist on the speakers, but one belongs to the excluded process 42 and the other
    // is corked, so nobody else is playing.
    EXPECT_FALSE(AudioDiagnostics::isAnyProcessRenderingOutput(server, 42));
    EXPECT_TRUE(AudioDiagnostics::isAnyProcessRenderingOutput(server, std::nullopt));
    // Unlike in the recording list, a stream needs no name to count here. Without a process id it
    // cannot match 42 either, so it is not taken for our own.
    server.addSinkInput(stream(speakers, "", "", std::nullopt));  // unnamed: someone else
    EXPECT_TRUE(AudioDiagnostics::isAnyProcessRenderingOutput(server, 42));

    // The streams are still registered, but an unreachable server gives the same answers as an
    // idle one: an empty list and false. A caller cannot tell the two apart from these results.
    server.setReachable(false);
    EXPECT_TRUE(AudioDiagnostics::processesCapturingInput(server, 42).isEmpty());
    EXPECT_FALSE(AudioDiagnostics::isAnyProcessRenderingOutput(server, 42));
}
