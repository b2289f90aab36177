#pragma once

#include <memory>
#include <vector>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Device reset 0x1802 and configurable device properties 0x1806: small
// synchronous requests without events. Failures leave the request's last
// error.

class IFeature1802DeviceReset {
public:
    virtual ~IFeature1802DeviceReset() = default;
    // Function 0. Its outcome is only in the last error: cleared when it
    // starts, the request's code when it failed.
    virtual void ResetDevice() = 0;
};

class Feature1802DeviceReset : public Feature,
                               public IFeature1802DeviceReset,
                               public FeatureCreator<Feature1802DeviceReset> {
public:
    static constexpr u32 kFeatureId = 0x1802;

    Feature1802DeviceReset(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature1802DeviceReset() override;

    void ResetDevice() override;
};

class IFeature1806ConfigurableDeviceProperties {
public:
    virtual ~IFeature1806ConfigurableDeviceProperties() = default;
    // Function 0, cacheable: byte 0; 0 on failure.
    virtual bool GetMaxLength(u32& maxLength) = 0;
    // Function 1: the data in chunks of 15 bytes behind their offset, each
    // chunk at the previous one's offset plus its length. Data whose last
    // chunk would start past offset 255 is refused (46) before anything is
    // sent; a failed chunk ends the write.
    virtual bool WriteData(u8 offset, std::vector<Byte> data, u32 chunkIndex) = 0;
    // Function 2: the length, at most the device's maximum (read first).
    virtual bool SetLength(u32 length) = 0;
    // Function 3.
    virtual bool SetValue(u8 value) = 0;
    // Function 4: byte0, the flag (only 1 sets it) in bit 7 of byte 1 with
    // low7 below it, 14 data bytes (missing ones sent as 0).
    virtual bool SetPropertyRecord(u8 byte0, u8 flag, u8 low7, std::vector<Byte> data) = 0;
    // Function 5 with byte0 and the flag byte: the record read back. `data`
    // gets elements 0 to 13 (grown to 14 when shorter).
    virtual bool GetPropertyRecord(u32& byte0, u8& flag, u32& low7, std::vector<Byte>& data) = 0;
};

class Feature1806ConfigurableDeviceProperties
    : public Feature,
      public IFeature1806ConfigurableDeviceProperties,
      public FeatureCreator<Feature1806ConfigurableDeviceProperties> {
public:
    static constexpr u32 kFeatureId = 0x1806;

    Feature1806ConfigurableDeviceProperties(u32 feature_id, u8 feature_index,
                                            std::weak_ptr<IDevice> device, u32 protocol_kind);
    ~Feature1806ConfigurableDeviceProperties() override;

    bool GetMaxLength(u32& maxLength) override;
    bool WriteData(u8 offset, std::vector<Byte> data, u32 chunkIndex) override;
    bool SetLength(u32 length) override;
    bool SetValue(u8 value) override;
    bool SetPropertyRecord(u8 byte0, u8 flag, u8 low7, std::vector<Byte> data) override;
    bool GetPropertyRecord(u32& byte0, u8& flag, u32& low7, std::vector<Byte>& data) override;
};

} // namespace tarnic
