#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_0003_firmware_info.h"
#include "features/feature_registry.h"
#include "features/feature_test_fixture.h"

namespace tarnic {
namespace {

using Bytes = std::vector<Byte>;
using Fw = Feature0003FirmwareInfo;
using test::failure_of;
using test::SimAnswer;
using test::SimCall;
using test::SimFirmwareEntity;

// ---- decoders and texts ----------------------------------------------------

TEST(FirmwareInfoDecode, VersionText) {
    struct Case {
        Bytes payload;
        bool require_active;
        bool with_id;
        u32 id_value;
        std::string text;
    };
    const Case cases[] = {
        {{0x00, 'A', 'B', 'C', 0x12, 0x03, 0x00, 0x45, 0x01}, false, false, 0, "0ABC12030045"},
        {{0x00, 'A', 'B', 'C', 0x12, 0x03, 0x00, 0x45, 0x01},
         true,
         true,
         0x0012AB34,
         "0ABC120300450012AB34"},
        // High nibble of the type never shows; two-digit type.
        {{0xFA, 'X', 'Y', 'Z', 0x00, 0x01, 0x00, 0x02, 0x00}, false, false, 0, "10XYZ00010002"},
        // Non-printable name bytes become blanks.
        {{0x01, 'A', 0x00, 0x7F, 0xAB, 0xCD, 0xEF, 0x01, 0x00}, false, false, 0, "1A  ABCDEF01"},
        // Inactive but not required active.
        {{0x00, 'A', 'B', 'C', 0x12, 0x03, 0x00, 0x45, 0x02}, false, false, 0, "0ABC12030045"},
    };
    for (const Case& c : cases) {
        set_last_error(ErrorCode::Success);
        EXPECT_EQ(Fw::fw_version_string(c.payload, c.require_active, c.with_id, c.id_value),
                  c.text);
        EXPECT_EQ(get_last_error().code, ErrorCode::Success);
    }
}

TEST(FirmwareInfoDecode, InactiveEntityRequiredActiveIsEmptyWithNotActive) {
    set_last_error(ErrorCode::Success);
    const Bytes p{0x00, 'A', 'B', 'C', 0x12, 0x03, 0x00, 0x45, 0x02};
    EXPECT_EQ(Fw::fw_version_string(p, true, false, 0), "");
    EXPECT_EQ(get_last_error().code, ErrorCode::NotActive);
    // A payload too short for byte 8 reads as inactive rather than past its end.
    set_last_error(ErrorCode::Success);
    EXPECT_EQ(Fw::fw_version_string({0x00}, true, false, 0), "");
    EXPECT_EQ(get_last_error().code, ErrorCode::NotActive);
}

TEST(FirmwareInfoDecode, EntityCountRecords) {
    const Bytes p{0x02, 0x12, 0x34, 0x56, 0x78, 0x00, 0x04, 0x10, 0x23, 0, 0, 0, 0, 0x05, 0, 0};
    for (u32 product : {0xB012u, 0xB116u, 0xB117u}) {
        const auto r = Fw::decode_entity_count_response(p, product);
        EXPECT_EQ(r.entity_count, 2u);
        EXPECT_EQ(r.id_value, product == 0xB012 ? 0x12345678u : 0u);
        EXPECT_EQ(r.model_high, 4u);
        EXPECT_EQ(r.model_low, 0x1023u);
        EXPECT_EQ(r.word_9, 0u);
        EXPECT_EQ(r.word_11, 0u);
        EXPECT_EQ(r.extended_model_id, 5u);
    }
    u32 count = 0;
    u32 id = 0;
    Fw::decode_entity_count(p, &count, &id);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(id, 0x12345678u);
    Fw::decode_entity_count(p, nullptr, nullptr);
    Fw::decode_entity_count({}, &count, &id);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(id, 0u);
}

TEST(FirmwareInfoDecode, EntityRecordAndFlags) {
    const Bytes p{0x31, 0x41, 0x00, 0x7F, 0x12, 0x03, 0x00, 0x45, 0x03, 1, 2, 3, 4, 5, 6, 7};
    const auto r = Fw::decode_fw_info_response(p, 2);
    EXPECT_EQ(r.entity_index, 2u);
    EXPECT_EQ(r.type, 1u);
    EXPECT_EQ(r.name, "A  ");
    EXPECT_EQ(r.number, 0x1203);
    EXPECT_EQ(r.build, 0x0045);
    EXPECT_EQ(r.number_text, "1203");
    EXPECT_EQ(r.build_text, "0045");
    EXPECT_TRUE(r.active);
    EXPECT_EQ(r.extra, (Bytes{1, 2, 3, 4, 5, 6, 7}));
    u32 flags = 0;
    Bytes extra{9, 9};
    Fw::decode_fw_info(p, nullptr, nullptr, nullptr, nullptr, &flags, &extra);
    EXPECT_EQ(flags, 3u);
    EXPECT_EQ(extra.size(), 7u);

    const auto empty = Fw::decode_fw_info_response({}, 0);
    EXPECT_EQ(empty.name, "   ");
    EXPECT_EQ(empty.number_text, "0000");
    EXPECT_FALSE(empty.active);
}

TEST(FirmwareInfoDecode, SerialText) {
    EXPECT_EQ(Fw::serial_text(Bytes{'A', 'B', '1', '2', 'C', 'D', '3', '4', 'E', 'F', '5', '6'}),
              "AB12CD34EF56");
    EXPECT_EQ(Fw::serial_text(Bytes(12, 0)), "");
    EXPECT_EQ(Fw::serial_text(Bytes(12, ' ')), std::string(12, ' '));
    Bytes one(12, 0);
    one[4] = 'Q';
    EXPECT_EQ(Fw::serial_text(one), "    Q       ");
    EXPECT_EQ(Fw::serial_text({}), "");
}

TEST(FirmwareInfoDecode, BcdAndDigits) {
    struct Case {
        u16 in;
        u16 out;
    };
    const Case cases[] = {{0x1234, 0x1234}, {0x0999, 0x0999}, {0x000A, 0x0010}, {0x00FF, 0x0255},
                          {0x2710, 0x2710}, {0xFFFF, 0x9999}, {0x1A2B, 0x6699}};
    for (const Case& c : cases)
        EXPECT_EQ(Fw::to_bcd(c.in), c.out) << std::hex << c.in;
    EXPECT_EQ(Fw::hex4(0x00AB), "00AB");
    EXPECT_EQ(Fw::hex4(0xF00D), "F00D");
}

TEST(FirmwareInfoDecode, FormattedVersion) {
    struct Case {
        std::string name;
        u16 number;
        u16 build;
        std::string version;
    };
    const Case cases[] = {
        {"ABC", 0x1203, 0x0045, "12.3.45"},    {"ABC", 0x00FF, 0x0000, "2.55.0"},
        {"ABC", 0xFFFF, 0x1A2B, "99.99.6699"}, {"U2 ", 0x0412, 0x0001, "204.12.1"},
        {"UX ", 0x0412, 0x0001, "4.12.1"},     {"U  ", 0x0412, 0x0001, "4.12.1"},
        {"U2X", 0x0412, 0x0001, "4.12.1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Fw::formatted_version(c.name, c.number, c.build), c.version) << c.name;
}

TEST(FirmwareInfoDecode, EntityGroups) {
    EXPECT_TRUE(Fw::in_entity_group(0, "MPK"));
    EXPECT_TRUE(Fw::in_entity_group(1, "BL3"));
    EXPECT_TRUE(Fw::in_entity_group(1, "BOT"));
    EXPECT_FALSE(Fw::in_entity_group(1, "BL0"));
    EXPECT_FALSE(Fw::in_entity_group(1, "bl1"));
    EXPECT_FALSE(Fw::in_entity_group(2, "BOT"));
}

// ---- over the simulated device ---------------------------------------------

class FirmwareInfoTest : public test::DeviceFeatureTest {
protected:
    void SetUp() override {
        DeviceFeatureTest::SetUp();
        make();
        index = *sim->firmware().index_of(0x0003);
    }
    std::shared_ptr<Fw> firmware(u32 version = 1) {
        auto f = feature_of<Fw>(0x0003);
        if (f) f->set_type_info(false, false, false, version);
        return f;
    }
    // Parameter byte 0 of each function-1 request, in order.
    std::vector<int> entity_reads() {
        std::vector<int> out;
        for (const auto& r : written_to(index))
            if ((r[3] >> 4) == 1) out.push_back(r.size() > 4 ? r[4] : -1);
        return out;
    }
    std::size_t count_reads() { return sim->request_count(index, 0); }
    void entities(std::vector<SimFirmwareEntity> list) {
        sim->firmware().set_entities(std::move(list));
    }

    u8 index = 0;
};

TEST_F(FirmwareInfoTest, RegisteredForKxp20) {
    auto f = firmware();
    ASSERT_TRUE(f);
    EXPECT_TRUE(std::dynamic_pointer_cast<IFeature0003FirmwareInfo>(f));
}

TEST_F(FirmwareInfoTest, EntityCountAndModel) {
    sim->firmware().set_model(0x0004, 0x1023, 5);
    sim->firmware().set_id_value(0x12345678);
    auto f = firmware();
    const auto r = f->GetEntityCount_Async(1).get();
    EXPECT_EQ(r.entity_count, 2u);
    EXPECT_EQ(r.id_value, 0x12345678u);
    EXPECT_EQ(r.model_high, 4u);
    EXPECT_EQ(r.model_low, 0x1023u);
    EXPECT_EQ(r.extended_model_id, 5u);
    auto writes = written_to(index);
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.back()[3] >> 4, 0);

    EXPECT_TRUE(
        f->GetEntityCount(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
    u32 model = 0;
    EXPECT_TRUE(f->GetModelId(&model));
    EXPECT_EQ(model, 0x00041023u);
    EXPECT_EQ(f->GetModelId_Async().get().model_id, 0x00041023u);
    u32 ext = 0;
    EXPECT_TRUE(f->GetExtendedModelId(&ext, 0));
    EXPECT_EQ(ext, 5u);
    EXPECT_EQ(f->GetExtendedModelId_Async().get().extended_model_id, 5u);
}

TEST_F(FirmwareInfoTest, ModelIdWithoutModelWordIsTheProductId) {
    sim->firmware().set_model(0, 0x1023, 0);
    auto f = firmware();
    u32 model = 0;
    EXPECT_TRUE(f->GetModelId(&model));
    EXPECT_EQ(model, device->product_id());
    EXPECT_EQ(f->GetModelId_Async().get().model_id, device->product_id());
}

TEST_F(FirmwareInfoTest, EntityReads) {
    auto f = firmware();
    sim->firmware().set_handler(0x0003, 1, [](const SimCall&) {
        return SimAnswer::payload({0x31, 0x41, 0x00, 0x7F, 0x12, 0x03, 0x00, 0x45, 0x03});
    });
    const auto r = f->GetFwInfo_Async(2, 0).get();
    EXPECT_EQ(r.entity_index, 2u);
    EXPECT_EQ(r.name, "A  ");
    EXPECT_TRUE(r.active);
    EXPECT_EQ(entity_reads(), (std::vector<int>{2}));

    u32 type = 0, flags = 0;
    std::string name, number, build;
    EXPECT_TRUE(f->GetFwInfo(1, &type, &name, &number, &build, &flags, nullptr, 0));
    EXPECT_EQ(type, 1u);
    EXPECT_EQ(number, "1203");
    EXPECT_EQ(build, "0045");
    EXPECT_EQ(flags, 3u);

    // A short reply reads as zero-extended.
    sim->firmware().set_handler(0x0003, 1,
                                [](const SimCall&) { return SimAnswer::short_payload({0x01}); });
    const auto short_record = f->GetFwInfo_Async(0, 0).get();
    EXPECT_EQ(short_record.type, 1u);
    EXPECT_EQ(short_record.name, "   ");
    EXPECT_EQ(short_record.number_text, "0000");
}

TEST_F(FirmwareInfoTest, SerialNumber) {
    sim->firmware().set_serial("AB12CD34EF56");
    auto f = firmware();
    const auto r = f->GetDeviceSerialNumber_Async(0).get();
    EXPECT_EQ(r.serial, "AB12CD34EF56");
    EXPECT_EQ(r.raw.size(), 12u);
    std::string serial;
    Bytes raw{1, 2, 3};
    EXPECT_TRUE(f->GetDeviceSerialNumber(&serial, &raw, 0));
    EXPECT_EQ(serial, "AB12CD34EF56");
    EXPECT_EQ(raw.size(), 15u);
    EXPECT_EQ(raw[0], 1);

    sim->firmware().set_handler(0x0003, 2, [](const SimCall&) {
        return SimAnswer::error(test::Kxp20Error::InvalidFunctionId);
    });
    try {
        f->GetDeviceSerialNumber_Async(0).get();
        ADD_FAILURE() << "no failure";
    } catch (const TarnicExceptionKxp20InvalidFunctionId& e) {
        EXPECT_EQ(e.record().message, nullptr);
        EXPECT_EQ(e.record().value, 0u);
    }
    EXPECT_FALSE(f->GetDeviceSerialNumber(&serial, nullptr, 0));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidFunctionId);
}

TEST_F(FirmwareInfoTest, TextOfVersionZeroReadsEntityZeroOnly) {
    entities({{0, "ABC", 0x1203, 0x0045, false, {}}});
    auto f = firmware(0);
    const auto r = f->GetFwInfoString_Async().get();
    EXPECT_EQ(r.text, "0ABC12030045");
    EXPECT_EQ(r.entity_index, 0u);
    EXPECT_EQ(r.feature_index, index);
    EXPECT_EQ(r.feature_version, 0u);
    EXPECT_EQ(count_reads(), 0u);
    EXPECT_EQ(entity_reads(), (std::vector<int>{0}));
    u32 entity = 9;
    EXPECT_EQ(f->GetFwInfoString(nullptr, nullptr, &entity), "0ABC12030045");
    EXPECT_EQ(entity, 0u);
}

TEST_F(FirmwareInfoTest, TextOfLaterVersionsSearchesTheActiveEntity) {
    struct Case {
        std::vector<SimFirmwareEntity> list;
        std::vector<int> reads;
        std::string text;
        u32 entity;
        std::size_t count_reads;
    };
    const Case cases[] = {
        {{{1, "BOT", 1, 1, false, {}},
          {2, "XYZ", 2, 2, false, {}},
          {0, "ABC", 0x1203, 0x45, true, {}}},
         {0, 1, 2},
         "0ABC120300450012AB34",
         2,
         1},
        {{{1, "BOT", 1, 1, false, {}}, {2, "XYZ", 2, 2, false, {}}, {0, "ABC", 3, 4, false, {}}},
         {0, 1, 2},
         "1BOT000100010012AB34",
         0,
         1},
        // Count 0: the search asks for the count again (from the device's
        // response cache), then entity 0 is read.
        {{}, {0}, "", 0, 1},
    };
    for (const Case& c : cases) {
        entities(c.list);
        sim->firmware().set_id_value(0x0012AB34);
        if (c.list.empty())
            sim->firmware().set_handler(0x0003, 1, [](const SimCall&) {
                return SimAnswer::payload({0x00, 'A', 'B', 'C', 0x12, 0x03, 0x00, 0x45});
            });
        auto f = firmware(2);
        const auto r = f->GetFwInfoString_Async().get();
        EXPECT_EQ(r.text, c.text.empty() ? "0ABC120300450012AB34" : c.text);
        EXPECT_EQ(r.entity_index, c.entity);
        EXPECT_EQ(r.feature_version, 2u);
        EXPECT_EQ(entity_reads(), c.reads);
        EXPECT_EQ(count_reads(), c.count_reads);
        u32 entity = 9;
        EXPECT_EQ(f->GetFwInfoString(nullptr, nullptr, &entity), r.text);
        EXPECT_EQ(entity, c.entity);
        TearDown();
        SetUp();
    }
}

TEST_F(FirmwareInfoTest, FailedReadEndsTheAsyncTextButIsSkippedSynchronously) {
    entities(
        {{1, "BOT", 1, 1, false, {}}, {0, "ABC", 2, 3, false, {}}, {0, "DEF", 4, 5, true, {}}});
    sim->firmware().set_handler(0x0003, 1, [this](const SimCall& c) {
        if (c.param(0) == 1) return SimAnswer::error(test::Kxp20Error::HwError);
        const auto list = sim->firmware().entities();
        const auto& e = list[c.param(0)];
        return SimAnswer::payload({e.type, 'D', 'E', 'F', 0, 4, 0, 5, Byte(e.active ? 1 : 0)});
    });
    auto f = firmware(1);
    EXPECT_EQ(failure_of(f->GetFwInfoString_Async()), ErrorCode::Kxp20HwError);
    u32 entity = 9;
    EXPECT_FALSE(f->GetFwInfoString(nullptr, nullptr, &entity).empty());
    EXPECT_EQ(entity, 2u);
}

TEST_F(FirmwareInfoTest, FormattedVersionAndLookups) {
    entities({{1, "BL3", 0x0200, 0x0010, true, {}}, {0, "ABC", 0x1203, 0x0045, true, {}}});
    auto f = firmware();
    EXPECT_EQ(f->GetFwFormattedVersion_Async().get().version, "12.3.45");
    const Fw::GetFwInfoResponse main = f->FindMainFwEntity_Async().get();
    EXPECT_EQ(main.name, "ABC");
    EXPECT_EQ(main.number, 0x1203);
    std::string version;
    EXPECT_TRUE(f->GetFwFormattedVersion(&version));
    EXPECT_EQ(version, "12.3.45");
    EXPECT_FALSE(f->GetFwFormattedVersion(nullptr));

    u16 build = 0, number = 0;
    u32 flags = 0;
    EXPECT_TRUE(f->GetFwFormattedVersion(1, &version, &build, &number, &flags));
    EXPECT_EQ(version, "2.0.10");
    EXPECT_EQ(number, 0x0200);
    EXPECT_EQ(build, 0x0010);
    EXPECT_EQ(flags, 1u);
    EXPECT_FALSE(f->GetFwFormattedVersion(2, &version, nullptr, nullptr, nullptr));

    std::string name;
    EXPECT_TRUE(f->GetFwInfoByType(0, &name, &number, nullptr, nullptr, nullptr));
    EXPECT_EQ(name, "ABC");
    EXPECT_FALSE(f->GetFwInfoByType(7, &name, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(FirmwareInfoTest, SearchWithoutMatchFailsAfterReadingEachOnce) {
    entities({{1, "BOT", 1, 1, true, {}}, {2, "XYZ", 1, 1, true, {}}});
    auto f = firmware();
    try {
        f->GetFwFormattedVersion_Async().get();
        ADD_FAILURE() << "no failure";
    } catch (const TarnicException& e) {
        EXPECT_EQ(e.code(), ErrorCode::Failure);
        EXPECT_EQ(e.record().message, nullptr);
    }
    EXPECT_EQ(entity_reads(), (std::vector<int>{0, 1}));

    entities({});
    EXPECT_EQ(failure_of(f->find_fw_entity(&Fw::is_main_entity, 1, 0)), ErrorCode::Failure);
    EXPECT_EQ(entity_reads().size(), 2u);
}

TEST_F(FirmwareInfoTest, DeviceGone) {
    auto f = firmware();
    std::weak_ptr<test::FeatureTestDevice> weak = device;
    device.reset();
    ASSERT_TRUE(test::eventually([&] { return weak.expired(); }));
    EXPECT_EQ(failure_of(f->GetEntityCount_Async(0)), ErrorCode::DeviceRemoved);
    EXPECT_EQ(failure_of(f->GetFwInfoString_Async()), ErrorCode::DeviceRemoved);
    u32 model = 0;
    EXPECT_FALSE(f->GetModelId(&model));
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    EXPECT_EQ(f->GetFwInfoString(nullptr, nullptr, nullptr), "");
}

} // namespace
} // namespace tarnic
