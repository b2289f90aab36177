#include <gtest/gtest.h>

#include <windows.h>

#include <olectl.h>

#include <string>
#include <vector>

#include "driver/com_server.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace registration_test {

const wchar_t kClassesKey[] = L"SOFTWARE\\Classes\\CLSID\\";

struct Registration {
    const wchar_t* classId;
    const wchar_t* description;
};

const Registration kRegistrations[] = {
    {L"{6A4C1E02-7D3B-4F19-8E26-5B9D0C7A3F41}", L"Pendral Kestral Force API DLL"},
    {L"{3D7E5A00-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Kestral Tarrow FF DLL"},
    {L"{3D7E5A01-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Kestral Brantis FF DLL"},
    {L"{3D7E5A02-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Kestral Quivel FF DLL"},
    {L"{3D7E5A03-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Kestral Harrock FF DLL"},
    {L"{3D7E5A04-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Delvis FF DLL"},
    {L"{3D7E5A05-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Kestral Sornet FF DLL"},
    {L"{3D7E5A06-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Kiltra FF DLL"},
    {L"{3D7E5A07-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Pellows FF DLL"},
    {L"{3D7E5A08-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Kestral Quivel2 FF DLL"},
    {L"{3D7E5A09-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Kestral Sornet2 FF DLL"},
    {L"{3D7E5A0A-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Fenwright FF DLL"},
    {L"{3D7E5A0B-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Pellow Pro FF DLL"},
    {L"{3D7E5A0C-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Tarrow Pro FF DLL"},
    {L"{3D7E5A0D-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Z81 Fenwright FF DLL"},
    {L"{3D7E5A0E-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Pellow GT FF DLL"},
    {L"{3D7E5A0F-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Z83 Fenwright FF DLL"},
    {L"{3D7E5A10-91C2-4B68-A5F4-2E8C6B1D9F07}", L"Pendral Pendral Strevan Z507 FF DLL"},
    {L"{58B3C9F1-2E64-4A7D-B190-6F2A8D4E0C35}", L"Pendral Legacy FF DLL"},
};

std::wstring ClassKey(const wchar_t* classId) {
    return std::wstring(kClassesKey) + classId;
}

bool KeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The string value, or nothing when it is missing or not a string.
std::wstring ReadString(const std::wstring& path, const wchar_t* name) {
    wchar_t buffer[1024];
    DWORD size = sizeof(buffer);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer,
                     &size) != ERROR_SUCCESS)
        return L"<missing>";
    return buffer;
}

struct KeyShape {
    DWORD subkeys = 0;
    DWORD values = 0;
    bool operator==(const KeyShape&) const = default;
};

KeyShape ShapeOf(const std::wstring& path) {
    KeyShape shape;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return {0xFFFFFFFF, 0xFFFFFFFF};
    RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &shape.subkeys, nullptr, nullptr,
                     &shape.values, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    return shape;
}

std::wstring OwnModulePath() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(g_moduleHandle, path, MAX_PATH);
    return std::wstring(path, length);
}

// Each test starts and ends on a registry without the driver's classes.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ServerUnregister(), S_OK); }
    void TearDown() override { EXPECT_EQ(ServerUnregister(), S_OK); }

    static void ExpectRegistered() {
        const std::wstring modulePath = OwnModulePath();
        ASSERT_FALSE(modulePath.empty());
        for (const Registration& entry : kRegistrations) {
            SCOPED_TRACE(testing::Message()
                         << "class " << std::string(entry.classId, entry.classId + 38));
            const std::wstring classKey = ClassKey(entry.classId);
            const std::wstring serverKey = classKey + L"\\InProcServer32";
            EXPECT_EQ(ReadString(classKey, nullptr), entry.description);
            EXPECT_EQ(ReadString(serverKey, nullptr), modulePath);
            EXPECT_EQ(ReadString(serverKey, L"ThreadingModel"), L"Both");
            // Exactly the description and the server key; exactly two values there.
            EXPECT_EQ(ShapeOf(classKey), (KeyShape{1, 1}));
            EXPECT_EQ(ShapeOf(serverKey), (KeyShape{0, 2}));
        }
    }

    static void ExpectNoneRegistered() {
        for (const Registration& entry : kRegistrations)
            EXPECT_FALSE(KeyExists(ClassKey(entry.classId))) << "class " << entry.description;
    }
};

TEST_F(RegistrationTest, RegistersEveryClassAndRegistersAgainUnchanged) {
    ExpectNoneRegistered();
    ASSERT_EQ(ServerRegister(), S_OK);
    ExpectRegistered();
    ASSERT_EQ(ServerRegister(), S_OK);
    ExpectRegistered();

    ASSERT_EQ(ServerUnregister(), S_OK);
    ExpectNoneRegistered();
    // Nothing left to remove is not a failure.
    EXPECT_EQ(ServerUnregister(), S_OK);
}

TEST_F(RegistrationTest, UnregisterRemovesWholeSubtreesAndOnlyTheDriversClasses) {
    ASSERT_EQ(ServerRegister(), S_OK);
    // Something another installer put under one of our keys goes with it.
    const std::wstring extra = ClassKey(kRegistrations[7].classId) + L"\\InProcServer32\\Extra";
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, extra.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // A class of someone else's stays.
    const std::wstring foreign = ClassKey(L"{3D7E5A11-91C2-4B68-A5F4-2E8C6B1D9F07}");
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, foreign.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    ASSERT_EQ(ServerUnregister(), S_OK);
    ExpectNoneRegistered();
    EXPECT_TRUE(KeyExists(foreign));
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, foreign.c_str()), ERROR_SUCCESS);
}

TEST_F(RegistrationTest, ARegistryFailureIsReported) {
    // A volatile class key refuses the non-volatile server key under it.
    const std::wstring blocked = ClassKey(kRegistrations[5].classId);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, blocked.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);

    EXPECT_EQ(ServerRegister(), SELFREG_E_CLASS);
    EXPECT_FALSE(KeyExists(blocked + L"\\InProcServer32"));
    // The registration stops at the failure.
    EXPECT_TRUE(KeyExists(ClassKey(kRegistrations[4].classId)));
    EXPECT_FALSE(KeyExists(ClassKey(kRegistrations[6].classId)));
}

}  // namespace registration_test
