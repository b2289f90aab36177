// The cost of one simulation tick of a wheel with 0 (the empty tick), 1, 16
// and 64 playing effects of mixed types: host-computed constant, ramp and
// periodic forces, host-simulated springs and dampers, and native springs and
// dampers competing for the device's three force slots. The device I/O is
// taken out (writes succeed at once, the idle rest is skipped), so what is
// timed is the tick's own work: the pass under the device mutex, the slot
// assignment, gains and force curve, the report and the drain of the ring.

#include <benchmark/benchmark.h>

#include <windows.h>

#include <cstdint>
#include <memory>

#include "driver/family_sim_threads.h"
#include "driver/model_settings.h"
#include "driver/native_effects.h"
#include "driver/simulated_effects.h"
#include "driver/vdevice.h"

namespace {

constexpr std::uint16_t kProduct = 0xB10D;

// A wheel of one model with no joystick behind it.
class BenchDevice final : public CVDevice {
public:
    BenchDevice() { OpenModelSettings(new CRestowGlobalData, 0x7F3D0000u | kProduct); }
    ~BenchDevice() override { Clear(); }
    WORD GetInputReportLength() override { return 16; }
    WORD GetOutputReportLength() override { return 65; }
    void Put(DWORD slot, CEffect* effect) {
        CVDeviceLock lock(*this);
        effects_[slot] = effect;
    }
    void Clear() {
        CVDeviceLock lock(*this);
        for (CEffect*& effect : effects_) {
            delete effect;
            effect = nullptr;
        }
    }
};

class BenchWheelThread final : public CWheelSimThread {
public:
    explicit BenchWheelThread(CVDevice* device) : CWheelSimThread(device) {}
    ~BenchWheelThread() override { Stop(); }
    bool WriteReport(BYTE* report, DWORD length) override {
        benchmark::DoNotOptimize(report);
        benchmark::DoNotOptimize(length);
        ++writes;
        return true;
    }
    std::uint64_t writes = 0;

protected:
    void IdleSleep() override {}
};

const std::int32_t kGainSource = 10000;

// Downloads and starts an effect as DirectInput would: one axis, endless.
template <class Effect, class Block>
CEffect* Started(CSimThread* thread, const Block& block, LONG direction = 9000) {
    auto* effect = new Effect;
    effect->SetSimThread(thread);
    effect->SetGainSource(&kGainSource);
    DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
    LONG directions[2] = {direction, 0};
    Block copy = block;
    DIEFFECT params{};
    params.dwSize = sizeof(params);
    params.dwFlags = DIEFF_POLAR | DIEFF_OBJECTOFFSETS;
    params.dwDuration = INFINITE;
    params.dwGain = 10000;
    params.dwTriggerButton = DIEB_NOTRIGGER;
    params.cAxes = 2;
    params.rgdwAxes = axes;
    params.rglDirection = directions;
    params.cbTypeSpecificParams = sizeof(copy);
    params.lpvTypeSpecificParams = &copy;
    effect->SetParameters(DIEP_DURATION | DIEP_GAIN | DIEP_TRIGGERBUTTON | DIEP_AXES |
                              DIEP_DIRECTION | DIEP_TYPESPECIFICPARAMS,
                          &params);
    effect->Start(0, INFINITE);
    return effect;
}

// The i-th effect of the mix.
CEffect* MixedEffect(CSimThread* thread, int i) {
    const LONG direction = 1000 * (i % 36);
    const DICONDITION condition{0, 2000 + 100 * i, -2000 - 100 * i, 10000, 10000, 0};
    const DIPERIODIC periodic{static_cast<DWORD>(3000 + 50 * i), 0, 0,
                              static_cast<DWORD>(50000 + 10000 * i)};
    switch (i % 8) {
    case 0: return Started<CConstantEffect>(thread, DICONSTANTFORCE{1000 + 100 * i}, direction);
    case 1: return Started<CSineEffect>(thread, periodic, direction);
    case 2: return Started<CHiResWheelSpringEffect>(thread, condition);
    case 3: return Started<CSquareEffect>(thread, periodic, direction);
    case 4: return Started<CRampEffect>(thread, DIRAMPFORCE{-2000, 2000}, direction);
    case 5: return Started<CHiResWheelDamperEffect>(thread, condition);
    case 6: return Started<CTriangleEffect>(thread, periodic, direction);
    default: return Started<CSimulatedDamperEffect>(thread, condition);
    }
}

void BM_WheelTick(benchmark::State& state) {
    BenchDevice device;
    auto thread = std::make_unique<BenchWheelThread>(&device);
    const int count = static_cast<int>(state.range(0));
    for (int i = 0; i < count; ++i)
        device.Put(static_cast<DWORD>(i), MixedEffect(thread.get(), i));
    for (auto _ : state)
        thread->Tick();
    state.counters["reports"] =
        benchmark::Counter(static_cast<double>(thread->writes), benchmark::Counter::kAvgIterations);
    device.Clear();
}

// 0 is the empty tick, the baseline of the others.
BENCHMARK(BM_WheelTick)->ArgName("effects")->Arg(0)->Arg(1)->Arg(16)->Arg(64);

} // namespace
