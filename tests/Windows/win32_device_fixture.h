#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Windows/win32_device.h"
#include "async/executors.h"
#include "support/job_probe.h"
#include "support/sim_win32_host.h"
#include "support/sim_win32_system.h"
#include "support/test_device_manager.h"

namespace tarnic::test {

// Everything a Win32 HID device publishes, and its bus's unplug, in the order
// published: the recorder listens on the publishing thread.
class DeviceEvents : public IIHardwareDevice::Read,
                     public IIHardwareDevice::Write,
                     public IIHardwareDevice::FastDisconnect,
                     public IIHardwareBus::PlugUnplug {
public:
    enum class Kind { Unplug, Traffic, Read, FastDisconnect, Write };
    struct Event {
        Kind kind;
        std::vector<Byte> report;
        u32 code = 0;
        u32 value = 0;
        u32 length = 0;
        std::string path;
    };

    ~DeviceEvents() override { detach(); }

    // Read and Write subscribe as the protocol device does, on the
    // publishing thread.
    void attach(const std::shared_ptr<Win32Device>& d, bool read = true) {
        device = d;
        static_cast<Producer<IIHardwareDevice::Write>&>(*d).subscribe(this, immediate_executor());
        static_cast<Producer<IIHardwareDevice::FastDisconnect>&>(*d).subscribe(
            this, immediate_executor());
        if (read)
            static_cast<Producer<IIHardwareDevice::Read>&>(*d).subscribe(this,
                                                                         immediate_executor());
    }
    void attach_bus(const std::shared_ptr<SimWin32Host>& h) {
        host = h;
        h->Producer<IIHardwareBus::PlugUnplug>::subscribe(this, immediate_executor());
    }
    void detach() {
        if (auto d = device.lock()) {
            static_cast<Producer<IIHardwareDevice::Write>&>(*d).unsubscribe(this);
            static_cast<Producer<IIHardwareDevice::FastDisconnect>&>(*d).unsubscribe(this);
            static_cast<Producer<IIHardwareDevice::Read>&>(*d).unsubscribe(this);
        }
        if (auto h = host.lock()) h->Producer<IIHardwareBus::PlugUnplug>::unsubscribe(this);
        device.reset();
        host.reset();
        set_hook({});
    }

    // Runs on the publishing thread after each event is recorded. Replacing
    // it waits (bounded) for runs of the old one, whose captures may be about
    // to go.
    void set_hook(std::function<void(const Event&)> fn) {
        std::unique_lock<std::mutex> lock(mutex);
        hook = std::move(fn);
        changed.wait_for(lock, std::chrono::seconds(20), [&] { return hooks_running == 0; });
    }

    std::vector<Event> events() const {
        std::lock_guard<std::mutex> lock(mutex);
        return log;
    }
    std::vector<Event> of(Kind kind) const {
        std::vector<Event> out;
        for (auto& e : events())
            if (e.kind == kind) out.push_back(e);
        return out;
    }
    bool wait_count(Kind kind, std::size_t n,
                    std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            std::size_t seen = 0;
            for (auto& e : log)
                if (e.kind == kind) ++seen;
            return seen >= n;
        });
    }

    void onRead(std::vector<Byte> report, u32 value, u32 length) override {
        add({Kind::Read, std::move(report), 0, value, length, {}});
    }
    void onTrafficRead(std::vector<Byte> report, ErrorCode code, u32 value) override {
        add({Kind::Traffic, std::move(report), static_cast<u32>(code), value, 0, {}});
    }
    void onWrite(std::vector<Byte> report, ErrorCode code, u32 value) override {
        add({Kind::Write, std::move(report), static_cast<u32>(code), value, 0, {}});
    }
    void onFastDisconnect() override { add({Kind::FastDisconnect, {}, 0, 0, 0, {}}); }
    void onUnplug(std::shared_ptr<IHardwareDevice> d) override {
        add({Kind::Unplug, {}, 0, 0, 0, d ? d->path() : std::string()});
    }

private:
    void add(Event e) {
        std::function<void(const Event&)> run;
        {
            std::lock_guard<std::mutex> lock(mutex);
            log.push_back(e);
            run = hook;
            if (run) ++hooks_running;
        }
        changed.notify_all();
        if (!run) return;
        run(e);
        {
            std::lock_guard<std::mutex> lock(mutex);
            --hooks_running;
        }
        changed.notify_all();
    }

    std::weak_ptr<Win32Device> device;
    std::weak_ptr<SimWin32Host> host;
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<Event> log;
    std::function<void(const Event&)> hook;
    std::size_t hooks_running = 0;
};

// Every handle, preparsed record, information set and notification that the
// table gave out has been given back.
inline void expect_table_released(SimWin32System& system) {
    EXPECT_TRUE(eventually([&] { return system.open_handles() == 0; }))
        << system.open_handles() << " HID handles left open";
    EXPECT_EQ(system.preparsed_open(), 0u);
    EXPECT_EQ(system.info_sets_open(), 0u);
    EXPECT_TRUE(eventually([&] { return system.active_notifications() == 0; }))
        << system.active_notifications() << " notifications left";
}

// A table with simulated interfaces, a host bus over it and a test manager.
// Every test ends with nothing of the table left open.
class Win32DeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        system = SimWin32System::create();
        manager = TestDeviceManager::create(10);
        host = SimWin32Host::create(system, manager);
    }

    void TearDown() override {
        events.detach();
        host.reset();
        manager->drain();
        expect_table_released(*system);
    }

    // An interface answered by its own firmware.
    std::shared_ptr<SimHidInterface> add(SimHidSetup setup) {
        if (!setup.firmware) setup.firmware = std::make_shared<SimFirmware>();
        return system->add(std::move(setup));
    }
    std::shared_ptr<Win32Device> device_for(const std::shared_ptr<SimHidInterface>& i) {
        return host->make_device(i->library_path());
    }

    std::shared_ptr<SimWin32System> system;
    std::shared_ptr<TestDeviceManager> manager;
    std::shared_ptr<SimWin32Host> host;
    DeviceEvents events;
};

// Runs `fn` on a thread of its own; false when it has not returned within
// the limit (it is then left running, with what it holds).
inline bool returns_in_time(std::function<void()> fn,
                            std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread runner([fn = std::move(fn), done] {
        fn();
        *done = true;
    });
    if (eventually([&] { return done->load(); }, limit)) {
        runner.join();
        return true;
    }
    runner.detach();
    return false;
}

inline bool closes_in_time(const std::shared_ptr<Win32Device>& device) {
    return returns_in_time([device] { device->close(); });
}

// The last error of the calling thread, as code and value.
inline std::pair<ErrorCode, u32> last_error_pair() {
    const ErrorRecord r = get_last_error();
    return {r.code, r.value};
}

// The code of the TarnicException that a failed future holds.
inline ErrorCode failure_code(future<void> f) {
    try {
        f.get();
    } catch (const TarnicException& e) {
        return e.code();
    } catch (...) {
        return ErrorCode::UnexpectedException;
    }
    return ErrorCode::Success;
}

} // namespace tarnic::test
