#pragma once

#include <windows.h>

// One open registry key, closed when the object goes.
class CRegistryEntry {
public:
    CRegistryEntry() = default;
    CRegistryEntry(const CRegistryEntry&) = delete;
    CRegistryEntry& operator=(const CRegistryEntry&) = delete;
    virtual ~CRegistryEntry();

    // Creates or opens root\subkey; the disposition is written when asked for.
    bool Create(HKEY root, const wchar_t* subkey, REGSAM access, DWORD* disposition = nullptr);
    bool Open(HKEY root, const wchar_t* subkey, REGSAM access);
    bool SetStringValue(const wchar_t* name, const wchar_t* text);
    // True also when the subkey does not exist.
    bool DeleteSubKeyTree(const wchar_t* subkey);
    // True when no key is held or it closes; the key is forgotten either way.
    bool Close();

    HKEY Key() const { return key_; }
    // The registry's answer to the last call that reached it (ERROR_SUCCESS
    // when it succeeded); tells a missing key from a refused one.
    LSTATUS LastStatus() const { return status_; }

private:
    HKEY key_ = nullptr;
    LSTATUS status_ = ERROR_SUCCESS;
};
