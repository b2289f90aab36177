/*
 * Checks the last error kept for each thread, the way ErrorRecord resolves nested exceptions, and
 * the texts built from both. A record may carry an exception_ptr; set_last_error_from follows it
 * down to the deepest error and stores that, while ErrorRecord::innermost goes down one level.
 * Executor errors are translated to an ErrorCode on the way, and other exception types propagate.
 * The last error outlives a single test, so tests set it before they rely on it.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "async/error_record.h"
#include "async/executor.h"

namespace tarnic {
namespace {

// Reads the record of the calling thread, so it has to run on the thread whose error is being
// checked.
void expect_last_error(ErrorCode code, const char* message, u32 value) {
    ErrorRecord r = get_last_error();
    EXPECT_EQ(r.code, code);
    EXPECT_EQ(r.message, message); // the same static text, never a copy
    EXPECT_EQ(r.value, value);
    EXPECT_FALSE(r.nested);
}

// Wraps an executor error without throwing it. The tests use 1, which becomes CaptureExpired, and
// 3, which becomes JobQueueStopped.
std::exception_ptr executor_failure(u32 code) {
    return std::make_exception_ptr(executor_error(static_cast<executor_errc>(code)));
}

TEST(LastError, SetReplacesAllFieldsAndReturnsTheCode) {
    // One static pointer serves both the call and the check, since expect_last_error compares
    // addresses and not characters.
    static const char* const message = "CreateFile failed";
    EXPECT_EQ(set_last_error(ErrorCode::Failure, message, 5), ErrorCode::Failure);
    expect_last_error(ErrorCode::Failure, message, 5);
    EXPECT_EQ(last_error_text(), "Failure, CreateFile failed, sys 5");

    // The short form must also clear the message and the value 5 left by the call above.
    EXPECT_EQ(set_last_error(ErrorCode::NoResponse), ErrorCode::NoResponse);
    expect_last_error(ErrorCode::NoResponse, nullptr, 0);

    EXPECT_EQ(set_last_error(ErrorCode::Success), ErrorCode::Success);
    expect_last_error(ErrorCode::Success, nullptr, 0);
    EXPECT_EQ(last_error_text(), "Success");
}

TEST(LastError, BelongsToItsThread) {
    set_last_error(ErrorCode::NotConnected, "here", 1);
    // A new thread starts with Success, not with a copy of its creator's error, and what it stores
    // must not show up in the creator after the join.
    std::thread other([] {
        expect_last_error(ErrorCode::Success, nullptr, 0);
        set_last_error(ErrorCode::DeviceRemoved);
    });
    other.join();
    expect_last_error(ErrorCode::NotConnected, "here", 1);
}

TEST(LastError, FromExecutorErrors) {
    struct Case {
        u32 errc;
        ErrorCode code;
        const char* message;
        u32 value;
    };
    // Codes 1 to 3 have an ErrorCode of their own. Any other number tried here becomes Failure
    // with a fixed message and the raw number as value, so 7 gives value 7.
    const Case cases[] = {
        {1, ErrorCode::CaptureExpired, nullptr, 0},
        {2, ErrorCode::InvalidExecutor, nullptr, 0},
        {3, ErrorCode::JobQueueStopped, nullptr, 0},
        {0, ErrorCode::Failure, "unexpected executor_errc value", 0},
        {7, ErrorCode::Failure, "unexpected executor_errc value", 7},
    };
    for (const Case& c : cases) {
        // Clears the previous row's result. The last two rows both yield Failure, so a call that
        // stored nothing could otherwise go unnoticed.
        set_last_error(ErrorCode::Success);
        EXPECT_EQ(set_last_error(executor_error(static_cast<executor_errc>(c.errc))), c.code);
        ErrorRecord r = get_last_error();
        EXPECT_EQ(r.code, c.code) << c.errc;
        if (c.message) {
            EXPECT_STREQ(r.message, c.message);
        } else {
            EXPECT_EQ(r.message, nullptr);
        }
        EXPECT_EQ(r.value, c.value);
    }
}

TEST(LastError, SetFromRecord) {
    // The answer is true for a plain Success record, and false for another code or a nested
    // exception.
    EXPECT_TRUE(set_last_error_from(ErrorRecord{}));
    expect_last_error(ErrorCode::Success, nullptr, 0);

    static const char* const message = "m";
    EXPECT_FALSE(set_last_error_from(ErrorRecord{ErrorCode::WriteTimeout, message, 121, {}}));
    expect_last_error(ErrorCode::WriteTimeout, message, 121);

    // Nested: the innermost record is stored and the answer is false, even
    // when that record says Success.
    auto no_response = std::make_exception_ptr(TarnicException(ErrorCode::NoResponse, nullptr, 0));
    EXPECT_FALSE(set_last_error_from(ErrorRecord{ErrorCode::Success, nullptr, 0, no_response}));
    expect_last_error(ErrorCode::NoResponse, nullptr, 0);

    auto success = std::make_exception_ptr(TarnicException(ErrorCode::Success, nullptr, 0));
    EXPECT_FALSE(set_last_error_from(ErrorRecord{ErrorCode::Failure, nullptr, 0, success}));
    expect_last_error(ErrorCode::Success, nullptr, 0);

    // Through a library exception whose record nests an executor error.
    TarnicException outer(ErrorRecord{ErrorCode::Failure, nullptr, 0, executor_failure(3)});
    auto wrapped = std::make_exception_ptr(outer);
    EXPECT_FALSE(set_last_error_from(ErrorRecord{ErrorCode::Failure, nullptr, 0, wrapped}));
    expect_last_error(ErrorCode::JobQueueStopped, nullptr, 0);
    EXPECT_FALSE(set_last_error_from(outer));
    expect_last_error(ErrorCode::JobQueueStopped, nullptr, 0);

    EXPECT_TRUE(set_last_error_from(TarnicException(ErrorCode::Success, nullptr, 0)));
}

TEST(ErrorRecordTest, InnermostResolvesOneLevel) {
    static const char* const message = "deep";
    // The chain is outer (Abandoned, 0), middle (Failure, 1), deepest (NotActive, 2). The distinct
    // values show which level an answer came from: innermost stops at 1, while the innermost_
    // accessors reach 2.
    auto deepest = std::make_exception_ptr(TarnicException(ErrorCode::NotActive, message, 2));
    auto middle = std::make_exception_ptr(
        TarnicException(ErrorRecord{ErrorCode::Failure, nullptr, 1, deepest}));
    ErrorRecord outer{ErrorCode::Abandoned, nullptr, 0, middle};

    ErrorRecord one = ErrorRecord::innermost(outer);
    EXPECT_EQ(one.code, ErrorCode::Failure);
    EXPECT_EQ(one.value, 1u);
    EXPECT_EQ(one.nested, deepest); // shared, not duplicated

    EXPECT_EQ(outer.innermost_code(), ErrorCode::NotActive);
    EXPECT_EQ(outer.innermost_message(), message);
    EXPECT_EQ(outer.innermost_value(), 2u);

    // With nothing nested, the record resolves to its own fields.
    ErrorRecord plain{ErrorCode::WrongType, message, 4, {}};
    ErrorRecord same = ErrorRecord::innermost(plain);
    EXPECT_EQ(same.code, ErrorCode::WrongType);
    EXPECT_EQ(same.message, message);
    EXPECT_EQ(same.value, 4u);
}

// Resolving an executor error has a side effect: the translated error also becomes the thread's
// last error, replacing "before". The outer record's "x" and 9 are lost.
TEST(ErrorRecordTest, InnermostOfAnExecutorErrorSetsTheLastError) {
    set_last_error(ErrorCode::Failure, "before", 1);
    ErrorRecord r =
        ErrorRecord::innermost(ErrorRecord{ErrorCode::Failure, "x", 9, executor_failure(1)});
    EXPECT_EQ(r.code, ErrorCode::CaptureExpired);
    EXPECT_EQ(r.message, nullptr);
    EXPECT_EQ(r.value, 0u);
    EXPECT_FALSE(r.nested);
    expect_last_error(ErrorCode::CaptureExpired, nullptr, 0);
}

TEST(ErrorRecordTest, ForeignNestedExceptionsPropagate) {
    // std::logic_error is neither a library exception nor an executor error, so no code can be
    // derived from it and it is rethrown to the caller.
    ErrorRecord r{ErrorCode::Failure, nullptr, 0, std::make_exception_ptr(std::logic_error("x"))};
    EXPECT_THROW(ErrorRecord::innermost(r), std::logic_error);
    EXPECT_THROW(r.innermost_code(), std::logic_error);
    EXPECT_THROW(r.innermost_message(), std::logic_error);
    EXPECT_THROW(r.innermost_value(), std::logic_error);
    EXPECT_THROW(set_last_error_from(r), std::logic_error);
    // A std::exception still has a text.
    EXPECT_EQ(ErrorRecord::to_string(r), "x");

    // An int has no what(), so no text can be made and the int itself escapes, from the
    // TarnicException constructor too.
    ErrorRecord odd{ErrorCode::Failure, nullptr, 0, std::make_exception_ptr(42)};
    EXPECT_THROW(ErrorRecord::to_string(odd), int);
    EXPECT_THROW(TarnicException{odd}, int);
}

TEST(ErrorRecordTest, Texts) {
    struct Case {
        u32 code;
        const char* message;
        u32 value;
        const char* text;
    };
    // A null message and a value of 0 are left out of the text, but an empty message still adds
    // its separator, as in "Failure, ". A code without a name, such as 500, reads "Unknown".
    const Case cases[] = {
        {0, nullptr, 0, "Success"},
        {72, nullptr, 0, "ShuttingDown"},
        {1, "", 0, "Failure, "},
        {3, "abc", 5, "CouldNotOpenDevice, abc, sys 5"},
        {2, nullptr, 4294967295u, "CommandResponseTooShort, sys 4294967295"},
        {500, nullptr, 0, "Unknown"},
    };
    for (const Case& c : cases) {
        ErrorRecord r{static_cast<ErrorCode>(c.code), c.message, c.value, {}};
        EXPECT_EQ(ErrorRecord::to_string(r), c.text);
        // The class name is put in front without a separator, so Success reads
        // "TarnicExceptionSuccess".
        EXPECT_EQ(std::string(TarnicException(r).what()), std::string("TarnicException") + c.text);
    }

    // A nested exception's own text replaces the record's fields.
    auto inner = std::make_exception_ptr(TarnicException(ErrorCode::NotConnected, nullptr, 0));
    ErrorRecord nested{ErrorCode::Failure, "ignored", 1, inner};
    EXPECT_EQ(ErrorRecord::to_string(nested), "TarnicExceptionNotConnected");

    TarnicException from_executor(ErrorRecord{ErrorCode::Failure, nullptr, 0, executor_failure(3)});
    EXPECT_STREQ(from_executor.what(), "TarnicExceptionexecutor_error, job_queue_stopped");
    // The text comes from the nested error, yet the record keeps the nested exception and is not
    // flattened.
    EXPECT_TRUE(from_executor.record().nested);
}

TEST(TarnicExceptionTest, MadeFromTheLastError) {
    static const char* const message = "m";
    set_last_error(ErrorCode::DeviceRemoved, message, 28);
    // Three ways to turn the thread's last error into an exception must agree. Reading it does not
    // reset it, so the later ones still see DeviceRemoved.
    for (const TarnicException& e :
         {TarnicException(), TarnicException::from_last_error(), exception_from_last_error()}) {
        EXPECT_EQ(e.code(), ErrorCode::DeviceRemoved);
        EXPECT_EQ(e.record().message, message);
        EXPECT_EQ(e.record().value, 28u);
        EXPECT_FALSE(e.record().nested);
        EXPECT_STREQ(e.what(), "TarnicExceptionDeviceRemoved, m, sys 28");
    }
    EXPECT_EQ(ErrorRecord::copy(TarnicException()).code, ErrorCode::DeviceRemoved);
}

} // namespace
} // namespace tarnic
