#pragma once

// A simulated force-feedback joystick or wheel: what DirectInput, SetupAPI and
// HID report about it, and its HID handle, a message-mode named pipe served by
// a thread of the simulation. Every output report the driver writes is kept
// with its arrival time; input reports are fed to the driver's reads.

#include "driver/driver_system.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace krff::test {

struct SimulatedAxis {
    USHORT bitSize = 16;
    LONG logicalMin = 0;
    // As the HID parser reports it: a one-byte maximum of 0xFF reads -1.
    LONG logicalMax = 65535;
};

struct SimulatedCalibration {
    LONG min;
    LONG center;
    LONG max;
};

// What the joystick is. The input report is laid out as: report id, X, Y (each
// in whole bytes of its bit size), the button bits, then the vendor-page bits.
struct SimulatedJoystickSetup {
    WORD joystickId = 0;
    USHORT vendorId = 0x7F3D;
    USHORT productId = 0xB10F;
    USHORT versionNumber = 0x0100;
    // Empty: made from the ids and the joystick id.
    std::wstring hidPath;
    std::optional<GUID> containerId;
    bool forceFeedback = true;
    bool gameController = true;
    // A device DirectInput remembers but that is not plugged in.
    bool present = true;
    // CreateFileW of the HID path fails with this error when not 0.
    DWORD openError = 0;
    bool attributesFail = false;
    bool preparsedDataFail = false;

    BYTE inputReportId = 0;
    USHORT inputReportLength = 0; // 0: the smallest that holds the layout
    USHORT outputReportLength = 65;
    USHORT featureReportLength = 2;
    SimulatedAxis x;
    SimulatedAxis y;
    USHORT buttons = 12;
    USHORT vendorButtons = 0;
    std::optional<SimulatedCalibration> calibrationX;
    std::optional<SimulatedCalibration> calibrationY;
};

struct RecordedReport {
    std::vector<BYTE> bytes;
    // Since the simulation was made.
    std::chrono::steady_clock::duration time;
};

class SimulatedJoystick {
public:
    SimulatedJoystick(const SimulatedJoystickSetup& setup,
                      std::chrono::steady_clock::time_point epoch);
    SimulatedJoystick(const SimulatedJoystick&) = delete;
    SimulatedJoystick& operator=(const SimulatedJoystick&) = delete;
    ~SimulatedJoystick();

    const SimulatedJoystickSetup& Setup() const { return setup_; }
    const GUID& InstanceGuid() const { return instanceGuid_; }
    const GUID& ProductGuid() const { return productGuid_; }
    const std::wstring& HidPath() const { return setup_.hidPath; }
    // The HID path in UTF-8, as the library names the device's paths.
    std::string LibraryPath() const;
    HIDP_CAPS Caps() const;

    // An input report of the device's layout: axis values and the pressed
    // buttons (1-based; page-9 buttons first, then the vendor-page ones).
    std::vector<BYTE> MakeInputReport(ULONG xValue, ULONG yValue,
                                      const std::vector<USHORT>& pressed,
                                      const std::vector<USHORT>& vendorPressed = {}) const;

    // Feeds one input report to the newest open handle; false when none is open.
    bool SendInputReport(const std::vector<BYTE>& report);

    // Every output report written so far, in order of arrival.
    std::vector<RecordedReport> OutputReports() const;
    // Waits until at least count output reports arrived; false on time-out.
    bool WaitForOutputReports(std::size_t count, std::chrono::milliseconds timeout) const;
    std::vector<std::vector<BYTE>> FeatureReports() const;
    // Input reads the driver started on the device's handles so far: the
    // wheel starts its next read once it has handled a report.
    std::size_t ReadsStarted() const;
    // Waits until at least count reads were started; false on time-out.
    bool WaitForReadsStarted(std::size_t count, std::chrono::milliseconds timeout) const;

    // A stalled device takes no output report: writes stay pending until it
    // is resumed or they are cancelled. A stall holds for every write made
    // after the call.
    void SetStalled(bool stalled);

    // Unplugs the device: its open handles break and it cannot be opened.
    void Unplug();
    // Plugs it in again: it can be opened.
    void Plug();
    // The joystick id DirectInput gives it, the setup's until changed: a
    // device that comes back may get another id, and its old id another
    // device.
    WORD JoystickId() const { return joystickId_.load(); }
    void SetJoystickId(WORD id) { joystickId_.store(id); }

    // ---- used by the substitute system
    // Opens a new handle: the client end of a fresh pipe instance whose server
    // end a thread of this device serves. INVALID_HANDLE_VALUE and the last
    // error set when the device cannot be opened.
    HANDLE Open(DWORD access, DWORD share, DWORD flags);
    void RecordFeatureReport(const BYTE* report, ULONG length);
    void NoteReadStarted();
    bool IsPlugged() const;

    // Layout of the input report.
    struct Layout {
        ULONG xOffset, xBytes, yOffset, yBytes, buttonOffset, vendorOffset, length;
    };
    const Layout& ReportLayout() const { return layout_; }

private:
    class Connection;

    void Record(std::vector<BYTE> bytes);

    SimulatedJoystickSetup setup_;
    GUID instanceGuid_{};
    GUID productGuid_{};
    Layout layout_{};
    std::chrono::steady_clock::time_point epoch_;

    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::vector<RecordedReport> outputs_;
    std::vector<std::vector<BYTE>> features_;
    std::size_t readsStarted_ = 0;
    std::vector<std::unique_ptr<Connection>> connections_;
    bool plugged_ = true;
    std::atomic<WORD> joystickId_;
    std::atomic<bool> stalled_{false};
    unsigned pipeSerial_ = 0;
};

} // namespace krff::test
