/*
 * Tests how the Bluetooth bus finds the device behind a HID path, turns stack broadcasts into
 * device events and answers for connection state, radio and pairing. The fixture supplies a
 * scratch registry, simulated radios with scripted answers and a device tree; the tests change
 * these and compare what the bus and its devices say. Event logs are emptied by take(), so a
 * comparison covers what happened since the one before. The stale-answer tests hold a query on a
 * second thread, change the state meanwhile and check that the newer state stands.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "Windows/bluetooth_fixture.h"
#include "support/job_probe.h"

namespace tarnic::test {
namespace {

using Events = std::vector<std::string>;

constexpr u32 kClassic = 2;
constexpr u32 kLowEnergy = 3;
// Bits of the flags in a radio in-range event. The tests pass them as a current and a previous
// value, and the difference between the two decides what is told.
constexpr ULONG kPersonal = 0x10;
constexpr ULONG kConnected = 0x20;
constexpr ULONG kLePersonal = 0x20000;

const std::string kHidProfile = "{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b012";
// Ends in the address a1b2c3d4e5f6, which a lookup can use when the registry holds no address
// value.
const std::string kHidOverGatt =
    "{00001812-0000-1000-8000-00805f9b34fb}_Dev_VID&027f3d_PID&b012_REV&0001_a1b2c3d4e5f6";

// The library's form of a HID collection path below a Bluetooth key.
std::string hid_path(const std::string& key, const std::string& instance) {
    std::string path =
        "\\\\?\\hid#" + key + "#" + instance + "#{4d1e55b2-f16f-11cf-88cb-001111000030}";
    // Paths are lower case while the registry keys are not, so a match cannot depend on case. The
    // cast keeps tolower away from negative values, for which it is undefined.
    for (char& c : path)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return path;
}

// ---- device lookup

TEST_F(BluetoothBusTest, TheRegistryTellsWhichDeviceStandsBehindAHidPath) {
    // A classic collection named through its instance's parent prefix.
    registry.add("BTHENUM", kHidProfile, "8&2f1e5a7&0&A1B2C3D4E5F6_C00000000", "9&3b4c5d6&0",
                 ScratchRegistry::address_bytes(0xA1B2C3D4E5F6));
    // One that names its instance key itself.
    registry.add("BTHENUM", "{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b013",
                 "8&aa&0&0011", std::nullopt, ScratchRegistry::address_bytes(0x001122334455));
    // Bluetooth LE without an address value: the key name ends in it.
    registry.add("BTHLEDevice", kHidOverGatt, "8&bb&0&0020", "9&cc&0", std::nullopt);
    // A value too short for an address, under a name that spells none.
    registry.add("BTHENUM", "{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b014",
                 "8&dd&0&0012", "9&ee&0", ScratchRegistry::address_bytes(0x66, 2));
    // A prefix the path does not hold.
    registry.add("BTHENUM", "{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b015",
                 "8&ff&0&0013", "9&99&0", ScratchRegistry::address_bytes(0x77));
    // No "Device Parameters" at all.
    registry.add("BTHENUM", "{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b016",
                 "8&ab&0&0014", "9&ba&0", std::nullopt, false);

    // A row without an address expects no device, and its kind is not looked at.
    struct Case {
        std::string path;
        std::optional<u64> address;
        u32 kind;
    };
    // The order counts: the classic path comes before the low energy one of the same address, and
    // whichever is looked up first fixes the kind.
    const Case cases[] = {
        {hid_path(kHidProfile, "9&3b4c5d6&0&0000"), 0xA1B2C3D4E5F6, kClassic},
        {hid_path("{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b013", "8&aa&0&0011"),
         0x001122334455, kClassic},
        // The same address as the classic one: the same object, of the kind
        // it was first made with.
        {hid_path(kHidOverGatt + "&col01", "9&cc&0&0000"), 0xA1B2C3D4E5F6, kClassic},
        {hid_path("{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b014", "9&ee&0&0000"),
         std::nullopt, 0},
        {hid_path("{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b015", "9&3b&0&0000"),
         std::nullopt, 0},
        {hid_path("{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b016", "9&ba&0&0000"),
         std::nullopt, 0},
        {"\\\\?\\hid#vid_7f3d&pid_b012&mi_02#7&1&0&0002#{4d1e55b2-f16f-11cf-88cb-001111000030}",
         std::nullopt, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto device = bus->device_for_path(c.path);
        ASSERT_EQ(device != nullptr, c.address.has_value());
        if (!device) continue;
        auto classic = std::dynamic_pointer_cast<BluetoothMicrosoftDevice>(device);
        ASSERT_TRUE(classic);
        EXPECT_EQ(classic->address(), *c.address);
        EXPECT_EQ(device->hardware_type(), c.kind);
        // The lookup has entered the device in the bus, so its address and a second lookup both
        // lead to the same object.
        EXPECT_EQ(device, bus->find_device(*c.address));
        EXPECT_EQ(device, bus->device_for_path(c.path));
        EXPECT_EQ(device->owner().lock(), bus);
    }
    // The text groups the twelve digits of the address as 4, 2 and 6.
    EXPECT_EQ(bus->find_device(0xA1B2C3D4E5F6)->address_text(), "A1B2:C3:D4E5F6");
}

// The registry key arrives after the first lookup has failed. The second lookup still gives
// nothing, so a miss is remembered for the path and not tried again.
TEST_F(BluetoothBusTest, APathThatGaveNoDeviceGivesNoneForTheBusLife) {
    const std::string path = hid_path(kHidProfile, "9&3b4c5d6&0&0000");
    EXPECT_EQ(bus->device_for_path(path), nullptr);
    registry.add("BTHENUM", kHidProfile, "8&2f1e5a7&0&A1B2C3D4E5F6_C00000000", "9&3b4c5d6&0",
                 ScratchRegistry::address_bytes(0xA1B2C3D4E5F6));
    EXPECT_EQ(bus->device_for_path(path), nullptr);
    EXPECT_EQ(bus->find_device(0xA1B2C3D4E5F6), nullptr);
}

TEST_F(BluetoothBusTest, TheHidCollectionOfADeviceFindsItsRadioUpTheDeviceTree) {
    // Two radios, so that finding radio 2 cannot be mistaken for taking the first one.
    add_radio(1);
    add_radio(2);
    // Radio node, host controller node, classic HID profile node, collection.
    const std::wstring profile =
        L"BTHENUM\\{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b012\\9&3b4c5d6&0&"
        L"A1B2C3D4E5F6_C00000000";
    // The host controller named as parent belongs to radio 2, where the walk up the tree has to
    // end.
    system->add_node(L"BTH\\MS_BTHPORT\\8&1", L"USB\\VID_7F3D&PID_0A01\\RADIO2", L"BTH");
    system->add_node(profile, L"BTH\\MS_BTHPORT\\8&1", L"BTHENUM");
    SimHidSetup collection = SimHidSetup::long_collection(0xB012);
    collection.path =
        L"\\\\?\\HID#{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b012#9&3b4c5d6&0&0000#"
        L"{4d1e55b2-f16f-11cf-88cb-001111000030}";
    collection.instance_id =
        L"HID\\{00001124-0000-1000-8000-00805f9b34fb}_VID&00027F3D_PID&B012\\A&1&0&0000";
    collection.parent_instance_id = profile;
    collection.parent_enumerator = L"BTHENUM";
    auto hid = system->add(collection);
    // The parent prefix 9&3b4c5d6&0 is the start of the instance in the path, 9&3b4c5d6&0&0000,
    // which is how the two are matched.
    registry.add("BTHENUM", kHidProfile, "8&2f1e5a7&0&A1B2C3D4E5F6_C00000000", "9&3b4c5d6&0",
                 ScratchRegistry::address_bytes(0xA1B2C3D4E5F6));

    auto device = bus->device_for_path(hid->library_path());
    ASSERT_TRUE(device);
    BtDeviceEvents events;
    events.attach(device);
    // No radio knows it: taken as connected through a radio it does not know.
    ASSERT_TRUE(device->is_connected());
    EXPECT_EQ(device->radio("", kClassic), "unknown");
    // Asking for the stored radio skips the tree, even with a path at hand.
    EXPECT_EQ(device->radio(hid->library_path(), BluetoothMicrosoftDevice::kStoredRadioOnly),
              "unknown");
    EXPECT_EQ(device->radio(hid->library_path(), kClassic), radio_path(2));
    // The radio found is kept, so the stored value now names it too.
    EXPECT_EQ(device->radio("", BluetoothMicrosoftDevice::kStoredRadioOnly), radio_path(2));
    // Its radio known, a pairing update changes nothing.
    stack_broadcast(1, kRadioInRangeEvent, in_range(0xA1B2C3D4E5F6, kPersonal, kPersonal));
    EXPECT_EQ(events.log.take(), Events{});
    EXPECT_EQ(device->radio("", BluetoothMicrosoftDevice::kStoredRadioOnly), radio_path(2));
    events.detach(device);
}

// ---- stack events

TEST_F(BluetoothBusTest, HidInterruptChannelEventsConnectAndDisconnectClassicDevices) {
    add_radio(1);
    ASSERT_TRUE(bus->start());
    // PSM 0x11 is the HID control channel and 0x13 the HID interrupt channel; a connection of the
    // first makes no device.
    stack_broadcast(1, kL2capEvent, l2cap(0xA1, 0x11, true));
    EXPECT_EQ(bus->find_device(0xA1), nullptr);
    // A disconnection of an unknown address has nothing to end and makes no device.
    stack_broadcast(1, kL2capEvent, l2cap(0xA1, 0x13, false));
    EXPECT_EQ(bus->find_device(0xA1), nullptr);

    stack_broadcast(1, kL2capEvent, l2cap(0xA1, 0x13, true));
    auto device = bus->find_device(0xA1);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->hardware_type(), kClassic);
    BtDeviceEvents events;
    events.attach(device);
    const std::string r1 = radio_path(1);
    struct Step {
        USHORT psm;
        bool connected;
        Events events;
    };
    // Repeats the connection that made the device, this time with a listener attached, then ends
    // the control channel, which says nothing, and the interrupt channel, which does. The fast
    // event comes before the ordinary one.
    const Step steps[] = {
        {0x13, true, {"fast connect " + r1, "connect " + r1}},
        {0x11, false, {}},
        {0x13, false, {"fast disconnect", "disconnect"}},
    };
    for (const auto& s : steps) {
        stack_broadcast(1, kL2capEvent, l2cap(0xA1, s.psm, s.connected));
        EXPECT_EQ(events.log.take(), s.events) << s.psm << " " << s.connected;
    }
    // The last event told of a disconnection: no radio is in use.
    EXPECT_EQ(device->radio("", kClassic), "");
    events.detach(device);
}

TEST_F(BluetoothBusTest, RadioInRangeFlagsConnectDisconnectAndUnpairLowEnergyDevices) {
    add_radio(1);
    ASSERT_TRUE(bus->start());
    const std::string r1 = radio_path(1);
    // A low energy device counts as connected only with both bits set, as the rows below show.
    const ULONG linked = kConnected | kLePersonal;
    struct Case {
        ULONG previous;
        ULONG flags;
        Events events;
    };
    // Losing either bit of linked ends the connection, and losing a personal bit also tells of an
    // unpairing. From kPersonal and kConnected to kConnected there was no low energy connection to
    // end, so the unpairing comes alone.
    const Case cases[] = {
        {linked, kLePersonal, {"fast disconnect", "disconnect"}},
        {linked, kConnected, {"fast disconnect", "disconnect", "unpair " + r1}},
        {kPersonal | kConnected, kConnected, {"unpair " + r1}},
        {kLePersonal, linked, {"fast connect " + r1, "connect " + r1}},
        {0, kConnected, {}},
        {linked, linked, {}},
        {linked, 0, {"fast disconnect", "disconnect", "unpair " + r1}},
    };
    u64 address = 0xC0;
    for (const auto& c : cases) {
        // A new address per row, 0xC1 to 0xC7, so no state carries over from the row before.
        auto device = bus->get_or_create_device(++address, kLowEnergy);
        BtDeviceEvents events;
        events.attach(device);
        // in_range takes the current flags before the previous ones, the reverse of the row.
        stack_broadcast(1, kRadioInRangeEvent, in_range(address, c.flags, c.previous));
        EXPECT_EQ(events.log.take(), c.events) << std::hex << c.previous << " -> " << c.flags;
        events.detach(device);
    }
    // A connection of an address not seen before makes its device.
    stack_broadcast(1, kRadioInRangeEvent, in_range(0xD0, linked, 0));
    ASSERT_TRUE(bus->find_device(0xD0));
    EXPECT_EQ(bus->find_device(0xD0)->hardware_type(), kLowEnergy);
    // The connection ends here, and the address was not seen before: no device is made for it.
    stack_broadcast(1, kRadioInRangeEvent, in_range(0xD1, 0, linked));
    EXPECT_EQ(bus->find_device(0xD1), nullptr);
}

TEST_F(BluetoothBusTest, APairingUpdateGivesADeviceWithoutARadioItsRadioOnce) {
    add_radio(1);
    ASSERT_TRUE(bus->start());
    auto device = bus->get_or_create_device(0xE1, kLowEnergy);
    // No answer is scripted for this address, so the query fails and the device counts as
    // connected through an unknown radio. That is the gap a pairing update can fill.
    ASSERT_TRUE(device->is_connected());
    ASSERT_EQ(device->radio("", BluetoothMicrosoftDevice::kStoredRadioOnly), "unknown");
    BtDeviceEvents events;
    events.attach(device);
    // Equal current and previous flags mean neither a connection nor an unpairing. The first such
    // event supplies the missing radio; the second finds it known and is not told.
    stack_broadcast(1, kRadioInRangeEvent, in_range(0xE1, kLePersonal, kLePersonal));
    stack_broadcast(1, kRadioInRangeEvent, in_range(0xE1, kLePersonal, kLePersonal));
    EXPECT_EQ(events.log.take(), (Events{"pairing " + radio_path(1)}));
    EXPECT_EQ(device->radio("", BluetoothMicrosoftDevice::kStoredRadioOnly), radio_path(1));
    events.detach(device);
}

TEST_F(BluetoothBusTest, MalformedStackEventsAreIgnored) {
    add_radio(1);
    ASSERT_TRUE(bus->start());
    // Empties the log of what starting the bus left in it, so the check for zero below counts the
    // broken events alone.
    radio_events.log.take();
    // Both records would connect the device if they were whole, so a device found after a row
    // means the row was not rejected.
    const auto connect = l2cap(0xF1, 0x13, true);
    const auto in_reach = in_range(0xF1, kConnected | kLePersonal, 0);
    const HANDLE h = handle_of(1);
    const HDEVNOTIFY n = notification_of(1);
    struct Case {
        const char* what;
        std::vector<BYTE> record;
        UINT event = DBT_CUSTOMEVENT;
    };
    std::vector<Case> cases = {
        {"L2CAP event one byte short",
         stack_event(h, n, kL2capEvent, &connect, sizeof connect - 1)},
        {"L2CAP event without data", stack_event(h, n, kL2capEvent, &connect, 0)},
        {"in-range event one byte short",
         stack_event(h, n, kRadioInRangeEvent, &in_reach, sizeof in_reach - 1)},
        {"HCI event", stack_event(h, n, kHciEvent, &connect, sizeof connect)},
        {"unknown event", stack_event(h, n, radio_class(), &connect, sizeof connect)},
        {"L2CAP event as another message", stack_event(h, n, kL2capEvent, &connect, sizeof connect),
         DBT_DEVICEARRIVAL},
    };
    // A record whose size leaves out the handle broadcast's fixed part.
    auto cut = stack_event(h, n, kL2capEvent, &connect, sizeof connect);
    // The buffer stays whole and only the size it declares shrinks, to end right before the event
    // GUID: the declared size has to be checked before the GUID is read.
    reinterpret_cast<DEV_BROADCAST_HDR*>(cut.data())->dbch_size =
        offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid);
    cases.push_back({"fixed part cut short", cut});
    // An interface record on a custom event.
    cases.push_back({"interface record", interface_broadcast(wide_radio_path(1), radio_class())});
    for (auto& c : cases) {
        broadcast(c.event, c.record);
        EXPECT_EQ(bus->find_device(0xF1), nullptr) << c.what;
    }
    EXPECT_EQ(radio_events.log.size(), 0u);

    // A well-formed event on a notification the bus never made: no radio.
    broadcast(DBT_CUSTOMEVENT, stack_event(h, reinterpret_cast<HDEVNOTIFY>(0x77), kL2capEvent,
                                           &connect, sizeof connect));
    // The device exists although the notification is unknown; it was made before a listener could
    // attach, which is why the event is sent again below.
    auto device = bus->find_device(0xF1);
    ASSERT_TRUE(device);
    BtDeviceEvents events;
    events.attach(device);
    broadcast(DBT_CUSTOMEVENT, stack_event(h, reinterpret_cast<HDEVNOTIFY>(0x77), kL2capEvent,
                                           &connect, sizeof connect));
    EXPECT_EQ(events.log.take(), (Events{"fast connect ", "connect "}));
    events.detach(device);
}

// ---- connection state and pairing check

TEST_F(BluetoothBusTest, AnyRadioThatHasTheDeviceConnectedDecidesItsState) {
    add_radio(1);
    add_radio(2);
    ASSERT_TRUE(bus->start());
    const std::string r1 = radio_path(1);
    const std::string r2 = radio_path(2);
    // stack_answer takes connected, remembered and the name; linked, forgotten and away differ in
    // the first two.
    const SimBluetoothAnswer absent = stack_failure(ERROR_NOT_FOUND);
    const SimBluetoothAnswer linked = stack_answer(true, true, L"Wheel");
    const SimBluetoothAnswer forgotten = stack_answer(true, false, L"Wheel");
    const SimBluetoothAnswer away = stack_answer(false, true, L"Far");
    struct Case {
        const char* what;
        SimBluetoothAnswer first;
        SimBluetoothAnswer second;
        u32 kind;
        bool answered;
        bool connected;
        std::string radio;
        std::string name;
        ErrorCode code;
        u32 value;
    };
    // A classic device must be both connected and remembered, a low energy one just connected. In
    // the last two rows radio 1 fails: when radio 2 answers, the code is Success while the value
    // still holds 1168 from radio 1, and when both fail, the first failure is the one kept.
    const Case cases[] = {
        {"connected", linked, absent, kClassic, true, true, r1, "Wheel", ErrorCode::Success, 0},
        {"classic no longer remembered", forgotten, absent, kClassic, true, false, "", "Wheel",
         ErrorCode::Success, 0},
        {"low energy, not remembered", forgotten, absent, kLowEnergy, true, true, r1, "Wheel",
         ErrorCode::Success, 0},
        {"first radio connected, second not", linked, away, kClassic, true, true, r1, "Wheel",
         ErrorCode::Success, 0},
        {"second radio connected", away, linked, kClassic, true, true, r2, "Wheel",
         ErrorCode::Success, 0},
        {"first fails, second answers", absent, away, kClassic, true, false, "", "Far",
         ErrorCode::Success, ERROR_NOT_FOUND},
        {"every radio fails", absent, stack_failure(ERROR_INVALID_PARAMETER), kClassic, false,
         false, "untouched", "untouched", ErrorCode::CannotGetBluetoothDeviceInfo, ERROR_NOT_FOUND},
    };
    u64 address = 0x100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++address;
        answer(1, address, c.first);
        answer(2, address, c.second);
        // Starts as the opposite of the expected answer, so an output left unwritten shows up.
        bool connected = !c.connected;
        // Stays in place when no radio answers: a failed query must leave the outputs alone.
        std::string radio = "untouched";
        std::string name = "untouched";
        EXPECT_EQ(bus->get_connect_state_via_bgdi(address, c.kind, &connected, &radio, &name),
                  c.answered);
        const ErrorRecord last = get_last_error();
        EXPECT_EQ(last.code, c.code);
        EXPECT_EQ(last.value, c.value);
        EXPECT_EQ(radio, c.radio);
        EXPECT_EQ(name, c.name);
        if (c.answered) {
            EXPECT_EQ(connected, c.connected);
        }
    }
    // A failure is reported while no radio has answered, once per query.
    EXPECT_EQ(errors.log.take(), (Events(2, "get_connect_state_via_bgdi 74 1168")));
}

TEST_F(BluetoothBusTest, WithoutAnOpenRadioTheStateCannotBeRead) {
    ASSERT_TRUE(bus->start());
    bool connected = true;
    EXPECT_FALSE(bus->get_connect_state_via_bgdi(0x1, kClassic, &connected, nullptr, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoBluetoothRadio);
    // Having no radio shows in the last error alone and is not reported.
    EXPECT_EQ(errors.log.size(), 0u);
}

TEST_F(BluetoothBusTest,
       IsConnectedOfADeviceNeverKnownWhoseQueryFailsAnswersConnectedWithRadioUnknown) {
    add_radio(1);
    auto device = bus->get_or_create_device(0x200, kClassic);
    // Never connected: no radio, and the bus is not asked.
    EXPECT_EQ(device->radio("", kClassic), "");
    // Proves that asking for the radio does not reach the stack; is_connected does.
    EXPECT_EQ(system->radios().queries(), 0u);
    ASSERT_TRUE(device->is_connected());
    EXPECT_EQ(device->radio("", BluetoothMicrosoftDevice::kStoredRadioOnly), "unknown");
    // Once read, the stack's answer counts; a later failure keeps it.
    answer(1, 0x200, stack_answer(false, true, L""));
    // A first real answer replaces the assumed connection; the failure after it then keeps not
    // connected instead of assuming a connection again.
    EXPECT_FALSE(device->is_connected());
    EXPECT_EQ(device->radio("", BluetoothMicrosoftDevice::kStoredRadioOnly), "");
    answer(1, 0x200, stack_failure(ERROR_NOT_FOUND));
    EXPECT_FALSE(device->is_connected());
    answer(1, 0x200, stack_answer(true, true, L"Wheel"));
    EXPECT_TRUE(device->is_connected());
    EXPECT_EQ(device->radio("", kClassic), radio_path(1));
    EXPECT_EQ(device->name(), "Wheel");
}

// Walks one device through event, reading, event and failed reading; each successful source
// overrides the one before.
TEST_F(BluetoothBusTest, TheNewestRecordAnswerOrEventDecidesTheConnectionState) {
    add_radio(1);
    add_radio(2);
    ASSERT_TRUE(bus->start());
    auto device = bus->get_or_create_device(0x300, kClassic);
    // An event is recorded as the state it tells.
    device->notify_connected(radio_path(1));
    EXPECT_EQ(device->radio("", kClassic), radio_path(1));
    // A reading after it replaces it.
    answer(1, 0x300, stack_answer(false, true));
    answer(2, 0x300, stack_answer(true, true));
    ASSERT_TRUE(device->is_connected());
    EXPECT_EQ(device->radio("", kClassic), radio_path(2));
    // And an event after the reading replaces that.
    device->notify_disconnected(radio_path(2));
    EXPECT_EQ(device->radio("", kClassic), "");
    // A reading that fails is no answer: the event's state stays.
    answer(1, 0x300, stack_failure(ERROR_NOT_FOUND));
    answer(2, 0x300, stack_failure(ERROR_NOT_FOUND));
    EXPECT_FALSE(device->is_connected());
    EXPECT_EQ(device->radio("", BluetoothMicrosoftDevice::kStoredRadioOnly), "");
}

TEST_F(BluetoothBusTest, ThePairingCheckAsksTheDevicesOwnRadio) {
    add_radio(1);
    ASSERT_TRUE(bus->start());
    const std::string r1 = radio_path(1);
    struct Case {
        const char* what;
        std::string radio;
        u32 kind;
        // Empty where the stack should not be asked; the test then scripts a failure, so a query
        // made all the same would leave a report.
        std::optional<SimBluetoothAnswer> stack;
        bool checked;
        std::string radio_after;
        ErrorCode code;
        const char* report;
    };
    // An unknown radio counts as checked and leaves the last error untouched. A forgotten classic
    // device loses its radio, a forgotten low energy one keeps it, and a remembered one keeps it
    // even when not connected.
    const Case cases[] = {
        {"radio unknown", "unknown", kClassic, std::nullopt, true, "unknown", ErrorCode::Failure,
         nullptr},
        {"radio not open", radio_path(2), kClassic, std::nullopt, false, radio_path(2),
         ErrorCode::NoBluetoothRadio, nullptr},
        {"query fails", r1, kClassic, stack_failure(ERROR_NOT_FOUND), false, r1,
         ErrorCode::CannotGetBluetoothDeviceInfo, "verify_pairing 74 1168"},
        {"classic forgotten", r1, kClassic, stack_answer(true, false), true, "", ErrorCode::Success,
         nullptr},
        {"low energy forgotten", r1, kLowEnergy, stack_answer(true, false), true, r1,
         ErrorCode::Success, nullptr},
        {"classic remembered", r1, kClassic, stack_answer(false, true), true, r1,
         ErrorCode::Success, nullptr},
    };
    u64 address = 0x400;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto device = bus->get_or_create_device(++address, c.kind);
        answer(1, address, c.stack.value_or(stack_failure(ERROR_NOT_FOUND)));
        std::string radio = c.radio;
        // Set to a value of its own before each check: a row that expects Failure shows that the
        // call did not write the error.
        set_last_error(ErrorCode::Failure);
        EXPECT_EQ(device->verify_pairing(radio), c.checked);
        EXPECT_EQ(radio, c.radio_after);
        EXPECT_EQ(get_last_error().code, c.code);
        EXPECT_EQ(errors.log.take(), c.report ? Events{c.report} : Events{});
    }
}

TEST_F(BluetoothBusTest, AMissingStackModuleFailsBothQueriesWithTheirOwnReport) {
    add_radio(1);
    ASSERT_TRUE(bus->start());
    // Both queries need the module, and each names itself in its report, so the log tells which
    // one failed.
    system->radios().fail_module(true);
    auto device = bus->get_or_create_device(0x500, kClassic);
    EXPECT_FALSE(bus->get_connect_state_via_bgdi(0x500, kClassic, nullptr, nullptr, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::DynamicLinkError);
    std::string radio = radio_path(1);
    EXPECT_FALSE(device->verify_pairing(radio));
    EXPECT_EQ(get_last_error().code, ErrorCode::DynamicLinkError);
    EXPECT_EQ(errors.log.take(),
              (Events{"update_connect_state exception 31 127", "verify_pairing exception 31 127"}));
    system->radios().fail_module(false);
}

// ---- the device and its bus

TEST_F(BluetoothBusTest, EveryNewConnectionSubscriberStartsTheBus) {
    add_radio(1);
    auto device = bus->get_or_create_device(0x600, kClassic);
    EXPECT_FALSE(is_open(1));
    BtDeviceEvents events;
    // A listener for fast connects alone does not start the bus and leaves the radio closed.
    device->Producer<IIBluetoothDevice::BtFastConnect>::subscribe(&events, immediate_executor());
    EXPECT_FALSE(is_open(1));
    // This subscription starts the bus, which opens the radio.
    device->Producer<IIBluetoothDevice::BtConnect>::subscribe(&events, immediate_executor());
    EXPECT_TRUE(is_open(1));
    events.detach(device);
}

TEST_F(BluetoothBusTest, ADeviceWhoseBusIsGoneAnswersShuttingDown) {
    // A bus of the test's own, because the last reference has to go while the device lives on.
    auto own = std::make_shared<BluetoothMicrosoftBus>(win32, true);
    auto device = own->get_or_create_device(0x700, kClassic);
    own.reset();
    // Without a bus there is no answer, which gives the same state as a failed first query.
    ASSERT_TRUE(device->is_connected());
    EXPECT_EQ(device->radio("", BluetoothMicrosoftDevice::kStoredRadioOnly), "unknown");
    // Cleared before each call, so ShuttingDown must come from that call.
    set_last_error(ErrorCode::Success);
    EXPECT_EQ(device->radio("\\\\?\\hid#x", kClassic), "unknown");
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
    std::string radio = "unknown";
    set_last_error(ErrorCode::Success);
    // With a bus an unknown radio counts as checked; here the missing bus comes first and the
    // check fails.
    EXPECT_FALSE(device->verify_pairing(radio));
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
    set_last_error(ErrorCode::Success);
    EXPECT_EQ(device->name(), "");
    EXPECT_EQ(get_last_error().code, ErrorCode::ShuttingDown);
    // The stored text is unknown, but that stands for no radio and does not match.
    EXPECT_FALSE(device->has_radio("unknown"));
    EXPECT_EQ(device->owner().lock(), nullptr);
}

// ---- answers that go stale
//
// A device asks the stack whether it is connected, and through which radio,
// while the stack's events go on: an answer read before an event is older
// than it and must not override it.

constexpr u64 kMovingAddress = 0x02A1B2C3D4E5;
// Bounds the wait for the held thread: a query that does not arrive fails the test instead of
// hanging it.
constexpr auto kStaleWait = std::chrono::seconds(20);

// Holds the query that reaches the hook, once, until the test lets it go;
// lets it go on every way out of the test.
class AnswerHold {
public:
    // Runs on the query's thread inside the radio's answer hook: announces the arrival, then
    // blocks until release.
    void reached() {
        arrived_.open();
        EXPECT_TRUE(go_on_.wait_for());
    }
    bool arrived() { return arrived_.wait_for(kStaleWait); }
    void release() { go_on_.open(); }
    ~AnswerHold() { release(); }

private:
    gate arrived_;
    gate go_on_;
};

// Adds what the tests below share: one moving device, its events and a hook cleanup that has to
// happen before the fixture goes.
class BluetoothStaleAnswerTest : public BluetoothBusTest {
protected:
    // The hook refers to locals of a test body that is over, and a hold left on would keep a
    // lookup waiting, so both go before the base is torn down.
    void TearDown() override {
        system->radios().on_answered(nullptr);
        system->interfaces_found().hold(false);
        BluetoothBusTest::TearDown();
    }

    void send_l2cap(int radio, bool connected) {
        stack_broadcast(radio, kL2capEvent, l2cap(kMovingAddress, 0x13, connected));
    }
    // Reads what the device has recorded without starting a lookup that could change it.
    std::string stored_radio(const std::shared_ptr<BluetoothMicrosoftDevice>& device) {
        return device->radio("", BluetoothMicrosoftDevice::kStoredRadioOnly);
    }
    // The path of a HID collection of the moving device that stands below
    // radio 2 in the device tree, with the device's registry key.
    std::string collection_below_radio_2() {
        const std::wstring profile =
            L"BTHENUM\\{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b012\\9&3b4c5d6&0&"
            L"02A1B2C3D4E5_C00000000";
        // The chain is built from the top: the radio node under the host controller of radio 2,
        // then the profile node, then the collection.
        system->add_node(L"BTH\\MS_BTHPORT\\8&1", L"USB\\VID_7F3D&PID_0A01\\RADIO2", L"BTH");
        system->add_node(profile, L"BTH\\MS_BTHPORT\\8&1", L"BTHENUM");
        SimHidSetup collection = SimHidSetup::long_collection(0xB012);
        collection.path = L"\\\\?\\HID#{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&"
                          L"b012#9&3b4c5d6&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
        collection.instance_id =
            L"HID\\{00001124-0000-1000-8000-00805f9b34fb}_VID&00027F3D_PID&B012\\A&1&0&0000";
        collection.parent_instance_id = profile;
        collection.parent_enumerator = L"BTHENUM";
        auto hid = system->add(collection);
        registry.add("BTHENUM", "{00001124-0000-1000-8000-00805f9b34fb}_VID&00027f3d_PID&b012",
                     "8&2f1e5a7&0&02A1B2C3D4E5_C00000000", "9&3b4c5d6&0",
                     ScratchRegistry::address_bytes(kMovingAddress));
        return hid->library_path();
    }
};

// The device moves from radio 2 to radio 1 while a query asks both radios,
// radio 1 first. The query is held once radio 2 has answered; the stack
// reports the move meanwhile. Either way the connection through radio 1
// stands: radio 2's removal leaves the device alone and radio 1's
// disconnects it.
TEST_F(BluetoothStaleAnswerTest, AConnectionStateAnswerNeverOverridesAConnectionReportedMeanwhile) {
    struct Case {
        const char* name;
        // The device left radio 2 before the query: it reads "not connected"
        // on both; otherwise it reads "connected through radio 2".
        bool left_before;
        Events while_held;
    };
    const std::string r1 = radio_path(1);
    const std::string r2 = radio_path(2);
    const Case cases[] = {
        {"read connected through radio 2",
         false,
         {"fast disconnect", "disconnect", "fast connect " + r1, "connect " + r1}},
        {"read not connected", true, {"fast connect " + r1, "connect " + r1}},
    };
    // A lambda, so a failed ASSERT ends just this case and the loop below still resets the
    // fixture.
    auto run = [&](const Case& c) {
        add_radio(1);
        add_radio(2);
        ASSERT_TRUE(bus->start());
        answer(1, kMovingAddress, stack_answer(false, true));
        answer(2, kMovingAddress, stack_answer(true, true));
        // The event makes the device and records radio 2; the query after it reads the same, so
        // both sources agree at the start.
        send_l2cap(2, true);
        auto device = bus->find_device(kMovingAddress);
        ASSERT_TRUE(device);
        ASSERT_TRUE(device->is_connected());
        ASSERT_EQ(stored_radio(device), r2);
        if (c.left_before) {
            send_l2cap(2, false);
            // The scripted answer has to follow the event, or the held query would read a
            // connection through radio 2.
            answer(2, kMovingAddress, stack_answer(false, true));
        }
        BtDeviceEvents events;
        events.attach(device);

        AnswerHold hold;
        // Radio 1 has already answered not connected when radio 2 reaches the hook, so the held
        // query carries answers taken before the move.
        system->radios().on_answered([&](const std::string& radio) {
            if (radio == r2) hold.reached();
        });
        auto query = std::async(std::launch::async, [&] { return device->is_connected(); });
        const bool held = hold.arrived();
        EXPECT_TRUE(held);
        if (held) {
            // The stack's view moves with its events.
            answer(2, kMovingAddress, stack_answer(false, true));
            if (!c.left_before) send_l2cap(2, false);
            answer(1, kMovingAddress, stack_answer(true, true));
            send_l2cap(1, true);
        }
        hold.release();
        // True in both cases: in the second the query itself read not connected, but the newer
        // event decides what it returns.
        EXPECT_TRUE(query.get());
        system->radios().on_answered(nullptr);
        // The events come from the broadcasts alone; the old answer adds none.
        EXPECT_EQ(events.log.take(), c.while_held);
        EXPECT_EQ(stored_radio(device), r1);

        // Had radio 2 been recorded from the old answer, its removal would disconnect the device
        // here.
        radio_broadcast(DBT_DEVICEREMOVECOMPLETE, 2);
        EXPECT_EQ(events.log.take(), Events{}) << "told of the radio it left";
        radio_broadcast(DBT_DEVICEREMOVECOMPLETE, 1);
        EXPECT_EQ(events.log.take(), (Events{"fast disconnect", "disconnect"}));
        events.detach(device);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
        // Rebuilds the fixture by hand between cases, as the framework does so only per test.
        TearDown();
        SetUp();
    }
}

// A device whose radio is not known yet looks it up the device tree from its
// HID collection, which stands below radio 2. The lookup is held once it has
// found radio 2; meanwhile the stack reports the device connected through
// radio 1, which stands.
TEST_F(BluetoothStaleAnswerTest, ARadioLookupNeverOverridesAConnectionReportedMeanwhile) {
    add_radio(1);
    add_radio(2);
    const std::string path = collection_below_radio_2();
    auto device = std::dynamic_pointer_cast<BluetoothMicrosoftDevice>(bus->device_for_path(path));
    ASSERT_TRUE(device);
    // No radio knows it: connected through a radio it does not know.
    ASSERT_TRUE(device->is_connected());
    ASSERT_EQ(stored_radio(device), "unknown");
    BtDeviceEvents events;
    events.attach(device);

    // Stops the lookup after it has found radio 2 and before it can record it.
    system->interfaces_found().hold(true);
    auto lookup = std::async(std::launch::async, [&] { return device->radio(path, kClassic); });
    const bool held = system->interfaces_found().wait_held(kStaleWait);
    EXPECT_TRUE(held);
    if (held) send_l2cap(1, true);
    system->interfaces_found().hold(false);
    // The lookup returns the radio from the event, not radio 2, which it had found itself.
    EXPECT_EQ(lookup.get(), radio_path(1));
    EXPECT_EQ(stored_radio(device), radio_path(1));
    EXPECT_EQ(events.log.take(),
              (Events{"fast connect " + radio_path(1), "connect " + radio_path(1)}));

    radio_broadcast(DBT_DEVICEREMOVECOMPLETE, 2);
    EXPECT_EQ(events.log.take(), Events{}) << "told of a radio it is not connected through";
    radio_broadcast(DBT_DEVICEREMOVECOMPLETE, 1);
    EXPECT_EQ(events.log.take(), (Events{"fast disconnect", "disconnect"}));
    events.detach(device);
}

// A device the stack has told nothing of is asked about while radio 1, the
// one that reads it connected, is removed: its removal finds nothing to
// disconnect. The query is held once radio 2 has answered, after radio 1;
// its answer names a radio gone and is not recorded: the device keeps what
// it had.
TEST_F(BluetoothStaleAnswerTest, AnAnswerNamingARadioRemovedMeanwhileIsNotRecorded) {
    struct Case {
        const char* name;
        // Read "not connected" before the query; otherwise never read.
        bool read_before;
        bool connected;
        std::string radio;
    };
    // The two rows fix what keeping the old state means: not connected stays so, and a device
    // without a reading stays at connected through an unknown radio.
    const Case cases[] = {
        {"read not connected before", true, false, ""},
        {"never read", false, true, "unknown"},
    };
    const std::string r1 = radio_path(1);
    const std::string r2 = radio_path(2);
    auto run = [&](const Case& c) {
        add_radio(1);
        add_radio(2);
        ASSERT_TRUE(bus->start());
        auto device = bus->get_or_create_device(kMovingAddress, kClassic);
        answer(1, kMovingAddress, stack_answer(false, true));
        answer(2, kMovingAddress, stack_answer(false, true));
        if (c.read_before) {
            ASSERT_FALSE(device->is_connected());
        }
        // Radio 1 now reads connected, but no event says so; its answer is the one the held query
        // will carry.
        answer(1, kMovingAddress, stack_answer(true, true));
        BtDeviceEvents events;
        events.attach(device);

        AnswerHold hold;
        system->radios().on_answered([&](const std::string& radio) {
            if (radio == r2) hold.reached();
        });
        auto query = std::async(std::launch::async, [&] { return device->is_connected(); });
        const bool held = hold.arrived();
        EXPECT_TRUE(held);
        // The device is not recorded as connected through radio 1 at this point, so the removal
        // gives it no event.
        if (held) radio_broadcast(DBT_DEVICEREMOVECOMPLETE, 1);
        hold.release();
        // The query returns the kept state, not the connection it read.
        EXPECT_EQ(query.get(), c.connected);
        system->radios().on_answered(nullptr);
        EXPECT_EQ(stored_radio(device), c.radio) << "recorded through the radio removed";
        EXPECT_EQ(events.log.take(), Events{});
        events.detach(device);
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c);
        TearDown();
        SetUp();
    }
}

// The same for a radio lookup: the device's collection stands below radio 2,
// which is removed while the lookup is held having found it.
TEST_F(BluetoothStaleAnswerTest, ARadioLookupNamingARadioRemovedMeanwhileIsNotRecorded) {
    add_radio(1);
    add_radio(2);
    const std::string path = collection_below_radio_2();
    auto device = std::dynamic_pointer_cast<BluetoothMicrosoftDevice>(bus->device_for_path(path));
    ASSERT_TRUE(device);
    // Leaves the radio unknown, which is what makes the lookup below go to the tree.
    ASSERT_TRUE(device->is_connected());
    ASSERT_EQ(stored_radio(device), "unknown");

    system->interfaces_found().hold(true);
    auto lookup = std::async(std::launch::async, [&] { return device->radio(path, kClassic); });
    const bool held = system->interfaces_found().wait_held(kStaleWait);
    EXPECT_TRUE(held);
    // Radio 2 goes away between being found and being recorded; the lookup must then answer
    // unknown instead of a radio that is no longer there.
    if (held) radio_broadcast(DBT_DEVICEREMOVECOMPLETE, 2);
    system->interfaces_found().hold(false);
    EXPECT_EQ(lookup.get(), "unknown");
    EXPECT_EQ(stored_radio(device), "unknown") << "recorded through the radio removed";
}

} // namespace
} // namespace tarnic::test
