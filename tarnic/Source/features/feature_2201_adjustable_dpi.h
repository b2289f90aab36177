#pragma once

#include <memory>
#include <vector>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_helpers.h"
#include "features/feature_registry.h"

namespace tarnic {

// Adjustable DPI, feature 0x2201: the sensors, the DPI values each supports,
// a sensor's current and default DPI, and the DPI write, optionally clamped
// to the supported range. Reads its own version through the root feature:
// the write's form depends on it.
class IFeature2201AdjustableDPI {
public:
    virtual ~IFeature2201AdjustableDPI() = default;

    // Synchronous requests: false with the thread's last error (2 for a
    // short payload, 56 for a reply that does not fit the sensor asked for).
    // Outputs are required.

    // Function 0, cacheable: payload byte 0.
    virtual bool GetSensorCount(u32* count) = 0;
    // Function 1 with the sensor, cacheable: the DPI values up to a zero
    // entry; an entry 0xE0 nn is the step nn. `dpis` is emptied and `step`
    // set to 0 first; values read before a fault stay in the list.
    virtual bool GetSensorDpiList(std::vector<u16>& dpis, u32* step, u8 sensor) = 0;
    // Function 2 with the sensor: payload bytes 1-2; `dpi` is 0 first.
    virtual bool GetSensorDpi(u16* dpi, u8 sensor) = 0;
    // The same request, cacheable: payload bytes 3-4, missing bytes read 0;
    // `dpi` is 0 first.
    virtual bool GetDefaultSensorDpi(u16* dpi, u8 sensor) = 0;
    // Function 3: sensor and DPI, and `extra` from version 2 on (and while
    // the version is unknown).
    virtual bool SetSensorDpi(u16 dpi, u8 sensor, u8 extra) = 0;
    // The DPI clamped to the sensor's first and last listed values; a sensor
    // without listed values fails with 56 and nothing is sent.
    virtual bool SetSensorDpiClamped(u16 dpi, u8 sensor, u8 extra) = 0;
};

class Feature2201AdjustableDPI : public Feature,
                                 public FeatureCreator<Feature2201AdjustableDPI>,
                                 public IFeature2201AdjustableDPI {
public:
    static constexpr u32 kFeatureId = 0x2201;

    Feature2201AdjustableDPI(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                             u32 protocol_kind);
    ~Feature2201AdjustableDPI() override;

    bool GetSensorCount(u32* count) override;
    bool GetSensorDpiList(std::vector<u16>& dpis, u32* step, u8 sensor) override;
    bool GetSensorDpi(u16* dpi, u8 sensor) override;
    bool GetDefaultSensorDpi(u16* dpi, u8 sensor) override;
    bool SetSensorDpi(u16 dpi, u8 sensor, u8 extra) override;
    bool SetSensorDpiClamped(u16 dpi, u8 sensor, u8 extra) override;

    // The version the root feature reports for 0x2201, read while none is
    // kept; 255 while it cannot be read. Blocks while it reads.
    u32 feature_version() override;

private:
    features::OwnVersion version;
};

} // namespace tarnic
