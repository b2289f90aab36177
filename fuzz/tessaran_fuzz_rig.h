#pragma once

// What the two Tessaran targets share: the input reader, a device that
// publishes what it is given, and a listener wired as the protocol device
// wires itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "async/executors.h"
#include "async/future.h"
#include "async/producer.h"
#include "device/hardware_device.h"

namespace tessaran_fuzz {

using tarnic::Byte;
using Bytes = std::vector<Byte>;
using HW = tarnic::IIHardwareDevice;

inline void require(bool holds) {
    if (!holds) std::abort();
}

// The bytes of the input, taken in turn; zeros once they run out.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    Byte next() { return at_ < size_ ? data_[at_++] : 0; }
    Bytes take(std::size_t n) {
        Bytes out;
        while (n-- > 0 && !empty())
            out.push_back(next());
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// A device that only publishes what it is given, at once.
class Bare : public tarnic::IHardwareDevice {
public:
    explicit Bare(std::string path) : path_(std::move(path)) {}

    bool is_connected() override { return true; }
    bool open() override { return true; }
    void close() override {}
    tarnic::future<void> write(Bytes, bool) override { return tarnic::make_ready_future(); }
    std::weak_ptr<tarnic::IHardwareBus> owner() override { return {}; }
    std::string path() override { return path_; }
    tarnic::u32 product_id() override { return 0xB012; }
    std::string name() override { return "fuzz"; }
    tarnic::future<std::string> name_async() override { return tarnic::make_ready_future(name()); }
    tarnic::HardwareType hardware_type() override { return tarnic::HardwareType::USB; }
    tarnic::u32 device_index() override { return 0; }
    tarnic::ProtocolKind protocol_kind() override { return tarnic::ProtocolKind::Tessaran; }

    void read(Bytes report, tarnic::u32 error = 0) {
        const auto length = static_cast<tarnic::u32>(report.size());
        Producer<Read>::notify([report = std::move(report), error,
                                length](Read* r) { r->onRead(report, error, length); },
                               "fuzz read");
    }
    void fast_disconnect() {
        Producer<FastDisconnect>::notify([](FastDisconnect* f) { f->onFastDisconnect(); },
                                         "fuzz fast disconnect");
    }

private:
    const std::string path_;
};

// Follows a device as the protocol device does: Connect and FastDisconnect
// first, then Read. An adapter follows an inner event only once its own is
// followed, so a listener that took Read alone would see a layer that never
// resets on a fast disconnect, which no device in the library makes.
class Follower : public tarnic::Subscriber<HW::Connect>,
                 public tarnic::Subscriber<HW::FastDisconnect>,
                 public tarnic::Subscriber<HW::Read> {
public:
    void follow(const std::shared_ptr<tarnic::IHardwareDevice>& device) {
        const auto ex = tarnic::immediate_executor();
        tarnic::Subscriber<HW::Connect>::subscribe(
            std::shared_ptr<tarnic::Producer<HW::Connect>>(device), ex);
        tarnic::Subscriber<HW::FastDisconnect>::subscribe(
            std::shared_ptr<tarnic::Producer<HW::FastDisconnect>>(device), ex);
        tarnic::Subscriber<HW::Read>::subscribe(std::shared_ptr<tarnic::Producer<HW::Read>>(device),
                                                ex);
    }
    void onConnect(std::shared_ptr<tarnic::IHardwareDevice>) override {}
    void onDisconnect(std::shared_ptr<tarnic::IHardwareDevice>) override {}
    void onFastDisconnect() override {}
};

} // namespace tessaran_fuzz
