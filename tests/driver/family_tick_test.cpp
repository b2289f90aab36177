#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/family_sim_threads.h"
#include "driver/global_data.h"
#include "driver/model_settings.h"
#include "driver/native_effects.h"
#include "driver/vdevice.h"
#include "support/sim_system.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace family_tick_test {

using krff::test::SimulatedCalibration;
using krff::test::SimulatedJoystick;
using krff::test::SimulatedJoystickSetup;
using krff::test::SimulatedSystem;
using Bytes = std::vector<BYTE>;
using namespace std::chrono_literals;

CGlobalData* MakeSettings(USHORT product) {
    switch (product) {
    case 0xB101: return new CToravalGlobalData;
    case 0xB102: return new CIlvaneGlobalData;
    case 0xB103: return new CTolvanGlobalData;
    case 0xB104: return new CWembryGlobalData;
    case 0xB105: return new CUstrelGlobalData;
    case 0xB106: return new CDrennickGlobalData;
    case 0xB107: return new CQuellarGlobalData;
    case 0xB108: return new CNorvathGlobalData;
    case 0xB109: return new CPrellinGlobalData;
    case 0xB10A: return new CFinnowGlobalData;
    case 0xB10B: return new CZendrelGlobalData;
    case 0xB10C: return new CMarnowGlobalData;
    case 0xB10D: return new CRestowGlobalData;
    case 0xB10E: return new CKavelleGlobalData;
    case 0xB10F: return new CArdwinGlobalData;
    case 0xB110: return new CHirselGlobalData;
    case 0xB111: return new COmbrelGlobalData;
    default: return nullptr;
    }
}

// A device of one model whose effect table the test fills itself.
class TickDevice final : public CVDevice {
public:
    explicit TickDevice(USHORT product) {
        OpenModelSettings(MakeSettings(product), 0x7F3D0000u | product);
    }
    // The device owns the effect from here on.
    void Put(DWORD slot, CEffect* effect) {
        CVDeviceLock lock(*this);
        delete effects_[slot];
        effects_[slot] = effect;
    }
    void Remove(DWORD slot) { Put(slot, nullptr); }
    // The effective gain and the curve threshold of the model's settings.
    void SetGains(DWORD effectiveGain, DWORD threshold) {
        settings_->SetDeviceGain(10000);
        settings_->SetOverallStrength(effectiveGain, 0, 1);
        settings_->SetCurveThreshold(threshold);
        settings_->RecomputeGains();
    }
};

// A host-computed effect with a fixed force.
class FixedForce final : public CEffect {
public:
    FixedForce(int x, int y, DWORD flag) : x_(x), y_(y), flag_(flag) {}
    bool IsSimulated() override { return true; }
    DWORD IsPlaying() override { return playing; }
    HRESULT GetForce(int* x, int* y, DWORD* flag) override {
        *x = x_;
        *y = y_;
        *flag = flag_;
        return S_OK;
    }
    DWORD Update(DWORD* elapsed) override {
        ++updates;
        lastElapsed = *elapsed;
        return 1;
    }
    void Set(int x, int y) {
        x_ = x;
        y_ = y;
    }

    DWORD playing = 1;
    int updates = 0;
    DWORD lastElapsed = 0;

private:
    int x_;
    int y_;
    DWORD flag_;
};

// A native condition of a chosen rank. Like a real one, while it plays it
// loads the device slot it holds (a one-byte command), and a stop stops the
// slot it holds.
class RankedCondition final : public CNativeEffect {
public:
    explicit RankedCondition(DWORD r) : rank(r) {}
    DWORD GetRank() override { return rank; }
    DWORD IsPlaying() override { return rank != 0; }
    HRESULT Stop() override {
        rank = 0;
        if (forceSlot_ != kNoSlot) Send(false);
        return S_OK;
    }
    DWORD Update(DWORD*) override {
        ++updates;
        if (rank && forceSlot_ != kNoSlot && loaded_ != forceSlot_) Send(true);
        return 1;
    }
    bool LoadsDeviceSlot(DWORD slot) const override { return loaded_ == slot; }

    DWORD rank;
    int updates = 0;

protected:
    void ForgetSentCommands() override { loaded_ = kNoSlot; }

private:
    void Send(bool load) {
        const BYTE command[1] = {load ? SlotLoadByte(forceSlot_) : SlotStopByte(forceSlot_)};
        if (simThread_ && simThread_->QueueSlotCommand(forceSlot_, load, command, 1))
            loaded_ = load ? forceSlot_ : kNoSlot;
    }

    DWORD loaded_ = kNoSlot;
};

// A flight-system condition whose X and Y blocks are filled with one byte
// each (fill and fill + 1).
class FlightCondition final : public CNorvathStyleNativeEffect {
public:
    FlightCondition(bool damper, DWORD r, BYTE fill) : rank(r), damper_(damper) {
        std::memset(blocks_[0], fill, sizeof(blocks_[0]));
        std::memset(blocks_[1], fill + 1, sizeof(blocks_[1]));
    }
    bool IsDamper() override { return damper_; }
    HRESULT WriteAxisBlock(BYTE, const DICONDITION*) override { return S_OK; }
    const BYTE* AxisBlock(BYTE axis) const override { return blocks_[axis ? 1 : 0]; }
    DWORD AxisBlockSize() const override { return damper_ ? 4 : 8; }
    DWORD GetRank() override { return rank; }
    DWORD Update(DWORD*) override { return 1; }

    DWORD rank;

private:
    bool damper_;
    BYTE blocks_[2][8] = {};
};

// A family thread whose next writes can be made to fail, as a write to a
// stalled or unplugged device does.
template <class Family>
class Probe final : public Family {
public:
    explicit Probe(CVDevice* device) : Family(device) {}
    ~Probe() override { this->Stop(); }
    bool WriteReport(BYTE* report, DWORD length) override {
        if (failWrites > 0) {
            --failWrites;
            return false;
        }
        return Family::WriteReport(report, length);
    }
    int failWrites = 0;
};

// A family thread that counts the rests of its ticks.
template <class Family>
class Resting final : public Family {
public:
    explicit Resting(CVDevice* device) : Family(device) {}
    ~Resting() override { this->Stop(); }
    std::atomic<int> rests{0};

protected:
    void IdleSleep() override {
        ++rests;
        Family::IdleSleep();
    }
};

struct Force {
    int x;
    int y;
    DWORD flag;
};

// The expected report of the device's output length: the report id, the given
// bytes after it, zeros after them.
Bytes Report(BYTE id, const Bytes& after, std::size_t length = 65) {
    Bytes report(length, 0);
    report[0] = id;
    for (std::size_t i = 0; i < after.size() && i + 1 < length; ++i)
        report[i + 1] = after[i];
    return report;
}

// Byte 1 of each report: the report's kind, or a slot command's byte 0.
Bytes Kinds(const std::vector<Bytes>& reports) {
    Bytes kinds;
    for (const Bytes& report : reports)
        kinds.push_back(report.size() > 1 ? report[1] : 0);
    return kinds;
}

std::string Hex(const Bytes& bytes) {
    std::string text;
    char part[4];
    for (BYTE b : bytes) {
        std::snprintf(part, sizeof(part), "%02X ", b);
        text += part;
    }
    return text;
}

class FamilyTicks : public ::testing::Test {
protected:
    // A joystick of the model, opened by a device of the model.
    struct Rig {
        SimulatedJoystick* joystick = nullptr;
        std::unique_ptr<TickDevice> device;
        std::size_t seen = 0;

        BYTE Id() const { return device->GetReportId(); }
        // One fixed host force per effect slot, from slot 0 on.
        void PutForces(const std::vector<Force>& forces) {
            for (std::size_t i = 0; i < forces.size(); ++i)
                device->Put(static_cast<DWORD>(i),
                            new FixedForce(forces[i].x, forces[i].y, forces[i].flag));
        }
        // The reports written since the last call; expected is how many to
        // wait for.
        std::vector<Bytes> Take(std::size_t expected = 0) {
            joystick->WaitForOutputReports(seen + expected, 2s);
            std::vector<Bytes> out;
            const auto all = joystick->OutputReports();
            for (std::size_t i = seen; i < all.size(); ++i)
                out.push_back(all[i].bytes);
            seen = all.size();
            return out;
        }
        // True when no report arrives for a while.
        bool Quiet() {
            const bool arrived = joystick->WaitForOutputReports(seen + 1, 30ms);
            Take();
            return !arrived;
        }
        // The last report once it equals expected, or after a time-out.
        Bytes Last(const Bytes& expected) {
            const auto deadline = std::chrono::steady_clock::now() + 2s;
            Bytes last;
            do {
                const auto all = joystick->OutputReports();
                if (!all.empty()) last = all.back().bytes;
                if (last == expected) break;
                Sleep(5);
            } while (std::chrono::steady_clock::now() < deadline);
            return last;
        }
    };

    Rig Open(USHORT product, USHORT outputLength = 65) {
        SimulatedJoystickSetup setup;
        setup.joystickId = nextId_++;
        setup.productId = product;
        setup.containerId = GUID{0xD3000000u | setup.joystickId, 0x1234, 0x5678, {1, 2, 3, 4}};
        setup.inputReportLength = 16;
        setup.outputReportLength = outputLength;
        setup.calibrationX = SimulatedCalibration{0, 32768, 65535};
        setup.calibrationY = SimulatedCalibration{0, 32768, 65535};
        Rig rig;
        rig.joystick = &sim_.Add(setup);
        rig.device = std::make_unique<TickDevice>(product);
        EXPECT_EQ(rig.device->GetInput()->OpenDevice(setup.joystickId), S_OK);
        return rig;
    }

    // One tick of a new Thread per case, which must write exactly the case's
    // force report.
    template <class Thread, class Cases>
    void ExpectForceReports(const Cases& cases) {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Rig rig = Open(c.product);
            if (c.gain) rig.device->SetGains(c.gain, c.threshold);
            rig.PutForces(c.forces);
            Thread thread(rig.device.get());
            thread.Tick();
            const auto reports = rig.Take(1);
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(Hex(reports[0]), Hex(Report(rig.Id(), c.expected)));
        }
    }

    // Ticks a rumble thread by hand: its motors go out with the first tick
    // and, unchanged, again with every 16th.
    void ExpectMotorsEvery16thTick(Rig& rig, CSimThread& thread, const Bytes& motors) {
        for (int tick = 1; tick <= 33; ++tick) {
            SCOPED_TRACE(tick);
            thread.Tick();
            const bool due = tick == 1 || tick == 16 || tick == 32;
            const auto reports = rig.Take(due ? 1 : 0);
            ASSERT_EQ(reports.size(), due ? 1u : 0u);
            if (due) {
                EXPECT_EQ(Hex(reports[0]), Hex(motors));
            }
        }
    }

    SimulatedSystem sim_;
    WORD nextId_ = 0;
};

// ---- joystick and wheel force reports

struct ForceCase {
    const char* name;
    USHORT product;
    std::vector<Force> forces;
    // 0: the model's defaults.
    DWORD gain;
    DWORD threshold;
    Bytes expected; // after the report id
};

TEST_F(FamilyTicks, WheelForceReports) {
    const ForceCase cases[] = {
        {"no force", 0xB10F, {}, 10000, 10000, {0x13}},
        {"full right", 0xB10F, {{127, 0, 1}}, 10000, 10000, {0x11, 0x08, 0xFF, 0x80}},
        {"full left", 0xB10F, {{-127, 0, 1}}, 10000, 10000, {0x11, 0x08, 0x01, 0x80}},
        {"bounded right", 0xB10A, {{127, 0, 1}}, 0, 0, {0x11, 0x08, 0xF6, 0x80}},
        {"bounded left", 0xB10A, {{-127, 0, 1}}, 0, 0, {0x11, 0x08, 0x08, 0x80}},
        {"Y byte runs the other way",
         0xB10F,
         {{10, 10, 1}},
         10000,
         10000,
         {0x11, 0x08, 0x8A, 0x76}},
        {"Y alone is no force", 0xB10F, {{0, -127, 1}}, 10000, 10000, {0x13}},
        {"sums are limited",
         0xB10F,
         {{100, 0, 1}, {50, 0, 0}},
         10000,
         10000,
         {0x11, 0x08, 0xFF, 0x80}},
        {"low gain scales forces", 0xB10E, {{100, 0, 1}}, 5000, 10000, {0x11, 0x08, 0xB2, 0x80}},
        {"low gain scales conditions",
         0xB10E,
         {{100, 0, 0}},
         5000,
         10000,
         {0x11, 0x08, 0xB2, 0x80}},
        {"high gain shapes forces", 0xB10D, {{100, 0, 1}}, 15000, 10000, {0x11, 0x08, 0xF8, 0x80}},
        {"high gain leaves conditions",
         0xB10D,
         {{100, 0, 0}},
         15000,
         10000,
         {0x11, 0x08, 0xE4, 0x80}},
        {"condition added after the curve",
         0xB10D,
         {{100, 0, 1}, {-100, 0, 0}},
         15000,
         10000,
         {0x11, 0x08, 0x94, 0x80}},
    };
    ExpectForceReports<CWheelSimThread>(cases);
}

TEST_F(FamilyTicks, JoystickForceReports) {
    const ForceCase cases[] = {
        {"no force", 0xB106, {}, 10000, 10000, {0x53}},
        {"Y only", 0xB106, {{0, 10, 1}}, 10000, 10000, {0x51, 0x08, 0x80, 0x76}},
        {"X only", 0xB106, {{10, 0, 1}}, 10000, 10000, {0x51, 0x08, 0x8A, 0x80}},
        {"corners", 0xB106, {{127, -127, 1}}, 10000, 10000, {0x51, 0x08, 0xFF, 0xFF}},
        {"other corners", 0xB107, {{-127, 127, 1}}, 10000, 10000, {0x51, 0x08, 0x01, 0x01}},
        {"low gain", 0xB105, {{100, -100, 1}}, 5000, 10000, {0x51, 0x08, 0xB2, 0xB2}},
    };
    ExpectForceReports<CJoystickSimThread>(cases);
}

// Forces are sent only when they change; the wheel looks at X alone. A write
// that failed does not count, so the same report goes out with the next tick.
TEST_F(FamilyTicks, OnlyChangedForcesAreWrittenAndFailedWritesAgain) {
    struct Step {
        int x;
        int y;
        int failWrites;
        bool written;
    };
    struct Case {
        const char* name;
        bool wheel;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"wheel",
         true,
         {{20, 0, 0, true},
          {20, 0, 0, false},
          {20, 30, 0, false},
          {21, 30, 0, true},
          {0, 0, 1, false},
          {0, 0, 0, true},
          {0, 0, 0, false}}},
        {"joystick",
         false,
         {{20, 0, 0, true},
          {20, 0, 0, false},
          {20, 30, 0, true},
          {0, 0, 1, false},
          {0, 0, 0, true},
          {0, 0, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig = Open(c.wheel ? 0xB10F : 0xB106);
        rig.device->SetGains(10000, 10000);
        auto* force = new FixedForce(0, 0, 1);
        rig.device->Put(5, force);
        std::unique_ptr<CSimThread> thread;
        int* failWrites = nullptr;
        if (c.wheel) {
            auto probe = std::make_unique<Probe<CWheelSimThread>>(rig.device.get());
            failWrites = &probe->failWrites;
            thread = std::move(probe);
        } else {
            auto probe = std::make_unique<Probe<CJoystickSimThread>>(rig.device.get());
            failWrites = &probe->failWrites;
            thread = std::move(probe);
        }
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            const Step& s = c.steps[i];
            {
                CVDeviceLock lock(*rig.device);
                force->Set(s.x, s.y);
            }
            *failWrites = s.failWrites;
            thread->Tick();
            EXPECT_EQ(rig.Take(s.written ? 1 : 0).size(), s.written ? 1u : 0u);
        }
    }
}

// ---- native condition slots

TEST_F(FamilyTicks, WheelGivesItsThreeSlotsToTheBestRanked) {
    Rig rig = Open(0xB10F);
    RankedCondition* effects[5] = {new RankedCondition(40), new RankedCondition(60),
                                   new RankedCondition(60), new RankedCondition(10),
                                   new RankedCondition(0)};
    CWheelSimThread thread(rig.device.get());
    for (DWORD i = 0; i < 5; ++i) {
        effects[i]->SetSimThread(&thread);
        rig.device->Put(i, effects[i]);
    }
    thread.Tick();
    // Equal ranks keep the lower index ahead; a rank of 0 never plays.
    EXPECT_EQ(effects[1]->GetForceSlot(), 0u);
    EXPECT_EQ(effects[2]->GetForceSlot(), 1u);
    EXPECT_EQ(effects[0]->GetForceSlot(), 2u);
    EXPECT_EQ(effects[3]->GetForceSlot(), CNativeEffect::kNoSlot);
    EXPECT_EQ(effects[4]->GetForceSlot(), CNativeEffect::kNoSlot);
    for (RankedCondition* e : {effects[0], effects[1], effects[2]})
        EXPECT_GE(e->updates, 1);
    EXPECT_EQ(effects[3]->updates, 0);
    // The no-force report, then the three slots' loads.
    EXPECT_EQ(Hex(Kinds(rig.Take(4))), Hex({0x13, 0x21, 0x41, 0x81}));

    // Two of them stop: the others move up, and the slot that nobody takes
    // over is stopped, as its owner now plays in slot 0.
    {
        CVDeviceLock lock(*rig.device);
        effects[1]->Stop();
        effects[2]->Stop();
    }
    thread.Tick();
    EXPECT_EQ(effects[0]->GetForceSlot(), 0u);
    EXPECT_EQ(effects[3]->GetForceSlot(), 1u);
    EXPECT_EQ(effects[1]->GetForceSlot(), CNativeEffect::kNoSlot);
    EXPECT_EQ(effects[2]->GetForceSlot(), CNativeEffect::kNoSlot);
    EXPECT_EQ(Hex(Kinds(rig.Take(5))), Hex({0x23, 0x43, 0x21, 0x41, 0x83}));
    // Once stopped, the slot is left alone.
    thread.Tick();
    EXPECT_TRUE(rig.Quiet());
}

// However its owner leaves a slot, the slot is stopped once: by the owner's
// own stop while it holds the slot, otherwise by the tick.
TEST_F(FamilyTicks, WheelStopsASlotOnceWhicheverWayItsOwnerLeft) {
    struct Case {
        const char* name;
        // What happens to the effect of slot 0 (index 0) after the first tick.
        std::function<void(TickDevice&, RankedCondition*)> change;
    };
    const Case cases[] = {
        {"the owner stops in its slot", [](TickDevice&, RankedCondition* e) { e->Stop(); }},
        {"the owner stops and is destroyed while holding the slot",
         [](TickDevice& d, RankedCondition* e) {
             e->Stop();
             d.Remove(0);
         }},
        {"the owner lost its slot without a stop",
         [](TickDevice&, RankedCondition* e) {
             e->SetForceSlot(CNativeEffect::kNoSlot);
             e->rank = 0;
         }},
        {"the owner lost its slot and was destroyed",
         [](TickDevice& d, RankedCondition* e) {
             e->SetForceSlot(CNativeEffect::kNoSlot);
             e->Stop();
             d.Remove(0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig = Open(0xB10C);
        CWheelSimThread thread(rig.device.get());
        auto* first = new RankedCondition(60);
        first->SetSimThread(&thread);
        rig.device->Put(0, first);
        thread.Tick();
        ASSERT_EQ(first->GetForceSlot(), 0u);
        rig.Take(2);
        {
            CVDeviceLock lock(*rig.device);
            c.change(*rig.device, first);
        }
        thread.Tick();
        EXPECT_EQ(Hex(Kinds(rig.Take(1))), Hex({0x23}));
        thread.Tick();
        EXPECT_TRUE(rig.Quiet());
    }
}

TEST_F(FamilyTicks, WheelMovesAConditionUpAndStopsTheSlotItLeft) {
    Rig rig = Open(0xB10F);
    CWheelSimThread thread(rig.device.get());
    auto* strong = new RankedCondition(60);
    auto* weak = new RankedCondition(40);
    strong->SetSimThread(&thread);
    weak->SetSimThread(&thread);
    rig.device->Put(0, strong);
    rig.device->Put(1, weak);
    thread.Tick();
    ASSERT_EQ(weak->GetForceSlot(), 1u);
    rig.Take(3);
    {
        CVDeviceLock lock(*rig.device);
        strong->Stop();
    }
    thread.Tick();
    EXPECT_EQ(weak->GetForceSlot(), 0u);
    // The strong one's stop, the weak one's load of slot 0, the stop of the
    // slot it left.
    EXPECT_EQ(Hex(Kinds(rig.Take(3))), Hex({0x23, 0x21, 0x43}));
    thread.Tick();
    EXPECT_EQ(weak->GetForceSlot(), 0u);
    EXPECT_TRUE(rig.Quiet());
}

TEST_F(FamilyTicks, JoystickGivesItsSlotToTheFirstOfTheHighestRank) {
    Rig rig = Open(0xB106);
    RankedCondition* effects[3] = {new RankedCondition(50), new RankedCondition(70),
                                   new RankedCondition(70)};
    for (DWORD i = 0; i < 3; ++i)
        rig.device->Put(i, effects[i]);
    CJoystickSimThread thread(rig.device.get());
    thread.Tick();
    EXPECT_EQ(effects[1]->GetForceSlot(), 0u);
    EXPECT_EQ(effects[0]->GetForceSlot(), CNativeEffect::kNoSlot);
    EXPECT_EQ(effects[2]->GetForceSlot(), CNativeEffect::kNoSlot);
    // The owner is updated every tick; the others are not.
    thread.Tick();
    EXPECT_EQ(effects[1]->updates, 2);
    EXPECT_EQ(effects[0]->updates, 0);
    {
        CVDeviceLock lock(*rig.device);
        effects[1]->rank = 0;
    }
    thread.Tick();
    // The old owner is updated once more as it gives the slot up.
    EXPECT_EQ(effects[1]->updates, 3);
    EXPECT_EQ(effects[1]->GetForceSlot(), CNativeEffect::kNoSlot);
    EXPECT_EQ(effects[2]->GetForceSlot(), 0u);
}

// An endless spring with one condition block per axis (instance 0 is X, 1
// is Y) and a start delay; its rank is coefficient / 100.
struct AxesSpring {
    std::vector<DWORD> axes;
    std::vector<LONG> direction;
    std::vector<DICONDITION> conditions;
    DIEFFECT effect{};
    AxesSpring(const std::vector<DWORD>& instances, LONG coefficient, DWORD delayMs) {
        for (DWORD instance : instances) {
            axes.push_back(DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(instance));
            direction.push_back(0);
            conditions.push_back({0, coefficient, -coefficient, 10000, 10000, 0});
        }
        effect.dwSize = sizeof(effect);
        effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTIDS;
        effect.dwDuration = INFINITE;
        effect.dwGain = 10000;
        effect.dwTriggerButton = DIEB_NOTRIGGER;
        effect.dwStartDelay = delayMs * 1000;
        effect.cAxes = static_cast<DWORD>(axes.size());
        effect.rgdwAxes = axes.data();
        effect.rglDirection = direction.data();
        effect.cbTypeSpecificParams = static_cast<DWORD>(conditions.size() * sizeof(DICONDITION));
        effect.lpvTypeSpecificParams = conditions.data();
    }
};

const std::int32_t kFullGainSource = 10000;
constexpr DWORD kSpringFlags = DIEP_DURATION | DIEP_GAIN | DIEP_AXES | DIEP_DIRECTION |
                               DIEP_TYPESPECIFICPARAMS | DIEP_TRIGGERBUTTON | DIEP_STARTDELAY;

template <class Spring>
Spring* StartedSpring(CSimThread* thread, const std::vector<DWORD>& instances, LONG coefficient,
                      DWORD delayMs = 0) {
    auto* spring = new Spring;
    spring->SetSimThread(thread);
    spring->SetGainSource(&kFullGainSource);
    AxesSpring params(instances, coefficient, delayMs);
    EXPECT_EQ(spring->SetParameters(kSpringFlags, &params.effect), S_OK);
    EXPECT_EQ(spring->Start(0, 1), S_OK);
    return spring;
}

// A condition that gets the slot back after a stronger one held it sends its
// command again, though it had sent the same before: the device slot held the
// other's.
TEST_F(FamilyTicks, AConditionThatRegainsTheSlotSendsItAgain) {
    Rig rig = Open(0xB106);
    rig.device->SetGains(10000, 10000);
    CJoystickSimThread thread(rig.device.get());
    auto* weak = StartedSpring<CHiResJoystickSpringEffect>(&thread, {0}, 3000);
    rig.device->Put(0, weak);
    thread.Tick();
    auto reports = rig.Take(2);
    ASSERT_EQ(reports.size(), 2u);
    const Bytes weakCommand =
        Report(rig.Id(), Bytes(weak->Command(0).buffer, weak->Command(0).buffer + 7));
    EXPECT_EQ(Hex(reports[1]), Hex(weakCommand));
    EXPECT_EQ(weakCommand[1], 0x21);

    auto* strong = StartedSpring<CHiResJoystickSpringEffect>(&thread, {0}, 10000);
    rig.device->Put(1, strong);
    thread.Tick();
    reports = rig.Take(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0][1], 0x21);
    EXPECT_NE(Hex(reports[0]), Hex(weakCommand));

    {
        CVDeviceLock lock(*rig.device);
        strong->Stop();
    }
    thread.Tick();
    // The strong one's stop of both axes, then the weak one's command.
    reports = rig.Take(3);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0][1], 0x23);
    EXPECT_EQ(reports[1][1], 0x83);
    EXPECT_EQ(Hex(reports[2]), Hex(weakCommand));
    EXPECT_EQ(weak->GetForceSlot(), 0u);
    thread.Tick();
    EXPECT_TRUE(rig.Quiet());
    rig.device->Remove(0);
    rig.device->Remove(1);
}

// When a condition takes a device slot over from another, a slot or axis that
// the new one does not write is stopped: the old condition would stay on the
// device there for as long as the new one plays, and stopping it later sends
// nothing, as it no longer holds a slot.
TEST_F(FamilyTicks, ATakenSlotThatTheNewOwnerDoesNotWriteIsStopped) {
    struct Case {
        const char* name;
        bool wheel;
        std::vector<DWORD> oldAxes;
        std::vector<DWORD> newAxes;
        DWORD newDelayMs;
        // Slot commands (byte 0) when the new one takes over, when the old
        // one is destroyed, and when the new one's delay is over.
        Bytes takeover;
        Bytes destroyed;
        Bytes delayOver;
    };
    const Case cases[] = {
        {"joystick: X only, then a stronger Y only", false, {0}, {1}, 0, {0x81, 0x23}, {}, {}},
        {"joystick: both axes, then X only", false, {0, 1}, {0}, 0, {0x21, 0x83}, {}, {}},
        {"joystick: the new one is still in its start delay",
         false,
         {0, 1},
         {0, 1},
         60000,
         {0x23, 0x83},
         {},
         {0x21, 0x81}},
        // The old one moves on to slot 1.
        {"wheel: the new one has no X block", true, {0}, {1}, 0, {0x41, 0x23}, {0x43}, {}},
        {"wheel: the new one is still in its start delay",
         true,
         {0},
         {0},
         60000,
         {0x41, 0x23},
         {0x43},
         {0x21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig = Open(c.wheel ? 0xB10C : 0xB106);
        std::unique_ptr<CSimThread> thread;
        if (c.wheel)
            thread = std::make_unique<CWheelSimThread>(rig.device.get());
        else
            thread = std::make_unique<CJoystickSimThread>(rig.device.get());
        auto spring = [&](const std::vector<DWORD>& axes, LONG coefficient,
                          DWORD delayMs) -> CNativeEffect* {
            if (c.wheel)
                return StartedSpring<CHiResWheelSpringEffect>(thread.get(), axes, coefficient,
                                                              delayMs);
            return StartedSpring<CHiResJoystickSpringEffect>(thread.get(), axes, coefficient,
                                                             delayMs);
        };
        rig.device->Put(0, spring(c.oldAxes, 3000, 0));
        thread->Tick();
        // The no-force report and the old one's loads.
        ASSERT_EQ(rig.Take(1 + (c.wheel ? 1 : c.oldAxes.size())).size(),
                  1 + (c.wheel ? 1 : c.oldAxes.size()));

        CNativeEffect* strong = spring(c.newAxes, 8000, c.newDelayMs);
        rig.device->Put(1, strong);
        thread->Tick();
        EXPECT_EQ(Hex(Kinds(rig.Take(c.takeover.size()))), Hex(c.takeover));
        thread->Tick();
        EXPECT_TRUE(rig.Quiet());

        EXPECT_EQ(rig.device->DestroyEffect(1), S_OK);
        thread->Tick();
        EXPECT_EQ(Hex(Kinds(rig.Take(c.destroyed.size()))), Hex(c.destroyed));
        thread->Tick();
        EXPECT_TRUE(rig.Quiet());

        if (c.newDelayMs) {
            {
                CVDeviceLock lock(*rig.device);
                DWORD ms = c.newDelayMs;
                strong->Update(&ms);
            }
            thread->Tick();
            EXPECT_EQ(Hex(Kinds(rig.Take(c.delayOver.size()))), Hex(c.delayOver));
        }
        rig.device->Remove(1);
    }
}

// A queued report that the device keeps refusing is dropped, and it may have
// been a slot's stop: the tick then stops every slot whose holder does not
// play there, and leaves alone the one whose holder does.
TEST_F(FamilyTicks, AfterADroppedReportTheSlotsNobodyPlaysAreStoppedAgain) {
    Rig rig = Open(0xB10C);
    Probe<CWheelSimThread> thread(rig.device.get());
    rig.device->Put(0, StartedSpring<CHiResWheelSpringEffect>(&thread, {0}, 5000));
    thread.Tick();
    EXPECT_EQ(Hex(Kinds(rig.Take(2))), Hex({0x13, 0x21}));
    const BYTE refused[SlotCommand::kLength] = {0x99};
    ASSERT_TRUE(thread.QueueReport(refused, sizeof(refused)));
    thread.failWrites = CSimThread::kReportAttempts;
    for (DWORD i = 0; i < CSimThread::kReportAttempts; ++i)
        thread.Tick();
    EXPECT_EQ(thread.DroppedReports(), 1u);
    thread.Tick();
    EXPECT_EQ(Hex(Kinds(rig.Take(2))), Hex({0x43, 0x83}));
    thread.Tick();
    EXPECT_TRUE(rig.Quiet());
    rig.device->Remove(0);
}

// A closing device first takes its effects off the thread, then stops the
// thread, whose stop report ends every slot; a tick that runs in between
// sends nothing for the slots its detached holders no longer write.
TEST_F(FamilyTicks, ATickOfAClosingDeviceLeavesTheSlotsToTheStopReport) {
    for (bool wheel : {true, false}) {
        SCOPED_TRACE(wheel ? "wheel" : "joystick");
        Rig rig = Open(wheel ? 0xB10C : 0xB106);
        std::unique_ptr<CSimThread> thread;
        CNativeEffect* spring = nullptr;
        if (wheel) {
            thread = std::make_unique<CWheelSimThread>(rig.device.get());
            spring = StartedSpring<CHiResWheelSpringEffect>(thread.get(), {0}, 5000);
        } else {
            thread = std::make_unique<CJoystickSimThread>(rig.device.get());
            spring = StartedSpring<CHiResJoystickSpringEffect>(thread.get(), {0}, 5000);
        }
        rig.device->Put(0, spring);
        thread->Tick();
        ASSERT_EQ(rig.Take(2).size(), 2u);
        {
            CVDeviceLock lock(*rig.device);
            spring->SetSimThread(nullptr);
        }
        thread->Tick();
        EXPECT_TRUE(rig.Quiet());
        rig.device->Remove(0);
    }
}

// A real high-resolution wheel spring reaches the device through the tick:
// its slot command after the report id.
TEST_F(FamilyTicks, WheelSpringCommandReachesTheDevice) {
    Rig rig = Open(0xB10C);
    CWheelSimThread thread(rig.device.get());
    auto* spring = new CHiResWheelSpringEffect;
    static const std::int32_t kGainSource = 10000;
    spring->SetSimThread(&thread);
    spring->SetGainSource(&kGainSource);
    DWORD axes[1] = {DIJOFS_X};
    LONG direction[1] = {0};
    DICONDITION condition{0, 10000, -10000, 10000, 10000, 0};
    DIEFFECT params{};
    params.dwSize = sizeof(params);
    params.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
    params.dwDuration = INFINITE;
    params.dwGain = 10000;
    params.dwTriggerButton = DIEB_NOTRIGGER;
    params.cAxes = 1;
    params.rgdwAxes = axes;
    params.rglDirection = direction;
    params.cbTypeSpecificParams = sizeof(condition);
    params.lpvTypeSpecificParams = &condition;
    ASSERT_EQ(spring->SetParameters(DIEP_DURATION | DIEP_GAIN | DIEP_AXES | DIEP_DIRECTION |
                                        DIEP_TYPESPECIFICPARAMS | DIEP_TRIGGERBUTTON,
                                    &params),
              S_OK);
    ASSERT_EQ(spring->Start(0, 1), S_OK);
    rig.device->Put(0, spring);
    thread.Tick();
    // The no-force report first, then the drained command.
    const auto reports = rig.Take(2);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(Hex(reports[0]), Hex(Report(rig.Id(), {0x13})));
    EXPECT_EQ(Hex(reports[1]), Hex(Report(rig.Id(), {0x21, 0x0B, 0x80, 0x80, 0xFF, 0x01, 0xFF})));
    rig.device->Remove(0);
}

// ---- flight system

Bytes FlightReport(BYTE id, const std::vector<std::pair<DWORD, Bytes>>& fields,
                   std::size_t length = 65) {
    Bytes report(length, 0);
    report[0] = id;
    for (const auto& [at, bytes] : fields)
        for (std::size_t i = 0; i < bytes.size(); ++i)
            report[at + i] = bytes[i];
    return report;
}

TEST_F(FamilyTicks, FlightSystemForcesTravelInTheStateReport) {
    struct Case {
        const char* name;
        Force force;
        std::vector<std::pair<DWORD, Bytes>> fields;
    };
    const Case cases[] = {
        {"X full", {127, 0, 1}, {{1, {0x01, 0x80}}}},
        {"Y full", {0, 127, 1}, {{31, {0xFF, 0x7F}}}},
        {"both back", {-127, -127, 1}, {{1, {0xFF, 0x7F}}, {31, {0x01, 0x80}}}},
        {"half", {0, 64, 0}, {{31, {0x81, 0x40}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig = Open(0xB108);
        rig.device->SetGains(10000, 10000);
        rig.device->Put(0, new FixedForce(c.force.x, c.force.y, c.force.flag));
        CNorvathSimThread thread(rig.device.get());
        // The first report goes out twice: the first copy kept as sent still
        // had no report id in byte 0.
        thread.Tick();
        thread.Tick();
        thread.Tick();
        const auto reports = rig.Take(2);
        ASSERT_EQ(reports.size(), 2u);
        const Bytes expected = FlightReport(rig.Id(), c.fields);
        EXPECT_EQ(Hex(reports[0]), Hex(expected));
        EXPECT_EQ(Hex(reports[1]), Hex(expected));
    }
}

TEST_F(FamilyTicks, FlightSystemCarriesTheBestSpringsAndDampers) {
    Rig rig = Open(0xB108);
    rig.device->SetGains(10000, 10000);
    auto* springA = new FlightCondition(false, 50, 0x10);
    auto* springB = new FlightCondition(false, 70, 0x20);
    auto* springC = new FlightCondition(false, 30, 0x30);
    auto* damper = new FlightCondition(true, 20, 0x40);
    rig.device->Put(0, springA);
    rig.device->Put(1, springB);
    rig.device->Put(2, springC);
    rig.device->Put(3, damper);
    CNorvathSimThread thread(rig.device.get());
    const BYTE id = rig.Id();
    auto fill = [](BYTE b, std::size_t n) { return Bytes(n, b); };

    struct Step {
        const char* name;
        std::function<void()> change;
        Bytes expected;
    };
    const Step steps[] = {
        {"two best springs, one damper", [] {},
         FlightReport(id, {{7, fill(0x20, 8)},
                           {15, fill(0x10, 8)},
                           {23, fill(0x40, 4)},
                           {37, fill(0x21, 8)},
                           {45, fill(0x11, 8)},
                           {53, fill(0x41, 4)}})},
        {"the best stops: the others move up", [&] { springB->rank = 0; },
         FlightReport(id, {{7, fill(0x10, 8)},
                           {15, fill(0x30, 8)},
                           {23, fill(0x40, 4)},
                           {37, fill(0x11, 8)},
                           {45, fill(0x31, 8)},
                           {53, fill(0x41, 4)}})},
        {"positions nobody holds are cleared",
         [&] {
             springA->rank = 0;
             springC->rank = 0;
         },
         FlightReport(id, {{23, fill(0x40, 4)}, {53, fill(0x41, 4)}})},
        {"centering fields from the device", [&] { thread.WriteCenteringFields(17); },
         FlightReport(id, {{4, {17, 0x7F, 0x46}},
                           {23, fill(0x40, 4)},
                           {34, {17, 0x7F, 0x46}},
                           {53, fill(0x41, 4)}})},
        {"centering cleared", [&] { thread.ClearCenteringFields(); },
         FlightReport(id, {{23, fill(0x40, 4)}, {53, fill(0x41, 4)}})},
    };
    bool first = true;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        {
            CVDeviceLock lock(*rig.device);
            s.change();
        }
        thread.Tick();
        if (first) thread.Tick();
        const auto reports = rig.Take(first ? 2 : 1);
        ASSERT_EQ(reports.size(), first ? 2u : 1u);
        EXPECT_EQ(Hex(reports.back()), Hex(s.expected));
        first = false;
        thread.Tick();
        EXPECT_TRUE(rig.Quiet());
    }
}

// Every report leaves with the device's own output report length: zeros after
// the report's bytes on a long one, cut short on a short one.
TEST_F(FamilyTicks, ReportsTakeTheDevicesOutputLength) {
    struct Case {
        const char* name;
        USHORT product;
        USHORT length;
        std::function<std::unique_ptr<CSimThread>(CVDevice*)> make;
        Bytes after; // the report's bytes after the report id
    };
    auto wheel = [](CVDevice* d) { return std::make_unique<CWheelSimThread>(d); };
    auto flight = [](CVDevice* d) { return std::make_unique<CNorvathSimThread>(d); };
    auto rumble = [](CVDevice* d) { return std::make_unique<CToravalRumbleSimThread>(d); };
    Bytes flightAfter(30, 0);
    flightAfter[0] = 0x01; // X force 127, negated
    flightAfter[1] = 0x80;
    const Case cases[] = {
        {"wheel, long", 0xB10F, 120, wheel, {0x11, 0x08, 0xFF, 0x80}},
        {"wheel, short", 0xB10F, 4, wheel, {0x11, 0x08, 0xFF}},
        {"flight system, longer than its 64 bytes", 0xB108, 100, flight, flightAfter},
        {"rumble, short", 0xB101, 3, rumble, {0x51, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig = Open(c.product, c.length);
        rig.device->SetGains(10000, 10000);
        rig.device->Put(0, new FixedForce(127, 0, 1));
        auto thread = c.make(rig.device.get());
        thread->Tick();
        const auto reports = rig.Take(1);
        ASSERT_GE(reports.size(), 1u);
        EXPECT_EQ(Hex(reports[0]), Hex(Report(rig.Id(), c.after, c.length)));
    }
}

// ---- rumble

struct RumbleCase {
    const char* name;
    USHORT product;
    std::vector<Force> forces;
    bool amplitudeBased;
    Bytes expected; // from byte 0; byte 0 is the report id
};

std::unique_ptr<CRumbleSimThread> MakeRumble(USHORT product, CVDevice* device) {
    switch (product) {
    case 0xB101: return std::make_unique<CToravalRumbleSimThread>(device);
    case 0xB102: return std::make_unique<CIlvaneRumbleSimThread>(device);
    case 0xB103: return std::make_unique<CTolvanRumbleSimThread>(device);
    case 0xB104: return std::make_unique<CWembryRumbleSimThread>(device);
    case 0xB111: return std::make_unique<COmbrelRumbleSimThread>(device);
    default: return nullptr;
    }
}

TEST_F(FamilyTicks, RumbleMotorReports) {
    const RumbleCase cases[] = {
        {"B101 both motors", 0xB101, {{127, -64, 1}}, false, {0x00, 0x51, 0x00, 0xFE, 0x00, 0x80}},
        {"B103 both motors", 0xB103, {{-10, 20, 0}}, false, {0x00, 0x51, 0x00, 0x14, 0x00, 0x28}},
        {"B111 off", 0xB111, {}, false, {0x00, 0xF3}},
        {"B104 both motors", 0xB104, {{127, -64, 1}}, false, {0x03, 0x42, 0x00, 0xFE, 0x80}},
        {"B102 off", 0xB102, {}, false, {0x03, 0x42, 0x00, 0x00, 0x00}},
        {"strong force drives the right motor",
         0xB101,
         {{127, 0, 1}},
         true,
         {0x00, 0x51, 0x00, 0x00, 0x00, 0xFE}},
        {"weak force drives the left motor",
         0xB102,
         {{50, 0, 1}},
         true,
         {0x03, 0x42, 0x00, 0x64, 0x00}},
        {"magnitude of both", 0xB104, {{60, 60, 1}}, true, {0x03, 0x42, 0x00, 0x00, 0xA9}},
        {"forces summed and limited",
         0xB111,
         {{100, 0, 1}, {100, 0, 0}},
         false,
         {0x00, 0x51, 0x00, 0xFE, 0x00, 0x00}},
    };
    for (const RumbleCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig = Open(c.product);
        CGlobalData* settings = rig.device->GetSettings();
        ASSERT_NE(settings, nullptr);
        rig.device->SetGains(10000, 10000);
        settings->SetAmplitudeBasedForce(c.amplitudeBased ? 1 : 0, 0, 1);
        settings->SetAmplitudeBasedForceThreshold(6320, 0, 1);
        rig.PutForces(c.forces);
        auto thread = MakeRumble(c.product, rig.device.get());
        thread->Tick();
        const auto reports = rig.Take(1);
        ASSERT_EQ(reports.size(), 1u);
        Bytes expected(65, 0);
        std::copy(c.expected.begin(), c.expected.end(), expected.begin());
        EXPECT_EQ(Hex(reports[0]), Hex(expected));
        settings->SetAmplitudeBasedForce(0, 0, 1);
    }
}

TEST_F(FamilyTicks, RumbleSendsUnchangedMotorsEvery16thTick) {
    Rig rig = Open(0xB101);
    rig.device->SetGains(10000, 10000);
    auto* force = new FixedForce(0, 0, 1);
    force->playing = 0;
    rig.device->Put(0, force);
    CToravalRumbleSimThread thread(rig.device.get());
    ExpectMotorsEvery16thTick(rig, thread, Report(0x00, {0xF3}));
}

// The rumble family rests only while nothing plays. While an effect plays its
// ticks follow each other at once, so unchanged motors are sent again with
// every 16th tick: about every 8 ms, the pace of the write, as long as the
// effect plays.
TEST_F(FamilyTicks, RumbleRepeatsItsMotorsAtTheWritePaceWhileAnEffectPlays) {
    Rig rig = Open(0xB101);
    rig.device->SetGains(10000, 10000);
    rig.device->GetSettings()->SetAmplitudeBasedForce(0, 0, 1);
    auto* force = new FixedForce(50, 0, 1);
    rig.device->Put(0, force);
    const Bytes motors = Report(0x00, {0x51, 0x00, 100, 0x00, 0x00});
    Resting<CToravalRumbleSimThread> thread(rig.device.get());
    ExpectMotorsEvery16thTick(rig, thread, motors);
    EXPECT_EQ(thread.rests, 0);
    {
        CVDeviceLock lock(*rig.device);
        force->playing = 0;
    }
    thread.Tick();
    EXPECT_EQ(thread.rests, 1);

    // Running, the same report keeps coming while the effect plays, each
    // write paced to 8 ms.
    {
        CVDeviceLock lock(*rig.device);
        force->playing = 1;
    }
    rig.Take();
    ASSERT_EQ(thread.Start(), 0u);
    constexpr std::size_t kRepeats = 12;
    ASSERT_TRUE(rig.joystick->WaitForOutputReports(rig.seen + kRepeats, 10s));
    EXPECT_EQ(thread.rests, 1);
    thread.Stop();
    const auto all = rig.joystick->OutputReports();
    for (std::size_t i = rig.seen; i < rig.seen + kRepeats; ++i)
        EXPECT_EQ(Hex(all[i].bytes), Hex(motors)) << i;
    using Ms = std::chrono::duration<double, std::milli>;
    const Ms span = all[rig.seen + kRepeats - 1].time - all[rig.seen].time;
    EXPECT_GE(span.count(), (kRepeats - 1) * 6.0);
}

TEST_F(FamilyTicks, RumbleModelsMotorOperations) {
    struct Case {
        USHORT product;
        // Stop, init and set(0x12, 0x34): whether a report is made and its
        // first six bytes.
        bool stops, inits, sets;
        Bytes stop, init, set;
    };
    const Bytes f3Set = {0, 0x51, 0x00, 0x12, 0x00, 0x34};
    const Bytes x42Set = {0x03, 0x42, 0x00, 0x12, 0x34, 0};
    const Case cases[] = {
        {0xB101, true, true, true, {0, 0xF3, 0, 0, 0, 0}, {0, 0xFA, 0xFE, 0, 0, 0}, f3Set},
        {0xB103, true, true, true, {0, 0xF3, 0, 0, 0, 0}, {0, 0xFA, 0xFE, 0, 0, 0}, f3Set},
        {0xB111, true, true, true, {0, 0xF3, 0, 0, 0, 0}, {0, 0xFA, 0xFE, 0, 0, 0}, f3Set},
        {0xB104, true, false, true, {0x03, 0x42, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, x42Set},
        {0xB102, true, false, true, {0x03, 0x42, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, x42Set},
    };
    TickDevice device(0xB101);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.product);
        auto thread = MakeRumble(c.product, &device);
        BYTE report[65] = {};
        EXPECT_EQ(thread->StopMotors(report), c.stops);
        EXPECT_EQ(Bytes(report, report + 6), c.stop);
        std::memset(report, 0, sizeof(report));
        EXPECT_EQ(thread->InitMotors(report), c.inits);
        EXPECT_EQ(Bytes(report, report + 6), c.init);
        std::memset(report, 0, sizeof(report));
        EXPECT_EQ(thread->SetMotors(report, 0x12, 0x34), c.sets);
        EXPECT_EQ(Bytes(report, report + 6), c.set);
    }
    // The family itself drives no motors.
    CRumbleSimThread plain(&device);
    BYTE report[65] = {};
    EXPECT_FALSE(plain.StopMotors(report));
    EXPECT_FALSE(plain.InitMotors(report));
    EXPECT_FALSE(plain.SetMotors(report, 1, 2));
    EXPECT_EQ(Bytes(report, report + 65), Bytes(65, 0));
}

// ---- the reports when a thread ends

TEST_F(FamilyTicks, EachFamilySendsItsStopReportLast) {
    struct Case {
        const char* name;
        USHORT product;
        std::function<std::unique_ptr<CSimThread>(CVDevice*)> make;
        // With byte 0, which takes the report id.
        Bytes stop;
        // Deleted while running instead of stopped first.
        bool deleteOnly;
    };
    auto wheel = [](CVDevice* d) { return std::make_unique<CWheelSimThread>(d); };
    auto joystick = [](CVDevice* d) { return std::make_unique<CJoystickSimThread>(d); };
    auto flight = [](CVDevice* d) { return std::make_unique<CNorvathSimThread>(d); };
    const Case cases[] = {
        {"wheel", 0xB10F, wheel, {0, 0xF3}, false},
        {"joystick", 0xB106, joystick, {0, 0xF3}, false},
        {"flight system: all zero", 0xB108, flight, {}, false},
        {"rumble B101",
         0xB101,
         [](CVDevice* d) { return MakeRumble(0xB101, d); },
         {0, 0xF3},
         false},
        {"rumble B104 deleted",
         0xB104,
         [](CVDevice* d) { return MakeRumble(0xB104, d); },
         {0x03, 0x42},
         true},
        {"rumble B111 deleted",
         0xB111,
         [](CVDevice* d) { return MakeRumble(0xB111, d); },
         {0, 0xF3},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig = Open(c.product);
        rig.device->Put(0, new FixedForce(40, 40, 1));
        auto thread = c.make(rig.device.get());
        ASSERT_EQ(thread->Start(), 0u);
        // Some forces first.
        ASSERT_TRUE(rig.joystick->WaitForOutputReports(1, 2s));
        if (c.deleteOnly)
            thread.reset();
        else
            EXPECT_EQ(thread->Stop(), 0u);
        EXPECT_FALSE(thread && thread->IsRunning());
        Bytes expected(65, 0);
        std::copy(c.stop.begin(), c.stop.end(), expected.begin());
        expected[0] = rig.Id();
        EXPECT_EQ(Hex(rig.Last(expected)), Hex(expected));
    }
}

// The first tick counts from Start; later ticks from the previous one.
TEST_F(FamilyTicks, EffectsAreUpdatedWithTheTimeSinceThePreviousTick) {
    Rig rig = Open(0xB10F);
    auto* force = new FixedForce(0, 0, 1);
    rig.device->Put(0, force);
    CWheelSimThread thread(rig.device.get());
    thread.Tick();
    thread.Tick(); // idle: sleeps about 8 ms
    const DWORD before = force->lastElapsed;
    Sleep(30);
    thread.Tick();
    EXPECT_EQ(force->updates, 3);
    EXPECT_GE(before, 5u);
    EXPECT_GE(force->lastElapsed, 25u);
    EXPECT_LT(force->lastElapsed, 5000u);
}

}  // namespace family_tick_test
