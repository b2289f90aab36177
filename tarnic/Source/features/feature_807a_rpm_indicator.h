#pragma once

#include <vector>

#include "async/producer.h"
#include "async/types.h"

namespace tarnic {

// RPM indicator, feature 0x807A: the row of LEDs of a wheel that shows engine
// revolutions. Declared as far as the force-feedback driver's bridge calls it.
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
    // with function 0 first when it is not known yet).
    virtual bool GetLedInfo(std::vector<Byte>& out) = 0;
    // Function 3 with the mode; `result` receives reply byte 0 when given.
    virtual bool SetMode(mode m, u8* result) = 0;
    // Function 5: the first index and the count, then the values packed by
    // the kept value kind (read with function 0 first when not known yet).
    virtual bool SetLedThresholds(u8 first, u8 count, const std::vector<u32>& values) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature807ARpmIndicator : public IIFeature807ARpmIndicator,
                                 public Producer<IIFeature807ARpmIndicator::Report> {
public:
    ~IFeature807ARpmIndicator() override = default;
};

} // namespace tarnic
