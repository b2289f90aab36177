#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "async/types.h"
#include "features/feature_6501_gestures.h"

// The two parsers of gesture feature 0x6501 that take the device's bytes: the
// description interpreter, which turns description words into the gesture
// table, and the event reader, which takes diverted gestures' events and
// change notifications apart by that table. Neither locks; the feature holds
// its lock around them.
namespace tarnic::features {

using GestureInfo6501 = IIFeature6501Gestures::GestureInfo;

// A gesture of the table, with the event format only the feature uses.
struct Gesture6501 {
    GestureInfo6501 info;
    // Bit widths of the event's fields.
    std::vector<Byte> fieldWidths;
    // Not 0: the events start with a leading field.
    u32 leadingFieldValue = 0;
    // The event format has been read.
    bool prepared = false;
};

// The event kind of a gesture id (7 for an id the library does not know).
u32 gesture_kind_6501(u32 gesture_id);

class GestureDescription {
public:
    // No further reply is asked for once this many words arrived.
    static constexpr std::size_t kWordLimit = 1000;
    // Words a reply carries at most.
    static constexpr std::size_t kWordsPerReply = 8;

    enum class Reply {
        Applied,  // its words are in; more may follow
        Complete, // the device marked the end
        CutWord,  // a word ran past the payload
    };

    GestureDescription();

    // One reply of the description: up to eight big-endian words, ended by a
    // first byte 0; a first byte 1 ends the description.
    Reply apply_reply(const std::vector<Byte>& payload);
    void apply_word(u16 word);

    std::vector<u16> words;
    std::optional<GestureInfo6501> current;
    // The base template first.
    std::vector<GestureInfo6501> templates;
    std::vector<Gesture6501> table;
    bool complete = false;
    std::vector<u32> specSizes;
    std::vector<u32> paramSizes;
    // Table positions of the gestures that can be enabled, and diverted.
    std::vector<u32> enableList;
    std::vector<u32> divertList;
    // The width of the gesture number that starts every event.
    u32 indexFieldWidth = 0;
    bool indexFieldWidthKnown = false;

private:
    void control(u32 sub_op, u32 argument);
    void header(u16 word);
};

// Pending and cached values of one group.
struct GestureGroup {
    std::map<u32, bool> enableValues;
    std::set<u32> enableDirty;
    std::map<u32, bool> divertValues;
    std::set<u32> divertPrepare;
    std::set<u32> divertDirty;
    std::map<u32, std::vector<Byte>> specCache;
    std::map<u32, std::vector<Byte>> cacheableParamCache;
    std::map<u32, std::vector<Byte>> paramValues;
    std::set<u32> paramDirty;
};

struct GestureState {
    GestureDescription description;
    u32 groupCounter = 0;
    std::map<u32, GestureGroup> groups;
};

// Bit fields of an event's data: bit 0 is bit 7 of byte 0; bytes past the
// data read as 0.
class FieldReader {
public:
    // Widths up to 32 bits; width 0 is a variable-length field.
    static constexpr u32 kMaxWidth = 32;

    explicit FieldReader(const std::vector<Byte>& data) : data(data) {}

    // The next field; none for a width above 32. A signed fixed field is
    // sign-extended from its first bit, a signed variable-length one
    // unzigzagged.
    std::optional<u32> read(u32 width, bool is_signed);

private:
    u32 take_bit();
    u32 fixed(u32 width, bool is_signed);
    u32 variable(bool is_signed);

    const std::vector<Byte>& data;
    std::size_t position = 0;
};

// One decoded gesture event, ready to publish.
struct GestureEvent6501 {
    enum class Kind { TriggerXY, FingerStart, FingerProgress, DxDy, Unknown };
    Kind kind = Kind::Unknown;
    u32 gestureIndex = 0;
    u32 gestureId = 0;
    u32 eventType = 0;
    // x, y for TriggerXY; value1 to value4 for FingerStart; leading and
    // value1 to value4 for the others.
    i32 values[5] = {};
    std::vector<Byte> data;
};

// The events of one event report; sub-records that name no diverted gesture
// or whose layout cannot be read give none.
std::vector<GestureEvent6501> decode_gesture_events(const GestureDescription& d,
                                                    const std::vector<Byte>& payload);
// One sub-record's data of event type `type`.
std::optional<GestureEvent6501> decode_gesture_event(const GestureDescription& d, u32 type,
                                                     const std::vector<Byte>& data);

// One change another program made, from a write reply of function 2, 4 or 8.
struct GestureChange6501 {
    enum class Kind { Enabled, Diverted, Param };
    Kind kind = Kind::Enabled;
    // The gesture index, or the parameter index.
    u32 index = 0;
    bool on = false;
    std::vector<Byte> value;
};

std::vector<GestureChange6501> decode_gesture_changes(const GestureDescription& d, u32 function,
                                                      const std::vector<Byte>& payload);

} // namespace tarnic::features
