#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "transport/adapter_device.h"

namespace tarnic {

// Lets Tessaran messages be longer than one report. Out, a message is cut
// into numbered fragments (its header, a control byte of sequence and "more"
// flag, a chunk) written one after the other; in, in-order fragments are
// joined and the whole message is published as one report.
class TessaranPacketLayer : public AdapterDevice {
public:
    TessaranPacketLayer(std::shared_ptr<IHardwareDevice> inner, u32 report_length,
                        u32 header_length);

    // Completes when the last fragment is written, or fails with the first
    // failure (later fragments are not written). Messages go out whole and in
    // the order of the calls: a message starts once the one before has ended.
    // A fast disconnect after a message's first fragment went out cuts it:
    // none of its later fragments is written, and it fails with NotConnected.
    future<void> write(std::vector<Byte> message, bool expect_reply) override;
    void onRead(std::vector<Byte> report, u32 system_error, u32 length) override;
    void onFastDisconnect() override;

    // The fragments of a message, in order; empty when the message cannot be
    // cut (shorter than its header, more fragments than the sequence numbers).
    std::vector<std::vector<Byte>> fragments(const std::vector<Byte>& message) const;

private:
    // Kept as given; the chunk size is what the layer uses of it.
    [[maybe_unused]] const u32 report_length_;
    const u32 header_length_;
    const u32 chunk_;

    std::mutex reassembly_mutex;
    std::vector<Byte> buffer;
    u32 expected_sequence = 0;

    // Counts fast disconnects; shared with the writes under way, which may
    // outlive the layer.
    const std::shared_ptr<std::atomic<u64>> links;

    // The end of the last message written, taken by the next one.
    std::mutex write_mutex;
    future<void> last_written;
};

} // namespace tarnic
