#pragma once

#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Ratchory scroll modes 0x2110 and 0x2111 (the variant with tunable torque):
// one interface, each class on its own function ids and record length.
// Synchronous requests: false with the thread's last error (2 for a short
// reply); a null output is skipped, outputs are written only on success.
class IFeature211XRatchoryBase {
public:
    virtual ~IFeature211XRatchoryBase() = default;
    // 0x2111 function 0: bit 0 of byte 0, bytes 1-3. 0x2110 has none: false
    // without a request, the last error as it was.
    virtual bool GetCapabilities(bool* flag, u8* value1, u8* value2, u8* value3) = 0;
    // The scroll mode and its settings (0x2110 has no second setting and
    // leaves it as it was).
    virtual bool GetScrollMode(u32* mode, u8* setting1, u8* setting2) = 0;
    // Writes the mode and settings; the reply's record comes back.
    virtual bool SetScrollMode(u8 mode, u8 setting1, u8 setting2, u32* mode_out, u8* setting1_out,
                               u8* setting2_out) = 0;
};

class IFeature2110Ratchory : public IFeature211XRatchoryBase {
public:
    ~IFeature2110Ratchory() override = default;
};

class IFeature2111RatchoryWithTunableTorque : public IFeature211XRatchoryBase {
public:
    ~IFeature2111RatchoryWithTunableTorque() override = default;
};

class Feature2110Ratchory : public Feature,
                            public IFeature2110Ratchory,
                            public FeatureCreator<Feature2110Ratchory> {
public:
    static constexpr u32 kFeatureId = 0x2110;

    Feature2110Ratchory(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature2110Ratchory() override;

    bool GetCapabilities(bool* flag, u8* value1, u8* value2, u8* value3) override;
    bool GetScrollMode(u32* mode, u8* setting1, u8* setting2) override;
    bool SetScrollMode(u8 mode, u8 setting1, u8 setting2, u32* mode_out, u8* setting1_out,
                       u8* setting2_out) override;
};

class Feature2111RatchoryWithTunableTorque
    : public Feature,
      public IFeature2111RatchoryWithTunableTorque,
      public FeatureCreator<Feature2111RatchoryWithTunableTorque> {
public:
    static constexpr u32 kFeatureId = 0x2111;

    Feature2111RatchoryWithTunableTorque(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind);
    ~Feature2111RatchoryWithTunableTorque() override;

    bool GetCapabilities(bool* flag, u8* value1, u8* value2, u8* value3) override;
    bool GetScrollMode(u32* mode, u8* setting1, u8* setting2) override;
    bool SetScrollMode(u8 mode, u8 setting1, u8 setting2, u32* mode_out, u8* setting1_out,
                       u8* setting2_out) override;
};

} // namespace tarnic
