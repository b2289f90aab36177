#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/producer.h"
#include "device/hardware_device.h"

namespace tarnic {

// A hardware device in front of another: every operation is the inner
// device's, and the inner device's events come out again as this device's.
// It subscribes to an inner event only once somebody subscribes to its own,
// and through a weak executor, so the inner device never keeps it alive.
// Only ever made as the base of a device that replaces some of it.
class AdapterDevice : public IHardwareDevice,
                      public Subscriber<IIHardwareDevice::FastDisconnect>,
                      public Subscriber<IIHardwareDevice::Connect>,
                      public Subscriber<IIHardwareDevice::Read>,
                      public Subscriber<IIHardwareDevice::Write>,
                      public std::enable_shared_from_this<AdapterDevice> {
public:
    ~AdapterDevice() override;

    bool is_connected() override;
    bool open() override;
    void close() override;
    future<void> write(std::vector<Byte> report, bool expect_reply) override;
    std::weak_ptr<IHardwareBus> owner() override;
    std::string path() override;
    void paths(std::vector<std::string>& out) override;
    u32 product_id() override;
    std::string name() override;
    future<std::string> name_async() override;
    u32 activity() override;
    HardwareType hardware_type() override;
    u32 device_index() override;
    void reserved_15() override;
    u32 response_timeout_ms() override;
    u32 reserved_17() override;
    void reserved_18(u32 value) override;
    void* owner_handle() override;
    bool is_present() override;
    std::string combine_key() override;
    u32 report_kind() override;
    u32 report_kinds() override;
    u32 report_length() override;
    ProtocolKind protocol_kind() override;

    // The inner device's events, republished.
    void onConnect(std::shared_ptr<IHardwareDevice> device) override;
    void onDisconnect(std::shared_ptr<IHardwareDevice> device) override;
    void onFastDisconnect() override;
    void onRead(std::vector<Byte> report, u32 system_error, u32 length) override;
    void onWrite(std::vector<Byte> report, ErrorCode code, u32 system_error) override;
    void onTrafficRead(std::vector<Byte> report, ErrorCode code, u32 system_error) override;

protected:
    explicit AdapterDevice(std::shared_ptr<IHardwareDevice> inner);

    const std::shared_ptr<IHardwareDevice>& inner() const { return inner_; }

    void publish_read(std::vector<Byte> report, u32 system_error, u32 length, const char* job_name);
    void publish_fast_disconnect(const char* job_name);

    void on_subscribe(IIHardwareDevice::FastDisconnect* subscriber) override;
    void on_subscribe(IIHardwareDevice::Connect* subscriber) override;
    void on_subscribe(IIHardwareDevice::Read* subscriber) override;
    void on_subscribe(IIHardwareDevice::Write* subscriber) override;

private:
    template <class E>
    void follow_inner();

    std::shared_ptr<IHardwareDevice> inner_;
};

} // namespace tarnic
