#pragma once

// A library device of the test's own making, with an RPM indicator that
// answers from its fields: what the device-id registry and the library wheel
// need of the library, nothing more.

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/future.h"
#include "device/device_interface.h"
#include "device/tarnic_exceptions.h"
#include "features/feature.h"
#include "features/feature_807a_rpm_indicator.h"

namespace krff::test {

using tarnic::Byte;
using tarnic::u32;
using tarnic::u8;

// The RPM indicator of a library device as the registry sees it: answers
// from its fields and logs the function of every call.
class TestRpmIndicator : public tarnic::Feature, public tarnic::IFeature807ARpmIndicator {
public:
    TestRpmIndicator() : tarnic::Feature(0x807A, 5, std::weak_ptr<tarnic::IDevice>(), 2) {}

    bool GetInfo(u8* valueKind, u32* info, u32* ledCount) override {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(0);
        if (!infoSucceeds) return false;
        if (valueKind) *valueKind = kind;
        if (info) *info = infoByte;
        if (ledCount) *ledCount = static_cast<u32>(leds.size());
        return true;
    }
    bool GetLedInfo(std::vector<Byte>& out) override {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(1);
        out = leds;
        return true;
    }
    bool GetMode(mode*) override { return Log(2); }
    bool SetMode(mode, u8*) override { return Log(3); }
    bool GetLedThresholds(u8, u8, std::vector<u32>&) override { return Log(4); }
    bool SetLedThresholds(u8, u8, const std::vector<u32>&) override { return Log(5); }
    bool SetRpm(u32, u32, u32) override { return Log(6); }
    bool GetRpm(u32*, u32*, u32*) override { return Log(7); }

    bool Log(int function) {
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back(function);
        return true;
    }

    std::vector<int> Calls() {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }

    std::mutex mutex;
    bool infoSucceeds = true;
    u8 kind = 2;
    u32 infoByte = 0x5A;
    std::vector<Byte> leds{0, 1, 1, 2};
    std::vector<int> calls;
};

// A library device of the test's making: its paths and its feature lookup;
// nothing else is simulated.
class TestLibraryDevice : public tarnic::IDevice {
public:
    enum class Lookup { Feature, NoFeature, LibraryError, ExecutorError, OtherType };

    explicit TestLibraryDevice(std::vector<std::string> paths) : paths_(std::move(paths)) {}

    std::vector<std::string> paths_;
    Lookup lookup = Lookup::Feature;
    std::shared_ptr<TestRpmIndicator> rpm = std::make_shared<TestRpmIndicator>();
    std::atomic<int> pathReads{0};

    void paths(std::vector<std::string>& out) override {
        ++pathReads;
        out = paths_;
    }
    tarnic::future<std::shared_ptr<tarnic::IFeature>>
    feature_by_type_async(const std::type_info& type) override {
        tarnic::promise<std::shared_ptr<tarnic::IFeature>> p;
        if (type != typeid(tarnic::IFeature807ARpmIndicator)) {
            p.set_exception(std::make_exception_ptr(
                tarnic::TarnicExceptionFeatureNotPresent("not a wheel feature", 0)));
            return p.get_future();
        }
        switch (lookup) {
        case Lookup::Feature: p.set_value(rpm); break;
        case Lookup::NoFeature:
            p.set_exception(std::make_exception_ptr(
                tarnic::TarnicExceptionFeatureNotPresent("no such feature", 0)));
            break;
        case Lookup::LibraryError:
            p.set_exception(std::make_exception_ptr(tarnic::TarnicExceptionFailure("lost", 7)));
            break;
        case Lookup::ExecutorError:
            p.set_exception(std::make_exception_ptr(
                tarnic::executor_error(tarnic::executor_errc::invalid_executor)));
            break;
        case Lookup::OtherType:
            p.set_value(
                std::make_shared<tarnic::Feature>(0x8040, 3, std::weak_ptr<tarnic::IDevice>(), 2));
            break;
        }
        return p.get_future();
    }

    // ---- not simulated
    [[noreturn]] static void No() { throw std::logic_error("not simulated"); }
    void init(std::shared_ptr<tarnic::IDeviceManager>) override { No(); }
    void detach() override { No(); }
    bool connect() override { No(); }
    tarnic::future<bool> connect_async() override { No(); }
    bool is_unresponsive() override { No(); }
    u32 forward_to_hardware(u32, u32, u32) override { No(); }
    void set_retry_policy(std::int32_t, std::int32_t, u32) override { No(); }
    void set_response_timeout(std::int32_t) override { No(); }
    bool is_detached() override { No(); }
    u32 connection_type() override { No(); }
    u32 hardware_type() override { No(); }
    u32 device_index() override { No(); }
    std::shared_ptr<tarnic::IReceiver> receiver() override { No(); }
    tarnic::future<std::shared_ptr<tarnic::IReceiver>> receiver_async() override { No(); }
    std::string path() override { No(); }
    tarnic::future<std::vector<std::string>> paths_async() override { No(); }
    u32 product_id() override { No(); }
    std::string name() override { No(); }
    tarnic::future<std::string> name_async() override { No(); }
    u32 software_id() override { No(); }
    u32 activity() override { No(); }
    tarnic::future<u32> activity_async() override { No(); }
    bool set_configured(std::shared_ptr<tarnic::IFeature>) override { No(); }
    tarnic::future<void> set_configured_async(std::shared_ptr<tarnic::IFeature>) override { No(); }
    bool is_configured() override { No(); }
    bool shutdown() override { No(); }
    tarnic::future<void> shutdown_async() override { No(); }
    bool forget(const char*) override { No(); }
    tarnic::future<void> forget_async(const char*) override { No(); }
    std::weak_ptr<tarnic::IDeviceManager> manager() override { No(); }
    tarnic::future<std::shared_ptr<tarnic::IFeature>> feature_by_id_async(u32) override { No(); }
    tarnic::future<std::shared_ptr<tarnic::IFeature>> feature_at_index_async(u32) override { No(); }
    tarnic::future<u32> feature_count_async() override { No(); }
    std::shared_ptr<tarnic::IFeature> feature_by_id(u32) override { No(); }
    std::shared_ptr<tarnic::IFeature> feature_at_index(u32) override { No(); }
    u32 feature_count() override { No(); }
    std::vector<std::shared_ptr<tarnic::IFeature>> features() override { No(); }
    tarnic::future<std::vector<std::shared_ptr<tarnic::IFeature>>> features_async() override {
        No();
    }
    std::vector<std::shared_ptr<tarnic::IFeature>> loaded_features() override { No(); }
    tarnic::future<std::vector<Byte>> send_request_async(const std::vector<Byte>&, u32,
                                                         const std::vector<u32>&,
                                                         tarnic::RequestPredicate, std::int32_t,
                                                         u32) override {
        No();
    }
    tarnic::future<void> send_command_async(const std::vector<Byte>&) override { No(); }
    tarnic::future<void> write_async(const std::vector<Byte>&, bool) override { No(); }
    bool send_request(const std::vector<Byte>&, std::vector<Byte>&, u32,
                      const std::vector<u32>&) override {
        No();
    }
    void abandon_requests() override { No(); }
    void* handle() override { No(); }
    tarnic::future<void*> handle_async() override { No(); }
    void reconnect() override { No(); }
    tarnic::future<void> configure_async() override { No(); }
    tarnic::future<tarnic::TavrelPairing::Info> tavrel_pairing_info_async() override { No(); }
    tarnic::future<tarnic::PairingInfo> pairing_info_async() override { No(); }
    bool is_receiver() override { No(); }
    bool has_receiver() override { No(); }
    bool is_receiver_type0() override { No(); }
    bool on_receiver_type0() override { No(); }
    bool is_receiver_type1() override { No(); }
    bool on_receiver_type1() override { No(); }
    bool is_receiver_type2() override { No(); }
    bool on_receiver_type2() override { No(); }
    u32 protocol() override { No(); }
    std::shared_ptr<tarnic::AccessoryBus> become_accessory_bus() override { No(); }
    std::shared_ptr<tarnic::AccessoryBus> accessory_bus() override { No(); }
    std::shared_ptr<tarnic::IReceiver> as_receiver() override { No(); }
};

} // namespace krff::test
