/*
 * Checks the 0x6501 gesture feature in layers. The first tests call the pure parts directly: the
 * interpreter that turns description words into a gesture table, the bit-field reader, and the
 * decoders for gesture events and for changes made by another program. The fixture tests then run
 * the whole feature against a scripted device, where the description is loaded on demand and the
 * event format is read by the first divert operation sent directly. Groups collect writes and send
 * them on ApplyGroup. Event decoding relies on both the loaded table and the format, so many tests
 * load the description or divert a gesture first.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "async/error_record.h"
#include "features/feature_6501_description.h"
#include "features/feature_6501_gestures.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using Gestures6501 = IFeature6501Gestures;
using Report6501 = IIFeature6501Gestures::GestureReport;
using features::FieldReader;
using features::GestureChange6501;
using features::GestureDescription;
using features::GestureEvent6501;

// The bytes of description words, big-endian, as one reply carries them.
Bytes words(std::initializer_list<u16> list) {
    Bytes out;
    for (u16 w : list) {
        out.push_back(static_cast<Byte>(w >> 8));
        out.push_back(static_cast<Byte>(w));
    }
    return out;
}

// Feeds words one at a time through apply_word, without the rules of a reply: no eight-word limit
// and no end at a zero byte. Tests of the table alone can therefore use lists of any length.
GestureDescription described(std::initializer_list<u16> list) {
    GestureDescription d;
    for (u16 w : list)
        d.apply_word(w);
    return d;
}

// Flattens the specs to one text, so order, type, size and number are compared in a single check.
std::string specs_of(const IIFeature6501Gestures::GestureInfo& g) {
    std::vector<std::string> out;
    for (const auto& s : g.specs)
        out.push_back(Outputs(s.type, s.size, s.specIndex).text());
    return Outputs(out).text();
}

// ---- the description interpreter ----

TEST(GestureDescription6501, FirstReplyWithSpecExtraValueAndEnd) {
    GestureDescription d;
    // 0x4F01 is a spec of type 1 with size 15, 0x0305 sets the extra value 5, and 0x1020 makes the
    // gesture with id 0x20 that takes both. 0x0100 is the end: it is not stored among the words,
    // and 0x5555 after it is ignored.
    EXPECT_EQ(d.apply_reply(words({0x4F01, 0x0305, 0x1020, 0x0100, 0x5555})),
              GestureDescription::Reply::Complete);
    EXPECT_TRUE(d.complete);
    EXPECT_EQ(d.words, (std::vector<u16>{0x4F01, 0x0305, 0x1020}));
    ASSERT_EQ(d.table.size(), 1u);
    const auto& g = d.table[0].info;
    EXPECT_EQ(Outputs(g.gestureId, g.extraValue, g.canEnable, g.canDivert, g.flagBit10, g.flagBit11,
                      g.flagBit12, g.flagBit13, g.kind, g.pendingPrefix),
              Outputs(0x20, 5, false, false, false, false, true, false, 4, 0));
    EXPECT_EQ(specs_of(g), Outputs(std::vector<std::string>{Outputs(1, 15, 0).text()}).text());
    EXPECT_EQ(d.specSizes, std::vector<u32>{15});
}

TEST(GestureDescription6501, PrefixBytesComeBeforeTheValue) {
    const auto d =
        described({0x0201, 0x4302, 0x0201, 0x0227, 0x7123, 0x0227, 0x1262, 0x6ABC, 0x1357});
    // Words 0x02xx pile up prefix bytes until the next value takes them. 0x01 before 0x4302 makes
    // the spec type 0x0102; 0x01 and 0x27 before 0x7123 make the marker 0x0127123; 0x27 before
    // 0x1262 makes the id 0x2762. A prefix is used up once taken, so the marker from 0x6ABC is
    // just 0xABC. Markers, like specs, go to the gesture that follows them.
    ASSERT_EQ(d.table.size(), 2u);
    const auto& g = d.table[0].info;
    EXPECT_EQ(specs_of(g), Outputs(std::vector<std::string>{Outputs(0x0102, 3, 0).text()}).text());
    ASSERT_EQ(g.markers.size(), 1u);
    EXPECT_EQ(Outputs(g.markers[0].fromOpcode7, g.markers[0].fromOpcode6, g.markers[0].value),
              Outputs(true, false, 0x0127123));
    EXPECT_EQ(Outputs(g.gestureId, g.kind, g.canEnable, g.canDivert), Outputs(0x2762, 4, 0, 1));
    const auto& h = d.table[1].info;
    EXPECT_EQ(Outputs(h.gestureId, h.kind, h.markers.size(), h.markers[0].fromOpcode6,
                      h.markers[0].value),
              Outputs(0x57, 6, 1, true, 0xABC));
}

TEST(GestureDescription6501, EnableAndDivertNumbersCountTheCapableGestures) {
    const auto d = described({0x1101, 0x1201, 0x1301, 0x1001, 0x1301});
    struct Expect {
        bool can_enable, can_divert;
        u32 enable_index, divert_index;
    };
    // Gesture 2 has the enable number 1 because gesture 0 comes before it, and the divert number 1
    // because of gesture 1. A gesture without the ability keeps number 0, the same as the first
    // one that has it, so the number means something only together with its flag.
    const Expect expected[] = {{true, false, 0, 0},
                               {false, true, 0, 0},
                               {true, true, 1, 1},
                               {false, false, 0, 0},
                               {true, true, 2, 2}};
    ASSERT_EQ(d.table.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        const auto& g = d.table[i].info;
        const Expect& e = expected[i];
        EXPECT_EQ(Outputs(g.canEnable, g.canDivert, g.enableIndex, g.divertIndex),
                  Outputs(e.can_enable, e.can_divert, e.enable_index, e.divert_index))
            << i;
    }
    // The lists go the other way, from the number to the place in the table: enable number 1 is
    // gesture 2.
    EXPECT_EQ(d.enableList, (std::vector<u32>{0, 2, 4}));
    EXPECT_EQ(d.divertList, (std::vector<u32>{1, 2, 4}));
}

TEST(GestureDescription6501, KindTable) {
    struct Case {
        u32 id;
        u32 kind;
    };
    // Kind 7 stands for ids without a kind of their own. Many rows sit on either side of a border,
    // such as 0x0020 and 0x0021 or 0x27D4 and 0x27D5. 0x10001 shows that the whole id is compared
    // and not its low 16 bits. The kind later decides how an event's fields are read.
    const Case cases[] = {{0x0001, 2}, {0x0004, 2}, {0x000A, 2}, {0x0002, 7}, {0x005A, 3},
                          {0x0063, 3}, {0x0064, 7}, {0x0014, 4}, {0x001E, 4}, {0x0020, 4},
                          {0x0021, 7}, {0x002C, 4}, {0x002D, 7}, {0x002E, 4}, {0x0036, 4},
                          {0x003C, 4}, {0x0049, 4}, {0x27D4, 4}, {0x27D5, 7}, {0x0050, 5},
                          {0x0051, 7}, {0x0053, 5}, {0x0057, 6}, {0x10001, 7}};
    for (const Case& c : cases)
        EXPECT_EQ(features::gesture_kind_6501(c.id), c.kind) << std::hex << c.id;
}

TEST(GestureDescription6501, TemplatesGiveTheirEntriesToLaterGestures) {
    // A pushed template: both gestures hold its parameter, counted once.
    const auto pushed = described({0x2105, 0x0402, 0x1301, 0x1302});
    // 0x2105 declares a one-byte parameter of type 5 and 0x0402 pushes it, so it is not used up by
    // the first gesture. Both gestures refer to parameter 0.
    ASSERT_EQ(pushed.table.size(), 2u);
    for (const auto& g : pushed.table) {
        ASSERT_EQ(g.info.params.size(), 1u);
        EXPECT_EQ(Outputs(g.info.params[0].type, g.info.params[0].size, g.info.params[0].paramIndex,
                          g.info.params[0].fromOpcode3),
                  Outputs(5, 1, 0, false));
    }
    EXPECT_EQ(pushed.paramSizes, std::vector<u32>{1});

    // The base first, then the stack upwards, then the gesture's own; a pop
    // never takes the base; the base can be emptied.
    const auto stacked =
        described({0x4101, 0x0400, 0x4202, 0x0402, 0x0403, 0x0403, 0x4303, 0x1001, 0x0401, 0x1002});
    // 0x0400 makes spec 0 the base. Spec 1 is pushed and popped, and the second pop changes
    // nothing. The first gesture then has the base and its own spec, which is number 2: a popped
    // spec still keeps its number. 0x0401 empties the base, so the second gesture has none.
    ASSERT_EQ(stacked.table.size(), 2u);
    EXPECT_EQ(
        specs_of(stacked.table[0].info),
        Outputs(std::vector<std::string>{Outputs(1, 1, 0).text(), Outputs(3, 3, 2).text()}).text());
    EXPECT_TRUE(stacked.table[1].info.specs.empty());
}

TEST(GestureDescription6501, ARepliesWordsEndAtAZeroByteOrAtACutWord) {
    GestureDescription d;
    // The word 0x0000 stops the reply without completing the description, and 0x1002 behind it is
    // not applied. The next reply goes on after 0x1001.
    EXPECT_EQ(d.apply_reply(words({0x1001, 0x0000, 0x1002})), GestureDescription::Reply::Applied);
    EXPECT_EQ(d.words, std::vector<u16>{0x1001});
    // The whole word 0x1003 is applied before the lone last byte is reported as cut.
    EXPECT_EQ(d.apply_reply({0x10, 0x03, 0x10}), GestureDescription::Reply::CutWord);
    EXPECT_EQ(d.words, (std::vector<u16>{0x1001, 0x1003}));
    EXPECT_FALSE(d.complete);
    // At most eight words a reply, however long the payload.
    GestureDescription e;
    // Nine words are given and eight kept, which is what a 16-byte payload can hold.
    e.apply_reply(words({0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001, 0x1001}));
    EXPECT_EQ(e.words.size(), 8u);
}

// ---- the bit-field reader ----

TEST(GestureFields6501, FixedAndVariableFields) {
    struct Case {
        const char* name;
        Bytes data;
        u32 width;
        bool is_signed;
        u32 value;
    };
    // Width 0 means a variable field made of four-bit groups: the top bit says another group
    // follows, and the low three bits are value, lowest group first. 1011 0010 gives 3 + 2 * 8 =
    // 19. Signed, the lowest bit carries the sign, so 19 becomes -10. Bits past the data read as
    // 0, and a zero group also ends a variable field.
    const Case cases[] = {
        {"signed 1110", {0xE0}, 4, true, static_cast<u32>(-2)},
        {"unsigned 1110", {0xE0}, 4, false, 14},
        {"whole byte", {0xA5}, 8, false, 0xA5},
        {"signed byte", {0x80}, 8, true, static_cast<u32>(-128)},
        {"32 bits", {0xDE, 0xAD, 0xBE, 0xEF}, 32, true, 0xDEADBEEF},
        {"past the data reads 0", {0xFF}, 16, false, 0xFF00},
        {"variable 1011 0010", {0xB2}, 0, false, 19},
        {"variable signed", {0xB2}, 0, true, static_cast<u32>(-10)},
        {"variable past the data", {}, 0, false, 0},
    };
    for (const Case& c : cases) {
        FieldReader r(c.data);
        // A fresh reader per case, so the field starts at bit 0. The comparison with an optional
        // also fails if the read is refused.
        EXPECT_EQ(r.read(c.width, c.is_signed), std::optional<u32>(c.value)) << c.name;
    }
}

TEST(GestureFields6501, FieldsAfterTheFirstAreReadBitByBit) {
    // Split in half bytes the data is 0 0 7 F F 0. After the first four bits the two 8-bit fields
    // lie across byte borders and read 07 and FF.
    const Bytes data{0x00, 0x7F, 0xF0};
    FieldReader r(data);
    EXPECT_EQ(r.read(4, true), std::optional<u32>(0));
    EXPECT_EQ(r.read(8, false), std::optional<u32>(0x07));
    EXPECT_EQ(r.read(8, false), std::optional<u32>(0xFF));
}

// Widths above 32 are refused; a run of continuation groups longer than the
// value keeps only the value's bits.
TEST(GestureFields6501, OutsizedFields) {
    // 120 one bits make thirty groups that all ask for another; the zeros read past the data end
    // the run.
    const Bytes data(15, 0xFF);
    FieldReader wide(data);
    EXPECT_FALSE(wide.read(33, false));
    EXPECT_FALSE(wide.read(255, true));
    FieldReader variable(data);
    EXPECT_EQ(variable.read(0, false), std::optional<u32>(0xFFFFFFFF));
}

// ---- gesture events ----

// A description whose gesture 0 (id `id`) is the only one diverted.
GestureDescription diverted_gesture(u16 id, Bytes widths, u32 leading = 0, u32 index_width = 4) {
    // The id is split over a prefix word and a gesture word that can be diverted: 0x005A becomes
    // 0x0200 and 0x125A. With one gesture in the divert list, an event has to carry number 0 to be
    // decoded.
    auto d =
        described({static_cast<u16>(0x0200 | (id >> 8)), static_cast<u16>(0x1200 | (id & 0xFF))});
    // Fills in by hand what the feature otherwise reads from the device, so the decoder can be
    // tested without one. A leading value other than 0 tells it that an extra field comes before
    // the others.
    d.table[0].fieldWidths = std::move(widths);
    d.table[0].leadingFieldValue = leading;
    d.table[0].prepared = true;
    d.indexFieldWidth = index_width;
    d.indexFieldWidthKnown = true;
    return d;
}

std::string event_text(const std::optional<GestureEvent6501>& e) {
    if (!e) return "none";
    // All five values are compared, so slots a kind does not use must be 0.
    return Outputs(static_cast<int>(e->kind), e->gestureIndex, e->gestureId, e->eventType,
                   std::vector<i32>(e->values, e->values + 5), e->data)
        .text();
}
std::string event(GestureEvent6501::Kind kind, u32 id, u32 type, std::vector<i32> values,
                  Bytes data = {}) {
    // Pads with zeros to the five slots that event_text prints, so a case lists its values just up
    // to the last one that matters.
    values.resize(5);
    return Outputs(static_cast<int>(kind), 0, id, type, values, data).text();
}

TEST(GestureEvents6501, EventKinds) {
    using K = GestureEvent6501::Kind;
    struct Case {
        const char* name;
        GestureDescription d;
        u32 type;
        Bytes data;
        std::string expected;
    };
    // The first four bits are the gesture's signed number in the divert list; 0x10 means 1 and
    // 0xF0 means -1, and both give no event. For dx dy, 0x0D 0x50 reads 0, -3 and 5, the id
    // deciding which slot gets the 5, and the first slot is 1 when there is no leading field. With
    // one, 0x09 0xD5 puts 9 there. The trigger's fields are unsigned, the finger positions signed.
    // Widths {4, 8} read 0xA and -1 in four bits, then 1, 2 and 3 in eight.
    const Case cases[] = {
        {"trigger xy",
         diverted_gesture(0x0001, {8, 8}),
         2,
         {0x00, 0x7F, 0xF0},
         event(K::TriggerXY, 1, 2, {7, 255})},
        {"one width for every field",
         diverted_gesture(0x0004, {6}),
         1,
         {0x0F, 0xFF, 0xC0},
         event(K::TriggerXY, 4, 1, {63, 63})},
        {"dx dy, value2",
         diverted_gesture(0x0014, {4}),
         2,
         {0x0D, 0x50},
         event(K::DxDy, 0x14, 2, {1, -3, 5, 0, 0})},
        {"dx dy, value3",
         diverted_gesture(0x0050, {4}),
         2,
         {0x0D, 0x50},
         event(K::DxDy, 0x50, 2, {1, -3, 0, 5, 0})},
        {"dx dy, value4",
         diverted_gesture(0x0057, {4}),
         2,
         {0x0D, 0x50},
         event(K::DxDy, 0x57, 2, {1, -3, 0, 0, 5})},
        {"dx dy with a leading field",
         diverted_gesture(0x0014, {4}, 1),
         2,
         {0x09, 0xD5},
         event(K::DxDy, 0x14, 2, {9, -3, 5, 0, 0})},
        {"finger start",
         diverted_gesture(0x005A, {4}),
         1,
         {0x01, 0x2F, 0xE0},
         event(K::FingerStart, 0x5A, 1, {1, 2, -1, -2})},
        {"finger progress",
         diverted_gesture(0x0063, {4}),
         2,
         {0x01, 0x2F, 0xE0},
         event(K::FingerProgress, 0x63, 2, {1, 1, 2, -1, -2})},
        {"finger progress with a leading field",
         diverted_gesture(0x0063, {4, 8}, 7),
         3,
         {0x0A, 0xF0, 0x10, 0x20, 0x30},
         event(K::FingerProgress, 0x63, 3, {0xA, -1, 1, 2, 3})},
        {"unknown kind keeps the data",
         diverted_gesture(0x0064, {4}),
         5,
         {0x01, 0x02},
         event(K::Unknown, 0x64, 5, {}, {0x01, 0x02})},
        {"variable-length fields without widths",
         diverted_gesture(0x0001, {}, 0, 4),
         2,
         {0x0B, 0x20},
         event(K::TriggerXY, 1, 2, {19, 0})},
        {"a number beyond the list", diverted_gesture(0x0001, {8}), 2, {0x10}, "none"},
        {"a negative number", diverted_gesture(0x0001, {8}), 2, {0xF0}, "none"},
        {"a width above 32", diverted_gesture(0x0001, {40}), 2, {0x00}, "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(event_text(features::decode_gesture_event(c.d, c.type, c.data)), c.expected)
            << c.name;

    // Data that decodes in the first case gives nothing while the width of the gesture number is
    // not known, even though a width of 4 is stored.
    auto unknown_width = diverted_gesture(0x0001, {8, 8});
    unknown_width.indexFieldWidthKnown = false;
    EXPECT_EQ(event_text(features::decode_gesture_event(unknown_width, 2, {0x00, 0x7F, 0xF0})),
              "none");
}

// The next header is 1 + 2n bytes after this one: twice the data length.
TEST(GestureEvents6501, SubRecordsOfAReport) {
    using K = GestureEvent6501::Kind;
    // Id 0x64 has kind 7, so an event keeps its raw data and the texts show which bytes each
    // sub-record took.
    const auto d = diverted_gesture(0x0064, {4});
    struct Case {
        const char* name;
        Bytes payload;
        std::vector<std::string> expected;
    };
    // The high half of a header is the event type and the low half the data length n. 0x23 at
    // offset 0 takes 00 AA BB, and the next header is at 1 + 2 * 3 = 7, where 0x21 takes one byte.
    // The 0x11 at offset 4 is a trap: walking on by the plain length would decode it as another
    // event.
    const Case cases[] = {
        {"next header at offset 7",
         {0x23, 0x00, 0xAA, 0xBB, 0x11, 0xCC, 0xDD, 0x21, 0x00, 0, 0, 0, 0, 0, 0, 0},
         {event(K::Unknown, 0x64, 2, {}, {0x00, 0xAA, 0xBB}),
          event(K::Unknown, 0x64, 2, {}, {0x00})}},
        {"a zero length ends", {0x20, 0x11, 0x00}, {}},
        {"a zero header ends", {0x00, 0x11, 0x00}, {}},
        {"data past the payload ends", {0x1F, 0x00, 0x00}, {}},
        {"the last data byte may end the payload",
         {0x32, 0x00, 0x07},
         {event(K::Unknown, 0x64, 3, {}, {0x00, 0x07})}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> got;
        for (const auto& e : features::decode_gesture_events(d, c.payload))
            got.push_back(event_text(e));
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

std::vector<std::string> texts(const std::vector<GestureChange6501>& changes) {
    std::vector<std::string> out;
    for (const auto& c : changes)
        out.push_back(Outputs(static_cast<int>(c.kind), c.index, c.on, c.value).text());
    return out;
}

TEST(GestureEvents6501, ChangesOfAnotherProgram) {
    using K = GestureChange6501::Kind;
    GestureDescription d;
    // Eleven entries, so bits 8 to 10 exist and need the second byte of the bit field. The values
    // from 100 up differ from the bit numbers, which shows that a change reports the gesture's
    // place in the table.
    for (u32 i = 0; i < 11; ++i)
        d.enableList.push_back(100 + i);
    d.divertList = {7, 8};
    // The size of 0 is deliberate: such a parameter has a number in the payload but no value
    // bytes.
    d.paramSizes = {1, 0, 2};
    struct Case {
        const char* name;
        u32 function;
        Bytes payload;
        std::vector<std::string> expected;
    };
    auto change = [](K kind, u32 index, bool on, Bytes value = {}) {
        return Outputs(static_cast<int>(kind), index, on, value).text();
    };
    // Functions 2 and 4 carry a byte offset and a count, then pairs of mask and value. {01, 01,
    // 05, 04} is byte 1 with mask bits 0 and 2, so bits 8 and 10, of which just 10 is on. Mask
    // bits beyond the list are dropped. Function 8 carries a parameter number and its value,
    // repeated up to 0xFF; an unknown number ends the walk, since without a size the next one
    // cannot be found.
    const Case cases[] = {
        {"enable bits 8 and 10",
         2,
         {0x01, 0x01, 0x05, 0x04},
         {change(K::Enabled, 108, false), change(K::Enabled, 110, true)}},
        {"pairs beyond the payload", 2, {0x00, 0x05, 0x01, 0x01}, {change(K::Enabled, 100, true)}},
        {"no pairs", 2, {0x00, 0x00, 0xFF, 0xFF}, {}},
        {"divert bits within the list",
         4,
         {0x00, 0x01, 0x07, 0x02},
         {change(K::Diverted, 7, false), change(K::Diverted, 8, true)}},
        {"a parameter then the end",
         8,
         {0x02, 0xAB, 0xCD, 0xFF, 0x00, 0x01},
         {change(K::Param, 2, false, {0xAB, 0xCD})}},
        {"parameters back to back",
         8,
         {0x00, 0x05, 0x01, 0x02, 0x01, 0x02},
         {change(K::Param, 0, false, {0x05}), change(K::Param, 1, false),
          change(K::Param, 2, false, {0x01, 0x02})}},
        {"an unknown parameter ends", 8, {0x03, 0x00, 0x00, 0x05}, {}},
        {"a value past the payload ends",
         8,
         {0x00, 0x05, 0x02, 0x01},
         {change(K::Param, 0, false, {0x05})}},
        {"other functions", 1, {0x00, 0x01, 0xFF, 0xFF}, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(texts(features::decode_gesture_changes(d, c.function, c.payload)), c.expected)
            << c.name;
}

// ---- the feature over the device ----

struct Gesture6501Events : EventLog<Report6501> {
    void OnGestureTriggerXY(u32 i, u32 id, u32 t, int x, int y) override {
        add(Outputs("xy", i, id, t, x, y));
    }
    void OnGestureDxDy(u32 i, u32 id, u32 t, int l, int a, int b, int c, int d) override {
        add(Outputs("dxdy", i, id, t, l, a, b, c, d));
    }
    void OnGestureFingerStart(u32 i, u32 id, u32 t, int a, int b, int c, int d) override {
        add(Outputs("start", i, id, t, a, b, c, d));
    }
    void OnGestureFingerProgress(u32 i, u32 id, u32 t, int l, int a, int b, int c, int d) override {
        add(Outputs("progress", i, id, t, l, a, b, c, d));
    }
    void OnGestureUnknown(u32 i, u32 id, u32 t, std::vector<Byte> data) override {
        add(Outputs("unknown", i, id, t, data));
    }
    void OnGestureEnabled(unsigned sw, unsigned i, bool on) override {
        add(Outputs("enabled", sw, i, on));
    }
    void OnGestureDiverted(unsigned sw, unsigned i, bool on) override {
        add(Outputs("diverted", sw, i, on));
    }
    void OnParamChange(unsigned sw, unsigned i, std::vector<Byte> value) override {
        add(Outputs("param", sw, i, value));
    }
};

// Has no SetUp of its own: a test asks for the feature itself and scripts the replies before the
// first call that loads them.
class Gestures6501Test : public ResponderFeatureTest {
protected:
    // The description's replies, by the word count each one is asked from.
    void describe(const std::vector<Bytes>& replies) {
        std::size_t received = 0;
        for (const Bytes& r : replies) {
            responder->payload(index, 0,
                               {static_cast<Byte>(received >> 8), static_cast<Byte>(received)}, r);
            // Counts words by the interpreter's rules, so the next reply is keyed by the word the
            // feature will ask from. A high byte of 0 or 1 stops the count, as neither the fill
            // nor the end word is stored. Eight full words put the following reply under {0x00,
            // 0x08}.
            for (std::size_t at = 0; at + 1 < r.size() && r[at] > 1 && at < 16; at += 2)
                ++received;
        }
    }

    // Gesture 0 (a trigger that can be enabled and diverted) with a 1-byte
    // index-width value and a 2-byte field-width value; gesture 1 can only
    // be enabled; parameters 0 (1 byte) and 1 (2 bytes).
    void standard() {
        // In the word list 0x4101 and 0x4202 are the specs, 0x2101 and 0x2202 the parameters,
        // 0x1301 and 0x1105 the gestures. Specs are asked for with their number and 0xFF: the
        // number of a gesture takes 4 bits and x and y take 8 each.
        f = served<Gestures6501>(0x6501);
        describe({words({0x4101, 0x4202, 0x2101, 0x2202, 0x1301, 0x1105, 0x0100})});
        responder->payload(index, 5, {0x00, 0xFF}, {0x04});
        responder->payload(index, 5, {0x01, 0xFF}, {0x08, 0x08});
    }

    std::shared_ptr<Gestures6501> f;
};

TEST_F(Gestures6501Test, TheDescriptionLoadsAsFarAsNeeded) {
    f = served<Gestures6501>(0x6501);
    Bytes first = words({0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008});
    describe({first, words({0x1009, 0x0305, 0x100A, 0x0100})});
    IIFeature6501Gestures::GestureInfo info;
    // Gesture 2 is in the first eight words, so one request is enough and the second reply stays
    // unread.
    ASSERT_TRUE(f->GetGestureInfo(2, &info));
    EXPECT_EQ(info.gestureId, 3u);
    EXPECT_EQ(responder->requests(index, 0), std::vector<Bytes>{request(0, {0x00, 0x00})});
    u32 word = 0;
    ASSERT_TRUE(f->GetDescriptionWord(9, word));
    // Word 9 lies in the second reply, which is asked from word 8. Loading goes on where it
    // stopped.
    EXPECT_EQ(word, 0x0305u);
    EXPECT_EQ(responder->count(index, 0), 2u);
    EXPECT_EQ(responder->requests(index, 0).back(), request(0, {0x00, 0x08}));
    ASSERT_TRUE(f->GetGestureInfo(9, &info));
    EXPECT_EQ(Outputs(info.gestureId, info.extraValue), Outputs(0x0A, 5));

    set_last_error(ErrorCode::Success);
    // The end word was seen, so the table is known to hold ten gestures and the description eleven
    // words. Both calls fail without another request.
    EXPECT_FALSE(f->GetGestureInfo(10, &info));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoMoreItems);
    EXPECT_FALSE(f->GetDescriptionWord(11, word));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoMoreItems);
    EXPECT_EQ(responder->count(index, 0), 2u);
}

TEST_F(Gestures6501Test, AFailedLoadGoesOnFromTheWordsReceived) {
    f = served<Gestures6501>(0x6501);
    describe({words({0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008})});
    responder->error(index, 0, {0x00, 0x08}, Kxp20Error::NotAllowed);
    EXPECT_FALSE(f->GetGestureInfo(8, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    // The gestures received before the failure stay usable. A null info is allowed and serves as a
    // pure check that the gesture exists.
    EXPECT_TRUE(f->GetGestureInfo(7, nullptr));
    // Replaces the scripted error for the same key. The retry asks from word 8 again and not from
    // 0, as the third request below shows.
    responder->payload(index, 0, {0x00, 0x08}, words({0x1009, 0x0100}));
    EXPECT_TRUE(f->GetGestureInfo(8, nullptr));
    EXPECT_EQ(responder->requests(index, 0),
              (std::vector<Bytes>{request(0, {0x00, 0x00}), request(0, {0x00, 0x08}),
                                  request(0, {0x00, 0x08})}));
}

TEST_F(Gestures6501Test, ARepliesWithoutWordsOrWithACutWord) {
    f = served<Gestures6501>(0x6501);
    // The first word starts with a zero byte, so the reply adds no words and brings no end. The
    // next request would ask from the same place, and the load fails instead.
    responder->payload(index, 0, {0x00, 0x00}, {0x00, 0x10});
    EXPECT_FALSE(f->GetGestureInfo(0, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseTooShort);
}

// After 1000 words without the end the description is given up, and asked
// no more.
TEST_F(Gestures6501Test, TheWordLimit) {
    f = served<Gestures6501>(0x6501);
    // No key is given, so every request gets the same eight words. None of them is a gesture or
    // the end, which keeps the load going.
    responder->payload(index, 0,
                       words({0x0300, 0x0300, 0x0300, 0x0300, 0x0300, 0x0300, 0x0300, 0x0300}));
    EXPECT_FALSE(f->GetGestureInfo(0, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseInvalid);
    // 125 replies of eight words make 1000. The last request asks from word 992, which is 0x03E0.
    EXPECT_EQ(responder->count(index, 0), 125u);
    EXPECT_EQ(responder->requests(index, 0).back(), request(0, {0x03, 0xE0}));
    u32 word = 0;
    // The words received remain readable up to the last one. Beyond them the earlier failure is
    // reported again, and the request count does not move.
    EXPECT_TRUE(f->GetDescriptionWord(999, word));
    EXPECT_FALSE(f->GetDescriptionWord(1000, word));
    EXPECT_EQ(get_last_error().code, ErrorCode::CommandResponseInvalid);
    EXPECT_EQ(responder->count(index, 0), 125u);
}

// Two callers loading at once: each reply is applied once.
TEST_F(Gestures6501Test, ConcurrentLoadsApplyEachReplyOnce) {
    f = served<Gestures6501>(0x6501);
    std::vector<Bytes> replies;
    // Six replies of eight gestures, whose ids run from 0 to 47 and so equal their place in the
    // table.
    for (u16 r = 0; r < 6; ++r) {
        std::vector<u16> list;
        for (u16 i = 0; i < 8; ++i)
            list.push_back(static_cast<u16>(0x1000 | (r * 8 + i)));
        Bytes bytes;
        for (u16 w : list) {
            bytes.push_back(static_cast<Byte>(w >> 8));
            bytes.push_back(static_cast<Byte>(w));
        }
        replies.push_back(bytes);
    }
    replies.push_back(words({0x0100}));
    describe(replies);
    // Both threads ask for the last gesture, so both need the whole description.
    std::thread other([&] { EXPECT_TRUE(f->GetGestureInfo(47, nullptr)); });
    EXPECT_TRUE(f->GetGestureInfo(47, nullptr));
    other.join();
    // A reply applied twice would repeat eight ids and shift the later ones, so the id would no
    // longer match the index. The failing call after the loop shows that nothing was added at the
    // end either.
    for (u32 i = 0; i < 48; ++i) {
        IIFeature6501Gestures::GestureInfo info;
        ASSERT_TRUE(f->GetGestureInfo(i, &info));
        EXPECT_EQ(info.gestureId, i);
    }
    EXPECT_FALSE(f->GetGestureInfo(48, nullptr));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoMoreItems);
}

// Events are decoded on the routing thread while a caller grows the table.
TEST_F(Gestures6501Test, EventsWhileTheTableGrows) {
    f = served<Gestures6501>(0x6501);
    std::vector<Bytes> replies{
        words({0x4101, 0x4202, 0x1301, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006})};
    // The first reply holds six gestures and these five hold eight each, 46 in all, so index 45
    // below is the last one.
    for (u16 r = 1; r < 6; ++r) {
        Bytes bytes;
        for (u16 i = 0; i < 8; ++i) {
            bytes.push_back(0x10);
            bytes.push_back(static_cast<Byte>(r * 8 + i));
        }
        replies.push_back(bytes);
    }
    replies.push_back(words({0x0100}));
    describe(replies);
    responder->payload(index, 5, {0x00, 0xFF}, {0x04});
    responder->payload(index, 5, {0x01, 0xFF}, {0x08, 0x08});
    responder->payload(index, 4, {});
    Gesture6501Events events;
    events.listen(f);
    // Reads the event format before the reports start; until then no gesture event is published.
    // Gesture 0 is in the first reply, which leaves the rest of the table to be loaded during the
    // events.
    ASSERT_TRUE(f->SetGestureDiverted(0, true, 0));
    constexpr std::size_t kEvents = 40;
    // The reports come from a second thread while this one loads the remaining replies. Gesture 0
    // must decode to the same text each time, however far the table has grown.
    std::thread reports([&] {
        for (std::size_t i = 0; i < kEvents; ++i)
            responder->event(index, 0, {0x23, 0x00, 0x7F, 0xF0});
    });
    EXPECT_TRUE(f->GetGestureInfo(45, nullptr));
    reports.join();
    ASSERT_TRUE(events.wait_for(kEvents));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              std::vector<std::string>(kEvents, Outputs("xy", 0, 1, 2, 7, 255).text()));
}

TEST_F(Gestures6501Test, EnableBits) {
    f = served<Gestures6501>(0x6501);
    // Eleven gestures can be enabled and the twelfth, index 11, cannot. Index 10 then has bit 10,
    // in the second byte of the bit field.
    describe({words({0x1101, 0x1101, 0x1101, 0x1101, 0x1101, 0x1101, 0x1101, 0x1101}),
              words({0x1101, 0x1101, 0x1101, 0x1001, 0x0100})});
    responder->payload(index, 1, {0x04});
    responder->payload(index, 2, {});
    bool enabled = false;
    ASSERT_TRUE(f->GetGestureEnabled(10, &enabled, 0));
    EXPECT_TRUE(enabled);
    // All bits but bit 2 are set, so the result is false only if the gesture's own bit is picked
    // out.
    responder->payload(index, 1, {0xFB});
    ASSERT_TRUE(f->GetGestureEnabled(10, &enabled, 0));
    EXPECT_FALSE(enabled);
    EXPECT_TRUE(f->GetGestureEnabled(10, nullptr, 0));
    ASSERT_TRUE(f->SetGestureEnabled(10, true, 0));
    ASSERT_TRUE(f->SetGestureEnabled(1, false, 0));
    // Gesture 10 is byte 10 / 8 = 1 and bit 10 % 8 = 2, hence offset 1, count 1 and mask 0x04.
    // Three equal requests show that the state is read anew each time, also when the output is
    // null.
    EXPECT_EQ(responder->requests(index, 1), std::vector<Bytes>(3, request(1, {0x01, 0x01, 0x04})));
    EXPECT_EQ(responder->requests(index, 2),
              (std::vector<Bytes>{request(2, {0x01, 0x01, 0x04, 0x04}),
                                  request(2, {0x00, 0x01, 0x02, 0x00})}));

    // Three different refusals: gesture 11 exists but cannot be enabled, gesture 12 does not
    // exist, and group 9 was never created.
    EXPECT_FALSE(f->SetGestureEnabled(11, true, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoCapability);
    EXPECT_FALSE(f->GetGestureEnabled(12, &enabled, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoMoreItems);
    EXPECT_FALSE(f->GetGestureEnabled(0, &enabled, 9));
    EXPECT_EQ(get_last_error().code, ErrorCode::InvalidGroupHandle);
}

TEST_F(Gestures6501Test, DivertBitsFetchTheEventFormatOnce) {
    f = served<Gestures6501>(0x6501);
    // Gesture 0 owns the index-width spec and gesture 2 the field-width spec, as each comes right
    // before its gesture. Gestures 1 and 3 have none.
    describe({words({0x4101, 0x1201, 0x1201, 0x4202, 0x1201, 0x1201, 0x0100})});
    responder->payload(index, 5, {0x00, 0xFF}, {0x04});
    responder->payload(index, 5, {0x01, 0xFF}, {0x08, 0x08});
    responder->payload(index, 4, {});
    ASSERT_TRUE(f->SetGestureDiverted(3, true, 0));
    ASSERT_TRUE(f->SetGestureDiverted(3, false, 0));
    EXPECT_EQ(responder->requests(index, 4),
              (std::vector<Bytes>{request(4, {0x00, 0x01, 0x08, 0x08}),
                                  request(4, {0x00, 0x01, 0x08, 0x00})}));
    // Gesture 3 has no read-only value: the index width is 0, and known.
    EXPECT_EQ(responder->count(index, 5), 0u);
    responder->payload(index, 3, {0x04});
    bool diverted = false;
    // Gesture 2 has the field widths, so spec 1 is read by the first call and not by the second.
    // The divert state itself is asked for both times.
    ASSERT_TRUE(f->GetGestureDiverted(2, &diverted, 0));
    EXPECT_TRUE(diverted);
    ASSERT_TRUE(f->GetGestureDiverted(2, &diverted, 0));
    EXPECT_EQ(responder->requests(index, 3), std::vector<Bytes>(2, request(3, {0x00, 0x01, 0x04})));
    EXPECT_EQ(responder->requests(index, 5), std::vector<Bytes>{request(5, {0x01, 0xFF})});
}

// A failed read of the event format is tried again: nothing counts as known
// until its read succeeded.
TEST_F(Gestures6501Test, AFailedFormatReadIsTriedAgain) {
    standard();
    Gesture6501Events events;
    events.listen(f);
    // Overrides the field-width answer set in standard; the index width can still be read.
    responder->error(index, 5, {0x01, 0xFF}, Kxp20Error::NotAllowed);
    responder->payload(index, 4, {});
    EXPECT_FALSE(f->SetGestureDiverted(0, true, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    // The format is read before the divert bit is written, so after the failure the device has not
    // been told to divert anything.
    EXPECT_EQ(responder->count(index, 4), 0u);
    responder->payload(index, 5, {0x01, 0xFF}, {0x08, 0x08});
    ASSERT_TRUE(f->SetGestureDiverted(0, true, 0));
    responder->event(index, 0, {0x23, 0x00, 0x7F, 0xF0});
    ASSERT_TRUE(events.wait_for(1));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(), std::vector<std::string>{Outputs("xy", 0, 1, 2, 7, 255).text()});
    EXPECT_EQ(events.jobs(),
              std::vector<std::string>{"Feature6501Gestures::GestureReport::OnGestureTriggerXY"});
}

TEST_F(Gestures6501Test, EventsNeedTheFormat) {
    standard();
    Gesture6501Events events;
    events.listen(f);
    // Loads the lists and parameter sizes the changes below are decoded with. It does not read the
    // event format.
    ASSERT_TRUE(f->GetGestureInfo(0, nullptr));
    // Before any divert operation without a group: nothing.
    responder->event(index, 0, {0x23, 0x00, 0x7F, 0xF0});
    // Changes of another program: the enable and divert lists and the
    // parameter sizes are known from the description.
    responder->unexpected(index, 2, 3, {0x00, 0x01, 0x03, 0x02});
    // The third argument differs from the function number in most of these calls and comes back as
    // the first number in the texts.
    responder->unexpected(index, 4, 4, {0x00, 0x01, 0x01, 0x01});
    responder->unexpected(index, 8, 5, {0x01, 0xAB, 0xCD, 0xFF});
    responder->unexpected(index, 7, 5, {0x01, 0xAB, 0xCD, 0xFF});
    // Four events are expected from five reports and one gesture event: one report enables and
    // disables in one go, and the report of function 7 gives nothing.
    ASSERT_TRUE(events.wait_for(4));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(),
              (std::vector<std::string>{Outputs("enabled", 3, 0, false).text(),
                                        Outputs("enabled", 3, 1, true).text(),
                                        Outputs("diverted", 4, 0, true).text(),
                                        Outputs("param", 5, 1, Bytes{0xAB, 0xCD}).text()}));
    EXPECT_EQ(events.jobs(),
              (std::vector<std::string>{"Feature6501Gestures::GestureReport::OnGestureEnabled",
                                        "Feature6501Gestures::GestureReport::OnGestureEnabled",
                                        "Feature6501Gestures::GestureReport::OnGestureDiverted",
                                        "Feature6501Gestures::GestureReport::OnParamChange"}));
}

TEST_F(Gestures6501Test, SpecsAndParameters) {
    standard();
    // The parameter has two bytes, so the third byte of this answer is not passed on.
    responder->payload(index, 6, {0x01, 0xFF}, {0x11, 0x22, 0x33});
    // An empty answer still yields one zero byte, the size of parameter 0.
    responder->payload(index, 7, {0x00, 0xFF}, {});
    responder->payload(index, 8, {});
    Bytes value;
    // Nothing is known before the description is loaded.
    EXPECT_FALSE(f->GetGestureSpec(0, &value, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoCapability);
    ASSERT_TRUE(f->GetGestureInfo(0, nullptr));

    // Index 1 is the last spec and the last parameter; index 2 is refused in every call below.
    ASSERT_TRUE(f->GetGestureSpec(1, &value, 0));
    EXPECT_EQ(value, (Bytes{0x08, 0x08}));
    ASSERT_TRUE(f->GetCacheableParam(1, &value, 0));
    EXPECT_EQ(value, (Bytes{0x11, 0x22}));
    ASSERT_TRUE(f->GetParam(0, &value, 0));
    EXPECT_EQ(value, Bytes{0x00});
    EXPECT_FALSE(f->GetGestureSpec(2, &value, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoCapability);
    EXPECT_FALSE(f->GetParam(2, &value, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoCapability);

    ASSERT_TRUE(f->SetParam(1, {0xAB, 0xCD}, 0));
    // The size is checked before sending: the list of requests below holds just the two-byte
    // write, made of the index, the value and 0xFF.
    EXPECT_FALSE(f->SetParam(1, {0xAB, 0xCD, 0xEF}, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::WrongSize);
    EXPECT_FALSE(f->SetParam(2, {}, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoCapability);
    EXPECT_EQ(responder->requests(index, 8),
              std::vector<Bytes>{request(8, {0x01, 0xAB, 0xCD, 0xFF})});
    EXPECT_EQ(responder->requests(index, 6), std::vector<Bytes>{request(6, {0x01, 0xFF})});
    EXPECT_EQ(responder->requests(index, 7), std::vector<Bytes>{request(7, {0x00, 0xFF})});
}

// A spec or parameter index travels in one byte: 256 is refused, not sent
// as 0.
TEST_F(Gestures6501Test, IndicesAboveOneByteAreRefused) {
    f = served<Gestures6501>(0x6501);
    std::vector<Bytes> replies;
    Bytes reply;
    // Packs words into 16-byte replies. The exchange hands over the full reply and leaves an empty
    // one to fill.
    const auto add = [&](u16 word) {
        reply.push_back(static_cast<Byte>(word >> 8));
        reply.push_back(static_cast<Byte>(word));
        if (reply.size() == 16) replies.push_back(std::exchange(reply, {}));
    };
    // Gives 257 specs and 257 parameters, numbered 0 to 256, in 514 words, well below the limit of
    // 1000. The last four words do not fill a reply and are added after the loop.
    for (int i = 0; i < 257; ++i) {
        add(0x4101);
        add(0x2101);
    }
    add(0x1001);
    add(0x0100);
    replies.push_back(reply);
    describe(replies);
    for (u8 fn : {5, 6, 7, 8})
        responder->payload(index, fn, {0x2A});
    ASSERT_TRUE(f->GetGestureInfo(0, nullptr));

    Bytes value;
    // 255 is the largest index that fits and is still sent. The second 0xFF of the request is the
    // usual closing byte, not part of the index.
    ASSERT_TRUE(f->GetGestureSpec(255, &value, 0));
    EXPECT_EQ(responder->requests(index, 5), std::vector<Bytes>{request(5, {0xFF, 0xFF})});
    const u32 g = f->CreateGroup();
    // A group accepts the index unchecked; the refusal comes from ApplyGroup, the last call in the
    // list.
    ASSERT_TRUE(f->SetParam(256, {0x01}, g));
    const std::function<bool()> refused[] = {
        [&] { return f->GetGestureSpec(256, &value, 0); },
        [&] { return f->GetCacheableParam(256, &value, 0); },
        [&] { return f->GetParam(256, &value, 0); },
        [&] { return f->SetParam(256, {0x01}, 0); },
        [&] { return f->ApplyGroup(g); },
    };
    for (std::size_t i = 0; i < std::size(refused); ++i) {
        // Cleared every time, or the code left by the previous call would satisfy the check.
        set_last_error(ErrorCode::Success);
        EXPECT_FALSE(refused[i]()) << i;
        EXPECT_EQ(get_last_error().code, ErrorCode::NoCapability) << i;
    }
    EXPECT_EQ(responder->count(index, 5), 1u);
    for (u8 fn : {6, 7, 8})
        EXPECT_EQ(responder->count(index, fn), 0u) << +fn;
}

// The widest parameter needs 17 parameter bytes: more than a 20-byte
// report holds.
TEST_F(Gestures6501Test, TheWidestParameterIsTooLongForAShortOutputReport) {
    f = served<Gestures6501>(0x6501);
    // 0x2F01 declares a parameter of 15 bytes. The index in front and 0xFF behind it make 17.
    describe({words({0x2F01, 0x1001, 0x0100})});
    responder->payload(index, 8, {});
    ASSERT_TRUE(f->GetGestureInfo(0, nullptr));
    EXPECT_FALSE(f->SetParam(0, Bytes(15, 0x5A), 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::WriteExceedsCollectionSize);
}

TEST_F(Gestures6501Test, GroupHandles) {
    f = served<Gestures6501>(0x6501);
    EXPECT_EQ(f->CreateGroup(), 1u);
    EXPECT_EQ(f->CreateGroup(), 2u);
    // Applying an empty group succeeds, sends nothing, not even a request for the description, and
    // uses up the handle.
    ASSERT_TRUE(f->ApplyGroup(1));
    EXPECT_EQ(responder->count(index), 0u);
    EXPECT_FALSE(f->ApplyGroup(1));
    EXPECT_EQ(get_last_error().code, ErrorCode::InvalidGroupHandle);
    // In the other calls 0 means no group and acts at once; here it is not a valid handle.
    EXPECT_FALSE(f->ApplyGroup(0));
    EXPECT_EQ(get_last_error().code, ErrorCode::InvalidGroupHandle);
    EXPECT_FALSE(f->LoadGroupSpecs(1, {}));
    EXPECT_EQ(get_last_error().code, ErrorCode::InvalidGroupHandle);
    // No description is loaded, so parameter 0 is unknown as well. The code shows that the handle
    // is checked first.
    EXPECT_FALSE(f->SetParam(0, {}, 1));
    EXPECT_EQ(get_last_error().code, ErrorCode::InvalidGroupHandle);
    EXPECT_TRUE(f->LoadGroupSpecs(2, {}));
    // Handles are not reused: 1 is gone, yet the next one is 3.
    EXPECT_EQ(f->CreateGroup(), 3u);
}

TEST_F(Gestures6501Test, AGroupAnswersFromWhatItHolds) {
    standard();
    responder->payload(index, 1, {0x00});
    responder->payload(index, 6, {});
    const u32 g = f->CreateGroup();
    // Nothing is written yet. The next read in the same group returns this pending value without
    // asking the device for the enable state.
    ASSERT_TRUE(f->SetGestureEnabled(0, true, g));
    bool enabled = false;
    ASSERT_TRUE(f->GetGestureEnabled(0, &enabled, g));
    EXPECT_TRUE(enabled);
    EXPECT_EQ(responder->count(index, 1), 0u);
    // Read once into the group, then answered from it.
    ASSERT_TRUE(f->LoadGroupEnabled(g, {1}));
    // The lists name gestures, specs and parameters by index. One request goes out per entry read,
    // as the three counts further down show, and the getters with the group add none.
    ASSERT_TRUE(f->LoadGroupSpecs(g, {0, 1}));
    ASSERT_TRUE(f->LoadGroupCacheableParams(g, {1}));
    ASSERT_TRUE(f->GetGestureEnabled(1, &enabled, g));
    EXPECT_FALSE(enabled);
    Bytes value;
    ASSERT_TRUE(f->GetGestureSpec(1, &value, g));
    EXPECT_EQ(value, (Bytes{0x08, 0x08}));
    ASSERT_TRUE(f->GetCacheableParam(1, &value, g));
    EXPECT_EQ(value, (Bytes{0x00, 0x00}));
    EXPECT_EQ(responder->count(index, 1), 1u);
    EXPECT_EQ(responder->count(index, 5), 2u);
    EXPECT_EQ(responder->count(index, 6), 1u);
    // A pending write answers GetParam; no size check until applied.
    ASSERT_TRUE(f->SetParam(1, {0x01}, g));
    ASSERT_TRUE(f->GetParam(1, &value, g));
    EXPECT_EQ(value, Bytes{0x01});
    EXPECT_EQ(responder->count(index, 7), 0u);
}

// GetParam stores nothing in the group: LoadGroupParams caches nothing.
TEST_F(Gestures6501Test, GetParamStoresNothingInTheGroup) {
    f = served<Gestures6501>(0x6501);
    std::initializer_list<u16> params = {0x2101, 0x2101, 0x2101, 0x2101,
                                         0x2101, 0x2101, 0x2101, 0x2101};
    // Parameters 0 to 9, split over two replies because a reply holds eight words, then a gesture
    // to take them.
    describe({words(params), words({0x2101, 0x2101, 0x1001, 0x0100})});
    ASSERT_TRUE(f->GetGestureInfo(0, nullptr));
    responder->payload(index, 7, {0x01, 0xFF}, {0x33});
    responder->error(index, 7, {0x09, 0xFF}, Kxp20Error::NotAllowed);
    const u32 g = f->CreateGroup();
    // Parameter 1 is read and parameter 9 fails, which fails the whole call with the device's
    // error.
    EXPECT_FALSE(f->LoadGroupParams(g, {1, 9}));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    Bytes value;
    ASSERT_TRUE(f->GetParam(1, &value, g));
    EXPECT_EQ(value, Bytes{0x33});
    // The third request is the proof: parameter 1 had been read once, and asking for it through
    // the group goes to the device again.
    EXPECT_EQ(responder->requests(index, 7),
              (std::vector<Bytes>{request(7, {0x01, 0xFF}), request(7, {0x09, 0xFF}),
                                  request(7, {0x01, 0xFF})}));
}

TEST_F(Gestures6501Test, ApplyingAGroupSendsEachSetInOrder) {
    standard();
    responder->payload(index, 2, {});
    responder->payload(index, 4, {});
    responder->payload(index, 8, {});
    // Loads the description now, so its request falls before the mark taken next and stays out of
    // the list compared below.
    ASSERT_TRUE(f->GetGestureInfo(1, nullptr));
    const std::size_t before = responder->requests(index).size();
    const u32 g = f->CreateGroup();
    // The setters are called out of order on purpose: parameters at both ends, the divert in the
    // middle and gesture 1 before gesture 0.
    ASSERT_TRUE(f->SetParam(1, {0x0A, 0x0B}, g));
    ASSERT_TRUE(f->SetGestureDiverted(0, true, g));
    ASSERT_TRUE(f->SetGestureEnabled(1, true, g));
    ASSERT_TRUE(f->SetGestureEnabled(0, false, g));
    ASSERT_TRUE(f->SetParam(0, {0x0C}, g));
    // The setters with a group send nothing; the divert setter only notes
    // the format for later.
    ASSERT_TRUE(f->ApplyGroup(g));
    // Enable bits go first, then divert bits, then parameters, each by rising index. Every enable
    // bit is a request of its own. The two format reads of function 5 come right before the divert
    // write that needs them.
    const auto sent = responder->requests(index);
    EXPECT_EQ(
        std::vector<Bytes>(sent.begin() + static_cast<std::ptrdiff_t>(before), sent.end()),
        (std::vector<Bytes>{request(2, {0x00, 0x01, 0x01, 0x00}),
                            request(2, {0x00, 0x01, 0x02, 0x02}), request(5, {0x00, 0xFF}),
                            request(5, {0x01, 0xFF}), request(4, {0x00, 0x01, 0x01, 0x01}),
                            request(8, {0x00, 0x0C, 0xFF}), request(8, {0x01, 0x0A, 0x0B, 0xFF})}));
    EXPECT_FALSE(f->ApplyGroup(g));
    EXPECT_EQ(get_last_error().code, ErrorCode::InvalidGroupHandle);
}

// The first failure ends: sets already sent stay empty, the failing one
// keeps its entries and the group stays valid.
TEST_F(Gestures6501Test, AFailedApplyKeepsWhatIsLeft) {
    standard();
    responder->payload(index, 2, {});
    responder->error(index, 4, Kxp20Error::NotAllowed);
    responder->payload(index, 8, {});
    const u32 g = f->CreateGroup();
    ASSERT_TRUE(f->SetGestureEnabled(1, true, g));
    ASSERT_TRUE(f->SetGestureDiverted(0, true, g));
    // One byte for a parameter of two. The group takes it, and the mistake shows when it is
    // applied.
    ASSERT_TRUE(f->SetParam(1, {0x01}, g));
    EXPECT_FALSE(f->ApplyGroup(g));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    EXPECT_EQ(responder->count(index, 2), 1u);
    EXPECT_EQ(responder->count(index, 8), 0u);

    responder->payload(index, 4, {});
    // The parameter's size is checked when it is sent.
    EXPECT_FALSE(f->ApplyGroup(g));
    EXPECT_EQ(get_last_error().code, ErrorCode::WrongSize);
    // The enable write went through the first time and is not repeated. The divert write was tried
    // twice and has now succeeded.
    EXPECT_EQ(responder->count(index, 2), 1u);
    EXPECT_EQ(responder->count(index, 4), 2u);
    // Replaces the pending value of the wrong size. The last apply then sends that parameter
    // alone.
    ASSERT_TRUE(f->SetParam(1, {0x01, 0x02}, g));
    ASSERT_TRUE(f->ApplyGroup(g));
    EXPECT_EQ(responder->count(index, 4), 2u);
    EXPECT_EQ(responder->requests(index, 8),
              std::vector<Bytes>{request(8, {0x01, 0x01, 0x02, 0xFF})});
}

TEST_F(Gestures6501Test, WritesWaitForTheConfiguration) {
    standard();
    responder->payload(index, 2, {});
    responder->payload(index, 4, {});
    responder->payload(index, 8, {});
    ASSERT_TRUE(f->GetGestureInfo(1, nullptr));
    // Makes the device report that it is not configured. The description was loaded before this,
    // so the writes fail for that reason and not for a missing table.
    device->script_configuration = true;
    device->configured_result = false;
    EXPECT_FALSE(f->SetGestureEnabled(0, true, 0));
    EXPECT_FALSE(f->SetGestureDiverted(0, true, 0));
    EXPECT_FALSE(f->SetParam(0, {0x01}, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::NotConfigured);
    // Function 5 is in the list because a direct divert write would also read the event format;
    // the configuration is checked before that.
    for (u8 fn : {2, 4, 5, 8})
        EXPECT_EQ(responder->count(index, fn), 0u) << +fn;
}

// The description, and the index-width value, answered for every row; the
// row's own function fails.
void describe_for_rows(SimResponder& r, u8 at) {
    // One gesture that can be enabled and diverted, with the index-width spec and one parameter,
    // so that every row has an index 0 to work on.
    r.payload(at, 0, words({0x4101, 0x2101, 0x1301, 0x0100}));
    r.payload(at, 5, {0x04});
}

// A row whose operation runs on the loaded description.
template <class Call>
SharedRow loaded_row(const char* name, u8 function, Call call) {
    // The callable is captured by value because the row outlives this call; a reference would
    // dangle.
    return {name, 0x6501, function,
            [call](Feature& f) {
                auto& g = as<Gestures6501>(f);
                bool flag = true;
                Bytes value{0x2A};
                Outputs before(flag, value);
                // The gesture is asked for first because the spec and parameter calls do not load
                // the description themselves. If that fails, the operation is not run and the
                // outputs stay as they were.
                const bool ok = g.GetGestureInfo(0, nullptr) && call(g, flag, value);
                return Outcome{ok, before, Outputs(flag, value)};
            },
            describe_for_rows};
}

// The first row is the load itself, so it is written out and has no description scripted. The
// others name the function that is to fail; for SetGestureDiverted the format read on function 5
// is answered, so it gets as far as function 4.
const SharedRow kGestures6501Rows[] = {
    {"GetGestureInfo", 0x6501, 0,
     [](Feature& f) {
         IIFeature6501Gestures::GestureInfo info;
         info.gestureId = 42;
         Outputs before(info.gestureId);
         bool ok = as<Gestures6501>(f).GetGestureInfo(0, &info);
         return Outcome{ok, before, Outputs(info.gestureId)};
     }},
    loaded_row("GetGestureEnabled", 1,
               [](Gestures6501& g, bool& b, Bytes&) { return g.GetGestureEnabled(0, &b, 0); }),
    loaded_row("SetGestureEnabled", 2,
               [](Gestures6501& g, bool&, Bytes&) { return g.SetGestureEnabled(0, true, 0); }),
    loaded_row("GetGestureDiverted", 3,
               [](Gestures6501& g, bool& b, Bytes&) { return g.GetGestureDiverted(0, &b, 0); }),
    loaded_row("SetGestureDiverted", 4,
               [](Gestures6501& g, bool&, Bytes&) { return g.SetGestureDiverted(0, true, 0); }),
    loaded_row("GetGestureSpec", 5,
               [](Gestures6501& g, bool&, Bytes& v) { return g.GetGestureSpec(0, &v, 0); }),
    loaded_row("GetCacheableParam", 6,
               [](Gestures6501& g, bool&, Bytes& v) { return g.GetCacheableParam(0, &v, 0); }),
    loaded_row("GetParam", 7,
               [](Gestures6501& g, bool&, Bytes& v) { return g.GetParam(0, &v, 0); }),
    loaded_row("SetParam", 8, [](Gestures6501& g, bool&, Bytes&) { return g.SetParam(0, {1}, 0); }),
};
INSTANTIATE_TEST_SUITE_P(Gestures6501, SharedBehaviourTest, ::testing::ValuesIn(kGestures6501Rows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
