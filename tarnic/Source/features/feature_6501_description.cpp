/*
 * Builds a gesture table from the device's packed description, then uses it to read gesture events
 * and the replies to setting writes. Replies go through apply_reply, which splits them into 16-bit
 * words; apply_word gathers specs, params and markers in a pending gesture until a header word
 * completes it and adds it to the table. The enable and divert lists hold table positions in
 * header order, and paramSizes holds sizes in param order. Both decoders look up the device's
 * numbers in these lists, so the description must be applied first, in order and without gaps.
 */
#include "features/feature_6501_description.h"

#include <algorithm>
#include <utility>

#include "features/feature_helpers.h"

namespace tarnic::features {

namespace {

// Both ends are inclusive. The ranges do not overlap, so their order in the table has no effect on
// the lookup.
struct KindRange {
    u16 first;
    u16 last;
    u8 kind;
};

// Gesture ids with an event layout the library reads.
constexpr KindRange kKinds[] = {
    {0x0001, 0x0001, 2}, {0x0004, 0x0004, 2}, {0x000A, 0x000A, 2}, {0x005A, 0x0063, 3},
    {0x0014, 0x0014, 4}, {0x001E, 0x0020, 4}, {0x0028, 0x002C, 4}, {0x002E, 0x002E, 4},
    {0x0032, 0x0036, 4}, {0x003C, 0x003F, 4}, {0x0046, 0x0049, 4}, {0x2762, 0x2762, 4},
    {0x27D3, 0x27D4, 4}, {0x0050, 0x0050, 5}, {0x0053, 0x0053, 5}, {0x0057, 0x0057, 6},
};
constexpr u32 kUnknownKind = 7;

// Top nibbles of the description words.
constexpr u32 k6501Control = 0x0;
constexpr u32 kParam = 0x2;
constexpr u32 kParamFromOpcode3 = 0x3;
constexpr u32 kSpec = 0x4;
constexpr u32 kMarkerFromOpcode6 = 0x6;
constexpr u32 kMarkerFromOpcode7 = 0x7;

// Control sub-ops and template controls.
constexpr u32 kPrefixByte = 2;
constexpr u32 kExtraByte = 3;
constexpr u32 kTemplate = 4;
constexpr u32 kAppendToBase = 0;
constexpr u32 kClearBase = 1;
constexpr u32 kPush = 2;
constexpr u32 kPop = 3;

constexpr Byte kEndOfWords = 0x00;
constexpr Byte kEndOfDescription = 0x01;

template <class T>
void append(std::vector<T>& to, const std::vector<T>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// Joins prefix bytes gathered from earlier control words to the low bits of this one: after
// 0x0227, a low byte of 0x62 with shift 8 gives 0x2762. Clearing the prefix keeps it from leaking
// into the next entry.
u32 take_prefix(GestureInfo6501& g, u32 shift, u32 low) {
    const u32 value = (g.pendingPrefix << shift) | low;
    g.pendingPrefix = 0;
    return value;
}

} // namespace

// For example 0x0029 lies in 0x0028 to 0x002C and gives 4, while 0x002D falls between two ranges
// and gives 7, which the event decoder hands on as raw data.
u32 gesture_kind_6501(u32 gesture_id) {
    for (const KindRange& r : kKinds)
        if (gesture_id >= r.first && gesture_id <= r.last) return r.kind;
    return kUnknownKind;
}

// The first template is the base and must always exist, because control takes templates.front()
// unchecked. Pop leaves it in place, and the end of a description puts back a single blank one.
GestureDescription::GestureDescription() : templates(1) {}

GestureDescription::Reply GestureDescription::apply_reply(const std::vector<Byte>& payload) {
    for (std::size_t i = 0; i < kWordsPerReply; ++i) {
        const std::size_t at = 2 * i;
        if (at >= payload.size()) break;
        // The pending gesture outlives the call, so its words may be spread over several replies.
        if (!current) current.emplace();
        if (payload[at] == kEndOfWords) break;
        if (payload[at] == kEndOfDescription) {
            complete = true;
            templates.assign(1, GestureInfo6501{});
            return Reply::Complete;
        }
        // The end marks are tested first, so a lone last byte of 0x00 or 0x01 still counts as one.
        // Any other lone byte is a cut word; the words before it stay applied.
        if (at + 1 >= payload.size()) return Reply::CutWord;
        const u16 word = static_cast<u16>(payload[at] << 8 | payload[at + 1]);
        words.push_back(word);
        apply_word(word);
    }
    return Reply::Applied;
}

void GestureDescription::apply_word(u16 word) {
    // control and header dereference the pending gesture without a check and rely on this line.
    if (!current) current.emplace();
    GestureInfo6501& g = *current;
    const u32 low = bits(word, 0, 8);
    const u32 nibble = bits(word, 8, 4);
    switch (bits(word, 12, 4)) {
    case k6501Control: control(nibble, low); return;
    case kSpec: {
        const u32 type = take_prefix(g, 8, low);
        // The index counts through the whole description, not within the gesture. An entry
        // inherited from a template keeps its index, so gestures that share a template refer to
        // the same spec.
        const u32 index = static_cast<u32>(specSizes.size());
        specSizes.push_back(nibble);
        g.specs.push_back({type, nibble, index});
        return;
    }
    case kParam:
    case kParamFromOpcode3: {
        const u32 type = take_prefix(g, 8, low);
        const u32 index = static_cast<u32>(paramSizes.size());
        // decode_gesture_changes uses this size as the byte count of the param's value, so the
        // order of this list must match the device's numbering. The word 0x2105 adds a param of
        // type 5 and size 1.
        paramSizes.push_back(nibble);
        g.params.push_back({type, nibble, index, bits(word, 12, 4) == kParamFromOpcode3});
        return;
    }
    case kMarkerFromOpcode6:
    case kMarkerFromOpcode7: {
        const bool seven = bits(word, 12, 4) == kMarkerFromOpcode7;
        g.markers.push_back({seven, !seven, take_prefix(g, 12, bits(word, 0, 12))});
        return;
    }
    default: header(word); return;
    }
}

// Sub-ops 0 and 1 do not arrive through apply_reply, which takes their leading bytes 0x00 and 0x01
// as end marks. Prefix and extra bytes accumulate, so 0x0212 and then 0x0234 leave the prefix
// 0x1234.
void GestureDescription::control(u32 sub_op, u32 argument) {
    GestureInfo6501& g = *current;
    switch (sub_op) {
    case kPrefixByte: g.pendingPrefix = (g.pendingPrefix << 8) | argument; return;
    case kExtraByte: g.extraValue = (g.extraValue << 8) | argument; return;
    case kTemplate: break;
    default: return;
    }
    GestureInfo6501& base = templates.front();
    switch (argument) {
    case kAppendToBase:
        append(base.specs, g.specs);
        append(base.params, g.params);
        append(base.markers, g.markers);
        break;
    case kClearBase:
        base.specs.clear();
        base.params.clear();
        base.markers.clear();
        break;
    case kPush: templates.push_back(g); break;
    case kPop:
        // A pop with just the base left is ignored.
        if (templates.size() > 1) templates.pop_back();
        break;
    default: break;
    }
    // Every template control, even one with an unknown argument, uses up the pending gesture, so
    // entries gathered before it never reach the next header directly. This comes last because g
    // refers to the object being destroyed.
    current.reset();
}

void GestureDescription::header(u16 word) {
    // Taking the gesture out and resetting first means the next word starts a blank one.
    GestureInfo6501 g = std::move(*current);
    current.reset();
    g.gestureId = take_prefix(g, 8, bits(word, 0, 8));
    g.canEnable = bit(word, 8);
    g.canDivert = bit(word, 9);
    g.flagBit10 = bit(word, 10);
    g.flagBit11 = bit(word, 11);
    g.flagBit12 = bit(word, 12);
    g.flagBit13 = bit(word, 13);
    // The position this gesture will get from the push at the end; nothing may be added to the
    // table in between. The lists store it so that a device number can be turned into a table
    // entry.
    const u32 position = static_cast<u32>(table.size());
    if (g.canEnable) {
        g.enableIndex = static_cast<u32>(enableList.size());
        enableList.push_back(position);
    }
    if (g.canDivert) {
        g.divertIndex = static_cast<u32>(divertList.size());
        divertList.push_back(position);
    }
    g.kind = gesture_kind_6501(g.gestureId);
    // Entries are joined from the base template upwards, with the gesture's own last. Only specs,
    // params and markers are inherited; the prefix and extra value of a template are not.
    GestureInfo6501 composed;
    for (const GestureInfo6501& t : templates) {
        append(composed.specs, t.specs);
        append(composed.params, t.params);
        append(composed.markers, t.markers);
    }
    append(composed.specs, g.specs);
    append(composed.params, g.params);
    append(composed.markers, g.markers);
    g.specs = std::move(composed.specs);
    g.params = std::move(composed.params);
    g.markers = std::move(composed.markers);
    table.push_back({std::move(g), {}, 0, false});
}

// ---- the event reader ----

u32 FieldReader::take_bit() {
    const std::size_t byte = position / 8;
    const u32 b = byte < data.size() ? (data[byte] >> (7 - position % 8)) & 1u : 0;
    ++position;
    return b;
}

std::optional<u32> FieldReader::read(u32 width, bool is_signed) {
    // An oversized width is refused before the position moves. Running out of data is no failure,
    // as missing bits read as 0.
    if (width > kMaxWidth) return std::nullopt;
    return width == 0 ? variable(is_signed) : fixed(width, is_signed);
}

u32 FieldReader::fixed(u32 width, bool is_signed) {
    u32 value = 0;
    // Looks at the sign bit without consuming it and fills the value with ones, which the shifts
    // below leave above the field. Four bits 1110 thus become 0xFFFFFFFE, or -2.
    if (is_signed) {
        const std::size_t byte = position / 8;
        const bool first = byte < data.size() && ((data[byte] >> (7 - position % 8)) & 1u) != 0;
        if (first) value = ~u32{0};
    }
    u32 taken = 0;
    while (taken < width) {
        // At a byte boundary a whole byte is taken at once, with the same result as eight single
        // bits. A 12-bit field at position 0 takes one byte and then four bits.
        if (position % 8 == 0 && width - taken >= 8) {
            const std::size_t byte = position / 8;
            value = (value << 8) | (byte < data.size() ? data[byte] : 0u);
            position += 8;
            taken += 8;
        } else {
            value = (value << 1) | take_bit();
            ++taken;
        }
    }
    return value;
}

// Groups of four bits: three of the value, least significant first, and a
// bit that says another group follows. Bits beyond the value's width are
// dropped; past the data a group reads 0 and ends the field.
u32 FieldReader::variable(bool is_signed) {
    u32 value = 0;
    for (u32 shift = 0;; shift += 3) {
        const u32 group = fixed(4, false);
        // Shifting by 32 or more would be undefined, yet longer fields are still read to their end
        // so that the next one starts in the right place. Groups 0xD and 0x2 give 5 + (2 << 3) =
        // 21.
        if (shift < 32) value |= (group & 7u) << shift;
        if ((group & 8u) == 0) break;
    }
    // The lowest bit carries the sign: 0, 1, 2 and 3 become 0, -1, 1 and -2, and 21 becomes -11.
    if (is_signed) value = (value >> 1) ^ (0u - (value & 1u));
    return value;
}

namespace {

constexpr u32 kTriggerXY = 2;
constexpr u32 kFinger = 3;
constexpr u32 kDxDyValue2 = 4;
constexpr u32 kDxDyValue3 = 5;
constexpr u32 kDxDyValue4 = 6;
constexpr u32 kFingerStart = 1;

// The fields of one gesture's events, by number.
class GestureFields {
public:
    GestureFields(const Gesture6501& g, FieldReader& reader) : g(g), reader(reader) {}

    std::optional<i32> read(std::size_t number, bool is_signed) {
        auto v = reader.read(width(number), is_signed);
        if (!v) return std::nullopt;
        return static_cast<i32>(*v);
    }

private:
    // Fields beyond the list use its last width: with widths 4 and 12, field 0 has 4 bits and the
    // rest 12. An empty list gives 0, which selects the variable-length form. The number picks
    // only the width; the data is read wherever the reader stands.
    u32 width(std::size_t number) const {
        const auto& w = g.fieldWidths;
        if (w.empty()) return 0;
        return w[std::min(number, w.size() - 1)];
    }

    const Gesture6501& g;
    FieldReader& reader;
};

} // namespace

std::optional<GestureEvent6501> decode_gesture_event(const GestureDescription& d, u32 type,
                                                     const std::vector<Byte>& data) {
    if (!d.indexFieldWidthKnown) return std::nullopt;
    FieldReader reader(data);
    // The number counts divertible gestures and is not a table position. It is read as signed, so
    // a negative one turns into a huge unsigned value that the bound rejects.
    const auto number = reader.read(d.indexFieldWidth, true);
    if (!number || *number >= d.divertList.size()) return std::nullopt;
    const u32 position = d.divertList[*number];
    if (position >= d.table.size()) return std::nullopt;
    const Gesture6501& g = d.table[position];

    using Kind = GestureEvent6501::Kind;
    GestureEvent6501 e;
    e.gestureIndex = position;
    e.gestureId = g.info.gestureId;
    e.eventType = type;
    GestureFields fields(g, reader);
    // The fields in order into e.values from `first` on; false when one
    // cannot be read.
    auto take = [&](std::size_t first, std::initializer_list<std::pair<std::size_t, bool>> f) {
        std::size_t at = first;
        for (const auto& [number, is_signed] : f) {
            auto v = fields.read(number, is_signed);
            // One unreadable field drops the whole event, so callers never see values that are
            // half filled.
            if (!v) return false;
            e.values[at++] = *v;
        }
        return true;
    };
    const bool leading_field = g.leadingFieldValue != 0;
    switch (g.info.kind) {
    case kTriggerXY:
        e.kind = Kind::TriggerXY;
        if (!take(0, {{0, false}, {1, false}})) return std::nullopt;
        return e;
    case kFinger:
        if (type == kFingerStart) {
            e.kind = Kind::FingerStart;
            if (!take(0, {{0, true}, {1, true}, {2, true}, {3, true}})) return std::nullopt;
            return e;
        }
        e.kind = Kind::FingerProgress;
        // Slot 0 stays 1 unless the gesture has a leading field to overwrite it; the four signed
        // fields go to slots 1 to 4 in both cases.
        e.values[0] = 1;
        if (leading_field && !take(0, {{0, false}})) return std::nullopt;
        if (!take(1, {{0, true}, {1, true}, {2, true}, {3, true}})) return std::nullopt;
        return e;
    case kDxDyValue2:
    case kDxDyValue3:
    case kDxDyValue4: {
        e.kind = Kind::DxDy;
        e.values[0] = 1;
        std::size_t next = 0;
        if (leading_field) {
            if (!take(0, {{0, false}})) return std::nullopt;
            next = 1;
        }
        i32 ab[2] = {};
        for (i32& v : ab) {
            auto field = fields.read(next++, true);
            if (!field) return std::nullopt;
            v = *field;
        }
        e.values[1] = ab[0];
        // The first value goes to slot 1 and the kind chooses the slot of the second: kind 4 gives
        // slot 2, kind 5 slot 3 and kind 6 slot 4. A leading field takes number 0 and moves the
        // widths of these two on by one.
        e.values[g.info.kind - kDxDyValue2 + 2] = ab[1];
        return e;
    }
    default:
        e.kind = Kind::Unknown;
        e.data = data;
        return e;
    }
}

// Sub-records: a header byte (type, data length n) and n data bytes; the
// next header follows 2n bytes after this one's data start.
std::vector<GestureEvent6501> decode_gesture_events(const GestureDescription& d,
                                                    const std::vector<Byte>& payload) {
    std::vector<GestureEvent6501> events;
    std::size_t at = 0;
    while (at < payload.size()) {
        const Byte h = payload[at];
        const std::size_t length = h & 0x0F;
        // A zero header, an empty record or one whose data is cut short ends the walk, and events
        // found so far are kept. A complete record that cannot be decoded is merely left out.
        if (h == 0 || length == 0 || length > payload.size() - at - 1) break;
        const auto first = payload.begin() + static_cast<std::ptrdiff_t>(at + 1);
        const std::vector<Byte> data(first, first + static_cast<std::ptrdiff_t>(length));
        if (auto e = decode_gesture_event(d, h >> 4, data)) events.push_back(std::move(*e));
        at += 1 + 2 * length;
    }
    return events;
}

namespace {

constexpr u32 kEnableWrite = 2;
constexpr u32 kDivertWrite = 4;
constexpr u32 kParamWrite = 8;
constexpr Byte kParamEnd = 0xFF;

} // namespace

std::vector<GestureChange6501> decode_gesture_changes(const GestureDescription& d, u32 function,
                                                      const std::vector<Byte>& payload) {
    std::vector<GestureChange6501> changes;
    using Kind = GestureChange6501::Kind;
    if (function == kEnableWrite || function == kDivertWrite) {
        if (payload.size() < 2) return changes;
        const bool enable = function == kEnableWrite;
        const std::vector<u32>& list = enable ? d.enableList : d.divertList;
        const std::size_t first = payload[0];
        // The announced count is limited to the pairs that are really present, so an odd last byte
        // is ignored.
        const std::size_t pairs = std::min<std::size_t>(payload[1], (payload.size() - 2) / 2);
        for (std::size_t i = 0; i < pairs; ++i) {
            const Byte mask = payload[2 + 2 * i];
            const Byte on = payload[3 + 2 * i];
            for (unsigned b = 0; b < 8; ++b) {
                if (!bit(mask, b)) continue;
                // The first byte counts groups of eight list entries. Payload 01 01 05 04 has mask
                // bits 0 and 2 set, giving entry 8 switched off and entry 10 switched on. Numbers
                // beyond the list are skipped.
                const std::size_t k = 8 * first + 8 * i + b;
                if (k >= list.size()) continue;
                changes.push_back(
                    {enable ? Kind::Enabled : Kind::Diverted, list[k], bit(on, b), {}});
            }
        }
    } else if (function == kParamWrite) {
        std::size_t at = 0;
        while (at < payload.size()) {
            const Byte index = payload[at];
            // Without a known size the next record cannot be found, so an unknown index ends the
            // reading just as the end mark does. With sizes 2 and 1, the payload 00 12 34 01 05 FF
            // yields param 0 as 12 34 and param 1 as 05.
            if (index == kParamEnd || index >= d.paramSizes.size()) break;
            const std::size_t size = d.paramSizes[index];
            if (size > payload.size() - at - 1) break;
            const auto value = payload.begin() + static_cast<std::ptrdiff_t>(at + 1);
            // Here the second member is the param's index, whereas for enable and divert changes
            // it is a table position.
            changes.push_back(
                {Kind::Param, index, false,
                 std::vector<Byte>(value, value + static_cast<std::ptrdiff_t>(size))});
            at += 1 + size;
        }
    }
    return changes;
}

} // namespace tarnic::features
