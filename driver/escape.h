#pragma once

// The red-line blink of the RPM LED bar, one for every device of the process.

#include <windows.h>

#include <mutex>
#include <optional>

class RpmLedBlink {
public:
    // The LEDs change between all on and all off on the first call more than
    // this long after the last change.
    static constexpr DWORD kTogglePeriodMs = 150;
    static constexpr BYTE kAllOn = 0x1F;
    static constexpr BYTE kAllOff = 0x00;

    // One red-line call at a tick count: the mask to send when the LEDs
    // toggle now, else nothing. The first call of the process starts the clock.
    std::optional<BYTE> Step(DWORD now);

private:
    std::mutex lock_;
    bool lit_ = true;
    bool started_ = false;
    DWORD lastToggle_ = 0;
};

// Shared by every wheel of the process.
RpmLedBlink& ProcessRpmLedBlink();

// The mask of an RPM LED level 0..7 (bits 0-4 are the five LEDs); the red
// line, 7, starts all on.
BYTE RpmLedMask(DWORD level);
