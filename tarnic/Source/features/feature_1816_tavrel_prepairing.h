#pragma once

#include <memory>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// One tagged pre-pairing record: the tag byte and the bytes after it.
struct PrepairingData {
    u8 tag = 0;
    std::vector<Byte> data;
};

// Tavrel pre-pairing, feature 0x1816: moves pre-pairing data to and from the
// device. Every operation is one request and returns at once; its future
// completes when the device answers, or fails with the request's exception.
// Lengths are not checked: a block the device's output report cannot carry
// fails in the write.
class IFeature1816TavrelPrepairing {
public:
    virtual ~IFeature1816TavrelPrepairing() = default;
    // Function 0.
    virtual future<void> ControlAsync(u8 value1, u8 value2) = 0;
    // Functions 1 to 5: the block as it is.
    virtual future<void> WriteBlock1Async(std::vector<Byte> block) = 0;
    virtual future<void> WriteBlock2Async(std::vector<Byte> block) = 0;
    virtual future<void> WriteBlock3Async(std::vector<Byte> block) = 0;
    virtual future<void> WriteBlock4Async(std::vector<Byte> block) = 0;
    virtual future<void> WriteBlock5Async(std::vector<Byte> block) = 0;
    // Function 6: the tag, then the data.
    virtual future<void> SetPrepairingDataAsync(PrepairingData record) = 0;
    // Function 7: the reply, zero-filled to 16 bytes, is the tag and the data.
    virtual future<PrepairingData> GetPrepairingDataAsync(u8 tag) = 0;
};

class Feature1816TavrelPrepairing : public Feature,
                                    public FeatureCreator<Feature1816TavrelPrepairing>,
                                    public IFeature1816TavrelPrepairing {
public:
    static constexpr u32 kFeatureId = 0x1816;

    Feature1816TavrelPrepairing(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                u32 protocol_kind);
    ~Feature1816TavrelPrepairing() override;

    future<void> ControlAsync(u8 value1, u8 value2) override;
    future<void> WriteBlock1Async(std::vector<Byte> block) override;
    future<void> WriteBlock2Async(std::vector<Byte> block) override;
    future<void> WriteBlock3Async(std::vector<Byte> block) override;
    future<void> WriteBlock4Async(std::vector<Byte> block) override;
    future<void> WriteBlock5Async(std::vector<Byte> block) override;
    future<void> SetPrepairingDataAsync(PrepairingData record) override;
    future<PrepairingData> GetPrepairingDataAsync(u8 tag) override;

    // The record of a reply payload.
    static PrepairingData decode_prepairing_data(std::vector<Byte> payload);

private:
    future<void> write(u32 function, const std::vector<Byte>& parameters);
};

} // namespace tarnic
