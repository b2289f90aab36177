// The driver's escape commands and the RPM LED bar of the wheel that has one.

#include "driver/escape.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "driver/device_id_registry.h"
#include "driver/sim_thread.h"
#include "driver/tarnic_thread.h"
#include "driver/vdevice.h"
#include "driver/vdevice_models.h"

namespace {

constexpr DWORD kVersion = 1;
constexpr DWORD kRpmLedsSize = 20;
constexpr DWORD kStatusSize = 12;
constexpr DWORD kThresholdsMinSize = 16;
constexpr DWORD kThresholdsHeader = 12;
constexpr DWORD kInfoSize = 8;
constexpr DWORD kInfoBytes = 2;
constexpr DWORD kRedLine = 7;

template <class Value>
Value ReadAt(const BYTE* bytes, DWORD offset) {
    Value value{};
    std::memcpy(&value, bytes + offset, sizeof(value));
    return value;
}

// Every command's in-buffer starts with its size and version 1.
bool HeaderIs(const BYTE* in, DWORD size) {
    return ReadAt<DWORD>(in, 4) == kVersion && ReadAt<DWORD>(in, 0) == size;
}

} // namespace

std::optional<BYTE> RpmLedBlink::Step(DWORD now) {
    std::lock_guard<std::mutex> lock(lock_);
    if (!started_) {
        started_ = true;
        lastToggle_ = now;
    }
    if (now - lastToggle_ <= kTogglePeriodMs) return std::nullopt;
    lastToggle_ = now;
    lit_ = !lit_;
    return lit_ ? kAllOn : kAllOff;
}

RpmLedBlink& ProcessRpmLedBlink() {
    static RpmLedBlink blink;
    return blink;
}

BYTE RpmLedMask(DWORD level) {
    static constexpr BYTE kMasks[] = {0x00, 0x01, 0x03, 0x07, 0x0F, 0x1F, 0x1F, 0x1F};
    return level < sizeof(kMasks) ? kMasks[level] : 0x00;
}

HRESULT CVDevice::Escape(DWORD, DIEFFESCAPE* escape) {
    CVDeviceLock lock(*this);
    if (!escape) return E_POINTER;
    const auto* in = static_cast<const BYTE*>(escape->lpvInBuffer);
    const DWORD inSize = escape->cbInBuffer;
    switch (escape->dwCommand) {
    case 0:
        if (!in) return S_FALSE;
        if (inSize != kRpmLedsSize || !HeaderIs(in, kRpmLedsSize)) return S_FALSE;
        return SetRpmLeds(ReadAt<float>(in, 8), ReadAt<float>(in, 12), ReadAt<float>(in, 16));
    case 1: {
        if (inSize != kStatusSize) return S_FALSE;
        if (!in) return E_POINTER;
        if (!HeaderIs(in, kStatusSize)) return S_FALSE;
        // The value is handed back: without room for it nothing is stored.
        if (!escape->lpvOutBuffer) return E_POINTER;
        if (escape->cbOutBuffer < sizeof(DWORD)) return S_FALSE;
        const DWORD value = ReadAt<DWORD>(in, 8);
        SetStatusValue(value);
        std::memcpy(escape->lpvOutBuffer, &value, sizeof(value));
        escape->cbOutBuffer = sizeof(value);
        return S_OK;
    }
    case 2: {
        if (inSize < kThresholdsMinSize) return S_FALSE;
        if (!in) return S_FALSE;
        if (ReadAt<DWORD>(in, 4) != kVersion || ReadAt<DWORD>(in, 0) < kThresholdsMinSize)
            return S_FALSE;
        const BYTE selector = in[8];
        const BYTE count = in[9];
        if (inSize < kThresholdsHeader + 4u * count) return S_FALSE;
        std::vector<std::uint32_t> values(count);
        for (DWORD i = 0; i < count; ++i)
            values[i] = ReadAt<DWORD>(in, kThresholdsHeader + 4 * i);
        return WriteDeviceValues(selector, count, values) ? S_OK : S_FALSE;
    }
    case 3:
        if (inSize != kInfoSize) return S_FALSE;
        if (!in) return E_POINTER;
        if (!HeaderIs(in, kInfoSize)) return S_FALSE;
        if (!escape->lpvOutBuffer) return E_POINTER;
        if (escape->cbOutBuffer != kInfoBytes) return S_FALSE;
        return ReadDeviceValue(static_cast<BYTE*>(escape->lpvOutBuffer)) ? S_OK : S_FALSE;
    default: return E_FAIL;
    }
}

// Runs under the device mutex (Escape).
HRESULT CVArdwinWheelDevice::SetRpmLeds(float value, float low, float high) {
    CSimThread* thread = simThread_;
    if (!thread) return E_FAIL;
    if (!std::isfinite(value) || !std::isfinite(low) || !std::isfinite(high)) return S_FALSE;

    const auto queue = [thread](BYTE mask) {
        BYTE report[CSimThread::kMinReportBuffer] = {0xF8, 0x12, mask};
        // A full ring drops it; the level is kept all the same.
        thread->QueueReport(report, sizeof(report));
    };

    if (low > value) {
        queue(RpmLedMask(0));
        rpmLedLevel_ = 0;
        return S_OK;
    }
    if (value >= high) {
        if (rpmLedLevel_ != kRedLine) {
            queue(RpmLedMask(kRedLine));
            rpmLedLevel_ = kRedLine;
        }
        if (const std::optional<BYTE> toggle = ProcessRpmLedBlink().Step(GetTickCount()))
            queue(*toggle);
        return S_OK;
    }
    // low <= value < high: the steps 1 to 6. The quotient of finite numbers
    // may still be out of range (or not a number) when a difference
    // overflows, so it is bounded before it becomes an integer.
    const float f = (value - low) / (high - low);
    float scaled = f * -6.0f;
    if (!(scaled >= -7.0f)) scaled = -7.0f;
    if (scaled > 1.0f) scaled = 1.0f;
    const int level = 1 - static_cast<int>(scaled);
    if (level < 1 || level > 6 || static_cast<DWORD>(level) == rpmLedLevel_) return S_OK;
    queue(RpmLedMask(static_cast<DWORD>(level)));
    rpmLedLevel_ = static_cast<DWORD>(level);
    return S_OK;
}

bool CVArdwinWheelDevice::ReadDeviceValue(BYTE out[2]) {
    if (!out) return false;
    return g_deviceIdRegistry.GetInfoBytes(registryId_.load(), out);
}

bool CVArdwinWheelDevice::WriteDeviceValues(BYTE selector, BYTE count,
                                            const std::vector<std::uint32_t>& values) {
    // The thresholds travel to the wheel through the library bridge, which
    // sends them once the wheel is found; until then nothing reaches it and
    // the command still counts as taken.
    std::unique_ptr<TarnicThread::LedThresholds> payload;
    try {
        payload.reset(new TarnicThread::LedThresholds{selector, count, values});
    } catch (const std::bad_alloc&) {
        return false;
    }
    PostTarnicCommand(TarnicThread::kLedThresholds, registryId_.load(), std::move(payload));
    return true;
}
