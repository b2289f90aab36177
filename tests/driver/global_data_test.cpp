/*
 * Tests the settings block a model's devices share, from the rounding helper under its gains up to
 * its layout in memory. Open maps the named block and fills it with defaults when it is new,
 * LoadRegistry and StoreRegistry move values between block and registry, and RecomputeGains
 * derives the effective gains and the force curve. The tests look at the same bytes from two
 * sides, through the typed getters and through a RawBlock. Registry keys and open blocks are state
 * shared between tests, so the fixture deletes the keys and the tests close each block they open.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "driver/global_data.h"
#include "driver/model_settings.h"
#include "driver/muldiv.h"
#include "global_data_test_support.h"

using namespace settings_test;

// Named, not anonymous: the test files are compiled together in batches.
namespace global_data_test {

// --- MulDiv ---------------------------------------------------------------

struct MulDivCase {
    // The expected value is a * b / c, with -1 for a division by 0 or a result beyond 32 bits.
    std::int32_t a, b, c, expected;
};

// -1 is also an ordinary result, as in -1 * 1 / 2, which is -0.5 rounded away from zero. A caller
// cannot tell it from a refusal. 1073741824 * 2 is 2^31 and refused, while its negative is
// INT32_MIN and fits.
TEST(DriverMulDiv, RoundsHalvesAwayFromZeroAndRefusesWhatDoesNotFit) {
    const MulDivCase cases[] = {
        {1, 1, 2, 1},
        {-1, 1, 2, -1},
        {1, -1, 2, -1},
        {-1, -1, 2, 1},
        {5, 1, -2, -3},
        {-5, 1, -2, 3},
        {2500, 3, 5000, 2}, // 1.5
        {-2500, 3, 5000, -2},
        {1, 1, 3, 0},
        {2, 1, 3, 1},
        {-2, 1, 3, -1},
        {7, 1, -3, -2},
        {10000, 15000, 10000, 15000},
        {1, 1, 0, -1},
        {0, 0, 0, -1},
        {INT32_MAX, 2, 1, -1},
        {1073741824, 2, 1, -1}, // 2^31
        {-1073741824, 2, 1, INT32_MIN},
        {INT32_MIN, 1, 1, INT32_MIN},
        {INT32_MIN, -1, 1, -1},
        {INT32_MIN, 1, -1, -1},
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN},
        {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MAX, 1, -1, -INT32_MAX},
        {INT32_MIN, 1, 2, INT32_MIN / 2},
        {1, 1, INT32_MIN, 0},
        {-1073741824, -1, INT32_MIN, -1}, // -0.5
    };
    for (const MulDivCase& c : cases)
        EXPECT_EQ(krff::MulDiv(c.a, c.b, c.c), c.expected) << c.a << " * " << c.b << " / " << c.c;
    // Also proves that the function can run at compile time: 2500 * 3 / 5000 = 1.5 rounds to 2.
    static_assert(krff::MulDiv(12500 - 10000, 3, 5000) == 2);
}

// --- The models -----------------------------------------------------------

constexpr std::uint16_t kAllProducts[] = {0xB101, 0xB102, 0xB103, 0xB104, 0xB105, 0xB106,
                                          0xB107, 0xB108, 0xB109, 0xB10A, 0xB10B, 0xB10C,
                                          0xB10D, 0xB10E, 0xB10F, 0xB110, 0xB111};

// Each instantiation is a plain function, so the model table can hold its address. It opens the
// block without loading the registry, so a new block shows the model's defaults until a test calls
// LoadRegistry.
template <class T, std::uint16_t ProductId>
std::unique_ptr<CGlobalData> OpenAs() {
    auto settings = std::make_unique<T>();
    settings->Open(ModelId(ProductId));
    return settings;
}

struct ModelCase {
    const char* name;
    std::unique_ptr<CGlobalData> (*open)();
    std::uint16_t productId;
    // Chooses between the two columns of kFlags, which differ in what is stored.
    bool rumble;
    // The curve bends once the gain is above this. At the default gain 10000 the input 64 gives 80
    // for a threshold of 9000, 74 for 9500 and an unbent 64 for 10000.
    std::uint32_t threshold;
    // In the order minimum, default and maximum K, then minimum, default and maximum clip.
    CenteringSpringLimits limits;
    std::uint8_t reportId;
    std::uint8_t forceMinimum;
    std::uint8_t forceMaximum;
    // curve[64] at the default gain 10000.
    std::int32_t curve64;
};

// clang-format off
// name, settings class, product id, rumble, curve threshold, limits, report id, force bounds, curve[64]
const ModelCase kModels[] = {
    {"Toraval",  OpenAs<CToravalGlobalData, 0xB101>,   0xB101, true,  10000, {  0,   4,   7,   0, 100, 150}, 0,   0, 255, 64},
    {"Ilvane",   OpenAs<CIlvaneGlobalData, 0xB102>,    0xB102, true,  10000, {  0,   4,   7,   0, 100, 150}, 3,   0, 255, 64},
    {"Tolvan",   OpenAs<CTolvanGlobalData, 0xB103>,    0xB103, true,  10000, {  0,   4,   7,   0, 100, 150}, 0,   0, 255, 64},
    {"Wembry",   OpenAs<CWembryGlobalData, 0xB104>,    0xB104, true,  10000, {  0,   4,   7,   0, 100, 150}, 3,   0, 255, 64},
    {"Ustrel",   OpenAs<CUstrelGlobalData, 0xB105>,    0xB105, false,  9000, {  0,   4,   5,   0, 100, 101}, 0,   0, 255, 80},
    {"Drennick", OpenAs<CDrennickGlobalData, 0xB106>,  0xB106, false, 10000, {  0,  11,  15,   0, 217, 255}, 0,   0, 255, 64},
    {"Quellar",  OpenAs<CQuellarGlobalData, 0xB107>,   0xB107, false,  9000, {  0,  10,  15,   0, 100, 255}, 0,   0, 255, 80},
    {"Norvath",  OpenAs<CNorvathGlobalData, 0xB108>,   0xB108, false, 10000, {  0,   6,  15,   0, 180, 255}, 2,   0, 255, 64},
    {"Prellin",  OpenAs<CPrellinGlobalData, 0xB109>,   0xB109, false,  9000, {  0,   3,   7,   0,  90, 120}, 0,   0, 255, 80},
    {"Finnow",   OpenAs<CFinnowGlobalData, 0xB10A>,    0xB10A, false,  9000, {  0,   3,   7,   0,  90, 120}, 0,   8, 246, 80},
    {"Zendrel",  OpenAs<CZendrelGlobalData, 0xB10B>,   0xB10B, false,  9500, {  0,  11,  15,   0, 204, 255}, 0,   0, 255, 74},
    {"Marnow",   OpenAs<CMarnowGlobalData, 0xB10C>,    0xB10C, false,  9500, {  0,  12,  15,   0, 128, 255}, 0,   0, 255, 74},
    {"Restow",   OpenAs<CRestowGlobalData, 0xB10D>,    0xB10D, false, 10000, {  0,   6,  15,   0, 180, 255}, 0,   0, 255, 64},
    {"Kavelle",  OpenAs<CKavelleGlobalData, 0xB10E>,   0xB10E, false, 10000, {  0,   6,  15,   0, 180, 255}, 0,   0, 255, 64},
    {"Ardwin",   OpenAs<CArdwinGlobalData, 0xB10F>,    0xB10F, false, 10000, {  0,   6,  15,   0, 180, 255}, 0,   0, 255, 64},
    {"Hirsel",   OpenAs<CHirselGlobalData, 0xB110>,    0xB110, false,  9500, {  0,  12,  15,   0, 128, 255}, 0,   0, 255, 74},
    {"Ombrel",   OpenAs<COmbrelGlobalData, 0xB111>,    0xB111, true,  10000, {  0,   4,   7,   0, 100, 150}, 0,   0, 255, 64},
};
// clang-format on

const ModelCase& Model(std::uint16_t productId) {
    for (const ModelCase& model : kModels)
        if (model.productId == productId) return model;
    // A product id without a table row is a mistake in the test itself, so it ends the test
    // loudly.
    throw std::logic_error("no such model");
}

CenteringSpringLimits LimitsOf(const CGlobalData& settings) {
    CenteringSpringLimits l{};
    settings.GetCenteringSpringLimits(&l.minK, &l.defaultK, &l.maxK, &l.minClip, &l.defaultClip,
                                      &l.maxClip);
    return l;
}

bool operator==(const CenteringSpringLimits& a, const CenteringSpringLimits& b) {
    // The limits are six bytes in a row, as the raw comparison at offset 633 also relies on, so
    // comparing memory compares the values.
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

// Every test starts and ends without registry values of the models and
// expects no block of its models to be open elsewhere.
class GlobalDataTest : public ::testing::Test {
protected:
    // Cleaning before as well as after covers a former run that was aborted before its TearDown.
    void SetUp() override {
        for (std::uint16_t productId : kAllProducts)
            DeleteModelKey(productId);
    }
    void TearDown() override {
        for (std::uint16_t productId : kAllProducts)
            DeleteModelKey(productId);
    }
};

// The block's flags bytes by offset, and which of them a model marks for storing.
struct FlagsField {
    std::size_t offset;
    const wchar_t* registryName; // null: never stored
    bool storedByRumble;
    bool storedByOthers;
};

// A byte of 3 marks a value for storing and 2 leaves it out, so bit 0 is the mark. The rows with
// both a mark and a name add up to ten for a rumble model and six for the others.
const FlagsField kFlags[] = {
    {524, L"OverallStrength", true, true},
    {540, L"SpringStrength", true, true},
    {548, nullptr, true, true}, // effective spring gain: both bits, never written
    {556, L"DamperStrength", true, true},
    {564, nullptr, true, true}, // effective damper gain
    {572, L"CenteringSpring", false, true},
    {580, L"PersistentCenteringSpring", false, true},
    {588, L"ForceEnabled", true, true},
    {596, nullptr, false, false}, // centering-spring state
    {604, L"AmplitudeBasedForce", true, false},
    {612, L"AmplitudeBasedForceThreshold", true, false},
    {614, L"DeltaSpringXAdjust", true, false},
    {616, L"DeltaSpringYAdjust", true, false},
    {624, L"DeltaSpringAdjustDown", true, false},
    {632, L"FlipDeltaSpringToY", true, false},
    {639, nullptr, false, false}, // the six limits: loaded, never stored
};

// The gaps between a flags byte and the next four-byte boundary, such as 525 to 527 after the
// flags at 524, and the byte at 643. They have to stay 0.
const std::size_t kReservedOffsets[] = {
    525, 526, 527, 541, 542, 543, 549, 550, 551, 557, 558, 559, 565, 566, 567, 573, 574, 575, 581,
    582, 583, 589, 590, 591, 597, 598, 599, 605, 606, 607, 617, 618, 619, 625, 626, 627, 643};

TEST_F(GlobalDataTest, EveryModelStartsFromItsDefaultsInTheSharedLayout) {
    for (const ModelCase& model : kModels) {
        SCOPED_TRACE(model.name);
        // A block that is already open would hand over its current values, and the checks for
        // defaults would mean nothing.
        ASSERT_FALSE(BlockExists(model.productId)) << "a block of the model is open elsewhere";
        auto settings = model.open();
        EXPECT_EQ(settings->GetModelId(), ModelId(model.productId));
        EXPECT_EQ(settings->GetCurveThreshold(), model.threshold);
        EXPECT_TRUE(LimitsOf(*settings) == model.limits);
        EXPECT_EQ(settings->GetReportId(), model.reportId);
        std::uint8_t low = 0, high = 0;
        settings->GetForceBounds(&low, &high);
        EXPECT_EQ(low, model.forceMinimum);
        EXPECT_EQ(high, model.forceMaximum);
        for (std::uint32_t value :
             {settings->GetOverallStrength(), settings->GetSpringStrength(),
              settings->GetDamperStrength(), settings->GetCenteringSpring(),
              settings->GetDeviceGain(), settings->GetEffectiveGain(),
              settings->GetEffectiveSpringGain(), settings->GetEffectiveDamperGain()})
            EXPECT_EQ(value, 10000u);
        EXPECT_EQ(settings->GetForceEnabled(), 1u);
        EXPECT_EQ(settings->GetPersistentCenteringSpring(), 0u);
        EXPECT_EQ(settings->GetCenteringSpringState(), 100u);
        EXPECT_EQ(settings->GetAmplitudeBasedForce(), 0u);
        EXPECT_EQ(settings->GetAmplitudeBasedForceThreshold(), 6320u);
        EXPECT_EQ(settings->GetDeltaSpringXAdjust(), 0);
        EXPECT_EQ(settings->GetDeltaSpringYAdjust(), 0);
        EXPECT_EQ(settings->GetDeltaSpringAdjustDown(), 0u);
        EXPECT_EQ(settings->GetFlipDeltaSpringToY(), 0u);
        EXPECT_EQ(settings->GetChangeStamp(), 0u);
        EXPECT_EQ(settings->LookupForceCurve(0), 0);
        EXPECT_EQ(settings->LookupForceCurve(64), model.curve64);
        EXPECT_EQ(settings->LookupForceCurve(127), 127);

        // The bytes as another version of the driver reads them.
        auto raw = std::make_unique<RawBlock>(model.productId);
        ASSERT_TRUE(raw->Valid());
        EXPECT_EQ(raw->At<std::uint32_t>(0), 0u);
        // The curve begins at offset 4 with four bytes an entry, so entry 64 lies at 260. Its 128
        // entries end at 516, where the threshold follows.
        EXPECT_EQ(raw->At<std::int32_t>(4 + 4 * 64), model.curve64);
        EXPECT_EQ(raw->At<std::uint32_t>(516), model.threshold);
        EXPECT_EQ(raw->At<std::uint32_t>(520), 10000u);
        EXPECT_EQ(raw->At<std::uint32_t>(528), 10000u);
        EXPECT_EQ(raw->At<std::uint32_t>(532), 10000u);
        EXPECT_EQ(raw->At<std::uint32_t>(584), 1u);
        EXPECT_EQ(raw->At<std::uint32_t>(592), 100u);
        EXPECT_EQ(raw->At<std::uint32_t>(608), 6320u);
        // The six limits fill 633 to 638, just before their common flags byte at 639.
        EXPECT_EQ(std::memcmp(raw->Bytes() + 633, &model.limits, 6), 0);
        EXPECT_EQ(raw->Bytes()[640], model.reportId);
        EXPECT_EQ(raw->Bytes()[641], model.forceMinimum);
        EXPECT_EQ(raw->Bytes()[642], model.forceMaximum);
        for (std::size_t offset : kReservedOffsets)
            EXPECT_EQ(raw->Bytes()[offset], 0) << "reserved byte " << offset;
        std::set<std::wstring> storedNames;
        for (const FlagsField& field : kFlags) {
            const bool stored = model.rumble ? field.storedByRumble : field.storedByOthers;
            EXPECT_EQ(raw->Bytes()[field.offset], stored ? 3 : 2) << "flags at " << field.offset;
            // Fields without a registry name carry the mark too, yet no value of theirs may appear
            // in the registry.
            if (stored && field.registryName) storedNames.insert(field.registryName);
        }

        // Storing writes exactly the values the model marks, never the limits.
        settings->StoreRegistry();
        const auto values = ReadRegistryDwords(model.productId);
        std::set<std::wstring> written;
        // The sets are compared whole, so a value written in excess fails just as a lacking one
        // does.
        for (const auto& [name, value] : values)
            written.insert(name);
        EXPECT_EQ(written, storedNames);
        EXPECT_EQ(storedNames.size(), model.rumble ? 10u : 6u);

        // The raw view still maps the block, so it survives this. Windows drops a named object
        // when its last handle or view is closed, which happens at the second reset.
        settings.reset();
        EXPECT_TRUE(BlockExists(model.productId));
        raw.reset();
        EXPECT_FALSE(BlockExists(model.productId));
    }
}

TEST_F(GlobalDataTest, NamesTheBlockAndTheKeyByTheModelId) {
    CArdwinGlobalData settings;
    // Before Open the id holds just the vendor half. The upper 16 bits are the vendor id and the
    // lower 16 the product id.
    EXPECT_EQ(settings.GetModelId(), 0x7F3D0000u);
    EXPECT_FALSE(BlockExists(0xB10F));
    settings.Open(0x7F3DB10F);
    EXPECT_EQ(settings.GetModelId(), 0x7F3DB10Fu);
    EXPECT_TRUE(BlockExists(0xB10F)); // "KrJoyFrcData_VID_7F3D&PID_B10F"

    wchar_t key[260];
    EXPECT_EQ(settings.FormatRegistryKey(key, 260), 0u);
    EXPECT_STREQ(key, L"Software\\Pendral\\Corvanta\\DriverSettings\\VID_7F3D&PID_B10F");

    wchar_t small[16];
    std::wmemset(small, L'x', 16);
    // The function is told 12 although the buffer has 16, so a write past the limit lands on an x
    // and shows. Eleven characters and the terminating null fill the 12.
    settings.FormatRegistryKey(small, 12);
    EXPECT_STREQ(small, L"Software\\Pe");
    EXPECT_EQ(small[12], L'x');
}

TEST_F(GlobalDataTest, OpeningAgainLetsGoOfTheEarlierBlock) {
    auto settings = std::make_unique<CArdwinGlobalData>();
    settings->Open(ModelId(0xB10F));
    settings->Open(ModelId(0xB10E));
    EXPECT_FALSE(BlockExists(0xB10F));
    EXPECT_TRUE(BlockExists(0xB10E));
    settings.reset();
    EXPECT_FALSE(BlockExists(0xB10E));
}

TEST_F(GlobalDataTest, OpenersShareOneBlockUntilTheLastCloses) {
    ASSERT_FALSE(BlockExists(0xB10C));
    auto first = OpenAs<CMarnowGlobalData, 0xB10C>();
    // The new value has to reach the second opener below, which shows that Open writes defaults
    // into a new block only and leaves a finished one alone.
    first->SetOverallStrength(5000, 0, 1);
    first->SetChangeStamp(77);

    auto second = OpenAs<CMarnowGlobalData, 0xB10C>();
    EXPECT_EQ(second->GetOverallStrength(), 5000u);
    EXPECT_EQ(second->GetEffectiveGain(), 5000u);
    EXPECT_EQ(second->GetChangeStamp(), 77u);

    // The pointer getters hand out live addresses: a change reaches them without a call.
    const std::uint32_t* springGain = first->GetEffectiveSpringGainPointer();
    ASSERT_NE(springGain, nullptr);
    second->SetSpringStrength(3000, 0, 1);
    second->RecomputeGains();
    // 5000 * 3000 / 10000 = 1500. The pointer was taken from first and the change made through
    // second, so both map the same memory.
    EXPECT_EQ(*springGain, 1500u);
    EXPECT_EQ(CGlobalData::ReadGainSource(springGain), 1500);
    EXPECT_EQ(first->GetSpringStrength(), 3000u);

    // The pointer taken above must not be used after this, because it points into the mapping of
    // first.
    first.reset();
    second.reset();
    EXPECT_FALSE(BlockExists(0xB10C));
    auto fresh = OpenAs<CMarnowGlobalData, 0xB10C>();
    EXPECT_EQ(fresh->GetOverallStrength(), 10000u);
    EXPECT_EQ(fresh->GetChangeStamp(), 0u);
}

// --- Registry -------------------------------------------------------------

using Getter = std::function<std::uint32_t(const CGlobalData&)>;

// One registry value and what a getter should answer after loading it.
struct LoadCase {
    const char* what;
    std::uint16_t productId;
    const wchar_t* name;
    DWORD type;
    // Wide enough for REG_QWORD. For a REG_DWORD the first four bytes are written, which hold the
    // low half on a little-endian machine.
    std::uint64_t value;
    Getter get;
    std::uint32_t expected;
};

const Getter kOverall = [](const CGlobalData& s) { return s.GetOverallStrength(); };
const Getter kGain = [](const CGlobalData& s) { return s.GetEffectiveGain(); };
const Getter kSpringGain = [](const CGlobalData& s) { return s.GetEffectiveSpringGain(); };
const Getter kDamperGain = [](const CGlobalData& s) { return s.GetEffectiveDamperGain(); };
const Getter kCentering = [](const CGlobalData& s) { return s.GetCenteringSpring(); };
const Getter kForce = [](const CGlobalData& s) { return s.GetForceEnabled(); };
const Getter kPersistent = [](const CGlobalData& s) { return s.GetPersistentCenteringSpring(); };
const Getter kAmplitude = [](const CGlobalData& s) { return s.GetAmplitudeBasedForce(); };
const Getter kAmplitudeThreshold = [](const CGlobalData& s) {
    return s.GetAmplitudeBasedForceThreshold();
};
const Getter kDeltaX = [](const CGlobalData& s) {
    return std::uint32_t{s.GetDeltaSpringXAdjust()};
};
const Getter kDeltaY = [](const CGlobalData& s) {
    return std::uint32_t{s.GetDeltaSpringYAdjust()};
};
const Getter kAdjustDown = [](const CGlobalData& s) { return s.GetDeltaSpringAdjustDown(); };
const Getter kFlip = [](const CGlobalData& s) { return s.GetFlipDeltaSpringToY(); };
const Getter kMinK = [](const CGlobalData& s) { return std::uint32_t{LimitsOf(s).minK}; };
const Getter kMaxK = [](const CGlobalData& s) { return std::uint32_t{LimitsOf(s).maxK}; };
const Getter kDefaultClip = [](const CGlobalData& s) {
    return std::uint32_t{LimitsOf(s).defaultClip};
};
const Getter kMaxClip = [](const CGlobalData& s) { return std::uint32_t{LimitsOf(s).maxClip}; };

// A value outside its range is dropped and not clamped: a strength of 20000 gives the default
// 10000, not the top 15000. The centering limits may be narrowed but not widened, so a CSmaxK of
// 20 leaves 15. They must also keep their order, so 11 is refused on the model whose default K is
// 12.
TEST_F(GlobalDataTest, LoadingTakesRegistryValuesWithinTheirRangesOnly) {
    const LoadCase cases[] = {
        {"overall strength too strong", 0xB10F, L"OverallStrength", REG_DWORD, 20000, kOverall,
         10000},
        {"overall strength at its top", 0xB10F, L"OverallStrength", REG_DWORD, 15000, kOverall,
         15000},
        {"the effective gain follows", 0xB10F, L"OverallStrength", REG_DWORD, 15000, kGain, 15000},
        {"a value longer than four bytes", 0xB10F, L"OverallStrength", REG_QWORD, 12000, kOverall,
         10000},
        {"the effective spring gain follows", 0xB10F, L"SpringStrength", REG_DWORD, 5000,
         kSpringGain, 5000},
        {"the effective damper gain follows", 0xB10F, L"DamperStrength", REG_DWORD, 0, kDamperGain,
         0},
        {"centering spring too strong", 0xB10F, L"CenteringSpring", REG_DWORD, 15001, kCentering,
         10000},
        {"force switch 2", 0xB10F, L"ForceEnabled", REG_DWORD, 2, kForce, 1},
        {"force switch off", 0xB10F, L"ForceEnabled", REG_DWORD, 0, kForce, 0},
        {"persistent centering on", 0xB10F, L"PersistentCenteringSpring", REG_DWORD, 1, kPersistent,
         1},
        {"a wheel loads the rumble values too", 0xB10F, L"AmplitudeBasedForce", REG_DWORD, 1,
         kAmplitude, 1},
        {"amplitude threshold at its top", 0xB101, L"AmplitudeBasedForceThreshold", REG_DWORD,
         10000, kAmplitudeThreshold, 10000},
        {"amplitude threshold too high", 0xB101, L"AmplitudeBasedForceThreshold", REG_DWORD, 10001,
         kAmplitudeThreshold, 6320},
        {"delta X at its top", 0xB101, L"DeltaSpringXAdjust", REG_DWORD, 255, kDeltaX, 255},
        {"delta X too high", 0xB101, L"DeltaSpringXAdjust", REG_DWORD, 256, kDeltaX, 0},
        {"delta Y", 0xB101, L"DeltaSpringYAdjust", REG_DWORD, 7, kDeltaY, 7},
        {"adjust down", 0xB101, L"DeltaSpringAdjustDown", REG_DWORD, 1, kAdjustDown, 1},
        {"flip 2", 0xB101, L"FlipDeltaSpringToY", REG_DWORD, 2, kFlip, 0},
        {"CSmaxK narrowed", 0xB10F, L"CSmaxK", REG_DWORD, 10, kMaxK, 10},
        {"CSmaxK widened", 0xB10F, L"CSmaxK", REG_DWORD, 20, kMaxK, 15},
        {"CSmaxK below the default K", 0xB10C, L"CSmaxK", REG_DWORD, 11, kMaxK, 15},
        {"CSminK raised", 0xB10C, L"CSminK", REG_DWORD, 3, kMinK, 3},
        {"CSminK above the maximum", 0xB10C, L"CSminK", REG_DWORD, 16, kMinK, 0},
        {"CSdefaultClip", 0xB10C, L"CSdefaultClip", REG_DWORD, 200, kDefaultClip, 200},
        {"CSmaxClip below the default clip", 0xB10C, L"CSmaxClip", REG_DWORD, 100, kMaxClip, 255},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.what);
        DeleteModelKey(c.productId);
        // Eight bytes hold 12000, which is within the range, so the refusal of that case comes
        // from the size alone.
        const DWORD size = c.type == REG_QWORD ? 8 : 4;
        ASSERT_TRUE(WriteRegistryValue(c.productId, c.name, c.type, &c.value, size));
        ASSERT_FALSE(BlockExists(c.productId));
        // Built anew for each case and closed at the end of the round, so one case's value does
        // not reach the next through the block.
        auto settings = Model(c.productId).open();
        settings->LoadRegistry();
        EXPECT_EQ(c.get(*settings), c.expected);
    }
}

TEST_F(GlobalDataTest, LoadingNarrowsTheCenteringLimitsInTheirOrder) {
    // The default K is read above the new minimum K, the maximum above the new default.
    const std::pair<const wchar_t*, DWORD> values[] = {{L"CSminK", 5},         {L"CSdefaultK", 4},
                                                       {L"CSmaxK", 4},         {L"CSminClip", 50},
                                                       {L"CSdefaultClip", 60}, {L"CSmaxClip", 70}};
    for (const auto& [name, value] : values)
        ASSERT_TRUE(WriteRegistryDword(0xB10C, name, value));
    // Traced: minimum K 5 is taken, default K 4 lies below it and stays 12, maximum K 4 lies below
    // 12 and stays 15. The clips 50, 60 and 70 are in order and all taken. With the default read
    // first, the 4 would have passed.
    auto settings = OpenAs<CMarnowGlobalData, 0xB10C>();
    settings->LoadRegistry();
    EXPECT_TRUE(LimitsOf(*settings) == (CenteringSpringLimits{5, 12, 15, 50, 60, 70}));
}

TEST_F(GlobalDataTest, StoredValuesComeBackAndUnstoredOnesRevertAtTheNextLoad) {
    auto settings = OpenAs<CArdwinGlobalData, 0xB10F>();
    settings->SetOverallStrength(12000, 0, 1);
    settings->SetForceEnabled(0, 0, 1);
    settings->StoreRegistry();
    // The values have to be readable through the default view of the registry and through the
    // 32-bit view.
    for (REGSAM view : {REGSAM{0}, REGSAM{KEY_WOW64_32KEY}}) {
        auto values = ReadRegistryDwords(0xB10F, view);
        EXPECT_EQ(values[L"OverallStrength"], 12000u);
        EXPECT_EQ(values[L"ForceEnabled"], 0u);
        // Not changed by the test, yet written: storing covers all marked values and not just
        // those that were set.
        EXPECT_EQ(values[L"SpringStrength"], 10000u);
    }
    // Closes the block, so the 12000 read later can come from the registry alone.
    settings.reset();

    auto fresh = OpenAs<CArdwinGlobalData, 0xB10F>();
    // Open by itself gives the defaults; the stored values arrive with LoadRegistry.
    EXPECT_EQ(fresh->GetOverallStrength(), 10000u);
    fresh->LoadRegistry();
    EXPECT_EQ(fresh->GetOverallStrength(), 12000u);
    EXPECT_EQ(fresh->GetEffectiveGain(), 12000u);
    EXPECT_EQ(fresh->GetForceEnabled(), 0u);

    // A change made without storing is undone when the next device of the
    // model loads the registry into the shared block.
    fresh->SetSpringStrength(4000, 0, 1);
    // Opened while fresh still holds the block, so the load below writes into the memory fresh
    // reads. The stored 10000 replaces the 4000.
    auto next = OpenAs<CArdwinGlobalData, 0xB10F>();
    next->LoadRegistry();
    EXPECT_EQ(fresh->GetSpringStrength(), 10000u);
}

TEST_F(GlobalDataTest, WritesAndReadsTextValues) {
    CArdwinGlobalData settings;
    settings.Open(ModelId(0xB10F));
    EXPECT_EQ(settings.WriteFloat(L"Ratio", 2.5f), ERROR_SUCCESS);
    EXPECT_FLOAT_EQ(settings.ReadFloat(L"Ratio", 0.0f, 10.0f, 1.0f), 2.5f);
    // The stored 2.5 lies above the upper bound 2, so the given default comes back. An absent
    // value and a text that is no number are answered the same way.
    EXPECT_FLOAT_EQ(settings.ReadFloat(L"Ratio", 0.0f, 2.0f, 1.0f), 1.0f);
    EXPECT_FLOAT_EQ(settings.ReadFloat(L"Missing", 0.0f, 2.0f, 1.5f), 1.5f);
    const wchar_t text[] = L"not a number";
    ASSERT_TRUE(WriteRegistryValue(0xB10F, L"Ratio", REG_SZ, text, sizeof(text)));
    EXPECT_FLOAT_EQ(settings.ReadFloat(L"Ratio", 0.0f, 10.0f, 1.0f), 1.0f);
    // A text that fills the whole buffer without its end is still read safely.
    std::vector<wchar_t> longText(300, L'7');
    // Writes 260 sevens with no terminating null. Even read as a number they lie far above 10, so
    // the default is the answer.
    ASSERT_TRUE(WriteRegistryValue(0xB10F, L"Ratio", REG_SZ, longText.data(),
                                   static_cast<DWORD>(260 * sizeof(wchar_t))));
    EXPECT_FLOAT_EQ(settings.ReadFloat(L"Ratio", 0.0f, 10.0f, 1.0f), 1.0f);
    EXPECT_EQ(settings.ReadDword(L"Missing", 0, 10, 4), 4u);
}

// --- Gains and the force curve -------------------------------------------

std::int32_t CurveOf(std::int32_t i, double exponent) {
    // Adding 0.5 before the cut rounds to the nearest whole number, since i is not negative here.
    // For i = 1 and exponent 4 this is 37.8 + 0.5, cut to 38.
    return static_cast<std::int32_t>(std::trunc(std::pow(i / 127.0, 1.0 / exponent) * 127.0 + 0.5));
}

TEST_F(GlobalDataTest, GainsAndCurveFollowEveryChange) {
    auto settings = OpenAs<CArdwinGlobalData, 0xB10F>();
    settings->SetOverallStrength(15000, 0, 1);
    EXPECT_EQ(settings->GetEffectiveGain(), 15000u);
    // The derived gains wait for the recomputation.
    EXPECT_EQ(settings->GetEffectiveSpringGain(), 10000u);
    settings->SetSpringStrength(5000, 0, 1);
    settings->SetDamperStrength(8000, 0, 1);
    settings->RecomputeGains();
    // 15000 * 5000 / 10000 = 7500 for the spring and 15000 * 8000 / 10000 = 12000 for the damper.
    EXPECT_EQ(settings->GetEffectiveSpringGain(), 7500u);
    EXPECT_EQ(settings->GetEffectiveDamperGain(), 12000u);

    // Gain 15000 over threshold 10000: exponent 4.
    const std::pair<std::int32_t, std::int32_t> points[] = {
        {0, 0},     {1, 38},   {5, 57},    {10, 67},     {64, 107},        {100, 120},
        {127, 127}, {-5, -57}, {300, 127}, {-300, -127}, {INT32_MIN, -127}};
    // The curve is symmetric about 0, and inputs beyond 127 on either side are clamped. INT32_MIN
    // is among them because it has no positive counterpart in 32 bits, so it cannot simply be
    // negated.
    for (const auto& [in, out] : points)
        EXPECT_EQ(settings->LookupForceCurve(in), out) << in;

    settings->SetDeviceGain(5000);
    EXPECT_EQ(settings->GetDeviceGain(), 5000u);
    // The device gain scales the overall strength: 15000 * 5000 / 10000 = 7500.
    EXPECT_EQ(settings->GetEffectiveGain(), 7500u);
    // This 7500 is still the spring gain computed earlier and equals the new effective gain by
    // chance. The recomputation makes it 7500 * 5000 / 10000 = 3750.
    EXPECT_EQ(settings->GetEffectiveSpringGain(), 7500u);
    settings->RecomputeGains();
    EXPECT_EQ(settings->GetEffectiveSpringGain(), 3750u);
    EXPECT_EQ(settings->GetEffectiveDamperGain(), 6000u);
    EXPECT_EQ(CGlobalData::ReadGainSource(settings->GetEffectiveDamperGainPointer()), 6000);
    // The gain is now 7500 against a threshold of 10000. The recomputation must have rebuilt the
    // curve, since it was bent before.
    for (std::int32_t i = -127; i <= 127; ++i)
        ASSERT_EQ(settings->LookupForceCurve(i), i) << "below the threshold the curve is straight";

    // Threshold 9500: gain 9500 keeps the curve straight, 12250 bends it with exponent 2.5.
    auto marnow = OpenAs<CMarnowGlobalData, 0xB10C>();
    // A gain equal to the threshold does not bend the curve yet.
    marnow->SetOverallStrength(9500, 0, 1);
    marnow->RecomputeGains();
    for (std::int32_t i = 0; i <= 127; ++i)
        ASSERT_EQ(marnow->LookupForceCurve(i), i);
    // 12250 lies halfway between the threshold 9500 and the top strength 15000, and 2.5 halfway
    // between the exponents 1 and 4.
    marnow->SetOverallStrength(12250, 0, 1);
    marnow->RecomputeGains();
    for (std::int32_t i = 0; i <= 127; ++i) {
        ASSERT_EQ(marnow->LookupForceCurve(i), CurveOf(i, 2.5)) << i;
        ASSERT_EQ(marnow->LookupForceCurve(-i), -CurveOf(i, 2.5)) << i;
    }
}

// --- Without a block ------------------------------------------------------

TEST_F(GlobalDataTest, WithoutABlockAnswersWithDefaultsAndTouchesNothing) {
    // Another kind of object holds the name, so no mapping can be made.
    HANDLE squatter = CreateMutexW(nullptr, FALSE, BlockName(0xB10A).c_str());
    // Mutexes and file mappings share one name space in Windows, so a mapping of this name fails
    // while the mutex exists.
    ASSERT_NE(squatter, nullptr);
    auto settings = OpenAs<CFinnowGlobalData, 0xB10A>();
    EXPECT_EQ(settings->GetEffectiveGainPointer(), nullptr);
    EXPECT_EQ(settings->GetSpringStrengthPointer(), nullptr);
    EXPECT_EQ(settings->BuildForceCurve(), E_NOTIMPL);
    // With no curve the input comes back as it is, not even clamped; with a block -300 would give
    // -127.
    EXPECT_EQ(settings->LookupForceCurve(-300), -300);
    settings->SetOverallStrength(5000, 1, 1);
    settings->SetForceEnabled(0, 1, 1);
    // The setters had no block to write to, so the getter still answers the default and not 5000.
    EXPECT_EQ(settings->GetOverallStrength(), 10000u);
    EXPECT_EQ(settings->GetEffectiveGain(), 10000u);
    EXPECT_EQ(settings->GetForceEnabled(), 1u);
    // Differs from a new block, which starts with 0 here. Code that asks without a block is told
    // that the centering spring persists.
    EXPECT_EQ(settings->GetPersistentCenteringSpring(), 1u);
    EXPECT_EQ(settings->GetCenteringSpringState(), 100u);
    EXPECT_EQ(settings->GetAmplitudeBasedForceThreshold(), 6320u);
    EXPECT_EQ(settings->GetChangeStamp(), 0u);
    // The model's own report id, bounds, threshold and limits.
    EXPECT_EQ(settings->GetReportId(), 0);
    std::uint8_t low = 0, high = 0;
    settings->GetForceBounds(&low, &high);
    // These come from the model itself, not the block: Finnow is the one model in the table with
    // bounds other than 0 and 255.
    EXPECT_EQ(low, 8);
    EXPECT_EQ(high, 246);
    EXPECT_EQ(settings->GetCurveThreshold(), 9000u);
    EXPECT_TRUE(LimitsOf(*settings) == (CenteringSpringLimits{0, 3, 7, 0, 90, 120}));

    ASSERT_TRUE(WriteRegistryDword(0xB10A, L"OverallStrength", 12000));
    // 12000 is within the range and would be taken if there were a block to load it into.
    settings->LoadRegistry();
    EXPECT_EQ(settings->GetOverallStrength(), 10000u);
    // The key must be empty first, or the check after StoreRegistry would find the value written
    // by the test.
    DeleteModelKey(0xB10A);
    settings->StoreRegistry();
    EXPECT_TRUE(ReadRegistryDwords(0xB10A).empty());
    settings.reset();
    // Frees the name, so that later opens of this model can make their mapping again.
    CloseHandle(squatter);
}

// A copy of a model's block with one changed value, as another process left it.
std::vector<std::uint8_t> BlockWithOverall(std::uint16_t productId, std::uint32_t overall) {
    auto settings = Model(productId).open();
    settings->SetOverallStrength(overall, 0, 1);
    RawBlock raw(productId);
    // The bytes are copied before both holders close on return. The block is then gone, and the
    // callers rely on that when they make a new one themselves.
    return std::vector<std::uint8_t>(raw.Bytes(), raw.Bytes() + sizeof(SettingsBlock));
}

TEST_F(GlobalDataTest, BlocksMadeByOthersAreVettedNotTrusted) {
    {
        SCOPED_TRACE("a first opener that has not written its defaults yet");
        RawBlock raw(0xB10D, true);
        ASSERT_TRUE(raw.Valid());
        ASSERT_FALSE(raw.Existed());
        // The mapping exists already but holds zeros, as Windows hands out new memory. Open must
        // look at the content and not just at whether the block existed, and write the defaults.
        auto settings = OpenAs<CRestowGlobalData, 0xB10D>();
        EXPECT_EQ(raw->curveThreshold, 10000u);
        EXPECT_EQ(raw->forceMaximum, 255);
        EXPECT_EQ(raw->effectiveGain, 10000u);
    }
    {
        SCOPED_TRACE("a finished block of another version");
        const std::vector<std::uint8_t> bytes = BlockWithOverall(0xB10D, 7000);
        RawBlock raw(0xB10D, true);
        ASSERT_FALSE(raw.Existed());
        std::memcpy(raw.Bytes(), bytes.data(), bytes.size());
        auto settings = OpenAs<CRestowGlobalData, 0xB10D>();
        // 7000 is no default, so it shows that Open kept the content it found.
        EXPECT_EQ(settings->GetOverallStrength(), 7000u);
        EXPECT_EQ(std::memcmp(raw.Bytes(), bytes.data(), bytes.size()), 0)
            << "a finished block is taken as it is";
    }
}

// Holds a model's open lock on a thread of its own (a Win32 mutex lets its
// owner in again) until released.
class LockHolder {
public:
    explicit LockHolder(std::uint16_t productId)
        : release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          held_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        // The mutex is taken and released inside the thread, because Windows lets only the owning
        // thread release it.
        thread_ = std::thread([this, productId] {
            HANDLE lock = CreateMutexW(nullptr, FALSE, LockName(productId).c_str());
            WaitForSingleObject(lock, INFINITE);
            SetEvent(held_);
            WaitForSingleObject(release_, INFINITE);
            ReleaseMutex(lock);
            CloseHandle(lock);
        });
        // The constructor returns once the lock is really held, so a test can start its opener
        // straight away.
        WaitForSingleObject(held_, INFINITE);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { Release(); }
    void Release() {
        // The destructor calls this again after an explicit release. The thread is then no longer
        // joinable, and the handles are not closed twice.
        if (!thread_.joinable()) return;
        SetEvent(release_);
        // The thread still waits on release_, so the events may be closed only after it has ended.
        thread_.join();
        CloseHandle(release_);
        CloseHandle(held_);
    }

private:
    HANDLE release_;
    HANDLE held_;
    std::thread thread_;
};

TEST_F(GlobalDataTest, ASmallerObjectUnderTheNameIsNeverReadPastItsEnd) {
    // A view holds whole pages, so the section either is refused or holds a
    // whole block, which is then vetted like any other.
    RawBlock raw(0xB10D, true, 16);
    ASSERT_TRUE(raw.Valid());
    auto settings = OpenAs<CRestowGlobalData, 0xB10D>();
    // Both outcomes are accepted. With a block its content must be the model's defaults, and
    // without one the getters answer defaults anyway, so the gain below is 10000 either way.
    if (settings->GetEffectiveGainPointer()) {
        EXPECT_EQ(settings->GetCurveThreshold(), 10000u);
        EXPECT_EQ(raw->curveThreshold, 10000u);
    }
    EXPECT_EQ(settings->GetEffectiveGain(), 10000u);
}

TEST_F(GlobalDataTest, OpenWaitsForTheCreatorHoldingTheLock) {
    // Made before the lock is taken, because this helper opens the model itself and would have to
    // wait for the lock.
    const std::vector<std::uint8_t> finished = BlockWithOverall(0xB10E, 7000);
    ASSERT_FALSE(BlockExists(0xB10E));

    // A first opener that holds the lock, has made the mapping and writes the
    // block only after a second opener has started.
    LockHolder lock(0xB10E);
    RawBlock raw(0xB10E, true);
    ASSERT_FALSE(raw.Existed());
    std::unique_ptr<CGlobalData> opened;
    // Atomic because the main thread reads it while the opener may be writing it. The opened
    // pointer needs no such care, as it is read after the join.
    std::atomic<bool> returned{false};
    std::thread opener([&] {
        opened = OpenAs<CKavelleGlobalData, 0xB10E>();
        returned = true;
    });
    // Well inside the opener's patience for the lock.
    Sleep(100);
    EXPECT_FALSE(returned) << "the opener did not wait for the lock";
    // The content is complete before the lock is let go, the order a real creator keeps. An opener
    // that did not wait would find zeros, write defaults and answer 10000, not 7000.
    std::memcpy(raw.Bytes(), finished.data(), finished.size());
    lock.Release();
    opener.join();
    EXPECT_EQ(opened->GetOverallStrength(), 7000u) << "the opener saw the block unfinished";
}

TEST_F(GlobalDataTest, ALockHeldForeverOnlyDelaysTheOpen) {
    LockHolder lock(0xB10E);
    auto settings = OpenAs<CKavelleGlobalData, 0xB10E>();
    // Open stops waiting after a while and goes on without the lock. It must still end with a
    // mapped block holding the defaults, so a process stuck with the lock cannot stop the devices
    // of others.
    EXPECT_NE(settings->GetEffectiveGainPointer(), nullptr);
    EXPECT_EQ(settings->GetOverallStrength(), 10000u);
    EXPECT_EQ(settings->GetCurveThreshold(), 10000u);
}

}  // namespace global_data_test
