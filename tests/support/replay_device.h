#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "device/device.h"

namespace tarnic::test {

// A protocol device that answers every request at once with the header of
// the request and the payload `answer` picks for it, without its sender and
// without its response cache: each run sees its own bytes. For the fuzz
// targets, which feed arbitrary replies to the features' decoders.
class ReplayDevice : public Device {
public:
    using Device::Device;
    using Bytes = std::vector<Byte>;

    future<Bytes> send_request_async(const Bytes& command, u32 /*kind*/,
                                     const std::vector<u32>& /*match_positions*/,
                                     RequestPredicate /*predicate*/, std::int32_t /*priority*/,
                                     u32 /*flags*/) override {
        ++requests;
        Bytes reply(command.begin(), command.begin() + (command.size() < 4 ? command.size() : 4));
        const Bytes payload = payload_for(command);
        reply.insert(reply.end(), payload.begin(), payload.end());
        return make_ready_future(std::move(reply));
    }

    Bytes payload_for(const Bytes& command) const {
        std::lock_guard lock(mutex);
        return answer ? answer(command) : Bytes{};
    }

    void set_answer(std::function<Bytes(const Bytes& command)> a) {
        std::lock_guard lock(mutex);
        answer = std::move(a);
    }

    std::atomic<u64> requests{0};

private:
    mutable std::mutex mutex;
    std::function<Bytes(const Bytes& command)> answer;
};

} // namespace tarnic::test
