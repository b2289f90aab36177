#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "async/error_record.h"
#include "async/executor.h"
#include "device/tarnic_exceptions.h"

namespace tarnic {
namespace {

// Rethrows `p` and reports whether a handler for the class of `code` caught it.
bool caught_by_class_of(u32 code, const std::exception_ptr& p) {
    switch (code) {
#define TRY_CLASS(number, name)                                                                    \
    case number: try { std::rethrow_exception(p);                                                  \
        } catch (const TarnicException##name&) {                                                   \
            return true;                                                                           \
        } catch (...) {                                                                            \
            return false;                                                                          \
        }
        TARNIC_FAILURE_CODES(TRY_CLASS)
#undef TRY_CLASS
    }
    return false;
}

TarnicException caught(const std::exception_ptr& p) {
    try {
        std::rethrow_exception(p);
    } catch (const TarnicException& e) {
        return e;
    }
}

TEST(TarnicExceptions, EveryFailureCodeMakesItsOwnClass) {
    for (u32 code = 1; code <= kLastErrorCode; ++code) {
        auto p = make_exception_for_error(
            ErrorRecord{static_cast<ErrorCode>(code), "why", code + 1000, nullptr});
        EXPECT_TRUE(caught_by_class_of(code, p)) << code;
        // A neighbouring class does not catch it.
        u32 other = code == kLastErrorCode ? 1 : code + 1;
        EXPECT_FALSE(caught_by_class_of(other, p)) << code;

        TarnicException e = caught(p);
        EXPECT_EQ(e.code(), static_cast<ErrorCode>(code));
        EXPECT_STREQ(e.record().message, "why");
        EXPECT_EQ(e.record().value, code + 1000);
        EXPECT_FALSE(e.record().nested);
        const std::string prefix =
            std::string("TarnicException") + errorCodeName(static_cast<ErrorCode>(code)) + ", why";
        EXPECT_EQ(std::string(e.what()).rfind(prefix, 0), 0u) << e.what();
    }
}

TEST(TarnicExceptions, TextsOfTheFactory) {
    struct Case {
        u32 code;
        const char* message;
        u32 value;
        const char* text;
    };
    const Case cases[] = {
        {4, nullptr, 0, "TarnicExceptionNoResponse"},
        {1, "response does not match command", 0,
         "TarnicExceptionFailure, response does not match command"},
        {52, nullptr, 8, "TarnicExceptionKxp20Busy, sys 8"},
        {107, nullptr, 0, "TarnicExceptionUnknown"},
        {0, nullptr, 0, "TarnicExceptionSuccess"},
        {0, "odd", 3, "TarnicExceptionSuccess, odd, sys 3"},
    };
    for (const Case& c : cases) {
        auto p = make_exception_for_error(
            ErrorRecord{static_cast<ErrorCode>(c.code), c.message, c.value, nullptr});
        EXPECT_STREQ(caught(p).what(), c.text);
    }
}

TEST(TarnicExceptions, SuccessAndUnknownCodesGiveThePlainBase) {
    for (u32 code : {0u, 107u, 0xFFFFFFFFu}) {
        auto p =
            make_exception_for_error(ErrorRecord{static_cast<ErrorCode>(code), nullptr, 0, {}});
        for (u32 c = 1; c <= kLastErrorCode; ++c)
            EXPECT_FALSE(caught_by_class_of(c, p));
        TarnicException e = caught(p);
        EXPECT_EQ(typeid(e), typeid(TarnicException));
        EXPECT_EQ(static_cast<u32>(e.code()), code);
    }
}

TEST(TarnicExceptions, BaseCatchesEverySubclassButSiblingsDoNot) {
    try {
        throw TarnicExceptionDeviceRemoved("gone", 0);
    } catch (const TarnicExceptionNotConnected&) {
        FAIL() << "a sibling class caught it";
    } catch (const TarnicException& e) {
        EXPECT_EQ(e.code(), ErrorCode::DeviceRemoved);
        EXPECT_STREQ(e.what(), "TarnicExceptionDeviceRemoved, gone");
    }
    static_assert(std::is_base_of_v<TarnicException, TarnicExceptionTessppUnknownError>);
    static_assert(std::is_base_of_v<std::runtime_error, TarnicExceptionFailure>);
}

TEST(TarnicExceptions, FactoryResolvesNestedRecords) {
    // A nested library exception gives the class of its own code, without
    // the nesting.
    auto inner = std::make_exception_ptr(TarnicExceptionNotConnected("inner", 3));
    auto p = make_exception_for_error(ErrorRecord{ErrorCode::Failure, "outer", 9, inner});
    EXPECT_TRUE(caught_by_class_of(5, p));
    TarnicException e = caught(p);
    EXPECT_STREQ(e.record().message, "inner");
    EXPECT_EQ(e.record().value, 3u);
    EXPECT_FALSE(e.record().nested);

    // Two levels down, an executor error.
    auto deep = std::make_exception_ptr(TarnicException(
        ErrorRecord{ErrorCode::Failure, nullptr, 0,
                    std::make_exception_ptr(executor_error(executor_errc::capture_expired))}));
    p = make_exception_for_error(ErrorRecord{ErrorCode::Failure, nullptr, 0, deep});
    EXPECT_TRUE(caught_by_class_of(83, p));
    EXPECT_STREQ(caught(p).what(), "TarnicExceptionCaptureExpired");

    // A nested record that resolves to Success keeps the whole record.
    auto ok = std::make_exception_ptr(TarnicException(ErrorCode::Success, nullptr, 0));
    p = make_exception_for_error(ErrorRecord{ErrorCode::Failure, nullptr, 0, ok});
    e = caught(p);
    EXPECT_EQ(typeid(e), typeid(TarnicException));
    EXPECT_EQ(e.code(), ErrorCode::Failure);
    EXPECT_TRUE(e.record().nested);
}

TEST(TarnicExceptions, ForeignNestedExceptionIsRethrown) {
    auto foreign = std::make_exception_ptr(std::logic_error("foreign"));
    EXPECT_THROW(make_exception_for_error(ErrorRecord{ErrorCode::Failure, nullptr, 0, foreign}),
                 std::logic_error);
}

TEST(TarnicExceptions, CopyKeepsTextRecordAndSharesNested) {
    auto nested = std::make_exception_ptr(std::runtime_error("cause"));
    TarnicExceptionWriteError original("w", 5);
    TarnicExceptionWriteError copy(original);
    EXPECT_STREQ(copy.what(), original.what());
    EXPECT_EQ(copy.code(), ErrorCode::WriteError);
    EXPECT_EQ(copy.record().message, original.record().message);

    TarnicException with_nested(ErrorRecord{ErrorCode::Failure, nullptr, 0, nested});
    TarnicException copied(with_nested);
    EXPECT_EQ(copied.record().nested, nested);
    EXPECT_STREQ(copied.what(), "TarnicExceptioncause");
}

} // namespace
} // namespace tarnic
