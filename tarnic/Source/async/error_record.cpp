#include "async/error_record.h"

#include <sstream>
#include <utility>

#include "async/thread_context.h"

namespace tarnic {

ErrorRecord ErrorRecord::innermost(const ErrorRecord& record) {
    if (!record.nested) return record;
    try {
        std::rethrow_exception(record.nested);
    } catch (const executor_error& e) {
        set_last_error(e);
        return get_last_error();
    } catch (const TarnicException& e) {
        return copy(e);
    }
}

std::string ErrorRecord::to_string(const ErrorRecord& record) {
    if (record.nested) {
        try {
            std::rethrow_exception(record.nested);
        } catch (const std::exception& e) {
            return e.what();
        }
    }
    std::ostringstream text;
    text << record.code;
    if (record.message) text << ", " << record.message;
    if (record.value != 0) text << ", sys " << record.value;
    return text.str();
}

ErrorRecord ErrorRecord::copy(const TarnicException& e) {
    return e.record();
}

namespace {
ErrorRecord resolve(ErrorRecord record) {
    while (record.nested)
        record = ErrorRecord::innermost(record);
    return record;
}
} // namespace

ErrorCode ErrorRecord::innermost_code() const {
    return resolve(*this).code;
}

const char* ErrorRecord::innermost_message() const {
    return resolve(*this).message;
}

u32 ErrorRecord::innermost_value() const {
    return resolve(*this).value;
}

ErrorCode set_last_error(ErrorCode code, const char* message, u32 value) {
    ThreadContext& context = thread_context();
    context.last_code = static_cast<u32>(code);
    context.last_message = message;
    context.last_value = value;
    return code;
}

ErrorCode set_last_error(const executor_error& e) {
    switch (e.code()) {
    case executor_errc::capture_expired: return set_last_error(ErrorCode::CaptureExpired);
    case executor_errc::invalid_executor: return set_last_error(ErrorCode::InvalidExecutor);
    case executor_errc::job_queue_stopped: return set_last_error(ErrorCode::JobQueueStopped);
    }
    return set_last_error(ErrorCode::Failure, "unexpected executor_errc value",
                          static_cast<u32>(e.code()));
}

bool set_last_error_from(const ErrorRecord& record) {
    if (!record.nested) {
        set_last_error(record.code, record.message, record.value);
        return record.code == ErrorCode::Success;
    }
    ErrorRecord inner = resolve(record);
    set_last_error(inner.code, inner.message, inner.value);
    return false;
}

bool set_last_error_from(const TarnicException& e) {
    return set_last_error_from(e.record());
}

ErrorRecord get_last_error() {
    const ThreadContext& context = thread_context();
    return ErrorRecord{static_cast<ErrorCode>(context.last_code), context.last_message,
                       context.last_value, nullptr};
}

std::string last_error_text() {
    return ErrorRecord::to_string(get_last_error());
}

TarnicException::TarnicException() : TarnicException(get_last_error()) {}

TarnicException::TarnicException(ErrorCode code, const char* message, u32 value)
    : TarnicException(ErrorRecord{code, message, value, nullptr}) {}

TarnicException::TarnicException(ErrorRecord record)
    : std::runtime_error("TarnicException" + ErrorRecord::to_string(record)),
      record_(std::move(record)) {}

TarnicException::~TarnicException() = default;

TarnicException TarnicException::from_last_error() {
    return TarnicException();
}

TarnicException exception_from_last_error() {
    return TarnicException();
}

} // namespace tarnic
