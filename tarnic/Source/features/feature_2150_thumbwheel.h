#pragma once

#include <memory>
#include <vector>

#include "async/executors.h"
#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Thumb wheel, feature 0x2150: the wheel's description, its reporting read
// and written, wheel events, and a reporting change announced with the
// settings read again after a reporting-write reply nobody awaited.
class IIFeature2150Thumbwheel {
public:
    class Event {
    public:
        virtual void OnThumbwheelEvent(u16 /*bytes01*/, u32 /*bytes23*/, u8 /*byte4*/,
                                       bool /*byte5Bit1*/, bool /*byte5Bit2*/, bool /*byte5Bit3*/) {
        }
        // The values the re-read returned, not those of the reply.
        virtual void OnThumbwheelReportingChanged(unsigned int /*softwareId*/, u8 /*mode*/,
                                                  u8 /*byte1Bit0*/) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature2150Thumbwheel() = default;

    // Synchronous requests: false with the thread's last error (2 for a
    // short payload); outputs are written only on success and a null one is
    // skipped.

    // Function 0, at least 8 bytes.
    virtual bool GetInfo(u16* bytes01, u16* bytes23, bool* byte4Bit0, bool* byte5Bit0,
                         bool* byte5Bit1, bool* byte5Bit2, bool* byte5Bit3, u16* bytes67) = 0;
    // Function 1, at least 2 bytes. A mode other than 0 or 1 fails without a
    // last error when the mode is asked for.
    virtual bool GetReporting(u8* mode, bool* byte1Bit0, bool* byte1Bit1, bool* byte1Bit2) = 0;
    // Function 2 with the mode and the flags, after the configuration guard.
    virtual bool SetReporting(u8 mode, u8 flags) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature2150Thumbwheel : public IIFeature2150Thumbwheel,
                               public Producer<IIFeature2150Thumbwheel::Event> {
public:
    ~IFeature2150Thumbwheel() override = default;
};

class Feature2150Thumbwheel : public Feature,
                              public FeatureCreator<Feature2150Thumbwheel>,
                              public IFeature2150Thumbwheel {
public:
    static constexpr u32 kFeatureId = 0x2150;

    Feature2150Thumbwheel(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature2150Thumbwheel() override;

    bool GetInfo(u16* bytes01, u16* bytes23, bool* byte4Bit0, bool* byte5Bit0, bool* byte5Bit1,
                 bool* byte5Bit2, bool* byte5Bit3, u16* bytes67) override;
    bool GetReporting(u8* mode, bool* byte1Bit0, bool* byte1Bit1, bool* byte1Bit2) override;
    bool SetReporting(u8 mode, u8 flags) override;

    // Function 0 with at least 6 bytes: OnThumbwheelEvent.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
    // Function 2: the reporting is read again on the thread pool (this
    // thread routes that read's reply) and announced when the read succeeds.
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;

private:
    // The thread pool, for as long as the feature lives.
    weak_executor_from_this<Feature2150Thumbwheel> pool;
};

} // namespace tarnic
