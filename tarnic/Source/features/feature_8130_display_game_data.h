#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Display game data, feature 0x8130: data for the device's display items.
// The device lists its items (an id, a type from 1 to 10 that fixes the data
// the item takes, and the sizes of its text fields); the list is read once
// per object, at the first query, and each type has a query and a send.
class IIFeature8130DisplayGameData {
public:
    struct ItemType4Data {
        u8 value0 = 0;
        u8 value1 = 0;
        std::string text;
    };
    struct ItemType5Data {
        u8 value0 = 0;
        u8 value1 = 0;
        std::string text0;
        std::string text1;
    };
    struct TwoTextData {
        std::string text0;
        std::string text1;
    };
    struct FourTextData {
        std::string text0;
        std::string text1;
        std::string text2;
        std::string text3;
    };

    virtual ~IIFeature8130DisplayGameData() = default;

    // Function 2; reads no list.
    virtual bool CallFunction2() = 0;
    // Has and Get: whether the device lists an item of the type; Get also
    // gives its text sizes in record order (a null pointer: presence only).
    // Send and Set: function 3 for the item, false without a request when it
    // is not listed; each text goes in a field of its size, cut or filled with
    // zero bytes.
    virtual bool HasItemType1() = 0;
    virtual bool SendItemType1() = 0;
    virtual bool HasItemType2() = 0;
    virtual bool SendItemType2() = 0;
    virtual bool HasItemType3() = 0;
    virtual bool SetItemType3(u8 value) = 0;
    virtual bool GetItemType4(std::size_t* size) = 0;
    virtual bool SetItemType4(const ItemType4Data& data) = 0;
    virtual bool GetItemType5(std::array<std::size_t, 2>* sizes) = 0;
    virtual bool SetItemType5(const ItemType5Data& data) = 0;
    virtual bool GetItemType6(std::array<std::size_t, 2>* sizes) = 0;
    virtual bool SetItemType6(const TwoTextData& data) = 0;
    virtual bool GetItemType7(std::array<std::size_t, 2>* sizes) = 0;
    virtual bool SetItemType7(const TwoTextData& data) = 0;
    virtual bool GetItemType8(std::array<std::size_t, 2>* sizes) = 0;
    virtual bool SetItemType8(const TwoTextData& data) = 0;
    virtual bool GetItemType9(std::array<std::size_t, 4>* sizes) = 0;
    virtual bool SetItemType9(const FourTextData& data) = 0;
    virtual bool GetItemType10(std::array<std::size_t, 4>* sizes) = 0;
    virtual bool SetItemType10(const FourTextData& data) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature8130DisplayGameData : public IIFeature8130DisplayGameData {
public:
    ~IFeature8130DisplayGameData() override = default;
};

class Feature8130DisplayGameData : public Feature,
                                   public FeatureCreator<Feature8130DisplayGameData>,
                                   public IFeature8130DisplayGameData {
public:
    static constexpr u32 kFeatureId = 0x8130;

    Feature8130DisplayGameData(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                               u32 protocol_kind);
    ~Feature8130DisplayGameData() override;

    bool CallFunction2() override;
    bool HasItemType1() override;
    bool SendItemType1() override;
    bool HasItemType2() override;
    bool SendItemType2() override;
    bool HasItemType3() override;
    bool SetItemType3(u8 value) override;
    bool GetItemType4(std::size_t* size) override;
    bool SetItemType4(const ItemType4Data& data) override;
    bool GetItemType5(std::array<std::size_t, 2>* sizes) override;
    bool SetItemType5(const ItemType5Data& data) override;
    bool GetItemType6(std::array<std::size_t, 2>* sizes) override;
    bool SetItemType6(const TwoTextData& data) override;
    bool GetItemType7(std::array<std::size_t, 2>* sizes) override;
    bool SetItemType7(const TwoTextData& data) override;
    bool GetItemType8(std::array<std::size_t, 2>* sizes) override;
    bool SetItemType8(const TwoTextData& data) override;
    bool GetItemType9(std::array<std::size_t, 4>* sizes) override;
    bool SetItemType9(const FourTextData& data) override;
    bool GetItemType10(std::array<std::size_t, 4>* sizes) override;
    bool SetItemType10(const FourTextData& data) override;

private:
    // One listed item: its id and size bytes B2 to B5 (those its type uses).
    struct Item {
        u8 id = 0;
        std::array<u8, 4> sizes{};
    };
    static constexpr std::size_t kTypes = 11;

    // Reads the list at the first call, whatever comes of it.
    void loadItems();
    // The item of a type, after the list was read.
    const std::optional<Item>& item(std::size_t type);
    // The text sizes of the type, in record order.
    template <std::size_t N>
    bool get_sizes(std::size_t type, std::array<std::size_t, N>* sizes);
    bool send(u8 id, std::initializer_list<u8> values,
              std::initializer_list<std::pair<const std::string*, u8>> texts);
    bool send_two(std::size_t type, const std::string& in_b2, const std::string& in_b3);
    bool send_four(std::size_t type, const FourTextData& data);

    bool loaded = false;
    std::mutex mutex;
    std::array<std::optional<Item>, kTypes> items;
};

} // namespace tarnic
