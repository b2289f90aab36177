#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Gestures, feature 0x6500: the device's gesture information, and its event
// reports split into tap, scroll, swipe, zoom and rotate events. The swipe
// direction and the running zoom and rotate values carry over from report
// to report for the object's life. The decoder writes a few diagnostic lines
// to standard output.
class IIFeature6500Gestures {
public:
    class Report {
    public:
        // The 16-bit code as the device sends it; the decoder acts on these.
        enum GestureId : u32 {
            Tap7101 = 0x7101,
            Scroll7801 = 0x7801,
            Scroll7802 = 0x7802,
            Swipe7902 = 0x7902,
            Swipe7903 = 0x7903,
            Swipe7904 = 0x7904,
            Swipe7A41 = 0x7A41,
            Zoom7B02 = 0x7B02,
            Rotate7C02 = 0x7C02,
        };
        // The 4-bit type of a sub-record, passed on as it came.
        enum EventType : u32 {
            Start = 1,
            Progress = 2,
            End = 3,
        };
        enum Direction : u32 {
            None = 0,
            Up = 1,
            Down = 2,
            Left = 3,
            Right = 4,
        };

        virtual void OnGestureScrollEvent(GestureId /*gesture*/, EventType /*eventType*/,
                                          int /*dx*/, int /*dy*/, int /*byte4*/) {}
        // `zero1` and `zero2` are always 0.
        virtual void OnGestureZoomEvent(GestureId /*gesture*/, EventType /*eventType*/,
                                        int /*zero1*/, int /*zero2*/, int /*startValue*/,
                                        int /*currentValue*/) {}
        virtual void OnGestureTapEvent(GestureId /*gesture*/, EventType /*eventType*/) {}
        virtual void OnGestureSwipeEvent(GestureId /*gesture*/, EventType /*eventType*/, int /*dx*/,
                                         int /*dy*/, int /*byte4*/, Direction /*direction*/) {}
        virtual void OnGestureRotateEvent(GestureId /*gesture*/, EventType /*eventType*/,
                                          int /*zero1*/, int /*zero2*/, int /*startValue*/,
                                          int /*currentValue*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature6500Gestures() = default;
};

class IFeature6500Gestures : public IIFeature6500Gestures,
                             public Producer<IIFeature6500Gestures::Report> {
public:
    ~IFeature6500Gestures() override = default;

    // A required output that is null: false, nothing sent, the last error
    // untouched. Outputs are written only on success.

    // Function 0, cacheable: payload byte 0.
    virtual bool GetGestureCount(u32* count) = 0;
    // Function 1 with the index and 0x00, cacheable: bytes 0-1 and 2-3 as
    // signed big-endian values, byte 4.
    virtual bool GetGestureInfo(Byte index, i32* bytes01, i32* bytes23, i32* byte4) = 0;
    // Function 2 with the gesture big-endian: payload byte 2. `value` may be
    // null.
    virtual bool GetGestureValue(u16 gesture, u16* value) = 0;
    // Function 3 with the gesture big-endian and the value.
    virtual bool SetGestureValue(u16 gesture, Byte value) = 0;
    // Function 4 with both big-endian: the payload from byte 4 on.
    virtual bool GetGestureData(u16 first, u16 second, std::vector<Byte>* data) = 0;
    // Send nothing.
    virtual bool ReservedOperation1() = 0;
    virtual bool ReservedOperation2() = 0;
    // The event decoder, which the device core calls for the feature's event
    // reports; a client may feed it a payload too, but not while the device
    // routes reports.
    virtual void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) = 0;
};

class Feature6500Gestures : public Feature,
                            public IFeature6500Gestures,
                            public FeatureCreator<Feature6500Gestures> {
public:
    static constexpr u32 kFeatureId = 0x6500;

    Feature6500Gestures(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature6500Gestures() override;

    bool GetGestureCount(u32* count) override;
    bool GetGestureInfo(Byte index, i32* bytes01, i32* bytes23, i32* byte4) override;
    bool GetGestureValue(u16 gesture, u16* value) override;
    bool SetGestureValue(u16 gesture, Byte value) override;
    bool GetGestureData(u16 first, u16 second, std::vector<Byte>* data) override;
    bool ReservedOperation1() override;
    bool ReservedOperation2() override;
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;

private:
    void decode(u32 code, u32 type, const std::vector<Byte>& data);

    // Written only by the decoder.
    i32 swipeDirection = 0;
    i32 zoomStart = 0;
    i32 zoomCurrent = 0;
    i32 rotateStart = 0;
    i32 rotateCurrent = 0;
};

} // namespace tarnic
