#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/types.h"
#include "device/enum_texts.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Device name and type, feature 0x0005: the marketing name, handed out in
// pieces, and the kind of device.
class IIFeature0005DeviceNameType {
public:
    virtual ~IIFeature0005DeviceNameType() = default;
    // Pointers may be null. Must not run on a must-not-block thread.
    virtual bool GetDeviceNameCount(u32* length) = 0;
    // Reads the whole name from the device again.
    virtual bool GetDeviceName(std::string* name) = 0;
    // The whole reply payload from `index` on.
    virtual bool GetDeviceNamePiece(u8 index, std::vector<Byte>* piece) = 0;
    virtual bool GetDeviceType(DeviceType& type) = 0;
    virtual bool GetDeviceType(u8* type) = 0;
};

class IFeature0005DeviceNameType : public IIFeature0005DeviceNameType {
public:
    ~IFeature0005DeviceNameType() override = default;
};

class Feature0005DeviceNameType : public Feature,
                                  public IFeature0005DeviceNameType,
                                  public FeatureCreator<Feature0005DeviceNameType> {
public:
    static constexpr u32 kFeatureId = 0x0005;

    Feature0005DeviceNameType(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                              u32 protocol_kind);
    ~Feature0005DeviceNameType() override;

    bool GetDeviceNameCount(u32* length) override;
    bool GetDeviceName(std::string* name) override;
    bool GetDeviceNamePiece(u8 index, std::vector<Byte>* piece) override;
    bool GetDeviceType(DeviceType& type) override;
    bool GetDeviceType(u8* type) override;

private:
    bool first_byte(u32 function_id, Byte& value);

    std::mutex name_mutex;
    // The last name GetDeviceName assembled.
    std::string name;
};

} // namespace tarnic
