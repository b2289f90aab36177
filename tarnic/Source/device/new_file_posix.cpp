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
    if (::close(fd) != 0) ok = false;
    if (ok) return NewFile::Written;
    ::unlink(path.c_str());
    return NewFile::Failed;
}

bool replace_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::rename(from.c_str(), to.c_str()) == 0;
}

u32 current_process_id() {
    return static_cast<u32>(::getpid());
}

} // namespace tarnic
