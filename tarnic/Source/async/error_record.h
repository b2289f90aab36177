#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "async/executor.h"
#include "async/types.h"
#include "device/error_code.h"

namespace tarnic {

class TarnicException;

// The content of an error. The message is static text, never owned.
struct ErrorRecord {
    ErrorCode code = ErrorCode::Success;
    const char* message = nullptr;
    u32 value = 0;
    std::exception_ptr nested;

    // Resolves one level of nesting. A nested executor error goes through
    // set_last_error (so the calling thread's last error changes); a nested
    // TarnicException gives a copy of its record; anything else is rethrown.
    static ErrorRecord innermost(const ErrorRecord& record);
    // The nested exception's what() text, or the code's name followed by
    // ", message" and ", sys value" where present.
    static std::string to_string(const ErrorRecord& record);
    static ErrorRecord copy(const TarnicException& e);

    ErrorCode innermost_code() const;
    const char* innermost_message() const;
    u32 innermost_value() const;
};

// The calling thread's last error.
ErrorCode set_last_error(ErrorCode code, const char* message = nullptr, u32 value = 0);
ErrorCode set_last_error(const executor_error& e);
bool set_last_error_from(const ErrorRecord& record);
bool set_last_error_from(const TarnicException& e);
ErrorRecord get_last_error();
std::string last_error_text();

// The library's exception. Subclasses per code live in device/tarnic_exceptions.h.
class TarnicException : public std::runtime_error {
public:
    // From the calling thread's last error.
    TarnicException();
    TarnicException(ErrorCode code, const char* message, u32 value);
    explicit TarnicException(ErrorRecord record);
    TarnicException(const TarnicException&) = default;
    ~TarnicException() override;

    static TarnicException from_last_error();

    const ErrorRecord& record() const noexcept { return record_; }
    ErrorCode code() const noexcept { return record_.code; }

private:
    ErrorRecord record_;
};

// The exception of the calling thread's last error (same as
// TarnicException::from_last_error).
TarnicException exception_from_last_error();

} // namespace tarnic
