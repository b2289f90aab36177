#pragma once

// Helpers of the settings tests: the models' names, the raw shared block as
// another process sees it, and the model keys in the current user's registry.

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "driver/settings_block.h"

namespace settings_test {

inline constexpr std::uint32_t ModelId(std::uint16_t productId) {
    return 0x7F3D0000u | productId;
}

inline std::wstring ModelSuffix(std::uint16_t productId) {
    wchar_t text[32];
    std::swprintf(text, 32, L"VID_7F3D&PID_%04X", static_cast<unsigned>(productId));
    return text;
}

inline std::wstring BlockName(std::uint16_t productId) {
    return L"KrJoyFrcData_" + ModelSuffix(productId);
}

inline std::wstring LockName(std::uint16_t productId) {
    return L"KrJoyFrcLock_" + ModelSuffix(productId);
}

inline constexpr const wchar_t* kSettingsRoot = L"Software\\Pendral\\Corvanta\\DriverSettings";

inline std::wstring KeyPath(std::uint16_t productId) {
    return std::wstring(kSettingsRoot) + L"\\" + ModelSuffix(productId);
}

// A view of a model's block through a handle of its own, as another process
// (or another version of the driver) has it.
class RawBlock {
public:
    // Opens the existing block, or with create makes the named mapping itself
    // (of the given size) as a first opener that has not written anything yet.
    explicit RawBlock(std::uint16_t productId, bool create = false,
                      DWORD size = sizeof(SettingsBlock)) {
        const std::wstring name = BlockName(productId);
        if (create) {
            mapping_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size,
                                          name.c_str());
            existed_ = mapping_ && GetLastError() == ERROR_ALREADY_EXISTS;
        } else {
            mapping_ = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
            existed_ = mapping_ != nullptr;
        }
        if (mapping_)
            view_ = static_cast<SettingsBlock*>(
                MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, size < 644 ? size : 644));
    }
    RawBlock(const RawBlock&) = delete;
    RawBlock& operator=(const RawBlock&) = delete;
    ~RawBlock() {
        if (view_) UnmapViewOfFile(view_);
        if (mapping_) CloseHandle(mapping_);
    }

    bool Valid() const { return view_ != nullptr; }
    bool Existed() const { return existed_; }
    SettingsBlock* operator->() const { return view_; }
    SettingsBlock& operator*() const { return *view_; }
    std::uint8_t* Bytes() const { return reinterpret_cast<std::uint8_t*>(view_); }
    template <class T>
    T At(std::size_t offset) const {
        T value;
        std::memcpy(&value, Bytes() + offset, sizeof(T));
        return value;
    }

private:
    HANDLE mapping_ = nullptr;
    SettingsBlock* view_ = nullptr;
    bool existed_ = false;
};

inline bool BlockExists(std::uint16_t productId) {
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, BlockName(productId).c_str());
    if (!mapping) return false;
    CloseHandle(mapping);
    return true;
}

inline void DeleteModelKey(std::uint16_t productId) {
    for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}}) {
        HKEY root = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsRoot, 0, KEY_ALL_ACCESS | view, &root) !=
            ERROR_SUCCESS)
            continue;
        RegDeleteTreeW(root, ModelSuffix(productId).c_str());
        RegCloseKey(root);
    }
}

inline bool WriteRegistryValue(std::uint16_t productId, const wchar_t* name, DWORD type,
                               const void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath(productId).c_str(), 0, nullptr, 0, KEY_WRITE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const bool ok =
        RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok;
}

inline bool WriteRegistryDword(std::uint16_t productId, const wchar_t* name, DWORD value) {
    return WriteRegistryValue(productId, name, REG_DWORD, &value, sizeof(value));
}

// Every DWORD value under the model's key in one registry view.
inline std::map<std::wstring, DWORD> ReadRegistryDwords(std::uint16_t productId, REGSAM view = 0) {
    std::map<std::wstring, DWORD> values;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath(productId).c_str(), 0, KEY_READ | view, &key) !=
        ERROR_SUCCESS)
        return values;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD nameLength = 256;
        DWORD type = 0;
        DWORD data = 0;
        DWORD size = sizeof(data);
        const LSTATUS status = RegEnumValueW(key, index, name, &nameLength, nullptr, &type,
                                             reinterpret_cast<BYTE*>(&data), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_SUCCESS && type == REG_DWORD) values[name] = data;
    }
    RegCloseKey(key);
    return values;
}

} // namespace settings_test
