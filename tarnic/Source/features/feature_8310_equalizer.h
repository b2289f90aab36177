#pragma once

#include <memory>
#include <vector>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_helpers.h"
#include "features/feature_registry.h"

namespace tarnic {

// A headset's equalizer: the band count and information bytes, the bands'
// 16-bit frequencies from a start band, one signed gain byte per band, and
// a two-state switch. Values pass through unscaled.
class IFeature8310Equalizer {
public:
    struct EqualizerInfo {
        u32 bandCount = 0;
        u32 byte1 = 0;
        u32 byte2 = 0;
        u8 byte3 = 0;
        u8 byte4 = 0;
    };

    virtual ~IFeature8310Equalizer() = default;
    // Function 0, cacheable: bytes 0 to 4.
    virtual bool GetInfo(EqualizerInfo& info) = 0;
    // GetInfo, then function 1 (cacheable) with the start band: as many
    // frequencies from it as the bands and the reply hold. The vector is
    // replaced; a start band outside the bands answers false without the
    // second request.
    virtual bool GetBandFrequencies(int startBand, std::vector<u32>& frequencies) = 0;
    // GetInfo, then function 2: one gain per band the reply holds, appended.
    virtual bool GetBandGains(std::vector<int>& gains) = 0;
    // Function 3 with the lead byte and the low byte of each gain, unchecked:
    // a request of more than one long report fails in the write.
    virtual bool SetBandGains(const u8& leadByte, const std::vector<int>& gains) = 0;
    // Function 4: byte 0.
    virtual bool GetSwitch(u32& value) = 0;
    // Function 5 with 0 or 1; any other value is refused with last error 46.
    virtual bool SetSwitch(const u32& value) = 0;
};

class Feature8310Equalizer : public Feature,
                             public IFeature8310Equalizer,
                             public FeatureCreator<Feature8310Equalizer> {
public:
    static constexpr u32 kFeatureId = 0x8310;

    Feature8310Equalizer(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                         u32 protocol_kind);
    ~Feature8310Equalizer() override;

    bool GetInfo(EqualizerInfo& info) override;
    bool GetBandFrequencies(int startBand, std::vector<u32>& frequencies) override;
    bool GetBandGains(std::vector<int>& gains) override;
    bool SetBandGains(const u8& leadByte, const std::vector<int>& gains) override;
    bool GetSwitch(u32& value) override;
    bool SetSwitch(const u32& value) override;

    // Asks the root once, and again after a failed attempt; 0xFF until a
    // version was read.
    u32 feature_version() override;

private:
    features::OwnVersion version_;
};

} // namespace tarnic
