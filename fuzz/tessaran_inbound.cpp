// The Tessaran inbound path: reports as a device sends them pass the
// transport (prefix, length byte) and the packet layer (control byte,
// reassembly), and a device or its link may lose, repeat and reorder them.
// Nothing may crash, what comes out must be what a plain model of the framing
// and the sequence numbers says, and a message whose fragments arrive once and
// in order must come out whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tessaran_fuzz_rig.h"
#include "transport/tessaran_packet_layer.h"
#include "transport/tessaran_transport.h"

namespace {

using namespace tessaran_fuzz;

// The device below the transport.
class Device : public Bare {
public:
    Device() : Bare("fuzz:hid#1") {}
};

struct Seen {
    Bytes report;
    tarnic::u32 error;
    tarnic::u32 length;
    bool operator==(const Seen&) const = default;
};

class Listener : public Follower {
public:
    void onRead(Bytes report, tarnic::u32 error, tarnic::u32 length) override {
        seen.push_back({std::move(report), error, length});
    }
    std::vector<Seen> seen;
};

// What the transport and the layer should make of the reports.
class Model {
public:
    Model(std::size_t prefix, bool length_flag, std::size_t header)
        : prefix_(prefix), length_flag_(length_flag), header_(header) {}

    void read(Bytes r, tarnic::u32 error) {
        const auto length = static_cast<tarnic::u32>(r.size());
        const std::size_t framing = 1 + prefix_ + (length_flag_ ? 1 : 0);
        if (r.size() >= framing) {
            Bytes out{0x12, 0xFF};
            if (length_flag_) {
                const std::size_t count = r[framing - 1];
                // Shorter than its length byte: dropped.
                if (count > r.size() - framing) return;
                const auto from = r.begin() + static_cast<std::ptrdiff_t>(framing);
                out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(count));
            } else {
                out.insert(out.end(), r.begin() + static_cast<std::ptrdiff_t>(framing), r.end());
            }
            r = std::move(out);
        }
        join(std::move(r), error, length);
    }
    void fast_disconnect() { reset(); }

    std::vector<Seen> seen;

private:
    void reset() {
        buffer.clear();
        expected = 0;
    }
    void join(Bytes r, tarnic::u32 error, tarnic::u32 length) {
        if (r.size() < header_ + 1) {
            reset();
            seen.push_back({std::move(r), error, length});
            return;
        }
        const Byte control = r[header_];
        const tarnic::u32 sequence = control >> 1;
        if (sequence == 0) {
            buffer.assign(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(header_));
            expected = 0;
        }
        if (sequence != expected) return;
        buffer.insert(buffer.end(), r.begin() + static_cast<std::ptrdiff_t>(header_ + 1), r.end());
        if (control & 1) {
            expected = (sequence + 1) & 0x7F;
            return;
        }
        expected = 0;
        Bytes message = std::exchange(buffer, {});
        if (message.empty()) return;
        const auto size = static_cast<tarnic::u32>(message.size());
        seen.push_back({std::move(message), error, size});
    }

    const std::size_t prefix_;
    const bool length_flag_;
    const std::size_t header_;
    Bytes buffer;
    tarnic::u32 expected = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const Byte shape = in.next();
    const bool length_flag = (shape & 0x04) != 0;
    const bool replay = (shape & 0x08) != 0;
    // The manager's layer has a header of two bytes; others are tried too.
    const std::size_t header = replay ? 2 : (shape >> 4) & 0x03;
    const Bytes prefix = in.take(shape & 0x03);
    const tarnic::u32 report_length = in.next();

    auto device = std::make_shared<Device>();
    auto transport =
        std::make_shared<tarnic::TessaranTransport>(device, prefix, static_cast<Byte>(length_flag));
    auto layer = std::make_shared<tarnic::TessaranPacketLayer>(transport, report_length,
                                                               static_cast<tarnic::u32>(header));
    auto listener = std::make_shared<Listener>();
    listener->follow(layer);
    Model model(prefix.size(), length_flag, header);
    auto deliver = [&](const Bytes& report, tarnic::u32 error) {
        device->read(report, error);
        model.read(report, error);
    };

    if (!replay) {
        // Reports as they come: a length byte, then that many bytes; 0xFF is
        // a fast disconnect.
        while (!in.empty()) {
            const Byte n = in.next();
            if (n == 0xFF) {
                device->fast_disconnect();
                model.fast_disconnect();
                continue;
            }
            deliver(in.take(n), n & 0x01);
        }
        require(listener->seen == model.seen);
        return 0;
    }

    // A message cut and framed as the device would send it, then lost,
    // repeated and reordered by the link as the input says.
    const std::size_t payload = (std::size_t{in.next()} << 8 | in.next()) & 0x0FFF;
    Bytes message{0x11, 0xFF};
    for (std::size_t i = 0; i < payload; ++i)
        message.push_back(static_cast<Byte>(i * 7 + shape));
    std::vector<Bytes> frames;
    for (const auto& fragment : layer->fragments(message)) {
        Bytes framed = transport->frame(fragment);
        // The report id the device puts there is not looked at.
        framed[0] = in.next();
        frames.push_back(std::move(framed));
    }
    std::size_t next = 0;
    bool untouched = true;
    const Bytes* last = nullptr;
    while (next < frames.size()) {
        switch (in.next() & 0x03) {
        case 0:
            deliver(frames[next], 0);
            last = &frames[next++];
            break;
        case 1:
            // Lost.
            ++next;
            untouched = false;
            break;
        case 2:
            if (last) deliver(*last, 0);
            untouched = untouched && !last;
            break;
        default:
            if (next + 1 < frames.size()) {
                std::swap(frames[next], frames[next + 1]);
                untouched = false;
            }
            break;
        }
    }
    require(listener->seen == model.seen);
    if (untouched && !frames.empty()) {
        // Whole, under the header the transport gives it.
        Bytes whole{0x12, 0xFF};
        whole.insert(whole.end(), message.begin() + 2, message.end());
        require(!listener->seen.empty());
        require(listener->seen.back().report == whole);
    }
    return 0;
}
