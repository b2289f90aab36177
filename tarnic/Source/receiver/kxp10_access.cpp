#include "receiver/kxp10_access.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "async/future_error.h"
#include "device/device_interface.h"
#include "device/device_request.h"
#include "receiver/answer_wait.h"

namespace tarnic::kxp10 {

Bytes short_request(Byte index, Byte sub_id, Byte address, Byte p0, Byte p1, Byte p2) {
    return {kShortReport, index, sub_id, address, p0, p1, p2};
}

Bytes long_write(Byte address, const Bytes& values) {
    Bytes out{kLongReport, kReceiver, kSetLongRegister, address};
    const std::size_t taken = std::min(values.size(), kLongValueLength);
    out.insert(out.end(), values.begin(), values.begin() + static_cast<std::ptrdiff_t>(taken));
    out.resize(kLongLength, 0);
    return out;
}

bool refuse(const char* message) {
    set_last_error(ErrorCode::Kxp10InvalidParamValue, message, 0);
    return false;
}

void note_escaped_failure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const TarnicException& e) {
        set_last_error_from(e);
    } catch (const executor_error& e) {
        set_last_error(e);
    } catch (const std::bad_weak_ptr&) {
        // The device is being destroyed.
        set_last_error(ErrorCode::DeviceRemoved);
    } catch (const future_error& e) {
        const bool broken = e.code() == future_errc::broken_promise;
        set_last_error(broken ? ErrorCode::BrokenPromise : ErrorCode::UnexpectedException,
                       "receiver request ended without an answer", static_cast<u32>(e.code()));
    } catch (const std::system_error&) {
        set_last_error(ErrorCode::Failure, "cannot start the request thread");
    } catch (...) {
        set_last_error(ErrorCode::UnexpectedException, "unexpected failure of a receiver request");
    }
}

Bytes answer_to(IDevice& device, const Bytes& request, const std::vector<u32>& match) {
    if (!may_wait_for_answer()) return {};
    Bytes answer;
    try {
        answer =
            wait_result(device.send_request_async(request, kRequestKindOrdinary, match, {}, 0, 0));
    } catch (...) {
        note_escaped_failure(std::current_exception());
    }
    if (answer.empty() && get_last_error().code == ErrorCode::Success)
        set_last_error(ErrorCode::NoResponse);
    return answer;
}

bool judged_a(const Bytes& answer) {
    if (answer.empty()) return false;
    if (answer.size() < kShortLength) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return false;
    }
    return true;
}

bool judged_b(const Bytes& answer, Byte address) {
    if (!judged_a(answer)) return false;
    if (answer[3] != address) {
        set_last_error(ErrorCode::CommandResponseInvalid);
        return false;
    }
    return true;
}

bool command_a(const std::shared_ptr<IDevice>& device, const Bytes& request) {
    if (!device) return refuse(kNullDevice);
    return judged_a(answer_to(*device, request));
}

bool command_b(const std::shared_ptr<IDevice>& device, const Bytes& request) {
    if (!device) return refuse(kNullDevice);
    return judged_b(answer_to(*device, request), request[3]);
}

future<Bytes> queue(IDevice& device, const Bytes& request, const executor& continuations,
                    const std::vector<u32>& match) {
    future<Bytes> answer =
        device.send_request_async(request, kRequestKindOrdinary, match, {}, 0, 0);
    answer.set_executor(continuations);
    return answer;
}

Bytes normalised(Bytes answer, std::size_t n) {
    answer.resize(n, 0);
    return answer;
}

} // namespace tarnic::kxp10
