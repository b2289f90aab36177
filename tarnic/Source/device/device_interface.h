#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "async/executors.h"
#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "device/error_code.h"

namespace tarnic {

class IDevice;
class IDeviceManager;
class IFeature;
class IReceiver;
class AccessoryBus;
// Pairing records of a device behind a receiver; declared with the receiver
// interface.
struct PairingInfo;
namespace TavrelPairing {
struct Info;
} // namespace TavrelPairing

// Decides whether a queued request is superseded by a new one: called with the
// queued request's parameter bytes and the new request's parameter bytes.
using RequestPredicate =
    std::function<bool(const std::vector<Byte>& queued, const std::vector<Byte>& fresh)>;

// The protocol device as features, receivers, the manager and clients see it.
// Slot order matters: it is the order of the table of virtual operations.
class IIDevice {
public:
    // How report routing classified an incoming report.
    enum class ReportType : u32 {
        // A report for a device behind this one that is not the awaited reply.
        Other = 0,
        // The reply to the pending request (or a buffered reply that ended it).
        Reply = 1,
        // A report of this device that is neither an event nor the awaited reply.
        Unmatched = 2,
        // An event report of a known feature, or a receiver notification.
        FeatureEvent = 3,
    };

    // Every report read from the hardware device, with its classification.
    class Report {
    public:
        virtual void onReport(const std::vector<Byte>& /*report*/, u32 /*system_error*/,
                              u32 /*length*/, ReportType /*type*/) {}
        virtual ~Report() = default;
    };

    // Traffic of the hardware device: writes and what its read path saw.
    class WriteReport {
    public:
        virtual void onWriteReport(const std::vector<Byte>& /*report*/, ErrorCode /*code*/,
                                   u32 /*system_error*/) {}
        virtual void onReadReport(const std::vector<Byte>& /*report*/, ErrorCode /*code*/,
                                  u32 /*system_error*/) {}
        virtual ~WriteReport() = default;
    };

    // Commands as the device sends them; published only once somebody listens.
    class CommandMonitor {
    public:
        virtual void onCommandSent(const std::vector<Byte>& /*command*/) {}
        virtual void onCommandFailed(ErrorCode /*code*/, u32 /*system_error*/) {}
        virtual ~CommandMonitor() = default;
    };

    // The device's connection as its subscribers should see it.
    class Connect {
    public:
        virtual void onConnect(std::shared_ptr<IDevice> /*device*/, bool /*settings_retained*/) {}
        virtual void onConnect(std::shared_ptr<IDevice> /*device*/) {}
        virtual void onDisconnect(std::shared_ptr<IDevice> /*device*/) {}
        virtual void onFirmwareChanged(std::shared_ptr<IDevice> /*device*/) {}
        virtual void onUnresponsive(std::shared_ptr<IDevice> /*device*/) {}
        virtual void onUnresponsiveTimeout(std::shared_ptr<IDevice> /*device*/) {}
        virtual void onAccessDenied(std::shared_ptr<IDevice> /*device*/) {}
        virtual void onAccessRestored(std::shared_ptr<IDevice> /*device*/) {}
        virtual ~Connect() = default;
    };

    // The device lost the settings that features had written to it.
    class ConfigChange {
    public:
        virtual void onConfigChange() {}
        virtual ~ConfigChange() = default;
    };

    class AttributeChange {
    public:
        virtual void onBecomeAccessoryBus(std::shared_ptr<IDevice> /*device*/) {}
        virtual ~AttributeChange() = default;
    };

    // 0
    virtual void init(std::shared_ptr<IDeviceManager> manager) = 0;
    // 1
    virtual void detach() = 0;
    // 2
    virtual ~IIDevice() = default;
    // 3, 4: connect waits for connect_async.
    virtual bool connect() = 0;
    virtual future<bool> connect_async() = 0;
    // 5
    virtual bool is_unresponsive() = 0;
    // 6: passed unchanged to the hardware device's reserved_2.
    virtual u32 forward_to_hardware(u32 a, u32 b, u32 c) = 0;
    // 7
    virtual void set_retry_policy(std::int32_t max_attempts, std::int32_t failure_threshold,
                                  u32 unresponsive_timeout_s) = 0;
    // 8
    virtual void set_response_timeout(std::int32_t ms) = 0;
    // 9
    virtual bool is_detached() = 0;
    // 10, 11: always the same value.
    virtual u32 connection_type() = 0;
    virtual u32 hardware_type() = 0;
    // 12
    virtual u32 device_index() = 0;
    // 13, 14: the receiver this device is reached through, or empty.
    virtual std::shared_ptr<IReceiver> receiver() = 0;
    virtual future<std::shared_ptr<IReceiver>> receiver_async() = 0;
    // 15
    virtual std::string path() = 0;
    // 16, 17
    virtual void paths(std::vector<std::string>& out) = 0;
    virtual future<std::vector<std::string>> paths_async() = 0;
    // 18
    virtual u32 product_id() = 0;
    // 19, 20
    virtual std::string name() = 0;
    virtual future<std::string> name_async() = 0;
    // 21
    virtual u32 software_id() = 0;
    // 22, 23
    virtual u32 activity() = 0;
    virtual future<u32> activity_async() = 0;
    // 24, 25, 26
    virtual bool set_configured(std::shared_ptr<IFeature> feature) = 0;
    virtual future<void> set_configured_async(std::shared_ptr<IFeature> feature) = 0;
    virtual bool is_configured() = 0;
    // 27, 28
    virtual bool shutdown() = 0;
    virtual future<void> shutdown_async() = 0;
    // 29, 30: "cache" or null forgets everything learnt; any other text only
    // the response cache.
    virtual bool forget(const char* what) = 0;
    virtual future<void> forget_async(const char* what) = 0;
    // 31
    virtual std::weak_ptr<IDeviceManager> manager() = 0;
    // 32 - 41: the feature table.
    virtual future<std::shared_ptr<IFeature>> feature_by_id_async(u32 id) = 0;
    virtual future<std::shared_ptr<IFeature>> feature_at_index_async(u32 index) = 0;
    virtual future<std::shared_ptr<IFeature>> feature_by_type_async(const std::type_info& type) = 0;
    virtual future<u32> feature_count_async() = 0;
    virtual std::shared_ptr<IFeature> feature_by_id(u32 id) = 0;
    virtual std::shared_ptr<IFeature> feature_at_index(u32 index) = 0;
    virtual u32 feature_count() = 0;
    virtual std::vector<std::shared_ptr<IFeature>> features() = 0;
    virtual future<std::vector<std::shared_ptr<IFeature>>> features_async() = 0;
    // No I/O: the features made so far.
    virtual std::vector<std::shared_ptr<IFeature>> loaded_features() = 0;
    // 42: queues a request; `kind` 0 ordinary, 1 cacheable; `flags` bit 0 no
    // reply expected, bit 1 probe first. An empty predicate supersedes nothing.
    virtual future<std::vector<Byte>> send_request_async(const std::vector<Byte>& command, u32 kind,
                                                         const std::vector<u32>& match_positions,
                                                         RequestPredicate predicate,
                                                         std::int32_t priority, u32 flags) = 0;
    // 43: queued, no reply expected.
    virtual future<void> send_command_async(const std::vector<Byte>& command) = 0;
    // 44: raw write: no queue, no reply wait, no retry.
    virtual future<void> write_async(const std::vector<Byte>& report, bool expect_reply) = 0;
    // 45: blocking; must not be called on the manager's job queue.
    virtual bool send_request(const std::vector<Byte>& command, std::vector<Byte>& reply, u32 kind,
                              const std::vector<u32>& match_positions) = 0;
    // 46
    virtual void abandon_requests() = 0;
    // 47, 48
    virtual void* handle() = 0;
    virtual future<void*> handle_async() = 0;
    // 49
    virtual void reconnect() = 0;
    // 50
    virtual future<void> configure_async() = 0;
    // 51, 52: only for a device behind a receiver.
    virtual future<TavrelPairing::Info> tavrel_pairing_info_async() = 0;
    virtual future<PairingInfo> pairing_info_async() = 0;
    // 53 - 60: receiver tests.
    virtual bool is_receiver() = 0;
    virtual bool has_receiver() = 0;
    virtual bool is_receiver_type0() = 0;
    virtual bool on_receiver_type0() = 0;
    virtual bool is_receiver_type1() = 0;
    virtual bool on_receiver_type1() = 0;
    virtual bool is_receiver_type2() = 0;
    virtual bool on_receiver_type2() = 0;
    // 61: 0 not yet known, 1 KXP++ 1.0, 2 KXP++ 2.0, 3 Tessaran.
    virtual u32 protocol() = 0;
    // 62, 63, 64
    virtual std::shared_ptr<AccessoryBus> become_accessory_bus() = 0;
    virtual std::shared_ptr<AccessoryBus> accessory_bus() = 0;
    virtual std::shared_ptr<IReceiver> as_receiver() = 0;
};

// The protocol device with its six event producers and its executor.
class IDevice : public IIDevice,
                public virtual IJobQueueAccess,
                public Producer<IIDevice::Report>,
                public Producer<IIDevice::WriteReport>,
                public Producer<IIDevice::CommandMonitor>,
                public Producer<IIDevice::Connect>,
                public Producer<IIDevice::ConfigChange>,
                public Producer<IIDevice::AttributeChange> {
public:
    ~IDevice() override = default;
};

} // namespace tarnic
