/*
 * Translates single reports between the protocol's layout and the framing of one device, keeping
 * nothing between reports. On the way out, write checks the size, frame builds the device's form
 * and the inner device sends it; on the way in, onRead runs unframe and publishes the outcome. A
 * refused write fails towards its caller, while a bad incoming report is dropped and goes to the
 * manager, if there still is one.
 */
#include "transport/tessaran_transport.h"

#include <utility>

#include "async/error_record.h"
#include "device/failed_future.h"
#include "manager/device_manager_interface.h"

namespace tarnic {

namespace {

constexpr Byte kTessaranReport = 0x12;
constexpr Byte kAnyDevice = 0xFF;
// Report id and device index.
constexpr std::size_t kProtocolHeader = 2;
constexpr std::size_t kLengthByteLimit = 0xFF;

future<void> refused_send(ErrorCode code, const char* message) {
    set_last_error(code, message, 0);
    return failed_future(TarnicException(code, message, 0));
}

} // namespace

TessaranTransport::TessaranTransport(std::shared_ptr<IHardwareDevice> inner,
                                     std::vector<Byte> prefix, Byte length_flag,
                                     std::weak_ptr<IDeviceManager> manager)
    : AdapterDevice(std::move(inner)), prefix_(std::move(prefix)), length_flag_(length_flag != 0),
      manager_(std::move(manager)) {}

// The device index is left out. With prefix A1 B2 and the length byte, 12 01 05 06 07 becomes 12
// A1 B2 03 05 06 07. Relies on the first two bytes being there, which write has checked.
std::vector<Byte> TessaranTransport::frame(const std::vector<Byte>& report) const {
    std::vector<Byte> out;
    out.reserve(report.size() + prefix_.size());
    out.push_back(report[0]);
    out.insert(out.end(), prefix_.begin(), prefix_.end());
    if (length_flag_) out.push_back(static_cast<Byte>(report.size() - kProtocolHeader));
    out.insert(out.end(), report.begin() + kProtocolHeader, report.end());
    return out;
}

future<void> TessaranTransport::write(std::vector<Byte> report, bool expect_reply) {
    if (report.size() < kProtocolHeader)
        return refused_send(ErrorCode::WriteTooShort, "Tessaran report without device index");
    // The device would read a wrapped count and take a shorter report.
    if (length_flag_ && report.size() - kProtocolHeader > kLengthByteLimit)
        return refused_send(ErrorCode::WriteExceedsCollectionSize,
                            "Tessaran payload longer than its length byte counts");
    return inner()->write(frame(report), expect_reply);
}

bool TessaranTransport::unframe(std::vector<Byte>& report) const {
    // Counts the report id, the prefix and the length byte; the prefix is skipped without being
    // compared.
    const std::size_t header = 1 + prefix_.size() + (length_flag_ ? 1 : 0);
    // Too short to carry the framing: passed on as it is.
    if (report.size() < header) return true;
    std::vector<Byte> out{kTessaranReport, kAnyDevice};
    auto payload = report.begin() + static_cast<std::ptrdiff_t>(header);
    if (length_flag_) {
        // The length byte closes the header. Bytes after the counted ones are left out, so padding
        // does not reach the protocol.
        const std::size_t count = report[header - 1];
        // Invented zero bytes would read as data.
        if (count > static_cast<std::size_t>(report.end() - payload)) return false;
        out.insert(out.end(), payload, payload + static_cast<std::ptrdiff_t>(count));
    } else {
        out.insert(out.end(), payload, report.end());
    }
    report = std::move(out);
    return true;
}

void TessaranTransport::onRead(std::vector<Byte> report, u32 system_error, u32 length) {
    if (!unframe(report)) {
        // The read thread has nobody to tell: the manager makes it visible.
        set_last_error(ErrorCode::Failure, "Tessaran report shorter than its length byte", 0);
        if (auto manager = manager_.lock())
            manager->report_unreported_error("TessaranTransport::onRead");
        return;
    }
    publish_read(std::move(report), system_error, length, "TessaranTransport::Read::onRead");
}

} // namespace tarnic
