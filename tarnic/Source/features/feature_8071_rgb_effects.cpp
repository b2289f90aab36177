/*
 * Turns lighting calls into numbered requests and reply bytes into the caller's outputs, mostly
 * through the run helper; the asynchronous effect write goes to requestAsync instead. Function 0
 * serves four different reads, told apart by its parameters: FF FF for the general record, a group
 * with FF for that group, a group with an effect for one effect, and FF with keys and a page
 * number for the long description. Several other functions read or write depending on their first
 * parameter byte. No state is kept between calls, so they need no order. Events travel the other
 * way, through handleFeatureReport to the subscribers.
 */
#include "features/feature_8071_rgb_effects.h"

#include <algorithm>
#include <utility>

#include "async/error_record.h"
#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;
using Details = IIFeature8071RGBEffects::EffectDetails;

constexpr u32 kInfo = 0;
// The last number is the reply length the decoder needs: GetInfo reads up to byte 7 and asks for
// 8, the group record ends at byte 5 and asks for 6. Raise it together with any read further into
// the reply.
const PlainOperation k8071GetInfo{kInfo, kPlainRequest, 8};
const PlainOperation kGetGroupInfo{kInfo, kPlainRequest, 6};
const PlainOperation kGetEffectInfo{kInfo, kPlainRequest, 8};
constexpr u32 kSetEffect = 1;
const PlainOperation kSendTwoBytes{2};
const PlainOperation k8071GetKeyedBytes{3, kPlainRequest, 6, ShortPayload::Silent};
const PlainOperation k8071SetKeyedBytes{3};
const PlainOperation kFourWords{4};
const PlainOperation kBytePair{5};
const PlainOperation kGroupWord{6};
const PlainOperation kWordTriple{7};
const PlainOperation kByte{8};

// First parameter byte of functions 3, 4, 5, 7 and 8, choosing the direction.
constexpr Byte kRead = 0x00;
constexpr Byte kWrite = 0x01;

const PlainEvent k8071SyncReport{FunctionFilter::only(0), 4, ShortPayload::Silent,
                                 "IFeature8071RGBEffects::Report::onSyncReport"};
const PlainEvent kUserActivity{FunctionFilter::only(1), 4, ShortPayload::Silent,
                               "IFeature8071RGBEffects::Report::onUserActivity"};

// Must stay 4 plus the number of entries in EffectDetails::blocks, since pages 4 to 6 fill those
// one each.
constexpr int kPages = 7;
// Bytes each page must hold: up to the last byte read from it.
constexpr std::size_t kPageLength[kPages] = {10, 12, 16, 10, 16, 16, 16};
// A page's length is this offset plus what is read: 5 + 11 = 16 for an 11-byte block, 5 + 5 = 10
// for block2.
constexpr std::size_t kPageData = 5;

// N comes from the target array. The copy checks nothing itself and relies on kPageLength having
// been demanded of the reply.
template <std::size_t N>
void copy_block(const Bytes& page, std::array<Byte, N>& out) {
    std::copy_n(page.begin() + kPageData, N, out.begin());
}

// The group has to come first: the asynchronous write compares one leading byte to find a queued
// write of the same group. Group 1, effect 2 and parameters 0A 0B give 01 02 0A 0B.
Bytes effect_parameters(u8 groupIndex, u8 effectIndex, const std::vector<Byte>& parameters) {
    Bytes bytes{groupIndex, effectIndex};
    bytes.insert(bytes.end(), parameters.begin(), parameters.end());
    return bytes;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8071RGBEffects, IFeature8071RGBEffects,
                        Feature8071RGBEffects::kFeatureId, kKxp20);

Feature8071RGBEffects::Feature8071RGBEffects(u32 feature_id, u8 feature_index,
                                             std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8071RGBEffects::~Feature8071RGBEffects() = default;

bool Feature8071RGBEffects::GetInfo(RgbInfo& info) {
    return run(*this, k8071GetInfo, {0xFF, 0xFF, 0x00}, [&](const Bytes& p) {
        info.field1 = p[2];
        info.field2 = be16_at(p, 3);
        info.field3 = be16_at(p, 5);
        info.field4 = p[7];
    });
}

bool Feature8071RGBEffects::GetGroupInfo(i32 groupIndex, GroupInfo& info) {
    info.index = static_cast<u32>(groupIndex);
    info.location = 0;
    info.effectCount = 0;
    bool echoed = false;
    // Only the low byte travels: 257 is sent as 01, and a reply naming group 1 is then refused
    // because 1 is not 257.
    const Byte sent = static_cast<Byte>(static_cast<u32>(groupIndex) & 0xFF);
    const bool ok = run(*this, kGetGroupInfo, {sent, 0xFF, 0x00}, [&](const Bytes& p) {
        // As a whole number: an index outside 0-255 never matches.
        echoed = static_cast<i32>(p[0]) == groupIndex;
        if (!echoed) return;
        info.location = be16_at(p, 2);
        info.effectCount = p[4];
        info.attributes = p[5];
    });
    if (!ok) return false;
    // The request itself succeeded, so the mismatch has to set the error; a failed request has
    // already returned with its own.
    if (!echoed) set_last_error(ErrorCode::CommandResponseInvalid);
    return echoed;
}

bool Feature8071RGBEffects::GetEffectInfo(u8 groupIndex, u8 effectIndex, EffectInfo& info) {
    info.effectId = 0xFFFFFFFF;
    return run(*this, kGetEffectInfo, {groupIndex, effectIndex, 0x00, 0x00},
               [&](const Bytes& p) { info = effect_info_of(p); });
}

// Takes its keys from the record it fills: key1 and key2 go into the request and stay unchanged.
// The pages are requested one after another and kept until all have arrived, so a failure on page
// 3, say, leaves the caller's record as it was.
bool Feature8071RGBEffects::GetEffectDetails(EffectDetails& details) {
    Bytes parameters{0xFF, details.key1, 0x01, details.key2, 0};
    std::array<Bytes, kPages> pages;
    for (int page = 0; page < kPages; ++page) {
        parameters[4] = static_cast<Byte>(page);
        const PlainOperation op{kInfo, kPlainRequest, kPageLength[page]};
        if (!run(*this, op, parameters, [&](const Bytes& p) { pages[page] = p; })) return false;
    }
    // Starting from a copy carries the keys over and lets the caller's record change in one
    // assignment at the end.
    Details d = details;
    d.detailByte1 = pages[0][5];
    // The five words run across two pages: two from bytes 6-9 of page 0, three from bytes 5-10 of
    // page 1.
    d.detailWords = {be16_at(pages[0], 6), be16_at(pages[0], 8), be16_at(pages[1], 5),
                     be16_at(pages[1], 7), be16_at(pages[1], 9)};
    d.detailByte2 = pages[1][11];
    copy_block(pages[2], d.block1);
    copy_block(pages[3], d.block2);
    for (std::size_t i = 0; i < d.blocks.size(); ++i)
        copy_block(pages[4 + i], d.blocks[i]);
    details = d;
    return true;
}

bool Feature8071RGBEffects::SetEffectByIndex(u8 groupIndex, u8 effectIndex,
                                             std::vector<Byte> parameters) {
    return run(*this, PlainOperation{kSetEffect},
               effect_parameters(groupIndex, effectIndex, parameters));
}

future<void> Feature8071RGBEffects::SetEffectByIndex_Async(u8 groupIndex, u8 effectIndex,
                                                           std::vector<Byte> parameters) {
    // same_parameter_prefix(1) covers the group byte alone, so a queued write is replaced even
    // when its effect differs. The reply's bytes are dropped, which turns the byte future into a
    // future<void>.
    return detail::decode_reply(
        requestAsync(kSetEffect, effect_parameters(groupIndex, effectIndex, parameters),
                     kPlainRequest, same_parameter_prefix(1), {}, 0, 0),
        [](future<std::vector<Byte>> f) { (void)f.get(); },
        "decoding Feature8071RGBEffects::SetEffectByIndex_Async response");
}

bool Feature8071RGBEffects::GetKeyedBytes(u16 key, u8* value0, u8* value1, u8* value2, u8* value3,
                                          u8* value4, u8* value5, u8* value6) {
    Bytes parameters{kRead};
    put_be16(parameters, key);
    return run(*this, k8071GetKeyedBytes, parameters, [&](const Bytes& p) {
        u8* first[] = {value0, value1, value2};
        for (std::size_t i = 0; i < 3; ++i)
            if (first[i]) *first[i] = p[3 + i];
        // A reply of 6 to 9 bytes still counts as success, with value3 to value6 left untouched;
        // with 8 bytes, bytes 6 and 7 are ignored.
        if (p.size() < 10) return;
        u8* second[] = {value3, value4, value5, value6};
        for (std::size_t i = 0; i < 4; ++i)
            if (second[i]) *second[i] = p[6 + i];
    });
}

bool Feature8071RGBEffects::SetKeyedBytes(u16 key, u8 value0, u8 value1, u8 value2, u8 value3,
                                          u8 value4, u8 value5, u8 value6) {
    // Ten bytes in all: key 0x0102 gives 01 01 02, then the seven values.
    Bytes parameters{kWrite};
    put_be16(parameters, key);
    parameters.insert(parameters.end(), {value0, value1, value2, value3, value4, value5, value6});
    return run(*this, k8071SetKeyedBytes, parameters);
}

bool Feature8071RGBEffects::GetBytePair(u32& first, u32& second) {
    return run(*this, kBytePair, {kRead, 0x00, 0x00}, [&](const Bytes& p) {
        first = byte_at(p, 1);
        second = byte_at(p, 2);
    });
}

bool Feature8071RGBEffects::SetBytePair(u8 first, u8 second) {
    return run(*this, kBytePair, {kWrite, first, second});
}

bool Feature8071RGBEffects::GetFourWords(const u8& first, const u8& second,
                                         std::array<u32, 4>& words) {
    return run(*this, kFourWords, {kRead, first, second}, [&](const Bytes& p) {
        // Words start at bytes 3, 5, 7 and 9.
        for (std::size_t i = 0; i < words.size(); ++i)
            words[i] = be16_at(p, 3 + 2 * i);
    });
}

bool Feature8071RGBEffects::SendTwoBytes(u8 first, u8 second) {
    return run(*this, kSendTwoBytes, {first, second});
}

bool Feature8071RGBEffects::GetWordTriple(u32& first, WordPair& pair) {
    // The first of the six zeros is the read mark.
    return run(*this, kWordTriple, Bytes(6, 0x00), [&](const Bytes& p) {
        first = be16_at(p, 1);
        pair.first = be16_at(p, 3);
        pair.second = be16_at(p, 5);
    });
}

bool Feature8071RGBEffects::SetWordTriple(u16 first, WordPair pair) {
    // The three words sit at offsets 1, 3 and 5, the same places GetWordTriple reads them from.
    Bytes parameters{kWrite};
    put_be16(parameters, first);
    put_be16(parameters, pair.first);
    put_be16(parameters, pair.second);
    return run(*this, kWordTriple, parameters);
}

bool Feature8071RGBEffects::GetByte(u32& value) {
    return run(*this, kByte, {kRead}, [&](const Bytes& p) { value = byte_at(p, 1); });
}

bool Feature8071RGBEffects::SetByte(u8 value) {
    return run(*this, kByte, {kWrite, value});
}

bool Feature8071RGBEffects::SetGroupWord(u8 groupIndex, u16 value) {
    // A zero byte separates group and value: group 2 with 0x0102 goes out as 02 00 01 02.
    Bytes parameters{groupIndex, 0x00};
    put_be16(parameters, value);
    return run(*this, kGroupWord, parameters);
}

void Feature8071RGBEffects::handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) {
    using Report = IIFeature8071RGBEffects::Report;
    // A report taken as a sync report ends here; others are tried as user activity. The inner
    // lambda holds its own copy of the payload, so it does not depend on the caller's buffer.
    if (publish<Report>(*this, k8071SyncReport, function_id, payload,
                        [](const Bytes& p) { return [p](Report* s) { s->onSyncReport(p); }; }))
        return;
    publish<Report>(*this, kUserActivity, function_id, payload,
                    [](const Bytes& p) { return [p](Report* s) { s->onUserActivity(p); }; });
}

} // namespace tarnic
