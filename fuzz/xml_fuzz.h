#pragma once

// What the XML file targets share. The files may be as large as their cap,
// and the parser recurses once per nesting level: each input is parsed on a
// thread with a small stack, as a user's machine may give it, so that an
// accepted document that nests too deep crashes the target.
#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace fuzz_xml {

constexpr std::size_t kStackBytes = 256 * 1024;

// Puts -max_len=<cap> right after the program's name, where a -max_len given
// on the command line comes later and wins.
inline void default_max_len(int* argc, char*** argv, unsigned long long cap) {
    static std::string flag;
    static std::vector<char*> args;
    if (*argc < 1) return;
    flag = "-max_len=" + std::to_string(cap);
    args.assign(*argv, *argv + *argc);
    args.insert(args.begin() + 1, flag.data());
    args.push_back(nullptr);
    *argc = static_cast<int>(args.size() - 1);
    *argv = args.data();
}

class SmallStack {
public:
    SmallStack() {
        pthread_attr_t attr;
        pthread_t thread;
        if (pthread_attr_init(&attr) != 0 || pthread_attr_setstacksize(&attr, kStackBytes) != 0 ||
            pthread_create(&thread, &attr, &SmallStack::serve, this) != 0)
            std::abort();
        pthread_attr_destroy(&attr);
        // It lives as long as the process.
        pthread_detach(thread);
    }

    void run(const std::function<void()>& work) {
        std::unique_lock lock(mutex);
        job = &work;
        changed.notify_all();
        changed.wait(lock, [this] { return job == nullptr; });
    }

private:
    static void* serve(void* arg) {
        auto* self = static_cast<SmallStack*>(arg);
        std::unique_lock lock(self->mutex);
        for (;;) {
            self->changed.wait(lock, [self] { return self->job != nullptr; });
            (*self->job)();
            self->job = nullptr;
            self->changed.notify_all();
        }
    }

    std::mutex mutex;
    std::condition_variable changed;
    const std::function<void()>* job = nullptr;
};

// Runs `work` on a thread with a kStackBytes stack and waits for it. One
// thread serves every input: making a thread per input would cost more than
// the parse.
template <class F>
void on_small_stack(F work) {
    // Never destroyed: the thread waits on it until the process ends.
    static SmallStack* const thread = new SmallStack;
    thread->run(work);
}

} // namespace fuzz_xml
