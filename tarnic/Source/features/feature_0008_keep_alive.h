#pragma once

#include <memory>
#include <vector>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Switch and keep-alive, feature 0x0008.
class IIFeature0008SwitchAndKeepAlive {
public:
    virtual ~IIFeature0008SwitchAndKeepAlive() = default;
    // Pointers may be null; on failure they are left as they were. Must not
    // run on a must-not-block thread.
    virtual bool GetKeepAliveInfo(u16* first, u16* second) = 0;
    virtual bool SetKeepAlive(u16 value, u16* reply) = 0;
    virtual bool KeepAlive() = 0;
};

class IFeature0008SwitchAndKeepAlive : public IIFeature0008SwitchAndKeepAlive {
public:
    ~IFeature0008SwitchAndKeepAlive() override = default;
};

class Feature0008SwitchAndKeepAlive : public Feature,
                                      public IFeature0008SwitchAndKeepAlive,
                                      public FeatureCreator<Feature0008SwitchAndKeepAlive> {
public:
    static constexpr u32 kFeatureId = 0x0008;

    Feature0008SwitchAndKeepAlive(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                  u32 protocol_kind);
    ~Feature0008SwitchAndKeepAlive() override;

    bool GetKeepAliveInfo(u16* first, u16* second) override;
    bool SetKeepAlive(u16 value, u16* reply) override;
    bool KeepAlive() override;
};

} // namespace tarnic
