#include <gtest/gtest.h>

#include <objbase.h>

#include <string>
#include <thread>
#include <vector>

#include "bluetooth/winrt_loader.h"
#include "device/tarnic_exceptions.h"
#include "support/winrt_substitute_win.h"

namespace {

using tarnic::CombaseLoader;

struct Load {
    std::wstring name;
    DWORD flags;
};
std::vector<Load> loads;

HMODULE counting_load(const wchar_t* name, DWORD flags) {
    loads.push_back({name, flags});
    return CombaseLoader::load_system_module(name, flags);
}

// kernel32 is in the system folder and has none of the functions.
struct ModuleCase {
    const wchar_t* string_module;
    const wchar_t* ro_module;
    bool strings;
    bool ro;
};

TEST(WinRTLoader, MissingFunctionsFailWithoutCalling) {
    const ModuleCase cases[] = {
        {L"combase.dll", L"combase.dll", true, true},
        {L"kernel32.dll", L"kernel32.dll", false, false},
        {L"no_such_module.dll", L"no_such_module.dll", false, false},
        {L"kernel32.dll", L"combase.dll", false, true},
        {L"combase.dll", L"kernel32.dll", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.string_module, c.string_module + wcslen(c.string_module)) +
                     " / " + std::string(c.ro_module, c.ro_module + wcslen(c.ro_module)));
        CombaseLoader loader(c.string_module, c.ro_module);
        // A missing string function is no Windows Runtime either.
        EXPECT_EQ(loader.is_available(), c.strings && c.ro);

        tarnic::HStringHolder text = loader.create_string(L"abc");
        EXPECT_EQ(text.get() != nullptr, c.strings);
        UINT32 length = 77;
        const wchar_t* raw = loader.raw_buffer(text.get(), &length);
        if (c.strings) {
            ASSERT_NE(raw, nullptr);
            EXPECT_EQ(std::wstring(raw, length), L"abc");
        } else {
            EXPECT_EQ(raw, nullptr);
            EXPECT_EQ(length, 77u);
        }
        loader.delete_string(text.release());

        IInspectable* instance = nullptr;
        void* factory = nullptr;
        if (c.ro) {
            // The substitute-free process has no such class.
            EXPECT_NE(loader.activate_instance(nullptr, &instance), E_FAIL);
        } else {
            EXPECT_EQ(loader.initialize(RO_INIT_MULTITHREADED), E_FAIL);
            EXPECT_EQ(loader.activate_instance(nullptr, &instance), E_FAIL);
            EXPECT_EQ(loader.get_activation_factory(nullptr, __uuidof(IInspectable), &factory),
                      E_FAIL);
        }
    }
}

TEST(WinRTLoader, EachModuleLoadsOnceFromTheSystemFolder) {
    loads.clear();
    CombaseLoader loader(L"combase.dll", L"combase.dll", &counting_load);
    EXPECT_TRUE(loader.is_available());
    loader.create_string(L"x");
    loader.string_function("WindowsCreateString");
    loader.ro_function("RoInitialize");
    ASSERT_EQ(loads.size(), 2u);
    for (const auto& load : loads) {
        EXPECT_EQ(load.name, L"combase.dll");
        EXPECT_EQ(load.flags, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_SYSTEM32));
    }
}

TEST(WinRTLoader, AFailedLoadIsNotRetried) {
    loads.clear();
    CombaseLoader loader(L"no_such_module.dll", L"no_such_module.dll", &counting_load);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(loader.is_available());
        EXPECT_EQ(loader.string_function("WindowsCreateString"), nullptr);
        EXPECT_EQ(loader.ro_function("RoInitialize"), nullptr);
    }
    EXPECT_EQ(loads.size(), 2u);
}

TEST(WinRTLoader, HoldersOwnTheirString) {
    tarnic::HStringHolder a = tarnic::createHString(L"device name");
    ASSERT_NE(a.get(), nullptr);
    tarnic::HStringHolder b = std::move(a);
    EXPECT_EQ(a.get(), nullptr);
    EXPECT_STREQ(tarnic::hstringRawBuffer(b.get(), nullptr), L"device name");
    tarnic::deleteHString(b);
    EXPECT_EQ(b.get(), nullptr);
    tarnic::deleteHString(b); // an empty holder passes a null string
    EXPECT_EQ(tarnic::createHString(L"").get(), nullptr);
}

// The thread itself joined the multithreaded apartment. A thread that did
// not is still reported in it, as an implicit member, while any other thread
// of the process (one that an earlier test left running) is in it.
bool joined_mta() {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    return SUCCEEDED(CoGetApartmentType(&type, &qualifier)) && type == APTTYPE_MTA &&
           qualifier != APTTYPEQUALIFIER_IMPLICIT_MTA;
}

// Each case on a thread of its own, since the flag is per thread.
template <class F>
void on_new_thread(F f) {
    std::thread(f).join();
}

TEST(WinRTLoader, AThreadJoinsTheMultithreadedApartmentOnce) {
    on_new_thread([] {
        tarnic::initializeWindowsRuntimeOnThread();
        EXPECT_TRUE(joined_mta());
        // Leave the apartment behind the flag's back: a second call must not
        // initialise again.
        CoUninitialize();
        tarnic::initializeWindowsRuntimeOnThread();
        EXPECT_FALSE(joined_mta());
    });
    on_new_thread([] {
        tarnic::initializeWindowsRuntimeOnThread();
        EXPECT_TRUE(joined_mta());
    });
}

TEST(WinRTLoader, AFailedInitialisationThrowsAndIsTriedAgain) {
    on_new_thread([] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        tarnic::test::expect_failure([] { tarnic::initializeWindowsRuntimeOnThread(); },
                                     "hresult_error", static_cast<tarnic::u32>(RPC_E_CHANGED_MODE));
        CoUninitialize();
        tarnic::initializeWindowsRuntimeOnThread();
        EXPECT_TRUE(joined_mta());
    });
}

} // namespace
