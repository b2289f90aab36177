#include "device/new_file.h"

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

#include <windows.h>

namespace tarnic {

NewFile write_new_file(const std::filesystem::path& path, std::string_view data) {
    // CREATE_NEW refuses any existing name, a link too.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::Exists
                                                                           : NewFile::Failed;
    }
    bool ok = true;
    while (ok && !data.empty()) {
        const DWORD piece = static_cast<DWORD>(
            std::min<std::size_t>(data.size(), std::numeric_limits<DWORD>::max()));
        DWORD written = 0;
        ok = WriteFile(file, data.data(), piece, &written, nullptr) && written > 0;
        if (ok) data.remove_prefix(written);
    }
    // Before the rename: a power loss must never leave an empty or zeroed
    // file under the old name.
    if (ok && !FlushFileBuffers(file)) ok = false;
    if (!CloseHandle(file)) ok = false;
    if (ok) return NewFile::Written;
    DeleteFileW(path.c_str());
    return NewFile::Failed;
}

ReadFile read_file_capped(const std::filesystem::path& path, u64 cap, std::string& out) {
    out.clear();
    // Shared as a text stream shares it, and with delete, so that a save
    // may rename over it meanwhile.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return ReadFile::Missing;
    ReadFile result = ReadFile::Unusable;
    // A pipe or a device would hold the reader; only a file on a disk is read.
    if (GetFileType(file) == FILE_TYPE_DISK) {
        // At most one byte past the cap, whatever the size said.
        std::string data(static_cast<std::size_t>(cap) + 1, '\0');
        std::size_t got = 0;
        bool failed = false;
        while (got < data.size()) {
            const DWORD piece = static_cast<DWORD>(
                std::min<std::size_t>(data.size() - got, std::numeric_limits<DWORD>::max()));
            DWORD read = 0;
            if (!::ReadFile(file, data.data() + got, piece, &read, nullptr)) {
                failed = true;
                break;
            }
            if (read == 0) break;
            got += read;
        }
        if (!failed && got <= cap) {
            data.resize(got);
            out = std::move(data);
            result = ReadFile::Read;
        }
    }
    CloseHandle(file);
    return result;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

NewFile move_file_keeping(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING an existing name is refused.
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return NewFile::Written;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::Exists
                                                                       : NewFile::Failed;
}

u32 current_process_id() {
    return static_cast<u32>(GetCurrentProcessId());
}

} // namespace tarnic
