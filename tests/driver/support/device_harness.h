#pragma once

// A model's effect driver, made through the class factory, over a simulated
// joystick of that model: what the device receives is read back as the new
// output reports since the last look.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "driver/com_server.h"
#include "driver/ffdrv.h"
#include "driver/vdevice.h"
#include "global_data_test_support.h"
#include "support/sim_system.h"

namespace krff::test {

using Report = std::vector<BYTE>;

// A report of the given length: the bytes from byte 0 on, zeros after them.
inline Report MakeReport(std::initializer_list<BYTE> bytes, std::size_t length) {
    Report report(length, 0);
    std::size_t i = 0;
    for (BYTE b : bytes)
        report[i++] = b;
    return report;
}

// Little-endian 32-bit words, as escape commands carry them.
inline std::vector<BYTE> Words(std::initializer_list<DWORD> words) {
    std::vector<BYTE> bytes(words.size() * 4);
    std::size_t at = 0;
    for (DWORD w : words) {
        std::memcpy(bytes.data() + at, &w, 4);
        at += 4;
    }
    return bytes;
}

inline std::string Dump(const Report& report) {
    std::string text;
    char hex[4];
    std::size_t last = report.size();
    while (last > 1 && report[last - 1] == 0)
        --last;
    for (std::size_t i = 0; i < last; ++i) {
        snprintf(hex, sizeof(hex), "%02X ", report[i]);
        text += hex;
    }
    return text + "(" + std::to_string(report.size()) + " bytes)";
}

inline std::string Dump(const std::vector<Report>& reports) {
    std::string text;
    for (const Report& report : reports)
        text += "\n  " + Dump(report);
    return text;
}

inline CFFDrv* MakeEffectDriver(const CLSID& classId) {
    IClassFactory* factory = nullptr;
    if (ServerGetClassObject(classId, IID_IClassFactory, reinterpret_cast<void**>(&factory)) !=
        S_OK)
        return nullptr;
    IDirectInputEffectDriver* driver = nullptr;
    factory->CreateInstance(nullptr, IID_IDirectInputEffectDriver,
                            reinterpret_cast<void**>(&driver));
    factory->Release();
    return static_cast<CFFDrv*>(driver);
}

// Reads the device's output reports in steps: each step returns what arrived
// since the previous one, by default with a report that repeats the one before
// it left out (periodic refreshes and the flight system's doubled first
// report).
class OutputReader {
public:
    // Without collapse every report counts, repeats included.
    explicit OutputReader(const SimulatedJoystick& joystick, bool collapse = true)
        : joystick_(joystick), collapse_(collapse) {}

    // Waits until `count` new distinct reports arrived (or 5 s passed), then a
    // little longer for any that should not come, and returns them all.
    std::vector<Report> Take(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (Distinct().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(count ? 40 : 60));
        std::vector<Report> result = Distinct();
        seen_ = joystick_.OutputReports().size();
        return result;
    }

    // Waits (at most 5 s) until no report arrived for a while, and forgets
    // what arrived meanwhile.
    void Settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!Take(0).empty() && std::chrono::steady_clock::now() < deadline) {
        }
    }

    // Every report so far, refreshes included.
    std::vector<Report> All() const {
        std::vector<Report> all;
        for (const RecordedReport& r : joystick_.OutputReports())
            all.push_back(r.bytes);
        return all;
    }

private:
    std::vector<Report> Distinct() const {
        const std::vector<RecordedReport> reports = joystick_.OutputReports();
        std::vector<Report> result;
        const Report* previous =
            seen_ > 0 && seen_ <= reports.size() ? &reports[seen_ - 1].bytes : nullptr;
        for (std::size_t i = seen_; i < reports.size(); ++i) {
            if (!collapse_ || !previous || reports[i].bytes != *previous)
                result.push_back(reports[i].bytes);
            previous = &reports[i].bytes;
        }
        return result;
    }

    const SimulatedJoystick& joystick_;
    const bool collapse_;
    std::size_t seen_ = 0;
};

// The model's force curve for a magnitude 0..127 at effective gain g over
// threshold t, computed here from its definition.
inline int CurveOf(int magnitude, unsigned g, unsigned t) {
    if (g <= t) return magnitude;
    const double e = 1.0 + 3.0 * (g - t) / (15000.0 - t);
    return static_cast<int>(std::pow(magnitude / 127.0, 1.0 / e) * 127.0 + 0.5);
}

// A force sum through the gains of a model: scaled below the threshold,
// shaped by the curve above it.
inline int ThroughGains(int sum, unsigned g, unsigned t) {
    if (g < t) return static_cast<int>(std::lround(static_cast<double>(sum) * g / t));
    if (g == t) return sum;
    const int v = sum > 127 ? 127 : sum < -127 ? -127 : sum;
    return v >= 0 ? CurveOf(v, g, t) : -CurveOf(-v, g, t);
}

constexpr DWORD kXAxis = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(0);
constexpr DWORD kYAxis = DIDFT_ABSAXIS | DIDFT_MAKEINSTANCE(1);

// One effect's DirectInput parameters: host forces pull east (polar 90
// degrees, so only X), conditions act on the X axis alone.
struct EffectParams {
    DWORD axes[2] = {kXAxis, kYAxis};
    LONG direction[2] = {9000, 0};
    DICONSTANTFORCE constant{};
    DIRAMPFORCE ramp{};
    DIPERIODIC periodic{};
    LONG samples[2] = {5000, -5000};
    DICUSTOMFORCE custom{};
    DICONDITION condition{};
    DIEFFECT effect{};

    explicit EffectParams(DWORD type) {
        effect.dwSize = sizeof(DIEFFECT);
        effect.dwDuration = INFINITE;
        effect.dwGain = 10000;
        effect.dwTriggerButton = DIEB_NOTRIGGER;
        effect.rgdwAxes = axes;
        effect.rglDirection = direction;
        if (type >= 7 && type <= 10) {
            effect.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTIDS;
            effect.cAxes = 1;
            direction[0] = 1;
            condition.lPositiveCoefficient = 10000;
            condition.lNegativeCoefficient = -10000;
            condition.dwPositiveSaturation = 10000;
            condition.dwNegativeSaturation = 10000;
            SetBlock(&condition, sizeof(condition));
            return;
        }
        effect.dwFlags = DIEFF_POLAR | DIEFF_OBJECTIDS;
        effect.cAxes = 2;
        switch (type) {
        case 0:
            constant.lMagnitude = 10000;
            SetBlock(&constant, sizeof(constant));
            break;
        case 1:
            ramp.lStart = ramp.lEnd = 8000;
            SetBlock(&ramp, sizeof(ramp));
            break;
        case 256:
            custom.cChannels = 1;
            custom.dwSamplePeriod = 10000;
            custom.cSamples = 2;
            custom.rglForceData = samples;
            SetBlock(&custom, sizeof(custom));
            break;
        default:
            // A still phase a quarter turn in: the waveform stands at index 64.
            periodic.dwMagnitude = 10000;
            periodic.dwPhase = 9000;
            periodic.dwPeriod = INFINITE;
            SetBlock(&periodic, sizeof(periodic));
            break;
        }
    }

    void SetBlock(void* block, DWORD size) {
        effect.cbTypeSpecificParams = size;
        effect.lpvTypeSpecificParams = block;
    }

    // The update each case makes: half the strength (the rumble spring moves
    // its offset instead).
    void Weaken(bool rumbleSpring) {
        constant.lMagnitude = 5000;
        ramp.lStart = ramp.lEnd = 4000;
        periodic.dwMagnitude = 5000;
        samples[0] = 2500;
        if (rumbleSpring) {
            condition.lOffset = 5000;
        } else {
            condition.lPositiveCoefficient = 5000;
            condition.lNegativeCoefficient = -5000;
        }
    }
};

} // namespace krff::test
