#include "Windows/win32_device.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "async/error_record.h"
#include "async/scoped_executor.h"
#include "async/text.h"
#include "async/thread_context.h"
#include "async/thread_name.h"
#include "device/tarnic_exceptions.h"
#include "manager/device_manager_interface.h"

namespace tarnic {

namespace {

constexpr u16 kUsagePageVendor = 0xFF00;
constexpr u16 kUsagePageCollections = 0xFF43;
constexpr u8 kLongReportId = 0x11;
constexpr std::size_t kLongLength = 20;
constexpr u32 kProbeWaitMs = 2000;
// A read that fails at once fails again at once: the thread waits this long
// (or for the stop event) before the next one, instead of spinning.
constexpr DWORD kFailedReadPauseMs = 100;
constexpr const char* kSource = "tarnic/Source/Windows/win32_device.cpp";

// The identity probe: feature 2, function 0, software id 15, no parameters.
std::vector<Byte> identity_probe() {
    std::vector<Byte> probe(kLongLength, 0);
    probe[0] = kLongReportId;
    probe[1] = 0xFF;
    probe[2] = 0x02;
    probe[3] = 0x0F;
    return probe;
}

// Four hexadecimal digits at `at`, all of them, or nothing.
bool hex4(const std::string& text, std::size_t at, u16& value) {
    if (at + 4 > text.size()) return false;
    u32 v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hex_digit_value(static_cast<unsigned char>(text[at + i]));
        if (digit < 0) return false;
        v = v << 4 | static_cast<u32>(digit);
    }
    value = static_cast<u16>(v);
    return true;
}

void debug_output(const std::string& line) {
    OutputDebugStringA(line.c_str());
}

// Appends the report ids of `count` output caps that `get` reads; false when
// the read fails.
template <class Cap, class Get>
bool append_output_ids(USHORT count, std::vector<u8>& ids, Get get) {
    if (count == 0) return true;
    std::vector<Cap> caps(count);
    USHORT read = count;
    if (get(caps.data(), &read) < 0) return false;
    for (std::size_t i = 0; i < std::min<std::size_t>(read, caps.size()); ++i)
        ids.push_back(caps[i].ReportID);
    return true;
}

// One line for the debugger about an exception caught at `line`.
void report_caught(std::exception_ptr error, int line) {
    const std::string where = std::string(kSource) + "(" + std::to_string(line) + ") ";
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& e) {
        debug_output("std::system_error: " + where + "code=" + e.code().category().name() + ":" +
                     std::to_string(e.code().value()) + " what=" + e.what() + "\n");
    } catch (const std::exception& e) {
        debug_output("std::exception: " + where + " what=" + e.what() + "\n");
    } catch (...) {
        debug_output("unknown exception: " + where + "\n");
    }
}

void close_valid(HANDLE handle) {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

// Frees the preparsed data on every way out of the identification.
class PreparsedData {
public:
    explicit PreparsedData(IWin32System& system) : system_(system) {}
    ~PreparsedData() {
        if (!data_) return;
        try {
            system_.HidD_FreePreparsedData(data_);
        } catch (...) {
            // The module that gave the data is loaded: nothing is left to report.
        }
    }
    PreparsedData(const PreparsedData&) = delete;
    PreparsedData& operator=(const PreparsedData&) = delete;

    PHIDP_PREPARSED_DATA* out() { return &data_; }
    PHIDP_PREPARSED_DATA get() const { return data_; }

private:
    IWin32System& system_;
    PHIDP_PREPARSED_DATA data_ = nullptr;
};

} // namespace

// What the read thread shares with the device. The thread keeps it alive, so
// after the device let go of the thread (close or destruction on the thread
// itself) the loop still has its flags, and its pending read its record.
struct Win32Device::ReadSession {
    HANDLE file;
    HANDLE stop_event;
    HANDLE read_event;
    // The bus's arrival at the path when the handle was opened.
    u64 arrival;
    u32 length;
    u32 cancel_wait;
    std::shared_ptr<IWin32System> system;
    OVERLAPPED overlapped{};
    // Here, not on the thread's stack: a read whose cancellation never
    // completes keeps the session, and so its buffer, alive for good.
    std::vector<Byte> buffer;
    // A stop request is set under `io`, and each read is issued under it:
    // once the request is in, no read starts, and the handle may close.
    std::mutex io;
    std::atomic<bool> stop{false};
    // Set on the read thread only. Closed from the read thread: the loop
    // issues no further read and touches nothing of the device again (it may
    // have been reopened).
    std::atomic<bool> released{false};
    // Destroyed from the read thread: the device is gone.
    std::atomic<bool> device_gone{false};
    // Set under `io`: the bus is closing the handle of a device that is
    // already being destroyed; the loop leaves it alone.
    bool handle_gone = false;
};

// What the bus's handle callback reaches once the device can no longer be
// locked: the read session, whose reader must issue nothing more on the
// handle the bus closes next.
struct Win32Device::HandleLink {
    std::mutex mutex;
    std::shared_ptr<ReadSession> session;

    void give_up() {
        std::shared_ptr<ReadSession> s;
        {
            std::lock_guard<std::mutex> lock(mutex);
            s = session;
        }
        if (!s) return;
        std::lock_guard<std::mutex> io(s->io);
        s->stop = true;
        s->handle_gone = true;
    }
};

// One open or close of the device at a time. A thread that already holds it
// (a handler run from inside open) holds it again. The reader gives up
// waiting once the holder stops it, since the holder then waits for it.
class Win32Device::Transition {
public:
    explicit Transition(Win32Device& device) : device_(device) {
        std::unique_lock<std::mutex> lock(device.io_mutex_);
        const std::thread::id self = std::this_thread::get_id();
        if (device.transition_ && device.transition_owner_ == self) {
            held_ = true;
            return;
        }
        auto stopping_me = [&] {
            return device.on_read_thread() && device.session_ && device.session_->stop.load();
        };
        if (device.transition_) {
            ++device.transition_waiters_;
            device.reader_changed_.wait(lock, [&] { return !device.transition_ || stopping_me(); });
            --device.transition_waiters_;
            if (device.transition_) return;
        }
        device.transition_ = true;
        device.transition_owner_ = self;
        held_ = true;
        owner_ = true;
    }
    ~Transition() {
        if (!owner_) return;
        {
            std::lock_guard<std::mutex> lock(device_.io_mutex_);
            device_.transition_ = false;
            device_.transition_owner_ = std::thread::id();
        }
        device_.reader_changed_.notify_all();
    }
    Transition(const Transition&) = delete;
    Transition& operator=(const Transition&) = delete;

    bool held() const { return held_; }

private:
    Win32Device& device_;
    bool held_ = false;
    bool owner_ = false;
};

Win32Device::Win32Device(std::shared_ptr<Win32DeviceHost> bus, std::shared_ptr<IWin32System> system,
                         std::string path, u32 device_instance)
    : bus_(bus), system_(std::move(system)), path_(std::move(path)),
      device_instance_(device_instance), link_(std::make_shared<HandleLink>()),
      write_queue_("device write jobs", 0, 1),
      device_queue_(bus ? bus->get_executor() : executor(), this) {
    if (bus) set_executor(bus->get_executor());
}

Win32Device::~Win32Device() {
    closing_ = true;
    {
        std::lock_guard<std::mutex> lock(io_mutex_);
        if (session_ && on_read_thread()) session_->device_gone = true;
    }
    close();
    write_queue_.stop();
}

// ---- identity

bool Win32Device::is_connected() {
    return true;
}

std::weak_ptr<IHardwareBus> Win32Device::owner() {
    return bus_.lock();
}

std::string Win32Device::path() {
    return path_;
}

u32 Win32Device::product_id() {
    std::lock_guard<std::mutex> lock(probe_mutex_);
    return product_id_;
}

u16 Win32Device::vendor_id() const {
    std::lock_guard<std::mutex> lock(probe_mutex_);
    return vendor_id_;
}

std::string Win32Device::name() {
    return product_name_;
}

future<std::string> Win32Device::name_async() {
    return make_ready_future(std::string(product_name_));
}

u32 Win32Device::activity() {
    return 0;
}

HardwareType Win32Device::hardware_type() {
    return HardwareType::USB;
}

u32 Win32Device::device_index() {
    return 0;
}

bool Win32Device::is_present() {
    if (auto bus = bus_.lock()) return bus->is_present(path_);
    return true;
}

std::string Win32Device::combine_key() {
    return report_kinds() != report_kind() ? parent_instance_id_ : path_;
}

u32 Win32Device::report_kind() {
    if (protocol_ == static_cast<u32>(ProtocolKind::Tessaran)) return 1;
    return usage_ & 0xFF;
}

u32 Win32Device::report_kinds() {
    if (protocol_ == static_cast<u32>(ProtocolKind::Tessaran)) return 1;
    if (product_id() == 0xB170) return 2;
    if (usage_page_ == kUsagePageCollections) return usage_ >> 8;
    if (usage_page_ != kUsagePageVendor) return usage_ & 0xFF;
    if (usage_ == 1 || usage_ == 2) return 3;
    return usage_ & 0xFF;
}

u32 Win32Device::report_length() {
    return output_length_;
}

ProtocolKind Win32Device::protocol_kind() {
    return static_cast<ProtocolKind>(protocol_);
}

// ---- open

bool Win32Device::close_failing(ErrorCode code, u32 value) {
    close_transition();
    set_last_error(code, nullptr, value);
    return false;
}

bool Win32Device::open() {
    if (removed_) {
        set_last_error(ErrorCode::DeviceRemoved);
        return false;
    }
    if (closing_) {
        set_last_error(ErrorCode::FileHandleClosed);
        return false;
    }
    {
        // A handler that writes while the window thread releases the
        // handle: neither a reopen nor a request to that window.
        std::lock_guard<std::mutex> lock(io_mutex_);
        if (releasing_) {
            set_last_error(ErrorCode::FileHandleClosed);
            return false;
        }
    }
    Transition transition(*this);
    if (!transition.held()) {
        // The reader, while the thread that holds the transition stops it.
        set_last_error(ErrorCode::FileHandleClosed);
        return false;
    }
    return open_transition();
}

bool Win32Device::open_transition() {
    if (removed_) {
        set_last_error(ErrorCode::DeviceRemoved);
        return false;
    }
    if (handle_open_) {
        {
            bool released;
            {
                std::lock_guard<std::mutex> lock(io_mutex_);
                released = io_closed_;
            }
            auto bus = bus_.lock();
            const HDEVNOTIFY n = notification_;
            if (!released && n && bus && bus->is_handle_registered(n, file_)) return true;
        }
        // The bus gave the handle up (the system asked for it): reopen.
        close_transition();
    }
    {
        std::lock_guard<std::mutex> lock(io_mutex_);
        if (releasing_) {
            set_last_error(ErrorCode::FileHandleClosed);
            return false;
        }
    }
    if (path_.empty()) {
        set_last_error(ErrorCode::DevicePathEmpty);
        return false;
    }
    // Taken before the open: a handle opened on a device that then leaves,
    // as another arrives at the path, reports for the earlier arrival.
    u64 arrival = 0;
    if (auto bus = bus_.lock()) arrival = bus->arrival_of(path_);
    auto wide = to_wide(path_);
    HANDLE file = system_->CreateFileW(wide.data(), GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        set_last_error(ErrorCode::FailedToOpenDevice, "CreateFile failed", error);
        return false;
    }
    u64 generation;
    {
        std::lock_guard<std::mutex> lock(io_mutex_);
        file_ = file;
        io_closed_ = false;
        released_ = false;
        vetoed_ = false;
        arrival_ = arrival;
        generation = ++generation_;
    }
    handle_open_ = true;

    // From here every way out that fails closes the handle again.
    try {
        if (!identified_ && !identify()) return false;
        if (!make_events()) return false;
        auto bus = bus_.lock();
        if (!bus) {
            return close_failing(ErrorCode::ShuttingDown);
        }
        std::weak_ptr<Win32Device> weak = weak_from_this();
        std::shared_ptr<HandleLink> link = link_;
        // A request the window never served leaves the last error alone:
        // it must not read as a success.
        const ErrorRecord before = get_last_error();
        set_last_error(ErrorCode::CannotOpenHandleToDevice, "RegisterDeviceNotification",
                       ERROR_TIMEOUT);
        const HDEVNOTIFY n =
            bus->register_handle_notification(file, [weak, link, generation](HandleEvent event) {
                if (auto device = weak.lock())
                    device->release_io(generation, event);
                else if (event != HandleEvent::QueryRemoveFailed)
                    link->give_up();
            });
        if (!n) {
            const ErrorRecord reason = get_last_error();
            bus.reset();
            close_transition();
            set_last_error_from(reason);
            return false;
        }
        set_last_error_from(before);
        bool given_back;
        {
            std::lock_guard<std::mutex> lock(io_mutex_);
            notification_ = n;
            // The window may have served a removal of this very handle
            // before this thread woke: the bus closes it, not this device.
            given_back = released_;
        }
        if (given_back) return close_failing(ErrorCode::FileHandleClosed);

        if (read_wanted_) startReading();
        if (vendor_id() != 0) return true;

        auto probed = probed_product_ids_.find(path_);
        if (probed != probed_product_ids_.end()) {
            std::lock_guard<std::mutex> lock(probe_mutex_);
            product_id_ = probed->second;
            vendor_id_ = kVendorId;
            return true;
        }
        probe_identity();
        if (vendor_id() == 0) {
            return close_failing(ErrorCode::NotKxppUsageCode);
        }
        probed_product_ids_[path_] = static_cast<u16>(product_id());
        return true;
    } catch (...) {
        close_transition();
        throw;
    }
}

bool Win32Device::identify() {
    const HANDLE file = file_;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(HIDD_ATTRIBUTES);
    if (!system_->HidD_GetAttributes(file, &attributes)) {
        return close_failing(ErrorCode::CannotGetHidAttributes, GetLastError());
    }
    {
        std::lock_guard<std::mutex> lock(probe_mutex_);
        vendor_id_ = attributes.VendorID;
        product_id_ = attributes.ProductID;
        version_ = attributes.VersionNumber;
    }
    // A Bluetooth LE collection reports no ids: its path may carry them.
    if (attributes.VendorID == 0 && attributes.ProductID == 0) take_ids_from_path();

    const u16 vendor = vendor_id();
    if ((vendor != 0 && vendor != kVendorId) ||
        (vendor == 0 && (product_id() != 0 || version_ != 0))) {
        return close_failing(ErrorCode::NotPendralVendorId, vendor);
    }

    PreparsedData data(*system_);
    if (!system_->HidD_GetPreparsedData(file, data.out()) || !data.get()) {
        return close_failing(ErrorCode::CannotGetPreparsedData, GetLastError());
    }
    HIDP_CAPS caps{};
    if (system_->HidP_GetCaps(data.get(), &caps) < 0) {
        return close_failing(ErrorCode::CannotGetHidCaps, GetLastError());
    }
    output_length_ = caps.OutputReportByteLength;
    usage_ = caps.Usage;
    usage_page_ = caps.UsagePage;

    auto bus = bus_.lock();
    if (bus && vendor != 0) {
        const auto& blobs = bus->config_blobs();
        auto blob = blobs.find(static_cast<int>(product_id()));
        if (blob != blobs.end() && blob->second.first == usage_page_ &&
            blob->second.second == usage_)
            protocol_ = static_cast<u32>(ProtocolKind::Tessaran);
    }
    bus.reset();

    if (protocol_ != static_cast<u32>(ProtocolKind::Tessaran) && !check_usage()) return false;

    if (caps.NumberOutputButtonCaps + caps.NumberOutputValueCaps != 1 ||
        caps.NumberInputButtonCaps + caps.NumberInputValueCaps != 1 ||
        caps.InputReportByteLength != caps.OutputReportByteLength) {
        return close_failing(ErrorCode::NotKxppUsageCode);
    }
    if (!read_report_ids(data.get(), caps)) return false;
    read_identity_texts();
    return true;
}

void Win32Device::take_ids_from_path() {
    static const std::string kFragment = "}_dev_vid&02";
    if (path_.size() < kFragment.size()) return;
    const std::size_t at = path_.find(kFragment);
    if (at == std::string::npos || at + 25 >= path_.size()) return;
    // Four digits of the vendor id, five separators, four of the product id;
    // anything but digits leaves the ids to the probe.
    u16 vendor = 0;
    u16 product = 0;
    if (!hex4(path_, at + 12, vendor) || !hex4(path_, at + 21, product)) return;
    if (vendor != kVendorId || product == 0) return;
    std::lock_guard<std::mutex> lock(probe_mutex_);
    vendor_id_ = vendor;
    product_id_ = product;
}

bool Win32Device::check_usage() {
    bool ok;
    if (vendor_id() != 0 && usage_page_ == kUsagePageVendor) {
        ok = usage_ == 1 || usage_ == 2;
    } else {
        if (usage_page_ != kUsagePageCollections) {
            return close_failing(ErrorCode::NonVendorUsagePage);
        }
        // The low byte names this collection's kind, one bit, which the high
        // byte (the kinds of the whole device) must contain.
        const u32 kind = usage_ & 0xFF;
        const u32 kinds = usage_ >> 8;
        ok = kind != 0 && (kind & (kind - 1)) == 0 && (kinds & kind) != 0;
        if (vendor_id() == 0) ok = ok && usage_ == 0x0202 && output_length_ == kLongLength;
    }
    if (!ok) {
        close_transition();
        set_last_error(ErrorCode::NotKxppUsageCode);
    }
    return ok;
}

bool Win32Device::read_report_ids(PHIDP_PREPARSED_DATA data, const HIDP_CAPS& caps) {
    std::vector<u8> ids;
    const bool read =
        append_output_ids<HIDP_VALUE_CAPS>(caps.NumberOutputValueCaps, ids,
                                           [&](HIDP_VALUE_CAPS* out, USHORT* count) {
                                               return system_->HidP_GetValueCaps(HidP_Output, out,
                                                                                 count, data);
                                           }) &&
        append_output_ids<HIDP_BUTTON_CAPS>(
            caps.NumberOutputButtonCaps, ids, [&](HIDP_BUTTON_CAPS* out, USHORT* count) {
                return system_->HidP_GetButtonCaps(HidP_Output, out, count, data);
            });
    if (!read) return close_failing(ErrorCode::CannotGetHidCaps, GetLastError());
    if (vendor_id() == 0 && (ids.empty() || ids.front() != kLongReportId)) {
        return close_failing(ErrorCode::NotKxppUsageCode);
    }
    for (u8 id : ids)
        report_lengths_[id] = output_length_;
    return true;
}

void Win32Device::read_identity_texts() {
    // 126 characters are offered; the 127th stays the terminator.
    std::vector<wchar_t> text(127, L'\0');
    system_->HidD_GetProductString(file_, text.data(), 126 * sizeof(wchar_t));
    product_name_ = to_utf8(text.data());
    identified_ = true;

    if (report_kinds() == report_kind() || !parent_instance_id_.empty()) return;
    // A collection that is part of a device: its parent's id groups them.
    ScopedDeviceInfoSet set(*system_, system_->SetupDiCreateDeviceInfoList(nullptr, nullptr));
    if (!set.valid()) return;
    auto wide = to_wide(path_);
    if (!system_->SetupDiOpenDeviceInterfaceW(set.get(), wide.data(), 0, nullptr)) return;
    SP_DEVINFO_DATA info{};
    info.cbSize = sizeof(SP_DEVINFO_DATA);
    if (!system_->SetupDiEnumDeviceInfo(set.get(), 0, &info)) return;
    DEVINST parent = 0;
    if (system_->CM_Get_Parent(&parent, info.DevInst, 0) != CR_SUCCESS) return;
    parent_instance_id_ = win32_lookup::instance_id_of_devnode(*system_, parent);
}

bool Win32Device::make_events() {
    // The stop event stays set once set: no wait of the reader can take it.
    HANDLE events[3] = {CreateEventW(nullptr, FALSE, FALSE, nullptr),
                        CreateEventW(nullptr, TRUE, FALSE, nullptr),
                        CreateEventW(nullptr, FALSE, FALSE, nullptr)};
    if (!events[0] || !events[1] || !events[2]) {
        const DWORD error = GetLastError();
        for (HANDLE e : events)
            close_valid(e);
        close_transition();
        set_last_error(ErrorCode::CannotOpenHandleToDevice, "CreateEvent", error);
        return false;
    }
    write_event_ = events[0];
    stop_event_ = events[1];
    read_event_ = events[2];
    return true;
}

bool Win32Device::probe_identity() {
    scoped_executor scope(immediate_executor());
    startReading();
    auto producer = std::shared_ptr<Producer<IIHardwareDevice::Read>>(
        shared_from_this(), static_cast<Producer<IIHardwareDevice::Read>*>(this));
    Subscriber<IIHardwareDevice::Read>::subscribe(producer, scope);
    std::vector<Byte> probe = identity_probe();
    // Its own event: a queued write's completion cannot pass for the probe's.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const bool written = event && write_with_event(probe, event);
    close_valid(event);
    if (written) {
        std::unique_lock<std::mutex> lock(probe_mutex_);
        probe_condition_.wait_for(lock, std::chrono::milliseconds(kProbeWaitMs),
                                  [&] { return vendor_id_ != 0; });
    }
    Subscriber<IIHardwareDevice::Read>::unsubscribe(producer);
    return vendor_id() != 0;
}

void Win32Device::onRead(std::vector<Byte> report, u32 /*system_error*/, u32 /*length*/) {
    if (report.size() != kLongLength || report[0] != kLongReportId || report[1] != 0xFF ||
        report[2] != 0x02 || report[3] != 0x0F || (report[10] & 0x03) == 0)
        return;
    {
        std::lock_guard<std::mutex> lock(probe_mutex_);
        product_id_ = static_cast<u16>(report[11] << 8 | report[12]);
        vendor_id_ = kVendorId;
    }
    probe_condition_.notify_all();
}

// ---- reading

void Win32Device::on_subscribe(IIHardwareDevice::Read* /*subscriber*/) {
    u64 reopen = 0;
    {
        // Decided in one step with the veto's own look at the wish to read:
        // one of the two reopens.
        std::lock_guard<std::mutex> lock(io_mutex_);
        read_wanted_ = true;
        if (vetoed_ && released_ && handle_open_) reopen = generation_;
    }
    // Still open for its owner, on a handle the bus kept after a vetoed
    // removal: reading resumes on a new one.
    if (reopen != 0) {
        schedule_reopen(reopen);
        return;
    }
    if (handle_open_ && stop_event_.load() != INVALID_HANDLE_VALUE) startReading();
}

void Win32Device::on_unsubscribe(IIHardwareDevice::Read* /*subscriber*/) {
    // Counted under the lock: a subscriber that comes meanwhile keeps it.
    std::lock_guard<std::mutex> lock(io_mutex_);
    if (Producer<IIHardwareDevice::Read>::subscriber_count() == 0) read_wanted_ = false;
}

bool Win32Device::on_read_thread() const {
    return reader_id_.load() == std::this_thread::get_id();
}

bool Win32Device::read_thread_running() const {
    return reading_ && !thread_finished_;
}

void Win32Device::startReading() {
    std::unique_lock<std::mutex> lock(io_mutex_);
    // A reader being stopped is gone before another starts.
    reader_changed_.wait(lock, [&] { return !joining_ || on_read_thread(); });
    if (joining_ || io_closed_ || read_thread_ || reading_) return;
    const HANDLE file = file_;
    const HANDLE stop = stop_event_;
    const HANDLE read = read_event_;
    if (file == INVALID_HANDLE_VALUE || stop == INVALID_HANDLE_VALUE ||
        read == INVALID_HANDLE_VALUE)
        return;
    reading_ = true;
    try {
        ResetEvent(stop);
        thread_finished_ = false;
        auto session = std::make_shared<ReadSession>();
        session->file = file;
        session->stop_event = stop;
        session->read_event = read;
        session->arrival = arrival_;
        session->length = output_length_;
        session->cancel_wait = cancel_wait_;
        session->system = system_;
        session->overlapped.hEvent = read;
        session->buffer.assign(output_length_, 0);
        {
            std::lock_guard<std::mutex> started(start_mutex_);
            thread_started_ = false;
        }
        {
            std::lock_guard<std::mutex> linked(link_->mutex);
            link_->session = session;
        }
        session_ = session;
        read_thread_ = std::make_unique<std::thread>([this, session] { read_loop(session); });
        // The new thread takes no lock of the device before it says so.
        std::unique_lock<std::mutex> started(start_mutex_);
        start_condition_.wait(started, [&] { return thread_started_; });
    } catch (...) {
        {
            std::lock_guard<std::mutex> linked(link_->mutex);
            link_->session.reset();
        }
        session_.reset();
        reading_ = false;
        throw;
    }
}

void Win32Device::read_loop(std::shared_ptr<ReadSession> session) {
    waited_on_by_bus_window = true;
    set_thread_name("tarnic HID reader");
    reader_id_ = std::this_thread::get_id();
    {
        std::lock_guard<std::mutex> lock(start_mutex_);
        thread_started_ = true;
    }
    start_condition_.notify_all();
    if (closing_) {
        thread_finished_ = true;
        return;
    }
    ReadSession& s = *session;
    std::vector<Byte>& buffer = s.buffer;
    // Report handlers run here, and only this thread delivers the replies
    // they would wait for.
    thread_context().must_not_block = true;
    Win32Io& io = s.system->io();

    for (;;) {
        DWORD count = 0;
        BOOL ok;
        DWORD error;
        {
            std::lock_guard<std::mutex> lock(s.io);
            if (s.stop) break;
            ok = io.ReadFile(s.file, buffer.data(), s.length, &count, &s.overlapped);
            error = ok ? 0 : GetLastError();
        }
        const bool failed_at_once = !ok && error != ERROR_IO_PENDING;
        if (!ok && error == ERROR_IO_PENDING) {
            HANDLE waits[2] = {s.stop_event, s.read_event};
            const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
            std::unique_lock<std::mutex> lock(s.io);
            if (woke != WAIT_OBJECT_0 + 1) {
                // Stopped: the read is cancelled, and its completion awaited
                // as long as a cancelled write's, before its record may go.
                if (!s.handle_gone) io.CancelIoEx(s.file, &s.overlapped);
                lock.unlock();
                if (WaitForSingleObject(s.read_event, s.cancel_wait) != WAIT_OBJECT_0) {
                    // The driver keeps the cancelled read: what it may still
                    // write into is never freed.
                    (void)new std::shared_ptr<ReadSession>(session);
                    if (!s.device_gone && !s.released) report_read_stall();
                }
                if (s.device_gone || s.released) return;
                break;
            }
            // Completed, but stopped meanwhile: the handle may be the bus's.
            if (s.stop) break;
            ok = io.GetOverlappedResult(s.file, &s.overlapped, &count, FALSE);
            error = ok ? 0 : GetLastError();
        }
        if (closing_ || s.stop) break;
        if (!ok && error == ERROR_DEVICE_NOT_CONNECTED) {
            disconnect(session);
            if (s.device_gone || s.released) return;
            break;
        }
        std::vector<Byte> report;
        if (ok) {
            // A short report is published at the full length, zero-filled.
            if (count < buffer.size()) std::fill(buffer.begin() + count, buffer.end(), 0);
            report = buffer;
        }
        // A handler that closes or destroys the device ends the publishing.
        publish_traffic(report, ErrorCode::Success, error);
        if (s.device_gone || s.released) return;
        publish_read(report, error, s.length);
        if (s.device_gone || s.released) return;
        if (closing_ || s.stop) break;
        // The stop event stays set: a stop request cuts the pause short.
        if (failed_at_once) WaitForSingleObject(s.stop_event, kFailedReadPauseMs);
    }
    thread_finished_ = true;
}

void Win32Device::disconnect(const std::shared_ptr<ReadSession>& session) {
    if (auto bus = bus_.lock()) {
        bus->publishUnplug(path_, session->arrival);
        removed_ = true;
    }
    publish_traffic({}, ErrorCode::NotConnected, ERROR_DEVICE_NOT_CONNECTED);
    if (session->device_gone || session->released) return;
    publish_read({}, ERROR_DEVICE_NOT_CONNECTED, 0);
    if (session->device_gone || session->released) return;
    publish_fast_disconnect();
}

void Win32Device::publish_fast_disconnect() {
    if (fast_disconnect_sent_.exchange(true)) return;
    Producer<IIHardwareDevice::FastDisconnect>::notify(
        [](IIHardwareDevice::FastDisconnect* s) { s->onFastDisconnect(); },
        "Win32Device::FastDisconnect::onFastDisconnect");
}

void Win32Device::publish_traffic(const std::vector<Byte>& report, ErrorCode code, u32 value) {
    Producer<IIHardwareDevice::Write>::notify(
        [report, code, value](IIHardwareDevice::Write* s) {
            s->onTrafficRead(report, code, value);
        },
        "Win32Device::Write::onTrafficRead");
}

void Win32Device::publish_read(const std::vector<Byte>& report, u32 value, u32 length) {
    Producer<IIHardwareDevice::Read>::notify(
        [report, value, length](IIHardwareDevice::Read* s) { s->onRead(report, value, length); },
        "Win32Device::Read::onRead");
}

void Win32Device::stop_reader() {
    std::unique_lock<std::mutex> lock(io_mutex_);
    const bool own = on_read_thread();
    // Another thread stopping the reader: this one returns once it is gone.
    reader_changed_.wait(lock, [&] { return read_thread_ || !joining_ || own; });
    if (!read_thread_) {
        // Called from a handler while another thread joins this one: the
        // loop ends when the handler returns, without using what the caller
        // releases next.
        if (own && session_) session_->released = true;
        return;
    }
    std::unique_ptr<std::thread> thread = std::move(read_thread_);
    std::shared_ptr<ReadSession> session = session_;
    {
        std::lock_guard<std::mutex> io(session->io);
        session->stop = true;
    }
    SetEvent(session->stop_event);
    // A reader waiting for the transition stops waiting.
    reader_changed_.notify_all();
    const bool joins = thread->get_id() != std::this_thread::get_id();
    if (joins) {
        joining_ = true;
        lock.unlock();
    } else {
        // Closed from a handler on the read thread: the loop ends when the
        // handler returns, without using what close releases.
        session->released = true;
    }
    try {
        if (!joins)
            thread->detach();
        else if (thread->joinable())
            thread->join();
    } catch (...) {
        report_caught(std::current_exception(), __LINE__);
        // Destroying a thread that is still joinable would end the process.
        (void)thread.release();
    }
    if (joins) lock.lock();
    joining_ = false;
    {
        std::lock_guard<std::mutex> linked(link_->mutex);
        if (link_->session == session) link_->session.reset();
    }
    session_.reset();
    reader_id_ = std::thread::id();
    reading_ = false;
    lock.unlock();
    reader_changed_.notify_all();
}

// ---- writing

void Win32Device::publish_write(const std::vector<Byte>& report, ErrorCode code, u32 value) {
    // A handler that writes again sets the thread's last error; the write
    // that published still reports its own.
    const ErrorRecord own = get_last_error();
    Producer<IIHardwareDevice::Write>::notify(
        [report, code, value](IIHardwareDevice::Write* s) { s->onWrite(report, code, value); },
        "Win32Device::Write::onWrite");
    set_last_error_from(own);
}

future<void> Win32Device::refuse_write(const std::vector<Byte>& report, ErrorCode code) {
    set_last_error(code);
    publish_write(report, code, 0);
    return make_exceptional_future(exception_from_last_error());
}

future<void> Win32Device::write(std::vector<Byte> report, bool blocking) {
    if (!open()) {
        const ErrorRecord reason = get_last_error();
        publish_write(report, reason.code, reason.value);
        return make_exceptional_future(TarnicException(reason));
    }
    if (file_.load() == INVALID_HANDLE_VALUE || write_event_.load() == INVALID_HANDLE_VALUE)
        return refuse_write(report, ErrorCode::InvalidDeviceHandle);
    if (report.empty()) return refuse_write(report, ErrorCode::WriteTooShort);
    for (const auto& [id, length] : report_lengths_) {
        if (length >= static_cast<i32>(report.size())) {
            report[0] = id;
            break;
        }
    }
    if (report.size() > output_length_)
        return refuse_write(report, ErrorCode::WriteExceedsCollectionSize);
    report.resize(output_length_, 0);
    if (blocking) {
        if (!read_thread_running())
            return refuse_write(report, ErrorCode::CannotPerformWriteWithoutReadThreadRunning);
        if (on_read_thread())
            return refuse_write(report, ErrorCode::CannotPerformBlockingWriteOnReadThread);
    }
    executor queue;
    {
        std::lock_guard<std::mutex> lock(write_queue_mutex_);
        queue = write_queue_;
    }
    std::weak_ptr<Win32Device> weak = weak_from_this();
    return async(
        queue,
        [weak, report]() mutable {
            auto self = weak.lock();
            if (!self) throw executor_error(executor_errc::capture_expired);
            if (!self->writeReport(report))
                std::rethrow_exception(make_exception_for_error(get_last_error()));
        },
        "WriteFile");
}

bool Win32Device::writeReport(std::vector<Byte>& report) {
    return write_with_event(report, write_event_);
}

namespace {

// What an overlapped write lends the system until it completes.
struct WriteInFlight {
    OVERLAPPED overlapped{};
    std::vector<Byte> data;
};

} // namespace

bool Win32Device::write_with_event(std::vector<Byte>& report, HANDLE event) {
    Win32Io& io = system_->io();
    auto write = std::make_unique<WriteInFlight>();
    write->data = report;
    write->overlapped.hEvent = event;
    // A late completion signalled on the event must not pass for this write's.
    ResetEvent(event);
    DWORD count = 0;
    bool ok = false;
    HANDLE file = INVALID_HANDLE_VALUE;
    bool refused = false;
    BOOL started = FALSE;
    DWORD error = 0;
    {
        // Issued under the lock: once the bus released the handle, no write
        // starts on it.
        std::lock_guard<std::mutex> lock(io_mutex_);
        file = file_;
        if (io_closed_ || file == INVALID_HANDLE_VALUE) {
            refused = true;
        } else {
            started = io.WriteFile(file, write->data.data(), static_cast<DWORD>(write->data.size()),
                                   &count, &write->overlapped);
            error = started ? 0 : GetLastError();
        }
    }
    if (refused) {
        set_last_error(ErrorCode::InvalidDeviceHandle);
    } else if (started) {
        ok = true;
    } else if (error != ERROR_IO_PENDING) {
        set_last_error(ErrorCode::WriteError, nullptr, error);
    } else if (WaitForSingleObject(event, write_timeout_) != WAIT_OBJECT_0) {
        set_last_error(ErrorCode::WriteTimeout);
        io.CancelIoEx(file, &write->overlapped);
        // The record and the report stay in use until the write completes;
        // its completion signals the event once, which this wait takes.
        if (WaitForSingleObject(event, cancel_wait_) != WAIT_OBJECT_0) {
            // The driver keeps the cancelled write: what it may still write
            // into is never freed, and later writes wait on a fresh event.
            (void)write.release();
            HANDLE expected = event;
            HANDLE fresh = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (fresh && write_event_.compare_exchange_strong(expected, fresh))
                CloseHandle(event);
            else
                close_valid(fresh);
        }
    } else if (io.GetOverlappedResult(file, &write->overlapped, &count, FALSE)) {
        ok = true;
    } else {
        set_last_error(ErrorCode::WriteError, nullptr, GetLastError());
    }

    const ErrorRecord failure = ok ? ErrorRecord{} : get_last_error();
    if (!ok && failure.code == ErrorCode::WriteError) {
        const u32 value = failure.value;
        try {
            async(
                device_queue_, [this, value] { reportWriteError(value); }, "report write error")
                .ignore();
        } catch (const std::bad_weak_ptr&) {
            // The device is being destroyed: nobody is left to report to.
        }
    }
    publish_write(report, ok ? ErrorCode::Success : failure.code, ok ? 0 : failure.value);
    return ok;
}

void Win32Device::reportWriteError(u32 value) {
    if (reported_write_errors_.count(value) != 0) return;
    auto bus = bus_.lock();
    if (!bus) return;
    auto manager = bus->device_manager().lock();
    if (!manager) return;
    const std::string text = "device pid 0x" + to_hex_string(product_id(), 4) + " write error 0x" +
                             to_hex_string(value, 8);
    manager->report_sentry_event(IIDeviceManager::SentryEvent::Severity::Error,
                                 IIDeviceManager::SentryEvent::Category::HidWrite, text, true);
    reported_write_errors_.insert(value);
}

// ---- close

job_queue Win32Device::take_write_queue() {
    job_queue fresh("device write jobs", 0, 1);
    std::lock_guard<std::mutex> lock(write_queue_mutex_);
    write_queue_.swap(fresh);
    return fresh;
}

executor Win32Device::write_queue_for_test() {
    std::lock_guard<std::mutex> lock(write_queue_mutex_);
    return write_queue_;
}

std::size_t Win32Device::transition_waiters_for_test() {
    std::lock_guard<std::mutex> lock(io_mutex_);
    return transition_waiters_;
}

bool Win32Device::releasing_for_test() {
    std::lock_guard<std::mutex> lock(io_mutex_);
    return releasing_;
}

bool Win32Device::joining_reader_for_test() {
    std::lock_guard<std::mutex> lock(io_mutex_);
    return joining_;
}

void Win32Device::report_read_stall() {
    if (stall_reported_.exchange(true)) return;
    auto bus = bus_.lock();
    if (!bus) return;
    auto manager = bus->device_manager().lock();
    if (!manager) return;
    set_last_error(ErrorCode::Abandoned, "cancelled read never completed");
    manager->report_unreported_error("Win32Device::read_loop");
}

void Win32Device::release_io(u64 generation, HandleEvent event) {
    // The bus has this handle back already: only the end of the device is
    // left to tell, for nothing of the handle stays here to end.
    bool handle_gone = false;
    {
        std::lock_guard<std::mutex> lock(io_mutex_);
        // A broadcast for a handle this device has let go of already.
        if (generation != generation_) return;
        if (event == HandleEvent::QueryRemoveFailed) {
            if (!released_) return;
            // A reader that comes later reopens.
            vetoed_ = true;
            if (!read_wanted_) return;
        } else if (released_) {
            if (event != HandleEvent::RemoveComplete) return;
            handle_gone = true;
        } else {
            if (file_.load() == INVALID_HANDLE_VALUE) return;
            io_closed_ = true;
            released_ = true;
            releasing_ = true;
        }
    }
    if (event == HandleEvent::QueryRemoveFailed) {
        schedule_reopen(generation);
        return;
    }
    if (!handle_gone) {
        // The read thread cancels its own read; then the write in flight is
        // cancelled and awaited with its queue.
        stop_reader();
        {
            std::lock_guard<std::mutex> lock(io_mutex_);
            const HANDLE file = file_;
            if (file != INVALID_HANDLE_VALUE) system_->io().CancelIoEx(file, nullptr);
        }
        {
            // Released here: a running write finishes, the queued ones fail.
            job_queue old = take_write_queue();
        }
        {
            std::lock_guard<std::mutex> lock(io_mutex_);
            // The bus closes the handle once this returns, and the system
            // may give its value to another device's next handle at once.
            file_ = INVALID_HANDLE_VALUE;
            releasing_ = false;
        }
        reader_changed_.notify_all();
    }
    if (event != HandleEvent::RemoveComplete) return;
    // The release may have beaten the reader to the disconnection.
    if (bus_.lock()) removed_ = true;
    publish_fast_disconnect();
}

void Win32Device::schedule_reopen(u64 generation) {
    // Opened from the bus's queue rather than on the window thread or in a
    // subscribe, unless the device was closed, reopened or left unread
    // meanwhile.
    try {
        async(
            device_queue_, [this, generation] { reopen_after_veto(generation); },
            "Win32Device reopen after vetoed removal")
            .ignore();
    } catch (const std::bad_weak_ptr&) {
        // The device is being destroyed: nothing to resume.
    }
}

void Win32Device::reopen_after_veto(u64 generation) {
    Transition transition(*this);
    if (!transition.held()) return;
    {
        std::lock_guard<std::mutex> lock(io_mutex_);
        if (generation != generation_ || !released_ || !read_wanted_) return;
    }
    if (closing_ || removed_) return;
    open_transition();
}

void Win32Device::close() {
    Transition transition(*this);
    // Not held: this is the reader, called from a handler while the holder
    // stops it; the holder closes or reopens.
    if (!transition.held()) return;
    close_transition();
}

void Win32Device::close_transition() {
    {
        std::lock_guard<std::mutex> lock(io_mutex_);
        io_closed_ = true;
    }
    {
        // Released here: a running write finishes, the queued ones fail.
        job_queue old = take_write_queue();
    }
    stop_reader();

    HANDLE file;
    HDEVNOTIFY notification;
    HANDLE events[3];
    {
        std::lock_guard<std::mutex> lock(io_mutex_);
        file = file_.exchange(INVALID_HANDLE_VALUE);
        notification = notification_.exchange(nullptr);
        events[0] = write_event_.exchange(INVALID_HANDLE_VALUE);
        events[1] = stop_event_.exchange(INVALID_HANDLE_VALUE);
        events[2] = read_event_.exchange(INVALID_HANDLE_VALUE);
        released_ = false;
        vetoed_ = false;
        handle_open_ = false;
    }
    if (!notification) {
        close_valid(file);
    } else if (auto bus = bus_.lock()) {
        // The bus holds the handle: it closes it unless it has already. The
        // window thread may be joining this reader: the reader hands the
        // request to the bus's queue instead of waiting for that window.
        if (on_read_thread()) {
            std::weak_ptr<Win32DeviceHost> weak = bus;
            try {
                async(
                    bus->get_executor(),
                    [weak, notification, file] {
                        if (auto owner = weak.lock())
                            owner->unregister_handle_notification(notification, file);
                    },
                    "Win32Device unregister handle")
                    .ignore();
            } catch (...) {
                bus->unregister_handle_notification(notification, file);
            }
        } else {
            bus->unregister_handle_notification(notification, file);
        }
    }
    for (HANDLE e : events)
        close_valid(e);
}

} // namespace tarnic
