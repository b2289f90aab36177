#pragma once

#include <memory>
#include <vector>

#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Configuration change, feature 0x0020: a 16-bit cookie the host leaves in
// the device to recognise later that the device still holds its settings.
class IIFeature0020ConfigChange {
public:
    struct GetCookieResponse {
        u16 cookie = 0;
    };

    // A set-cookie reply that answered no request of ours, typically another
    // program's SetComplete.
    class ConfigReport {
    public:
        virtual void onCookieSet(u32 /*software_id*/, u16 /*cookie*/) {}
        virtual ~ConfigReport() = default;
    };

    virtual ~IIFeature0020ConfigChange() = default;
    // A short reply reads its missing bytes as 0.
    virtual future<GetCookieResponse> GetCookie_Async() = 0;
    virtual future<void> SetComplete_Async(u16 cookie) = 0;
    // `cookie` may be null. A reply shorter than 2 bytes fails with last
    // error CommandResponseTooShort. Must not run on a must-not-block thread.
    virtual bool GetCookie(u16* cookie) = 0;
    virtual bool SetComplete(u16 cookie) = 0;
};

class IFeature0020ConfigChange : public IIFeature0020ConfigChange,
                                 public Producer<IIFeature0020ConfigChange::ConfigReport> {
public:
    ~IFeature0020ConfigChange() override = default;
};

class Feature0020ConfigChange : public Feature,
                                public IFeature0020ConfigChange,
                                public FeatureCreator<Feature0020ConfigChange> {
public:
    static constexpr u32 kFeatureId = 0x0020;

    Feature0020ConfigChange(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                            u32 protocol_kind);
    ~Feature0020ConfigChange() override;

    future<GetCookieResponse> GetCookie_Async() override;
    future<void> SetComplete_Async(u16 cookie) override;
    bool GetCookie(u16* cookie) override;
    bool SetComplete(u16 cookie) override;

    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;

    // The first two payload bytes, big-endian; missing bytes read as 0.
    static u16 decode_cookie(const std::vector<Byte>& payload);
};

} // namespace tarnic
