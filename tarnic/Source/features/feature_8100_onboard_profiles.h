#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Onboard profiles, feature 0x8100: the device's profile store as raw bytes
// (information, onboard mode, current profile, block reads, a start / chunk /
// end write) and four plain functions, with the profile-activated and
// resolution-changed events. Parses no profile and keeps nothing.
class IIFeature8100OnboardProfiles {
public:
    // A 16-bit profile number.
    enum class ProfileId : u32 {};

    class Report {
    public:
        virtual void onProfileActivated(ProfileId /*profile*/) {}
        virtual void onActiveProfileResolutionChanged(int /*resolution*/) {}
        virtual ~Report() = default;
    };

    struct OnboardProfilesInfo {
        u32 byte0 = 0;
        u32 byte1 = 0;
        u32 byte2 = 0;
        u32 byte3 = 0;
        u32 byte4 = 0;
        u32 byte5 = 0;
        u32 byte6 = 0;
        u32 word7 = 0;
        bool bits0to1Equal2 = false;
        bool bits2to3Equal2 = false;
        u32 bits4to5 = 0;
    };

    virtual ~IIFeature8100OnboardProfiles() = default;

    // Synchronous requests: false with the thread's last error, 2 for a reply
    // shorter than the operation reads; outputs are written only on success.

    // Function 0: 10 payload bytes.
    virtual bool GetInfo(OnboardProfilesInfo& info) = 0;
    // Functions 1 and 2: 1 is onboard, 2 is not.
    virtual bool SetOnboardMode(bool onboard) = 0;
    virtual bool GetOnboardMode(bool& onboard) = 0;
    // Functions 3 and 4.
    virtual bool SetCurrentProfile(u16 profile) = 0;
    virtual bool GetCurrentProfile(u32& profile) = 0;
    // Function 5: the whole payload, which must hold `count` bytes; without a
    // count, a 16-byte block.
    virtual bool ReadMemory(u16 sector, u16 offset, u8 count, std::vector<Byte>& data) = 0;
    virtual bool ReadMemory(u16 sector, u16 offset, std::vector<Byte>& data) = 0;
    // Functions 6, 7 and 8. A chunk of 1 to 16 bytes goes out padded to 16;
    // any other fails without a request and without a last error.
    virtual bool StartMemoryWrite(u16 sector, u16 offset, u16 length) = 0;
    virtual bool WriteMemoryChunk(const std::vector<Byte>& chunk, u32& reply) = 0;
    virtual bool EndMemoryWrite() = 0;
    // Functions 9 to 12.
    virtual bool SendFunction9(u16 first, u16 second) = 0;
    virtual bool ReadFunction10(u16 argument, std::vector<Byte>& payload) = 0;
    virtual bool GetFunction11(u32& value) = 0;
    virtual bool SetFunction12(u8 value) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature8100OnboardProfiles : public IIFeature8100OnboardProfiles,
                                    public Producer<IIFeature8100OnboardProfiles::Report> {
public:
    ~IFeature8100OnboardProfiles() override = default;
};

class Feature8100OnboardProfiles : public Feature,
                                   public IFeature8100OnboardProfiles,
                                   public FeatureCreator<Feature8100OnboardProfiles> {
public:
    static constexpr u32 kFeatureId = 0x8100;

    Feature8100OnboardProfiles(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                               u32 protocol_kind);
    ~Feature8100OnboardProfiles() override;

    bool GetInfo(OnboardProfilesInfo& info) override;
    bool SetOnboardMode(bool onboard) override;
    bool GetOnboardMode(bool& onboard) override;
    bool SetCurrentProfile(u16 profile) override;
    bool GetCurrentProfile(u32& profile) override;
    bool ReadMemory(u16 sector, u16 offset, u8 count, std::vector<Byte>& data) override;
    bool ReadMemory(u16 sector, u16 offset, std::vector<Byte>& data) override;
    bool StartMemoryWrite(u16 sector, u16 offset, u16 length) override;
    bool WriteMemoryChunk(const std::vector<Byte>& chunk, u32& reply) override;
    bool EndMemoryWrite() override;
    bool SendFunction9(u16 first, u16 second) override;
    bool ReadFunction10(u16 argument, std::vector<Byte>& payload) override;
    bool GetFunction11(u32& value) override;
    bool SetFunction12(u8 value) override;

    // Function 0: a profile was activated; 1: the active profile's
    // resolution changed.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
