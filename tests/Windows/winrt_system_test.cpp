#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bluetooth/winrt_system.h"
#include "support/winrt_substitute_win.h"

namespace {

using namespace tarnic::winrt;
using tarnic::test::expect_failure;
using tarnic::test::ScopedWinRTClass;

bool same(REFIID a, REFIID b) {
    return IsEqualGUID(a, b) != 0;
}

// Answers the listed interface ids with itself, whatever they are: the
// service only passes the references on, it calls nothing on them.
class ProbeFactory final : public tarnic::test::SubstituteFactory<> {
public:
    ProbeFactory(std::vector<IID> answered, ComPtr<IInspectable> instance = nullptr)
        : answered_(std::move(answered)), instance_(std::move(instance)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        for (const IID& id : answered_) {
            if (same(iid, id)) {
                *out = static_cast<IActivationFactory*>(this);
                AddRef();
                return S_OK;
            }
        }
        return SubstituteFactory<>::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE ActivateInstance(IInspectable** instance) override {
        if (!instance_) return SubstituteFactory<>::ActivateInstance(instance);
        *instance = ComPtr<IInspectable>(instance_).Detach();
        return S_OK;
    }

private:
    std::vector<IID> answered_;
    ComPtr<IInspectable> instance_;
};

// An activated object that may answer the watcher's interface, and counts
// how many of its kind live.
class ProbeInstance final : public RuntimeObject<plain, IClosable> {
public:
    explicit ProbeInstance(bool is_watcher) : is_watcher_(is_watcher) { ++alive; }
    ~ProbeInstance() override { --alive; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (is_watcher_ && same(iid, __uuidof(IBluetoothLEAdvertisementWatcher))) {
            *out = static_cast<IClosable*>(this);
            AddRef();
            return S_OK;
        }
        return RuntimeObject::QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }
    static inline int alive = 0;

private:
    bool is_watcher_;
};

// The system chooses the HRESULT of a class it cannot activate.
template <class F>
void expect_any_failure(F f) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const tarnic::TarnicExceptionFailure& e) {
        EXPECT_STREQ(e.record().message, "hresult_error");
        EXPECT_TRUE(FAILED(static_cast<HRESULT>(e.record().value)));
    }
}

struct FactoryCase {
    const char* operation;
    const wchar_t* class_name;
    IID iid;
    std::function<ComPtr<IUnknown>(tarnic::IWinRTSystem&)> call;
};

template <auto Member>
std::function<ComPtr<IUnknown>(tarnic::IWinRTSystem&)> calling() {
    return [](tarnic::IWinRTSystem& s) {
        ComPtr<IUnknown> result;
        (s.*Member)().As(&result);
        return result;
    };
}

std::vector<FactoryCase> factory_cases() {
    using S = tarnic::IWinRTSystem;
    return {
        {"bluetooth_device_statics", k_class_bluetooth_device, __uuidof(IBluetoothDeviceStatics),
         calling<&S::bluetooth_device_statics>()},
        {"bluetooth_le_device_factory", k_class_bluetooth_le_device,
         __uuidof(IBluetoothDeviceStatics2), calling<&S::bluetooth_le_device_factory>()},
        {"bluetooth_le_device_statics", k_class_bluetooth_le_device,
         __uuidof(IBluetoothLEDeviceStatics), calling<&S::bluetooth_le_device_statics>()},
        {"bluetooth_le_device_statics2", k_class_bluetooth_le_device,
         __uuidof(IBluetoothLEDeviceStatics2), calling<&S::bluetooth_le_device_statics2>()},
        {"cryptographic_buffer_statics", k_class_cryptographic_buffer,
         __uuidof(ICryptographicBufferStatics), calling<&S::cryptographic_buffer_statics>()},
        {"device_information_statics", k_class_device_information,
         __uuidof(IDeviceInformationStatics), calling<&S::device_information_statics>()},
        {"radio_statics", k_class_radio, __uuidof(IRadioStatics), calling<&S::radio_statics>()},
        {"data_reader_statics", k_class_data_reader, __uuidof(IDataReaderStatics),
         calling<&S::data_reader_statics>()},
    };
}

TEST(WinRTSystem, EachFactoryComesFromItsClassAnew) {
    auto system = tarnic::winrt_system();
    for (const auto& c : factory_cases()) {
        SCOPED_TRACE(c.operation);
        auto factory = make<ProbeFactory>(std::vector<IID>{c.iid});
        ScopedWinRTClass registered(c.class_name, factory);
        ComPtr<IUnknown> first = c.call(*system);
        ComPtr<IUnknown> second = c.call(*system);
        ComPtr<IUnknown> identity;
        factory.As(&identity);
        EXPECT_EQ(first, identity);
        EXPECT_EQ(second, identity);
        EXPECT_EQ(tarnic::test::winrt_activation_requests(c.class_name), 2);
    }
}

TEST(WinRTSystem, AFactoryFailureThrowsTheHResult) {
    auto system = tarnic::winrt_system();
    for (const auto& c : factory_cases()) {
        SCOPED_TRACE(c.operation);
        {
            // The class answers no interface the service asks for.
            ScopedWinRTClass registered(c.class_name, make<ProbeFactory>(std::vector<IID>{}));
            expect_failure([&] { c.call(*system); }, "hresult_error",
                           static_cast<tarnic::u32>(E_NOINTERFACE));
        }
        // Registered, but its module has no factory for it.
        expect_any_failure([&] { c.call(*system); });
    }
}

TEST(WinRTSystem, TheWatcherIsActivatedAndAsked) {
    auto system = tarnic::winrt_system();
    struct Case {
        bool is_watcher;
        HRESULT expected;
    };
    for (Case c : {Case{true, S_OK}, Case{false, E_NOINTERFACE}}) {
        {
            ScopedWinRTClass registered(
                k_class_advertisement_watcher,
                make<ProbeFactory>(std::vector<IID>{}, make<ProbeInstance>(c.is_watcher)));
            if (c.is_watcher) {
                EXPECT_NE(system->create_advertisement_watcher(), nullptr);
            } else {
                expect_failure([&] { system->create_advertisement_watcher(); }, "hresult_error",
                               static_cast<tarnic::u32>(c.expected));
            }
        }
        // The activated object was released, asked successfully or not.
        EXPECT_EQ(ProbeInstance::alive, 0);
    }
    expect_any_failure([&] { system->create_advertisement_watcher(); });
}

TEST(WinRTComPtr, AsOnANullPointerAnswersEPointer) {
    ComPtr<IInspectable> none;
    ComPtr<IUnknown> other;
    EXPECT_EQ(none.As(&other), E_POINTER);
    EXPECT_EQ(other, nullptr);
}

TEST(WinRTSystem, OneServiceForTheProcess) {
    EXPECT_EQ(tarnic::winrt_system(), tarnic::winrt_system());
}

} // namespace
