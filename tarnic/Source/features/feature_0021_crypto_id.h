#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Crypto identifier, feature 0x0021: a 32-byte device identifier that can be
// regenerated.
class IIFeature0021CryptoIdentifier {
public:
    // A regenerate reply that answered no request of ours: some other party
    // regenerated the identifier.
    class RegenDetect {
    public:
        virtual void onRegenerateIdentifier(u32 /*software_id*/) {}
        virtual ~RegenDetect() = default;
    };

    virtual ~IIFeature0021CryptoIdentifier() = default;
    // Empties `identifier`, then fills it with the 32 bytes; a failure on the
    // second half leaves the first 16. Must not run on a must-not-block
    // thread.
    virtual bool GetIdentifier(std::vector<Byte>& identifier) = 0;
    virtual bool RegenerateIdentifier() = 0;
};

class IFeature0021CryptoIdentifier : public IIFeature0021CryptoIdentifier,
                                     public Producer<IIFeature0021CryptoIdentifier::RegenDetect> {
public:
    ~IFeature0021CryptoIdentifier() override = default;
};

class Feature0021CryptoIdentifier : public Feature,
                                    public IFeature0021CryptoIdentifier,
                                    public FeatureCreator<Feature0021CryptoIdentifier> {
public:
    static constexpr u32 kFeatureId = 0x0021;

    Feature0021CryptoIdentifier(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                u32 protocol_kind);
    ~Feature0021CryptoIdentifier() override;

    bool GetIdentifier(std::vector<Byte>& identifier) override;
    bool RegenerateIdentifier() override;

    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

} // namespace tarnic
