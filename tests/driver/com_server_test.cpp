#include <gtest/gtest.h>

#include <windows.h>

#include <olectl.h>

#include <string>
#include <vector>

#include "driver/com_server.h"
#include "driver/ffdrv.h"
#include "driver/force_api.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace com_server_test {

// The executable stands in for the DLL: its process attach is done once for
// every driver test.
class DriverProcess : public ::testing::Environment {
public:
    void SetUp() override { DriverProcessAttach(GetModuleHandleW(nullptr)); }
    void TearDown() override { DriverProcessDetach(); }
};

[[maybe_unused]] ::testing::Environment* const kDriverProcess =
    ::testing::AddGlobalTestEnvironment(new DriverProcess);

CLSID ClassIdFrom(const wchar_t* text) {
    CLSID id{};
    EXPECT_EQ(CLSIDFromString(text, &id), S_OK) << "bad class-id text in the test";
    return id;
}

LONG ObjectCount() {
    return InterlockedCompareExchange(&g_objectCount, 0, 0);
}

struct ExpectedClass {
    const wchar_t* classId;
    bool effectDriver;
};

// The class ids as they are published, independent of the driver's table.
const ExpectedClass kExpectedClasses[] = {
    {L"{6A4C1E02-7D3B-4F19-8E26-5B9D0C7A3F41}", false},
    {L"{3D7E5A00-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A01-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A02-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A03-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A04-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A05-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A06-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A07-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A08-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A09-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A0A-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A0B-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A0C-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A0D-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A0E-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A0F-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{3D7E5A10-91C2-4B68-A5F4-2E8C6B1D9F07}", true},
    {L"{58B3C9F1-2E64-4A7D-B190-6F2A8D4E0C35}", true},
};

TEST(ComServer, TableHoldsThePublishedClassIdsInOrder) {
    ASSERT_EQ(std::size(kExpectedClasses), kServerClassCount);
    for (std::size_t i = 0; i < kServerClassCount; ++i)
        EXPECT_TRUE(
            IsEqualCLSID(*g_serverClasses[i].classId, ClassIdFrom(kExpectedClasses[i].classId)))
            << "index " << i;
    EXPECT_TRUE(IsEqualCLSID(CLSID_KRJoyForceAPI, ClassIdFrom(kExpectedClasses[0].classId)));
    EXPECT_TRUE(
        IsEqualIID(IID_IKRJoyForceAPI, ClassIdFrom(L"{6A4C1E03-7D3B-4F19-8E26-5B9D0C7A3F41}")));
}

TEST(ComServer, EveryClassGivesAFactoryThatMakesItsObject) {
    const LONG before = ObjectCount();
    for (const ExpectedClass& expected : kExpectedClasses) {
        SCOPED_TRACE(testing::Message()
                     << "class " << std::string(expected.classId, expected.classId + 38));
        const CLSID classId = ClassIdFrom(expected.classId);
        IClassFactory* factory = nullptr;
        ASSERT_EQ(
            ServerGetClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
        ASSERT_NE(factory, nullptr);
        EXPECT_EQ(ObjectCount(), before + 1);

        // The factory answers IUnknown and IClassFactory, nothing else.
        IUnknown* unknown = nullptr;
        EXPECT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
        EXPECT_EQ(unknown, static_cast<IUnknown*>(factory));
        if (unknown) unknown->Release();
        void* other = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->QueryInterface(IID_IDirectInputEffectDriver, &other), E_NOINTERFACE);
        EXPECT_EQ(other, nullptr);
        EXPECT_EQ(factory->QueryInterface(IID_IClassFactory, nullptr), E_POINTER);

        // No aggregation, whatever the class.
        IUnknown* outer = factory;
        void* aggregated = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &aggregated), CLASS_E_NOAGGREGATION);
        EXPECT_EQ(aggregated, nullptr);

        void* object = reinterpret_cast<void*>(1);
        const HRESULT made =
            factory->CreateInstance(nullptr, IID_IDirectInputEffectDriver, &object);
        if (expected.effectDriver) {
            ASSERT_EQ(made, S_OK);
            ASSERT_NE(object, nullptr);
            auto* driver = static_cast<IDirectInputEffectDriver*>(object);
            EXPECT_EQ(ObjectCount(), before + 2);
            EXPECT_EQ(driver->Release(), 0u);
            // An interface the driver lacks: nothing stays made.
            void* wrong = reinterpret_cast<void*>(1);
            EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &wrong), E_NOINTERFACE);
            EXPECT_EQ(wrong, nullptr);
        } else {
            // The force API object serves its own interface, not the driver's.
            EXPECT_EQ(made, E_NOINTERFACE);
            EXPECT_EQ(object, nullptr);
        }
        EXPECT_EQ(ObjectCount(), before + 1);
        EXPECT_EQ(factory->Release(), 0u);
        EXPECT_EQ(ObjectCount(), before);
    }
}

TEST(ComServer, RefusesWhatTheTableDoesNotServe) {
    const LONG before = ObjectCount();
    // One digit away from a served class id, at either end.
    const wchar_t* const nearMisses[] = {
        L"{6A4C1E12-7D3B-4F19-8E26-5B9D0C7A3F41}", L"{6A4C1E02-7D3B-4F19-8E26-5B9D0C7A3F42}",
        L"{3D7E5A11-91C2-4B68-A5F4-2E8C6B1D9F07}", L"{3D7E5A00-91C2-4B68-A5F4-2E8C6B1D9F08}",
        L"{58B3C9F1-2E64-4A7D-B190-6F2A8D4E0C36}", L"{6A4C1E03-7D3B-4F19-8E26-5B9D0C7A3F41}",
    };
    for (const wchar_t* text : nearMisses) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(ServerGetClassObject(ClassIdFrom(text), IID_IClassFactory, &out),
                  CLASS_E_CLASSNOTAVAILABLE);
        EXPECT_EQ(out, nullptr);
    }

    // DllGetClassObject hands out IClassFactory only, although the factory
    // itself answers IUnknown.
    const CLSID served = ClassIdFrom(kExpectedClasses[16].classId);
    for (const IID* interfaceId : {&IID_IUnknown, &IID_IDirectInputEffectDriver}) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(ServerGetClassObject(served, *interfaceId, &out), E_NOINTERFACE);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(ServerGetClassObject(served, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(ObjectCount(), before);
}

TEST(ComServer, EachCallMakesItsOwnFactory) {
    const LONG before = ObjectCount();
    const CLSID classId = ClassIdFrom(kExpectedClasses[3].classId);
    IClassFactory* first = nullptr;
    IClassFactory* second = nullptr;
    ASSERT_EQ(ServerGetClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&first)),
              S_OK);
    ASSERT_EQ(ServerGetClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&second)),
              S_OK);
    EXPECT_NE(first, second);
    EXPECT_EQ(ObjectCount(), before + 2);
    // References are the factory's own: a second reference keeps it alive.
    EXPECT_EQ(first->AddRef(), 2u);
    EXPECT_EQ(first->Release(), 1u);
    EXPECT_EQ(first->Release(), 0u);
    EXPECT_EQ(second->Release(), 0u);
    EXPECT_EQ(ObjectCount(), before);
}

TEST(ComServer, UnloadFollowsTheObjectCount) {
    ASSERT_EQ(ObjectCount(), 0) << "an earlier test left objects alive";
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);

    const CLSID classId = ClassIdFrom(kExpectedClasses[0].classId);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(ServerGetClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(ServerCanUnloadNow(), S_FALSE);

    // A server lock outlives the factory that took it.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    EXPECT_EQ(ServerCanUnloadNow(), S_FALSE);

    ASSERT_EQ(ServerGetClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(ServerCanUnloadNow(), S_FALSE) << "the factory itself still counts";
    factory->Release();
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);

    // An effect-driver object counts on its own, after its factory is gone.
    IClassFactory* driverFactory = nullptr;
    ASSERT_EQ(ServerGetClassObject(ClassIdFrom(kExpectedClasses[5].classId), IID_IClassFactory,
                                   reinterpret_cast<void**>(&driverFactory)),
              S_OK);
    IUnknown* driver = nullptr;
    ASSERT_EQ(
        driverFactory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&driver)),
        S_OK);
    driverFactory->Release();
    EXPECT_EQ(ServerCanUnloadNow(), S_FALSE);
    driver->Release();
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);
}

}  // namespace com_server_test
