// The Tessaran outbound path: messages written through the packet layer
// alone, the transport alone, or the two stacked as the manager stacks them,
// of sizes near the fragment and length-byte boundaries, while the device
// fails some writes and drops its link during others. Every report that
// reaches the device must be the one a plain model of the cutting (header,
// control byte, sequence number, chunk), the framing (prefix, length byte)
// and the refusals (71 for too short, 25 for what cannot be numbered or
// counted) says, nothing of a message may follow a failure or a fast
// disconnect in its middle, each write must end as the model says, and what
// the device receives, read back through the same stack, must be the
// message sent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/future.h"
#include "async/producer.h"
#include "device/failed_future.h"
#include "device/hardware_device.h"
#include "tessaran_fuzz_rig.h"
#include "transport/tessaran_packet_layer.h"
#include "transport/tessaran_transport.h"

namespace {

using namespace tessaran_fuzz;
using tarnic::ErrorCode;

// The device below the writing stack: the write of a given call fails, or
// goes out and then the link drops; what goes out reaches the peer at once.
class Link : public Bare {
public:
    explicit Link(std::shared_ptr<Bare> peer) : Bare("fuzz:hid#2"), peer_(std::move(peer)) {}

    tarnic::future<void> write(Bytes report, bool) override {
        std::size_t call;
        bool drop;
        {
            std::lock_guard lock(mutex);
            call = calls++;
            if (failing.count(call) != 0)
                return tarnic::failed_future(
                    tarnic::TarnicException(ErrorCode::WriteError, "fuzz write failed", 0));
            drop = dropping.count(call) != 0;
            sent.push_back(report);
        }
        peer_->read(report);
        if (drop) {
            peer_->fast_disconnect();
            fast_disconnect();
        }
        return tarnic::make_ready_future();
    }

    std::mutex mutex;
    std::size_t calls = 0;
    std::set<std::size_t> failing;
    std::set<std::size_t> dropping;
    std::vector<Bytes> sent;

private:
    std::shared_ptr<Bare> peer_;
};

class Listener : public Follower {
public:
    void onRead(Bytes report, tarnic::u32, tarnic::u32) override {
        std::lock_guard lock(mutex);
        seen.push_back(std::move(report));
    }
    std::vector<Bytes> taken() {
        std::lock_guard lock(mutex);
        return seen;
    }

private:
    std::mutex mutex;
    std::vector<Bytes> seen;
};

constexpr std::size_t kMostMessages = 4;

enum class Stack { Layer, Transport, Both };

struct Shape {
    Stack stack;
    Bytes prefix;
    bool length_flag;
    std::size_t header;
    std::size_t report_length;
};

// The device's framing of a protocol report, and the transport's refusals.
ErrorCode model_frame(const Shape& s, const Bytes& r, Bytes& out) {
    if (r.size() < 2) return ErrorCode::WriteTooShort;
    if (s.length_flag && r.size() - 2 > 0xFF) return ErrorCode::WriteExceedsCollectionSize;
    out.assign(1, r[0]);
    out.insert(out.end(), s.prefix.begin(), s.prefix.end());
    if (s.length_flag) out.push_back(static_cast<Byte>(r.size() - 2));
    out.insert(out.end(), r.begin() + 2, r.end());
    return ErrorCode::Success;
}

// The fragments of a message, or the layer's refusal.
ErrorCode model_cut(const Shape& s, const Bytes& m, std::vector<Bytes>& out) {
    const std::size_t h = s.header;
    const std::size_t n = m.size();
    if (n < h) return ErrorCode::WriteTooShort;
    if (s.report_length <= h + 1) return ErrorCode::WriteExceedsCollectionSize;
    const std::size_t c = s.report_length - h - 1;
    const std::size_t count = n <= h + c ? 1 : (n - h + c - 1) / c;
    if (count > 128) return ErrorCode::WriteExceedsCollectionSize;
    for (std::size_t seq = 0; seq < count; ++seq) {
        const bool last = seq + 1 == count;
        const std::size_t from = h + seq * c;
        const std::size_t to = last ? n : from + c;
        Bytes f(m.begin(), m.begin() + static_cast<std::ptrdiff_t>(h));
        f.push_back(static_cast<Byte>(seq << 1 | (last ? 0 : 1)));
        f.insert(f.end(), m.begin() + static_cast<std::ptrdiff_t>(from),
                 m.begin() + static_cast<std::ptrdiff_t>(to));
        require(f.size() <= s.report_length);
        out.push_back(std::move(f));
    }
    return ErrorCode::Success;
}

ErrorCode outcome(tarnic::future<void> f) {
    try {
        f.get();
    } catch (const tarnic::TarnicException& e) {
        return e.code();
    }
    return ErrorCode::Success;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const Byte form = in.next();
    Shape shape;
    switch (form & 0x03) {
    case 0: shape.stack = Stack::Layer; break;
    case 1: shape.stack = Stack::Transport; break;
    default: shape.stack = Stack::Both; break;
    }
    shape.length_flag = (form & 0x04) != 0;
    // The manager's layer has a header of two bytes; alone, others are tried.
    shape.header = shape.stack == Stack::Layer ? (form >> 3) & 0x03 : 2;
    for (int i = (form >> 5) & 0x03; i > 0; --i)
        shape.prefix.push_back(in.next());
    shape.report_length = in.next();
    const bool layered = shape.stack != Stack::Transport;
    const bool framed = shape.stack != Stack::Layer;

    // The peer reads what the link carries through the same stack.
    auto peer = std::make_shared<Bare>("fuzz:hid#2");
    std::shared_ptr<tarnic::IHardwareDevice> reader = peer;
    if (framed)
        reader = std::make_shared<tarnic::TessaranTransport>(reader, shape.prefix,
                                                             static_cast<Byte>(shape.length_flag));
    if (layered)
        reader = std::make_shared<tarnic::TessaranPacketLayer>(
            reader, static_cast<tarnic::u32>(shape.report_length),
            static_cast<tarnic::u32>(shape.header));
    auto received = std::make_shared<Listener>();
    received->follow(reader);

    auto link = std::make_shared<Link>(peer);
    std::shared_ptr<tarnic::IHardwareDevice> writer = link;
    if (framed)
        writer = std::make_shared<tarnic::TessaranTransport>(writer, shape.prefix,
                                                             static_cast<Byte>(shape.length_flag));
    if (layered)
        writer = std::make_shared<tarnic::TessaranPacketLayer>(
            writer, static_cast<tarnic::u32>(shape.report_length),
            static_cast<tarnic::u32>(shape.header));
    auto listener = std::make_shared<Listener>();
    listener->follow(writer);

    std::size_t calls = 0;
    std::vector<Bytes> sent;
    std::size_t messages = 0;
    // Each fragment is a hand-off to another thread: a few messages per
    // input keep the runs quick.
    while (!in.empty() && messages < kMostMessages) {
        const Byte op = in.next();
        if ((op & 0x03) == 1) {
            std::lock_guard lock(link->mutex);
            link->failing.insert(calls + (op >> 2) % 8);
            continue;
        }
        if ((op & 0x03) == 2) {
            std::lock_guard lock(link->mutex);
            link->dropping.insert(calls + (op >> 2) % 8);
            continue;
        }
        // A message: near a boundary (a count of chunks, or of the length
        // byte, give or take two), or of any size up to 4095 bytes.
        const Byte a = in.next();
        const Byte b = in.next();
        std::size_t n;
        if (b & 0x80) {
            n = std::size_t{a} << 4 | (b & 0x0F);
        } else {
            const std::size_t h = layered ? shape.header : 2;
            const std::size_t unit =
                layered ? (shape.report_length > h + 1 ? shape.report_length - h - 1 : 1) : 0xFF;
            // Mostly a few chunks; now and then near the 128 that the
            // sequence numbers can count (each fragment costs a hand-off).
            const std::size_t chunks = a < 0xF0 ? a % 8 : 120 + (a & 0x0F);
            // Alone, the transport is mostly tried at what its length byte
            // can count.
            const std::size_t base = h + (layered ? chunks : a % 4 != 0) * unit;
            const int delta = b % 5 - 2;
            n = delta < 0 && base < std::size_t(-delta) ? 0 : base + delta;
        }
        Bytes m;
        for (std::size_t i = 0; i < n; ++i)
            m.push_back(i == 0 ? Byte(0x11) : i == 1 ? Byte(0xFF) : Byte(i * 7 + messages));
        ++messages;

        // What the device should get, and how the write should end.
        std::vector<Bytes> pieces;
        ErrorCode expected = layered ? model_cut(shape, m, pieces) : ErrorCode::Success;
        if (!layered) pieces.push_back(m);
        std::set<std::size_t> failing;
        std::set<std::size_t> dropping;
        {
            std::lock_guard lock(link->mutex);
            failing = link->failing;
            dropping = link->dropping;
        }
        for (std::size_t k = 0; expected == ErrorCode::Success && k < pieces.size(); ++k) {
            Bytes wire = pieces[k];
            if (framed) {
                expected = model_frame(shape, pieces[k], wire);
                if (expected != ErrorCode::Success) break;
            }
            const std::size_t call = calls++;
            if (failing.count(call) != 0) {
                expected = ErrorCode::WriteError;
                break;
            }
            sent.push_back(wire);
            // The link drops after this piece went out: the rest of the
            // message must not follow on the next link.
            if (dropping.count(call) != 0 && layered && k + 1 < pieces.size()) {
                expected = ErrorCode::NotConnected;
                break;
            }
        }
        const std::size_t before = received->taken().size();
        require(outcome(writer->write(m, true)) == expected);
        {
            std::lock_guard lock(link->mutex);
            require(link->calls == calls);
            require(link->sent == sent);
        }
        const auto got = received->taken();
        if (expected != ErrorCode::Success) {
            require(got.size() == before);
            continue;
        }
        // What was sent whole is read back whole, under the header the
        // transport gives it.
        Bytes whole = m;
        if (framed) {
            whole = {0x12, 0xFF};
            whole.insert(whole.end(), m.begin() + 2, m.end());
        }
        if (layered && whole.empty()) {
            require(got.size() == before);
            continue;
        }
        require(got.size() == before + 1);
        require(got.back() == whole);
    }
    return 0;
}
