#include "device/new_file.h"

#include <cerrno>
#include <cstdio>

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

namespace {

// The folder's entry of a rename reaches the disk only with the folder.
void sync_folder_of(const std::filesystem::path& file) {
    std::filesystem::path folder = file.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return false;
    sync_folder_of(to);
    return true;
}

NewFile move_file_keeping(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A second name first: link refuses one that exists, a dangling link too.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno == EEXIST ? NewFile::Exists : NewFile::Failed;
    if (::unlink(from.c_str()) != 0) {
        ::unlink(to.c_str());
        return NewFile::Failed;
    }
    sync_folder_of(to);
    return NewFile::Written;
}

u32 current_process_id() {
    return static_cast<u32>(::getpid());
}

} // namespace tarnic
