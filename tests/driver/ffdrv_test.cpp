#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <functional>
#include <new>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "driver/com_server.h"
#include "driver/ffdrv.h"
#include "driver/vdevice.h"
#include "driver/vdevice_models.h"
#include "support/device_harness.h"
#include "support/sim_system.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace ffdrv_test {

using krff::test::MakeEffectDriver;

LONG ObjectCount() {
    return InterlockedCompareExchange(&g_objectCount, 0, 0);
}

// What the probe devices did, in order.
std::vector<std::string> g_log;
int g_nextProbe = 1;
bool g_failConstruction = false;

std::string Hex(const void* p) {
    char text[32];
    snprintf(text, sizeof(text), "%p", p);
    return text;
}

// A virtual device that records what the driver asks of it and answers every
// forwarded call with a result of its own.
class ProbeDevice : public CVDevice {
public:
    ProbeDevice() : serial_(g_nextProbe++) {
        if (g_failConstruction) throw std::bad_alloc();
    }
    ~ProbeDevice() override { Log("destroy"); }

    HRESULT Init(DWORD externalId) override {
        Log("init " + std::to_string(externalId));
        return E_FAIL;
    }
    HRESULT Close() override {
        Log("close");
        return S_OK;
    }

    HRESULT Escape(DWORD handle, DIEFFESCAPE* escape) override {
        Log("escape " + std::to_string(handle) + " " + Hex(escape));
        return 0x00770001;
    }
    HRESULT SetGain(DWORD gain) override {
        Log("gain " + std::to_string(gain));
        return 0x00770002;
    }
    HRESULT SendForceFeedbackCommand(DWORD command) override {
        Log("command " + std::to_string(command));
        return 0x00770003;
    }
    HRESULT GetForceFeedbackState(DIDEVICESTATE* state) override {
        Log("state " + Hex(state));
        return 0x00770004;
    }
    HRESULT DownloadEffect(DWORD typeId, DWORD* handle, const DIEFFECT* params,
                           DWORD flags) override {
        Log("download " + std::to_string(typeId) + " " + Hex(handle) + " " + Hex(params) + " " +
            std::to_string(flags));
        return DIERR_DEVICEFULL;
    }
    HRESULT DestroyEffect(DWORD handle) override {
        Log("destroy effect " + std::to_string(handle));
        return 0x00770006;
    }
    HRESULT StartEffect(DWORD handle, DWORD mode, DWORD count) override {
        Log("start " + std::to_string(handle) + " " + std::to_string(mode) + " " +
            std::to_string(count));
        return 0x00770007;
    }
    HRESULT StopEffect(DWORD handle) override {
        Log("stop " + std::to_string(handle));
        return 0x00770008;
    }
    HRESULT GetEffectStatus(DWORD handle, DWORD* status) override {
        Log("status " + std::to_string(handle) + " " + Hex(status));
        return E_INVALIDARG;
    }

    int Serial() const { return serial_; }

private:
    void Log(const std::string& what) {
        g_log.push_back("#" + std::to_string(serial_) + " " + what);
    }

    int serial_;
};

class ProbeDriver : public CFFDrv {
public:
    HRESULT STDMETHODCALLTYPE DeviceID(DWORD, DWORD externalId, DWORD begin, DWORD,
                                       LPVOID) override {
        return ModelDeviceID(externalId, begin, []() -> CVDevice* { return new ProbeDevice; });
    }
};

class EffectDriver : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_nextProbe = 1;
        g_failConstruction = false;
        before_ = ObjectCount();
        driver_ = new ProbeDriver;
    }
    void TearDown() override {
        if (driver_) driver_->Release();
        EXPECT_EQ(ObjectCount(), before_) << "objects outlived their driver";
    }

    ProbeDevice* Probe(DWORD id) const { return static_cast<ProbeDevice*>(driver_->Device(id)); }

    ProbeDriver* driver_ = nullptr;
    LONG before_ = 0;
};

TEST_F(EffectDriver, AnswersItsOwnInterfacesOnly) {
    IUnknown* unknown = nullptr;
    EXPECT_EQ(driver_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    EXPECT_EQ(unknown, static_cast<IUnknown*>(driver_));
    IDirectInputEffectDriver* effectDriver = nullptr;
    EXPECT_EQ(driver_->QueryInterface(IID_IDirectInputEffectDriver,
                                      reinterpret_cast<void**>(&effectDriver)),
              S_OK);
    EXPECT_EQ(effectDriver, static_cast<IDirectInputEffectDriver*>(driver_));
    EXPECT_EQ(driver_->Release(), 2u);
    EXPECT_EQ(driver_->Release(), 1u);

    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(driver_->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(driver_->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(driver_->Initialize(), S_OK);
}

TEST_F(EffectDriver, GetVersionsNeedsRoomForItsSixteenBytes) {
    struct Case {
        DWORD size;
        HRESULT result;
        DWORD sizeAfter;
    };
    for (const Case& c : {Case{12, E_INVALIDARG, 12}, Case{16, S_OK, 16}, Case{32, S_OK, 16}}) {
        SCOPED_TRACE(testing::Message() << "dwSize " << c.size);
        // A larger caller structure: bytes past the sixteen stay as they were.
        DWORD buffer[8];
        for (DWORD& word : buffer)
            word = 0xA5A5A5A5;
        buffer[0] = c.size;
        auto* versions = reinterpret_cast<DIDRIVERVERSIONS*>(buffer);
        EXPECT_EQ(driver_->GetVersions(versions), c.result);
        EXPECT_EQ(buffer[0], c.sizeAfter);
        const bool filled = c.result == S_OK;
        EXPECT_EQ(buffer[1], filled ? 1u : 0xA5A5A5A5u);
        EXPECT_EQ(buffer[2], filled ? 1u : 0xA5A5A5A5u);
        EXPECT_EQ(buffer[3], filled ? 0x100u : 0xA5A5A5A5u);
        for (int i = 4; i < 8; ++i)
            EXPECT_EQ(buffer[i], 0xA5A5A5A5u);
    }
    EXPECT_EQ(driver_->GetVersions(nullptr), E_POINTER);
}

TEST_F(EffectDriver, ForwardsEachCallUnchangedToTheAddressedDevice) {
    ASSERT_EQ(driver_->DeviceID(0x800, 3, 1, 7, nullptr), S_OK);
    ASSERT_EQ(driver_->DeviceID(0x800, 9, 1, 8, nullptr), S_OK);
    const int probe3 = Probe(3)->Serial();
    g_log.clear();

    DIEFFESCAPE escape{};
    DIDEVICESTATE state{};
    DIEFFECT effect{};
    DWORD handle = 0;
    DWORD status = 0;
    const std::string prefix = "#" + std::to_string(probe3) + " ";
    struct Case {
        std::function<HRESULT(DWORD id)> call;
        std::string logged;
        HRESULT result;
    };
    const Case cases[] = {
        {[&](DWORD id) { return driver_->Escape(id, 5, &escape); }, "escape 5 " + Hex(&escape),
         0x00770001},
        {[&](DWORD id) { return driver_->SetGain(id, 12345); }, "gain 12345", 0x00770002},
        {[&](DWORD id) { return driver_->SendForceFeedbackCommand(id, DISFFC_PAUSE); }, "command 4",
         0x00770003},
        {[&](DWORD id) { return driver_->GetForceFeedbackState(id, &state); },
         "state " + Hex(&state), 0x00770004},
        {[&](DWORD id) { return driver_->DownloadEffect(id, 256, &handle, &effect, 0x20000000); },
         "download 256 " + Hex(&handle) + " " + Hex(&effect) + " 536870912",
         HRESULT(DIERR_DEVICEFULL)},
        {[&](DWORD id) { return driver_->DestroyEffect(id, 64); }, "destroy effect 64", 0x00770006},
        {[&](DWORD id) { return driver_->StartEffect(id, 2, 1, INFINITE); }, "start 2 1 4294967295",
         0x00770007},
        {[&](DWORD id) { return driver_->StopEffect(id, 65); }, "stop 65", 0x00770008},
        {[&](DWORD id) { return driver_->GetEffectStatus(id, 1, &status); },
         "status 1 " + Hex(&status), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        g_log.clear();
        EXPECT_EQ(c.call(3), c.result);
        EXPECT_EQ(g_log, std::vector<std::string>{prefix + c.logged});
        // Ids never announced, and ids past the sixteen slots, reach nobody.
        g_log.clear();
        for (DWORD id : {0u, 4u, 15u, 16u, 0xFFFFFFFFu})
            EXPECT_EQ(c.call(id), E_INVALIDARG) << "id " << id;
        EXPECT_TRUE(g_log.empty());
    }
}

TEST_F(EffectDriver, DeviceIdBeginsAndEndsEachSlotOnItsOwn) {
    // Open failures are the device's business: begin still succeeds.
    EXPECT_EQ(driver_->DeviceID(0x800, 0, 1, 0, nullptr), S_OK);
    EXPECT_EQ(driver_->DeviceID(0x800, 15, 1, 0, nullptr), S_OK);
    EXPECT_EQ(g_log, (std::vector<std::string>{"#1 init 0", "#2 init 15"}));
    EXPECT_NE(driver_->Device(0), nullptr);
    EXPECT_NE(driver_->Device(15), nullptr);
    EXPECT_EQ(ObjectCount(), before_ + 3);

    g_log.clear();
    EXPECT_EQ(driver_->DeviceID(0x800, 0, 0, 0, nullptr), S_OK);
    EXPECT_EQ(g_log, (std::vector<std::string>{"#1 close", "#1 destroy"}));
    EXPECT_EQ(driver_->Device(0), nullptr);
    EXPECT_NE(driver_->Device(15), nullptr);
    EXPECT_EQ(driver_->SetGain(0, 1), E_INVALIDARG);

    // Ending an id never begun, or ending twice, changes nothing.
    g_log.clear();
    EXPECT_EQ(driver_->DeviceID(0x800, 0, 0, 0, nullptr), S_OK);
    EXPECT_EQ(driver_->DeviceID(0x800, 7, 0, 0, nullptr), S_OK);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(ObjectCount(), before_ + 2);

    // Ids past the slots are refused either way.
    EXPECT_EQ(driver_->DeviceID(0x800, 16, 1, 0, nullptr), E_INVALIDARG);
    EXPECT_EQ(driver_->DeviceID(0x800, 16, 0, 0, nullptr), E_INVALIDARG);
    EXPECT_TRUE(g_log.empty());
}

TEST_F(EffectDriver, BeginTwiceReplacesTheDeviceWithoutClosingIt) {
    ASSERT_EQ(driver_->DeviceID(0x800, 5, 1, 0, nullptr), S_OK);
    ASSERT_EQ(driver_->DeviceID(0x800, 5, 1, 0, nullptr), S_OK);
    EXPECT_EQ(g_log, (std::vector<std::string>{"#1 init 5", "#1 destroy", "#2 init 5"}));
    ASSERT_NE(Probe(5), nullptr);
    EXPECT_EQ(Probe(5)->Serial(), 2);
    EXPECT_EQ(ObjectCount(), before_ + 2);
}

TEST_F(EffectDriver, ADeviceThatCannotBeMadeLeavesTheSlotEmpty) {
    ASSERT_EQ(driver_->DeviceID(0x800, 2, 1, 0, nullptr), S_OK);
    g_failConstruction = true;
    EXPECT_EQ(driver_->DeviceID(0x800, 2, 1, 0, nullptr), E_OUTOFMEMORY);
    EXPECT_EQ(driver_->Device(2), nullptr);
    EXPECT_EQ(driver_->SetGain(2, 1), E_INVALIDARG);
    EXPECT_EQ(ObjectCount(), before_ + 1);
}

TEST_F(EffectDriver, LastReleaseClosesAndDestroysEveryDevice) {
    for (DWORD id : {1u, 8u, 14u})
        ASSERT_EQ(driver_->DeviceID(0x800, id, 1, 0, nullptr), S_OK);
    EXPECT_EQ(ObjectCount(), before_ + 4);
    g_log.clear();
    EXPECT_EQ(driver_->AddRef(), 2u);
    EXPECT_EQ(driver_->Release(), 1u);
    EXPECT_TRUE(g_log.empty());
    EXPECT_EQ(driver_->Release(), 0u);
    driver_ = nullptr;
    EXPECT_EQ(g_log, (std::vector<std::string>{"#1 close", "#1 destroy", "#2 close", "#2 destroy",
                                               "#3 close", "#3 destroy"}));
}

// ---- the 18 model drivers, made by their factories

struct ModelCase {
    const CLSID* classId;
    std::type_index device;
    WORD productId;
};

const ModelCase kModels[] = {
    {&CLSID_KRGlissanForce, typeid(CVUstrelJoystickDevice), 0xB105},
    {&CLSID_KRPrellin, typeid(CVPrellinWheelDevice), 0xB109},
    {&CLSID_KRToraval, typeid(CVToravalRumbleDevice), 0xB101},
    {&CLSID_KRDrennick, typeid(CVDrennickJoystickDevice), 0xB106},
    {&CLSID_KRZendrel, typeid(CVZendrelWheelDevice), 0xB10B},
    {&CLSID_KRIlvane, typeid(CVIlvaneRumbleDevice), 0xB102},
    {&CLSID_KRHirsel, typeid(CVHirselWheelDevice), 0xB110},
    {&CLSID_KRFinnow, typeid(CVFinnowWheelDevice), 0xB10A},
    {&CLSID_KRTolvan, typeid(CVTolvanRumbleDevice), 0xB103},
    {&CLSID_KRWembry, typeid(CVWembryRumbleDevice), 0xB104},
    {&CLSID_KROmbrel, typeid(CVOmbrelRumbleDevice), 0xB111},
    {&CLSID_KRMarnow, typeid(CVMarnowWheelDevice), 0xB10C},
    {&CLSID_KRQuellar, typeid(CVQuellarJoystickDevice), 0xB107},
    {&CLSID_KRRestow, typeid(CVRestowWheelDevice), 0xB10D},
    {&CLSID_KRKavelle, typeid(CVKavelleWheelDevice), 0xB10E},
    {&CLSID_KRArdwin, typeid(CVArdwinWheelDevice), 0xB10F},
    {&CLSID_KRNorvath, typeid(CVNorvathJoystickDevice), 0xB108},
    // The legacy wheel is the same model as the one above it.
    {&CLSID_KLegacyWheel, typeid(CVArdwinWheelDevice), 0xB10F},
};

TEST(ModelDrivers, EachMakesItsModelsDeviceAndDestroysItAgain) {
    ASSERT_EQ(std::size(kModels), kServerClassCount - 1);
    const LONG before = ObjectCount();
    for (const ModelCase& model : kModels) {
        SCOPED_TRACE(model.device.name());
        CFFDrv* driver = MakeEffectDriver(*model.classId);
        ASSERT_NE(driver, nullptr);
        // A joystick id that DirectInput does not know: the device is made and
        // stays closed.
        const DWORD id = 11;
        ASSERT_EQ(driver->DeviceID(0x800, id, 1, 0, nullptr), S_OK);
        CVDevice* device = driver->Device(id);
        ASSERT_NE(device, nullptr);
        EXPECT_EQ(std::type_index(typeid(*device)), model.device);
        EXPECT_EQ(device->GetHidHandle(), INVALID_HANDLE_VALUE);

        // A closed device answers from its own state.
        DIDEVICESTATE state{};
        state.dwSize = sizeof(state);
        EXPECT_EQ(driver->GetForceFeedbackState(id, &state), S_OK);
        EXPECT_EQ(state.dwLoad, 0u);
        EXPECT_EQ(driver->GetForceFeedbackState(id + 1, &state), E_INVALIDARG);

        EXPECT_EQ(driver->DeviceID(0x800, id, 0, 0, nullptr), S_OK);
        EXPECT_EQ(driver->Device(id), nullptr);
        // Begun again and left open for the release to end.
        ASSERT_EQ(driver->DeviceID(0x800, 0, 1, 0, nullptr), S_OK);
        EXPECT_EQ(driver->Release(), 0u);
        EXPECT_EQ(ObjectCount(), before);
    }
}

TEST(ModelDrivers, EachOpensTheJoystickOfItsIdAndLetsItGo) {
    const LONG before = ObjectCount();
    for (const ModelCase& model : kModels) {
        SCOPED_TRACE(model.device.name());
        krff::test::SimulatedSystem system;
        // Two joysticks of the model: each announced id opens its own.
        krff::test::SimulatedJoystickSetup setup;
        setup.productId = model.productId;
        setup.joystickId = 2;
        setup.containerId = GUID{0x0C0C0002, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
        system.Add(setup);
        setup.joystickId = 6;
        setup.containerId = GUID{0x0C0C0006, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
        system.Add(setup);

        CFFDrv* driver = MakeEffectDriver(*model.classId);
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(driver->DeviceID(0x800, 6, 1, 0, nullptr), S_OK);
        ASSERT_EQ(driver->DeviceID(0x800, 2, 1, 0, nullptr), S_OK);
        for (DWORD id : {2u, 6u}) {
            CVDevice* device = driver->Device(id);
            ASSERT_NE(device, nullptr);
            EXPECT_EQ(std::type_index(typeid(*device)), model.device);
            EXPECT_NE(device->GetHidHandle(), INVALID_HANDLE_VALUE) << "id " << id;
            EXPECT_EQ(device->GetInput()->GetJoystickId(), id);
        }
        EXPECT_EQ(system.OpenHandles(), 2);

        // End lets the joystick go; the release ends what is still open.
        EXPECT_EQ(driver->DeviceID(0x800, 6, 0, 0, nullptr), S_OK);
        EXPECT_EQ(system.OpenHandles(), 1);
        EXPECT_EQ(driver->Release(), 0u);
        EXPECT_EQ(system.OpenHandles(), 0);
        EXPECT_EQ(system.LiveDirectInputObjects(), 0);
        EXPECT_EQ(ObjectCount(), before);
    }
}

}  // namespace ffdrv_test
