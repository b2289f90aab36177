#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// RPM indicator, feature 0x807A: the row of LEDs of a wheel that shows engine
// revolutions. Its description, its LED information bytes, its mode, its LED
// thresholds in the value encoding the device announces, and three RPM
// values.
class IIFeature807ARpmIndicator {
public:
    // The indicator mode; the device defines the values. Mode 0 is the one the
    // driver sets before it writes LED thresholds.
    enum class mode : Byte {};

    class Report {
    public:
        virtual void OnRPMModeChanged(mode /*mode*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature807ARpmIndicator() = default;

    // Every operation is a synchronous request: true on success, false with
    // the thread's last error set. Outputs are written only on success; null
    // outputs are skipped. Must not run on a must-not-block thread.

    // Function 0: payload bytes 0 (value kind), 1 (info byte) and 2 (LED
    // information count). Keeps the count, and the value kind when
    // `value_kind` is given.
    virtual bool GetInfo(u8* value_kind, u32* info, u32* led_count) = 0;
    // Function 1: the first LED-count bytes of the reply (the count is read
    // with function 0 first when it is not known yet). False, with `out` as it
    // was, when the reply holds fewer bytes than the count.
    virtual bool GetLedInfo(std::vector<Byte>& out) = 0;
    // Function 2. A null `m` fails without a request.
    virtual bool GetMode(mode* m) = 0;
    // Function 3 with the mode; `result` receives reply byte 0 when given.
    virtual bool SetMode(mode m, u8* result) = 0;
    // Function 4 with the first index and the count; the reply's values,
    // decoded by the kept value kind (read with function 0 afterwards when not
    // known yet). Fails when the device announces no known value kind.
    virtual bool GetLedThresholds(u8 first, u8 count, std::vector<u32>& values) = 0;
    // Function 5: the first index and the count, then the values packed by
    // the kept value kind (read with function 0 first when not known yet).
    // Nothing is sent without a known value kind, nor for packed values longer
    // than one report carries (Kxp20InvalidArgument).
    virtual bool SetLedThresholds(u8 first, u8 count, const std::vector<u32>& values) = 0;
    // Function 6: the low 16 bits of each value, most significant byte first.
    virtual bool SetRpm(u32 first, u32 second, u32 third) = 0;
    // Function 7: three big-endian 16-bit values.
    virtual bool GetRpm(u32* first, u32* second, u32* third) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature807ARpmIndicator : public IIFeature807ARpmIndicator,
                                 public Producer<IIFeature807ARpmIndicator::Report> {
public:
    ~IFeature807ARpmIndicator() override = default;
};

class Feature807ARpmIndicator : public Feature,
                                public IFeature807ARpmIndicator,
                                public FeatureCreator<Feature807ARpmIndicator> {
public:
    static constexpr u32 kFeatureId = 0x807A;

    Feature807ARpmIndicator(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                            u32 protocol_kind);
    ~Feature807ARpmIndicator() override;

    bool GetInfo(u8* value_kind, u32* info, u32* led_count) override;
    bool GetLedInfo(std::vector<Byte>& out) override;
    bool GetMode(mode* m) override;
    bool SetMode(mode m, u8* result) override;
    bool GetLedThresholds(u8 first, u8 count, std::vector<u32>& values) override;
    bool SetLedThresholds(u8 first, u8 count, const std::vector<u32>& values) override;
    bool SetRpm(u32 first, u32 second, u32 third) override;
    bool GetRpm(u32* first, u32* second, u32* third) override;

    // Mode changes: event 0, payload byte 0.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;

private:
    // The kept value kind, read with GetInfo first when not known yet. A
    // kind outside 1 to 3 fails, with GetInfo's error when that read failed.
    bool known_value_kind(u8& kind);

    // Filled on first need and kept; atomic because callers of any thread
    // may fill them at once.
    std::atomic<u8> value_kind_{0};
    std::atomic<u32> led_count_{0};
};

} // namespace tarnic
