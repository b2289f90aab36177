#include "async/thread_name.h"

#include <pthread.h>

#include <cstring>

namespace tarnic {

void set_thread_name(const char* name) noexcept {
    if (!name) return;
    // Linux takes at most 15 bytes and refuses longer names; cut at a UTF-8
    // character boundary so the kept part stays valid text.
    constexpr std::size_t limit = 15;
    char buf[limit + 1];
    std::size_t n = std::strlen(name);
    if (n > limit) {
        n = limit;
        while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80)
            --n;
    }
    std::memcpy(buf, name, n);
    buf[n] = '\0';
    pthread_setname_np(pthread_self(), buf);
}

} // namespace tarnic
