#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Multi platform, feature 0x4531: the device's platform information, a raw
// block and indexed entries, an entry write, and the platform-change event.
// Every value is the device's and passed through. One-byte fields are
// widened without sign; 16-bit arguments go out as their low 8 bits.
class IIFeature4531MultiPlatform {
public:
    class Report {
    public:
        // Event payload bytes 0, 1 and 2.
        virtual void onPlatformChangeEvent(short /*byte0*/, short /*byte1*/, short /*byte2*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature4531MultiPlatform() = default;

    // Outputs are written together and only on success; each may be null,
    // and the request is still sent.

    // Function 0: payload bytes 0-1 big-endian with their sign (0x80 0x00 is
    // -32768), then bytes 2 to 6.
    virtual bool GetInfo(i32* bytes01, u16* byte2, u16* byte3, u16* byte4, u16* byte5,
                         u16* byte6) = 0;
    // Function 1 with the index: `block` becomes the whole payload, which
    // must hold at least 16 bytes.
    virtual bool GetBlock(u16 index, std::vector<Byte>* block) = 0;
    // Function 2 with the index: payload bytes 0 to 5.
    virtual bool GetEntry(u16 index, u16* byte0, u16* byte1, u16* byte2, u16* byte3, u16* byte4,
                          u16* byte5) = 0;
    // Function 3 with the index and the value; the reply is not examined.
    virtual bool SetEntry(u16 index, u16 value) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature4531MultiPlatform : public IIFeature4531MultiPlatform,
                                  public Producer<IIFeature4531MultiPlatform::Report> {
public:
    ~IFeature4531MultiPlatform() override = default;
};

class Feature4531MultiPlatform : public Feature,
                                 public IFeature4531MultiPlatform,
                                 public FeatureCreator<Feature4531MultiPlatform> {
public:
    static constexpr u32 kFeatureId = 0x4531;

    Feature4531MultiPlatform(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                             u32 protocol_kind);
    ~Feature4531MultiPlatform() override;

    bool GetInfo(i32* bytes01, u16* byte2, u16* byte3, u16* byte4, u16* byte5, u16* byte6) override;
    bool GetBlock(u16 index, std::vector<Byte>* block) override;
    bool GetEntry(u16 index, u16* byte0, u16* byte1, u16* byte2, u16* byte3, u16* byte4,
                  u16* byte5) override;
    bool SetEntry(u16 index, u16 value) override;

    // Every event report, whatever its function id, is a platform change; one
    // shorter than three bytes publishes nothing and leaves error 2 on the
    // routing thread.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
