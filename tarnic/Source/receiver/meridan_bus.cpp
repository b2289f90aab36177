#include "receiver/meridan_bus.h"

#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/failed_future.h"
#include "receiver/answer_wait.h"
#include "receiver/kxp10_access.h"
#include "receiver/kxp10_command.h"
#include "receiver/meridan_device.h"

namespace tarnic {

namespace {

executor executor_of(const std::shared_ptr<IDeviceManager>& manager) {
    return manager ? manager->get_executor() : executor();
}

constexpr Byte kRegisterZero = 0x00;
constexpr int kFirstPairingPage = 1;
constexpr int kLastPairingPage = 6;
constexpr Byte kPairingPageBase = 0x2F;
constexpr std::size_t kPairingValueEnd = 9;

} // namespace

struct MeridanBus::RegisterZeroJob {
    std::function<std::pair<Byte, Byte>()> masks;
    promise<bool> done;
};

std::atomic<std::chrono::milliseconds>& MeridanBus::reassert_interval() {
    static std::atomic<std::chrono::milliseconds> interval{std::chrono::milliseconds(500)};
    return interval;
}

namespace {

class SteadyClock : public MeridanBus::ReassertClock {
public:
    std::chrono::nanoseconds now() override {
        return std::chrono::steady_clock::now().time_since_epoch();
    }
    std::shared_ptr<ITimer> make_timer(int tag) override { return ::tarnic::make_timer(tag); }
};

std::mutex& reassert_clock_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<MeridanBus::ReassertClock>& reassert_clock_in_place() {
    static std::shared_ptr<MeridanBus::ReassertClock> clock = std::make_shared<SteadyClock>();
    return clock;
}

std::shared_ptr<MeridanBus::ReassertClock> current_reassert_clock() {
    std::lock_guard lock(reassert_clock_mutex());
    return reassert_clock_in_place();
}

} // namespace

std::shared_ptr<MeridanBus::ReassertClock>
MeridanBus::set_reassert_clock(std::shared_ptr<ReassertClock> clock) {
    if (!clock) clock = std::make_shared<SteadyClock>();
    std::lock_guard lock(reassert_clock_mutex());
    return std::exchange(reassert_clock_in_place(), std::move(clock));
}

std::shared_ptr<MeridanBus> MeridanBus::create(std::shared_ptr<IDeviceManager> manager,
                                               std::shared_ptr<IHardwareDevice> hardware,
                                               u32 slot_count,
                                               std::shared_ptr<Configuration> configuration) {
    return std::make_shared<MeridanBus>(std::move(manager), std::move(hardware), slot_count,
                                        std::move(configuration));
}

MeridanBus::MeridanBus(std::shared_ptr<IDeviceManager> manager,
                       std::shared_ptr<IHardwareDevice> hardware, u32 slot_count,
                       std::shared_ptr<Configuration> configuration)
    : Device(manager, std::move(hardware), std::move(configuration)), paired_devices(slot_count),
      news(slot_count), slots(slot_count), reassert_clock(current_reassert_clock()) {
    Device::set_executor(executor_of(manager));
}

MeridanBus::~MeridanBus() {
    // The paired devices leave without an unplug: the manager removes their
    // devices when it removes this bus. They may outlive the bus; each holds
    // it only weakly.
    Table left;
    {
        std::lock_guard lock(table_mutex);
        left.swap(paired_devices);
    }
    std::deque<std::shared_ptr<RegisterZeroJob>> pending;
    {
        std::lock_guard lock(register_zero_mutex);
        pending.swap(register_zero_jobs);
    }
}

std::shared_ptr<MeridanBus> MeridanBus::self() {
    return std::static_pointer_cast<MeridanBus>(shared_from_this());
}

std::shared_ptr<MeridanBus> MeridanBus::self_if_owned() {
    return std::static_pointer_cast<MeridanBus>(weak_from_this().lock());
}

// ---- bus face ----

std::vector<std::shared_ptr<IHardwareDevice>> MeridanBus::hardware_devices() {
    std::vector<std::shared_ptr<IHardwareDevice>> listed;
    for (auto& device : snapshot())
        if (device) listed.push_back(device);
    if (listed.empty()) set_last_error(ErrorCode::Success);
    return listed;
}

shared_future<void> MeridanBus::enumerated() {
    std::lock_guard lock(added_mutex);
    return added_future;
}

void MeridanBus::set_added_future(shared_future<void> added) {
    std::lock_guard lock(added_mutex);
    added_future = std::move(added);
}

bool MeridanBus::needs_combining() {
    return false;
}

void MeridanBus::on_subscribe(IIHardwareBus::PlugUnplug* /*subscriber*/) {
    if (active) enable_receiver_notifications().ignore();
}

void MeridanBus::publish_plug(
    void (IIHardwareBus::PlugUnplug::*handler)(std::shared_ptr<IHardwareDevice>),
    std::shared_ptr<IHardwareDevice> device, const char* job_name) {
    Producer<IIHardwareBus::PlugUnplug>::notify(
        [device = std::move(device), handler](IIHardwareBus::PlugUnplug* s) {
            (s->*handler)(device);
        },
        job_name);
}

// ---- receiver face ----

std::vector<std::shared_ptr<IDevice>> MeridanBus::receiver_devices() {
    std::shared_ptr<IDeviceManager> owner = manager_link.lock();
    if (!owner) return {};
    std::shared_ptr<IDevice> bus = self();
    // The manager answers on its worker: waiting there would never end.
    if (!may_wait_for_answer()) return {};
    return owner->devices_on_bus(bus);
}

std::shared_ptr<IDevice> MeridanBus::device() {
    return shared_from_this();
}

bool MeridanBus::refresh_activity() {
    const std::vector<Byte> values = KXP10Command::read_register_b3(self());
    if (values.empty()) return false;
    // While a re-enumeration runs, the devices the manager holds are out of
    // the table until it keeps them; they get the value as well as the ones
    // it made. Under the slots' owner, so that a re-enumeration comes wholly
    // before or after.
    std::lock_guard order(plug_mutex);
    std::vector<std::pair<std::shared_ptr<MeridanDevice>, Byte>> told;
    {
        std::lock_guard lock(table_mutex);
        for (u32 slot = 0; slot < slots && slot < values.size(); ++slot) {
            if (paired_devices[slot]) told.emplace_back(paired_devices[slot], values[slot]);
            if (slot < reenumerating.size() && reenumerating[slot] &&
                reenumerating[slot] != paired_devices[slot])
                told.emplace_back(reenumerating[slot], values[slot]);
        }
    }
    for (auto& [paired, value] : told)
        paired->set_activity(value);
    return true;
}

u32 MeridanBus::slot_count() {
    return slots;
}

u32 MeridanBus::pairing_info(int index) {
    if (index < kFirstPairingPage || index > kLastPairingPage) {
        set_last_error(ErrorCode::Kxp10InvalidParamValue, "pairing page out of range", 0);
        return 0;
    }
    auto bus = self();
    const auto request =
        kxp10::short_request(kxp10::kReceiver, kxp10::kGetLongRegister, kxp10::kPairingRegister,
                             static_cast<Byte>(kPairingPageBase + index));
    // The page byte must match too: a late answer about another page is not
    // this one.
    const auto answer =
        kxp10::answer_to(*bus, {request.begin(), request.begin() + 5}, kxp10::kPageMatched);
    if (answer.empty()) return 0;
    if (answer.size() < kPairingValueEnd) {
        set_last_error(ErrorCode::CommandResponseTooShort);
        return 0;
    }
    return (u32{answer[5]} << 24) | (u32{answer[6]} << 16) | (u32{answer[7]} << 8) | answer[8];
}

u32 MeridanBus::receiver_kind() {
    switch (Device::product_id()) {
    case 0xB210: return 0;
    case 0xB202:
    case 0xB203: return 2;
    default: return 1;
    }
}

bool MeridanBus::is_locking_open() {
    return locking_open.load();
}

bool MeridanBus::set_register_b2_action1() {
    return KXP10Command::set_register_b2_action1(self());
}

bool MeridanBus::set_register_b2_action7() {
    return KXP10Command::set_register_b2_action7(self());
}

bool MeridanBus::set_register_b2_action2() {
    return KXP10Command::set_register_b2_action2(self());
}

bool MeridanBus::set_register_action3(u8 value) {
    auto bus = self();
    if (receiver_kind() == 0) return KXP10Command::set_register_c1_action3(bus, value);
    return KXP10Command::set_register_b2_action3(bus, value);
}

bool MeridanBus::read_register_c0(u32* value) {
    u32 read = 0;
    const bool ok = KXP10Command::read_register_c0(self(), &read);
    if (value) *value = ok ? read : 0;
    return ok;
}

bool MeridanBus::set_register_c0(u8 first, u8 second) {
    return KXP10Command::set_register_c0(self(), second, first);
}

bool MeridanBus::set_register_c1_action1(std::string address, u8 p0, u8 p1) {
    return KXP10Command::set_register_c1_action1(self(), std::move(address), p0, p1);
}

bool MeridanBus::set_register_c1_action2() {
    return KXP10Command::set_register_c1_action2(self());
}

bool MeridanBus::set_register_c1_action3(u8 value) {
    return KXP10Command::set_register_c1_action3(self(), value);
}

bool MeridanBus::set_register_f0(u8 device_index, u8 p0, u8 p1, u8 p2) {
    return KXP10Command::set_register_f0(self(), device_index, p0, p1, p2);
}

future<IIReceiver::DfuControlInfo> MeridanBus::read_dfu_control() {
    future<KXP10Command::DfuControlInfo> read = KXP10Command::read_dfu_control(self());
    read.set_executor(immediate_executor());
    return read.then(
        [](future<KXP10Command::DfuControlInfo> done) {
            const KXP10Command::DfuControlInfo info = done.get();
            return DfuControlInfo{info.enabled, info.param1, info.param2};
        },
        "read_dfu_control");
}

future<void> MeridanBus::set_dfu_control(u8 control, std::vector<Byte> parameters) {
    return KXP10Command::set_dfu_control(self(), control, std::move(parameters));
}

bool MeridanBus::set_register_f7(std::vector<Byte> data, u8* status) {
    return KXP10Command::set_register_f7(self(), std::move(data), status);
}

bool MeridanBus::set_register_f8(std::vector<Byte> data, u8* status) {
    return KXP10Command::set_register_f8(self(), std::move(data), status);
}

bool MeridanBus::read_register_f9(u8* b0, u8* b1, u8* b2) {
    return KXP10Command::read_register_f9(self(), b0, b1, b2);
}

bool MeridanBus::set_register_f9(u8 value) {
    return KXP10Command::set_register_f9(self(), value);
}

bool MeridanBus::set_register_fa(u8 value) {
    return KXP10Command::set_register_fa(self(), value);
}

future<std::vector<Byte>> MeridanBus::read_register_fb_async() {
    return KXP10Command::read_register_fb(self());
}

bool MeridanBus::read_register_fb(std::vector<Byte>* bytes) {
    auto bus = self();
    // The answer is decoded on the manager's worker: waiting there would
    // never end.
    if (!may_wait_for_answer()) return false;
    try {
        std::vector<Byte> read = KXP10Command::read_register_fb(bus).get();
        if (bytes) *bytes = std::move(read);
        return true;
    } catch (...) {
        // A failed wait (a future_error too) is this call's last error.
        kxp10::note_escaped_failure(std::current_exception());
    }
    return false;
}

future<IIReceiver::FirmwareInfo> MeridanBus::read_firmware_info_async(u8 selector) {
    future<KXP10Command::ReceiverFirmwareInfo> read =
        KXP10Command::read_receiver_firmware_info(self(), selector);
    read.set_executor(job_executor());
    return read.then(
        [](future<KXP10Command::ReceiverFirmwareInfo> done) {
            KXP10Command::ReceiverFirmwareInfo info = done.get();
            return FirmwareInfo{info.field1, info.field2, info.field3, info.field4,
                                std::move(info.data)};
        },
        "");
}

// ---- register 0x00 ----

future<bool> MeridanBus::register_zero(std::function<std::pair<Byte, Byte>()> masks) {
    auto job = std::make_shared<RegisterZeroJob>();
    job->masks = std::move(masks);
    future<bool> result = job->done.get_future();
    bool start = false;
    {
        std::lock_guard lock(register_zero_mutex);
        register_zero_jobs.push_back(job);
        start = !register_zero_running;
        register_zero_running = true;
    }
    if (start) run_register_zero();
    return result;
}

void MeridanBus::run_register_zero() {
    std::shared_ptr<RegisterZeroJob> job;
    {
        std::lock_guard lock(register_zero_mutex);
        if (register_zero_jobs.empty()) {
            register_zero_running = false;
            return;
        }
        job = std::move(register_zero_jobs.front());
        register_zero_jobs.pop_front();
    }
    future<bool> operation;
    try {
        const auto [set, clear] = job->masks();
        operation = kxp10::bit_operation_wrote(self(), kRegisterZero, {0, set, 0}, {0, clear, 0});
        operation.set_executor(continuation_executor());
    } catch (...) {
        job->done.set_exception(std::current_exception());
        run_register_zero();
        return;
    }
    operation
        .then(
            [this, job](future<bool> done) {
                try {
                    job->done.set_value(done.get());
                } catch (...) {
                    job->done.set_exception(std::current_exception());
                }
                run_register_zero();
            },
            "register 0x00 bit operation")
        .ignore();
}

void MeridanBus::subscribe_register_zero() {
    if (register_zero_subscribed.exchange(true)) return;
    Subscriber<IIReceiver::RegisterZeroOverwritten>::subscribe(
        std::shared_ptr<Producer<IIReceiver::RegisterZeroOverwritten>>(self()), job_executor());
}

future<void> MeridanBus::set_sp_bit_async() {
    auto bus = self();
    // Not under sp_mutex: the subscription runs the producer's hook.
    subscribe_register_zero();
    std::lock_guard lock(sp_mutex);
    // A bus shutting down keeps the bit clear, whichever paired device asks.
    if (shutting_down) return make_ready_future();
    if (sp_bit_set) {
        if (sp_write.valid()) return future<void>(sp_write.state());
        return make_ready_future();
    }
    sp_bit_set = true;
    future<bool> written = register_zero([] { return std::pair<Byte, Byte>{kSpBit, 0}; });
    written.set_executor(immediate_executor());
    std::weak_ptr<Device> weak = bus;
    future<void> tracked = written.then(
        [this, weak](future<bool> done) {
            try {
                done.get();
            } catch (...) {
                // The next caller tries again instead of taking the failure
                // for success.
                if (auto alive = weak.lock()) sp_bit_set = false;
                throw;
            }
        },
        "set_sp_bit");
    sp_write = tracked.share();
    return future<void>(sp_write.state());
}

future<void> MeridanBus::shutdown_async() {
    {
        // A set_sp_bit_async that comes meanwhile either wrote its bit before
        // or sees the shutdown.
        std::lock_guard lock(sp_mutex);
        shutting_down = true;
        shutdown_requested = true;
        if (!sp_bit_set) return make_ready_future();
        sp_bit_set = false;
        sp_write = shared_future<void>();
    }
    future<bool> cleared = register_zero([] { return std::pair<Byte, Byte>{0, kSpBit}; });
    cleared.set_executor(immediate_executor());
    return cleared.then([](future<bool> done) { done.get(); }, "shutdown_async");
}

} // namespace tarnic
