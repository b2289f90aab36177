#include <gtest/gtest.h>

#include <random>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "async/device_path_mutex.h"

namespace tarnic {
namespace {

std::string unique_posix_path(const char* what) {
    static const unsigned run = std::random_device()();
    return std::string("\\\\?\\HID#posix_") + what + "#" + std::to_string(run);
}

// Only system calls in the child: the parent has threads. The child keeps
// ready[1] and go[0] and closes the other ends, so that it sees the parent
// close go[1].
pid_t child_holding(const std::string& file, const int (&ready)[2], const int (&go)[2]) {
    const int ready_fd = ready[1], go_fd = go[0];
    pid_t pid = fork();
    if (pid == 0) {
        close(ready[0]);
        close(go[1]);
        int fd = open(file.c_str(), O_RDWR);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) _exit(2);
        char c = 'x';
        if (write(ready_fd, &c, 1) != 1) _exit(3);
        // Until the parent closes its end; ends owning the lock.
        _exit(read(go_fd, &c, 1) == 0 ? 0 : 4);
    }
    return pid;
}

// Exit status 1 when the file lock is taken by someone else, 0 when free.
int child_probe(const std::string& file) {
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(file.c_str(), O_RDWR);
        if (fd < 0) _exit(2);
        _exit(flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : (errno == EWOULDBLOCK ? 1 : 3));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(DevicePathMutexPosix, ExcludesOtherProcessesAndSurvivesTheirEnd) {
    const std::string path = unique_posix_path("processes");
    const std::string file =
        DevicePathMutexLock::lock_file_path(DevicePathMutexLock::mutex_name(path));
    {
        DevicePathMutexLock lock(path, 1, false);
        ASSERT_TRUE(lock.has_mutex());

        int ready[2], go[2];
        ASSERT_EQ(pipe(ready), 0);
        ASSERT_EQ(pipe(go), 0);
        pid_t holder = child_holding(file, ready, go);
        ASSERT_GT(holder, 0);
        close(ready[1]);
        close(go[0]);
        char c;
        ASSERT_EQ(read(ready[0], &c, 1), 1);

        lock.wait(); // the other process holds it
        EXPECT_EQ(lock.taken(), 0u);
        EXPECT_EQ(lock.wait_ms(), 500u);

        close(go[1]); // the holder ends without releasing
        int status = 0;
        waitpid(holder, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        close(ready[0]);

        lock.wait();
        EXPECT_EQ(lock.taken(), 1u);
        EXPECT_EQ(lock.wait_ms(), 1000u);
        EXPECT_EQ(child_probe(file), 1); // and now we exclude others

        lock.unlock();
        EXPECT_EQ(child_probe(file), 0);
    }
    unlink(file.c_str());
}

TEST(DevicePathMutexPosix, LockFilesStayInOnePrivateDirectory) {
    const std::string path = "..\\..\\" + unique_posix_path("private") + "/../x";
    const std::string file =
        DevicePathMutexLock::lock_file_path(DevicePathMutexLock::mutex_name(path));
    const std::string dir = "/tmp/tarnic-mutex-" + std::to_string(geteuid());
    ASSERT_EQ(file.rfind(dir + "/", 0), 0u) << file;
    EXPECT_EQ(file.find('/', dir.size() + 1), std::string::npos) << file;
    {
        DevicePathMutexLock lock(path, 1, true);
        EXPECT_EQ(lock.taken(), 1u);
        struct stat st {};
        ASSERT_EQ(lstat(dir.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(lstat(file.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 077, 0u);
    }
    unlink(file.c_str());
}

} // namespace
} // namespace tarnic
