#include "support/sim_tessaran_device.h"

#include <algorithm>
#include <utility>

#include "async/executors.h"
#include "device/failed_future.h"
#include "device/tarnic_exceptions.h"

namespace tarnic::test {

namespace {

using HW = IIHardwareDevice;
constexpr Byte kInputReport = 0x20;
constexpr std::size_t kHeader = 2;

} // namespace

std::shared_ptr<SimTessaranDevice> SimTessaranDevice::create(Options options) {
    auto device = std::make_shared<SimTessaranDevice>(std::move(options), Key{});
    auto ex = make_weak_executor(immediate_executor(), device->weak_from_this());
    device->Subscriber<HW::Read>::subscribe(device->inner_, ex);
    device->Subscriber<HW::FastDisconnect>::subscribe(device->inner_, ex);
    return device;
}

SimTessaranDevice::SimTessaranDevice(Options options, Key) : options_(std::move(options)) {
    SimHardwareDevice::Options inner = options_.device;
    inner.protocol = SimProtocol::Tessaran;
    // Whole messages reach the firmware.
    inner.output_report_length = std::max<std::size_t>(inner.output_report_length, 64);
    inner.input_report_length = std::max<std::size_t>(inner.input_report_length, 64);
    inner_ = SimHardwareDevice::create(std::move(inner));
}

SimTessaranDevice::~SimTessaranDevice() = default;

ConfigBlob SimTessaranDevice::blob() const {
    ConfigBlob b;
    b.prefix = options_.prefix;
    b.length_flag = options_.length_flag;
    b.report_length = options_.report_length;
    return b;
}

void SimTessaranDevice::inject(Fault fault) {
    std::lock_guard lock(mutex);
    fault_ = fault;
}

std::size_t SimTessaranDevice::framing_errors() const {
    std::lock_guard lock(mutex);
    return framing_errors_;
}

std::vector<SimTessaranDevice::Bytes> SimTessaranDevice::messages() const {
    std::lock_guard lock(mutex);
    return messages_;
}

bool SimTessaranDevice::is_connected() {
    return inner_->is_connected();
}
bool SimTessaranDevice::open() {
    return inner_->open();
}
void SimTessaranDevice::close() {
    inner_->close();
}
std::weak_ptr<IHardwareBus> SimTessaranDevice::owner() {
    return inner_->owner();
}
std::string SimTessaranDevice::path() {
    return inner_->path();
}
u32 SimTessaranDevice::product_id() {
    return inner_->product_id();
}
std::string SimTessaranDevice::name() {
    return inner_->name();
}
future<std::string> SimTessaranDevice::name_async() {
    return inner_->name_async();
}
HardwareType SimTessaranDevice::hardware_type() {
    return inner_->hardware_type();
}
u32 SimTessaranDevice::device_index() {
    return inner_->device_index();
}
bool SimTessaranDevice::is_present() {
    return inner_->is_present();
}
u32 SimTessaranDevice::report_length() {
    return options_.report_length;
}
ProtocolKind SimTessaranDevice::protocol_kind() {
    return ProtocolKind::Tessaran;
}

future<void> SimTessaranDevice::write(Bytes report, bool expect_reply) {
    const std::size_t p = options_.prefix.size();
    const std::size_t framing = 1 + p + (options_.length_flag ? 1 : 0);
    Bytes message;
    {
        std::lock_guard lock(mutex);
        if (fault_ == Fault::FailWrite) {
            fault_.reset();
            return failed_future(TarnicExceptionWriteError("simulated fragment write failed", 0));
        }
        const bool prefix_ok =
            report.size() > framing &&
            std::equal(options_.prefix.begin(), options_.prefix.end(), report.begin() + 1);
        const bool length_ok =
            !options_.length_flag || (prefix_ok && report[framing - 1] == report.size() - framing);
        if (!prefix_ok || !length_ok) {
            ++framing_errors_;
            return failed_future(TarnicExceptionWriteError("framing does not match", 0));
        }
        const Byte control = report[framing];
        const u32 sequence = control >> 1;
        if (sequence == 0) {
            expected = 0;
            buffer = {report[0], 0xFF};
        }
        if (sequence != expected) return make_ready_future();
        buffer.insert(buffer.end(), report.begin() + static_cast<std::ptrdiff_t>(framing + 1),
                      report.end());
        if (control & 1) {
            expected = (sequence + 1) & 0x7F;
            return make_ready_future();
        }
        expected = 0;
        message.swap(buffer);
        messages_.push_back(message);
    }
    return inner_->write(std::move(message), expect_reply);
}

SimTessaranDevice::Bytes SimTessaranDevice::framed(Byte control, const Byte* chunk,
                                                   std::size_t size, bool oversize) const {
    Bytes out{kInputReport};
    out.insert(out.end(), options_.prefix.begin(), options_.prefix.end());
    if (options_.length_flag) out.push_back(static_cast<Byte>(1 + size + (oversize ? 8 : 0)));
    out.push_back(control);
    out.insert(out.end(), chunk, chunk + size);
    // A fixed-length report: the length byte tells what counts.
    if (options_.length_flag && !oversize)
        out.resize(1 + options_.prefix.size() + 1 + options_.report_length - 1 - kHeader + 1, 0);
    return out;
}

std::vector<SimTessaranDevice::Bytes> SimTessaranDevice::cut(const Bytes& answer,
                                                             std::optional<Fault> fault) const {
    const std::size_t c = options_.report_length - kHeader - 1;
    std::vector<Bytes> out;
    const std::size_t body = answer.size() > kHeader ? answer.size() - kHeader : 0;
    const std::size_t count = body <= c ? 1 : (body + c - 1) / c;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = kHeader + i * c;
        const std::size_t size = std::min(c, answer.size() - at);
        const Byte control = static_cast<Byte>(i << 1 | (i + 1 < count ? 1 : 0));
        out.push_back(
            framed(control, answer.data() + at, size, fault == Fault::Oversize && i == 1));
    }
    if (out.size() >= 3 && fault == Fault::Reorder) std::swap(out[1], out[2]);
    if (out.size() >= 2 && fault == Fault::Duplicate) out.insert(out.begin() + 1, out[1]);
    if (out.size() >= 2 && fault == Fault::Drop) out.erase(out.begin() + 1);
    return out;
}

void SimTessaranDevice::onRead(Bytes report, u32 system_error, u32 length) {
    std::vector<Bytes> reports;
    if (report.empty()) {
        reports.push_back(std::move(report));
    } else {
        std::optional<Fault> fault;
        {
            std::lock_guard lock(mutex);
            if (fault_ && fault_ != Fault::FailWrite) fault.swap(fault_);
        }
        reports = cut(report, fault);
    }
    for (auto& r : reports) {
        const u32 n = r.empty() ? length : static_cast<u32>(r.size());
        Producer<HW::Read>::notify(
            [r = std::move(r), system_error, n](HW::Read* s) { s->onRead(r, system_error, n); },
            "SimTessaranDevice::Read::onRead");
    }
}

void SimTessaranDevice::onFastDisconnect() {
    Producer<HW::FastDisconnect>::notify([](HW::FastDisconnect* f) { f->onFastDisconnect(); },
                                         "SimTessaranDevice::FastDisconnect::onFastDisconnect");
}

} // namespace tarnic::test
