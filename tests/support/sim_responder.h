#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "async/types.h"
#include "support/sim_firmware.h"
#include "support/sim_hardware_device.h"

namespace tarnic::test {

// The firmware side of the feature classes' tests: features whose functions
// answer from a table keyed by (feature index, function, parameter prefix).
// A request takes the row of its index and function with the longest prefix
// its parameters start with (the latest of equal ones); a request no row
// takes gets the firmware's InvalidFunctionId error. A row answers with a
// payload (long ones too, up to the device's input report length), an error
// reply with a chosen byte, silence, or a sequence of answers, one per
// request, the last one repeated. Holding, a disconnect after some requests
// and the log of what was written go through the simulated device below.
//
// Thread-safe: rows may change while requests are answered.
class SimResponder {
public:
    using Bytes = std::vector<Byte>;

    explicit SimResponder(std::shared_ptr<SimHardwareDevice> sim);

    SimHardwareDevice& device() { return *sim_; }

    // Adds feature `id` with this version and type byte to the firmware,
    // answered from the table; its index.
    u8 add_feature(u16 id, u8 version = 0, u8 type = 0);

    // Rows.
    void answer(u8 index, u8 function, Bytes prefix, SimAnswer a);
    void sequence(u8 index, u8 function, Bytes prefix, std::vector<SimAnswer> answers);
    void payload(u8 index, u8 function, Bytes prefix, Bytes bytes) {
        answer(index, function, std::move(prefix), SimAnswer::long_payload(std::move(bytes)));
    }
    void payload(u8 index, u8 function, Bytes bytes) {
        payload(index, function, {}, std::move(bytes));
    }
    void error(u8 index, u8 function, Bytes prefix, u8 code) {
        answer(index, function, std::move(prefix), SimAnswer::error(code));
    }
    void error(u8 index, u8 function, u8 code) { error(index, function, {}, code); }
    void silence(u8 index, u8 function, Bytes prefix = {}) {
        answer(index, function, std::move(prefix), SimAnswer::none());
    }
    // The answers of these requests wait until release() (to watch what
    // queues up behind them).
    void hold(u8 index, u8 function, Bytes prefix = {});
    void release() { sim_->release_held(); }
    // Forgets the rows of a feature (all of them without an index).
    void clear(std::optional<u8> index = std::nullopt);

    // The device goes away when the request after the next `n` is written;
    // the device core then fails that request and later ones with
    // NotConnected. (A feature whose device object is gone fails with
    // DeviceRemoved without a request.)
    void gone_after(u32 n) { sim_->gone_after(n); }

    // The log: the requests written to a feature, exactly as written, in
    // order; optionally of one function only and starting with a prefix.
    std::vector<Bytes> requests(u8 index, std::optional<u8> function = std::nullopt,
                                const Bytes& prefix = {}) const;
    std::size_t count(u8 index, std::optional<u8> function = std::nullopt,
                      const Bytes& prefix = {}) const {
        return requests(index, function, prefix).size();
    }
    // The parameter bytes of the last request of this function; empty when
    // there was none.
    Bytes last_parameters(u8 index, u8 function) const;
    // Requests the table answered (so silence and holds count too), per
    // feature and function.
    std::size_t answered(u8 index, u8 function) const;

    // Injection: an event report (software id 0), and a reply with a
    // software id that answers no request.
    void event(u8 index, u8 function, Bytes payload);
    void unexpected(u8 index, u8 function, u8 software_id, Bytes payload);

private:
    // Shared with the firmware's handlers, which may outlive the responder.
    struct Table;

    std::shared_ptr<SimHardwareDevice> sim_;
    std::shared_ptr<Table> table;
};

} // namespace tarnic::test
