#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "async/executors.h"
#include "device/device_interface.h"
#include "receiver/kxp10_access.h"
#include "receiver/kxp10_command.h"

// The two operations whose later requests are made by continuations of the
// earlier ones: the read-modify-write of a short register's bits, and a
// paired device's name read in parts from a receiver of kind 0.

namespace tarnic {

using namespace kxp10;

namespace {

using NameResponse = KXP10Command::ReceiverPairedDeviceNameResponse;

constexpr Byte kNameRegister = 0xB5;
constexpr Byte kNamePage = 0x40;
constexpr Byte kNamePartPage = 0x61;
// Name bytes in the first part of a kind-0 name and in every further part.
constexpr std::size_t kFirstPartName = 13;
constexpr std::size_t kPartName = 14;
// A single answer of another kind of receiver holds at most this many.
constexpr std::size_t kWholeNameLimit = 14;
// A part answers with its page and its number (answer bytes 4 and 5): the
// answer of one part never passes for another's.
const std::vector<u32> kPageAndPartMatched{0, 1};

using Masks = std::array<Byte, 3>;

NameResponse name_part_of(Bytes answer, bool chunked, u32 part) {
    const Bytes r = normalised(std::move(answer), kLongLength);
    NameResponse out;
    auto take = [&](std::size_t from, std::size_t count) {
        out.name.assign(reinterpret_cast<const char*>(r.data() + from), count);
    };
    if (chunked && part == 1) {
        out.length = r[6];
        take(7, kFirstPartName);
    } else if (chunked) {
        take(6, kPartName);
    } else {
        take(6, std::min<std::size_t>(r[5], kWholeNameLimit));
    }
    return out;
}

// Reads the parts that part 1 announces, all queued before the first wait,
// and joins them to exactly the announced length. Runs on a thread-pool
// worker, which it blocks meanwhile; the parts are decoded on the device's
// job queue.
NameResponse joined_name(const std::shared_ptr<IDevice>& device, u32 index, NameResponse first) {
    if (first.length == 0) return {};
    const auto beyond_first =
        static_cast<std::int32_t>(first.length) - static_cast<std::int32_t>(first.name.size());
    const auto further = static_cast<std::int32_t>(std::ceil(beyond_first / double(kPartName)));
    std::vector<future<NameResponse>> parts;
    std::string name = std::move(first.name);
    try {
        for (std::int32_t part = 2; part <= further + 1; ++part)
            parts.push_back(KXP10Command::read_receiver_paired_device_name(device, index,
                                                                           static_cast<u32>(part)));
        for (auto& part : parts)
            name += part.get().name;
    } catch (...) {
        // The parts still on their way are answered all the same; their
        // records are dropped.
        for (auto& part : parts)
            if (part.valid()) part.ignore();
        throw;
    }
    name.resize(first.length, '\0');
    return {std::move(name), first.length};
}

// The read, then the write only when the masks change the register. T is
// void, or bool for whether it wrote.
template <class T>
future<T> bit_operation(std::shared_ptr<IDevice> device, u8 address, const Masks& set,
                        const Masks& clear) {
    if (!device) return refused<T>(kNullDevice);
    const Bytes read = short_request(kReceiver, kGetShortRegister, address);
    IDevice& target = *device;
    return queue(target, read, target.get_executor())
        .then(
            [device = std::move(device), read, set, clear](future<Bytes> done) -> future<T> {
                const Bytes r = normalised(done.get(), kShortLength);
                Bytes write = read;
                write[2] = kSetShortRegister;
                bool changed = false;
                for (std::size_t i = 0; i < 3; ++i) {
                    // A bit in both masks ends up set.
                    write[4 + i] = static_cast<Byte>((r[4 + i] & ~clear[i]) | set[i]);
                    changed = changed || write[4 + i] != r[4 + i];
                }
                if (!changed) {
                    if constexpr (std::is_void_v<T>)
                        return make_ready_future();
                    else
                        return make_ready_future<bool>(false);
                }
                return queue(*device, write, immediate_executor())
                    .then(
                        [](future<Bytes> written) -> T {
                            written.get();
                            if constexpr (std::is_void_v<T>)
                                return;
                            else
                                return true;
                        },
                        "short_register_bit_operation_async 2");
            },
            "short_register_bit_operation_async 1");
}

} // namespace

future<bool> kxp10::bit_operation_wrote(std::shared_ptr<IDevice> device, u8 address,
                                        std::array<Byte, 3> set, std::array<Byte, 3> clear) {
    return bit_operation<bool>(std::move(device), address, set, clear);
}

future<void> KXP10Command::short_register_bit_operation_async(std::shared_ptr<IDevice> device,
                                                              u8 address, u8 set0, u8 set1, u8 set2,
                                                              u8 clear0, u8 clear1, u8 clear2) {
    return bit_operation<void>(std::move(device), address, {set0, set1, set2},
                               {clear0, clear1, clear2});
}

future<KXP10Command::ReceiverPairedDeviceNameResponse>
KXP10Command::read_receiver_paired_device_name(std::shared_ptr<IDevice> device, u32 index,
                                               u32 part) {
    if (!device) return refused<NameResponse>(kNullDevice);
    const bool chunked = device->is_receiver_type0();
    if (chunked && part == 0) {
        // No executor of its own: the join runs on the thread pool.
        return read_receiver_paired_device_name(device, index, 1)
            .then([device, index](
                      future<NameResponse> done) { return joined_name(device, index, done.get()); },
                  "read_receiver_paired_device_name");
    }
    const Byte page = static_cast<Byte>((chunked ? kNamePartPage : kNamePage) + index);
    const Byte part_byte = chunked ? static_cast<Byte>(part) : Byte{0};
    IDevice& target = *device;
    return queue(target, short_request(kReceiver, kGetLongRegister, kNameRegister, page, part_byte),
                 target.get_executor(), chunked ? kPageAndPartMatched : kPageMatched)
        .then([device = std::move(device), chunked,
               part](future<Bytes> done) { return name_part_of(done.get(), chunked, part); },
              "read_receiver_paired_device_name");
}

} // namespace tarnic
