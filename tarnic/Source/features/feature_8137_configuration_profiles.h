#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Configuration profiles, feature 0x8137: how many profiles the device has,
// the longest name it takes and two flags per profile; the current profile;
// profile names; and the status-change event. Keeps nothing.
class IIFeature8137ConfigurationProfiles {
public:
    class Event {
    public:
        virtual void OnStatusChanged(u8 /*first*/, u8 /*second*/) {}
        virtual ~Event() = default;
    };

    struct ProfileFlags {
        bool flag0 = false;
        bool flag1 = false;
    };
    struct CurrentProfile {
        u8 profileId = 0;
        bool flag = false;
    };
    struct ProfileName {
        u8 profileId = 0;
        std::string name;
    };

    virtual ~IIFeature8137ConfigurationProfiles() = default;

    // Synchronous requests: false with the thread's last error; a reply of
    // fewer than 2 bytes, and the refusals of SetProfileName, fail without a
    // last error of their own. Null outputs are skipped.

    // Function 0, cacheable: one flags record per profile byte present is
    // appended to `flags`.
    virtual bool GetInfo(u8* profileCount, u8* maxNameLength, std::vector<ProfileFlags>& flags) = 0;
    // Function 1.
    virtual bool GetCurrentProfile(CurrentProfile* current) = 0;
    // Function 2.
    virtual bool SetCurrentProfile(u8 profileId) = 0;
    // Function 3: the id asked for, and the name when its length is not 0.
    virtual bool GetProfileName(u8 profileId, ProfileName& name) = 0;
    // Function 4, after GetInfo: an id above the profile count or a name
    // longer than the maximum is refused. The name goes in one request.
    virtual bool SetProfileName(u8 profileId, std::string name) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature8137ConfigurationProfiles
    : public IIFeature8137ConfigurationProfiles,
      public Producer<IIFeature8137ConfigurationProfiles::Event> {
public:
    ~IFeature8137ConfigurationProfiles() override = default;
};

class Feature8137ConfigurationProfiles : public Feature,
                                         public FeatureCreator<Feature8137ConfigurationProfiles>,
                                         public IFeature8137ConfigurationProfiles {
public:
    static constexpr u32 kFeatureId = 0x8137;

    Feature8137ConfigurationProfiles(u32 feature_id, u8 feature_index,
                                     std::weak_ptr<IDevice> device, u32 protocol_kind);
    ~Feature8137ConfigurationProfiles() override;

    bool GetInfo(u8* profileCount, u8* maxNameLength, std::vector<ProfileFlags>& flags) override;
    bool GetCurrentProfile(CurrentProfile* current) override;
    bool SetCurrentProfile(u8 profileId) override;
    bool GetProfileName(u8 profileId, ProfileName& name) override;
    bool SetProfileName(u8 profileId, std::string name) override;

    // Function 0 is the status change.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
