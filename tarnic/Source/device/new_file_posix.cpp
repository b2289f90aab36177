#include "device/new_file.h"

#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnic {

NewFile write_new_file(const std::filesystem::path& path, std::string_view data) {
    // O_EXCL refuses any existing name, a dangling link too.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return errno == EEXIST ? NewFile::Exists : NewFile::Failed;
    bool ok = true;
    while (ok && !data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) data.remove_prefix(static_cast<std::size_t>(n));
    }
    // Before the rename: a power loss must never leave an empty file under
    // the old name.
    if (ok && ::fsync(fd) != 0) ok = false;
    if (::close(fd) != 0) ok = false;
    if (ok) return NewFile::Written;
    ::unlink(path.c_str());
    return NewFile::Failed;
}

ReadFile read_file_capped(const std::filesystem::path& path, u64 cap, std::string& out) {
    out.clear();
    // O_NONBLOCK: opening a FIFO would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return ReadFile::Missing;
    struct stat info {};
    ReadFile result = ReadFile::Unusable;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        // At most one byte past the cap, whatever the size said.
        std::string data(static_cast<std::size_t>(cap) + 1, '\0');
        std::size_t got = 0;
        bool failed = false;
        while (got < data.size()) {
            const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                failed = n < 0;
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        if (!failed && got <= cap) {
            data.resize(got);
            out = std::move(data);
            result = ReadFile::Read;
        }
    }
    ::close(fd);
    return result;
}

namespace {

// The folder's entry of a rename reaches the disk only with the folder.
bool sync_folder_of(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0;
    return ::close(fd) == 0 && synced;
}

} // namespace

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    // The new file is in place, but a power loss may still bring the old one
    // back: the caller must not count on it.
    return sync_folder_of(to);
}

NewFile move_file_keeping(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A second name first: link refuses one that exists, a dangling link too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? NewFile::Exists : NewFile::Failed;
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return NewFile::Failed;
    }
    // Moved either way: a folder that did not reach the disk may bring the
    // file back under its old name, which is no loss.
    sync_folder_of(to);
    return NewFile::Written;
}

u32 current_process_id() {
    return static_cast<u32>(::getpid());
}

} // namespace tarnic
