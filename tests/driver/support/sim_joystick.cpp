/*
 * Simulates a HID joystick with named pipes in place of its device handles: Open hands the caller
 * the client end of a new pipe and keeps the server end in a Connection, whose own thread reads
 * it. What the caller writes goes through Record into outputs_, where a test can copy it or wait
 * for it, and input reports travel the other way through SendInputReport. mutex_ guards the
 * connection list, the records and the plugged state. Serving threads take it as well, so a
 * connection that is still alive must be destroyed with the lock released. A stall is an atomic
 * flag plus a wake event in each connection.
 */
#include "support/sim_joystick.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

namespace krff::test {

namespace {

// Input reports wait in the pipe until the driver reads them; an output report
// is taken only by a read of the device, so a stalled device holds writes.
constexpr DWORD kPipeBuffer = 64 * 1024;
// Also the size of the read buffer: a longer message makes the read fail with ERROR_MORE_DATA,
// which ends the connection.
constexpr DWORD kLargestMessage = 4096;

// Rounds up to whole bytes: 12 bits give 19 / 8 = 2, and 0 bits give 0, so an absent field takes
// no room in the report.
ULONG BytesFor(USHORT bits) {
    return (bits + 7u) / 8u;
}

// The last two bytes carry a serial shared by all calls, so equal arguments still give different
// GUIDs until it wraps after 65536; serial 258 ends in the bytes 1, 2.
GUID MakeGuid(DWORD first, WORD second, WORD third) {
    static std::atomic<unsigned> serial{0};
    GUID id{};
    id.Data1 = first;
    id.Data2 = second;
    id.Data3 = third;
    for (int i = 0; i < 8; ++i)
        id.Data4[i] = static_cast<unsigned char>(0xA0 + i);
    const unsigned n = serial.fetch_add(1);
    id.Data4[6] = static_cast<unsigned char>(n >> 8);
    id.Data4[7] = static_cast<unsigned char>(n);
    return id;
}

// A manual-reset event that closes itself.
class Event {
public:
    Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (!handle_) throw std::runtime_error("CreateEventW failed");
    }
    ~Event() { CloseHandle(handle_); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// An auto-reset event: a signal set while nobody waits is kept for the next wait, which consumes
// it. A wake sent just before the serving thread starts to wait is therefore not lost.
class AutoEvent {
public:
    AutoEvent() : handle_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {
        if (!handle_) throw std::runtime_error("CreateEventW failed");
    }
    ~AutoEvent() { CloseHandle(handle_); }
    AutoEvent(const AutoEvent&) = delete;
    AutoEvent& operator=(const AutoEvent&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

} // namespace

// One open handle of the device: the server end of a pipe instance, read by
// a thread that records each message as an output report.
class SimulatedJoystick::Connection {
public:
    // Takes ownership of the server handle, which Break closes. The access and share modes are
    // kept only for the sharing check in Open.
    Connection(SimulatedJoystick& owner, HANDLE server, DWORD access, DWORD share)
        : owner_(owner), server_(server), access_(access), share_(share) {
        // Started in the body, once all the members that Serve uses have been built.
        thread_ = std::thread([this] { Serve(); });
    }
    ~Connection() { Break(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    DWORD Access() const { return access_; }
    DWORD Share() const { return share_; }
    bool Alive() const { return alive_.load(); }
    // Whether the serving thread has seen the stall and takes no report.
    bool Holding() const { return holding_.load() || !alive_.load(); }

    bool Send(const std::vector<BYTE>& report) {
        // Held for the whole write, so that Break cannot close the pipe under it and two senders
        // take turns.
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (!Alive() || server_ == INVALID_HANDLE_VALUE) return false;
        Event done;
        OVERLAPPED overlapped{};
        overlapped.hEvent = done.get();
        DWORD written = 0;
        if (!WriteFile(server_, report.data(), static_cast<DWORD>(report.size()), nullptr,
                       &overlapped) &&
            GetLastError() != ERROR_IO_PENDING)
            return false;
        // The pipe buffers the report until the driver reads it.
        if (WaitForSingleObject(done.get(), 5000) != WAIT_OBJECT_0) {
            // The system may still use the OVERLAPPED and the report, which live in this call and
            // its caller, so the cancelled write has to be waited out before returning.
            CancelIoEx(server_, &overlapped);
            GetOverlappedResult(server_, &overlapped, &written, TRUE);
            return false;
        }
        return GetOverlappedResult(server_, &overlapped, &written, FALSE) &&
               written == report.size();
    }

    // Can be called again: by then the thread is no longer joinable and the handle is invalid. The
    // thread is joined before the handle is closed because it reads from that handle until it
    // ends. The caller must not hold mutex_ while the connection is alive, as the thread may need
    // that lock in Record to finish.
    void Break() {
        SetEvent(stop_.get());
        if (thread_.joinable()) thread_.join();
        std::lock_guard<std::mutex> lock(sendMutex_);
        if (server_ != INVALID_HANDLE_VALUE) {
            // Disconnecting makes the client's pending and later reads and writes fail, as they
            // would on a removed device.
            DisconnectNamedPipe(server_);
            CloseHandle(server_);
            server_ = INVALID_HANDLE_VALUE;
        }
    }

    // Wakes the serving thread after the device's stall changed.
    void Wake() { SetEvent(wake_.get()); }

private:
    // Read means that Serve goes on, even when a stall cancelled the read and nothing was
    // recorded; the other two end the thread.
    enum class Outcome { Read, Stopped, Broken };

    // Waits for the pending read; a stall cancels it (a report that arrived
    // meanwhile still counts).
    Outcome Finish(OVERLAPPED& overlapped, std::vector<BYTE>& buffer) {
        // When several are signalled, the lowest index is reported, so a completed read is
        // recorded before a stop or a wake is looked at.
        HANDLE waits[3] = {overlapped.hEvent, stop_.get(), wake_.get()};
        for (;;) {
            const DWORD woke = WaitForMultipleObjects(3, waits, FALSE, INFINITE);
            DWORD read = 0;
            if (woke == WAIT_OBJECT_0) {
                if (!GetOverlappedResult(server_, &overlapped, &read, FALSE))
                    return Outcome::Broken;
                owner_.Record(std::vector<BYTE>(buffer.begin(), buffer.begin() + read));
                return Outcome::Read;
            }
            // A wake without a stall is left over from one that has ended, or from repeated calls
            // of Wake; the pending read stays as it is.
            if (woke == WAIT_OBJECT_0 + 2 && !owner_.stalled_.load()) continue;
            // Reached on a stop or a stall. The cancel may come too late, so the result is waited
            // for: success means that a report did arrive and is recorded, and after the wait the
            // system no longer touches the buffer.
            CancelIoEx(server_, &overlapped);
            if (GetOverlappedResult(server_, &overlapped, &read, TRUE))
                owner_.Record(std::vector<BYTE>(buffer.begin(), buffer.begin() + read));
            return woke == WAIT_OBJECT_0 + 2 ? Outcome::Read : Outcome::Stopped;
        }
    }

    // Keeps one read pending at a time and looks at the stall before each. A connection opened
    // during a stall therefore holds from the start.
    void Serve() {
        Event readDone;
        std::vector<BYTE> buffer(kLargestMessage);
        for (;;) {
            // A stalled device takes no report: the driver's writes stay pending.
            while (owner_.stalled_.load()) {
                holding_.store(true);
                HANDLE waits[2] = {stop_.get(), wake_.get()};
                // The stop event comes first and so wins over a wake. After a wake the loop looks
                // at the flag again, as the stall may still be on.
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
                    alive_.store(false);
                    return;
                }
            }
            holding_.store(false);
            OVERLAPPED overlapped{};
            overlapped.hEvent = readDone.get();
            ResetEvent(readDone.get());
            // Fails at once when the client end has been closed, which is how the connection
            // notices that its user is gone.
            if (!ReadFile(server_, buffer.data(), kLargestMessage, nullptr, &overlapped) &&
                GetLastError() != ERROR_IO_PENDING)
                break;
            if (Finish(overlapped, buffer) != Outcome::Read) break;
        }
        // The thread's last step, after which it takes no lock. That lets Open destroy dead
        // connections, joining their threads, while it holds mutex_.
        alive_.store(false);
    }

    SimulatedJoystick& owner_;
    HANDLE server_;
    DWORD access_;
    DWORD share_;
    Event stop_;
    AutoEvent wake_;
    std::mutex sendMutex_;
    std::atomic<bool> alive_{true};
    std::atomic<bool> holding_{false};
    std::thread thread_;
};

SimulatedJoystick::SimulatedJoystick(const SimulatedJoystickSetup& setup,
                                     std::chrono::steady_clock::time_point epoch)
    : setup_(setup), epoch_(epoch), joystickId_(setup.joystickId) {
    // The joystick id is part of the generated path, so two joysticks of the same model get
    // different paths as long as their ids differ.
    if (setup_.hidPath.empty()) {
        wchar_t path[160];
        swprintf(path, 160,
                 L"\\\\?\\hid#vid_%04x&pid_%04x#7&%04x&0&0000#{4d1e55b2-f16f-11cf-88cb-"
                 L"001111000030}",
                 setup_.vendorId, setup_.productId, setup_.joystickId);
        setup_.hidPath = path;
    }
    instanceGuid_ = MakeGuid(0x51A00000u | setup_.joystickId, setup_.vendorId, setup_.productId);
    productGuid_ = MakeGuid(static_cast<DWORD>(setup_.productId) << 16 | setup_.vendorId, 0, 0);

    // Byte 0 holds the report id, and each field starts on a byte of its own. With two 16-bit
    // axes, 12 buttons and no vendor buttons, Y starts at 3, the buttons at 5, and the length is
    // 7.
    layout_.xOffset = 1;
    layout_.xBytes = BytesFor(setup_.x.bitSize);
    layout_.yOffset = layout_.xOffset + layout_.xBytes;
    layout_.yBytes = BytesFor(setup_.y.bitSize);
    layout_.buttonOffset = layout_.yOffset + layout_.yBytes;
    layout_.vendorOffset = layout_.buttonOffset + BytesFor(setup_.buttons);
    layout_.length = layout_.vendorOffset + BytesFor(setup_.vendorButtons);
    // Zero means just as long as the layout needs; a greater length leaves zero bytes at the end
    // of each report.
    if (setup_.inputReportLength == 0)
        setup_.inputReportLength = static_cast<USHORT>(layout_.length);
    if (setup_.inputReportLength < layout_.length)
        throw std::invalid_argument("input report too short for its layout");
    // MakeInputReport shifts a 32-bit value by 8 bits for each byte of the axis, and a shift by 32
    // or more would be undefined.
    if (setup_.x.bitSize > 32 || setup_.y.bitSize > 32)
        throw std::invalid_argument("axes wider than 32 bits");
    plugged_ = setup_.present;
}

std::string SimulatedJoystick::LibraryPath() const {
    const std::wstring& path = setup_.hidPath;
    // The length is passed explicitly, so neither call counts or writes a terminator, and the
    // string gets exactly the converted bytes.
    const int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

SimulatedJoystick::~SimulatedJoystick() {
    // The connections are moved out under the lock and destroyed after it is released, because
    // each destructor joins a thread that may be waiting for mutex_ in Record. Doing it here also
    // ends the threads while the members they use still exist.
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections.swap(connections_);
    }
    connections.clear();
}

HIDP_CAPS SimulatedJoystick::Caps() const {
    HIDP_CAPS caps{};
    caps.Usage = 0x04; // joystick
    caps.UsagePage = 0x01;
    caps.InputReportByteLength = setup_.inputReportLength;
    caps.OutputReportByteLength = setup_.outputReportLength;
    caps.FeatureReportByteLength = setup_.featureReportLength;
    // One entry for each kind of button that exists, however many buttons it has.
    caps.NumberInputButtonCaps =
        static_cast<USHORT>((setup_.buttons ? 1 : 0) + (setup_.vendorButtons ? 1 : 0));
    caps.NumberInputValueCaps = 2;
    // Two axes plus one index for each button: 12 buttons and no vendor buttons give 14.
    caps.NumberInputDataIndices = static_cast<USHORT>(2 + setup_.buttons + setup_.vendorButtons);
    caps.NumberOutputValueCaps = setup_.outputReportLength ? 1 : 0;
    return caps;
}

// Axis values go in little-endian: 500 in a 16-bit axis becomes F4 01. Bits beyond the axis's
// whole bytes are dropped.
std::vector<BYTE>
SimulatedJoystick::MakeInputReport(ULONG xValue, ULONG yValue, const std::vector<USHORT>& pressed,
                                   const std::vector<USHORT>& vendorPressed) const {
    std::vector<BYTE> report(setup_.inputReportLength, 0);
    report[0] = setup_.inputReportId;
    for (ULONG i = 0; i < layout_.xBytes; ++i)
        report[layout_.xOffset + i] = static_cast<BYTE>(xValue >> (8 * i));
    for (ULONG i = 0; i < layout_.yBytes; ++i)
        report[layout_.yOffset + i] = static_cast<BYTE>(yValue >> (8 * i));
    for (USHORT button : pressed) {
        if (button < 1 || button > setup_.buttons) throw std::invalid_argument("no such button");
        // Buttons count from 1: button 10 is bit 1 of the second button byte, so it sets 0x02
        // there.
        report[layout_.buttonOffset + (button - 1) / 8] |=
            static_cast<BYTE>(1u << ((button - 1) % 8));
    }
    for (USHORT button : vendorPressed) {
        if (button < 1 || button > setup_.vendorButtons)
            throw std::invalid_argument("no such vendor button");
        report[layout_.vendorOffset + (button - 1) / 8] |=
            static_cast<BYTE>(1u << ((button - 1) % 8));
    }
    return report;
}

// Only one handle gets the report, the live one opened last. False means a wrong length, no live
// handle or a failed write.
bool SimulatedJoystick::SendInputReport(const std::vector<BYTE>& report) {
    if (report.size() != setup_.inputReportLength) return false;
    Connection* target = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = connections_.rbegin(); it != connections_.rend(); ++it)
            if ((*it)->Alive()) {
                target = it->get();
                break;
            }
    }
    return target && target->Send(report);
}

// Runs on the serving threads. The time kept is the one since epoch_, taken when the report is
// recorded, not when the driver began its write.
void SimulatedJoystick::Record(std::vector<BYTE> bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        outputs_.push_back({std::move(bytes), std::chrono::steady_clock::now() - epoch_});
    }
    arrived_.notify_all();
}

// Returns a copy, so the caller can go through it while more reports arrive.
std::vector<RecordedReport> SimulatedJoystick::OutputReports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
}

bool SimulatedJoystick::WaitForOutputReports(std::size_t count,
                                             std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return outputs_.size() >= count; });
}

std::vector<std::vector<BYTE>> SimulatedJoystick::FeatureReports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return features_;
}

std::size_t SimulatedJoystick::ReadsStarted() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return readsStarted_;
}

bool SimulatedJoystick::WaitForReadsStarted(std::size_t count,
                                            std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Shares arrived_ with the output reports; a wake for the other kind only makes the condition
    // be checked again.
    return arrived_.wait_for(lock, timeout, [&] { return readsStarted_ >= count; });
}

void SimulatedJoystick::NoteReadStarted() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++readsStarted_;
    }
    arrived_.notify_all();
}

// Notifies nobody, as neither of the waits looks at features_.
void SimulatedJoystick::RecordFeatureReport(const BYTE* report, ULONG length) {
    std::lock_guard<std::mutex> lock(mutex_);
    features_.emplace_back(report, report + length);
}

bool SimulatedJoystick::IsPlugged() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return plugged_;
}

void SimulatedJoystick::SetStalled(bool stalled) {
    // Set before the wakes: a thread that consumed its wake and still saw the old value would go
    // back to waiting.
    stalled_.store(stalled);
    // A stall holds once every serving thread has seen it; until then a
    // write would still complete. The lock is left between the looks, as
    // a serving thread takes it to record a report.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        bool holding = true;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const auto& connection : connections_) {
                connection->Wake();
                if (!connection->Holding()) holding = false;
            }
        }
        // The end of a stall needs just one round of wakes. The start of one is repeated until all
        // connections hold, or for 5 seconds, and returns at once when none is open.
        if (!stalled || holding || std::chrono::steady_clock::now() > deadline) return;
        Sleep(1);
    }
}

void SimulatedJoystick::Unplug() {
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Changed under the same lock as the swap, so no Open can add a connection between the
        // two. Reports recorded so far are kept.
        plugged_ = false;
        connections.swap(connections_);
    }
    connections.clear();
}

// Only allows new opens; handles from before an Unplug stay broken.
void SimulatedJoystick::Plug() {
    std::lock_guard<std::mutex> lock(mutex_);
    plugged_ = true;
}

HANDLE SimulatedJoystick::Open(DWORD access, DWORD share, DWORD flags) {
    // Held to the end, so the sharing check and the new entry are one step for other callers of
    // Open and for Unplug.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!plugged_) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (setup_.openError != 0) {
        SetLastError(setup_.openError);
        return INVALID_HANDLE_VALUE;
    }
    // Sharing as the HID class driver applies it between open handles.
    constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;
    auto permits = [](DWORD shareMode, DWORD wanted) {
        return (!(wanted & GENERIC_READ) || (shareMode & FILE_SHARE_READ)) &&
               (!(wanted & GENERIC_WRITE) || (shareMode & FILE_SHARE_WRITE));
    };
    for (const auto& connection : connections_) {
        if (!connection->Alive()) continue;
        // Checked both ways: the older handle must share what is asked for now, and the new one
        // must share what the older one has. After an open with FILE_SHARE_READ alone, a second
        // open for writing fails.
        if (!permits(connection->Share(), access & kReadWrite) ||
            !permits(share, connection->Access() & kReadWrite)) {
            SetLastError(ERROR_SHARING_VIOLATION);
            return INVALID_HANDLE_VALUE;
        }
    }

    wchar_t name[96];
    // The process id, this object's address and a serial keep the name unique among joysticks,
    // opens and test processes running side by side.
    swprintf(name, 96, L"\\\\.\\pipe\\krff-sim-%lu-%p-%u", GetCurrentProcessId(),
             static_cast<void*>(this), pipeSerial_++);
    // The outgoing buffer lets input reports queue up, while the incoming size of 0 keeps the
    // client's write pending until the serving thread reads it. That is what makes a stall hold
    // writes.
    HANDLE server = CreateNamedPipeW(
        name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, kPipeBuffer, 0, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    HANDLE client = ::CreateFileW(name, access & kReadWrite, 0, nullptr, OPEN_EXISTING,
                                  flags & FILE_FLAG_OVERLAPPED, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        // Saved first, because CloseHandle may change the last error that the caller is to see.
        const DWORD error = GetLastError();
        CloseHandle(server);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // The client end of a pipe starts in byte mode, where one read could return several queued
    // reports run together.
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(client, &mode, nullptr, nullptr);
    // The client is there already: the connect completes at once.
    OVERLAPPED connect{};
    Event connected;
    connect.hEvent = connected.get();
    // With the client already connected this returns FALSE with ERROR_PIPE_CONNECTED, which counts
    // as success here.
    if (!ConnectNamedPipe(server, &connect)) {
        const DWORD error = GetLastError();
        if (error == ERROR_IO_PENDING) {
            DWORD ignored = 0;
            GetOverlappedResult(server, &connect, &ignored, TRUE);
        }
    }
    // Handles of broken connections are gone; their records stay.
    std::erase_if(connections_, [](const auto& connection) { return !connection->Alive(); });
    // The connection now owns the server end; the client end belongs to the caller, and closing it
    // ends the connection.
    connections_.push_back(std::make_unique<Connection>(*this, server, access, share));
    SetLastError(ERROR_SUCCESS);
    return client;
}

} // namespace krff::test
