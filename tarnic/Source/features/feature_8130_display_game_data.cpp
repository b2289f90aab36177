#include "features/feature_8130_display_game_data.h"

#include <algorithm>

#include "features/feature_helpers.h"

namespace tarnic {

namespace {

using namespace features;

const PlainOperation kItemCount{0, kCacheableRequest};
const PlainOperation kItemInfo{1};
const PlainOperation kFunction2{2};
const PlainOperation kSendItem{3};

// An item entry is taken as exactly this many bytes.
constexpr std::size_t k8130EntryLength = 6;
constexpr u8 kEndOfList = 0;
constexpr u8 kLastType = 10;

// B2 to B5 are size bytes 0 to 3.
constexpr std::size_t B2 = 0, B3 = 1, B4 = 2, B5 = 3;

// How many size bytes each type uses.
constexpr std::size_t size_bytes_of(u8 type) {
    if (type == 4) return 1;
    if (type >= 5 && type <= 8) return 2;
    if (type >= 9) return 4;
    return 0;
}

void put_text(Bytes& out, const std::string& text, u8 field) {
    for (std::size_t i = 0; i < field; ++i)
        out.push_back(i < text.size() ? static_cast<Byte>(text[i]) : 0x00);
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature8130DisplayGameData, IFeature8130DisplayGameData,
                        Feature8130DisplayGameData::kFeatureId, kKxp20);

Feature8130DisplayGameData::Feature8130DisplayGameData(u32 feature_id, u8 feature_index,
                                                       std::weak_ptr<IDevice> device,
                                                       u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature8130DisplayGameData::~Feature8130DisplayGameData() = default;

void Feature8130DisplayGameData::loadItems() {
    std::lock_guard lock(mutex);
    if (loaded) return;
    // Set before the outcome is known: a failed first reading is not repeated.
    loaded = true;
    u8 count = 0;
    if (!run(*this, kItemCount, {0x00}, [&](const Bytes& p) { count = byte_at(p, 0); }) ||
        count == 0)
        return;
    for (u8 index = 0; index < count; ++index) {
        Bytes entry;
        if (!run(*this, kItemInfo, {index}, [&](const Bytes& p) { entry = p; })) return;
        entry.resize(k8130EntryLength, 0);
        const u8 type = entry[1];
        if (type == kEndOfList) return;
        if (type > kLastType) continue;
        Item item{entry[0], {}};
        std::copy_n(entry.begin() + 2, size_bytes_of(type), item.sizes.begin());
        items[type] = item;
    }
}

const std::optional<Feature8130DisplayGameData::Item>&
Feature8130DisplayGameData::item(std::size_t type) {
    loadItems();
    return items[type];
}

template <std::size_t N>
bool Feature8130DisplayGameData::get_sizes(std::size_t type, std::array<std::size_t, N>* sizes) {
    const std::optional<Item>& found = item(type);
    if (!found) return false;
    if (!sizes) return true;
    const auto& b = found->sizes;
    // Record order: the records of types 5, 8, 9 and 10 hold each pair of
    // texts in the other order than their size bytes.
    if constexpr (N == 2) {
        if (type == 6 || type == 7)
            *sizes = {b[B2], b[B3]};
        else
            *sizes = {b[B3], b[B2]};
    } else {
        *sizes = {b[B3], b[B2], b[B5], b[B4]};
    }
    return true;
}

bool Feature8130DisplayGameData::send(
    u8 id, std::initializer_list<u8> values,
    std::initializer_list<std::pair<const std::string*, u8>> texts) {
    Bytes parameters{id};
    parameters.insert(parameters.end(), values.begin(), values.end());
    for (const auto& [text, field] : texts)
        put_text(parameters, *text, field);
    return run(*this, kSendItem, parameters);
}

// The texts in the order of their size bytes, B2 first.
bool Feature8130DisplayGameData::send_two(std::size_t type, const std::string& in_b2,
                                          const std::string& in_b3) {
    const Item& i = *items[type];
    return send(i.id, {}, {{&in_b2, i.sizes[B2]}, {&in_b3, i.sizes[B3]}});
}

bool Feature8130DisplayGameData::send_four(std::size_t type, const FourTextData& data) {
    const Item& i = *items[type];
    return send(i.id, {},
                {{&data.text1, i.sizes[B2]},
                 {&data.text0, i.sizes[B3]},
                 {&data.text3, i.sizes[B4]},
                 {&data.text2, i.sizes[B5]}});
}

bool Feature8130DisplayGameData::CallFunction2() {
    return run(*this, kFunction2);
}

bool Feature8130DisplayGameData::HasItemType1() {
    return item(1).has_value();
}

bool Feature8130DisplayGameData::SendItemType1() {
    if (!HasItemType1()) return false;
    return send(items[1]->id, {}, {});
}

bool Feature8130DisplayGameData::HasItemType2() {
    return item(2).has_value();
}

bool Feature8130DisplayGameData::SendItemType2() {
    if (!HasItemType2()) return false;
    return send(items[2]->id, {}, {});
}

bool Feature8130DisplayGameData::HasItemType3() {
    return item(3).has_value();
}

bool Feature8130DisplayGameData::SetItemType3(u8 value) {
    if (!HasItemType3()) return false;
    return send(items[3]->id, {value}, {});
}

bool Feature8130DisplayGameData::GetItemType4(std::size_t* size) {
    const std::optional<Item>& found = item(4);
    if (!found) return false;
    if (size) *size = found->sizes[B2];
    return true;
}

bool Feature8130DisplayGameData::SetItemType4(const ItemType4Data& data) {
    if (!GetItemType4(nullptr)) return false;
    const Item& i = *items[4];
    return send(i.id, {data.value0, data.value1}, {{&data.text, i.sizes[B2]}});
}

bool Feature8130DisplayGameData::GetItemType5(std::array<std::size_t, 2>* sizes) {
    return get_sizes(5, sizes);
}

bool Feature8130DisplayGameData::SetItemType5(const ItemType5Data& data) {
    if (!GetItemType5(nullptr)) return false;
    const Item& i = *items[5];
    return send(i.id, {data.value0, data.value1},
                {{&data.text0, i.sizes[B3]}, {&data.text1, i.sizes[B2]}});
}

bool Feature8130DisplayGameData::GetItemType6(std::array<std::size_t, 2>* sizes) {
    return get_sizes(6, sizes);
}

bool Feature8130DisplayGameData::SetItemType6(const TwoTextData& data) {
    return GetItemType6(nullptr) && send_two(6, data.text0, data.text1);
}

bool Feature8130DisplayGameData::GetItemType7(std::array<std::size_t, 2>* sizes) {
    return get_sizes(7, sizes);
}

bool Feature8130DisplayGameData::SetItemType7(const TwoTextData& data) {
    return GetItemType7(nullptr) && send_two(7, data.text0, data.text1);
}

bool Feature8130DisplayGameData::GetItemType8(std::array<std::size_t, 2>* sizes) {
    return get_sizes(8, sizes);
}

bool Feature8130DisplayGameData::SetItemType8(const TwoTextData& data) {
    return GetItemType8(nullptr) && send_two(8, data.text1, data.text0);
}

bool Feature8130DisplayGameData::GetItemType9(std::array<std::size_t, 4>* sizes) {
    return get_sizes(9, sizes);
}

bool Feature8130DisplayGameData::SetItemType9(const FourTextData& data) {
    return GetItemType9(nullptr) && send_four(9, data);
}

bool Feature8130DisplayGameData::GetItemType10(std::array<std::size_t, 4>* sizes) {
    return get_sizes(10, sizes);
}

bool Feature8130DisplayGameData::SetItemType10(const FourTextData& data) {
    return GetItemType10(nullptr) && send_four(10, data);
}

} // namespace tarnic
