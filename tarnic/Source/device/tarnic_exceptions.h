#pragma once

#include <exception>

#include "async/error_record.h"
#include "device/error_code.h"

namespace tarnic {

// One exception class per failure code, TarnicException<Name>, differing from
// the base only by its type, so that callers can catch one error by class.
#define TARNIC_DECLARE_EXCEPTION_CLASS(number, name)                                               \
    class TarnicException##name : public TarnicException {                                         \
    public:                                                                                        \
        TarnicException##name(const char* message, u32 value)                                      \
            : TarnicException(ErrorCode::name, message, value) {}                                  \
        TarnicException##name(const TarnicException##name&) = default;                             \
        ~TarnicException##name() override;                                                         \
    };
TARNIC_FAILURE_CODES(TARNIC_DECLARE_EXCEPTION_CLASS)
#undef TARNIC_DECLARE_EXCEPTION_CLASS

// The exception that carries `record`: the class of its innermost code with
// the innermost message and value, or a plain TarnicException holding the
// whole record for Success and codes without a class. A nested exception that
// is neither an executor error nor a TarnicException is rethrown.
std::exception_ptr make_exception_for_error(ErrorRecord record);

} // namespace tarnic
