#pragma once

#include <memory>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Per-key lighting, feature 0x8080: the colours of a keyboard's keys, read
// and written in chunks of 14 keys per request, one colour for every key of a
// key set, and the flush that commits them. Every request names its key set
// by a 16-bit selector. No events; keeps nothing.
class IFeature8080PerKeyLighting {
public:
    struct Info {
        u16 flags = 0;
        u16 value1 = 0;
        u16 value2 = 0;
    };

    struct KeyInfo {
        i32 keyCount = 0;
        u8 extra1 = 0;
        u8 extra2 = 0;
        u8 extra3 = 0;
    };

    // One key entry, as on the wire; key id 0 is an empty entry.
    struct KeyColor {
        u8 keyId = 0;
        u8 red = 0;
        u8 green = 0;
        u8 blue = 0;
    };

    virtual ~IFeature8080PerKeyLighting() = default;

    // Synchronous requests: false with the thread's last error; outputs are
    // written only on success.

    // Function 0. One model reports bit 1 of the flags cleared.
    virtual bool GetInfo(Info& info) = 0;
    // Function 1.
    virtual bool GetKeyInfo(u16 selector, KeyInfo& info) = 0;
    // Function 1, then function 2 per chunk of 14 keys. The list is cleared
    // once the key count is known and keeps the entries of the chunks read
    // before a failure; empty entries are dropped.
    virtual bool GetKeyColors(u16 selector, u8 mode, std::vector<KeyColor>& keys) = 0;
    virtual bool GetKeyColors(u16 selector, std::vector<KeyColor>& keys) = 0;
    // Function 3 per chunk of 14 keys, in list order; the first failed chunk
    // ends the write. An empty list still sends one chunk of no keys.
    virtual bool SetKeyColors(u16 selector, std::vector<KeyColor> keys) = 0;
    // Function 4.
    virtual bool SetAllKeysToColor(u16 selector, u8 red, u8 green, u8 blue) = 0;
    // Function 5, with or without the persistence byte.
    virtual bool Flush(u8 persistence) = 0;
    virtual bool Flush() = 0;
    // The chunks of SetKeyColors, each queued when the one before it
    // succeeded; completes after the last one, or with the first failure.
    virtual future<void> SetKeyColorsAsync(u16 selector, std::vector<KeyColor> keys) = 0;
    // A newer call for the same selector replaces one still waiting in the
    // queue, which then fails with RequestCancelled.
    virtual future<void> SetAllKeysToColorAsync(u16 selector, u8 red, u8 green, u8 blue) = 0;
    virtual future<void> FlushAsync(u8 persistence) = 0;
    virtual future<void> FlushAsync() = 0;
};

class Feature8080PerKeyLighting : public Feature,
                                  public IFeature8080PerKeyLighting,
                                  public FeatureCreator<Feature8080PerKeyLighting> {
public:
    static constexpr u32 kFeatureId = 0x8080;

    Feature8080PerKeyLighting(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                              u32 protocol_kind);
    ~Feature8080PerKeyLighting() override;

    bool GetInfo(Info& info) override;
    bool GetKeyInfo(u16 selector, KeyInfo& info) override;
    bool GetKeyColors(u16 selector, u8 mode, std::vector<KeyColor>& keys) override;
    bool GetKeyColors(u16 selector, std::vector<KeyColor>& keys) override;
    bool SetKeyColors(u16 selector, std::vector<KeyColor> keys) override;
    bool SetAllKeysToColor(u16 selector, u8 red, u8 green, u8 blue) override;
    bool Flush(u8 persistence) override;
    bool Flush() override;
    future<void> SetKeyColorsAsync(u16 selector, std::vector<KeyColor> keys) override;
    future<void> SetAllKeysToColorAsync(u16 selector, u8 red, u8 green, u8 blue) override;
    future<void> FlushAsync(u8 persistence) override;
    future<void> FlushAsync() override;

private:
    struct Chain;
    // The keys to send for the selector: on one model only key ids 1 and 2
    // of selector 64.
    std::vector<KeyColor> filtered(u16 selector, std::vector<KeyColor> keys);
    static void send_next(const std::shared_ptr<Feature>& self, std::shared_ptr<Chain> chain);
};

} // namespace tarnic
