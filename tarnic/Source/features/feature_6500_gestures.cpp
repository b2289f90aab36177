/*
 * Sends the requests of feature 0x6500 and turns the device's event reports into gesture
 * callbacks. The request methods pack their parameters and give run an operation and, where there
 * is a result, a reader that fills the outputs. Reports take another path: handleFeatureReport
 * walks the sub-records of a payload and passes them to decode, which chooses the callback by
 * code. Swipe, zoom and rotate events also draw on members set by earlier reports, so reports have
 * to be decoded one at a time and in the order they arrive.
 */
#include "features/feature_6500_gestures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using GesturesReport = IIFeature6500Gestures::Report;

// In the first three operations the last number is one more than the highest payload byte the
// matching reader indexes: 1 for p[0], 5 for p[4], 3 for p[2]. Those readers make no size check of
// their own, so keep the number in step with them.
const PlainOperation k6500GetCount{0, kCacheableRequest, 1};
const PlainOperation k6500GetInfo{1, kCacheableRequest, 5};
const PlainOperation k6500GetValue{2, kPlainRequest, 3};
const PlainOperation k6500SetValue{3};
const PlainOperation kGetData{4, kPlainRequest, 1};

constexpr const char* kTapJob = "Feature6500Gestures::Report::OnGestureTapEvent";
constexpr const char* kScrollJob = "Feature6500Gestures::Report::OnGestureScrollEvent";
constexpr const char* kSwipeJob = "Feature6500Gestures::Report::OnGestureSwipeEvent";
constexpr const char* kZoomJob = "Feature6500Gestures::Report::OnGestureZoomEvent";
constexpr const char* kRotateJob = "Feature6500Gestures::Report::OnGestureRotateEvent";

// Sub-records: code (2 bytes), type and length (1), data.
constexpr std::size_t kHeaderLength = 3;
// Applies to the whole payload and so to the first sub-record; a later one needs just its three
// header bytes. It also keeps the first read of payload[at + 2] in range.
constexpr std::size_t kMinimumEvent = 4;
// No sub-record starts at or after this offset.
constexpr std::size_t kSubRecordArea = 16;

void say(const char* line) {
    std::printf("%s", line);
}

// Scroll and swipe data: dx, dy and byte 4; nothing for an end.
struct Motion {
    i32 dx = 0;
    i32 dy = 0;
    i32 byte4 = 0;
};

// An end yields zeros whatever data came with it. Otherwise the values are signed 16-bit: 00 05 FF
// FE 01 gives dx 5, dy -2 and byte4 1.
Motion motion(u32 type, const Bytes& data) {
    if (type == GesturesReport::End) return {};
    return {sign_extend16(be16_at(data, 0)), sign_extend16(be16_at(data, 2)), byte_at(data, 4)};
}

// Ties go to the horizontal.
GesturesReport::Direction direction_of(const Motion& m) {
    // Positive dy means up. The sign is dropped for the comparison, so dx -5 with dy 5 is a tie
    // and gives Left, while dx 3 with dy -8 gives Down; no movement at all gives Right.
    const long long ax = std::llabs(m.dx), ay = std::llabs(m.dy);
    if (ax >= ay) return m.dx < 0 ? GesturesReport::Left : GesturesReport::Right;
    return m.dy < 0 ? GesturesReport::Down : GesturesReport::Up;
}

const char* start_line(GesturesReport::Direction d) {
    switch (d) {
    case GesturesReport::Left: return "=> starting a left swipe\n";
    case GesturesReport::Right: return "=> starting a right swipe\n";
    case GesturesReport::Down: return "=> starting a down swipe\n";
    default: return "=> starting an up swipe\n";
    }
}

// The running pair of a zoom or a rotate.
void advance(u32 type, const Bytes& data, i32& start, i32& current) {
    const i32 value = sign_extend16(be16_at(data, 0));
    // A start sets both values and progress adds to the running one: start 10, then 5 and -3,
    // leaves start 10 and current 12. Other types, the end among them, change nothing, so an end
    // event repeats the last totals.
    if (type == GesturesReport::Start) {
        start = value;
        current = value;
    } else if (type == GesturesReport::Progress) {
        // The sum is made in unsigned arithmetic because signed overflow would be undefined.
        current = static_cast<i32>(static_cast<u32>(current) + static_cast<u32>(value));
    }
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature6500Gestures, IFeature6500Gestures, Feature6500Gestures::kFeatureId,
                        kKxp20);

Feature6500Gestures::Feature6500Gestures(u32 feature_id, u8 feature_index,
                                         std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature6500Gestures::~Feature6500Gestures() = default;

bool Feature6500Gestures::GetGestureCount(u32* count) {
    if (!count) return false;
    return run(*this, k6500GetCount, {}, [&](const Bytes& p) { *count = p[0]; });
}

bool Feature6500Gestures::GetGestureInfo(Byte index, i32* bytes01, i32* bytes23, i32* byte4) {
    if (!bytes01 || !bytes23 || !byte4) return false;
    Bytes parameters;
    put_u8(parameters, index);
    put_u8(parameters, 0x00);
    return run(*this, k6500GetInfo, parameters, [&](const Bytes& p) {
        *bytes01 = sign_extend16(be16_at(p, 0));
        *bytes23 = sign_extend16(be16_at(p, 2));
        *byte4 = p[4];
    });
}

// The output is 16 bits wide but takes a single byte, so it lies between 0 and 255. The null test
// sits inside the reader so that the request goes out either way.
bool Feature6500Gestures::GetGestureValue(u16 gesture, u16* value) {
    return run(*this, k6500GetValue, be16_param(gesture), [&](const Bytes& p) {
        if (value) *value = p[2];
    });
}

// Three parameter bytes: 0x7801 with value 1 is sent as 78 01 01. No reader is passed, so the
// result says only whether run succeeded.
bool Feature6500Gestures::SetGestureValue(u16 gesture, Byte value) {
    Bytes parameters = be16_param(gesture);
    put_u8(parameters, value);
    return run(*this, k6500SetValue, parameters);
}

bool Feature6500Gestures::GetGestureData(u16 first, u16 second, std::vector<Byte>* data) {
    if (!data) return false;
    Bytes parameters = be16_param(first);
    put_be16(parameters, second);
    return run(*this, kGetData, parameters, [&](const Bytes& p) {
        // Replaces what the vector held. A reply of 7 bytes leaves the last 3; one of 4 bytes or
        // fewer leaves the vector empty, and the size test keeps the start iterator from passing
        // the end.
        data->assign(p.size() > 4 ? p.begin() + 4 : p.end(), p.end());
    });
}

// Succeeds without contacting the device, so true says nothing about its state.
bool Feature6500Gestures::ReservedOperation1() {
    return true;
}

bool Feature6500Gestures::ReservedOperation2() {
    return true;
}

// A sub-record whose header runs past the payload ends decoding, after the
// line that announces it; data bytes past the payload, or past the
// sub-record's own length, read as 0.
void Feature6500Gestures::handleFeatureReport(u32, const std::vector<Byte>& payload) {
    if (payload.size() < kMinimumEvent) return;
    std::size_t at = 0;
    for (;;) {
        // The header is in range here: the size check covers the first turn and the test at the
        // foot of the loop covers later ones. For 71 01 10 78 01 25 and five data bytes, the first
        // turn reads a tap start without data, and the second a scroll progress at offset 3 with
        // length 5.
        const u32 code = be16_at(payload, at);
        const u32 type = payload[at + 2] >> 4;
        const std::size_t length = payload[at + 2] & 0x0F;
        const std::size_t first = at + kHeaderLength;
        const std::size_t available = first < payload.size() ? payload.size() - first : 0;
        const Bytes data(payload.begin() + static_cast<std::ptrdiff_t>(first),
                         payload.begin() +
                             static_cast<std::ptrdiff_t>(first + std::min(length, available)));
        decode(code, type, data);
        at = first + length;
        // A zero where the high byte of the next code would be marks padding, so no code below
        // 0x0100 can follow the first sub-record.
        if (at >= kSubRecordArea || at >= payload.size() || payload[at] == 0) return;
        say("additional uncompressed packet coming up!\n");
        if (at + kHeaderLength > payload.size()) return;
    }
}

void Feature6500Gestures::decode(u32 code, u32 type, const Bytes& data) {
    const auto gesture = static_cast<GesturesReport::GestureId>(code);
    const auto event_type = static_cast<GesturesReport::EventType>(type);
    Producer<GesturesReport>& events = *this;
    switch (code) {
    case GesturesReport::Tap7101:
        events.notify([=](GesturesReport* s) { s->OnGestureTapEvent(gesture, event_type); },
                      kTapJob);
        return;
    case GesturesReport::Scroll7801:
    case GesturesReport::Scroll7802: {
        const Motion m = motion(type, data);
        events.notify(
            [=](GesturesReport* s) {
                s->OnGestureScrollEvent(gesture, event_type, m.dx, m.dy, m.byte4);
            },
            kScrollJob);
        return;
    }
    case GesturesReport::Swipe7902:
    case GesturesReport::Swipe7903:
    case GesturesReport::Swipe7904:
    case GesturesReport::Swipe7A41: {
        const Motion m = motion(type, data);
        // Only a start chooses the direction. Progress and end events carry the stored one, even
        // if their own movement points elsewhere, and the four swipe codes share it. Before the
        // first start it is 0, which is None.
        if (type == GesturesReport::Start) {
            const GesturesReport::Direction d = direction_of(m);
            swipeDirection = static_cast<i32>(d);
            say(start_line(d));
        }
        const auto direction = static_cast<GesturesReport::Direction>(swipeDirection);
        events.notify(
            [=](GesturesReport* s) {
                s->OnGestureSwipeEvent(gesture, event_type, m.dx, m.dy, m.byte4, direction);
            },
            kSwipeJob);
        return;
    }
    case GesturesReport::Zoom7B02: {
        advance(type, data, zoomStart, zoomCurrent);
        // Copies let the callback capture this report's values; naming the members inside it would
        // capture the object, whose values the next report may change.
        const i32 start = zoomStart, current = zoomCurrent;
        events.notify(
            [=](GesturesReport* s) {
                s->OnGestureZoomEvent(gesture, event_type, 0, 0, start, current);
            },
            kZoomJob);
        return;
    }
    case GesturesReport::Rotate7C02: {
        advance(type, data, rotateStart, rotateCurrent);
        const i32 start = rotateStart, current = rotateCurrent;
        events.notify(
            [=](GesturesReport* s) {
                s->OnGestureRotateEvent(gesture, event_type, 0, 0, start, current);
            },
            kRotateJob);
        return;
    }
    // An unknown code raises no event, but the caller still steps over its data and goes on to the
    // next sub-record.
    default: return;
    }
}

} // namespace tarnic
