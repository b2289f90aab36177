#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "device/error_code.h"

namespace tarnic {
namespace {

TEST(ErrorCode, NamesOfKnownAndUnknownCodes) {
    struct Case {
        u32 code;
        const char* name;
    };
    const Case cases[] = {
        {0, "Success"},
        {1, "Failure"},
        {2, "CommandResponseTooShort"},
        {72, "ShuttingDown"},
        {83, "CaptureExpired"},
        {88, "Exception"},
        {106, "TessppUnknownError"},
        {107, "Unknown"},
        {0xFFFFFFFFu, "Unknown"},
    };
    for (const Case& c : cases) {
        const ErrorCode code = static_cast<ErrorCode>(c.code);
        EXPECT_STREQ(errorCodeName(code), c.name) << c.code;
        std::ostringstream os;
        os << code;
        EXPECT_EQ(os.str(), c.name) << c.code;
    }
}

TEST(ErrorCode, ListIsContiguousWithDistinctNames) {
    u32 expected = 0;
    std::set<std::string> names;
#define CHECK_ENTRY(number, name)                                                                  \
    EXPECT_EQ(static_cast<u32>(ErrorCode::name), expected) << #name;                               \
    EXPECT_EQ(static_cast<u32>(number), expected) << #name;                                        \
    EXPECT_STREQ(errorCodeName(ErrorCode::name), #name);                                           \
    names.insert(#name);                                                                           \
    ++expected;
    TARNIC_ERROR_CODES(CHECK_ENTRY)
#undef CHECK_ENTRY
    EXPECT_EQ(expected, kLastErrorCode + 1);
    EXPECT_EQ(names.size(), 107u);
    EXPECT_EQ(names.count("Unknown"), 0u);
}

TEST(ErrorCode, StreamWritesOnlyTheName) {
    std::ostringstream os;
    os << '[' << ErrorCode::NoResponse << ']';
    EXPECT_EQ(os.str(), "[NoResponse]");
}

} // namespace
} // namespace tarnic
