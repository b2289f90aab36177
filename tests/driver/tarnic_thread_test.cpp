// The library bridge through the COM server: the library-served wheel is
// found on the library's simulated bus by container id, opened again and
// closed as the library device comes and goes, and reached through its RPM
// indicator by escape commands 2 and 3; the bridge's life follows the object
// count, also under the loader lock; its command queue.

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "driver/com_server.h"
#include "driver/device_id_registry.h"
#include "driver/ffdrv.h"
#include "driver/force_api.h"
#include "driver/input.h"
#include "driver/tarnic_thread.h"
#include "driver/vdevice.h"
#include "driver/vdevice_models.h"
#include "features/feature_807a_rpm_indicator.h"
#include "manager/ctarnic.h"
#include "manager/device_manager.h"
#include "manager/platform_bus.h"
#include "support/device_harness.h"
#include "support/job_probe.h"
#include "support/sim_bus.h"
#include "support/sim_hardware_device.h"
#include "support/sim_system.h"
#include "support/sim_win32_bus.h"
#include "support/sim_win32_system.h"

namespace {

using krff::test::MakeReport;
using krff::test::OutputReader;
using krff::test::Report;
using krff::test::SimulatedJoystick;
using krff::test::SimulatedJoystickSetup;
using krff::test::SimulatedSystem;
using krff::test::Words;
using tarnic::Byte;
using tarnic::test::eventually;
using tarnic::test::SimAnswer;
using tarnic::test::SimBus;
using tarnic::test::SimCall;
using tarnic::test::SimFeature;
using tarnic::test::SimHardwareDevice;
using tarnic::test::SimRule;
using namespace std::chrono_literals;

constexpr tarnic::u16 kRpmIndicator = 0x807A;
constexpr DWORD kExternalId = 3;
const GUID kWheelContainer = {0x0B1D6E00, 0x11, 0x22, {1, 3, 5, 7, 9, 11, 13, 15}};

// The wheel's RPM indicator as its firmware answers it.
struct RpmIndicator {
    Byte valueKind = 2;
    Byte infoByte = 0x5A;
    std::vector<Byte> leds{0x01, 0x02, 0x04};

    SimFeature Feature() const {
        SimFeature feature;
        feature.id = kRpmIndicator;
        const RpmIndicator self = *this;
        feature.functions[0] = [self](const SimCall&) {
            return SimAnswer::payload(
                {self.valueKind, self.infoByte, static_cast<Byte>(self.leds.size())});
        };
        feature.functions[1] = [self](const SimCall&) { return SimAnswer::payload(self.leds); };
        feature.functions[3] = [](const SimCall& c) { return SimAnswer::payload({c.param(0)}); };
        feature.functions[5] = [](const SimCall&) { return SimAnswer::payload(); };
        return feature;
    }
};

class LibraryBridge : public ::testing::Test {
public:
    void ReleaseDriver() {
        if (!driver_) return;
        driver_->DeviceID(0x800, kExternalId, 0, 0, nullptr);
        driver_->Release();
        driver_ = nullptr;
    }

protected:
    void SetUp() override {
        ASSERT_EQ(ServerCanUnloadNow(), S_OK) << "objects left over from another test";
        bus_ = SimBus::create();
        previousBus_ = tarnic::set_platform_bus_factory(
            [bus = bus_](std::shared_ptr<tarnic::DeviceManager>)
                -> std::shared_ptr<tarnic::IHardwareBus> { return bus; });
        // The next manager stands on the simulated bus.
        tarnic::g_tarnic.shutdown_and_reset();

        SimulatedJoystickSetup setup;
        setup.joystickId = static_cast<WORD>(kExternalId);
        setup.productId = 0xB10F;
        setup.containerId = kWheelContainer;
        joystick_ = &system_.Add(setup);
        reader_.emplace(*joystick_);
    }

    void TearDown() override {
        ReleaseDriver();
        tarnic::g_tarnic.shutdown_and_reset();
        tarnic::set_platform_bus_factory(previousBus_);
    }

    // The wheel's effect driver, which starts the bridge and the library.
    void MakeDriver() {
        driver_ = krff::test::MakeEffectDriver(CLSID_KRArdwin);
        ASSERT_NE(driver_, nullptr);
    }
    // The wheel announced: open at once.
    void OpenWheel() {
        ASSERT_EQ(driver_->DeviceID(0x800, kExternalId, 1, 0, nullptr), S_OK);
        ASSERT_EQ(reader_->Take(1), (std::vector<Report>{Opened()}));
    }
    void AnnounceWheel() {
        MakeDriver();
        OpenWheel();
    }

    // The library's side of the wheel: the same interface path as the
    // joystick, product id B10F, with the RPM indicator.
    std::shared_ptr<SimHardwareDevice> LibraryWheel(const RpmIndicator& rpm = {}) {
        SimHardwareDevice::Options options;
        options.path = joystick_->LibraryPath();
        options.product_id = 0xB10F;
        options.name = "Simulated wheel";
        auto wheel = SimHardwareDevice::create(options);
        wheel->firmware().add_feature(rpm.Feature());
        return wheel;
    }

    // Another joystick of the wheel's model (joystick id 4), in the container.
    SimulatedJoystick& AddWheelJoystick(const GUID& containerId) {
        SimulatedJoystickSetup setup;
        setup.joystickId = 4;
        setup.productId = 0xB10F;
        setup.containerId = containerId;
        return system_.Add(setup);
    }

    static Byte RpmIndex(const std::shared_ptr<SimHardwareDevice>& wheel) {
        return *wheel->firmware().index_of(kRpmIndicator);
    }

    // The wheel plugged and opened, its bind held in its first request until
    // released, however long.
    void OpenWheelWithItsBindHeld(const std::shared_ptr<SimHardwareDevice>& wheel) {
        bus_->plug(wheel);
        ASSERT_TRUE(eventually([] { return tarnic::g_tarnic.devices().size() == 1; }));
        tarnic::g_tarnic.devices()[0]->set_response_timeout(600000);
        wheel->add_rule(SimRule::hold().on(RpmIndex(wheel), 1));
        OpenWheel();
        ASSERT_TRUE(eventually([&] { return wheel->held_count() == 1; }));
    }

    HRESULT Escape(DWORD command, std::vector<BYTE> in, BYTE* out = nullptr, DWORD outSize = 0) {
        DIEFFESCAPE escape{};
        escape.dwSize = sizeof(escape);
        escape.dwCommand = command;
        escape.lpvInBuffer = in.data();
        escape.cbInBuffer = static_cast<DWORD>(in.size());
        escape.lpvOutBuffer = out;
        escape.cbOutBuffer = outSize;
        return driver_->Escape(kExternalId, 0, &escape);
    }

    // Escape command 3: the two information bytes, once the wheel was found.
    std::optional<std::vector<BYTE>> InfoBytes() {
        BYTE out[2] = {};
        if (Escape(3, Words({8, 1}), out, 2) != S_OK) return std::nullopt;
        return std::vector<BYTE>{out[0], out[1]};
    }

    // Escape command 2: selector, count, thresholds.
    HRESULT WriteThresholds(BYTE selector, const std::vector<DWORD>& thresholds) {
        std::vector<BYTE> in = Words({static_cast<DWORD>(12 + 4 * thresholds.size()), 1, 0});
        in[8] = selector;
        in[9] = static_cast<BYTE>(thresholds.size());
        for (DWORD t : thresholds) {
            const std::vector<BYTE> w = Words({t});
            in.insert(in.end(), w.begin(), w.end());
        }
        return Escape(2, in);
    }

    bool WaitForInfoBytes() {
        return eventually([&] { return InfoBytes().has_value(); });
    }

    CSimThread* SimThread() { return SimThreadOf(driver_); }
    DWORD RegistryId() { return RegistryIdOf(driver_); }
    static CSimThread* SimThreadOf(CFFDrv* driver) {
        return driver->Device(kExternalId)->GetSimThread();
    }
    static DWORD RegistryIdOf(CFFDrv* driver) {
        return static_cast<CVArdwinWheelDevice*>(driver->Device(kExternalId))->GetRegistryId();
    }
    // The library device the registry entry with the id is bound to.
    static std::shared_ptr<tarnic::IDevice> BoundTo(DWORD id) {
        DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
        DeviceIdRegistry::Entry* entry = g_deviceIdRegistry.FindById(id);
        return entry ? entry->GetDevice() : nullptr;
    }
    // The information bytes of the entry, once a bind read them.
    static std::optional<std::vector<BYTE>> InfoBytesOf(DWORD id) {
        BYTE out[2] = {};
        if (!g_deviceIdRegistry.GetInfoBytes(id, out)) return std::nullopt;
        return std::vector<BYTE>{out[0], out[1]};
    }
    // True once the bridge's worker has run every command queued before: a
    // command of its own queued now is taken only after them.
    static bool BridgeCaughtUp() {
        g_tarnicThread->PostCommand(TarnicThread::kNoOperation, 0xC0FFEE);
        return eventually([] { return g_tarnicThread->QueuedCommands() == 0; });
    }

    // The hi-res wheel's reports when its thread starts and stops.
    static Report Opened() { return MakeReport({0, 0x13}, 65); }
    static Report Closed() { return MakeReport({0, 0xF3}, 65); }

    std::shared_ptr<SimBus> bus_;
    tarnic::PlatformBusFactory previousBus_;
    SimulatedSystem system_;
    SimulatedJoystick* joystick_ = nullptr;
    std::optional<OutputReader> reader_;
    CFFDrv* driver_ = nullptr;
};

// Whether the joystick has taken the report since it had taken `since`
// reports, waiting for it a while.
bool TakesSince(const SimulatedJoystick& joystick, std::size_t since, const Report& report) {
    return eventually([&] {
        const std::vector<krff::test::RecordedReport> all = joystick.OutputReports();
        return std::any_of(all.begin() + std::min(since, all.size()), all.end(),
                           [&](const krff::test::RecordedReport& r) { return r.bytes == report; });
    });
}

// The requests a wheel took for one function of its RPM indicator.
std::vector<std::vector<Byte>> RequestsTo(const std::shared_ptr<SimHardwareDevice>& wheel,
                                          Byte index, Byte function) {
    std::vector<std::vector<Byte>> found;
    for (const tarnic::test::SimWrite& write : wheel->writes()) {
        const std::vector<Byte>& r = write.report;
        if (r.size() > 3 && r[2] == index && (r[3] >> 4) == function) found.push_back(r);
    }
    return found;
}

TEST_F(LibraryBridge, TheWheelIsBoundByContainerIdClosedWhenItLeavesAndOpenedAgain) {
    AnnounceWheel();
    EXPECT_TRUE(HasTarnicThread());
    EXPECT_EQ(InfoBytes(), std::nullopt) << "not found yet";
    // Taken, but with no wheel found the bridge has nowhere to send it.
    EXPECT_EQ(WriteThresholds(1, {100}), S_OK);

    RpmIndicator rpm;
    rpm.valueKind = 2;
    rpm.infoByte = 0x5A;
    auto wheel = LibraryWheel(rpm);
    bus_->plug(wheel);
    ASSERT_TRUE(WaitForInfoBytes());
    // The information byte, then the value kind.
    EXPECT_EQ(InfoBytes(), (std::vector<BYTE>{0x5A, 2}));
    const Byte index = RpmIndex(wheel);
    // The LED information, then the information.
    const std::size_t ledInfo = RequestsTo(wheel, index, 1).size();
    const std::size_t info = RequestsTo(wheel, index, 0).size();
    EXPECT_GE(ledInfo, 1u);
    EXPECT_GE(info, 1u);
    EXPECT_TRUE(RequestsTo(wheel, index, 5).empty()) << "the early thresholds went nowhere";
    // Open already, the wheel stays as it is.
    EXPECT_TRUE(reader_->Take(0).empty());
    EXPECT_NE(SimThread(), nullptr);

    // Escape command 2 reaches the wheel: mode 0, then the thresholds packed
    // as 8-bit values after the selector and the count.
    ASSERT_EQ(WriteThresholds(4, {10, 20, 0x130}), S_OK);
    ASSERT_TRUE(eventually([&] { return !RequestsTo(wheel, index, 5).empty(); }));
    const Byte swid = static_cast<Byte>(tarnic::g_tarnic.software_id() & 0x0F);
    const std::vector<Byte> setMode{0x10, 0xFF, index, static_cast<Byte>(0x30 | swid), 0x00};
    const std::vector<Byte> thresholds{
        0x11, 0xFF, index, static_cast<Byte>(0x50 | swid), 0x04, 0x03, 0x0A, 0x14, 0x30};
    const std::vector<std::vector<Byte>> modes = RequestsTo(wheel, index, 3);
    const std::vector<std::vector<Byte>> sent = RequestsTo(wheel, index, 5);
    ASSERT_EQ(modes.size(), 1u);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(modes[0], setMode);
    EXPECT_EQ(sent[0], thresholds);
    // In that order, after the reads of the bind.
    const std::vector<tarnic::test::SimWrite> writes = wheel->writes();
    const auto at = [&](const std::vector<Byte>& report) {
        return std::find_if(writes.begin(), writes.end(),
                            [&](const tarnic::test::SimWrite& w) { return w.report == report; });
    };
    EXPECT_LT(at(modes[0]), at(sent[0]));

    // The library device leaves: the wheel is closed; the bytes still answer.
    const std::size_t opens = system_.Observations().createFileCalls;
    ASSERT_TRUE(bus_->unplug(joystick_->LibraryPath()));
    ASSERT_TRUE(eventually([&] { return SimThread() == nullptr; }));
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));
    EXPECT_EQ(InfoBytes(), (std::vector<BYTE>{0x5A, 2}));
    {
        // The entry let go of the library device.
        DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
        DeviceIdRegistry::Entry* entry = g_deviceIdRegistry.FindById(RegistryId());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->GetDevice(), nullptr);
        EXPECT_EQ(entry->GetFeature(), nullptr);
    }

    // It comes back: bound again, with the new bytes, and the wheel's HID
    // device opened again.
    RpmIndicator changed;
    changed.valueKind = 3;
    changed.infoByte = 0x21;
    bus_->plug(LibraryWheel(changed));
    ASSERT_TRUE(eventually([&] { return SimThread() != nullptr; }));
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Opened()}));
    EXPECT_GT(system_.Observations().createFileCalls, opens);
    ASSERT_TRUE(eventually([&] { return InfoBytes() == std::vector<BYTE>{0x21, 3}; }));

    ReleaseDriver();
    EXPECT_FALSE(HasTarnicThread());
}

// The library's job thread announces its events to the bridge while the
// bridge waits for LED requests that the same job thread writes.
TEST_F(LibraryBridge, TheLedRequestsAndTheLibrarysJobThreadDoNotWaitForEachOther) {
    AnnounceWheel();
    auto wheel = LibraryWheel();
    bus_->plug(wheel);
    ASSERT_TRUE(WaitForInfoBytes());
    const Byte index = RpmIndex(wheel);
    wheel->add_rule(SimRule::hold().on(index, 3));
    ASSERT_EQ(WriteThresholds(4, {10}), S_OK);
    ASSERT_TRUE(eventually([&] { return wheel->held_count() == 1; }));

    SimHardwareDevice::Options other;
    other.path = "sim:hid#other";
    other.product_id = 0xB012;
    bus_->plug(other);
    ASSERT_TRUE(eventually([] { return tarnic::g_tarnic.devices().size() == 2; }));
    wheel->release_held();
    ASSERT_TRUE(eventually([&] { return !RequestsTo(wheel, index, 5).empty(); }));
}

TEST_F(LibraryBridge, AWheelThatIsThereBeforeItsDriverIsFoundByTheAttachCommand) {
    // The first factory starts the bridge and with it the library.
    IClassFactory* factory = nullptr;
    ASSERT_EQ(
        ServerGetClassObject(CLSID_KRArdwin, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
        S_OK);
    auto wheel = LibraryWheel();
    bus_->plug(wheel);
    ASSERT_TRUE(eventually([] { return tarnic::g_tarnic.devices().size() == 1; }));

    AnnounceWheel();
    factory->Release();
    ASSERT_TRUE(WaitForInfoBytes());
    EXPECT_EQ(InfoBytes(), (std::vector<BYTE>{0x5A, 2}));
    // Open already: not opened a second time.
    EXPECT_TRUE(reader_->Take(0).empty());
    EXPECT_EQ(system_.Observations().createFileCalls, 1);
}

// Two effect drivers of one wheel: two input objects, two registrations.
TEST_F(LibraryBridge, EveryRegistrationOfTheWheelIsBoundLetGoAndBoundAgain) {
    AnnounceWheel();
    struct Release {
        CFFDrv* driver;
        ~Release() {
            driver->DeviceID(0x800, kExternalId, 0, 0, nullptr);
            driver->Release();
        }
    } second{krff::test::MakeEffectDriver(CLSID_KRArdwin)};
    ASSERT_NE(second.driver, nullptr);
    ASSERT_EQ(second.driver->DeviceID(0x800, kExternalId, 1, 0, nullptr), S_OK);
    const DWORD ids[2] = {RegistryId(), RegistryIdOf(second.driver)};
    ASSERT_NE(ids[0], ids[1]);
    const auto bothOpen = [&] {
        return SimThread() != nullptr && SimThreadOf(second.driver) != nullptr;
    };

    for (int arrival = 0; arrival < 2; ++arrival) {
        SCOPED_TRACE(arrival);
        bus_->plug(LibraryWheel());
        ASSERT_TRUE(eventually([&] { return BoundTo(ids[0]) && BoundTo(ids[1]); }));
        EXPECT_EQ(BoundTo(ids[0]), BoundTo(ids[1]));
        ASSERT_TRUE(eventually(bothOpen));

        // Gone: neither keeps the device, and both wheels are closed.
        ASSERT_TRUE(bus_->unplug(joystick_->LibraryPath()));
        ASSERT_TRUE(eventually([&] {
            return !BoundTo(ids[0]) && !BoundTo(ids[1]) && SimThread() == nullptr &&
                   SimThreadOf(second.driver) == nullptr;
        }));
    }
}

// The bind's requests are the bridge's own: the last release abandons them
// instead of waiting for a wheel that does not answer.
TEST_F(LibraryBridge, TheLastReleaseCutsTheBindThatIsRunningShort) {
    MakeDriver();
    auto wheel = LibraryWheel();
    ASSERT_NO_FATAL_FAILURE(OpenWheelWithItsBindHeld(wheel));
    const DWORD id = RegistryId();

    std::atomic<bool> released{false};
    std::thread application([&] {
        ReleaseDriver();
        released = true;
    });
    // The entry goes at once: the bind holds no registry lock while it waits
    // for the wheel.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard<std::mutex> lock(g_deviceIdRegistry.GetLock());
        return g_deviceIdRegistry.FindById(id) == nullptr;
    }));
    const bool releasedInTime = eventually([&] { return released.load(); }, 15s);
    EXPECT_TRUE(releasedInTime) << "the release waited for the wheel's answer";
    EXPECT_EQ(wheel->held_count(), 1u) << "the answer never came";
    wheel->release_held();
    application.join();
    EXPECT_FALSE(HasTarnicThread());
    // Closed by DeviceID(end), never opened again by the late bind.
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));

    // A new object makes a new bridge, which finds the wheel still there.
    AnnounceWheel();
    EXPECT_TRUE(HasTarnicThread());
    ASSERT_TRUE(WaitForInfoBytes());
    EXPECT_EQ(InfoBytes(), (std::vector<BYTE>{0x5A, 2}));
}

// A wheel that takes the mode change without answering it, while it answers
// everything else: the library would retry the request for most of a minute.
TEST_F(LibraryBridge, TheLastReleaseAbandonsAnLedCommandTheWheelDoesNotAnswer) {
    AnnounceWheel();
    auto wheel = LibraryWheel();
    bus_->plug(wheel);
    ASSERT_TRUE(WaitForInfoBytes());
    const Byte index = RpmIndex(wheel);
    wheel->add_rule(SimRule::silence().on(index, 3).always());
    for (DWORD t : {10u, 20u, 30u})
        ASSERT_EQ(WriteThresholds(static_cast<BYTE>(t), {t}), S_OK);
    ASSERT_TRUE(eventually([&] { return !RequestsTo(wheel, index, 3).empty(); }));

    std::atomic<bool> released{false};
    std::thread application([&] {
        ReleaseDriver();
        released = true;
    });
    const bool releasedInTime = eventually([&] { return released.load(); }, 15s);
    application.join();
    EXPECT_TRUE(releasedInTime) << "the release waited for the library's retries";
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));
    EXPECT_FALSE(HasTarnicThread());
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);
    EXPECT_TRUE(RequestsTo(wheel, index, 5).empty());
    // The library let go of the device whose requests were abandoned: a new
    // bridge reaches the wheel again.
    EXPECT_TRUE(eventually([] { return tarnic::g_tarnic.current_manager() == nullptr; }));
    wheel->clear_rules();
    AnnounceWheel();
    ASSERT_TRUE(WaitForInfoBytes());
    ASSERT_EQ(WriteThresholds(4, {10}), S_OK);
    EXPECT_TRUE(eventually([&] { return !RequestsTo(wheel, index, 5).empty(); }));
}

// The bridge's worker held where nothing can cut it short (reading a
// container id): the last release still returns, and meanwhile another
// thread's DllGetClassObject is not held up by the bridge's end.
TEST_F(LibraryBridge, ABridgeThatTakesLongToEndHoldsNoReleaseAndNoFactory) {
    SimulatedJoystick& other =
        AddWheelJoystick(GUID{0x0B1D6E01, 0x11, 0x22, {2, 4, 6, 8, 10, 12, 14, 16}});
    const HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(entered, nullptr);
    ASSERT_NE(gate, nullptr);
    std::atomic<bool> armed{false};
    system_.onContainerIdRead = [&](const SimulatedJoystick& device) {
        if (!armed || &device != &other) return;
        SetEvent(entered);
        WaitForSingleObject(gate, 60000);
    };
    // The wheel is not found yet: an arrival is matched against its entry.
    AnnounceWheel();
    armed = true;
    SimHardwareDevice::Options options;
    options.path = other.LibraryPath();
    options.product_id = 0xB012;
    bus_->plug(options);
    ASSERT_EQ(WaitForSingleObject(entered, 20000), WAIT_OBJECT_0);

    std::atomic<bool> released{false};
    std::thread application([&] {
        ReleaseDriver();
        released = true;
    });
    ASSERT_TRUE(eventually([] { return ServerCanUnloadNow() == S_OK; }));
    std::atomic<bool> made{false};
    std::thread another([&] {
        IClassFactory* factory = nullptr;
        if (ServerGetClassObject(CLSID_KRArdwin, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory)) == S_OK)
            factory->Release();
        made = true;
    });
    const bool madeInTime = eventually([&] { return made.load(); }, 15s);
    const bool releasedInTime = eventually([&] { return released.load(); }, 15s);
    const bool stillHeld = WaitForSingleObject(gate, 0) == WAIT_TIMEOUT;
    SetEvent(gate);
    another.join();
    application.join();
    EXPECT_TRUE(stillHeld);
    EXPECT_TRUE(madeInTime) << "DllGetClassObject waited for the bridge to end";
    EXPECT_TRUE(releasedInTime) << "the release waited for the bridge to end";
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));
    // The worker left to finish ends alone; the next bridge finds the wheel.
    armed = false;
    bus_->plug(LibraryWheel());
    AnnounceWheel();
    EXPECT_TRUE(WaitForInfoBytes());
    ReleaseDriver();
    system_.onContainerIdRead = nullptr;
    CloseHandle(gate);
    CloseHandle(entered);
}

// The LED commands run on a thread of their own: a wheel that leaves them
// unanswered holds up no other wheel's arrival.
TEST_F(LibraryBridge, AnotherWheelArrivesWhileTheFirstLeavesItsLedCommandsUnanswered) {
    AnnounceWheel();
    auto wheel = LibraryWheel();
    bus_->plug(wheel);
    ASSERT_TRUE(WaitForInfoBytes());
    const Byte index = RpmIndex(wheel);
    wheel->add_rule(SimRule::silence().on(index, 3).always());
    for (DWORD t : {10u, 20u, 30u})
        ASSERT_EQ(WriteThresholds(4, {t}), S_OK);
    ASSERT_TRUE(eventually([&] { return !RequestsTo(wheel, index, 3).empty(); }));

    // The second wheel: its own joystick, container and effect driver.
    SimulatedJoystick& second =
        AddWheelJoystick(GUID{0x0B1D6E02, 0x11, 0x22, {1, 1, 2, 3, 5, 8, 13, 21}});
    CFFDrv* secondDriver = krff::test::MakeEffectDriver(CLSID_KRArdwin);
    ASSERT_NE(secondDriver, nullptr);
    ASSERT_EQ(secondDriver->DeviceID(0x800, 4, 1, 0, nullptr), S_OK);
    SimHardwareDevice::Options options;
    options.path = second.LibraryPath();
    options.product_id = 0xB10F;
    auto secondWheel = SimHardwareDevice::create(options);
    RpmIndicator rpm;
    rpm.infoByte = 0x33;
    secondWheel->firmware().add_feature(rpm.Feature());
    bus_->plug(secondWheel);
    const auto secondInfo = [&]() -> std::optional<std::vector<BYTE>> {
        std::vector<BYTE> in = Words({8, 1});
        BYTE out[2] = {};
        DIEFFESCAPE escape{};
        escape.dwSize = sizeof(escape);
        escape.dwCommand = 3;
        escape.lpvInBuffer = in.data();
        escape.cbInBuffer = static_cast<DWORD>(in.size());
        escape.lpvOutBuffer = out;
        escape.cbOutBuffer = 2;
        if (secondDriver->Escape(4, 0, &escape) != S_OK) return std::nullopt;
        return std::vector<BYTE>{out[0], out[1]};
    };
    EXPECT_TRUE(eventually(
        [&] {
            return secondInfo() == std::vector<BYTE>{0x33, 2};
        },
        10s))
        << "the arrival waited behind the LED commands";
    // Its removal is handled as promptly.
    ASSERT_TRUE(bus_->unplug(second.LibraryPath()));
    EXPECT_TRUE(eventually(
        [&] { return secondDriver->Device(4) && !secondDriver->Device(4)->GetSimThread(); }, 10s))
        << "the removal waited behind the LED commands";

    secondDriver->DeviceID(0x800, 4, 0, 0, nullptr);
    secondDriver->Release();
}

// LED thresholds that wait behind a running LED command: a queued write whose
// LEDs a later one all writes again goes, and the later one keeps its place,
// so each LED ends with the value the application wrote last.
TEST_F(LibraryBridge, QueuedThresholdsLeaveEachLedWithTheValueWrittenLast) {
    struct Write {
        BYTE selector;
        std::vector<DWORD> thresholds;
    };
    struct Case {
        const char* name;
        std::vector<Write> queued;
        std::vector<Write> sent;
    };
    const std::vector<Case> cases{
        {"a wider write between two of one LED",
         {{4, {20}}, {4, {40, 41}}, {4, {30}}},
         {{4, {40, 41}}, {4, {30}}}},
        {"the same LEDs again, and a wider write over them",
         {{4, {20}}, {6, {40}}, {4, {30}}, {4, {30, 31}}},
         {{6, {40}}, {4, {30, 31}}}},
        {"a write from an earlier LED that covers a queued one",
         {{5, {50}}, {4, {40, 41, 42}}},
         {{4, {40, 41, 42}}}},
        {"overlapping writes that cover nothing",
         {{4, {20, 21}}, {5, {50, 51}}, {4, {30}}},
         {{4, {20, 21}}, {5, {50, 51}}, {4, {30}}}},
    };
    AnnounceWheel();
    auto wheel = LibraryWheel();
    bus_->plug(wheel);
    ASSERT_TRUE(WaitForInfoBytes());
    const Byte index = RpmIndex(wheel);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Whatever follows waits behind the mode change of the first write.
        ASSERT_TRUE(eventually([&] { return g_tarnicThread->QueuedCommands() == 0; }));
        wheel->clear_writes();
        wheel->add_rule(SimRule::hold().on(index, 3));
        ASSERT_EQ(WriteThresholds(1, {10}), S_OK);
        ASSERT_TRUE(eventually([&] { return wheel->held_count() == 1; }));
        for (const Write& w : c.queued)
            ASSERT_EQ(WriteThresholds(w.selector, w.thresholds), S_OK);
        wheel->release_held();

        std::vector<std::vector<Byte>> expected{{1, 1, 10}};
        for (const Write& w : c.sent) {
            std::vector<Byte> payload{w.selector, static_cast<Byte>(w.thresholds.size())};
            for (DWORD t : w.thresholds)
                payload.push_back(static_cast<Byte>(t));
            expected.push_back(payload);
        }
        std::vector<std::vector<Byte>> sent;
        eventually([&] {
            sent.clear();
            for (const std::vector<Byte>& r : RequestsTo(wheel, index, 5))
                if (r.size() >= 6u + r[5])
                    sent.push_back(std::vector<Byte>(r.begin() + 4, r.begin() + 6 + r[5]));
            return sent.size() >= expected.size();
        });
        EXPECT_EQ(sent, expected);
        wheel->clear_rules();
    }
}

TEST_F(LibraryBridge, TheLastReleaseWhileTheWheelArrivesEndsCleanly) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        AnnounceWheel();
        bus_->plug(LibraryWheel());
        ReleaseDriver();
        EXPECT_FALSE(HasTarnicThread());
        EXPECT_EQ(ServerCanUnloadNow(), S_OK);
        // However far the bind came, the wheel ends closed.
        const std::vector<Report> reports = reader_->Take(1);
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back(), Closed());
        {
            std::lock_guard<std::mutex> lock(g_deviceIdRegistry.GetLock());
            EXPECT_FALSE(g_deviceIdRegistry.HasUnboundEntry());
        }
        ASSERT_TRUE(bus_->unplug(joystick_->LibraryPath()));
    }
}

// The loader lock, taken as a DLL's load or unload holds it.
class LoaderLock {
public:
    LoaderLock() {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        lock_ = reinterpret_cast<Lock>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "LdrLockLoaderLock")));
        unlock_ = reinterpret_cast<Unlock>(
            reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "LdrUnlockLoaderLock")));
    }
    bool Available() const { return lock_ && unlock_; }
    // Runs `work` with the lock held, on the calling thread.
    void Hold(const std::function<void()>& work) const {
        ULONG_PTR cookie = 0;
        lock_(0, nullptr, &cookie);
        work();
        unlock_(0, cookie);
    }
    // Starts a thread of its own that runs `work` with the lock held; its
    // handle, or null.
    HANDLE HoldOnNewThread(std::function<void()> work) const {
        struct Start {
            const LoaderLock* loaderLock;
            std::function<void()> work;
        };
        auto* start = new Start{this, std::move(work)};
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](void* param) -> DWORD {
                const std::unique_ptr<Start> s(static_cast<Start*>(param));
                s->loaderLock->Hold(s->work);
                return 0;
            },
            start, 0, nullptr);
        if (!thread) delete start;
        return thread;
    }

private:
    using Lock = LONG(NTAPI*)(ULONG, ULONG*, ULONG_PTR*);
    using Unlock = LONG(NTAPI*)(ULONG, ULONG_PTR);
    Lock lock_ = nullptr;
    Unlock unlock_ = nullptr;
};

// A thread that holds the loader lock must not wait for another thread to
// end: an ending thread needs that lock.
TEST_F(LibraryBridge, ReleasedUnderTheLoaderLockTheBridgeIsNotWaitedFor) {
    const LoaderLock loaderLock;
    ASSERT_TRUE(loaderLock.Available());
    AnnounceWheel();
    bus_->plug(LibraryWheel());
    ASSERT_TRUE(WaitForInfoBytes());

    // Only the last release under the lock: closing the wheel waits for its
    // simulation thread.
    ASSERT_EQ(driver_->DeviceID(0x800, kExternalId, 0, 0, nullptr), S_OK);
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));
    HANDLE application = loaderLock.HoldOnNewThread([this] { ReleaseDriver(); });
    ASSERT_NE(application, nullptr);
    ASSERT_EQ(WaitForSingleObject(application, 30000), WAIT_OBJECT_0)
        << "the release waited for the bridge thread under the loader lock";
    CloseHandle(application);
    EXPECT_FALSE(HasTarnicThread());
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);

    // The old worker ends by itself; a new bridge finds the wheel again.
    AnnounceWheel();
    ASSERT_TRUE(WaitForInfoBytes());
}

// The retired bridge's worker still runs what was queued for it: an arrival
// that finds a registration made meanwhile binds nothing.
TEST_F(LibraryBridge, ABridgeLeftToFinishUnderTheLoaderLockBindsNothingMore) {
    const LoaderLock loaderLock;
    ASSERT_TRUE(loaderLock.Available());
    // A second interface of the same wheel, as the library finds it.
    SimulatedJoystick& second = AddWheelJoystick(kWheelContainer);
    // Another device, whose arrival holds the worker in the read of its
    // container id until the gate opens.
    SimulatedJoystickSetup otherSetup;
    otherSetup.joystickId = 6;
    otherSetup.productId = 0xB012;
    otherSetup.containerId = GUID{0x0B1D6E05, 0x11, 0x22, {5, 4, 3, 2, 1, 0, 1, 2}};
    SimulatedJoystick& other = system_.Add(otherSetup);
    // Shared with the hook, which may still run after the test.
    struct Gate {
        HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE open = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Gate() {
            CloseHandle(open);
            CloseHandle(entered);
        }
    };
    const auto gate = std::make_shared<Gate>();
    std::atomic<bool> armed{false};
    struct Unhook {
        SimulatedSystem& system;
        ~Unhook() { system.onContainerIdRead = nullptr; }
    } unhook{system_};
    system_.onContainerIdRead = [&armed, &other, gate](const SimulatedJoystick& device) {
        if (!armed || &device != &other) return;
        SetEvent(gate->entered);
        WaitForSingleObject(gate->open, 60000);
    };
    // Whatever fails, the worker is let go before the hook goes.
    struct Opener {
        HANDLE open;
        ~Opener() { SetEvent(open); }
    } opener{gate->open};

    // Unbound: the arrivals are matched against its entry.
    AnnounceWheel();
    armed = true;
    SimHardwareDevice::Options options;
    options.path = other.LibraryPath();
    options.product_id = 0xB012;
    bus_->plug(options);
    ASSERT_EQ(WaitForSingleObject(gate->entered, 20000), WAIT_OBJECT_0);
    // The other interface's arrival waits behind it.
    options.path = second.LibraryPath();
    options.product_id = 0xB10F;
    bus_->plug(options);
    // Listed once its arrival went out to the bridge.
    ASSERT_TRUE(eventually([] { return tarnic::g_tarnic.devices().size() == 2; }));
    ASSERT_GE(g_tarnicThread->QueuedCommands(), 1u);

    ASSERT_EQ(driver_->DeviceID(0x800, kExternalId, 0, 0, nullptr), S_OK);
    std::thread application([&] { loaderLock.Hold([this] { ReleaseDriver(); }); });
    application.join();
    EXPECT_FALSE(HasTarnicThread());

    // A registration of the wheel that no bridge serves.
    CInput input(GetModuleHandleW(nullptr));
    ASSERT_EQ(input.OpenDevice(kExternalId), S_OK);
    std::atomic<int> calls{0};
    const std::uint32_t id =
        g_deviceIdRegistry.Register(&input, [&](std::uint32_t, bool) { ++calls; });
    SetEvent(gate->open);
    // The worker ends once its queue is through, and the library with it.
    EXPECT_TRUE(eventually([] { return tarnic::g_tarnic.current_manager() == nullptr; }));
    EXPECT_EQ(BoundTo(id), nullptr);
    EXPECT_EQ(calls.load(), 0);
    EXPECT_TRUE(g_deviceIdRegistry.Remove(&input));
}

// A worker left to finish ends after a new bridge took the library over: it
// must not shut the library down under the new bridge.
TEST_F(LibraryBridge, AWorkerLeftToFinishLeavesTheLibraryToTheBridgeMadeSince) {
    const LoaderLock loaderLock;
    ASSERT_TRUE(loaderLock.Available());
    MakeDriver();
    auto wheel = LibraryWheel();
    // The worker is kept busy by a request the wheel does not answer.
    ASSERT_NO_FATAL_FAILURE(OpenWheelWithItsBindHeld(wheel));
    HANDLE oldWorker = OpenThread(SYNCHRONIZE, FALSE, g_tarnicThread->WorkerThreadId());
    ASSERT_NE(oldWorker, nullptr);

    ASSERT_EQ(driver_->DeviceID(0x800, kExternalId, 0, 0, nullptr), S_OK);
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));
    std::thread application([&] { loaderLock.Hold([this] { ReleaseDriver(); }); });
    application.join();
    EXPECT_FALSE(HasTarnicThread());
    // A new object at once: a new bridge, on the library the old worker left.
    AnnounceWheel();
    EXPECT_TRUE(HasTarnicThread());

    wheel->release_held();
    const DWORD ended = WaitForSingleObject(oldWorker, 60000);
    CloseHandle(oldWorker);
    ASSERT_EQ(ended, WAIT_OBJECT_0) << "the old worker did not end";

    // The wheel stays bound and open, and the new bridge reaches it.
    ASSERT_TRUE(eventually([&] { return BoundTo(RegistryId()) != nullptr; }));
    EXPECT_NE(tarnic::g_tarnic.current_manager(), nullptr);
    EXPECT_NE(SimThread(), nullptr);
    ASSERT_EQ(WriteThresholds(4, {10}), S_OK);
    EXPECT_TRUE(eventually([&] { return !RequestsTo(wheel, RpmIndex(wheel), 5).empty(); }));
}

// Holds the library's job thread, which makes every write to a device, in a
// write to the simulated device until the gate opens.
class WriteGate {
public:
    WriteGate() = default;
    ~WriteGate() {
        Open();
        if (hardware_) hardware_->on_write_taken(nullptr);
    }
    WriteGate(const WriteGate&) = delete;
    WriteGate& operator=(const WriteGate&) = delete;
    // True once a request to the device is held in its write.
    bool Hold(const std::shared_ptr<SimHardwareDevice>& hardware, tarnic::IDevice& device) {
        hardware_ = hardware;
        hardware->on_write_taken([events = events_](bool) {
            SetEvent(events->entered);
            WaitForSingleObject(events->open, 120000);
        });
        device.feature_by_type_async(typeid(tarnic::IFeature807ARpmIndicator)).ignore();
        return WaitForSingleObject(events_->entered, 20000) == WAIT_OBJECT_0;
    }
    void Open() const { SetEvent(events_->open); }

private:
    // Shared with the hook, which may still run after the gate is gone.
    struct Events {
        HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE open = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ~Events() {
            CloseHandle(entered);
            CloseHandle(open);
        }
    };
    const std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::shared_ptr<SimHardwareDevice> hardware_;
};

// One release shuts the library down for the first bridge and waits for the
// library's threads, which need the loader lock to end; meanwhile a thread
// that holds the loader lock releases a newer bridge. That release must not
// wait for the shutdown.
TEST_F(LibraryBridge, AReleaseUnderTheLoaderLockDoesNotWaitForAnotherReleasesShutdown) {
    const LoaderLock loaderLock;
    ASSERT_TRUE(loaderLock.Available());
    MakeDriver();
    SimHardwareDevice::Options options;
    options.path = "sim:hid#other";
    options.product_id = 0xB012;
    auto other = bus_->plug(options);
    ASSERT_TRUE(eventually([] { return tarnic::g_tarnic.devices().size() == 1; }));
    WriteGate gate;
    ASSERT_TRUE(gate.Hold(other, *tarnic::g_tarnic.devices()[0]));

    // The first bridge's last release: its shutdown of the library waits for
    // the job thread, with the manager already taken out.
    std::thread first([this] { ReleaseDriver(); });
    const bool shuttingDown =
        eventually([] { return tarnic::g_tarnic.current_manager() == nullptr; }, 20s);
    HANDLE newerWorker = nullptr;
    if (shuttingDown) {
        // A newer bridge, whose last release comes on a thread that holds
        // the loader lock.
        IClassFactory* factory = nullptr;
        if (ServerGetClassObject(CLSID_KRArdwin, IID_IClassFactory,
                                 reinterpret_cast<void**>(&factory)) == S_OK) {
            newerWorker = OpenThread(SYNCHRONIZE, FALSE, g_tarnicThread->WorkerThreadId());
            HANDLE releasing = loaderLock.HoldOnNewThread([factory] { factory->Release(); });
            EXPECT_NE(releasing, nullptr);
            if (releasing) {
                // Reported now: with the release waiting, nothing below ends.
                if (WaitForSingleObject(releasing, 30000) != WAIT_OBJECT_0)
                    ADD_FAILURE() << "the release under the loader lock waited for the shutdown";
                CloseHandle(releasing);
            }
        } else {
            ADD_FAILURE() << "no factory";
        }
    }
    gate.Open();
    first.join();
    ASSERT_TRUE(shuttingDown) << "the release did not shut the library down";
    EXPECT_FALSE(HasTarnicThread());
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);
    // The newer bridge's worker ends by itself once the shutdown is over.
    ASSERT_NE(newerWorker, nullptr);
    const DWORD ended = WaitForSingleObject(newerWorker, 60000);
    CloseHandle(newerWorker);
    ASSERT_EQ(ended, WAIT_OBJECT_0) << "the newer worker did not end";
    // A bridge made after it finds the wheel.
    bus_->plug(LibraryWheel());
    AnnounceWheel();
    EXPECT_TRUE(WaitForInfoBytes());
}

// DeviceID(end) closes the wheel and then deletes it; a bind that completes
// in between finds it without its thread, which must not open it again.
TEST_F(LibraryBridge, AWheelClosedByDirectInputIsNotOpenedAgainByABindThatCompletes) {
    MakeDriver();
    auto wheel = LibraryWheel();
    ASSERT_NO_FATAL_FAILURE(OpenWheelWithItsBindHeld(wheel));
    krff::test::EffectParams constant(0);
    DWORD handle = 0;
    ASSERT_EQ(driver_->DownloadEffect(kExternalId, 0, &handle, &constant.effect,
                                      DIEP_DURATION | DIEP_GAIN | DIEP_AXES | DIEP_DIRECTION |
                                          DIEP_TYPESPECIFICPARAMS),
              S_OK);
    ASSERT_EQ(driver_->StartEffect(kExternalId, handle, 0, 1), S_OK);
    ASSERT_FALSE(reader_->Take(1).empty()) << "the force";

    // What DeviceID(end) does first.
    ASSERT_EQ(driver_->Device(kExternalId)->Close(), S_OK);
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));
    const std::size_t closedAt = reader_->All().size();
    wheel->release_held();
    // The bind completes with the bytes read, and its callback runs on the
    // worker at once.
    ASSERT_TRUE(eventually([&] { return InfoBytesOf(RegistryId()).has_value(); }));
    ASSERT_TRUE(BridgeCaughtUp());
    EXPECT_NE(BoundTo(RegistryId()), nullptr);
    EXPECT_EQ(SimThread(), nullptr);
    ReleaseDriver();
    EXPECT_EQ(reader_->All().size(), closedAt) << "the wheel heard more after its close";
}

// The wheel is pulled out while the application keeps its device, and a
// rumble pad takes its joystick id; the wheel comes back under another id,
// or is listed as there only after the library found it. Its device opens the
// wheel or nothing, and the wheel once it is listed: the force still playing
// never goes to the pad.
class AWheelThatComesBack : public LibraryBridge, public ::testing::WithParamInterface<bool> {};

TEST_P(AWheelThatComesBack, OpensOnlyItselfNeverTheControllerUnderItsOldId) {
    const bool listedAgain = GetParam();
    AnnounceWheel();
    krff::test::EffectParams constant(0);
    DWORD handle = 0;
    ASSERT_EQ(driver_->DownloadEffect(kExternalId, 0, &handle, &constant.effect,
                                      DIEP_DURATION | DIEP_GAIN | DIEP_AXES | DIEP_DIRECTION |
                                          DIEP_TYPESPECIFICPARAMS),
              S_OK);
    ASSERT_EQ(driver_->StartEffect(kExternalId, handle, 0, 1), S_OK);
    // The force report of this wheel has byte 1 = 0x11.
    Report force;
    ASSERT_TRUE(eventually([&] {
        for (const Report& r : reader_->All())
            if (r.size() > 1 && r[1] == 0x11) force = r;
        return !force.empty();
    }));
    bus_->plug(LibraryWheel());
    ASSERT_TRUE(WaitForInfoBytes());

    // Pulled out: DirectInput and the library lose it, and it is closed.
    joystick_->Unplug();
    const std::size_t pulledAt = joystick_->OutputReports().size();
    ASSERT_TRUE(bus_->unplug(joystick_->LibraryPath()));
    ASSERT_TRUE(eventually([&] { return SimThread() == nullptr; }));

    // The pad is listed under the wheel's old id, the wheel under a new one.
    SimulatedJoystickSetup padSetup;
    padSetup.joystickId = static_cast<WORD>(kExternalId);
    padSetup.productId = 0xB101;
    padSetup.containerId = GUID{0x0B1D6E06, 0x11, 0x22, {6, 6, 6, 1, 2, 3, 4, 5}};
    const SimulatedJoystick& pad = system_.Add(padSetup);
    joystick_->SetJoystickId(5);
    if (listedAgain) joystick_->Plug();
    RpmIndicator back;
    back.infoByte = 0x21;
    bus_->plug(LibraryWheel(back));
    // Bound again; the callback of the bind has run once the worker caught up.
    ASSERT_TRUE(eventually([&] { return InfoBytes() == std::vector<BYTE>{0x21, 2}; }));
    ASSERT_TRUE(BridgeCaughtUp());

    if (!listedAgain) {
        EXPECT_EQ(SimThread(), nullptr);
        // DirectInput lists it only now: nothing more comes from the library,
        // yet the wheel must not stay without force.
        joystick_->Plug();
        EXPECT_TRUE(eventually([&] { return SimThread() != nullptr; }, 20s))
            << "the wheel stayed closed once DirectInput listed it";
    }
    ASSERT_NE(SimThread(), nullptr);
    EXPECT_EQ(driver_->Device(kExternalId)->GetInput()->GetJoystickId(), 5);
    EXPECT_TRUE(TakesSince(*joystick_, pulledAt, force)) << "the force plays on";
    EXPECT_TRUE(pad.OutputReports().empty()) << "the wheel's force went to the pad";
}

INSTANTIATE_TEST_SUITE_P(LibraryBridge, AWheelThatComesBack, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "UnderANewId" : "NotListedYet");
                         });

// One wheel's bind waits for an RPM indicator that does not answer; another
// wheel, pulled out and plugged in again meanwhile, is closed and opened
// again all the same.
TEST_F(LibraryBridge, AWheelPluggedBackIsReopenedWhileAnotherWheelsBindWaitsForItsIndicator) {
    MakeDriver();
    SimulatedJoystick& second =
        AddWheelJoystick(GUID{0x0B1D6E04, 0x11, 0x22, {2, 7, 1, 8, 2, 8, 1, 8}});
    OutputReader secondReader(second);
    struct Release {
        CFFDrv* driver;
        ~Release() {
            if (!driver) return;
            driver->DeviceID(0x800, 4, 0, 0, nullptr);
            driver->Release();
        }
    } secondDriver{krff::test::MakeEffectDriver(CLSID_KRArdwin)};
    ASSERT_NE(secondDriver.driver, nullptr);
    ASSERT_EQ(secondDriver.driver->DeviceID(0x800, 4, 1, 0, nullptr), S_OK);
    ASSERT_EQ(secondReader.Take(1), (std::vector<Report>{Opened()}));
    const DWORD secondId =
        static_cast<CVArdwinWheelDevice*>(secondDriver.driver->Device(4))->GetRegistryId();
    const auto secondWheel = [&] {
        SimHardwareDevice::Options options;
        options.path = second.LibraryPath();
        options.product_id = 0xB10F;
        auto made = SimHardwareDevice::create(options);
        made->firmware().add_feature(RpmIndicator{}.Feature());
        return made;
    };
    const auto secondOpen = [&] {
        return secondDriver.driver->Device(4)->GetSimThread() != nullptr;
    };
    bus_->plug(secondWheel());
    ASSERT_TRUE(eventually([&] { return InfoBytesOf(secondId).has_value(); }));

    // The first wheel's bind is held in its first request to the indicator,
    // however long.
    auto wheel = LibraryWheel();
    bus_->plug(wheel);
    ASSERT_TRUE(eventually([] { return tarnic::g_tarnic.devices().size() == 2; }));
    for (const std::shared_ptr<tarnic::IDevice>& device : tarnic::g_tarnic.devices())
        if (device->path() == joystick_->LibraryPath()) device->set_response_timeout(600000);
    wheel->add_rule(SimRule::hold().on(RpmIndex(wheel), 1));
    OpenWheel();
    ASSERT_TRUE(eventually([&] { return wheel->held_count() == 1; }));

    second.Unplug();
    const std::size_t pulledAt = second.OutputReports().size();
    ASSERT_TRUE(bus_->unplug(second.LibraryPath()));
    ASSERT_TRUE(eventually([&] { return !secondOpen(); })) << "the removal waited for the bind";
    second.Plug();
    bus_->plug(secondWheel());
    ASSERT_TRUE(eventually(secondOpen)) << "the reopen waited for the bind";
    EXPECT_TRUE(TakesSince(second, pulledAt, Opened()));
    EXPECT_EQ(wheel->held_count(), 1u);
    EXPECT_EQ(InfoBytesOf(RegistryId()), std::nullopt) << "the first wheel's bind is still held";

    wheel->release_held();
    ASSERT_TRUE(WaitForInfoBytes());
    EXPECT_NE(SimThread(), nullptr);
}

// The wheel is pulled out while its bind waits for the indicator, and comes
// back before that reading ends: its entry lets go at once and the wheel is
// closed, the new arrival reads and binds on its own, and the old reading,
// still waiting, holds up neither.
TEST_F(LibraryBridge, AWheelPulledOutWhileItsBindReadsIsBoundAgainByItsReturn) {
    MakeDriver();
    auto wheel = LibraryWheel();
    ASSERT_NO_FATAL_FAILURE(OpenWheelWithItsBindHeld(wheel));
    const DWORD id = RegistryId();

    ASSERT_TRUE(bus_->unplug(joystick_->LibraryPath()));
    ASSERT_TRUE(eventually([&] { return SimThread() == nullptr; }))
        << "the removal waited for the bind's reading";
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));
    {
        DeviceIdRegistry::Scope scope(g_deviceIdRegistry);
        DeviceIdRegistry::Entry* entry = g_deviceIdRegistry.FindById(id);
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->IsClaimed());
    }

    RpmIndicator back;
    back.infoByte = 0x21;
    auto again = LibraryWheel(back);
    bus_->plug(again);
    ASSERT_TRUE(eventually([&] {
        return InfoBytes() == std::vector<BYTE>{0x21, 2};
    })) << "the return waited for the old reading";
    ASSERT_TRUE(eventually([&] { return SimThread() != nullptr; }));
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Opened()}));
    const std::shared_ptr<tarnic::IDevice> bound = BoundTo(id);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->path(), joystick_->LibraryPath());
    EXPECT_EQ(wheel->held_count(), 1u) << "the old reading still waits";

    // The last release cuts the old reading short; whatever it brings then
    // changes nothing.
    ReleaseDriver();
    EXPECT_FALSE(HasTarnicThread());
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);
}

// The application lets go of the wheel's device and makes it again, a few
// times, while the wheel leaves its indicator unanswered: each registration
// is bound by a reading of the wheel, but the registrations gone leave no
// readings of their own that the live one's must wait behind.
TEST_F(LibraryBridge, AWheelRegisteredAgainWhileItsIndicatorIsSilentIsReadOnce) {
    MakeDriver();
    auto wheel = LibraryWheel();
    bus_->plug(wheel);
    ASSERT_TRUE(eventually([] { return tarnic::g_tarnic.devices().size() == 1; }));
    tarnic::g_tarnic.devices()[0]->set_response_timeout(600000);
    const Byte index = RpmIndex(wheel);
    wheel->add_rule(SimRule::hold().on(index, 1).always());
    OpenWheel();
    ASSERT_TRUE(eventually([&] { return wheel->held_count() == 1; }));
    for (int again = 0; again < 3; ++again) {
        SCOPED_TRACE(again);
        ASSERT_EQ(driver_->DeviceID(0x800, kExternalId, 0, 0, nullptr), S_OK);
        ASSERT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));
        ASSERT_EQ(driver_->DeviceID(0x800, kExternalId, 1, 0, nullptr), S_OK);
        ASSERT_EQ(reader_->Take(1), (std::vector<Report>{Opened()}));
    }
    // The live registration's attach has been taken.
    ASSERT_TRUE(BridgeCaughtUp());
    const DWORD id = RegistryId();
    EXPECT_EQ(wheel->held_count(), 1u);

    // The one answer the wheel gives binds the live registration.
    wheel->release_held();
    EXPECT_TRUE(eventually([&] { return InfoBytesOf(id).has_value(); }, 10s))
        << "the bind waited behind the readings of registrations gone";
    EXPECT_EQ(RequestsTo(wheel, index, 1).size(), 1u);
    wheel->clear_rules();
    wheel->release_held();
}

TEST_F(LibraryBridge, EveryFactoryMadeStartsTheBridgeAndNothingElseDoes) {
    CLSID nearWheel = CLSID_KRArdwin;
    nearWheel.Data4[7] ^= 1;
    void* out = nullptr;
    EXPECT_EQ(ServerGetClassObject(nearWheel, IID_IClassFactory, &out), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(ServerGetClassObject(CLSID_KRArdwin, IID_IUnknown, &out), E_NOINTERFACE);
    EXPECT_FALSE(HasTarnicThread());

    // The custom force API's factory as much as a model's.
    for (const CLSID* classId : {&CLSID_KRJoyForceAPI, &CLSID_KRPrellin}) {
        IClassFactory* factory = nullptr;
        ASSERT_EQ(
            ServerGetClassObject(*classId, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
        EXPECT_TRUE(HasTarnicThread());
        factory->Release();
        EXPECT_FALSE(HasTarnicThread());
    }
}

TEST_F(LibraryBridge, AttachAndNoOperationCommandsAreQueuedOnceEveryOtherOneEachTime) {
    auto bridge = std::make_unique<TarnicThread>();
    bridge->PostCommand(TarnicThread::kAttach, 10000);
    bridge->PostCommand(TarnicThread::kAttach, 10000);
    bridge->PostCommand(TarnicThread::kAttach, 10001);
    bridge->PostCommand(TarnicThread::kNoOperation, 0);
    bridge->PostCommand(TarnicThread::kNoOperation, 0);
    // Each job of the run loop has its own command, even under one id.
    bridge->PostCommand(TarnicThread::kRunJob, 7);
    bridge->PostCommand(TarnicThread::kRunJob, 7);
    bridge->PostCommand(TarnicThread::kLedThresholds, 10000,
                        std::make_unique<TarnicThread::LedThresholds>());
    bridge->PostCommand(TarnicThread::kLedThresholds, 10000);
    // Queued and ignored.
    bridge->PostCommand(3, 0);
    EXPECT_EQ(bridge->QueuedCommands(), 8u);
    EXPECT_FALSE(bridge->IsRunning());

    ASSERT_TRUE(bridge->Start());
    EXPECT_TRUE(bridge->IsRunning());
    EXPECT_TRUE(bridge->Start()) << "one worker";
    ASSERT_TRUE(eventually([&] { return bridge->QueuedCommands() == 0; }));
    bridge.reset();
}

// The same bridge over the Windows build's own platform bus: the library
// finds the wheel through the Win32 HID bus, over the substitute table.
class LibraryBridgeOverWin32Bus : public LibraryBridge {
protected:
    void SetUp() override {
        LibraryBridge::SetUp();
        tarnic::set_platform_bus_factory([this](std::shared_ptr<tarnic::DeviceManager> manager)
                                             -> std::shared_ptr<tarnic::IHardwareBus> {
            auto made = tarnic::test::SimWin32Bus::create(table_, manager);
            std::lock_guard<std::mutex> lock(mutex_);
            win32Bus_ = made;
            return made;
        });
        tarnic::g_tarnic.shutdown_and_reset();
    }
    void TearDown() override {
        LibraryBridge::TearDown();
        EXPECT_TRUE(eventually([&] { return table_->open_handles() == 0; }));
        EXPECT_TRUE(eventually([&] { return table_->active_notifications() == 0; }));
    }

    // The bus's window, once the library has made and started its bus.
    HWND Window() {
        HWND window = nullptr;
        eventually([&] {
            std::lock_guard<std::mutex> lock(mutex_);
            auto bus = win32Bus_.lock();
            window = bus ? bus->window() : nullptr;
            return window != nullptr;
        });
        return window;
    }

    // The wheel's vendor collection, at the joystick's HID path, announced
    // to the bus's window.
    std::shared_ptr<tarnic::test::SimHidInterface> PlugWheel(const RpmIndicator& rpm = {}) {
        tarnic::test::SimHidSetup setup = tarnic::test::SimHidSetup::long_collection(0xB10F);
        // One collection that carries every report kind of the wheel.
        setup.usage_page = 0xFF43;
        setup.usage = 0x0202;
        setup.path = joystick_->HidPath();
        setup.product = L"Simulated wheel";
        setup.firmware = std::make_shared<tarnic::test::SimFirmware>();
        rpmIndex_ = setup.firmware->add_feature(rpm.Feature());
        auto wheel = table_->add(setup);
        tarnic::test::send_device_change(Window(), DBT_DEVICEARRIVAL,
                                         tarnic::test::interface_broadcast(setup.path));
        return wheel;
    }

    std::vector<std::vector<Byte>> Requests(const tarnic::test::SimHidInterface& wheel,
                                            Byte function) const {
        std::vector<std::vector<Byte>> found;
        for (const std::vector<Byte>& r : wheel.written())
            if (r.size() > 3 && r[2] == rpmIndex_ && (r[3] >> 4) == function) found.push_back(r);
        return found;
    }

    std::shared_ptr<tarnic::test::SimWin32System> table_ = tarnic::test::SimWin32System::create();
    std::mutex mutex_;
    std::weak_ptr<tarnic::test::SimWin32Bus> win32Bus_;
    Byte rpmIndex_ = 0;
};

// Once the application let go of its last object, the driver holds nothing
// of the wheel: the library closed its handle; the next object binds again.
TEST_F(LibraryBridgeOverWin32Bus, AfterTheLastReleaseTheLibraryHoldsNothingOfTheWheel) {
    AnnounceWheel();
    PlugWheel();
    ASSERT_TRUE(WaitForInfoBytes());
    EXPECT_GT(table_->open_handles(), 0u);

    ReleaseDriver();
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);
    EXPECT_TRUE(eventually([&] { return table_->open_handles() == 0; }));
    EXPECT_TRUE(eventually([&] { return table_->active_notifications() == 0; }));
    EXPECT_EQ(tarnic::g_tarnic.current_manager(), nullptr);

    AnnounceWheel();
    ASSERT_TRUE(WaitForInfoBytes());
    EXPECT_GT(table_->open_handles(), 0u);
}

TEST_F(LibraryBridgeOverWin32Bus, TheWheelIsBoundThroughTheWin32BusAndLetGoWhenItLeaves) {
    AnnounceWheel();
    RpmIndicator rpm;
    rpm.valueKind = 2;
    rpm.infoByte = 0x44;
    auto wheel = PlugWheel(rpm);
    ASSERT_TRUE(WaitForInfoBytes());
    EXPECT_EQ(InfoBytes(), (std::vector<BYTE>{0x44, 2}));
    EXPECT_GE(Requests(*wheel, 1).size(), 1u);

    // Escape command 2 reaches the wheel through the HID device's writes,
    // the thresholds packed as 8-bit values after the selector and count.
    ASSERT_EQ(WriteThresholds(4, {10, 20}), S_OK);
    ASSERT_TRUE(eventually([&] { return !Requests(*wheel, 5).empty(); }));
    const std::vector<Byte> sent = Requests(*wheel, 5).front();
    ASSERT_EQ(sent.size(), 20u) << "a long report of the collection";
    EXPECT_EQ(std::vector<Byte>(sent.begin() + 4, sent.begin() + 8),
              (std::vector<Byte>{0x04, 0x02, 0x0A, 0x14}));

    // The system takes it away: the bridge closes the wheel.
    wheel->unplug();
    tarnic::test::send_device_change(Window(), DBT_DEVICEREMOVECOMPLETE,
                                     tarnic::test::interface_broadcast(wheel->setup().path));
    ASSERT_TRUE(eventually([&] { return SimThread() == nullptr; }));
    EXPECT_EQ(reader_->Take(1), (std::vector<Report>{Closed()}));
    ASSERT_TRUE(eventually([] { return tarnic::g_tarnic.devices().empty(); }));
    ReleaseDriver();
}

} // namespace
