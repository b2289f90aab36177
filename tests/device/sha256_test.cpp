#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "device/sha256.h"

namespace tarnic {
namespace {

constexpr const char* kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// A digest taken as the process ends, after everything made later than this
// object is gone (the tests below make the platform's digest state), as a
// device destroyed late in an unload names its cache file. It runs after the
// test results: a failure shows in the program's exit code.
struct DigestAtExit {
    DigestAtExit() = default;
    DigestAtExit(const DigestAtExit&) = delete;
    DigestAtExit& operator=(const DigestAtExit&) = delete;
    ~DigestAtExit() {
        try {
            if (sha256_hex("abc") == kAbcDigest) return;
            std::fputs("SHA-256 at exit: wrong digest\n", stderr);
        } catch (...) {
            std::fputs("SHA-256 at exit: failed\n", stderr);
        }
        std::_Exit(1);
    }
};
const DigestAtExit digest_at_exit;

// The FIPS 180-4 example messages, plus bytes a text routine would mangle.
TEST(Sha256, KnownDigests) {
    struct Case {
        const char* name;
        std::string message;
        const char* digest;
    };
    const Case cases[] = {
        {"abc", "abc", kAbcDigest},
        {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"million a", std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {"zero and high bytes", std::string("a\0\xff", 3),
         "2d28501a66adef190c7f5b220994e76d5cc30f1eb165a8ca6cab56dfd57092fe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sha256_hex(c.message), c.digest) << c.name;
    }
}

TEST(Sha256, RawDigestMatchesHexText) {
    const auto digest = sha256("abc");
    EXPECT_EQ(digest[0], 0xBA);
    EXPECT_EQ(digest[1], 0x78);
    EXPECT_EQ(digest[31], 0xAD);
    std::string hex;
    for (const std::uint8_t byte : digest) {
        static constexpr char kDigits[] = "0123456789abcdef";
        hex += kDigits[byte >> 4];
        hex += kDigits[byte & 0x0F];
    }
    EXPECT_EQ(hex, sha256_hex("abc"));
}

// Device threads name their cache files at the same time.
TEST(Sha256, ConcurrentCallsAgree) {
    constexpr int kThreads = 4;
    std::vector<std::string> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&results, t] {
            for (int i = 0; i < 50; ++i)
                results[t] = sha256_hex("abc");
        });
    for (auto& thread : threads)
        thread.join();
    for (const auto& result : results)
        EXPECT_EQ(result, kAbcDigest);
}

} // namespace
} // namespace tarnic
