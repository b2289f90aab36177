/*
 * Holds at most one registry key: Create and Open first close the key held before, then store the
 * new handle only when the registry call succeeds, so a failure leaves the object empty. The value
 * and subkey calls work below the held key and refuse to run without one.
 */
#include "driver/registry_entry.h"

#include <shlwapi.h>

#include <cwchar>

CRegistryEntry::~CRegistryEntry() {
    Close();
}

bool CRegistryEntry::Create(HKEY root, const wchar_t* subkey, REGSAM access, DWORD* disposition) {
    Close();
    HKEY key = nullptr;
    DWORD made = 0;
    status_ = RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                              &key, &made);
    if (status_ != ERROR_SUCCESS) return false;
    key_ = key;
    if (disposition) *disposition = made;
    return true;
}

bool CRegistryEntry::Open(HKEY root, const wchar_t* subkey, REGSAM access) {
    Close();
    HKEY key = nullptr;
    status_ = RegOpenKeyExW(root, subkey, 0, access, &key);
    if (status_ != ERROR_SUCCESS) return false;
    key_ = key;
    return true;
}

bool CRegistryEntry::SetStringValue(const wchar_t* name, const wchar_t* text) {
    if (!key_ || !text) {
        // A null text gives the same status as a missing key, and the registry is not called.
        status_ = ERROR_INVALID_HANDLE;
        return false;
    }
    // The size is in bytes and includes the terminating null: "abc" gives (3 + 1) * 2 = 8.
    const std::size_t bytes = (std::wcslen(text) + 1) * sizeof(wchar_t);
    status_ = RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                             static_cast<DWORD>(bytes));
    return status_ == ERROR_SUCCESS;
}

bool CRegistryEntry::DeleteSubKeyTree(const wchar_t* subkey) {
    if (!key_) {
        status_ = ERROR_INVALID_HANDLE;
        return false;
    }
    status_ = static_cast<LSTATUS>(SHDeleteKeyW(key_, subkey));
    // status_ still holds ERROR_FILE_NOT_FOUND here, so a caller can tell an absent subkey from a
    // deleted one.
    return status_ == ERROR_SUCCESS || status_ == ERROR_FILE_NOT_FOUND;
}

bool CRegistryEntry::Close() {
    // Returns before touching status_, so closing an empty object keeps the earlier result.
    if (!key_) return true;
    const HKEY key = key_;
    key_ = nullptr;
    status_ = RegCloseKey(key);
    return status_ == ERROR_SUCCESS;
}
