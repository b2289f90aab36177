#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Force feedback slots, feature 0x8123: force definitions downloaded into the
// device's numbered slots in four layouts, slot commands, two information
// bytes, a 16-bit value, a pair of fractions, and the event that names the
// slots whose forces expired. Encodes values; interprets none.
class IIFeature8123ForceFeedback {
public:
    class ForceNotification {
    public:
        virtual ~ForceNotification() = default;
        virtual void onExpiredForces(const std::vector<u32>& /*slots*/) {}
    };

    virtual ~IIFeature8123ForceFeedback() = default;

    // Synchronous requests: false with the thread's last error; 2 when the
    // reply is shorter than the operation reads. Null outputs are skipped.
    // Fractions are floats: signed ones go out as trunc(f * 32767) in
    // -32768..32767, unsigned ones as trunc(f * 32767) in 0..65535, byte ones
    // as trunc(f * 255) in 0..255. A NaN fraction is refused
    // (Kxp20InvalidArgument) before anything is sent.

    // Function 0: payload bytes 0 and 1.
    virtual bool GetInfo(u32* info0, u32* info1) = 0;
    // Function 1.
    virtual bool SendCommand() = 0;
    // Function 2, one layout each. The slot (required: null fails without a
    // request) goes out as its low byte and takes the slot the device
    // answered. Byte 1 is the low 4 bits of the type, the low 3 bits of the
    // option and bit 0 of the flag.
    virtual bool DownloadForceA(u32* slot, u32 type, u32 option, u8 flag, u16 a, u16 b, float c,
                                float d, u16 e, float f, u16 g) = 0;
    virtual bool DownloadForceB(u32* slot, u32 type, u32 option, u8 flag, u16 a, u16 b, float c,
                                float d, u16 e, float f, float g, u16 h, float i, u16 j,
                                float k) = 0;
    virtual bool DownloadForceC(u32* slot, u32 type, u32 option, u8 flag, u16 a, u16 b, float c,
                                float d, float e, float f, float g, float h) = 0;
    virtual bool DownloadForceD(u32* slot, u32 type, u32 option, u8 flag, u16 a, u16 b, float c,
                                float d, float e, u16 f, float g, u16 h) = 0;
    // Functions 3 and 4: need a long reply.
    virtual bool SetSlotState(u8 slot, u8 state) = 0;
    virtual bool SendSlotCommand(u8 slot) = 0;
    // Functions 5 and 6.
    virtual bool GetValue(u32* value) = 0;
    virtual bool SetValue(u16 value) = 0;
    // Functions 7 and 8: 16-bit fractions of 65535.
    virtual bool GetFractions(float* first, float* second) = 0;
    virtual bool SetFractions(float first, float second) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature8123ForceFeedback : public IIFeature8123ForceFeedback,
                                  public Producer<IIFeature8123ForceFeedback::ForceNotification> {
public:
    ~IFeature8123ForceFeedback() override = default;
};

class Feature8123ForceFeedback : public Feature,
                                 public FeatureCreator<Feature8123ForceFeedback>,
                                 public IFeature8123ForceFeedback {
public:
    static constexpr u32 kFeatureId = 0x8123;

    Feature8123ForceFeedback(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                             u32 protocol_kind);
    ~Feature8123ForceFeedback() override;

    bool GetInfo(u32* info0, u32* info1) override;
    bool SendCommand() override;
    bool DownloadForceA(u32* slot, u32 type, u32 option, u8 flag, u16 a, u16 b, float c, float d,
                        u16 e, float f, u16 g) override;
    bool DownloadForceB(u32* slot, u32 type, u32 option, u8 flag, u16 a, u16 b, float c, float d,
                        u16 e, float f, float g, u16 h, float i, u16 j, float k) override;
    bool DownloadForceC(u32* slot, u32 type, u32 option, u8 flag, u16 a, u16 b, float c, float d,
                        float e, float f, float g, float h) override;
    bool DownloadForceD(u32* slot, u32 type, u32 option, u8 flag, u16 a, u16 b, float c, float d,
                        float e, u16 f, float g, u16 h) override;
    bool SetSlotState(u8 slot, u8 state) override;
    bool SendSlotCommand(u8 slot) override;
    bool GetValue(u32* value) override;
    bool SetValue(u16 value) override;
    bool GetFractions(float* first, float* second) override;
    bool SetFractions(float first, float second) override;

    // Every event report, whatever its function, names expired slots: a
    // count, then that many slot ids.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;

private:
    bool download(u32* slot, const std::vector<Byte>& block);
};

namespace features {
// The wire forms of the fractions; `f` must not be NaN.
u16 signed_fraction(float f);
u16 unsigned_fraction(float f);
u8 byte_fraction(float f);
u16 full_fraction(float f);
} // namespace features

} // namespace tarnic
