#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Qkey programmable keys, feature 0x8010: two values of the device, a mode,
// and the button reports handed on whole.
class IIFeature8010Qkey {
public:
    class Report {
    public:
        // The whole event payload, unchanged.
        virtual void onButtonReport(const std::vector<Byte>& /*payload*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8010Qkey() = default;

    // Function 0, cacheable: payload byte 0.
    virtual bool GetCount(u32& count) = 0;
    // Function 1, cacheable: payload bytes 0-1, big-endian.
    virtual bool GetInfo(u32& info) = 0;
    // Function 2 with the mode; the reply is not examined.
    virtual bool SetMode(u8 mode) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature8010Qkey : public IIFeature8010Qkey, public Producer<IIFeature8010Qkey::Report> {
public:
    ~IFeature8010Qkey() override = default;
};

class Feature8010Qkey : public Feature,
                        public IFeature8010Qkey,
                        public FeatureCreator<Feature8010Qkey> {
public:
    static constexpr u32 kFeatureId = 0x8010;

    Feature8010Qkey(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                    u32 protocol_kind);
    ~Feature8010Qkey() override;

    bool GetCount(u32& count) override;
    bool GetInfo(u32& info) override;
    bool SetMode(u8 mode) override;

    // Event 0 of at least 4 bytes is a button report.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
