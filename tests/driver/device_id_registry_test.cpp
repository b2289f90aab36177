/*
 * Exercises DeviceIdRegistry, which hands out ids to registered CInput objects, ties them to
 * library devices through container ids and owes each registration a callback on bind and unbind.
 * A typical test adds a simulated joystick to sim_, opens it, registers the input, then lets a
 * TestLibraryDevice with the same HID path arrive. Two ways of locking matter: a
 * DeviceIdRegistry::Scope holds the registry lock and runs the owed callbacks once it ends, while
 * a plain lock_guard on GetLock() leaves them pending. Entry pointers stay usable only while their
 * registration exists.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "driver/device_id_registry.h"
#include "driver/input.h"
#include "support/sim_system.h"
#include "support/test_library_device.h"

namespace {

using krff::test::SimulatedJoystickSetup;
using krff::test::SimulatedSystem;
using krff::test::TestLibraryDevice;

// Different small numbers give different container ids, since n goes into both the first field and
// the last byte: Container(3) starts with 0xC0DE0003 and ends in 3.
GUID Container(DWORD n) {
    return GUID{0xC0DE0000u | n, 0x3333, 0x4444, {9, 8, 7, 6, 5, 4, 3, static_cast<BYTE>(n)}};
}

// Comparable as a value, so that a whole vector of calls can be checked at once for count, order
// and content.
struct CallbackCall {
    std::uint32_t joystickId;
    bool present;
    bool operator==(const CallbackCall& other) const {
        return joystickId == other.joystickId && present == other.present;
    }
};

// Records the callbacks of one registration.
class CallbackLog {
public:
    // The returned callback keeps a pointer to this log, so the log has to exist for as long as
    // the registry may still run it.
    DeviceIdRegistry::Callback Make() {
        return [this](std::uint32_t joystickId, bool present) {
            std::lock_guard<std::mutex> guard(mutex_);
            calls_.push_back({joystickId, present});
        };
    }
    // Returns a copy made under the mutex, because callbacks may be appended from another thread
    // while a test compares.
    std::vector<CallbackCall> Calls() {
        std::lock_guard<std::mutex> guard(mutex_);
        return calls_;
    }

private:
    std::mutex mutex_;
    std::vector<CallbackCall> calls_;
};

class DeviceIdRegistryTest : public ::testing::Test {
protected:
    // A wheel with its joystick id and container id; returns its HID path.
    std::string AddWheel(WORD joystickId, std::optional<GUID> container) {
        SimulatedJoystickSetup setup;
        setup.joystickId = joystickId;
        setup.productId = 0xB10F;
        setup.containerId = container;
        setup.inputReportLength = 16;
        return sim_.Add(setup).LibraryPath();
    }
    // Uses EXPECT because gtest's ASSERT macros only work in functions returning void; after a
    // failed open the object is still returned and the test goes on with a recorded failure.
    std::unique_ptr<CInput> Open(WORD joystickId) {
        auto input = std::make_unique<CInput>(GetModuleHandleW(nullptr));
        EXPECT_EQ(input->OpenDevice(joystickId), S_OK);
        return input;
    }
    static std::shared_ptr<TestLibraryDevice> Device(std::vector<std::string> paths) {
        return std::make_shared<TestLibraryDevice>(std::move(paths));
    }
    static DeviceIdRegistry::LibraryDevice Read(const std::shared_ptr<tarnic::IDevice>& device) {
        return DeviceIdRegistry::ReadLibraryDevice(device);
    }
    // The indicator is read before Bind is entered, and the entry must not be null. When the
    // caller holds the registry lock, the reading takes place under it too.
    static void BindWithReading(DeviceIdRegistry::Entry* entry,
                                const std::shared_ptr<tarnic::IDevice>& device) {
        entry->Bind(device, DeviceIdRegistry::ReadRpmIndicator(*device));
    }
    // An arriving device bound to the first entry it matches, callbacks after
    // the lock.
    static DeviceIdRegistry::Entry* Arrive(DeviceIdRegistry& registry,
                                           const std::shared_ptr<tarnic::IDevice>& device) {
        // The device is read before the lock is taken, so the registry is not held up meanwhile.
        const DeviceIdRegistry::LibraryDevice read = Read(device);
        DeviceIdRegistry::Scope scope(registry);
        DeviceIdRegistry::Entry* entry = registry.FindByDevice(read);
        // FindByDevice also returns an entry already bound to this very device. Skipping the bind
        // then avoids a second reading and a second callback.
        if (entry && !entry->GetDevice()) BindWithReading(entry, device);
        return entry;
    }
    // Unbinds the one entry FindBoundTo returns, and does nothing when the device is bound
    // nowhere. The callback with present set to false runs when the scope ends.
    static void Leave(DeviceIdRegistry& registry, const std::shared_ptr<tarnic::IDevice>& device) {
        DeviceIdRegistry::Scope scope(registry);
        if (DeviceIdRegistry::Entry* entry = registry.FindBoundTo(device)) entry->Unbind();
    }

    SimulatedSystem sim_;
};

// Traces the id sequence: a null input gets 0 and uses up no id, so the first real one gets 10000
// and the second 10001. After its removal the first input comes back as 10003, not as its old
// 10000, because 10002 went to the third input in between.
TEST_F(DeviceIdRegistryTest, IdsStartAt10000AndAreNeverGivenAgain) {
    AddWheel(0, Container(0));
    AddWheel(1, Container(1));
    auto first = Open(0);
    auto second = Open(1);
    // Opens the same joystick as the second input. Registration belongs to the input object, so
    // removing this one fails although joystick 1 is registered through the other.
    auto third = Open(1);
    DeviceIdRegistry registry;
    EXPECT_EQ(registry.Register(nullptr, nullptr), 0u);
    EXPECT_EQ(registry.Register(first.get(), nullptr), 10000u);
    EXPECT_EQ(registry.Register(second.get(), nullptr), 10001u);
    // An input object registered already gets its own id back.
    EXPECT_EQ(registry.Register(first.get(), nullptr), 10000u);

    EXPECT_TRUE(registry.Remove(first.get()));
    EXPECT_FALSE(registry.Remove(first.get()));
    EXPECT_FALSE(registry.Remove(third.get()));
    EXPECT_FALSE(registry.Remove(nullptr));
    EXPECT_EQ(registry.Register(third.get(), nullptr), 10002u);
    EXPECT_EQ(registry.Register(first.get(), nullptr), 10003u);

    // The lookups return pointers into the registry and are therefore made under its lock, unlike
    // Register and Remove above, which are called without it.
    std::lock_guard<std::mutex> lock(registry.GetLock());
    ASSERT_NE(registry.FindById(10001), nullptr);
    EXPECT_EQ(registry.FindById(10001)->GetJoystickId(), 1u);
    EXPECT_EQ(registry.FindById(10000), nullptr);
    ASSERT_NE(registry.FindById(10003), nullptr);
    EXPECT_EQ(registry.FindById(10003)->GetJoystickId(), 0u);
    EXPECT_EQ(registry.FindById(9999), nullptr);
    EXPECT_EQ(registry.FindByInput(second.get()), registry.FindById(10001));
    EXPECT_EQ(registry.FindByInput(third.get()), registry.FindById(10002));
    // MatchesJoystick compares joysticks rather than objects: entry 10002 was registered for the
    // third input, yet matches the second because both opened joystick 1.
    EXPECT_TRUE(registry.FindById(10002)->MatchesJoystick(second.get()));
    EXPECT_FALSE(registry.FindById(10002)->MatchesJoystick(first.get()));
    EXPECT_FALSE(registry.FindById(10002)->MatchesJoystick(nullptr));
}

TEST_F(DeviceIdRegistryTest, TwoInputsOfOneJoystickKeepTheirOwnRegistrations) {
    const std::string path = AddWheel(3, Container(3));
    auto first = Open(3);
    auto second = Open(3);
    DeviceIdRegistry registry;
    CallbackLog firstLog;
    CallbackLog secondLog;
    const std::uint32_t firstId = registry.Register(first.get(), firstLog.Make());
    const std::uint32_t secondId = registry.Register(second.get(), secondLog.Make());
    ASSERT_NE(firstId, secondId);

    auto wheel = Device({path});
    {
        DeviceIdRegistry::Scope scope(registry);
        // One device can serve several registrations. They come back in order of registration,
        // which the two id checks rely on.
        const auto both = registry.FindAllByDevice(Read(wheel));
        ASSERT_EQ(both.size(), 2u);
        EXPECT_EQ(both[0]->GetId(), firstId);
        EXPECT_EQ(both[1]->GetId(), secondId);
        for (DeviceIdRegistry::Entry* entry : both)
            BindWithReading(entry, wheel);
    }
    EXPECT_EQ(firstLog.Calls(), (std::vector<CallbackCall>{{3, true}}));
    EXPECT_EQ(secondLog.Calls(), (std::vector<CallbackCall>{{3, true}}));

    // Removing one input object leaves the other's entry, bound, with its bytes.
    EXPECT_TRUE(registry.Remove(first.get()));
    BYTE bytes[2] = {};
    EXPECT_FALSE(registry.GetInfoBytes(firstId, bytes));
    EXPECT_TRUE(registry.GetInfoBytes(secondId, bytes));
    Leave(registry, wheel);
    // Still one call: neither Remove nor the later departure of the wheel told the removed
    // registration that the device is gone.
    EXPECT_EQ(firstLog.Calls().size(), 1u);
    EXPECT_EQ(secondLog.Calls(), (std::vector<CallbackCall>{{3, true}, {3, false}}));
}

TEST_F(DeviceIdRegistryTest, AnUnboundEntryIsDecidedByTheFirstPathWithAContainerId) {
    const std::string wheelPath = AddWheel(0, Container(0));
    const std::string otherPath = AddWheel(1, Container(1));
    const std::string nonePath = AddWheel(2, std::nullopt);
    // A non-ASCII path goes through UTF-8 intact.
    SimulatedJoystickSetup accented;
    accented.joystickId = 4;
    accented.containerId = Container(0);
    accented.inputReportLength = 16;
    accented.hidPath = L"\\\\?\\hid#vid_7f3d&pid_b10f#r\u00e4d\u20ac#{4d1e55b2-f16f-11cf-88cb-"
                       L"001111000030}";
    const std::string accentedPath = sim_.Add(accented).LibraryPath();
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte, and 0xFF never occurs in
    // UTF-8, so this cannot be converted to a wide path.
    const std::string invalidUtf8 = "\\\\?\\hid#\xC3\x28\xFF";
    // Cut at the NUL it would name the wheel's own path.
    const std::string withNul = wheelPath + std::string(1, '\0') + "#other";

    auto input = Open(0);
    DeviceIdRegistry registry;
    registry.Register(input.get(), nullptr);

    // Paths are tried in order until one yields a container id, and that one alone is compared
    // with the joystick's. With {otherPath, wheelPath} the first gives Container(1), which differs
    // from Container(0), so the wheel's own path after it no longer counts. In the NUL case a cut
    // path would give Container(0) and match; skipped, it leaves the decision to otherPath.
    struct Case {
        const char* what;
        std::vector<std::string> paths;
        bool matches;
    } cases[] = {
        {"its own path", {wheelPath}, true},
        {"paths without a container id are skipped",
         {nonePath, "\\\\?\\hid#gone", wheelPath},
         true},
        {"the first readable container id decides", {otherPath, wheelPath}, false},
        {"no paths", {}, false},
        {"only unreadable paths", {nonePath, ""}, false},
        {"invalid UTF-8 is skipped", {invalidUtf8, wheelPath}, true},
        {"a path with a NUL inside is skipped", {withNul, otherPath}, false},
        {"a non-ASCII path", {accentedPath}, true},
    };
    std::lock_guard<std::mutex> lock(registry.GetLock());
    DeviceIdRegistry::Entry* entry = registry.FindByInput(input.get());
    ASSERT_NE(entry, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const DeviceIdRegistry::LibraryDevice device = Read(Device(c.paths));
        EXPECT_EQ(entry->Matches(device), c.matches);
        EXPECT_EQ(registry.FindByDevice(device) == entry, c.matches);
    }
    // An unbound entry has no device, and neither does this value; two missing devices must not be
    // taken for the same one.
    EXPECT_FALSE(entry->Matches(DeviceIdRegistry::LibraryDevice{}));
    EXPECT_FALSE(entry->Matches(Read(nullptr)));
    // Checked after the skipped and unreadable paths as well, so those ways out of the lookup also
    // have to release their device information sets.
    EXPECT_EQ(sim_.LiveDeviceInfoSets(), 0);
}

TEST_F(DeviceIdRegistryTest, AJoystickWithoutContainerIdMatchesNoDevice) {
    const std::string path = AddWheel(0, GUID{});
    auto input = Open(0);
    DeviceIdRegistry registry;
    registry.Register(input.get(), nullptr);
    // The device is built from the joystick's own HID path, so sharing a path is not enough for a
    // match.
    const DeviceIdRegistry::LibraryDevice device = Read(Device({path}));
    std::lock_guard<std::mutex> lock(registry.GetLock());
    EXPECT_EQ(registry.FindByDevice(device), nullptr);
}

TEST_F(DeviceIdRegistryTest, ABoundEntryMatchesOnlyItsOwnDeviceObject) {
    const std::string path = AddWheel(0, Container(0));
    // Shares Container(0) with joystick 0, so that a device on either path fits both entries while
    // they are unbound.
    AddWheel(1, Container(0));
    auto input = Open(0);
    // A second interface of the same physical device, registered later.
    auto sibling = Open(1);
    DeviceIdRegistry registry;
    CallbackLog log;
    CallbackLog siblingLog;
    const std::uint32_t id = registry.Register(input.get(), log.Make());
    const std::uint32_t siblingId = registry.Register(sibling.get(), siblingLog.Make());
    auto wheel = Device({path});
    // Same path and so the same container id as the wheel, but a different object, which is what
    // tells the two apart once an entry is bound.
    auto twin = Device({path});

    // The first entry in order of registration takes the device.
    DeviceIdRegistry::Entry* bound = Arrive(registry, wheel);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->GetId(), id);
    {
        std::lock_guard<std::mutex> lock(registry.GetLock());
        // A bound entry is decided by identity, container id or not.
        EXPECT_TRUE(bound->Matches({wheel, std::nullopt}));
        EXPECT_FALSE(bound->Matches(Read(twin)));
        EXPECT_EQ(registry.FindByDevice(Read(wheel)), bound);
        EXPECT_EQ(registry.FindBoundTo(wheel), bound);
        EXPECT_EQ(registry.FindBoundTo(twin), nullptr);
        // The twin passes over the bound entry to the unbound one.
        EXPECT_EQ(registry.FindByDevice(Read(twin))->GetId(), siblingId);
        // The sibling's entry is the one still unbound.
        EXPECT_TRUE(registry.HasUnboundEntry());
    }

    // The same arrival again finds the bound entry and changes nothing.
    EXPECT_EQ(Arrive(registry, wheel), bound);
    EXPECT_EQ(log.Calls(), (std::vector<CallbackCall>{{0, true}}));
    EXPECT_TRUE(siblingLog.Calls().empty());
    // One pair of information calls in all: the repeated arrival did not read the indicator again.
    EXPECT_EQ(wheel->rpm->Calls(), (std::vector<int>{1, 0}));
}

TEST_F(DeviceIdRegistryTest, BindReadsTheIndicatorAndCallsBackAfterTheLock) {
    const std::string path = AddWheel(7, Container(7));
    auto input = Open(7);
    DeviceIdRegistry registry;
    CallbackLog log;
    const std::uint32_t id = registry.Register(input.get(), log.Make());
    auto wheel = Device({path});
    // Both values differ from the initial zeros and from each other, so a byte left unset or a
    // swapped order would show.
    wheel->rpm->kind = 3;
    wheel->rpm->infoByte = 0xA7;

    {
        DeviceIdRegistry::Scope scope(registry);
        DeviceIdRegistry::Entry* entry = registry.FindById(id);
        ASSERT_NE(entry, nullptr);
        EXPECT_FALSE(entry->HasInfoBytes());
        EXPECT_EQ(entry->GetInfoBytes(), (std::array<BYTE, 2>{0, 0}));
        BindWithReading(entry, wheel);
        // Owed, not yet run: the registry lock is still held.
        EXPECT_TRUE(log.Calls().empty());
        EXPECT_EQ(entry->GetDevice(), wheel);
        EXPECT_EQ(entry->GetFeature(), wheel->rpm);
        EXPECT_TRUE(entry->HasInfoBytes());
        // The information byte, then the value kind.
        EXPECT_EQ(entry->GetInfoBytes(), (std::array<BYTE, 2>{0xA7, 3}));
    }
    EXPECT_EQ(log.Calls(), (std::vector<CallbackCall>{{7, true}}));
    // LED information first, then the information with every output.
    EXPECT_EQ(wheel->rpm->Calls(), (std::vector<int>{1, 0}));
    BYTE bytes[2] = {};
    ASSERT_TRUE(registry.GetInfoBytes(id, bytes));
    EXPECT_EQ(bytes[0], 0xA7);
    EXPECT_EQ(bytes[1], 3);
    // A null buffer and an unknown id are both refused with false.
    EXPECT_FALSE(registry.GetInfoBytes(id, nullptr));
    EXPECT_FALSE(registry.GetInfoBytes(id + 1, bytes));

    // Unbound, the bytes stay for escape command 3; unbinding again still
    // calls back.
    Leave(registry, wheel);
    {
        DeviceIdRegistry::Scope scope(registry);
        DeviceIdRegistry::Entry* entry = registry.FindById(id);
        EXPECT_EQ(entry->GetDevice(), nullptr);
        EXPECT_EQ(entry->GetFeature(), nullptr);
        EXPECT_EQ(entry->GetInfoBytes(), (std::array<BYTE, 2>{0xA7, 3}));
        entry->Unbind();
    }
    // The second Unbind found no device left and still owed a callback, hence two entries with
    // false.
    EXPECT_EQ(log.Calls(), (std::vector<CallbackCall>{{7, true}, {7, false}, {7, false}}));

    // A later bind whose information read fails keeps the old bytes.
    auto again = Device({path});
    again->rpm->infoSucceeds = false;
    ASSERT_NE(Arrive(registry, again), nullptr);
    ASSERT_TRUE(registry.GetInfoBytes(id, bytes));
    EXPECT_EQ(bytes[0], 0xA7);
    EXPECT_EQ(bytes[1], 3);
    // A later successful one replaces them.
    Leave(registry, again);
    auto third = Device({path});
    third->rpm->kind = 1;
    // Only the low byte is kept: 0x1FF is stored as 0xFF.
    third->rpm->infoByte = 0x1FF;
    ASSERT_NE(Arrive(registry, third), nullptr);
    ASSERT_TRUE(registry.GetInfoBytes(id, bytes));
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 1);
    // Three calls up to the repeated unbind, then one each for the bind whose information read
    // failed, the departure after it and the last bind.
    EXPECT_EQ(log.Calls().size(), 6u);
}

// A bind in two steps: the device is taken at once and matched alone, the
// entry is bound and called back only with its reading, and a reading that
// comes for a bind no longer the entry's changes nothing.
TEST_F(DeviceIdRegistryTest, AReadingCompletesOnlyTheBindItWasMadeFor) {
    const std::string path = AddWheel(6, Container(6));
    auto input = Open(6);
    struct Case {
        const char* what;
        // Between the claim and its reading: the device let go, then the
        // entry taken again (by the same device object), or the reading
        // given once already.
        bool letGo;
        bool takenAgain;
        bool completedBefore;
        bool completes;
    };
    const Case cases[] = {
        {"the bind as it was claimed", false, false, false, true},
        {"the device let go meanwhile", true, false, false, false},
        {"let go and taken again", true, true, false, false},
        {"a second reading for the bind", false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceIdRegistry registry;
        CallbackLog log;
        const std::uint32_t id = registry.Register(input.get(), log.Make());
        auto wheel = Device({path});
        auto other = Device({path});
        wheel->rpm->infoByte = 0x44;
        // Taken before the claim and used for every completion attempt, so a refusal can only come
        // from the state of the bind, not from different data.
        const DeviceIdRegistry::RpmReading reading = DeviceIdRegistry::ReadRpmIndicator(*wheel);
        std::vector<CallbackCall> expected;
        std::uint64_t bind = 0;
        {
            DeviceIdRegistry::Scope scope(registry);
            DeviceIdRegistry::Entry* entry = registry.FindById(id);
            // Claim returns a nonzero value naming this particular bind, or 0 if the entry is
            // taken. CompleteBind needs that value to recognise whether its claim still stands.
            bind = entry->Claim(wheel);
            ASSERT_NE(bind, 0u);
            EXPECT_EQ(entry->Claim(wheel), 0u) << "taken already";
            EXPECT_TRUE(entry->IsClaimed());
            // A claim alone already takes the entry out of the unbound ones, though GetDevice
            // stays null until the reading arrives.
            EXPECT_FALSE(registry.HasUnboundEntry());
            // Matched only by its own device, but not yet bound to it.
            EXPECT_TRUE(entry->Matches(Read(wheel)));
            EXPECT_FALSE(entry->Matches(Read(other)));
            EXPECT_EQ(entry->GetDevice(), nullptr);
            EXPECT_EQ(entry->GetFeature(), nullptr);
            if (c.letGo) {
                // Letting go of a mere claim calls back with false, even though no call with true
                // came before.
                entry->Unbind();
                expected.push_back({6, false});
            }
            if (c.takenAgain) {
                // The new claim is by the same device object, so comparing devices would accept
                // the old reading. Only the outdated bind value gives it away.
                EXPECT_NE(entry->Claim(wheel), 0u);
            }
            if (c.completedBefore) {
                EXPECT_TRUE(entry->CompleteBind(wheel, bind, reading));
                expected.push_back({6, true});
            }
        }
        {
            // A new scope, so callbacks owed by the first block have run before the reading is
            // offered here.
            DeviceIdRegistry::Scope scope(registry);
            DeviceIdRegistry::Entry* entry = registry.FindById(id);
            EXPECT_EQ(entry->CompleteBind(wheel, bind, reading), c.completes);
            if (c.completes) expected.push_back({6, true});
            // A refused second reading leaves the entry bound by the first, so being bound does
            // not follow from this call's result alone.
            const bool bound = c.completes || c.completedBefore;
            EXPECT_EQ(entry->GetDevice(), bound ? wheel : nullptr);
            EXPECT_EQ(entry->GetFeature(), bound ? wheel->rpm : nullptr);
            EXPECT_EQ(entry->HasInfoBytes(), bound);
            // Completion does not end the claim, and a refused reading does not release a newer
            // one. Let go without being taken again is the one case that leaves the entry
            // unclaimed.
            EXPECT_EQ(entry->IsClaimed(), !c.letGo || c.takenAgain);
        }
        EXPECT_EQ(log.Calls(), expected);
    }
}

TEST_F(DeviceIdRegistryTest, ADeviceWithoutTheIndicatorIsBoundWithoutIt) {
    const std::string path = AddWheel(0, Container(0));
    auto input = Open(0);
    using Lookup = TestLibraryDevice::Lookup;
    struct Case {
        const char* what;
        Lookup lookup;
        tarnic::ErrorCode lastError;
    } cases[] = {
        {"no such feature", Lookup::NoFeature, tarnic::ErrorCode::FeatureNotPresent},
        {"lookup failed", Lookup::LibraryError, tarnic::ErrorCode::Failure},
        {"executor refused", Lookup::ExecutorError, tarnic::ErrorCode::InvalidExecutor},
        {"another feature type", Lookup::OtherType, tarnic::ErrorCode::Failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceIdRegistry registry;
        CallbackLog log;
        const std::uint32_t id = registry.Register(input.get(), log.Make());
        auto wheel = Device({path});
        wheel->lookup = c.lookup;
        // Reset for each case, so that the code checked after the arrival was left by this case's
        // lookup.
        tarnic::set_last_error(tarnic::ErrorCode::Success);
        DeviceIdRegistry::Entry* entry = Arrive(registry, wheel);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(tarnic::get_last_error().code, c.lastError);
        // Lacking the indicator does not prevent the bind: the callback still comes, only the
        // feature and the information bytes are missing.
        EXPECT_EQ(log.Calls(), (std::vector<CallbackCall>{{0, true}}));
        BYTE bytes[2] = {};
        EXPECT_FALSE(registry.GetInfoBytes(id, bytes));
        EXPECT_TRUE(wheel->rpm->Calls().empty());
        std::lock_guard<std::mutex> lock(registry.GetLock());
        EXPECT_EQ(entry->GetDevice(), wheel);
        EXPECT_EQ(entry->GetFeature(), nullptr);
        EXPECT_FALSE(entry->HasInfoBytes());
    }
}

TEST_F(DeviceIdRegistryTest, DroppingTheLibraryReferencesUnbindsWithoutCallingBack) {
    const std::string path = AddWheel(0, Container(0));
    auto input = Open(0);
    DeviceIdRegistry registry;
    CallbackLog log;
    const std::uint32_t id = registry.Register(input.get(), log.Make());
    auto wheel = Device({path});
    ASSERT_NE(Arrive(registry, wheel), nullptr);
    // Observes the device without keeping it alive. Once the local pointer is reset, what still
    // holds it is the registry's entry.
    const std::weak_ptr<TestLibraryDevice> held = wheel;
    wheel.reset();
    ASSERT_FALSE(held.expired()) << "the entry holds the device";

    registry.DropLibraryReferences();
    EXPECT_TRUE(held.expired());
    // Still just the call from the bind; dropping the references adds none with false, in contrast
    // to Unbind.
    EXPECT_EQ(log.Calls(), (std::vector<CallbackCall>{{0, true}}));
    BYTE bytes[2] = {};
    EXPECT_TRUE(registry.GetInfoBytes(id, bytes));
    std::lock_guard<std::mutex> lock(registry.GetLock());
    EXPECT_TRUE(registry.HasUnboundEntry());
}

TEST_F(DeviceIdRegistryTest, RemoveDropsOwedCallbacksAndWaitsForARunningOne) {
    const std::string path = AddWheel(0, Container(0));
    auto input = Open(0);
    DeviceIdRegistry registry;

    // Owed but not yet run when the entry goes: never runs.
    CallbackLog log;
    registry.Register(input.get(), log.Make());
    auto wheel = Device({path});
    {
        // A plain lock instead of a Scope, so the bind's callback stays owed when the block ends
        // and Remove gets to it first.
        std::lock_guard<std::mutex> lock(registry.GetLock());
        BindWithReading(registry.FindByDevice(Read(wheel)), wheel);
    }
    EXPECT_TRUE(registry.Remove(input.get()));
    registry.RunPendingCallbacks();
    EXPECT_TRUE(log.Calls().empty());

    // Running when Remove comes: Remove returns only after it.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false};
    // Blocks until released and sets finished as its last step, so that finished being true after
    // Remove proves the callback ran to its end.
    registry.Register(input.get(), [&](std::uint32_t, bool) {
        entered.set_value();
        released.wait();
        finished = true;
    });
    // The callback runs on the thread whose scope ends, so the arrival needs a thread of its own;
    // here it would block the test.
    std::thread bridge([&] { Arrive(registry, wheel); });
    entered.get_future().wait();
    // An explicit async launch is needed: a deferred task would not start before get(), and
    // wait_for would report deferred instead of timeout.
    auto removal = std::async(std::launch::async, [&] { return registry.Remove(input.get()); });
    EXPECT_EQ(removal.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    release.set_value();
    EXPECT_TRUE(removal.get());
    EXPECT_TRUE(finished.load());
    bridge.join();

    // A callback may remove its own entry; one that throws stops nothing.
    CallbackLog after;
    // Remove waits for a running callback, but here it is called from inside that callback and has
    // to return, or the callback would wait for itself.
    registry.Register(input.get(), [&](std::uint32_t, bool) {
        registry.Remove(input.get());
        throw std::runtime_error("callback failed");
    });
    // Registered after the throwing input and bound after it, so its callback shows that the
    // exception did not stop the remaining ones.
    auto other = Open(0);
    registry.Register(other.get(), after.Make());
    {
        DeviceIdRegistry::Scope scope(registry);
        for (DeviceIdRegistry::Entry* entry : registry.FindAllByDevice(Read(wheel)))
            BindWithReading(entry, wheel);
    }
    EXPECT_EQ(after.Calls(), (std::vector<CallbackCall>{{0, true}}));
    std::lock_guard<std::mutex> lock(registry.GetLock());
    EXPECT_EQ(registry.FindByInput(input.get()), nullptr);
}

// The bridge binds while a DirectInput thread holds the device mutex and
// reads the information bytes (escape command 3): the callback, which needs
// the device mutex, must not run under the registry lock.
TEST_F(DeviceIdRegistryTest, TheCallbackAndEscapeCommand3DoNotDeadlock) {
    const std::string path = AddWheel(0, Container(0));
    auto input = Open(0);
    DeviceIdRegistry registry;
    HANDLE deviceMutex = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(deviceMutex, nullptr);
    std::atomic<bool> callbackRan{false};
    // Stands for a callback that needs the device mutex. Its wait is limited to ten seconds,
    // longer than the five the test allows the escape thread, so a deadlock fails the check before
    // this timeout could dissolve it.
    const std::uint32_t id = registry.Register(input.get(), [&](std::uint32_t, bool) {
        // Opening the virtual device again takes its mutex.
        if (WaitForSingleObject(deviceMutex, 10000) == WAIT_OBJECT_0) {
            callbackRan = true;
            ReleaseMutex(deviceMutex);
        }
    });
    auto wheel = Device({path});

    std::promise<void> holding;
    std::promise<void> bound;
    std::shared_future<void> boundDone = bound.get_future().share();
    // A Windows mutex belongs to the thread that acquired it, so this thread both takes and
    // releases it. It reports holding first, which makes sure the bridge's callback finds the
    // mutex taken.
    auto escape = std::async(std::launch::async, [&] {
        WaitForSingleObject(deviceMutex, INFINITE);
        holding.set_value();
        boundDone.wait();
        // The bridge's callback now waits for the mutex we hold.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        BYTE bytes[2] = {};
        // Were the callback run under the registry lock, this call would wait for that lock while
        // the callback waited for the mutex held here.
        const bool read = registry.GetInfoBytes(id, bytes);
        ReleaseMutex(deviceMutex);
        return read;
    });
    holding.get_future().wait();
    std::thread bridge([&] {
        {
            DeviceIdRegistry::Scope scope(registry);
            BindWithReading(registry.FindByDevice(Read(wheel)), wheel);
            // Signalled while the scope is still open; the callback starts only after it ends,
            // which the escape thread's short sleep allows for.
            bound.set_value();
        }
    });
    ASSERT_EQ(escape.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_TRUE(escape.get());
    bridge.join();
    // Set only when the callback really got the mutex, not when its wait timed out.
    EXPECT_TRUE(callbackRan.load());
    CloseHandle(deviceMutex);
}

} // namespace
