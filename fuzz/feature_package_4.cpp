// Arbitrary payloads reach the lighting, force-feedback slot, profile,
// display and pre-pairing feature classes: their event hooks, their
// unexpected-response hooks, and the decoders of their operations, whose
// replies are the input's bytes, synchronous and asynchronous. Nothing may
// read outside a payload, whatever its length.
//
// Operations whose request count the reply decides (zone tables, key
// chunks, item lists) run only while that count stays small, so that each
// input is quick.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "features/feature_1816_tavrel_prepairing.h"
#include "features/feature_8070_color_led_effects.h"
#include "features/feature_8071_rgb_effects.h"
#include "features/feature_8080_per_key_lighting.h"
#include "features/feature_8081_per_key_lighting.h"
#include "features/feature_8100_onboard_profiles.h"
#include "features/feature_8123_force_feedback.h"
#include "features/feature_8130_display_game_data.h"
#include "features/feature_8137_configuration_profiles.h"

#include "feature_fuzz_rig.h"

namespace {

using namespace tarnic;
using namespace tarnic::fuzz;

// Waits for an asynchronous operation; its failure is an outcome too.
template <class T>
void settle(future<T> f) {
    // std::exception is the base of the standard exception types, so failures from the library are
    // absorbed along with those of the feature classes. Something thrown that is not derived from
    // it still escapes.
    try {
        f.get();
    } catch (const std::exception&) {
    }
}

using Probe = ProbeOf<const Bytes&>;

struct SyncReports : Subscriber<IIFeature8070ColorLEDEffects::Report> {
    // The limit is wide because it is meant for lengths that wrapped: 1 - 2 in size_t is a huge
    // number and fails at once, while any ordinary size passes.
    void onSyncReport(const std::vector<Byte>& p) override { require(p.size() < 4096); }
};
struct RgbReports : Subscriber<IIFeature8071RGBEffects::Report> {
    // A report handed to a subscriber must have at least four bytes, so a shorter one may not be
    // passed on.
    void onSyncReport(const std::vector<Byte>& p) override { require(p.size() >= 4); }
    void onUserActivity(const std::vector<Byte>& p) override { require(p.size() >= 4); }
};
struct ExpiredForces : Subscriber<IIFeature8123ForceFeedback::ForceNotification> {
    // Both the number of slots and each slot number must fit one byte, although the numbers travel
    // as u32.
    void onExpiredForces(const std::vector<u32>& slots) override {
        require(slots.size() <= 255);
        for (u32 s : slots)
            require(s <= 255);
    }
};
struct OnboardEvents : Subscriber<IIFeature8100OnboardProfiles::Report> {
    // The enum is cast to u32 before the comparison, so a negative underlying value would turn
    // into a large one and fail.
    void onProfileActivated(IIFeature8100OnboardProfiles::ProfileId p) override {
        require(static_cast<u32>(p) <= 0xFFFF);
    }
    void onActiveProfileResolutionChanged(int r) override { require(r >= 0 && r <= 255); }
};
struct StatusEvents : Subscriber<IIFeature8137ConfigurationProfiles::Event> {
    void OnStatusChanged(u8, u8) override {}
};

// Reads past the end give 0, so a probe may look at any position of a short or empty input. A
// missing byte and a real zero look the same to the caller.
std::size_t byte_of(const Bytes& p, std::size_t at) {
    return at < p.size() ? p[at] : 0;
}

// The operation functions here also receive the input bytes. They serve as arguments, and they let
// a probe foresee the counts that the replies will hold.
const Probe kProbes[] = {
    {0x8070,
     [](Feature& f, Kept& kept) { listen<SyncReports>(kept, as<IFeature8070ColorLEDEffects>(f)); },
     [](Feature& f, const Bytes& p) {
         auto& c = as<IFeature8070ColorLEDEffects>(f);
         u32 count = 0, w1 = 0, w2 = 0;
         if (c.GetInfo(count, w1, w2)) require(count <= 255 && w1 <= 0xFFFF && w2 <= 0xFFFF);
         // e is used again further down, where its effectId goes into three calls that set
         // effects.
         IIFeature8070ColorLEDEffects::EffectInfo e;
         if (c.GetZoneEffectInfo(1, 2, e)) require(e.effectId <= 0xFFFF);
         (void)c.SetZoneEffectByIndex(0, 0, p, false);
         (void)c.SetZoneEffectByIndex(0, 0, p, true);
         settle(c.SetZoneEffectByIndexAsync(1, 1, p));
         // The table load asks once per zone and effect.
         if (byte_of(p, 0) * (1 + byte_of(p, 3)) > 64) return;
         // The rest of this probe runs only for a small table. With byte 0 at 8 and byte 3 at 7
         // the product is 8 * 8 = 64 and it goes on; with byte 3 at 8 it is 72 and the probe has
         // returned. Calls that should run for every input therefore belong above the test.
         IIFeature8070ColorLEDEffects::ZoneInfo z;
         (void)c.GetZoneInfo(0, z);
         u32 effect = 0, a = 0, b = 0, d = 0;
         Bytes bytes;
         if (c.GetZoneEffect(0, effect, bytes, 0)) require(bytes.size() <= 10);
         (void)c.SetZoneEffect(z.location, e.effectId, p, false);
         (void)c.SetEffectForAllZones(e.effectId, p, false);
         settle(c.SetZoneEffectAsync(z.location, e.effectId, p));
         // The calls from here on run only when the feature reports its extended functions.
         if (!c.HasExtendedFunctions()) return;
         // The same address is given for three outputs and null for the other two, so the call may
         // neither need distinct outputs nor write through a null one.
         u8 v0 = 0;
         (void)c.GetKeyedBytes(0x1234, &v0, &v0, &v0, nullptr, nullptr);
         (void)c.SetKeyedBytes(1, 2, 3, 4);
         std::array<u32, 4> words{};
         (void)c.GetFourWords(v0, v0, words);
         bool f1 = false, f2 = false;
         (void)c.GetFlags(f1, f2);
         (void)c.SetFlags(1, 0);
         (void)c.GetZoneBytes(0, a, bytes);
         (void)c.SendZoneCommand(0);
         (void)c.SendByteCommand(1);
         (void)c.GetZoneTriple(0, a, b, d);
         (void)c.SetZoneWord(0, 1);
     }},
    {0x8071,
     [](Feature& f, Kept& kept) { listen<RgbReports>(kept, as<IFeature8071RGBEffects>(f)); },
     [](Feature& f, const Bytes& p) {
         auto& r = as<IFeature8071RGBEffects>(f);
         IIFeature8071RGBEffects::RgbInfo info;
         (void)r.GetInfo(info);
         // The group number below is first a byte from the input, 0 to 255, and then -1, which the
         // signed parameter lets through and which no group can have.
         IIFeature8071RGBEffects::GroupInfo g;
         (void)r.GetGroupInfo(static_cast<i32>(byte_of(p, 0)), g);
         (void)r.GetGroupInfo(-1, g);
         IIFeature8071RGBEffects::EffectInfo e;
         (void)r.GetEffectInfo(0, 0, e);
         IIFeature8071RGBEffects::EffectDetails d;
         (void)r.GetEffectDetails(d);
         (void)r.SetEffectByIndex(0, 0, p);
         settle(r.SetEffectByIndex_Async(0, 0, p));
         // All seven outputs point at this one byte, and the call after that passes null for each
         // of them.
         u8 v = 0;
         (void)r.GetKeyedBytes(1, &v, &v, &v, &v, &v, &v, &v);
         (void)r.GetKeyedBytes(1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
         (void)r.SetKeyedBytes(1, 1, 2, 3, 4, 5, 6, 7);
         // a is shared by the reads that follow, so each starts with the value an earlier one
         // left.
         u32 a = 0, b = 0;
         (void)r.GetBytePair(a, b);
         (void)r.SetBytePair(1, 2);
         std::array<u32, 4> words{};
         (void)r.GetFourWords(v, v, words);
         (void)r.SendTwoBytes(1, 2);
         IIFeature8071RGBEffects::WordPair pair;
         (void)r.GetWordTriple(a, pair);
         (void)r.SetWordTriple(1, pair);
         (void)r.GetByte(a);
         (void)r.SetByte(1);
         (void)r.SetGroupWord(1, 2);
     }},
    {0x8080, nullptr,
     [](Feature& f, const Bytes& p) {
         auto& k = as<IFeature8080PerKeyLighting>(f);
         IFeature8080PerKeyLighting::Info info;
         (void)k.GetInfo(info);
         IFeature8080PerKeyLighting::KeyInfo ki;
         if (k.GetKeyInfo(64, ki)) require(ki.keyCount >= 0 && ki.keyCount <= 0xFFFF);
         // Bytes 0 and 1 are taken as a key count, high byte first, and the read runs only up to
         // 100 keys. That is 8 requests, since 7 chunks of 14 cover 98.
         std::vector<IFeature8080PerKeyLighting::KeyColor> keys;
         // One chunk request per 14 keys.
         if (byte_of(p, 0) == 0 && byte_of(p, 1) <= 100) {
             (void)k.GetKeyColors(64, 1, keys);
             // The result of GetKeyColors is ignored, so the entries are checked after a failure
             // too: whatever is left in the list may not contain key 0.
             for (const auto& key : keys)
                 require(key.keyId != 0);
         }
         // The list becomes exactly 30 long: keys already read are kept, the gap is filled with
         // {1, 2, 3, 4}, and anything beyond 30 is cut off.
         keys.resize(30, {1, 2, 3, 4});
         (void)k.SetKeyColors(64, keys);
         settle(k.SetKeyColorsAsync(64, keys));
         (void)k.SetAllKeysToColor(1, 2, 3, 4);
         settle(k.SetAllKeysToColorAsync(1, 2, 3, 4));
         (void)k.Flush(1);
         (void)k.Flush();
         // Both forms of the asynchronous flush are called, with and without an argument, as the
         // synchronous ones were.
         settle(k.FlushAsync(1));
         settle(k.FlushAsync());
     }},
    {0x8081, nullptr,
     [](Feature& f, const Bytes& p) {
         auto& z = as<IFeature8081PerKeyLighting>(f);
         IFeature8081PerKeyLighting::Block block{};
         (void)z.GetInfo(block);
         // This byte picks a zone from the input. At 0xFF, the lists below that also name 0xFF
         // contain a duplicate.
         const u8 first = static_cast<u8>(byte_of(p, 0));
         (void)z.SetIndividualRgbZones({{first, 1, 2, 3}, {0xFF, 0, 0, 0}});
         (void)z.SetConsecutiveRgbZones({first, {{1, 2, 3}}});
         (void)z.SetConsecutiveRgbZonesDeltaCompression_5bit(block);
         (void)z.SetConsecutiveRgbZonesDeltaCompression_4bit({first, {}});
         (void)z.SetRangeRgbZones({{first, {}}, {0xFF, {}}, {1, {}}});
         (void)z.SetRgbZonesSingleValue({1, 2, 3, {first}});
         (void)z.SetRgbZonesSingleValue({1, 2, 3, {}});
         (void)z.FrameEnd(1, 2, 3);
         // Empty lists go through the asynchronous forms, so a command has to be built even when
         // there is no zone to put in it.
         settle(z.SetIndividualRgbZones_Async({}));
         settle(z.SetRgbZonesSingleValue_Async({1, 2, 3, {}}));
         settle(z.FrameEnd_Async(1, 2, 3));
         require(z.FrameEnd_Command(1, 2, 3).size() == 9);
         // The command has a fixed size: an empty list of ranges still gives 20 bytes.
         require(z.SetRangeRgbZones_Command({}).size() == 20);
     }},
    {0x8123,
     [](Feature& f, Kept& kept) { listen<ExpiredForces>(kept, as<IFeature8123ForceFeedback>(f)); },
     [](Feature& f, const Bytes& p) {
         auto& ff = as<IFeature8123ForceFeedback>(f);
         u32 a = 0, b = 0;
         if (ff.GetInfo(&a, &b)) require(a <= 255 && b <= 255);
         (void)ff.SendCommand();
         // The reply's bytes as floats too: NaN and infinities included.
         float x = 0;
         // With fewer than four bytes x stays 0. Otherwise the bit pattern comes from the input:
         // 3F 80 00 00 gives 1.0, 7F 80 00 00 infinity and 7F C0 00 00 a NaN.
         if (p.size() >= 4) {
             // p[0] is cast before the shift because a byte is promoted to int, and 0x80 << 24
             // does not fit a signed 32-bit int. The other shifts stay below 2^24.
             const u32 bits = static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
             // memcpy copies sizeof x bytes out of bits, so the two types must have the same size.
             // Assigning bits to x would convert the number instead of keeping its pattern.
             static_assert(sizeof(float) == sizeof(u32));
             std::memcpy(&x, &bits, sizeof x);
         }
         // 0x1FF is above the limit checked below, so a successful call that never wrote slot
         // would fail the check. The other downloads start with whatever slot holds by then.
         u32 slot = 0x1FF;
         if (ff.DownloadForceA(&slot, 1, 2, 1, 3, 4, x, x, 5, x, 6)) require(slot <= 255);
         (void)ff.DownloadForceB(&slot, 1, 2, 1, 3, 4, x, x, 5, x, x, 6, x, 7, x);
         (void)ff.DownloadForceC(&slot, 1, 2, 1, 3, 4, x, x, x, x, x, x);
         (void)ff.DownloadForceD(&slot, 1, 2, 1, 3, 4, x, x, x, 5, x, 6);
         (void)ff.SetSlotState(1, 2);
         (void)ff.SendSlotCommand(1);
         if (ff.GetValue(&a)) require(a <= 0xFFFF);
         (void)ff.SetValue(1);
         float first = 0, second = 0;
         // Comparisons with a NaN are false, so this range check rejects a NaN as well as numbers
         // outside 0 to 1. The setter after it gets the unchecked x.
         if (ff.GetFractions(&first, &second))
             require(first >= 0 && first <= 1 && second >= 0 && second <= 1);
         (void)ff.SetFractions(x, first);
     }},
    {0x8100,
     [](Feature& f, Kept& kept) {
         listen<OnboardEvents>(kept, as<IFeature8100OnboardProfiles>(f));
     },
     [](Feature& f, const Bytes& p) {
         auto& o = as<IFeature8100OnboardProfiles>(f);
         IIFeature8100OnboardProfiles::OnboardProfilesInfo info;
         if (o.GetInfo(info)) require(info.bits4to5 <= 3 && info.word7 <= 0xFFFF);
         bool onboard = false;
         (void)o.GetOnboardMode(onboard);
         (void)o.SetOnboardMode(onboard);
         u32 profile = 0;
         // Once this limit holds, the cast to u16 in the next call loses nothing.
         if (o.GetCurrentProfile(profile)) require(profile <= 0xFFFF);
         (void)o.SetCurrentProfile(static_cast<u16>(profile));
         // One buffer serves several reads. The first takes its length from the input, 0 to 255,
         // and the second uses the overload without a length.
         Bytes data;
         (void)o.ReadMemory(1, 2, static_cast<u8>(byte_of(p, 0)), data);
         (void)o.ReadMemory(1, 2, data);
         (void)o.StartMemoryWrite(1, 2, 3);
         // The chunk is sent between StartMemoryWrite and EndMemoryWrite, and it is the whole
         // input whatever its length. Results are ignored, so the chunk is tried even when the
         // start failed.
         u32 reply = 0;
         (void)o.WriteMemoryChunk(p, reply);
         (void)o.EndMemoryWrite();
         (void)o.SendFunction9(1, 2);
         (void)o.ReadFunction10(1, data);
         (void)o.GetFunction11(reply);
         (void)o.SetFunction12(1);
     }},
    {0x8130, nullptr,
     [](Feature& f, const Bytes& p) {
         auto& d = as<IFeature8130DisplayGameData>(f);
         (void)d.CallFunction2();
         (void)d.HasItemType1();
         (void)d.SendItemType1();
         (void)d.SendItemType2();
         (void)d.SetItemType3(1);
         std::size_t size = 0;
         std::array<std::size_t, 2> two{};
         std::array<std::size_t, 4> four{};
         if (d.GetItemType4(&size)) require(size <= 255);
         (void)d.GetItemType5(&two);
         (void)d.GetItemType9(&four);
         // four starts as zeros, so the check needs no test for success: entries that were not
         // written pass as 0.
         for (std::size_t s : four)
             require(s <= 255);
         // Each input byte is copied, zeros included, so 41 00 42 gives a string of length 3. The
         // text need not be valid UTF-8. Empty strings take different places in the calls below.
         const std::string text(p.begin(), p.end());
         (void)d.SetItemType4({1, 2, text});
         (void)d.SetItemType5({1, 2, text, text});
         (void)d.SetItemType6({text, text});
         (void)d.SetItemType7({text, ""});
         (void)d.SetItemType8({"", text});
         (void)d.SetItemType9({text, text, text, text});
         (void)d.SetItemType10({text, "", text, ""});
     }},
    {0x8137,
     [](Feature& f, Kept& kept) {
         listen<StatusEvents>(kept, as<IFeature8137ConfigurationProfiles>(f));
     },
     [](Feature& f, const Bytes& p) {
         auto& c = as<IFeature8137ConfigurationProfiles>(f);
         u8 count = 0, longest = 0;
         std::vector<IIFeature8137ConfigurationProfiles::ProfileFlags> flags;
         // There may be fewer flag entries than count, but never more; count is a u8, so the list
         // has at most 255.
         if (c.GetInfo(&count, &longest, flags)) require(flags.size() <= count);
         IIFeature8137ConfigurationProfiles::CurrentProfile current;
         (void)c.GetCurrentProfile(&current);
         (void)c.SetCurrentProfile(current.profileId);
         IIFeature8137ConfigurationProfiles::ProfileName name;
         // The reply must be about the profile that was asked for, 3, and its name is limited to
         // what a one-byte length can express.
         if (c.GetProfileName(3, name)) require(name.profileId == 3 && name.name.size() <= 255);
         (void)c.SetProfileName(count, std::string(p.begin(), p.end()));
     }},
    {0x1816, nullptr,
     [](Feature& f, const Bytes& p) {
         auto& t = as<IFeature1816TavrelPrepairing>(f);
         settle(t.ControlAsync(1, 2));
         settle(t.WriteBlock1Async(p));
         settle(t.WriteBlock5Async({}));
         // The fetched record is needed for the write back, so both steps share one try: if get()
         // throws, there is no record and the write is skipped.
         try {
             PrepairingData record = t.GetPrepairingDataAsync(1).get();
             // The record must hold at least 15 bytes before it is sent back.
             require(record.data.size() >= 15);
             settle(t.SetPrepairingDataAsync(record));
         } catch (const std::exception&) {
         }
     }},
};

} // namespace

// C linkage gives this entry point the plain name libFuzzer calls. Since a program can define that
// name only once, each fuzz target needs its own executable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return run_input(kProbes, data, size);
}
