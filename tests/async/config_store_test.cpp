#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "async/config_store.h"

namespace tarnic {
namespace {

TEST(ConfigStoreTest, ItemsReadZeroUntilSet) {
    ConfigStore store;
    for (int item : {0, 4, 11, 13, -1, -2147483647 - 1, 1000}) {
        EXPECT_EQ(store.get(item), 0) << item;
        store.set(item, 1);
        EXPECT_EQ(store.get(item), 1) << item;
        store.set(item, 0xFF);
        EXPECT_EQ(store.get(item), 0xFF) << item;
        store.set(item, 0);
        EXPECT_EQ(store.get(item), 0) << item;
    }
    // Negative numbers are keys of their own.
    store.set(-1, 7);
    EXPECT_EQ(store.get(1), 0);
    EXPECT_EQ(store.get(-1), 7);
}

TEST(ConfigStoreTest, ItemNumbers) {
    struct Case {
        ConfigItem item;
        int number;
    };
    const Case cases[] = {
        {ConfigItem::Bluetooth, 0},
        {ConfigItem::Ble, 1},
        {ConfigItem::BleMonitor, 2},
        {ConfigItem::Gattkx, 3},
        {ConfigItem::Meridan, 5},
        {ConfigItem::Usb, 6},
        {ConfigItem::BleDisableCccd, 7},
        {ConfigItem::MeridanBrb, 8},
        {ConfigItem::GenericCache, 9},
        {ConfigItem::IgnoreKxp20Busy, 10},
        {ConfigItem::SystemCommandMutex, 11},
        {ConfigItem::ResetPolicy2, 12},
    };
    for (const Case& c : cases)
        EXPECT_EQ(static_cast<int>(c.item), c.number);
    static_assert(sizeof(ConfigItem) == 4);
}

TEST(ConfigStoreTest, BlobsAreReplacedAndReturnedAsStored) {
    ConfigStore store;
    EXPECT_TRUE(store.blobs().empty());
    store.set_blob(0xB10F, ConfigBlob{0xFF43, 0x0202, {0x11, 0xFF}, true, 20});
    const ConfigBlob second{1, 2, {0x10, 0x20, 0x30}, false, 64};
    store.set_blob(0xB10F, second);
    store.set_blob(-5, ConfigBlob{});

    auto blobs = store.blobs();
    ASSERT_EQ(blobs.size(), 2u);
    EXPECT_EQ(blobs.at(0xB10F), second);
    EXPECT_EQ(blobs.at(-5), ConfigBlob{});

    // The returned map is a copy.
    blobs.clear();
    EXPECT_EQ(store.blobs().size(), 2u);
}

TEST(ConfigStoreTest, CopyTakesItemsButNoBlobs) {
    auto defaults = std::make_shared<ConfigStore>();
    defaults->set(2, 1);
    defaults->set(6, 0);
    defaults->set_blob(1, ConfigBlob{});

    auto current = std::make_shared<Configuration>(defaults);
    EXPECT_EQ(current->get(2), 1);
    EXPECT_EQ(current->get(6), 0);
    EXPECT_TRUE(current->blobs().empty());

    // Independent afterwards, both ways.
    current->set(6, 1);
    defaults->set(2, 0);
    EXPECT_EQ(defaults->get(6), 0);
    EXPECT_EQ(current->get(2), 1);

    ConfigStore from_nothing(nullptr);
    EXPECT_EQ(from_nothing.get(2), 0);
}

TEST(ConfigStoreTest, ConcurrentReadersAndWriters) {
    auto store = std::make_shared<ConfigStore>();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([store, t] {
            for (int i = 0; i < 500; ++i) {
                store->set(t, static_cast<u8>(i & 0xFF));
                (void)store->get((t + 1) % 4);
                if (i % 50 == 0) store->set_blob(t, ConfigBlob{u32(i), 0, {u8(t)}, false, 0});
                (void)store->blobs();
            }
        });
    }
    for (auto& t : threads)
        t.join();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(store->get(t), 499 & 0xFF);
    EXPECT_EQ(store->blobs().size(), 4u);
}

} // namespace
} // namespace tarnic
