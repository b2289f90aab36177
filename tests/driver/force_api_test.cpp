/*
 * Exercises the COM object that reads and writes the force settings of one wheel model. The
 * fixture makes the object through the class factory, and its Set and Get helpers wrap a
 * SettingRecord around each call. A change travels from the record into the model's shared block,
 * where a running CVArdwinWheelDevice sees it, and into the registry when the record's flag is
 * set. The tests depend on a clean start: no registry key of the model and no open block, since
 * either would supply values of its own.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <memory>

#include "driver/com_server.h"
#include "driver/force_api.h"
#include "driver/global_data.h"
#include "driver/vdevice_models.h"
#include "global_data_test_support.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace force_api_test {

constexpr std::uint16_t kWheel = 0xB10F;

// Exchanging 0 for 0 leaves the count as it is and returns its current value in one atomic step.
LONG ObjectCount() {
    return InterlockedCompareExchange(&g_objectCount, 0, 0);
}

// The caller owns the returned reference and must release it, or the object counts compared below
// no longer add up. It is null when the server refuses the request.
IClassFactory* ApiFactory() {
    void* out = nullptr;
    EXPECT_EQ(ServerGetClassObject(CLSID_KRJoyForceAPI, IID_IClassFactory, &out), S_OK);
    return static_cast<IClassFactory*>(out);
}

class ForceApiTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A value left by an earlier run would be loaded into the block by the next device and
        // replace its defaults.
        settings_test::DeleteModelKey(kWheel);
        // No device of the model is alive, so no process maps its block.
        ASSERT_FALSE(settings_test::BlockExists(kWheel));
        IClassFactory* factory = ApiFactory();
        ASSERT_NE(factory, nullptr);
        void* out = nullptr;
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IKRJoyForceAPI, &out), S_OK);
        factory->Release();
        api_ = static_cast<IKRJoyForceAPI*>(out);
    }
    void TearDown() override {
        if (api_) {
            // A result of 0 shows that the test left no reference of its own on the object.
            EXPECT_EQ(api_->Release(), 0u);
        }
        settings_test::DeleteModelKey(kWheel);
    }

    HRESULT Set(DWORD kind, std::uint32_t index, std::uint32_t flag, std::uint32_t value) {
        SettingRecord record{index, flag, value};
        return api_->SetSetting(kind, &record);
    }
    // The value GetSetting answers, or 0xDEAD0000 | result on failure.
    std::uint32_t Get(DWORD kind, std::uint32_t index) {
        // The value starts as a marker, so a success that fills nothing in is noticed. A failure
        // keeps the low 16 bits of the result: E_INVALIDARG, 0x80070057, comes back as 0xDEAD0057.
        SettingRecord record{index, 0, 0xDEAD0000};
        const HRESULT hr = api_->GetSetting(kind, &record);
        EXPECT_EQ(record.index, index);
        return SUCCEEDED(hr) ? record.value
                             : 0xDEAD0000 | (static_cast<std::uint32_t>(hr) & 0xFFFF);
    }

    IKRJoyForceAPI* api_ = nullptr;
};

TEST_F(ForceApiTest, TheFactoryMakesTheObjectAndItServesItsOwnInterfaceOnly) {
    // The fixture's own object is already in this count, so the test compares differences and not
    // absolute numbers.
    const LONG before = ObjectCount();
    IClassFactory* factory = ApiFactory();
    ASSERT_NE(factory, nullptr);
    // Starts as a non-null pointer, to show that a refused call sets it to null and does not
    // merely leave it alone.
    void* out = reinterpret_cast<void*>(1);
    IUnknown* outer = factory;
    EXPECT_EQ(factory->CreateInstance(outer, IID_IKRJoyForceAPI, &out), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(out, nullptr);
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Nothing stays made but the factory.
    EXPECT_EQ(ObjectCount(), before + 1);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &out), S_OK);
    auto* unknown = static_cast<IUnknown*>(out);
    EXPECT_EQ(ObjectCount(), before + 2);
    // The object must outlive the factory that made it; all calls below go to the object after
    // this release.
    factory->Release();

    struct Case {
        const IID* iid;
        HRESULT result;
    } cases[] = {
        {&IID_IUnknown, S_OK},
        {&IID_IKRJoyForceAPI, S_OK},
        {&IID_IClassFactory, E_NOINTERFACE},
        {&IID_IDirectInputEffectDriver, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        void* asked = reinterpret_cast<void*>(1);
        EXPECT_EQ(unknown->QueryInterface(*c.iid, &asked), c.result);
        if (c.result == S_OK) {
            // The same address for both interfaces keeps the COM identity rule, by which IUnknown
            // pointers tell whether two references mean one object.
            EXPECT_EQ(asked, static_cast<void*>(unknown));
            // Gives back the reference QueryInterface added. The exact counts 2, 1 and 0 expected
            // below rely on it.
            static_cast<IUnknown*>(asked)->Release();
        } else {
            EXPECT_EQ(asked, nullptr);
        }
    }
    EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_INVALIDARG);
    EXPECT_EQ(unknown->AddRef(), 2u);
    EXPECT_EQ(unknown->Release(), 1u);
    EXPECT_EQ(unknown->Release(), 0u);
    EXPECT_EQ(ObjectCount(), before);
}

TEST_F(ForceApiTest, OtherKindsAreRefusedWithoutTouchingTheModel) {
    // 62, 64 and 66 lie around 63 and 65, the two kinds the object accepts, so a range check in
    // place of two comparisons would fail here.
    for (DWORD kind : {DWORD{0}, DWORD{62}, DWORD{64}, DWORD{66}, DWORD{0xFFFFFFFF}}) {
        SCOPED_TRACE(kind);
        SettingRecord record{0, 1, 5000};
        EXPECT_EQ(api_->SetSetting(kind, &record), E_NOTIMPL);
        EXPECT_EQ(api_->GetSetting(kind, &record), E_NOTIMPL);
        EXPECT_EQ(record.value, 5000u);
        // The kind is judged before the pointer: a null record gives E_NOTIMPL here, and E_POINTER
        // only with an accepted kind.
        EXPECT_EQ(api_->SetSetting(kind, nullptr), E_NOTIMPL);
    }
    EXPECT_FALSE(settings_test::BlockExists(kWheel));
    EXPECT_TRUE(settings_test::ReadRegistryDwords(kWheel).empty());
    EXPECT_EQ(api_->SetSetting(63, nullptr), E_POINTER);
    EXPECT_EQ(api_->GetSetting(65, nullptr), E_POINTER);
}

TEST_F(ForceApiTest, SetsAndGetsEverySettingOnTheSharedBlock) {
    // A running device of the model keeps the block and sees every change.
    CVArdwinWheelDevice running;
    // The pointer belongs to the device and is valid only as long as it lives.
    CGlobalData* shared = running.GetSettings();
    ASSERT_NE(shared, nullptr);

    struct Case {
        std::uint32_t index;
        std::uint32_t value;
        HRESULT result;
    } cases[] = {
        {0, 15000, S_OK},
        {0, 15001, E_INVALIDARG},
        {0, 5000, S_OK},
        {1, 0, S_OK},
        {1, 15001, E_INVALIDARG},
        {1, 12345, S_OK},
        {2, 15000, S_OK},
        {2, 0xFFFFFFFF, E_INVALIDARG},
        {2, 7, S_OK},
        {3, 15000, S_OK},
        {3, 15001, E_INVALIDARG},
        {3, 4321, S_OK},
        {4, 0xFFFFFFFF, S_OK},
        {4, 0, S_OK},
        {6, 0xFFFFFFFF, S_OK},
        {6, 1, S_OK},
        {5, 1, E_INVALIDARG},
        {7, 1, E_INVALIDARG},
        {256, 1, E_INVALIDARG},
    };
    // The value each index should hold now, taken from the block first and then updated with each
    // accepted change. The slot of index 5 stays unused because that index is refused.
    std::uint32_t current[7] = {};
    for (std::uint32_t index : {0u, 1u, 2u, 3u, 4u, 6u})
        current[index] = Get(63, index);
    DWORD kind = 63;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "index " << c.index << " value " << c.value);
        // Alternates between the two kinds, starting with 65, so both are shown to reach the same
        // settings.
        kind = kind == 63 ? 65 : 63;
        EXPECT_EQ(Set(kind, c.index, 0, c.value), c.result);
        if (c.index > 6 || c.index == 5) {
            EXPECT_EQ(Get(kind, c.index), 0xDEAD0000 | (E_INVALIDARG & 0xFFFF));
            continue;
        }
        // A refused value must leave the former one in place: after 15001 for index 0, Get still
        // answers 15000.
        if (c.result == S_OK) current[c.index] = c.value;
        EXPECT_EQ(Get(kind, c.index), current[c.index]);
    }
    // What the running device reads from the shared block.
    EXPECT_EQ(shared->GetOverallStrength(), 5000u);
    EXPECT_EQ(shared->GetSpringStrength(), 12345u);
    EXPECT_EQ(shared->GetDamperStrength(), 7u);
    EXPECT_EQ(shared->GetCenteringSpring(), 4321u);
    EXPECT_EQ(shared->GetForceEnabled(), 0u);
    EXPECT_EQ(shared->GetPersistentCenteringSpring(), 1u);
    // The overall strength reached the effective gain.
    EXPECT_EQ(shared->GetEffectiveGain(), 5000u * shared->GetDeviceGain() / 10000u);
    // Nothing was stored in the registry.
    EXPECT_TRUE(settings_test::ReadRegistryDwords(kWheel).empty());

    // GetSetting leaves index and flag as they were.
    SettingRecord record{3, 77, 0};
    EXPECT_EQ(api_->GetSetting(65, &record), S_OK);
    EXPECT_EQ(record.index, 3u);
    EXPECT_EQ(record.flag, 77u);
    EXPECT_EQ(record.value, 4321u);
}

TEST_F(ForceApiTest, TheFlagStoresInTheRegistryWhichWinsAtTheNextConstruction) {
    CVArdwinWheelDevice running;
    CGlobalData* shared = running.GetSettings();
    ASSERT_NE(shared, nullptr);
    Sleep(20);
    // Even a read stamps the block: running devices apply their settings again.
    EXPECT_FALSE(running.SettingsChanged());
    // The answer does not matter here, only the change stamp the call leaves in the block.
    Get(63, 0);
    EXPECT_TRUE(running.SettingsChanged());
    // Forces off for every device of the model, and stored.
    EXPECT_EQ(Set(63, 4, 1, 0), S_OK);
    EXPECT_EQ(shared->GetForceEnabled(), 0u);
    EXPECT_EQ(settings_test::ReadRegistryDwords(kWheel)[L"ForceEnabled"], 0u);

    EXPECT_EQ(Set(65, 0, 1, 8000), S_OK);
    EXPECT_EQ(settings_test::ReadRegistryDwords(kWheel)[L"OverallStrength"], 8000u);
    // Unstored: the registry keeps 8000, and the next call's own device
    // reloads it into the block.
    EXPECT_EQ(Set(65, 0, 0, 3000), S_OK);
    EXPECT_EQ(shared->GetOverallStrength(), 3000u);
    EXPECT_EQ(settings_test::ReadRegistryDwords(kWheel)[L"OverallStrength"], 8000u);
    EXPECT_EQ(Get(63, 0), 8000u);
    EXPECT_EQ(shared->GetOverallStrength(), 8000u);

    // Without a registry value the block keeps an unstored value while a
    // device holds it open, and loses it with the last one.
    settings_test::DeleteModelKey(kWheel);
    EXPECT_EQ(Set(63, 3, 0, 4321), S_OK);
    EXPECT_EQ(Get(65, 3), 4321u);
    EXPECT_EQ(shared->GetCenteringSpring(), 4321u);
}

TEST_F(ForceApiTest, AnUnstoredValueLastsOnlyWhileTheBlockIsOpen) {
    std::uint32_t fresh = 0;
    {
        CVArdwinWheelDevice running;
        // Taken while the block is new. It must differ from 4321, or the last comparison could not
        // tell a lost value from a kept one.
        fresh = running.GetSettings()->GetCenteringSpring();
        ASSERT_NE(fresh, 4321u);
        EXPECT_EQ(Set(63, 3, 0, 4321), S_OK);
        EXPECT_EQ(Get(63, 3), 4321u);
    }
    // The running device went out of scope above and was the last to hold the block.
    EXPECT_FALSE(settings_test::BlockExists(kWheel));
    // Each call's device alone: the block is new every time.
    EXPECT_EQ(Set(63, 3, 0, 4321), S_OK);
    // The device of the Set call has closed the block again, so this call starts from defaults and
    // the 4321 is gone.
    EXPECT_EQ(Get(63, 3), fresh);
    EXPECT_FALSE(settings_test::BlockExists(kWheel));
}

}  // namespace force_api_test
