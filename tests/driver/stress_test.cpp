// One device under load from every side at once: several application threads
// download, start, update, stop and destroy effects while the device's
// simulation thread plays them, and another thread closes and opens the
// device again, as the library bridge does on removal and arrival, switches
// force off and on, and stalls the device for a while. Afterwards nothing
// plays, the device is left without force, nothing leaked and nothing hung.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/com_server.h"
#include "driver/ffdrv.h"
#include "driver/global_data.h"
#include "driver/native_effects.h"
#include "driver/sim_thread.h"
#include "driver/vdevice.h"
#include "support/device_harness.h"
#include "support/sim_system.h"

// Named, not anonymous: the test files are compiled together in batches.
namespace stress_test {

using krff::test::EffectParams;
using krff::test::Report;
using krff::test::SimulatedJoystick;
using krff::test::SimulatedJoystickSetup;
using krff::test::SimulatedSystem;
using namespace std::chrono_literals;

enum class Family { Joystick, Wheel, Rumble };

struct StressModel {
    const char* name;
    const CLSID* classId;
    WORD productId;
    Family family;
};

void PrintTo(const StressModel& model, std::ostream* out) {
    *out << model.name;
}

const StressModel kStressModels[] = {
    {"HiResWheel", &CLSID_KRMarnow, 0xB10C, Family::Wheel},
    {"HiResJoystick", &CLSID_KRDrennick, 0xB106, Family::Joystick},
    {"Rumble", &CLSID_KRToraval, 0xB101, Family::Rumble},
};

// What the device plays, replayed from the reports it received: the loaded
// condition slots and whether a force is on.
struct PlayedState {
    bool slots[CSimThread::kDeviceSlots] = {};
    bool force = false;

    void Apply(const Report& report, Family family) {
        const BYTE kind = report.size() > 5 ? report[1] : 0;
        // The stop report of every family here, the rumble's motors off too.
        if (kind == 0xF3) {
            *this = PlayedState{};
            return;
        }
        if (family == Family::Rumble) {
            if (kind == 0x51) force = report[3] != 0 || report[5] != 0;
            return;
        }
        for (DWORD slot = 0; slot < CSimThread::kDeviceSlots; ++slot) {
            if (kind == SlotLoadByte(slot)) slots[slot] = true;
            if (kind == SlotStopByte(slot)) slots[slot] = false;
        }
        const BYTE forceKind = family == Family::Wheel ? 0x11 : 0x51;
        const BYTE noForceKind = family == Family::Wheel ? 0x13 : 0x53;
        if (kind == forceKind)
            force = report[3] != 0x80 || (family == Family::Joystick && report[4] != 0x80);
        if (kind == noForceKind) force = false;
    }

    bool Silent() const { return !force && !slots[0] && !slots[1] && !slots[2]; }

    static PlayedState Of(const SimulatedJoystick& joystick, Family family) {
        PlayedState state;
        for (const krff::test::RecordedReport& r : joystick.OutputReports())
            state.Apply(r.bytes, family);
        return state;
    }
};

LONG ObjectCount() {
    return InterlockedCompareExchange(&g_objectCount, 0, 0);
}

constexpr DWORD kAllParams = DIEP_DURATION | DIEP_GAIN | DIEP_TRIGGERBUTTON | DIEP_AXES |
                             DIEP_DIRECTION | DIEP_TYPESPECIFICPARAMS | DIEP_STARTDELAY;
// Constant, ramp, sine, spring, damper and friction.
constexpr DWORD kTypes[] = {0, 1, 3, 7, 8, 10};

// Gives the effect of the type a random shape: conditions on X, Y or both
// axes, a start delay now and then, some endless and some short. (The
// parameters point into themselves, so they are shaped where they live.)
void Randomise(EffectParams& params, DWORD type, std::mt19937& rng) {
    if (type >= 7) {
        switch (rng() % 3) {
        case 0: break;
        case 1: params.axes[0] = krff::test::kYAxis; break;
        default:
            params.effect.cAxes = 2;
            params.direction[0] = static_cast<LONG>(rng() % 3) - 1;
            params.direction[1] = static_cast<LONG>(rng() % 3) - 1;
            break;
        }
        const LONG coefficient = 2000 + static_cast<LONG>(rng() % 8000);
        params.condition.lPositiveCoefficient = coefficient;
        params.condition.lNegativeCoefficient = -coefficient;
    }
    if (rng() % 4 == 0) params.effect.dwStartDelay = (rng() % 40) * 1000;
    if (rng() % 3 == 0) params.effect.dwDuration = (20 + rng() % 200) * 1000;
}

// One application thread: a fixed number of random effect operations on the
// effects it made, then it destroys what it still holds.
void PlayAtRandom(CFFDrv* driver, DWORD id, unsigned seed, int operations) {
    std::mt19937 rng(seed);
    std::vector<std::pair<DWORD, DWORD>> effects; // handle, type
    auto any = [&] { return effects[rng() % effects.size()]; };
    for (int op = 0; op < operations; ++op) {
        const unsigned choice = rng() % 20;
        if (effects.empty() || (choice < 5 && effects.size() < 5)) {
            const DWORD type = kTypes[rng() % std::size(kTypes)];
            EffectParams params(type);
            Randomise(params, type, rng);
            DWORD handle = 0;
            const DWORD flags = kAllParams | (rng() % 2 ? DIEP_START : 0);
            // Full, or force switched off: no handle.
            if (SUCCEEDED(driver->DownloadEffect(id, type, &handle, &params.effect, flags)) &&
                handle != 0)
                effects.emplace_back(handle, type);
        } else if (choice < 8) {
            driver->StartEffect(id, any().first, 0, rng() % 2 ? 1 : INFINITE);
        } else if (choice < 11) {
            auto [handle, type] = any();
            EffectParams params(type);
            Randomise(params, type, rng);
            params.Weaken(false);
            driver->DownloadEffect(id, type, &handle, &params.effect,
                                   DIEP_TYPESPECIFICPARAMS | (rng() % 2 ? DIEP_START : 0));
        } else if (choice < 14) {
            driver->StopEffect(id, any().first);
        } else if (choice < 16) {
            const std::size_t at = rng() % effects.size();
            driver->DestroyEffect(id, effects[at].first);
            effects.erase(effects.begin() + static_cast<std::ptrdiff_t>(at));
        } else if (choice < 18) {
            DWORD status = 0;
            driver->GetEffectStatus(id, any().first, &status);
            DIDEVICESTATE state{};
            state.dwSize = sizeof(state);
            driver->GetForceFeedbackState(id, &state);
            if (rng() % 8 == 0) driver->SendForceFeedbackCommand(id, DISFFC_STOPALL);
        } else {
            // Lets what plays play for a few ticks.
            Sleep(10 + rng() % 20);
        }
        Sleep(1 + rng() % 3);
    }
    for (const auto& [handle, type] : effects)
        driver->DestroyEffect(id, handle);
}

// The bridge's part and the device's: the device closed and opened again,
// force switched off and on through the shared block, and the device stalled
// for a while, so that the ring fills; the device ends open, with force on.
void DisturbAtRandom(CVDevice* device, SimulatedJoystick* joystick, DWORD id, unsigned seed,
                     int cycles) {
    std::mt19937 rng(seed);
    for (int cycle = 0; cycle < cycles; ++cycle) {
        Sleep(20 + rng() % 60);
        switch (rng() % 3) {
        case 0:
            device->GetSettings()->SetForceEnabled(0, 0, 1);
            Sleep(rng() % 30);
            device->GetSettings()->SetForceEnabled(1, 0, 1);
            break;
        case 1:
            // Shorter than the second after which a write is given up.
            joystick->SetStalled(true);
            Sleep(100 + rng() % 300);
            joystick->SetStalled(false);
            break;
        default:
            device->Close();
            Sleep(rng() % 20);
            device->Init(id);
            break;
        }
    }
}

// Runs the jobs on threads of their own; a job that does not end within the
// limit is a hang, which ends the process, as nothing else could.
void RunAll(std::vector<std::function<void()>> jobs, std::chrono::seconds limit) {
    std::atomic<std::size_t> done{0};
    std::vector<std::thread> threads;
    for (auto& job : jobs)
        threads.emplace_back([&done, job = std::move(job)] {
            job();
            ++done;
        });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (done < threads.size()) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::fprintf(stderr, "stress: %zu of %zu threads hung\n", threads.size() - done.load(),
                         threads.size());
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
        std::this_thread::sleep_for(5ms);
    }
    for (std::thread& t : threads)
        t.join();
}

class DriverStress : public ::testing::TestWithParam<StressModel> {
protected:
    void SetUp() override { DriverProcessAttach(GetModuleHandleW(nullptr)); }
};

TEST_P(DriverStress, NothingStaysOnTheDeviceLeaksOrHangs) {
    const StressModel& model = GetParam();
    constexpr DWORD kId = 5;
    constexpr int kAppThreads = 4;
    constexpr int kOperations = 400;
    constexpr int kDisturbances = 20;
    const LONG objectsBefore = ObjectCount();
    {
        SimulatedSystem system;
        SimulatedJoystickSetup setup;
        setup.joystickId = kId;
        setup.productId = model.productId;
        setup.containerId = GUID{0x57E55000u + model.productId, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
        SimulatedJoystick& joystick = system.Add(setup);

        CFFDrv* driver = krff::test::MakeEffectDriver(*model.classId);
        ASSERT_NE(driver, nullptr);
        ASSERT_EQ(driver->DeviceID(0x800, kId, 1, 0, nullptr), S_OK);
        CVDevice* device = driver->Device(kId);
        ASSERT_NE(device, nullptr);
        device->GetSettings()->SetForceEnabled(1, 0, 1);
        ASSERT_EQ(driver->SetGain(kId, 10000), S_OK);

        const unsigned seed = static_cast<unsigned>(GetTickCount());
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<std::function<void()>> jobs;
        for (int t = 0; t < kAppThreads; ++t)
            jobs.emplace_back([=] { PlayAtRandom(driver, kId, seed + t, kOperations); });
        jobs.emplace_back([&, device, seed] {
            DisturbAtRandom(device, &joystick, kId, seed + 100, kDisturbances);
        });
        RunAll(std::move(jobs), 120s);

        // Every effect is gone, and the device comes to rest without force.
        DIDEVICESTATE state{};
        state.dwSize = sizeof(state);
        ASSERT_EQ(driver->GetForceFeedbackState(kId, &state), S_OK);
        EXPECT_EQ(state.dwLoad, 0u);
        EXPECT_NE(state.dwState & DIGFFS_EMPTY, 0u);
        EXPECT_NE(state.dwState & DIGFFS_STOPPED, 0u);
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!PlayedState::Of(joystick, model.family).Silent() &&
               std::chrono::steady_clock::now() < deadline)
            Sleep(10);
        const PlayedState rest = PlayedState::Of(joystick, model.family);
        EXPECT_TRUE(rest.Silent()) << "force " << rest.force << ", slots " << rest.slots[0]
                                   << rest.slots[1] << rest.slots[2];

        // Closed for good: the stop report comes last.
        ASSERT_EQ(driver->DeviceID(0x800, kId, 0, 0, nullptr), S_OK);
        const std::vector<krff::test::RecordedReport> all = joystick.OutputReports();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().bytes, krff::test::MakeReport({0x00, 0xF3}, 65))
            << krff::test::Dump(all.back().bytes);
        EXPECT_EQ(driver->Release(), 0u);
        EXPECT_EQ(system.OpenHandles(), 0);
        EXPECT_EQ(system.LiveDirectInputObjects(), 0);
    }
    EXPECT_EQ(ObjectCount(), objectsBefore);
}

INSTANTIATE_TEST_SUITE_P(Models, DriverStress, ::testing::ValuesIn(kStressModels),
                         [](const ::testing::TestParamInfo<StressModel>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace stress_test
