#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/future.h"
#include "async/producer.h"
#include "device/failed_future.h"
#include "device/hardware_bus.h"
#include "device/hardware_device.h"
#include "support/naming_executor.h"

namespace tarnic::test {

using Bytes = std::vector<Byte>;

// The device under an adapter: keeps every write (a write can be made to
// fail by its position) and publishes what a test gives it, at once, on the
// test's thread.
class RecordingDevice : public IHardwareDevice,
                        public std::enable_shared_from_this<RecordingDevice> {
public:
    bool is_connected() override { return true; }
    bool open() override { return true; }
    void close() override {}
    future<void> write(Bytes report, bool) override {
        std::lock_guard lock(mutex);
        const std::size_t at = written.size();
        written.push_back(std::move(report));
        const auto failing = failures.find(at);
        if (failing == failures.end()) return make_ready_future();
        return failed_future(TarnicException(failing->second, "recorded write failed", 0));
    }
    std::weak_ptr<IHardwareBus> owner() override { return {}; }
    std::string path() override { return "rec:hid#1"; }
    u32 product_id() override { return 0xB012; }
    std::string name() override { return "recording"; }
    future<std::string> name_async() override { return make_ready_future(name()); }
    HardwareType hardware_type() override { return HardwareType::BLE; }
    u32 device_index() override { return 0; }
    u32 report_length() override { return 64; }
    ProtocolKind protocol_kind() override { return ProtocolKind::Tessaran; }

    void fail_write(std::size_t position, ErrorCode code) {
        std::lock_guard lock(mutex);
        failures[position] = code;
    }
    std::vector<Bytes> writes() {
        std::lock_guard lock(mutex);
        return written;
    }

    void read(Bytes report, u32 error = 0) {
        const u32 length = static_cast<u32>(report.size());
        Producer<Read>::notify(
            [report, error, length](Read* r) { r->onRead(report, error, length); }, "inner read");
    }
    void fast_disconnect() {
        Producer<FastDisconnect>::notify([](FastDisconnect* f) { f->onFastDisconnect(); },
                                         "inner fast disconnect");
    }
    void connect(bool up) {
        auto self = shared_from_this();
        Producer<Connect>::notify(
            [self, up](Connect* c) { up ? c->onConnect(self) : c->onDisconnect(self); },
            "inner connect");
    }
    void traffic(Bytes report) {
        Producer<IIHardwareDevice::Write>::notify(
            [report](IIHardwareDevice::Write* w) { w->onWrite(report, ErrorCode::Success, 0); },
            "inner write");
    }

private:
    std::mutex mutex;
    std::vector<Bytes> written;
    std::map<std::size_t, ErrorCode> failures;
};

// Collects what a hardware device publishes, and under which job names.
class DeviceEvents : public Subscriber<IIHardwareDevice::Read>,
                     public Subscriber<IIHardwareDevice::Connect>,
                     public Subscriber<IIHardwareDevice::FastDisconnect>,
                     public Subscriber<IIHardwareDevice::Write> {
public:
    struct ReadSeen {
        Bytes report;
        u32 error;
        u32 length;
    };

    void listen(const std::shared_ptr<IHardwareDevice>& device) {
        executor ex(naming);
        Subscriber<IIHardwareDevice::Read>::subscribe(device, ex);
        Subscriber<IIHardwareDevice::Connect>::subscribe(device, ex);
        Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(device, ex);
        Subscriber<IIHardwareDevice::Write>::subscribe(device, ex);
    }
    // Connect and FastDisconnect only.
    void listen_links(const std::shared_ptr<IHardwareDevice>& device) {
        executor ex(naming);
        Subscriber<IIHardwareDevice::Connect>::subscribe(device, ex);
        Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(device, ex);
    }
    void listen_reads(const std::shared_ptr<IHardwareDevice>& device) {
        Subscriber<IIHardwareDevice::Read>::subscribe(device, executor(naming));
    }

    void onRead(Bytes report, u32 error, u32 length) override {
        std::lock_guard lock(mutex);
        reads.push_back({std::move(report), error, length});
    }
    void onConnect(std::shared_ptr<IHardwareDevice> device) override {
        std::lock_guard lock(mutex);
        connected.push_back(device);
        links.push_back("connect");
    }
    void onDisconnect(std::shared_ptr<IHardwareDevice>) override {
        std::lock_guard lock(mutex);
        links.push_back("disconnect");
    }
    void onFastDisconnect() override {
        std::lock_guard lock(mutex);
        ++fast_disconnects;
        links.push_back("fast disconnect");
    }
    // The link events so far, in order, forgotten once taken.
    std::vector<std::string> take_links() {
        std::lock_guard lock(mutex);
        return std::exchange(links, {});
    }
    void onWrite(Bytes report, ErrorCode, u32) override {
        std::lock_guard lock(mutex);
        traffic.push_back(std::move(report));
    }

    std::vector<Bytes> read_reports() {
        std::lock_guard lock(mutex);
        std::vector<Bytes> out;
        for (const auto& r : reads)
            out.push_back(r.report);
        return out;
    }
    std::vector<std::string> jobs() { return naming->taken(); }

    std::mutex mutex;
    std::vector<ReadSeen> reads;
    std::vector<std::shared_ptr<IHardwareDevice>> connected;
    int fast_disconnects = 0;
    std::vector<Bytes> traffic;
    std::vector<std::string> links;

private:
    std::shared_ptr<NamingExecutor> naming = std::make_shared<NamingExecutor>();
};

// What a bus publishes, as texts, on the publishing thread.
class BusEvents : public Subscriber<IIHardwareBus::PlugUnplug> {
public:
    void onPlug(std::shared_ptr<IHardwareDevice> d) override { add("plug " + d->path()); }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override { add("unplug " + d->path()); }
    void onPowerChange(bool on) override { add("power " + std::to_string(on)); }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(seen, {});
    }

private:
    void add(std::string e) {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(e));
    }
    std::mutex mutex;
    std::vector<std::string> seen;
};

// The error a failed future carries.
inline ErrorCode failure_of(future<void> f) {
    try {
        f.get();
    } catch (const TarnicException& e) {
        return e.code();
    }
    return ErrorCode::Success;
}

} // namespace tarnic::test
