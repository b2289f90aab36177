/*
 * Cuts outgoing messages into numbered fragments that fit one report and joins incoming fragments
 * back into messages. A write hangs one continuation per fragment on the chain the previous write
 * left in last_written, so write_mutex decides the order of messages. Reads gather in buffer under
 * reassembly_mutex and are published once it is released. A fast disconnect acts on both
 * directions: it raises the shared link count, which stops fragments still waiting, and drops the
 * partly joined message.
 */
#include "transport/tessaran_packet_layer.h"

#include <exception>
#include <utility>

#include "async/error_record.h"
#include "device/failed_future.h"

namespace tarnic {

namespace {

constexpr Byte kMoreFlag = 0x01;
constexpr u32 kSequenceMask = 0x7F;
// Sequence numbers 0 to 127: one more fragment would read as a new message.
constexpr std::size_t kMostFragments = kSequenceMask + 1;

future<void> refused(ErrorCode code, const char* message) {
    set_last_error(code, message, 0);
    return failed_future(TarnicException(code, message, 0));
}

} // namespace

TessaranPacketLayer::TessaranPacketLayer(std::shared_ptr<IHardwareDevice> inner, u32 report_length,
                                         u32 header_length)
    : AdapterDevice(std::move(inner)), report_length_(report_length), header_length_(header_length),
      // Without room for one chunk byte nothing can be sent.
      chunk_(report_length > header_length + 1 ? report_length - header_length - 1 : 0),
      links(std::make_shared<std::atomic<u64>>(0)), last_written(make_ready_future()) {}

std::vector<std::vector<Byte>>
TessaranPacketLayer::fragments(const std::vector<Byte>& message) const {
    const std::size_t h = header_length_;
    const std::size_t c = chunk_;
    const std::size_t n = message.size();
    if (c == 0 || n < h) return {};
    // A message no longer than its header and one chunk takes one fragment, even when it is the
    // bare header, for which the rounding would give 0. With h = 2 and c = 17, 19 bytes make 1
    // fragment and 20 bytes make (18 + 16) / 17 = 2.
    const std::size_t count = n <= h + c ? 1 : (n - h + c - 1) / c;
    if (count > kMostFragments) return {};

    std::vector<std::vector<Byte>> out;
    out.reserve(count);
    std::size_t offset = h;
    for (std::size_t sequence = 0; sequence < count; ++sequence) {
        const bool last = sequence + 1 == count;
        const std::size_t end = last ? n : offset + c;
        std::vector<Byte> fragment(message.begin(),
                                   message.begin() + static_cast<std::ptrdiff_t>(h));
        // The sequence takes the upper seven bits and the more flag bit 0: three fragments carry
        // 0x01, 0x03 and 0x04.
        fragment.push_back(static_cast<Byte>(sequence << 1 | (last ? 0 : kMoreFlag)));
        fragment.insert(fragment.end(), message.begin() + static_cast<std::ptrdiff_t>(offset),
                        message.begin() + static_cast<std::ptrdiff_t>(end));
        out.push_back(std::move(fragment));
        offset = end;
    }
    return out;
}

future<void> TessaranPacketLayer::write(std::vector<Byte> message, bool expect_reply) {
    if (message.size() < header_length_)
        return refused(ErrorCode::WriteTooShort, "Tessaran message shorter than its header");
    auto pieces = fragments(message);
    if (pieces.empty())
        return refused(ErrorCode::WriteExceedsCollectionSize,
                       "Tessaran message longer than its fragments can number");

    std::shared_ptr<IHardwareDevice> device = inner();
    // Two promises: caller carries the outcome of this message, ended only says that it is over,
    // so a failed message does not fail the next one in the chain.
    auto caller = std::make_shared<promise<void>>();
    future<void> result = caller->get_future();
    auto ended = std::make_shared<promise<void>>();

    std::lock_guard lock(write_mutex);
    // The last message's end always succeeds: its outcome went to its caller.
    future<void> chain = std::move(last_written);
    // The link the first fragment went out on; set before any later
    // fragment's continuation runs, which the chain orders after it.
    auto link = std::make_shared<u64>(0);
    bool first = true;
    for (auto& piece : pieces) {
        // Captures the device and the counter instead of this, so a fragment still waiting can run
        // after the layer is gone.
        chain = chain.then(
            [device, piece = std::move(piece), expect_reply, links = links, link,
             first](future<void> previous) {
                // Rethrows the failure of an earlier fragment, which skips the write below for the
                // rest of the message.
                previous.get();
                if (first) {
                    *link = links->load();
                } else if (links->load() != *link) {
                    // The device dropped what it had of the message with the
                    // link; the rest would arrive as a stray tail.
                    throw TarnicException(ErrorCode::NotConnected,
                                          "Tessaran message cut by a fast disconnect", 0);
                }
                return device->write(piece, expect_reply);
            },
            "");
        first = false;
    }
    last_written = ended->get_future();
    chain
        .then(
            [caller, ended](future<void> done) {
                try {
                    done.get();
                    caller->set_value();
                } catch (...) {
                    caller->set_exception(std::current_exception());
                }
                // Reached on success and failure alike; without it the next message would wait
                // forever.
                ended->set_value();
            },
            "")
        .ignore();
    return result;
}

void TessaranPacketLayer::onRead(std::vector<Byte> report, u32 system_error, u32 length) {
    const std::size_t h = header_length_;
    // Too short to hold a control byte: passed on unchanged, and the message being joined is given
    // up.
    if (report.size() < h + 1) {
        {
            std::lock_guard lock(reassembly_mutex);
            expected_sequence = 0;
            buffer.clear();
        }
        publish_read(std::move(report), system_error, length, "TessaranPacketLayer::Read::onRead");
        return;
    }
    const Byte control = report[h];
    const bool more = (control & kMoreFlag) != 0;
    const u32 sequence = control >> 1;
    std::vector<Byte> message;
    {
        std::lock_guard lock(reassembly_mutex);
        // Sequence 0 always starts a new message, dropping a partial one.
        if (sequence == 0) {
            expected_sequence = 0;
            buffer.assign(report.begin(), report.begin() + static_cast<std::ptrdiff_t>(h));
        }
        // A repeated or skipped fragment is dropped and the state kept: while 2 is expected, 1 or
        // 3 is ignored and a later 2 still fits. A new sequence 0 starts over.
        if (sequence != expected_sequence) return;
        buffer.insert(buffer.end(), report.begin() + static_cast<std::ptrdiff_t>(h + 1),
                      report.end());
        if (more) {
            expected_sequence = (sequence + 1) & kSequenceMask;
        } else {
            expected_sequence = 0;
            message.swap(buffer);
        }
    }
    if (message.empty()) return;
    // The length told is that of the joined message, not the one that came with its last fragment.
    const u32 size = static_cast<u32>(message.size());
    publish_read(std::move(message), system_error, size, "TessaranPacketLayer::Read::onRead");
}

void TessaranPacketLayer::onFastDisconnect() {
    // First: a fragment that follows this must see the link gone.
    links->fetch_add(1);
    {
        std::lock_guard lock(reassembly_mutex);
        expected_sequence = 0;
        buffer.clear();
    }
    publish_fast_disconnect("TessaranPacketLayer::FastDisconnect::onFastDisconnect");
}

} // namespace tarnic
