#include "features/feature_2150_thumbwheel.h"

#include <memory>
#include <utility>

#include "async/continuation.h"
#include "features/feature_helpers.h"
#include "features/out_parameters.h"

namespace tarnic {

namespace {

using namespace features;
using Thumbwheel = IIFeature2150Thumbwheel;

const PlainOperation k2150GetInfo{0, kPlainRequest, 8};
const PlainOperation kGetReporting{1, kPlainRequest, 2};
const PlainOperation kSetReporting{2, kPlainRequest, 0, ShortPayload::Error, true};
constexpr u32 kReportingWrite = 2;

const PlainEvent kThumbwheelEvent{FunctionFilter::only(0), 6, ShortPayload::Silent,
                                  "Feature2150Thumbwheel::Event::OnThumbwheelEvent"};
constexpr const char* kReportingChanged =
    "Feature2150Thumbwheel::Event::OnThumbwheelReportingChanged";

} // namespace

TARNIC_REGISTER_FEATURE(Feature2150Thumbwheel, IFeature2150Thumbwheel,
                        Feature2150Thumbwheel::kFeatureId, kKxp20);

Feature2150Thumbwheel::Feature2150Thumbwheel(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind),
      pool(threadpool_executor(), this) {}

Feature2150Thumbwheel::~Feature2150Thumbwheel() = default;

bool Feature2150Thumbwheel::GetInfo(u16* bytes01, u16* bytes23, bool* byte4Bit0, bool* byte5Bit0,
                                    bool* byte5Bit1, bool* byte5Bit2, bool* byte5Bit3,
                                    u16* bytes67) {
    return run(*this, k2150GetInfo, {}, [&](const Bytes& p) {
        store(bytes01, be16_at(p, 0));
        store(bytes23, be16_at(p, 2));
        store(byte4Bit0, bit(p[4], 0));
        store(byte5Bit0, bit(p[5], 0));
        store(byte5Bit1, bit(p[5], 1));
        store(byte5Bit2, bit(p[5], 2));
        store(byte5Bit3, bit(p[5], 3));
        store(bytes67, be16_at(p, 6));
    });
}

bool Feature2150Thumbwheel::GetReporting(u8* mode, bool* byte1Bit0, bool* byte1Bit1,
                                         bool* byte1Bit2) {
    bool valid = true;
    const bool answered = run(*this, kGetReporting, {}, [&](const Bytes& p) {
        if (mode) {
            if (p[0] > 1) {
                valid = false;
                return;
            }
            *mode = p[0];
        }
        store(byte1Bit0, bit(p[1], 0));
        store(byte1Bit1, bit(p[1], 1));
        store(byte1Bit2, bit(p[1], 2));
    });
    return answered && valid;
}

bool Feature2150Thumbwheel::SetReporting(u8 mode, u8 flags) {
    return run(*this, kSetReporting, {mode, flags});
}

void Feature2150Thumbwheel::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    publish<Thumbwheel::Event>(*this, kThumbwheelEvent, function_id, payload, [](const Bytes& p) {
        const u16 bytes01 = be16_at(p, 0);
        const u32 bytes23 = be16_at(p, 2);
        const u8 byte4 = p[4];
        const bool bit1 = bit(p[5], 1), bit2 = bit(p[5], 2), bit3 = bit(p[5], 3);
        return [=](Thumbwheel::Event* s) {
            s->OnThumbwheelEvent(bytes01, bytes23, byte4, bit1, bit2, bit3);
        };
    });
}

void Feature2150Thumbwheel::handleUnexpectedResponse(u32 function_id, u32 software_id,
                                                     const std::vector<Byte>& /*payload*/) {
    if (function_id != kReportingWrite) return;
    // Weakly: a feature gone before the job runs publishes nothing.
    std::weak_ptr<Feature> weak = weak_from_this();
    try {
        async(
            pool,
            [weak, software_id] {
                auto self = std::dynamic_pointer_cast<Feature2150Thumbwheel>(weak.lock());
                if (!self) return;
                IFeature2150Thumbwheel& wheel = *self;
                u8 mode = 0;
                bool bit0 = false;
                if (!wheel.GetReporting(&mode, &bit0, nullptr, nullptr)) return;
                const u8 byte1Bit0 = bit0 ? 1 : 0;
                wheel.notify(
                    [software_id, mode, byte1Bit0](Thumbwheel::Event* s) {
                        s->OnThumbwheelReportingChanged(software_id, mode, byte1Bit0);
                    },
                    kReportingChanged);
            },
            "")
            .ignore();
    } catch (const std::exception&) {
        // Being destroyed (no owner left) or the pool refused: nothing to
        // announce.
    }
}

} // namespace tarnic
