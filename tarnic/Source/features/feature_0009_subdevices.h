#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <vector>

#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"
#include "receiver/accessory_bus_interface.h"

namespace tarnic {

// Subdevices, feature 0x0009: the accessories that hang behind a device. Once
// the device is turned into an accessory bus, its subdevice events become
// accessory arrivals and removals on that bus.
class IIFeature0009Subdevices {
public:
    // Bits 4 to 7 of a subdevice's flags byte.
    struct SubdeviceFlags {
        bool flag4 = false;
        bool flag5 = false;
        bool flag6 = false;
        bool present = false;

        friend bool operator==(const SubdeviceFlags&, const SubdeviceFlags&) = default;
    };

    class Event {
    public:
        virtual void SubDeviceChanged(int /*subdevice_index*/, SubdeviceFlags /*flags*/) {}
        virtual ~Event() = default;
    };

    virtual ~IIFeature0009Subdevices() = default;
    // Makes the device an accessory bus and asks for the subdevices again; the
    // future holds the error when the device cannot become one.
    virtual future<void> AttachAccessoryBus() = 0;
    // Pointers may be null; on failure they are left as they were. `flags`
    // receives bits 6 and 7 of the second reply byte, in that order. Must not
    // run on a must-not-block thread.
    virtual bool GetSubdeviceInfo(u8* count, std::array<bool, 2>* flags) = 0;
    virtual bool GetSubdeviceState(u8 index, SubdeviceFlags* flags, u8* extra) = 0;
    // Asks the device to report its subdevices again.
    virtual bool Reenumerate() = 0;
    virtual future<void> Reenumerate_Async() = 0;
};

class IFeature0009Subdevices : public IIFeature0009Subdevices,
                               public Producer<IIFeature0009Subdevices::Event> {
public:
    ~IFeature0009Subdevices() override = default;
};

class Feature0009Subdevices : public Feature,
                              public Subscriber<IIAccessoryBus::Reenumerate>,
                              public IFeature0009Subdevices,
                              public FeatureCreator<Feature0009Subdevices> {
public:
    static constexpr u32 kFeatureId = 0x0009;

    Feature0009Subdevices(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature0009Subdevices() override;

    future<void> AttachAccessoryBus() override;
    bool GetSubdeviceInfo(u8* count, std::array<bool, 2>* flags) override;
    bool GetSubdeviceState(u8 index, SubdeviceFlags* flags, u8* extra) override;
    bool Reenumerate() override;
    future<void> Reenumerate_Async() override;

    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
    void onReenumerate() override;

    static SubdeviceFlags decode_flags(Byte byte);

private:
    // Set once the device became an accessory bus; never cleared.
    std::atomic<bool> accessories_enabled{false};
};

} // namespace tarnic
