#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// RPM LED pattern, feature 0x807B: the stored LED patterns of a wheel's RPM
// indicator, each with an attribute byte, one value per LED in the value
// encoding the device announces, and a name. Keeps nothing between calls.
class IIFeature807BRpmLedPattern {
public:
    // Function 0's five bytes: two index counts (an index above their sum is
    // refused), the longest name, the value kind (1 24-bit, 2 8-bit, 3 1-bit
    // values; any other: no pattern can be read or written) and the number
    // of LED values of a pattern.
    using Description = std::array<Byte, 5>;

    virtual ~IIFeature807BRpmLedPattern() = default;

    // Synchronous requests: false with the thread's last error when a request
    // fails; the feature's own refusals (arguments, value kind, a short
    // reply) leave the last error as it was. Required outputs: a null one
    // fails without a request. Every operation but GetInfo and
    // GetPatternName reads the description first.

    // Function 0, cacheable.
    virtual bool GetInfo(Description* description) = 0;
    // Function 1 with the index (not checked): the attribute, and the LED
    // values appended to `values`. An unknown value kind fails after the
    // attribute is stored.
    virtual bool GetPattern(u8 index, u8* attribute, std::vector<u32>& values) = 0;
    // Function 2: the index, the attribute, the packed values. A list longer
    // than the device's output report fails in the write.
    virtual bool SetPattern(u8 index, u8 attribute, const std::vector<u32>& values) = 0;
    // Function 3 with the index (not checked): the name, as many bytes as
    // reply byte 1 says, of those the reply holds.
    virtual bool GetPatternName(u8 index, std::string& name) = 0;
    // Function 4: the index, the name's length, the name.
    virtual bool SetPatternName(u8 index, const std::string& name) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature807BRpmLedPattern : public IIFeature807BRpmLedPattern {
public:
    ~IFeature807BRpmLedPattern() override = default;
};

class Feature807BRpmLedPattern : public Feature,
                                 public IFeature807BRpmLedPattern,
                                 public FeatureCreator<Feature807BRpmLedPattern> {
public:
    static constexpr u32 kFeatureId = 0x807B;

    Feature807BRpmLedPattern(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                             u32 protocol_kind);
    ~Feature807BRpmLedPattern() override;

    bool GetInfo(Description* description) override;
    bool GetPattern(u8 index, u8* attribute, std::vector<u32>& values) override;
    bool SetPattern(u8 index, u8 attribute, const std::vector<u32>& values) override;
    bool GetPatternName(u8 index, std::string& name) override;
    bool SetPatternName(u8 index, const std::string& name) override;
};

} // namespace tarnic
