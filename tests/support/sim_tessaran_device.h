#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/config_store.h"
#include "async/producer.h"
#include "device/hardware_device.h"
#include "support/sim_hardware_device.h"

namespace tarnic::test {

// A device of the maker that speaks the Tessaran protocol inside framed
// reports, as its configuration entry gives them (prefix, length byte,
// report length). It strips and checks the framing of what is written,
// joins the fragments, hands each whole message to the simulated firmware of
// an inner device, and cuts, frames and sends back what the firmware
// answers. Faults can be set for the next write or the next answer.
class SimTessaranDevice : public IHardwareDevice,
                          public Subscriber<IIHardwareDevice::Read>,
                          public Subscriber<IIHardwareDevice::FastDisconnect>,
                          public std::enable_shared_from_this<SimTessaranDevice> {
public:
    using Bytes = std::vector<Byte>;

    struct Options {
        // The inner device; its protocol and report lengths are set here.
        SimHardwareDevice::Options device;
        Bytes prefix{0xAA};
        bool length_flag = true;
        u32 report_length = 20;
    };

    enum class Fault {
        FailWrite, // the next fragment written fails
        Reorder,   // the next answer's second and third fragments swap
        Duplicate, // the next answer's second fragment comes twice
        Drop,      // the next answer's second fragment is lost
        Oversize,  // the next answer's second fragment counts more bytes than it holds
    };

    static std::shared_ptr<SimTessaranDevice> create(Options options);
    ~SimTessaranDevice() override;

    // The configuration entry that describes this device.
    ConfigBlob blob() const;
    SimHardwareDevice& inner() { return *inner_; }
    void inject(Fault fault);
    // Written reports whose framing did not match the entry.
    std::size_t framing_errors() const;
    // Whole messages handed to the firmware.
    std::vector<Bytes> messages() const;

    bool is_connected() override;
    bool open() override;
    void close() override;
    future<void> write(Bytes report, bool expect_reply) override;
    std::weak_ptr<IHardwareBus> owner() override;
    std::string path() override;
    u32 product_id() override;
    std::string name() override;
    future<std::string> name_async() override;
    HardwareType hardware_type() override;
    u32 device_index() override;
    bool is_present() override;
    u32 report_length() override;
    ProtocolKind protocol_kind() override;

    void onRead(Bytes report, u32 system_error, u32 length) override;
    void onFastDisconnect() override;

    struct Key {};
    SimTessaranDevice(Options options, Key);

private:
    std::vector<Bytes> cut(const Bytes& answer, std::optional<Fault> fault) const;
    Bytes framed(Byte control, const Byte* chunk, std::size_t size, bool oversize) const;

    const Options options_;
    std::shared_ptr<SimHardwareDevice> inner_;

    mutable std::mutex mutex;
    Bytes buffer;
    u32 expected = 0;
    std::optional<Fault> fault_;
    std::size_t framing_errors_ = 0;
    std::vector<Bytes> messages_;
};

} // namespace tarnic::test
