/*
 * Drives the force-feedback effect classes without hardware and checks the forces, stored
 * parameters and report bytes that result. A test builds a DIEFFECT with Params, hands it to
 * SetParameters, starts the effect, moves its clock with Tick, and then reads the force back or
 * drains the reports queued on FakeThread. Effects that depend on the device get their thread and
 * gain source before SetParameters, because conditions are scaled as they are stored. Native
 * effects also need a force slot before a tick queues a command. FakeDevice supplies fixed
 * calibration and adjustable settings through FakeSettings.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/effect.h"
#include "driver/global_data.h"
#include "driver/muldiv.h"
#include "driver/native_effects.h"
#include "driver/sim_thread.h"
#include "driver/simulated_effects.h"
#include "driver/vdevice.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace effects_test {

using Bytes = std::vector<BYTE>;

// The instance number, not the place in the axis array, decides where a value goes: the condition
// tests route instance 0 to X and instance 1 to Y even when the array lists them the other way
// round.
constexpr DWORD AxisId(DWORD instance) {
    return DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(instance);
}

// The settings the effects read, without a shared block.
class FakeSettings final : public CGlobalData {
public:
    std::uint32_t GetCenteringSpringState() const override { return centeringState; }
    std::uint8_t GetDeltaSpringXAdjust() const override { return xAdjust; }
    std::uint8_t GetDeltaSpringYAdjust() const override { return yAdjust; }
    std::uint32_t GetDeltaSpringAdjustDown() const override { return adjustDown; }
    std::uint32_t GetFlipDeltaSpringToY() const override { return flip; }

    // The zeros are what the tests run with unless they write a field. A test that changes these
    // in a loop has to set them again for each row, because the settings live as long as the
    // device.
    std::uint32_t centeringState = 0;
    std::uint8_t xAdjust = 0;
    std::uint8_t yAdjust = 0;
    std::uint32_t adjustDown = 0;
    std::uint32_t flip = 0;
};

class FakeDevice final : public CVDevice {
public:
    CGlobalData* GetSettings() override { return &settings; }
    // Matches the 65-byte buffer that FakeThread::Drain reads entries into.
    WORD GetOutputReportLength() override { return 65; }
    WORD GetInputReportLength() override { return 8; }
    void GetAxisCalibration(AxisCalibration* out) override { *out = scaled; }
    void GetRawAxisCalibration(AxisCalibration* out) override { *out = raw; }

    FakeSettings settings;
    // Minimum, center and maximum of X, then the same for Y.
    AxisCalibration scaled{0, 32768, 65535, 0, 32768, 65535};
    // Raw positions passed to SetRaw are in these units: 128 is the center and 255 the far right
    // or bottom.
    AxisCalibration raw{0, 128, 255, 0, 128, 255};
};

// A simulation thread that never runs: the effects queue into its real ring,
// and the test reads the ring and sets the axis data.
class FakeThread final : public CSimThread {
public:
    explicit FakeThread(FakeDevice* device) : CSimThread(device, Family::Joystick) {}
    // Does no work, so an effect advances only when a test calls its Update, and the exact tick
    // counts below hold.
    bool Tick() override { return true; }

    // Stands in for a position report. Conditions compute a force as soon as they start, so set
    // this before a SetParameters call that carries DIEP_START.
    void SetRaw(std::int32_t x, std::int32_t y) {
        rawX_ = x;
        rawY_ = y;
    }
    void SetVelocity(std::int32_t x, std::int32_t y) {
        velocityX_ = x;
        velocityY_ = y;
    }
    // Every queued entry, oldest first, cut to its first seven bytes (the
    // rest of an entry must be zero).
    std::vector<Bytes> Drain() {
        // Draining empties the ring, so each call shows just what was queued since the previous
        // one. The tests use this to tell a command sent once from one sent again.
        std::vector<Bytes> out;
        BYTE entry[65];
        while (DequeueReport(entry)) {
            // EXPECT rather than ASSERT, since ASSERT returns without a value and will not compile
            // in a function that returns one.
            for (int i = 7; i < 65; ++i)
                EXPECT_EQ(entry[i], 0) << "byte " << i;
            out.emplace_back(entry, entry + 7);
        }
        return out;
    }
    // Fills the ring until it refuses ordinary reports, or with the reserve
    // for stops too.
    int Fill(bool reserveToo = false) {
        // A first byte of 0xEE differs from the slot commands' first bytes (0x21, 0x23, 0x41 and
        // so on), so filler and commands can be told apart after draining.
        const BYTE filler[1] = {0xEE};
        int n = 0;
        // Counts accepted reports, not the refused one that ends the loop. On a ring that already
        // refuses, the result is 0.
        while (reserveToo ? QueueStopReport(filler, 1) : QueueReport(filler, 1))
            ++n;
        return n;
    }
};

// A DIEFFECT with its arrays.
struct Params {
    // The defaults describe one X axis, Cartesian, at full gain and without end, so a test states
    // just what it varies. The DIEFFECT points into these vectors, so a Params must outlive the
    // calls that use it.
    std::vector<DWORD> axes{AxisId(0)};
    std::vector<LONG> direction{0};
    std::vector<DICONDITION> conditions;
    // Passed on only while withEnvelope is set; otherwise Get gives a null envelope pointer, which
    // tells SetParameters to drop the stored envelope.
    DIENVELOPE envelope{sizeof(DIENVELOPE), 0, 0, 0, 0};
    bool withEnvelope = false;
    DIEFFECT effect{};
    // Not owned. The structure given to Block must still exist when the effect reads it, so the
    // tests keep it in a named variable rather than passing a temporary.
    const void* block = nullptr;
    DWORD blockSize = 0;

    Params() {
        // The array pointers stay null until Get fills them in. A gain of 10000 is DirectInput's
        // full scale.
        effect.dwSize = sizeof(DIEFFECT);
        effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTIDS;
        effect.dwDuration = INFINITE;
        effect.dwGain = 10000;
        effect.dwTriggerButton = DIEB_NOTRIGGER;
    }
    // Replaces the axes as well as the direction, because a polar direction needs two axes. The
    // angle is in hundredths of a degree: 9000 is east, which the tests expect as positive X.
    Params& Polar(LONG hundredths) {
        effect.dwFlags = DIEFF_POLAR | DIEFF_OBJECTIDS;
        axes = {AxisId(0), AxisId(1)};
        direction = {hundredths, 0};
        return *this;
    }
    // Only the number of axes reaches the DIEFFECT, so the direction must hold at least as many
    // values as there are axes.
    Params& Cartesian(std::vector<DWORD> a, std::vector<LONG> d) {
        effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTIDS;
        axes = std::move(a);
        direction = std::move(d);
        return *this;
    }
    template <class T>
    Params& Block(const T& t) {
        // Keeps the address, not a copy: a later change to the structure is seen by the next
        // SetParameters call.
        block = &t;
        blockSize = sizeof(T);
        return *this;
    }
    Params& Conditions(std::vector<DICONDITION> c) {
        conditions = std::move(c);
        return *this;
    }
    const DIEFFECT* Get() {
        // Pointers and counts are taken afresh on each call, since assigning to a vector can move
        // its storage. A test that wants a broken pointer or size must call Get first, spoil the
        // field and pass &effect itself; a second Get would repair it. dwSize and the times are
        // left as they were set.
        effect.cAxes = static_cast<DWORD>(axes.size());
        effect.rgdwAxes = axes.data();
        effect.rglDirection = direction.data();
        effect.lpEnvelope = withEnvelope ? &envelope : nullptr;
        // Conditions win over a block. With both empty, the pointer is null and the size 0, which
        // SetParameters takes as no new type-specific data.
        if (!conditions.empty()) {
            // The size is how the effect learns the number of conditions: two blocks of 24 bytes
            // give 48.
            effect.cbTypeSpecificParams =
                static_cast<DWORD>(conditions.size() * sizeof(DICONDITION));
            effect.lpvTypeSpecificParams = conditions.data();
        } else {
            effect.cbTypeSpecificParams = blockSize;
            // DIEFFECT declares the field as a plain void pointer, hence the cast.
            effect.lpvTypeSpecificParams = const_cast<void*>(block);
        }
        return &effect;
    }
};

// DIEP_ALLPARAMS does not contain DIEP_START, so a call with kAll alone stores the parameters and
// leaves the effect stopped.
constexpr DWORD kAll = DIEP_ALLPARAMS;

DICONDITION Condition(LONG offset, LONG positive, LONG negative, DWORD positiveSaturation,
                      DWORD negativeSaturation, LONG deadBand) {
    return DICONDITION{offset,  positive, negative, positiveSaturation, negativeSaturation,
                       deadBand};
}

// The negative coefficient is below zero on purpose: it exercises the sign bit in the encoded
// commands, such as the 0x01 in the sixth byte of a hi-res spring.
DICONDITION FullSpring() {
    return Condition(0, 10000, -10000, 10000, 10000, 0);
}

// Comparing text instead of vectors makes a failed byte check print both commands in full.
std::string Hex(const Bytes& b) {
    std::string s;
    // Two digits, a space and the terminator.
    char part[4];
    for (BYTE v : b) {
        std::snprintf(part, sizeof part, "%02X ", v);
        s += part;
    }
    return s;
}

// Runs an effect's clock by ticks of the given length.
void Tick(CEffect& e, DWORD ms, int times = 1) {
    // A length of 0 is useful too: it has the force computed again without moving the clock.
    for (int i = 0; i < times; ++i)
        e.Update(&ms);
}

// ---- arithmetic ----

TEST(EffectArithmetic, MulDivRoundsHalvesAwayFromZeroAndFailsAsMinusOne) {
    // The rows cover rounding of halves with each sign (5 / 2 gives 3, -5 / 2 gives -3, and -7 * 3
    // / -2 = 10.5 gives 11), and -1 for a zero divisor and for a result beyond 32 bits. The row
    // with 8 << 24 is the phase step of a wave with a 100 ms period over an 8 ms tick.
    struct Case {
        std::int32_t a, b, c, expected;
    } cases[] = {
        {7143, 7, 10000, 5},
        {5, 1, 2, 3},
        {-5, 1, 2, -3},
        {5, -1, 2, -3},
        {1023 * 10000, 127, 10240000, 127},
        {1, 1, 0, -1},
        {INT32_MAX, 2, 1, -1},
        {8 << 24, 1, 100, 1342177},
        {-7, 3, -2, 11},
    };
    for (const Case& k : cases)
        EXPECT_EQ(krff::MulDiv(k.a, k.b, k.c), k.expected) << k.a << " " << k.b << " " << k.c;
}

// Both tables hold one quarter of a turn in 64 entries, and ReadTurn builds the other three
// quarters by mirroring and negating.
TEST(EffectArithmetic, SharedTablesAndTheirSymmetry) {
    const std::int32_t* sine = CEffect::QuarterSineTable();
    const std::int32_t* ramp = CEffect::RampTable();
    EXPECT_EQ(sine[0], 0);
    EXPECT_EQ(sine[63], 1023);
    EXPECT_EQ(ramp[0], 0);
    EXPECT_EQ(ramp[1], 16);
    EXPECT_EQ(ramp[63], 1024);
    // The rows sit at the quarter ends of a 256-step turn. Position 64 reads entry 63 again, so
    // the crest lasts two steps; 127 and 128 both read entry 0, and 191 and 192 give the crest
    // with its sign turned. The sine peaks at 1023 and the ramp at 1024.
    struct Case {
        unsigned p;
        std::int32_t sine, ramp;
    } cases[] = {{0, 0, 0},           {63, 1023, 1024}, {64, 1023, 1024},
                 {127, 0, 0},         {128, 0, 0},      {191, -1023, -1024},
                 {192, -1023, -1024}, {255, 0, 0},      {32, sine[32], ramp[32]}};
    for (const Case& k : cases) {
        EXPECT_EQ(CEffect::ReadTurn(sine, k.p), k.sine) << k.p;
        EXPECT_EQ(CEffect::ReadTurn(ramp, k.p), k.ramp) << k.p;
    }
}

// ---- parameters ----

TEST(EffectParameters, TimesAreHeldInMillisecondsAndInfiniteStays) {
    CConstantEffect e;
    Params p;
    DICONSTANTFORCE force{5000};
    p.Block(force);
    // DirectInput gives microseconds and the effect keeps whole milliseconds, cut and not rounded:
    // 1500999 becomes 1500, and the start delay of 10999 below becomes 10.
    p.effect.dwDuration = 1500999;
    // INFINITE has to be passed through untouched. Divided like the others, it would become a
    // finite 4294967 ms.
    p.effect.dwSamplePeriod = INFINITE;
    p.effect.dwTriggerRepeatInterval = 2000;
    p.effect.dwStartDelay = 10999;
    p.effect.dwTriggerButton = DIDFT_BUTTON | DIDFT_MAKEINSTANCE(3);
    ASSERT_EQ(e.SetParameters(kAll, p.Get()), S_OK);
    EXPECT_EQ(e.Params().duration, 1500u);
    EXPECT_EQ(e.Params().samplePeriod, INFINITE);
    EXPECT_EQ(e.Params().triggerRepeatInterval, 2u);
    EXPECT_EQ(e.Params().startDelay, 10u);
    EXPECT_EQ(e.GetTriggerButton(), DIDFT_BUTTON | DIDFT_MAKEINSTANCE(3));
    EXPECT_EQ(e.Params().axisCount, 1u);

    // Only the flags named are copied.
    p.effect.dwDuration = 1000;
    // The record now says 1000 microseconds, but DIEP_DURATION is absent, so the stored 1500 ms
    // must stay.
    ASSERT_EQ(e.SetParameters(DIEP_GAIN, p.Get()), S_OK);
    EXPECT_EQ(e.GetDuration(), 1500u);
    // A DirectX 5 record carries no start delay.
    p.effect.dwSize = sizeof(DIEFFECT_DX5);
    p.effect.dwStartDelay = 50000;
    // The start delay lies past the end of the shorter record, so dwSize decides whether it may be
    // read. The call still succeeds, and the earlier 10 ms remain.
    ASSERT_EQ(e.SetParameters(DIEP_STARTDELAY, p.Get()), S_OK);
    EXPECT_EQ(e.Params().startDelay, 10u);
}

TEST(EffectParameters, EnvelopeIsLimitedAndConvertedAndDroppedWhenMissing) {
    CConstantEffect e;
    Params p;
    p.withEnvelope = true;
    // Levels above 10000 are cut to 10000. Times are converted to milliseconds and raised to at
    // least 1, so both 0 and 500 microseconds end up as 1 ms.
    p.envelope = DIENVELOPE{sizeof(DIENVELOPE), 20000, 0, 12000, 500};
    ASSERT_EQ(e.SetParameters(DIEP_ENVELOPE, p.Get()), S_OK);
    ASSERT_TRUE(e.Params().envelope);
    EXPECT_EQ(e.Params().envelope->dwAttackLevel, 10000u);
    EXPECT_EQ(e.Params().envelope->dwAttackTime, 1u);
    EXPECT_EQ(e.Params().envelope->dwFadeLevel, 10000u);
    EXPECT_EQ(e.Params().envelope->dwFadeTime, 1u);
    // With the flag set, a null envelope removes the stored one. A null type-specific block
    // behaves differently: it keeps what was stored.
    p.withEnvelope = false;
    ASSERT_EQ(e.SetParameters(DIEP_ENVELOPE, p.Get()), S_OK);
    EXPECT_FALSE(e.Params().envelope);
}

TEST(EffectParameters, DirectionsPolarAndCartesian) {
    // Polar angles become steps of a 256-step turn: 9000 * 256 / 36000 = 64. 45000 gives 320,
    // which wraps to 64, while -9000 stays -64. Cartesian values are looked up by axis instance:
    // axes {1, 0} with {3, 4} store {4, 3}. An instance beyond the count keeps the value at its
    // own place, so axes {5, 0} store {3, 3}.
    struct Case {
        const char* name;
        DWORD flags;
        std::vector<DWORD> axes;
        std::vector<LONG> given;
        std::vector<LONG> stored;
    } cases[] = {
        {"polar east", DIEFF_POLAR, {AxisId(0), AxisId(1)}, {9000, 7}, {64, 7}},
        {"polar negative keeps its sign",
         DIEFF_POLAR,
         {AxisId(0), AxisId(1)},
         {-9000, 0},
         {-64, 0}},
        {"polar beyond a turn", DIEFF_POLAR, {AxisId(0), AxisId(1)}, {45000, 0}, {64, 0}},
        {"cartesian in axis order", DIEFF_CARTESIAN, {AxisId(0), AxisId(1)}, {3, 4}, {3, 4}},
        {"cartesian put in axis order", DIEFF_CARTESIAN, {AxisId(1), AxisId(0)}, {3, 4}, {4, 3}},
        {"cartesian instance beyond the count",
         DIEFF_CARTESIAN,
         {AxisId(5), AxisId(0)},
         {3, 4},
         {3, 3}},
    };
    for (const Case& k : cases) {
        // A new effect for each row, so no direction or axis list carries over from the one
        // before.
        CConstantEffect e;
        Params p;
        p.effect.dwFlags = k.flags | DIEFF_OBJECTIDS;
        p.axes = k.axes;
        p.direction = k.given;
        ASSERT_EQ(e.SetParameters(DIEP_AXES | DIEP_DIRECTION, p.Get()), S_OK) << k.name;
        ASSERT_EQ(e.Params().directionCount, k.stored.size()) << k.name;
        for (size_t i = 0; i < k.stored.size(); ++i)
            EXPECT_EQ(e.Params().direction[i], k.stored[i]) << k.name << " value " << i;
    }
}

// Snapshot of what a failed call must leave alone.
struct Stored {
    // Holds copies of the arrays and not their pointers, so that a refused call which overwrote a
    // block in place would still be noticed.
    DWORD duration, gain, axisCount, directionCount, size, flags;
    std::vector<DWORD> axes;
    std::vector<BYTE> block;
    DWORD playing;
    // Compares member by member, the vectors by content.
    bool operator==(const Stored&) const = default;
};

Stored Snapshot(CEffect& e) {
    const StoredEffectParams& s = e.Params();
    Stored out{s.duration, s.gain, s.axisCount, s.directionCount, s.size, s.flags, {}, {}, 0};
    out.axes.assign(s.axes.get(), s.axes.get() + s.axisCount);
    // An effect that was never given a type-specific block has a null pointer here.
    if (s.typeSpecific)
        out.block.assign(s.typeSpecific.get(), s.typeSpecific.get() + s.typeSpecificSize);
    // Needed because the refused calls also ask for DIEP_START: a failed call must not start the
    // effect.
    out.playing = e.IsPlaying();
    return out;
}

TEST(EffectParameters, InvalidParametersAreRefusedWholeAndKeepTheOldOnes) {
    static const DICONSTANTFORCE constant{100};
    // Static so that a lambda without captures can use it, which the function pointer in Case
    // requires. A DIPERIODIC is 16 bytes against the 4 of a DICONSTANTFORCE, and with no type
    // recorded in a DIEFFECT, the size is what gives the wrong block away.
    static const DIPERIODIC otherType{};
    struct Case {
        const char* name;
        bool condition;
        DWORD flags;
        // Spoils one thing in an otherwise valid record and returns the record to pass.
        const DIEFFECT* (*change)(Params&);
    } cases[] = {
        {"no axes", false, DIEP_AXES,
         [](Params& p) {
             p.axes.clear();
             return p.Get();
         }},
        {"missing axis array", false, DIEP_AXES,
         [](Params& p) {
             // Get has to run first, because it would set the pointer again.
             p.Get();
             p.effect.rgdwAxes = nullptr;
             return static_cast<const DIEFFECT*>(&p.effect);
         }},
        {"more axes than any device", false, DIEP_AXES | DIEP_DIRECTION,
         [](Params& p) {
             p.axes.assign(33, AxisId(0));
             p.direction.assign(33, 0);
             return p.Get();
         }},
        {"direction longer than the axes", false, DIEP_DIRECTION,
         [](Params& p) {
             // The flags name the direction but not the axes, so three values are measured against
             // the two axes already stored.
             p.axes.assign(3, AxisId(0));
             p.direction = {1, 2, 3};
             return p.Get();
         }},
        {"missing direction array", false, DIEP_DIRECTION,
         [](Params& p) {
             p.Get();
             p.effect.rglDirection = nullptr;
             return static_cast<const DIEFFECT*>(&p.effect);
         }},
        {"block of another type", false, DIEP_TYPESPECIFICPARAMS,
         [](Params& p) { return p.Block(otherType).Get(); }},
        {"record too short", false, DIEP_DURATION,
         [](Params& p) {
             // One DWORD short of the smallest accepted record. It is refused although the
             // requested duration lies within it.
             p.effect.dwSize = sizeof(DIEFFECT_DX5) - 4;
             return p.Get();
         }},
        {"part of a condition block", true, DIEP_TYPESPECIFICPARAMS,
         [](Params& p) {
             p.Get();
             // 28 bytes is one whole condition and a piece of a second.
             p.effect.cbTypeSpecificParams = sizeof(DICONDITION) + 4;
             return static_cast<const DIEFFECT*>(&p.effect);
         }},
        {"more conditions than axes", true, DIEP_TYPESPECIFICPARAMS,
         [](Params& p) {
             return p.Conditions({FullSpring(), FullSpring(), FullSpring()}).Get();
         }},
        {"axes fewer than the stored conditions", true, DIEP_AXES | DIEP_DIRECTION,
         [](Params& p) {
             // Clearing the conditions means no new block is sent, so the single new axis is
             // checked against the two conditions stored earlier.
             p.conditions.clear();
             p.axes = {AxisId(0)};
             p.direction = {1};
             return p.Get();
         }},
    };
    for (const Case& k : cases) {
        std::unique_ptr<CEffect> e;
        Params p;
        // Two axes, so that the rows about too many or too few have something to be measured
        // against.
        p.Cartesian({AxisId(0), AxisId(1)}, {1, 0});
        if (k.condition) {
            e = std::make_unique<CSimulatedSpringEffect>();
            p.Conditions({FullSpring(), FullSpring()});
        } else {
            e = std::make_unique<CConstantEffect>();
            p.Block(constant);
        }
        p.effect.dwDuration = 100000;
        ASSERT_EQ(e->SetParameters(kAll, p.Get()), S_OK) << k.name;
        const Stored before = Snapshot(*e);

        // The duration, the gain and, for conditions, the block all differ from the stored ones,
        // so a partial copy would show in the snapshot.
        Params bad;
        bad.Cartesian({AxisId(0), AxisId(1)}, {1, 0});
        if (k.condition)
            bad.Conditions({Condition(5, 1, 1, 1, 1, 0), Condition(5, 1, 1, 1, 1, 0)});
        else
            bad.Block(constant);
        bad.effect.dwDuration = 7000;
        bad.effect.dwGain = 1234;
        const DIEFFECT* given = k.change(bad);
        // Duration and gain are valid in themselves and are requested in each row. The whole
        // record must therefore be checked before anything is copied.
        EXPECT_EQ(e->SetParameters(k.flags | DIEP_DURATION | DIEP_GAIN | DIEP_START, given),
                  DIERR_INVALIDPARAM)
            << k.name;
        EXPECT_EQ(Snapshot(*e), before) << k.name;
    }
    CConstantEffect e;
    EXPECT_EQ(e.SetParameters(DIEP_DURATION, nullptr), DIERR_INVALIDPARAM);
}

TEST(EffectParameters, TypeSpecificBlockIsCopiedOnlyWhenGivenAndStartFollows) {
    CSineEffect e;
    Params p;
    DIPERIODIC wave{5000, 0, 0, 100000};
    p.Block(wave);
    ASSERT_EQ(e.SetParameters(kAll, p.Get()), S_OK);
    // Changes the caller's structure after the call; the stored magnitude has to stay 5000, which
    // shows that the effect keeps its own copy.
    wave.dwMagnitude = 1;
    // A null block or a size of 0 keeps the stored one.
    p.Get();
    p.effect.lpvTypeSpecificParams = nullptr;
    ASSERT_EQ(e.SetParameters(DIEP_TYPESPECIFICPARAMS | DIEP_START, &p.effect), S_OK);
    const auto* stored = reinterpret_cast<const DIPERIODIC*>(e.Params().typeSpecific.get());
    EXPECT_EQ(stored->dwMagnitude, 5000u);
    // DIEP_START in SetParameters plays the effect once.
    EXPECT_EQ(e.IsPlaying(), 1u);
    EXPECT_EQ(e.GetIterationsLeft(), 1u);
}

// ---- clock and envelope ----

TEST(EffectClock, StartDelayDropsItsSurplus) {
    CConstantEffect e;
    Params p;
    DICONSTANTFORCE force{10000};
    // A delay of 10 ms with ticks of 8 ms: the first leaves 2 ms, and the second uses those 2 and
    // discards its other 6. Play therefore begins at 0, and the third tick brings the elapsed time
    // to 8.
    p.Block(force).effect.dwStartDelay = 10000;
    ASSERT_EQ(e.SetParameters(kAll, p.Get()), S_OK);
    e.Start(0, 1);
    // Starting from 9 shows that GetForce really writes its outputs during the delay.
    int x = 9, y = 9;
    DWORD flag = 9;
    Tick(e, 8);
    EXPECT_EQ(e.GetStartDelayLeft(), 2u);
    EXPECT_EQ(e.GetForce(&x, &y, &flag), S_OK);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(flag, 0u);
    Tick(e, 8);
    EXPECT_EQ(e.GetStartDelayLeft(), 0u);
    EXPECT_EQ(e.GetElapsed(), 0u);
    Tick(e, 8);
    EXPECT_EQ(e.GetElapsed(), 8u);
}

TEST(EffectClock, IterationsRepeatTheirDelayAndTheLastOneStops) {
    struct Case {
        // An iteration ends when the elapsed time goes past the duration, not when it reaches it:
        // ten ticks of 10 ms make exactly 100 ms and still play. The final iteration is not
        // counted down, so a finished effect reports 1 left, and an infinite count stays INFINITE.
        DWORD duration, iterations, ticks;
        bool playingAfter;
        DWORD iterationsLeft;
    } cases[] = {
        // 100 ms, 10 ms ticks: each iteration ends on its 11th tick.
        {100000, 3, 11, true, 2},    {100000, 3, 22, true, 1},
        {100000, 3, 33, false, 1},   {100000, INFINITE, 200, true, INFINITE},
        {INFINITE, 1, 500, true, 1},
    };
    for (const Case& k : cases) {
        CConstantEffect e;
        Params p;
        DICONSTANTFORCE force{10000};
        p.Block(force);
        p.effect.dwDuration = k.duration;
        ASSERT_EQ(e.SetParameters(kAll, p.Get()), S_OK);
        e.Start(0, k.iterations);
        Tick(e, 10, static_cast<int>(k.ticks));
        EXPECT_EQ(e.IsPlaying() != 0, k.playingAfter) << k.duration << " x" << k.iterations;
        EXPECT_EQ(e.GetIterationsLeft(), k.iterationsLeft) << k.ticks;
        if (!k.playingAfter) {
            EXPECT_EQ(e.X(), 0);
        }
    }
}

TEST(EffectClock, EnvelopeAttackAndFade) {
    struct Case {
        // Levels are on the same scale as the force, not a share of it: at the end of the fade,
        // 8000 drops to the fade level of 1000. Halfway through a 100 ms attack from 0, it gives
        // 4000, and with 50 ms left of a 100 ms fade also 4000. Negative forces mirror this.
        DWORD attackLevel, attackUs, fadeLevel, fadeUs, durationUs, t;
        int v, expected;
    } cases[] = {
        {0, 100000, 0, 100000, 1000000, 0, 8000, 0},
        {0, 100000, 0, 100000, 1000000, 50, 8000, 4000},
        {0, 100000, 0, 100000, 1000000, 50, -8000, -4000},
        {2000, 100000, 0, 100000, 1000000, 100, 8000, 8000},
        {0, 100000, 0, 100000, 1000000, 950, 8000, 4000},
        {0, 100000, 1000, 100000, 1000000, 1000, 8000, 1000},
        // A fade longer than the duration never fades.
        {0, 1000, 0, 2000000, 1000000, 500, 8000, 8000},
        {0, 1000, 0, 100000, INFINITE, 5000, 8000, 8000},
    };
    for (const Case& k : cases) {
        CConstantEffect e;
        Params p;
        p.withEnvelope = true;
        p.envelope =
            DIENVELOPE{sizeof(DIENVELOPE), k.attackLevel, k.attackUs, k.fadeLevel, k.fadeUs};
        p.effect.dwDuration = k.durationUs;
        // No type-specific block is given here; kAll accepts that, and the envelope can be tested
        // without one.
        ASSERT_EQ(e.SetParameters(kAll, p.Get()), S_OK);
        e.Start(0, 1);
        // One tick covers the whole time. Even t = 1000 on a 1000 ms effect is still playing, as
        // the end has to be passed.
        Tick(e, k.t);
        EXPECT_EQ(e.ApplyEnvelope(k.v), k.expected) << "t " << k.t << " v " << k.v;
    }
}

// ---- host-computed forces ----

TEST(EffectSimulated, ConstantForceProjections) {
    struct Case {
        const char* name;
        LONG magnitude;
        bool polar;
        LONG angle;
        std::vector<DWORD> axes;
        std::vector<LONG> direction;
        // x and y are what the effect holds; the reported pair is what GetForce returns after
        // limiting to 127. A magnitude of 20000 shows the difference: 254 is held and 127
        // reported. Half force is 5000 * 127 / 10000 = 63.5, rounded away from zero to 64. Polar
        // north gives positive Y, Cartesian (0, 1) negative Y, and a single axis takes the full
        // force although its direction value is 0.
        int x, y, reportedX, reportedY;
    } cases[] = {
        {"polar east", 10000, true, 9000, {}, {}, 127, 0, 127, 0},
        {"polar north", 10000, true, 0, {}, {}, 0, 127, 0, 127},
        {"polar west", 10000, true, 27000, {}, {}, -127, 0, -127, 0},
        {"cartesian (1, 0)", 10000, false, 0, {AxisId(0), AxisId(1)}, {1, 0}, 127, 0, 127, 0},
        {"cartesian (0, 1)", 10000, false, 0, {AxisId(0), AxisId(1)}, {0, 1}, 0, -127, 0, -127},
        {"one Y axis", 10000, false, 0, {AxisId(1)}, {0}, 0, -127, 0, -127},
        {"not limited before projection", 20000, true, 9000, {}, {}, 254, 0, 127, 0},
        {"half", 5000, false, 0, {AxisId(0), AxisId(1)}, {-3, 0}, -64, 0, -64, 0},
    };
    for (const Case& k : cases) {
        CConstantEffect e;
        Params p;
        DICONSTANTFORCE force{k.magnitude};
        p.Block(force);
        if (k.polar)
            p.Polar(k.angle);
        else
            p.Cartesian(k.axes, k.direction);
        ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK) << k.name;
        Tick(e, 8);
        EXPECT_EQ(e.X(), k.x) << k.name;
        EXPECT_EQ(e.Y(), k.y) << k.name;
        int x = 0, y = 0;
        DWORD flag = 0;
        EXPECT_EQ(e.GetForce(&x, &y, &flag), S_OK);
        EXPECT_EQ(x, k.reportedX) << k.name;
        EXPECT_EQ(y, k.reportedY) << k.name;
        // 1 marks a force that goes through the force curve; conditions report 0.
        EXPECT_EQ(flag, 1u);
        e.Stop();
        EXPECT_EQ(e.X(), 0);
        // A stopped effect still answers with success and a force of zero.
        EXPECT_EQ(e.GetForce(&x, &y, &flag), S_OK);
        EXPECT_EQ(x, 0);
    }
}

TEST(EffectSimulated, RampIsInterpolatedOverTheDuration) {
    struct Case {
        // The level moves in a straight line from start to end: 0 to 10000 at 250 of 1000 ms is
        // 2500, and 2500 * 127 / 10000 = 31.75 gives 32.
        LONG start, end;
        DWORD t;
        int x;
    } cases[] = {{-10000, 10000, 500, 0},
                 {-10000, 10000, 0, -127},
                 {0, 10000, 1000, 127},
                 {0, 10000, 250, 32}};
    for (const Case& k : cases) {
        CRampEffect e;
        Params p;
        DIRAMPFORCE ramp{k.start, k.end};
        p.Block(ramp).Polar(9000).effect.dwDuration = 1000000;
        ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
        if (k.t) Tick(e, k.t);
        // The extra tick of 0 ms makes the force be computed at time t itself, with the clock left
        // where it is.
        Tick(e, 0);
        EXPECT_EQ(e.X(), k.x) << k.t;
    }
}

template <class Wave>
std::unique_ptr<CPeriodicEffect> MakeWave() {
    // Gives the table below a plain function pointer for each class, so a row can create its own
    // new effect.
    return std::make_unique<Wave>();
}

TEST(EffectSimulated, PeriodicWaveforms) {
    struct Case {
        const char* name;
        std::unique_ptr<CPeriodicEffect> (*make)();
        DWORD phase; // hundredths of a degree
        int wave;
    } cases[] = {
        {"sine at 0", MakeWave<CSineEffect>, 0, 0},
        {"sine at the crest", MakeWave<CSineEffect>, 9000, 1023},
        {"sine at the trough", MakeWave<CSineEffect>, 27000, -1023},
        {"square at 0", MakeWave<CSquareEffect>, 0, 1024},
        {"square past half", MakeWave<CSquareEffect>, 18000, -1024},
        {"triangle at the crest", MakeWave<CTriangleEffect>, 9000, 1024},
        {"triangle at the trough", MakeWave<CTriangleEffect>, 27000, -1024},
        {"saw up at the start", MakeWave<CSawUpEffect>, 0, 0},
        {"saw up near the end", MakeWave<CSawUpEffect>, 35999, 1024},
        {"saw down at the start", MakeWave<CSawDownEffect>, 0, 1024},
        {"saw down near the end", MakeWave<CSawDownEffect>, 35999, 0},
    };
    for (const Case& k : cases) {
        auto e = k.make();
        Params p;
        // With an infinite period the phase does not move, so the waveform is read exactly where
        // the row puts it. 35999 is just short of a full turn and is cut to step 255, the last
        // one, where the saws reach their far ends.
        DIPERIODIC wave{10000, 0, k.phase, INFINITE};
        p.Block(wave);
        ASSERT_EQ(e->SetParameters(kAll | DIEP_START, p.Get()), S_OK) << k.name;
        EXPECT_EQ(e->Waveform(), k.wave) << k.name;
    }
}

TEST(EffectSimulated, PeriodicPhaseAdvancesAndShortPeriodsAreRaised) {
    CSineEffect e;
    Params p;
    DIPERIODIC wave{10000, 0, 0, 100000};
    p.Block(wave).Polar(9000);
    ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    Tick(e, 8);
    // The running phase counts a turn as 1 << 24. A tick of 8 ms in a 100 ms period adds (8 << 24)
    // / 100 = 1342177.
    EXPECT_EQ(e.GetPhase(), 1342177u);

    // 10 ms is played as 16 ms from the crest: 8 ms ticks swing crest to trough.
    CSineEffect fast;
    DIPERIODIC fastWave{10000, 0, 0, 10000};
    p.Block(fastWave);
    ASSERT_EQ(fast.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    const auto* stored = reinterpret_cast<const DIPERIODIC*>(fast.Params().typeSpecific.get());
    // A 16 ms period is two 8 ms ticks, so each tick moves half a turn. Starting at step 64 makes
    // the samples fall on 64 and 192, the crest and the trough; from step 0 they would fall on the
    // zero crossings.
    EXPECT_EQ(stored->dwPeriod, 16u);
    EXPECT_EQ(stored->dwPhase, 64u);
    int previous = 0;
    for (int i = 0; i < 4; ++i) {
        Tick(fast, 8);
        const int w = fast.Waveform();
        EXPECT_EQ(w < 0 ? -w : w, 1023);
        // The first sample has nothing to be compared with.
        if (i) {
            EXPECT_EQ(w, -previous);
        }
        previous = w;
    }
}

TEST(EffectSimulated, PeriodicPhaseChangeWhilePlayingMovesTheRunningPhase) {
    CSineEffect e;
    Params p;
    DIPERIODIC wave{10000, 0, 0, INFINITE};
    p.Block(wave);
    ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    // The infinite period keeps the phase still, so whatever changes next comes from the new
    // parameters alone.
    EXPECT_EQ(e.GetPhase(), 0u);
    DIPERIODIC moved{10000, 0, 9000, INFINITE};
    p.Block(moved);
    ASSERT_EQ(e.SetParameters(DIEP_TYPESPECIFICPARAMS, p.Get()), S_OK);
    // 9000 is step 64 of 256, held with 16 fraction bits. DIEP_START is absent, so the move
    // reaches the playing effect without a restart.
    EXPECT_EQ(e.GetPhase(), 64u * 65536u);
}

TEST(EffectSimulated, PeriodicOffsetIsAddedAfterGainAndBeforeProjection) {
    CSquareEffect e;
    Params p;
    // A magnitude of 0 removes the wave and leaves the offset alone in the result.
    DIPERIODIC wave{0, 5000, 0, 100000};
    p.Block(wave).Polar(9000);
    ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    Tick(e, 8);
    // MulDiv(1023 * 5000, 127, 10240000)
    EXPECT_EQ(e.X(), 63);
    EXPECT_EQ(e.Y(), 0);
}

TEST(EffectSimulated, CustomForcePlaysItsDurationWithoutForce) {
    CCustomEffect e;
    Params p;
    LONG samples[2] = {1, 2};
    DICUSTOMFORCE custom{1, 20000, 2, samples};
    p.Block(custom).effect.dwDuration = 100000;
    ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    // The sample period inside the block is converted to milliseconds like the other times.
    EXPECT_EQ(reinterpret_cast<const DICUSTOMFORCE*>(e.Params().typeSpecific.get())->dwSamplePeriod,
              20u);
    int x = 9, y = 9;
    DWORD flag = 0;
    // After 50 ms the effect is playing and reports a curve flag of 1, though its force is zero.
    Tick(e, 10, 5);
    EXPECT_EQ(e.GetForce(&x, &y, &flag), S_OK);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    EXPECT_EQ(flag, 1u);
    // The eleventh 10 ms tick passes the 100 ms duration and ends it.
    Tick(e, 10, 6);
    EXPECT_EQ(e.IsPlaying(), 0u);
}

// ---- effects that read the simulation thread ----

class EffectOnThread : public ::testing::Test {
protected:
    // Declared before the thread, whose constructor takes its address; members are built in this
    // order and destroyed in reverse.
    FakeDevice device;
    FakeThread thread{&device};

    // Call it before SetParameters, so that the conditions are scaled by gainSource when they are
    // stored. The effect holds the address, so a later change to gainSource counts for the next
    // block it is given.
    template <class E>
    void Attach(E& e) {
        e.SetSimThread(&thread);
        e.SetGainSource(&gainSource);
    }

    // 10000 leaves conditions unscaled.
    std::int32_t gainSource = 10000;
};

TEST_F(EffectOnThread, SimulatedSpringForceAroundTheCenter) {
    // An axis that has a condition reads 1, not 0, when there is no force to give, as at the
    // center or in the dead band; Y has no condition and reads 0. Raw 140 is roughly 940 of 10000
    // from the center, inside a dead band of 2000, which reaches 1000 to each side. Raw 400 is
    // treated as 255.
    struct Case {
        const char* name;
        std::int32_t position;
        LONG deadBand;
        int x;
    } cases[] = {
        {"at the center", 128, 0, 1},           {"full travel saturates", 255, 0, 127},
        {"a little right", 140, 0, 47},         {"a little left", 116, 0, -47},
        {"inside the dead band", 140, 2000, 1}, {"beyond the range is the range", 400, 0, 127},
    };
    for (const Case& k : cases) {
        CSimulatedSpringEffect e;
        Attach(e);
        Params p;
        p.Cartesian({AxisId(0)}, {1})
            .Conditions({Condition(0, 10000, 10000, 10000, 10000, k.deadBand)});
        thread.SetRaw(k.position, 128);
        ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK) << k.name;
        Tick(e, 8);
        EXPECT_EQ(e.X(), k.x) << k.name;
        EXPECT_EQ(e.Y(), 0) << k.name;
        int x = 0, y = 0;
        DWORD flag = 9;
        e.GetForce(&x, &y, &flag);
        EXPECT_EQ(flag, 0u) << "conditions bypass the force curve";
    }
}

TEST_F(EffectOnThread, SimulatedSpringBoundsAndRouting) {
    CSimulatedSpringEffect e;
    Attach(e);
    Params p;
    p.Cartesian({AxisId(1), AxisId(0)}, {0, 0})
        .Conditions({Condition(1000, 10000, 10000, 10000, 10000, 400),
                     Condition(-500, 10000, 10000, 10000, 10000, 0)});
    // No tick follows, so the position must be in place before the start, which computes the
    // force.
    thread.SetRaw(255, 128);
    ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    // The dead band is the full width around the offset: 1000 less and plus half of 400.
    EXPECT_EQ(e.LowerBound(0), 800);
    EXPECT_EQ(e.UpperBound(0), 1200);
    EXPECT_EQ(e.LowerBound(1), -500);
    // Block 0 goes to Y (its axis is instance 1), at the center and below its
    // lower bound: MulDiv(-3200, 127, 10000); block 1 goes to X, far right.
    EXPECT_EQ(e.Y(), -41);
    EXPECT_EQ(e.X(), 127);
}

TEST_F(EffectOnThread, SimulatedDamperFollowsTheFilteredVelocity) {
    // The sign of the velocity picks the coefficient: the third row moves left and uses 5000,
    // which gives about half the force of the second row. A velocity of 0 gives 1, as with the
    // spring at rest.
    struct Case {
        std::int32_t velocity;
        LONG positive, negative;
        int x;
    } cases[] = {{0, 10000, 10000, 1},
                 {65528, 10000, 10000, 19},
                 {-65528, 10000, 5000, -9},
                 {65528 * 10, 5000, 10000, 99}};
    for (const Case& k : cases) {
        CSimulatedDamperEffect e;
        Attach(e);
        thread.SetVelocity(k.velocity, 0);
        Params p;
        p.Cartesian({AxisId(0)}, {1})
            .Conditions({Condition(0, k.positive, k.negative, 10000, 10000, 0)});
        ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
        EXPECT_EQ(e.X(), k.x) << k.velocity;
    }
}

TEST_F(EffectOnThread, ConditionPrescalingByTheGainSource) {
    gainSource = 5000;
    CSimulatedDamperEffect e;
    Attach(e);
    Params p;
    // Chosen so that each rule shows: one negative coefficient beyond the range, one saturation of
    // 0, and an offset and dead band that must stay as they are.
    p.Cartesian({AxisId(0)}, {1}).Conditions({Condition(300, 8000, -12000, 0, 4000, 50)});
    ASSERT_EQ(e.SetParameters(kAll, p.Get()), S_OK);
    const auto* c = reinterpret_cast<const DICONDITION*>(e.Params().typeSpecific.get());
    EXPECT_EQ(c->lPositiveCoefficient, 4000);
    // Scaled first and limited afterwards: -12000 halves to -6000, whereas limiting first would
    // give -5000.
    EXPECT_EQ(c->lNegativeCoefficient, -6000);
    EXPECT_EQ(c->dwPositiveSaturation, 10000u) << "a saturation of 0 means full";
    EXPECT_EQ(c->dwNegativeSaturation, 2000u);
    EXPECT_EQ(c->lOffset, 300);
    EXPECT_EQ(c->lDeadBand, 50);
    // A call without a new block does not scale the stored one again.
    ASSERT_EQ(e.SetParameters(DIEP_GAIN, p.Get()), S_OK);
    EXPECT_EQ(c->lPositiveCoefficient, 4000);
    // 8000 * 1.5 = 12000 is cut to 10000, and the saturation 4000 * 1.5 = 6000 fits. Both start
    // from the caller's block, not from the values stored before.
    gainSource = 15000;
    ASSERT_EQ(e.SetParameters(DIEP_TYPESPECIFICPARAMS, p.Get()), S_OK);
    EXPECT_EQ(c->lPositiveCoefficient, 10000) << "limited to 10000";
    EXPECT_EQ(c->dwNegativeSaturation, 6000u);
}

TEST_F(EffectOnThread, RumbleSpringMotorsAndTheFlip) {
    struct Case {
        const char* name;
        bool polar;
        std::vector<DICONDITION> conditions;
        // The X condition drives y and the Y condition drives x; flip exchanges them. Intensity is
        // the offset's size on a scale of 255, so 4000 gives 102 and -2000 gives 51, and the
        // result is cut to 127. The adjust is added, or subtracted when down is set, but an
        // intensity of 0 goes to -5 even with down clear.
        std::uint8_t xAdjust, yAdjust;
        std::uint32_t down, flip;
        int x, y;
    } cases[] = {
        // Offset 4000: intensity MulDiv(102, 10000, 10000) = 102, on y for X.
        {"polar east", true, {Condition(4000, 10000, 10000, 10000, 10000, 0)}, 0, 0, 0, 0, 0, 102},
        {"polar east, flipped",
         true,
         {Condition(4000, 10000, 10000, 10000, 10000, 0)},
         0,
         0,
         0,
         1,
         102,
         0},
        {"adjust up", true, {Condition(4000, 10000, 10000, 10000, 10000, 0)}, 0, 5, 0, 0, 0, 107},
        {"adjust down", true, {Condition(4000, 10000, 10000, 10000, 10000, 0)}, 0, 5, 1, 0, 0, 97},
        {"no intensity falls by the adjust",
         true,
         {Condition(0, 10000, 10000, 10000, 10000, 0)},
         0,
         5,
         0,
         0,
         0,
         -5},
        {"saturation limits",
         true,
         {Condition(4000, 10000, 10000, 10000, 2000, 0)},
         0,
         0,
         0,
         0,
         0,
         51},
        {"two blocks",
         false,
         {Condition(4000, 10000, 10000, 10000, 10000, 0),
          Condition(-2000, 10000, 10000, 10000, 10000, 0)},
         0,
         0,
         0,
         0,
         51,
         102},
        {"two blocks, flipped once",
         false,
         {Condition(4000, 10000, 10000, 10000, 10000, 0),
          Condition(-2000, 10000, 10000, 10000, 10000, 0)},
         0,
         0,
         0,
         1,
         102,
         51},
        {"limited to a byte",
         true,
         {Condition(10000, 10000, 10000, 10000, 10000, 0)},
         0,
         0,
         0,
         0,
         0,
         127},
    };
    for (const Case& k : cases) {
        // The device is shared by the rows, so each sets all four values and none is left from the
        // row before.
        device.settings.xAdjust = k.xAdjust;
        device.settings.yAdjust = k.yAdjust;
        device.settings.adjustDown = k.down;
        device.settings.flip = k.flip;
        CRumbleSpringEffect e;
        Attach(e);
        Params p;
        if (k.polar)
            p.Polar(9000);
        else
            p.Cartesian({AxisId(0), AxisId(1)}, {0, 0});
        p.Conditions(k.conditions);
        ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK) << k.name;
        Tick(e, 8);
        EXPECT_EQ(e.X(), k.x) << k.name;
        EXPECT_EQ(e.Y(), k.y) << k.name;
    }
}

TEST_F(EffectOnThread, RumbleDamperNeverRunsItsClock) {
    CRumbleDamperEffect e;
    Attach(e);
    Params p;
    // 10 ms is far less than the 80 ms ticked below, so a running clock would have ended the
    // effect.
    p.Cartesian({AxisId(0)}, {1}).Conditions({FullSpring()}).effect.dwDuration = 10000;
    ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    Tick(e, 8, 10);
    EXPECT_EQ(e.IsPlaying(), 1u);
    EXPECT_EQ(e.GetElapsed(), 0u);
    int x = 9, y = 9;
    DWORD flag = 0;
    e.GetForce(&x, &y, &flag);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

// ---- native slot commands ----

template <class E>
std::unique_ptr<CNativeEffect> Make() {
    return std::make_unique<E>();
}

TEST_F(EffectOnThread, SlotCommandBytes) {
    struct Case {
        const char* name;
        std::unique_ptr<CNativeEffect> (*make)();
        // Wheel effects take the first byte from the slot: 0x21, 0x41 and 0x81 for slots 0, 1 and
        // 2. Joystick effects take it from the axis, so the row with slot 1 still sends 0x21 for
        // X.
        DWORD slot;
        DICONDITION condition;
        // The nonzero row shows this lowering the clip byte of the low-res joystick spring from
        // 100 to 71.
        std::uint32_t centeringState;
        // In the hi-res spring, bytes 2 and 3 hold the upper eight bits of the 11-bit limits, and
        // byte 4 has the positive coefficient in its high half and the negative in its low half.
        // Byte 5 holds the leftover limit bits and the signs: L = 1433 is 179 * 8 + 1 and U = 1638
        // is 204 * 8 + 6, so it is 6 << 5 | 1 << 1 = 0xC2. Byte 6 is the clip.
        Bytes expected;
        // Rows that leave this out get unscaled conditions.
        std::int32_t gainSource = 10000;
    } cases[] = {
        // A gain source of 15000 boosts the coarse coefficient by 3:
        // 3 + MulDiv(3000 - 1000, 4, 9000) = 4.
        {"low-res joystick spring, boosted",
         Make<CLowResJoystickSpringEffect>,
         0,
         Condition(0, 2000, 2000, 10000, 10000, 0),
         0,
         {0x21, 0x01, 0x80, 0x80, 0x44, 0x00, 100},
         15000},
        {"hi-res wheel spring",
         Make<CHiResWheelSpringEffect>,
         0,
         FullSpring(),
         0,
         {0x21, 0x0B, 0x80, 0x80, 0xFF, 0x01, 0xFF}},
        {"hi-res wheel spring, offset and dead band",
         Make<CHiResWheelSpringEffect>,
         1,
         Condition(5000, 5000, 2000, 5000, 10000, 1000),
         0,
         // O = 16384, D = 3277: L = 45875 >> 5 = 1433, U = 52429 >> 5 = 1638.
         {0x41, 0x0B, 179, 204, 0x83, 0xC2, 128}},
        {"low-res wheel spring",
         Make<CLowResWheelSpringEffect>,
         2,
         FullSpring(),
         0,
         {0x81, 0x01, 0x80, 0x80, 0x77, 0x01, 100}},
        {"low-res wheel spring, weak sides",
         Make<CLowResWheelSpringEffect>,
         0,
         Condition(0, 900, 500, 10000, 10000, 0),
         0,
         {0x21, 0x01, 0x00, 0xFF, 0x00, 0x00, 100}},
        {"hi-res joystick spring on X",
         Make<CHiResJoystickSpringEffect>,
         1,
         FullSpring(),
         0,
         {0x21, 0x0B, 0x80, 0x80, 0xFF, 0x01, 0xFF}},
        {"low-res joystick spring, clip capped",
         Make<CLowResJoystickSpringEffect>,
         0,
         FullSpring(),
         30,
         {0x21, 0x01, 0x80, 0x80, 0x77, 0x01, 71}},
        {"hi-res wheel damper",
         Make<CHiResWheelDamperEffect>,
         1,
         Condition(0, 10000, -5000, 10000, 10000, 0),
         0,
         {0x41, 0x0C, 0x08, 0x01, 0x0F, 0x00, 0x01}},
        {"low-res wheel damper, 5 sent as 6",
         Make<CLowResWheelDamperEffect>,
         0,
         Condition(0, 10000, 7143, 10000, 10000, 0),
         0,
         {0x21, 0x02, 0x06, 0x00, 0x07, 0x00, 0x01}},
        {"low-res joystick damper",
         Make<CLowResJoystickDamperEffect>,
         0,
         Condition(0, -8572, 10000, 10000, 10000, 0),
         0,
         {0x21, 0x02, 0x07, 0x00, 0x05, 0x01, 0x01}},
    };
    for (const Case& k : cases) {
        device.settings.centeringState = k.centeringState;
        gainSource = k.gainSource;
        auto e = k.make();
        Attach(*e);
        Params p;
        p.Cartesian({AxisId(0)}, {1}).Conditions({k.condition});
        ASSERT_EQ(e->SetParameters(kAll | DIEP_START, p.Get()), S_OK) << k.name;
        // Starting without a slot must queue nothing, as there is no slot to address yet.
        EXPECT_TRUE(thread.Drain().empty()) << k.name << ": nothing before a slot";
        e->SetForceSlot(k.slot);
        Tick(*e, 8);
        const auto sent = thread.Drain();
        ASSERT_EQ(sent.size(), 1u) << k.name;
        EXPECT_EQ(Hex(sent[0]), Hex(k.expected)) << k.name;
        // Unchanged: nothing more.
        Tick(*e, 8);
        // A command is queued when it differs from the last one sent, so a steady condition does
        // not fill the ring.
        EXPECT_TRUE(thread.Drain().empty()) << k.name;
    }
}

TEST_F(EffectOnThread, TheLastIterationStopsItsSlot) {
    CLowResWheelDamperEffect e;
    Attach(e);
    Params p;
    // Two 8 ms ticks reach 16 ms and still play; the third passes it and ends the effect.
    p.Cartesian({AxisId(0)}, {1}).Conditions({FullSpring()}).effect.dwDuration = 16000;
    ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    e.SetForceSlot(1);
    Tick(e, 8, 2);
    auto sent = thread.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0x41);
    Tick(e, 8);
    EXPECT_EQ(e.IsPlaying(), 0u);
    sent = thread.Drain();
    ASSERT_EQ(sent.size(), 1u);
    // The stop keeps the slot's high half and changes the low half from 1 to 3.
    EXPECT_EQ(sent[0][0], 0x43);
}

TEST_F(EffectOnThread, WheelStopSendsTheSlotsStopOnce) {
    CHiResWheelSpringEffect e;
    Attach(e);
    Params p;
    p.Cartesian({AxisId(0)}, {1}).Conditions({FullSpring()});
    ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    e.SetForceSlot(2);
    Tick(e, 8);
    ASSERT_EQ(thread.Drain().size(), 1u);
    e.Stop();
    auto sent = thread.Drain();
    ASSERT_EQ(sent.size(), 1u);
    // The stop repeats the body of the last command; only the first byte changes, from 0x81 to
    // 0x83.
    EXPECT_EQ(Hex(sent[0]), Hex({0x83, 0x0B, 0x80, 0x80, 0xFF, 0x01, 0xFF}));
    // Neither a second stop nor a later tick may queue another report.
    e.Stop();
    Tick(e, 8);
    EXPECT_TRUE(thread.Drain().empty());
    EXPECT_EQ(e.GetRank(), 0u);
}

TEST_F(EffectOnThread, PolarConditionsBySector) {
    struct Case {
        const char* name;
        std::unique_ptr<CNativeEffect> (*make)();
        LONG direction;
        // A wheel has just the X direction, so north and south turn its spring off. A joystick
        // damper sends two commands, the playing axis first and then a stop for the other: 0x21
        // and 0x23 are X, 0x81 and 0x83 are Y, whatever slot was given.
        std::vector<BYTE> firstBytes;
    } cases[] = {
        {"wheel spring east plays", Make<CHiResWheelSpringEffect>, 9000, {0x21}},
        {"wheel spring west plays", Make<CHiResWheelSpringEffect>, 27000, {0x21}},
        {"wheel spring north stops", Make<CHiResWheelSpringEffect>, 0, {0x23}},
        {"wheel spring south stops", Make<CHiResWheelSpringEffect>, 18000, {0x23}},
        {"joystick damper south goes to Y", Make<CHiResJoystickDamperEffect>, 18000, {0x81, 0x23}},
        {"joystick damper east goes to X", Make<CHiResJoystickDamperEffect>, 9000, {0x21, 0x83}},
    };
    for (const Case& k : cases) {
        auto e = k.make();
        Attach(*e);
        Params p;
        p.Polar(k.direction).Conditions({FullSpring()});
        ASSERT_EQ(e->SetParameters(kAll | DIEP_START, p.Get()), S_OK);
        e->SetForceSlot(0);
        Tick(*e, 8);
        const auto sent = thread.Drain();
        ASSERT_EQ(sent.size(), k.firstBytes.size()) << k.name;
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_EQ(sent[i][0], k.firstBytes[i]) << k.name;
    }
}

TEST_F(EffectOnThread, JoystickSpringMirrorsANegativeDominantDirection) {
    CHiResJoystickSpringEffect e;
    Attach(e);
    Params p;
    // The larger component is Y and it is negative, so the single condition goes to Y and is
    // turned round.
    p.Cartesian({AxisId(0), AxisId(1)}, {0, -1})
        .Conditions({Condition(5000, 10000, 0, 10000, 10000, 0)});
    ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    e.SetForceSlot(0);
    Tick(e, 8);
    const auto sent = thread.Drain();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0][0], 0x23) << "X gets none";
    // Mirrored: offset -5000, coefficients exchanged (kP 0, kN 15).
    EXPECT_EQ(Hex(sent[1]), Hex({0x81, 0x0B, 0x40, 0x40, 0x0F, 0x00, 0xFF}));
}

TEST_F(EffectOnThread, ARefusedCommandGoesOutWithTheNextUpdate) {
    CHiResWheelSpringEffect e;
    Attach(e);
    Params p;
    p.Cartesian({AxisId(0)}, {1}).Conditions({FullSpring()});
    ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    e.SetForceSlot(0);
    // Leaves the reserve for stops free, but the ring refuses ordinary commands.
    const int filled = thread.Fill();
    ASSERT_GT(filled, 0);
    Tick(e, 8);
    // The count is unchanged, so the play command did not get in. The effect must not note it as
    // sent, or the next tick would see no difference and stay silent.
    EXPECT_EQ(static_cast<int>(thread.Drain().size()), filled) << "refused";
    Tick(e, 8);
    auto sent = thread.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0x21);

    // Stops use the ring's reserve.
    thread.Fill();
    e.Stop();
    auto drained = thread.Drain();
    ASSERT_FALSE(drained.empty());
    // Last in the ring, behind the filler that was queued first.
    EXPECT_EQ(drained.back()[0], 0x23);

    // Even a ring that is full, reserve and all, loses no stop: it waits
    // beside the ring, nothing queued later overtakes it, and it comes out
    // after what was queued before it.
    e.Start(0, 1);
    // The slot outlives a stop, so a restart sends its command without another SetForceSlot.
    Tick(e, 8);
    ASSERT_EQ(thread.Drain().size(), 1u);
    const int full = thread.Fill(true);
    e.Stop();
    // While a stop is waiting, ordinary reports are refused, which keeps the order.
    EXPECT_EQ(thread.Fill(), 0);
    sent = thread.Drain();
    ASSERT_EQ(static_cast<int>(sent.size()), full + 1);
    for (int i = 0; i < full; ++i)
        EXPECT_EQ(sent[i][0], 0xEE) << i;
    EXPECT_EQ(sent.back()[0], 0x23);
    Tick(e, 8);
    EXPECT_TRUE(thread.Drain().empty());
}

TEST_F(EffectOnThread, ANewThreadGetsTheCommandsAgain) {
    CHiResWheelDamperEffect e;
    Attach(e);
    Params p;
    p.Cartesian({AxisId(0)}, {1}).Conditions({FullSpring()});
    ASSERT_EQ(e.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    e.SetForceSlot(1);
    Tick(e, 8);
    ASSERT_EQ(thread.Drain().size(), 1u);

    FakeThread other(&device);
    // Changing the thread clears the slot and what was noted as sent, because the new thread has
    // received nothing yet.
    e.SetSimThread(nullptr);
    e.SetSimThread(&other);
    EXPECT_EQ(e.GetForceSlot(), CNativeEffect::kNoSlot);
    Tick(e, 8);
    EXPECT_TRUE(other.Drain().empty()) << "nothing before the tick gives a slot";
    // A different slot from before, so 0x21 below can only come from the new assignment.
    e.SetForceSlot(0);
    Tick(e, 8);
    const auto sent = other.Drain();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0][0], 0x21);
}

TEST_F(EffectOnThread, RanksOfTheConditions) {
    struct Case {
        const char* name;
        std::unique_ptr<CEffect> effect;
        std::vector<DICONDITION> conditions;
        DWORD gain;
        // A share of 100, averaged over both sides of each block after saturation, times the gain.
        // With one side held to 5000 it is (50 + 100) / 2 = 75; the damper's two blocks have two
        // full sides out of four, so 50. Signs do not matter, and a saturation of 0 counts as
        // full.
        DWORD rank;
    };
    Case cases[] = {
        {"full spring", std::make_unique<CHiResWheelSpringEffect>(), {FullSpring()}, 10000, 100},
        {"spring held by its saturation",
         std::make_unique<CLowResJoystickSpringEffect>(),
         {Condition(0, 10000, 10000, 5000, 10000, 0)},
         10000,
         75},
        {"spring at half gain",
         std::make_unique<CNorvathStyleSpringEffect>(),
         {FullSpring()},
         5000,
         50},
        {"damper, two blocks",
         std::make_unique<CHiResWheelDamperEffect>(),
         {Condition(0, 10000, 0, 0, 0, 0), Condition(0, 0, -10000, 0, 0, 0)},
         10000,
         50},
        {"flight damper",
         std::make_unique<CNorvathStyleDamperEffect>(),
         {Condition(0, 4000, 4000, 0, 0, 0)},
         10000,
         40},
        {"all zero",
         std::make_unique<CHiResWheelSpringEffect>(),
         {Condition(0, 0, 0, 10000, 10000, 0)},
         10000,
         0},
    };
    for (Case& k : cases) {
        k.effect->SetGainSource(&gainSource);
        Params p;
        p.Cartesian({AxisId(0), AxisId(1)}, {1, 0}).Conditions(k.conditions);
        p.effect.dwGain = k.gain;
        ASSERT_EQ(k.effect->SetParameters(kAll, p.Get()), S_OK) << k.name;
        // Rank counts for playing effects alone, so a stopped one gives 0 whatever its strength.
        EXPECT_EQ(k.effect->GetRank(), 0u) << k.name << ": not playing";
        k.effect->Start(0, 1);
        EXPECT_EQ(k.effect->GetRank(), k.rank) << k.name;
        int x = 5;
        // Null outputs are accepted, and x is cleared although the call reports that it is not
        // implemented.
        EXPECT_EQ(k.effect->GetForce(&x, nullptr, nullptr), E_NOTIMPL);
        EXPECT_EQ(x, 0);
        EXPECT_FALSE(k.effect->IsSimulated());
    }
}

TEST_F(EffectOnThread, FlightSystemAxisBlocks) {
    CNorvathStyleSpringEffect spring;
    CNorvathStyleDamperEffect damper;
    spring.SetGainSource(&gainSource);
    damper.SetGainSource(&gainSource);
    Params p;
    p.Cartesian({AxisId(0), AxisId(1)}, {0, 0})
        .Conditions({Condition(5000, 10000, -5000, 10000, 10000, 2000),
                     Condition(0, 2000, 2000, 5000, 5000, 0)});
    ASSERT_EQ(spring.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    ASSERT_EQ(damper.SetParameters(kAll | DIEP_START, p.Get()), S_OK);
    Tick(spring, 8);
    Tick(damper, 8);
    // O = 16384, D = 6553: limits 9831 (0x2667) and 22937 (0x5999).
    EXPECT_EQ(Hex(Bytes(spring.AxisBlock(0), spring.AxisBlock(0) + 8)),
              Hex({0x67, 0x26, 0x99, 0x59, 0xC0, 0x7F, 0xFF, 0x7F}));
    // 2000 gives 25, 0x19, on both sides, and a saturation of 5000 gives 0x4000.
    EXPECT_EQ(Hex(Bytes(spring.AxisBlock(1), spring.AxisBlock(1) + 8)),
              Hex({0x00, 0x00, 0x00, 0x00, 0x19, 0x19, 0x00, 0x40}));
    // A damper's block has no limits and starts with the coefficients.
    EXPECT_EQ(Hex(Bytes(damper.AxisBlock(0), damper.AxisBlock(0) + 4)),
              Hex({0xC0, 0x7F, 0xFF, 0x7F}));
    EXPECT_TRUE(damper.IsDamper());
    EXPECT_FALSE(spring.IsDamper());
    // Stopping leaves the blocks; nothing is ever queued.
    spring.Stop();
    // Byte 5 is the positive coefficient. Whoever reads the blocks must check that the effect is
    // playing, since Stop does not clear them.
    EXPECT_EQ(spring.AxisBlock(0)[5], 0x7F);
    EXPECT_TRUE(thread.Drain().empty());

    // A polar single block north: Y gets it, X is zeroed.
    CNorvathStyleDamperEffect north;
    north.SetGainSource(&gainSource);
    Params q;
    q.Polar(0).Conditions({Condition(0, 10000, 10000, 10000, 10000, 0)});
    ASSERT_EQ(north.SetParameters(kAll | DIEP_START, q.Get()), S_OK);
    // Read without a tick: starting already fills the blocks, and the axis left out gets zeros.
    EXPECT_EQ(Hex(Bytes(north.AxisBlock(0), north.AxisBlock(0) + 4)), Hex({0, 0, 0, 0}));
    EXPECT_EQ(north.AxisBlock(1)[0], 0x7F);
}

}  // namespace effects_test
