#pragma once

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Per-key lighting, feature 0x8081: colours of lighting zones written one
// report at a time (zones with their own colours, runs of zones, ranges,
// zones of one colour, caller-packed delta data) and a frame end that closes
// a set of writes; each write synchronously, asynchronously, or as the bytes
// of its request. Keeps nothing and splits nothing.
class IFeature8081PerKeyLighting {
public:
    struct RgbZone {
        u8 zoneId = 0;
        u8 red = 0;
        u8 green = 0;
        u8 blue = 0;
    };

    struct Rgb {
        u8 red = 0;
        u8 green = 0;
        u8 blue = 0;
    };

    struct ConsecutiveRgbZones {
        u8 firstZoneId = 0;
        std::vector<Rgb> colors;
    };

    struct RgbZoneRange {
        u8 firstZoneId = 0;
        std::array<Byte, 4> rangeData{};
    };

    struct RgbZonesSingleValue {
        u8 red = 0;
        u8 green = 0;
        u8 blue = 0;
        std::vector<u8> zoneIds;
    };

    using Block = std::array<Byte, 16>;

    virtual ~IFeature8081PerKeyLighting() = default;

    // Functions 1 to 6 always carry 16 parameter bytes, the caller's data
    // first and zeros after it. A list longer than one report carries (4
    // zones, 5 colours, 3 ranges, 13 zone ids) is refused with
    // Kxp20InvalidArgument: the synchronous form answers false, the
    // asynchronous one a failed future, the command form no bytes.

    // Function 0 with bytes 0 and 1 of the block; the reply's 16 bytes
    // replace the whole block.
    virtual bool GetInfo(Block& block) = 0;

    // Synchronous: false with the thread's last error; 2 for a short reply,
    // 87 when the reply does not echo the first zone.
    virtual bool SetIndividualRgbZones(std::vector<RgbZone> zones) = 0;
    virtual bool SetConsecutiveRgbZones(ConsecutiveRgbZones zones) = 0;
    virtual bool SetConsecutiveRgbZonesDeltaCompression_5bit(const Block& block) = 0;
    virtual bool SetConsecutiveRgbZonesDeltaCompression_4bit(ConsecutiveRgbZones zones) = 0;
    virtual bool SetRangeRgbZones(std::vector<RgbZoneRange> ranges) = 0;
    // Refuses an empty list: it has no zone to compare the echo with.
    virtual bool SetRgbZonesSingleValue(RgbZonesSingleValue zones) = 0;
    virtual bool FrameEnd(u8 value, u16 first, u16 second) = 0;

    // Complete when the reply has arrived, whatever it holds.
    virtual future<void> SetIndividualRgbZones_Async(std::vector<RgbZone> zones) = 0;
    virtual future<void> SetConsecutiveRgbZones_Async(ConsecutiveRgbZones zones) = 0;
    virtual future<void> SetConsecutiveRgbZonesDeltaCompression_5bit_Async(const Block& block) = 0;
    virtual future<void>
    SetConsecutiveRgbZonesDeltaCompression_4bit_Async(ConsecutiveRgbZones zones) = 0;
    virtual future<void> SetRangeRgbZones_Async(std::vector<RgbZoneRange> ranges) = 0;
    virtual future<void> SetRgbZonesSingleValue_Async(RgbZonesSingleValue zones) = 0;
    virtual future<void> FrameEnd_Async(u8 value, u16 first, u16 second) = 0;

    // The whole request, not sent; empty when the device is gone.
    virtual std::vector<Byte> SetIndividualRgbZones_Command(std::vector<RgbZone> zones) = 0;
    virtual std::vector<Byte> SetConsecutiveRgbZones_Command(ConsecutiveRgbZones zones) = 0;
    virtual std::vector<Byte>
    SetConsecutiveRgbZonesDeltaCompression_5bit_Command(const Block& block) = 0;
    virtual std::vector<Byte>
    SetConsecutiveRgbZonesDeltaCompression_4bit_Command(ConsecutiveRgbZones zones) = 0;
    virtual std::vector<Byte> SetRangeRgbZones_Command(std::vector<RgbZoneRange> ranges) = 0;
    virtual std::vector<Byte> SetRgbZonesSingleValue_Command(RgbZonesSingleValue zones) = 0;
    virtual std::vector<Byte> FrameEnd_Command(u8 value, u16 first, u16 second) = 0;
};

class Feature8081PerKeyLighting : public Feature,
                                  public IFeature8081PerKeyLighting,
                                  public FeatureCreator<Feature8081PerKeyLighting> {
public:
    static constexpr u32 kFeatureId = 0x8081;

    Feature8081PerKeyLighting(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                              u32 protocol_kind);
    ~Feature8081PerKeyLighting() override;

    bool GetInfo(Block& block) override;

    bool SetIndividualRgbZones(std::vector<RgbZone> zones) override;
    bool SetConsecutiveRgbZones(ConsecutiveRgbZones zones) override;
    bool SetConsecutiveRgbZonesDeltaCompression_5bit(const Block& block) override;
    bool SetConsecutiveRgbZonesDeltaCompression_4bit(ConsecutiveRgbZones zones) override;
    bool SetRangeRgbZones(std::vector<RgbZoneRange> ranges) override;
    bool SetRgbZonesSingleValue(RgbZonesSingleValue zones) override;
    bool FrameEnd(u8 value, u16 first, u16 second) override;

    future<void> SetIndividualRgbZones_Async(std::vector<RgbZone> zones) override;
    future<void> SetConsecutiveRgbZones_Async(ConsecutiveRgbZones zones) override;
    future<void> SetConsecutiveRgbZonesDeltaCompression_5bit_Async(const Block& block) override;
    future<void>
    SetConsecutiveRgbZonesDeltaCompression_4bit_Async(ConsecutiveRgbZones zones) override;
    future<void> SetRangeRgbZones_Async(std::vector<RgbZoneRange> ranges) override;
    future<void> SetRgbZonesSingleValue_Async(RgbZonesSingleValue zones) override;
    future<void> FrameEnd_Async(u8 value, u16 first, u16 second) override;

    std::vector<Byte> SetIndividualRgbZones_Command(std::vector<RgbZone> zones) override;
    std::vector<Byte> SetConsecutiveRgbZones_Command(ConsecutiveRgbZones zones) override;
    std::vector<Byte>
    SetConsecutiveRgbZonesDeltaCompression_5bit_Command(const Block& block) override;
    std::vector<Byte>
    SetConsecutiveRgbZonesDeltaCompression_4bit_Command(ConsecutiveRgbZones zones) override;
    std::vector<Byte> SetRangeRgbZones_Command(std::vector<RgbZoneRange> ranges) override;
    std::vector<Byte> SetRgbZonesSingleValue_Command(RgbZonesSingleValue zones) override;
    std::vector<Byte> FrameEnd_Command(u8 value, u16 first, u16 second) override;

private:
    // The three forms of one write, over its parameters (nothing: refused).
    bool send(u32 function, const std::optional<std::vector<Byte>>& parameters,
              std::vector<Byte>& payload);
    future<void> send_async(u32 function, const std::optional<std::vector<Byte>>& parameters,
                            const char* job_name);
    std::vector<Byte> command(u32 function, const std::optional<std::vector<Byte>>& parameters);
};

} // namespace tarnic
