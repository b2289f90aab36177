#pragma once

#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Root feature 0x0000, at index 0 of every KXP++ 2.0 and Tessaran device:
// feature lookup, the protocol check and the ping.
class IIFeature0000Root {
public:
    struct GetFeatureResponse {
        u32 index = 0;
        bool type_flag_7 = false;
        bool type_flag_6 = false;
        bool type_flag_5 = false;
        u32 version = 0;
    };
    struct TargetSwResponse {
        u32 byte0 = 0;
        u32 byte1 = 0;
    };

    virtual ~IIFeature0000Root() = default;
    // Out-parameters may be null. Must not run on a must-not-block thread.
    virtual bool GetFeature(u16 feature_id, u32* index, bool* type_flag_7, bool* type_flag_6,
                            bool* type_flag_5, u32* version, u32 kind) = 0;
    // Index 0 in the response: the device lacks the feature.
    virtual future<GetFeatureResponse> GetFeature_Async(u16 feature_id, u32 kind) = 0;
    virtual bool TargetSw(u8* byte0, u32* byte1) = 0;
    // Succeeds on a KXP++ 2.0 or Tessaran device.
    virtual future<TargetSwResponse> TargetSw_Async() = 0;
    // The device must echo `ping` in payload byte 2.
    virtual bool Ping(u8 ping) = 0;
    virtual future<void> Ping_Async(u8 ping) = 0;
    virtual bool PingReply(u8 value, u8* out0, u8* out1, u8* out2) = 0;
    // Supersedes waiting function-1 requests of the same low nibble in the
    // third parameter byte.
    virtual future<std::vector<Byte>> PingReply_Async(u8 value) = 0;
};

class IFeature0000Root : public IIFeature0000Root {
public:
    ~IFeature0000Root() override = default;
};

// The KXP++ 2.0 root; the Tessaran one differs only in the ping's parameter
// order, which it takes from the protocol kind.
class Feature0000Root : public Feature,
                        public FeatureCreator<Feature0000Root>,
                        public IFeature0000Root {
public:
    static constexpr u32 kFeatureId = 0x0000;

    Feature0000Root(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                    u32 protocol_kind);
    ~Feature0000Root() override;

    bool GetFeature(u16 feature_id, u32* index, bool* type_flag_7, bool* type_flag_6,
                    bool* type_flag_5, u32* version, u32 kind) override;
    future<GetFeatureResponse> GetFeature_Async(u16 feature_id, u32 kind) override;
    bool TargetSw(u8* byte0, u32* byte1) override;
    future<TargetSwResponse> TargetSw_Async() override;
    bool Ping(u8 ping) override;
    future<void> Ping_Async(u8 ping) override;
    bool PingReply(u8 value, u8* out0, u8* out1, u8* out2) override;
    future<std::vector<Byte>> PingReply_Async(u8 value) override;

    static GetFeatureResponse decode_get_feature(const std::vector<Byte>& payload);
    static TargetSwResponse decode_target_sw(const std::vector<Byte>& payload);
};

// The root under the Tessaran protocol kind; everything is the base's.
class Feature0000TessaranRoot : public Feature0000Root,
                                public FeatureCreator<Feature0000TessaranRoot> {
public:
    Feature0000TessaranRoot(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                            u32 protocol_kind);
    ~Feature0000TessaranRoot() override;
};

} // namespace tarnic
