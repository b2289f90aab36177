#pragma once

// What the XML file targets share. The files may be as large as their cap,
// and the parser recurses once per nesting level: each input is parsed on a
// thread with a small stack, as a user's machine may give it, so that an
// accepted document that nests too deep crashes the target. Inputs that
// small cannot overflow it are checked against the parser itself.
#include <pthread.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <rapidxml/rapidxml.hpp>

#include "device/xml_file.h"

namespace fuzz_xml {

constexpr std::size_t kStackBytes = 256 * 1024;

// Puts -max_len=<cap>, and the target's dictionary when it was built with
// one, right after the program's name, where the same flags given on the
// command line come later and win. Without the dictionary's words, inputs
// would seldom reach the elements the file is read for.
inline void default_flags(int* argc, char*** argv, unsigned long long cap) {
    static std::vector<std::string> flags;
    static std::vector<char*> args;
    if (*argc < 1) return;
    flags = {"-max_len=" + std::to_string(cap)};
#ifdef FUZZ_DICTIONARY
    std::error_code ec;
    if (std::filesystem::is_regular_file(FUZZ_DICTIONARY, ec))
        flags.push_back(std::string("-dict=") + FUZZ_DICTIONARY);
#endif
    args.assign(*argv, *argv + *argc);
    for (auto it = flags.rbegin(); it != flags.rend(); ++it)
        args.insert(args.begin() + 1, it->data());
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

// How deep the elements that the parser made of a text nest, walked without
// recursion. An element with children was opened; one without may also have
// closed itself, which the parser takes without going a level deeper.
struct Nesting {
    unsigned elements = 0;
    unsigned opened = 0;
};

// False when the parser refuses the text.
inline bool parsed_nesting(const std::string& text, Nesting& out) {
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    auto doc = std::make_unique<rapidxml::xml_document<char>>();
    try {
        doc->parse<0>(buffer.data());
    } catch (const rapidxml::parse_error&) {
        return false;
    }
    out = {};
    unsigned depth = 1;
    const rapidxml::xml_node<char>* node = doc->first_node();
    while (node) {
        const auto* child = node->first_node();
        if (node->type() == rapidxml::node_element) {
            out.elements = std::max(out.elements, depth);
            if (child) out.opened = std::max(out.opened, depth);
        }
        if (child) {
            node = child;
            ++depth;
            continue;
        }
        while (node && !node->next_sibling()) {
            node = node->parent();
            --depth;
            if (node == doc.get()) node = nullptr;
        }
        if (node) node = node->next_sibling();
    }
    return true;
}

// The nesting check reads the text as the parser does: what it lets through
// and the parser takes opens no element deeper than the limit, and what it
// refuses is refused by the parser, nests deeper, holds a NUL or declares an
// entity. Every limit up to the files' own is tried, so that a short text
// shows a misreading.
inline void check_against_parser(const std::string& text, unsigned max_depth) {
    // Few enough elements that the parser cannot run out of stack.
    const bool few = std::count(text.begin(), text.end(), '<') <= 64;
    if (!few && !tarnic::xml_safe_to_parse(text, max_depth)) return;
    Nesting nesting;
    const bool parsed = parsed_nesting(text, nesting);
    const bool refused_anyway =
        text.find('\0') != std::string::npos || text.find("<!ENTITY") != std::string::npos;
    for (unsigned limit = 1; limit <= max_depth; ++limit) {
        const bool passed = tarnic::xml_safe_to_parse(text, limit);
        if (passed && parsed && (nesting.opened > limit || nesting.elements > limit + 1))
            std::abort();
        if (!passed && few && !refused_anyway && parsed && nesting.elements <= limit) std::abort();
    }
}

} // namespace fuzz_xml
