#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/producer.h"
#include "device/hardware_bus.h"
#include "device/hardware_device.h"

namespace tarnic {

// One physical device that the platform shows as several HID collections,
// its members (one per report kind). A write goes to the first member whose
// output report is long enough; the members' reads, writes and fast
// disconnects come out as this device's own, while somebody listens.
class CombinerDevice : public IHardwareDevice,
                       public Subscriber<IIHardwareDevice::Read>,
                       public Subscriber<IIHardwareDevice::Write>,
                       public Subscriber<IIHardwareDevice::FastDisconnect>,
                       public std::enable_shared_from_this<CombinerDevice> {
public:
    CombinerDevice(const std::shared_ptr<IHardwareBus>& bus,
                   const std::shared_ptr<IHardwareDevice>& first);
    ~CombinerDevice() override;

    // A member of a report kind already present is ignored; always true.
    bool add_member(const std::shared_ptr<IHardwareDevice>& member);
    // Closes, leaves and removes the member with the collection's path; true
    // when no member is left.
    bool remove_member(const std::shared_ptr<IHardwareDevice>& collection);
    // The members cover every report kind of the device.
    bool is_complete();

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
    HardwareType hardware_type() override;
    u32 device_index() override;
    bool is_present() override;
    ProtocolKind protocol_kind() override;

    void onRead(std::vector<Byte> report, u32 system_error, u32 length) override;
    void onWrite(std::vector<Byte> report, ErrorCode code, u32 system_error) override;
    void onTrafficRead(std::vector<Byte> report, ErrorCode code, u32 system_error) override;
    void onFastDisconnect() override;

protected:
    // Subscriptions to Connect start nothing; leaving Write stops nothing.
    using Producer<IIHardwareDevice::Connect>::on_subscribe;
    using Producer<IIHardwareDevice::Connect>::on_unsubscribe;
    using Producer<IIHardwareDevice::Write>::on_unsubscribe;
    void on_subscribe(IIHardwareDevice::Read* subscriber) override;
    void on_subscribe(IIHardwareDevice::Write* subscriber) override;
    void on_subscribe(IIHardwareDevice::FastDisconnect* subscriber) override;
    void on_unsubscribe(IIHardwareDevice::Read* subscriber) override;
    void on_unsubscribe(IIHardwareDevice::FastDisconnect* subscriber) override;

private:
    using Members = std::map<i32, std::shared_ptr<IHardwareDevice>>;
    // A copy, so that no member is called under the lock.
    Members members_now() const;
    // Following one event of the members: how often it was asked to change,
    // and whether a thread is applying the changes.
    struct Following {
        u64 changes = 0;
        bool busy = false;
    };
    template <class E>
    void follow(const std::shared_ptr<IHardwareDevice>& member);
    template <class E>
    void leave(const std::shared_ptr<IHardwareDevice>& member);
    // Brings the members' subscriptions of E in line with this device's
    // subscribers (once set, `sticky` keeps the flag). One thread at a time
    // applies it, outside the lock, and goes again while changes arrived
    // meanwhile: a subscribe never meets a leave half done.
    // A member that one of them throws for is passed over and the first
    // failure rethrown at the end. A member removed meanwhile is let go.
    template <class E>
    void refollow(bool& flag, Following& state, bool sticky);
    // Whether `member` is still the member of its kind.
    bool holds(i32 kind, const std::shared_ptr<IHardwareDevice>& member) const;

    const std::weak_ptr<IHardwareBus> owner_;
    const std::string combine_key_;
    const u32 product_id_;
    const std::string name_;
    const u32 report_kinds_;

    mutable std::mutex mutex;
    Members members;
    bool forwarding_reads = false;
    bool forwarding_fast_disconnects = false;
    bool forwarding_writes = false;
    Following following_reads;
    Following following_fast_disconnects;
    Following following_writes;
};

} // namespace tarnic
