/*
 * Loads the built driver DLL and tests it from outside, through its exported entry points, COM and
 * the registry. The LoadedDll fixture loads the module for each test and looks up the four
 * exports, which the tests then call as plain function pointers. Object lifetime is followed
 * through DllCanUnloadNow, which answers S_FALSE while a factory or driver is alive. The
 * registration tests change HKEY_LOCAL_MACHINE and check that nothing of their keys remains.
 * LongPathCopy provides the same DLL at a path too long for a MAX_PATH buffer.
 */
#include <gtest/gtest.h>

#include <windows.h>

// Has to come before dinput.h, which picks its interface declarations by this value.
#define DIRECTINPUT_VERSION 0x0800
#include <dinput.h>
#include <dinputd.h>
#include <olectl.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

// Named, not anonymous: the test files are compiled together in batches.
namespace dll_load_test {

// The built DLL as a Windows path; a Unix path from the build is on drive Z:
// under Wine.
std::wstring BuiltDllPath() {
    // Each byte is widened to one wide character, which gives the right path as long as it is
    // plain ASCII.
    const std::string built = KRFFDRV_DLL_PATH;
    std::wstring path(built.begin(), built.end());
    // Done before the separators are replaced, since it looks for a leading slash: /out/a.dll
    // becomes Z:/out/a.dll and then Z:\out\a.dll, while a path with a drive letter gets no prefix.
    if (!path.empty() && path[0] == L'/') path = L"Z:" + path;
    std::replace(path.begin(), path.end(), L'/', L'\\');
    return path;
}

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using PlainFn = HRESULT(STDAPICALLTYPE*)();

// {3D7E5A0F-91C2-4B68-A5F4-2E8C6B1D9F07}, the wheel of product id B10F.
const CLSID kWheelClass = {
    0x3D7E5A0F, 0x91C2, 0x4B68, {0xA5, 0xF4, 0x2E, 0x8C, 0x6B, 0x1D, 0x9F, 0x07}};
// Must spell the same class id as kWheelClass, since one is used for COM calls and the other to
// look for the registration.
const wchar_t kWheelClassKey[] =
    L"SOFTWARE\\Classes\\CLSID\\{3D7E5A0F-91C2-4B68-A5F4-2E8C6B1D9F07}";

// A missing export gives a null pointer that passes through the casts unchanged, so callers check
// the result before calling it.
template <class Fn>
Fn Export(HMODULE module, const char* name) {
    // Through the generic function type, which every function type converts from.
    return reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}

// The names in the module's export directory.
std::set<std::string> ExportNames(HMODULE module) {
    // A loaded module's handle is its base address, so the relative addresses in its headers can
    // simply be added to it.
    const auto* base = reinterpret_cast<const BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    std::set<std::string> names;
    if (dir.VirtualAddress == 0) return names;
    const auto* exports =
        reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    // An array of relative addresses, one per exported name. Reading it also reveals names nobody
    // asked for, which GetProcAddress could not.
    const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        names.insert(reinterpret_cast<const char*>(base + nameRvas[i]));
    return names;
}

class LoadedDll : public ::testing::Test {
protected:
    void SetUp() override {
        module_ = LoadLibraryW(BuiltDllPath().c_str());
        ASSERT_NE(module_, nullptr) << "cannot load the DLL, error " << GetLastError();
        getClassObject_ = Export<GetClassObjectFn>(module_, "DllGetClassObject");
        canUnloadNow_ = Export<PlainFn>(module_, "DllCanUnloadNow");
        register_ = Export<PlainFn>(module_, "DllRegisterServer");
        unregister_ = Export<PlainFn>(module_, "DllUnregisterServer");
        ASSERT_TRUE(getClassObject_ && canUnloadNow_ && register_ && unregister_);
    }
    void TearDown() override {
        // Null when loading failed, since TearDown runs after a failed SetUp too, or when a test
        // has already freed the module itself.
        if (module_) FreeLibrary(module_);
    }

    HMODULE module_ = nullptr;
    GetClassObjectFn getClassObject_ = nullptr;
    PlainFn canUnloadNow_ = nullptr;
    PlainFn register_ = nullptr;
    PlainFn unregister_ = nullptr;
};

TEST_F(LoadedDll, ExportsExactlyTheFourEntryPoints) {
    const std::set<std::string> expected = {"DllCanUnloadNow", "DllGetClassObject",
                                            "DllRegisterServer", "DllUnregisterServer"};
    EXPECT_EQ(ExportNames(module_), expected);
}

TEST_F(LoadedDll, HandsOutFactoriesAndDriversAndUnloadsWhenAllAreGone) {
    EXPECT_EQ(canUnloadNow_(), S_OK);

    // Starts out non-null, so finding null afterwards proves that the failing call cleared it.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(getClassObject_(kWheelClass, IID_IUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject_(kWheelClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(canUnloadNow_(), S_FALSE);

    IDirectInputEffectDriver* driver = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IDirectInputEffectDriver,
                                      reinterpret_cast<void**>(&driver)),
              S_OK);
    // With the factory gone, the driver alone has to keep the DLL from reporting that it can be
    // unloaded.
    factory->Release();
    EXPECT_EQ(canUnloadNow_(), S_FALSE);

    DIDRIVERVERSIONS versions{};
    versions.dwSize = sizeof(versions);
    EXPECT_EQ(driver->GetVersions(&versions), S_OK);
    EXPECT_EQ(versions.dwFFDriverVersion, 0x100u);
    driver->Release();
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

// Once the library runs, its threads run the DLL's code: FreeLibrary leaves
// the DLL mapped, and the process and the library go on.
TEST_F(LoadedDll, StaysMappedOnceTheLibraryStarted) {
    IClassFactory* factory = nullptr;
    ASSERT_EQ(getClassObject_(kWheelClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    // The bridge goes with the last object; the library it started stays.
    factory->Release();
    EXPECT_EQ(canUnloadNow_(), S_OK);

    // The path is fetched while the handle is certainly valid; it serves to look the module up
    // again after FreeLibrary.
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(module_, path, MAX_PATH), 0u);
    const HMODULE loaded = module_;
    // Cleared so that TearDown does not free the module a second time.
    module_ = nullptr;
    ASSERT_TRUE(FreeLibrary(loaded));
    // GetModuleHandleW finds only modules that are mapped and adds no reference, so the lookup
    // itself does not keep the DLL loaded.
    EXPECT_EQ(GetModuleHandleW(path), loaded);

    // Calls through the pointer obtained before FreeLibrary, which works only if the code is still
    // at the same address.
    ASSERT_EQ(getClassObject_(kWheelClass, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
              S_OK);
    factory->Release();
    EXPECT_EQ(canUnloadNow_(), S_OK);
}

TEST_F(LoadedDll, RegistersItselfSoComCanCreateItsObjects) {
    ASSERT_EQ(register_(), S_OK);

    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(module_, path, MAX_PATH);
    ASSERT_GT(length, 0u);
    wchar_t server[MAX_PATH] = {};
    DWORD size = sizeof(server);
    const std::wstring serverKey = std::wstring(kWheelClassKey) + L"\\InProcServer32";
    // The null value name reads the key's default value, where COM looks for the server's path.
    // The size is given in bytes, not characters.
    ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, serverKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr,
                           server, &size),
              ERROR_SUCCESS);
    EXPECT_EQ(lstrcmpiW(server, path), 0);

    // COM finds the class through the registration alone.
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    IDirectInputEffectDriver* driver = nullptr;
    EXPECT_EQ(CoCreateInstance(kWheelClass, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IDirectInputEffectDriver, reinterpret_cast<void**>(&driver)),
              S_OK);
    // The creation is checked with EXPECT, so after a failure the test still reaches
    // CoUninitialize and removes the registration.
    if (driver) {
        DIDRIVERVERSIONS versions{};
        versions.dwSize = sizeof(versions);
        EXPECT_EQ(driver->GetVersions(&versions), S_OK);
        driver->Release();
    }
    CoUninitialize();

    EXPECT_EQ(unregister_(), S_OK);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kWheelClassKey, 0, KEY_READ, &key),
              ERROR_FILE_NOT_FOUND);
    // Unregistering with nothing left to remove still succeeds.
    EXPECT_EQ(unregister_(), S_OK);
}

// A copy of the DLL at a path longer than the module-path buffer.
class LongPathCopy {
public:
    LongPathCopy() {
        wchar_t temp[MAX_PATH];
        const DWORD length = GetTempPathW(MAX_PATH, temp);
        // The prefix lifts the MAX_PATH limit for the calls below. It also turns off path
        // normalisation, so the trailing backslash is removed to avoid a doubled one.
        std::wstring dir = L"\\\\?\\" + std::wstring(temp, length);
        if (dir.back() == L'\\') dir.pop_back();
        dir += L"\\krffdrv-long-path";
        dirs_.push_back(dir);
        // Each round adds 47 characters, a backslash and a 46-letter name, so six rounds add 282
        // and exceed MAX_PATH (260) whatever the temp directory is.
        for (int i = 0; i < 6; ++i) {
            dir += L"\\abcdefghijklmnopqrstuvwxyz0123456789abcdefghij";
            dirs_.push_back(dir);
        }
        // Parents come before children in the list. Results are ignored because a directory may
        // exist already; whether the copy succeeded is what counts.
        for (const std::wstring& d : dirs_)
            CreateDirectoryW(d.c_str(), nullptr);
        path_ = dir + L"\\krffdrv.dll";
        copied_ = CopyFileW(BuiltDllPath().c_str(), path_.c_str(), FALSE) != FALSE;
    }
    ~LongPathCopy() {
        DeleteFileW(path_.c_str());
        // Walks backwards, deepest first, because RemoveDirectoryW removes only empty directories.
        for (auto d = dirs_.rbegin(); d != dirs_.rend(); ++d)
            RemoveDirectoryW(d->c_str());
    }

    bool Copied() const { return copied_; }
    const std::wstring& Path() const { return path_; }

private:
    std::vector<std::wstring> dirs_;
    std::wstring path_;
    bool copied_ = false;
};

TEST(LongPathDll, RefusesToRegisterATruncatedPath) {
    LongPathCopy copy;
    ASSERT_TRUE(copy.Copied()) << "error " << GetLastError();
    // The 4 is the length of the prefix, so the path is too long even without it.
    ASSERT_GT(copy.Path().size(), 4u + MAX_PATH);
    const HMODULE module = LoadLibraryW(copy.Path().c_str());
    ASSERT_NE(module, nullptr) << "error " << GetLastError();
    const auto registerServer = Export<PlainFn>(module, "DllRegisterServer");
    const auto unregisterServer = Export<PlainFn>(module, "DllUnregisterServer");
    ASSERT_TRUE(registerServer && unregisterServer);
    // Clears any earlier registration, which would otherwise make the check for an absent key
    // fail.
    ASSERT_EQ(unregisterServer(), S_OK);

    EXPECT_EQ(registerServer(), SELFREG_E_CLASS);
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                            L"SOFTWARE\\Classes\\CLSID\\{6A4C1E02-7D3B-4F19-8E26-5B9D0C7A3F41}", 0,
                            KEY_READ, &key),
              ERROR_FILE_NOT_FOUND)
        << "nothing may be registered";
    // Comes before copy is destroyed, as Windows does not delete the file of a DLL that is still
    // loaded.
    FreeLibrary(module);
}

}  // namespace dll_load_test
