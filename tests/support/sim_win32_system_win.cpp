/*
 * Simulates in a test process the HID, SetupAPI, configuration manager, Bluetooth and overlapped
 * file calls that code makes through IWin32System. SimWin32System keeps the tables of device
 * nodes, interfaces, info sets and registrations, and opening a listed HID path gives out the
 * client end of a real named pipe, so reads, waits and completions come from the kernel. A thread
 * per open connection reads what the client wrote, records it and sends the replies back.
 * Failures, held writes and late cancellations are put in front of the pipe on request. The table
 * lock is taken before an interface's own lock, and pipe writes and thread joins run on copied
 * lists with both released.
 */
#include "support/sim_win32_system.h"

#include <winternl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <stdexcept>
#include <utility>

#include "device/tarnic_exceptions.h"

// Connection::client_open uses this to read how many handles an object has.
extern "C" NTSTATUS NTAPI NtQueryObject(HANDLE handle, OBJECT_INFORMATION_CLASS info_class,
                                        PVOID info, ULONG length, PULONG returned);

namespace tarnic::test {

namespace {

// Asked for in each direction of a pipe. Replies can queue up to about this size before the client
// reads them; beyond it a write waits for the client or for the stop event.
constexpr DWORD kPipeBuffer = 64 * 1024;
// Size of the buffer serve reads into. A longer message would end its read with ERROR_MORE_DATA,
// which serve takes as the end of the connection.
constexpr DWORD kLargestMessage = 4096;
// How long a cancelled write takes to complete: long enough that code which
// does not wait for the completion frees what the write still uses.
constexpr auto kCancelLatency = std::chrono::milliseconds(30);

// GetOverlappedResult turns the status in the record into a Win32 error: cancelled becomes
// ERROR_OPERATION_ABORTED, and pipe broken becomes ERROR_BROKEN_PIPE, which translate_error then
// reports as a lost device.
constexpr NTSTATUS kStatusCancelled = static_cast<NTSTATUS>(0xC0000120L);
constexpr NTSTATUS kStatusPipeBroken = static_cast<NTSTATUS>(0xC000014BL);
constexpr NTSTATUS kStatusSuccess = 0;
// While the record holds this status the system's own functions regard the operation as
// unfinished.
constexpr NTSTATUS kStatusPending = 0x103;

// DEVPKEY_Device_EnumeratorName.
constexpr DEVPROPKEY kEnumeratorName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 24};

// The class HidD_GetHidGuid reports, and the one fill_devinfo puts on every node, whatever
// interface the node carries.
const GUID kHidClass = {
    0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

bool same_key(const DEVPROPKEY& a, const DEVPROPKEY& b) {
    return a.pid == b.pid && IsEqualGUID(a.fmtid, b.fmtid);
}

// Compares without regard to case, since the same device is written "Col02" in its path and
// "COL02" in its instance id. Both texts must end together: "Col0" does not match "Col02", because
// b still has a character left. A null b matches nothing.
bool same_text(const std::wstring& a, const wchar_t* b) {
    if (!b) return false;
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (std::towlower(a[i]) != std::towlower(b[i])) return false;
    }
    return i == a.size() && b[i] == L'\0';
}

// The bytes of a string property, terminator included: "HID" gives 4 characters of 2 bytes, so 8
// bytes.
std::vector<BYTE> wide_bytes(const std::wstring& text) {
    const auto* p = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(p, p + (text.size() + 1) * sizeof(wchar_t));
}

// Sets the error and returns FALSE in one expression, so a method can leave with both at once.
BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Completes an overlapped record as the system completes one: count, then
// status, then the event (the system's own reference to it, which outlives
// the caller's handle).
void complete(LPOVERLAPPED overlapped, HANDLE event, NTSTATUS status, DWORD count) {
    // The count goes first because a caller that polls the status may read the count as soon as
    // the status changes.
    overlapped->InternalHigh = count;
    // The cast through ULONG keeps the upper half of the field zero: 0xC0000120 is stored as
    // 0x00000000C0000120 and not sign-extended. The interlocked exchange also publishes the count
    // written before it.
    InterlockedExchange64(reinterpret_cast<volatile LONG64*>(&overlapped->Internal),
                          static_cast<LONG64>(static_cast<ULONG>(status)));
    // The event must come last, and the record must not be touched after it: the woken caller is
    // free to destroy the OVERLAPPED at once.
    if (event) SetEvent(event);
}

// Owns one unnamed event that starts unsignalled. With manual set, a signal stays until it is
// reset, so several waits can see it; copying is forbidden because each copy would close the same
// handle.
class OwnedEvent {
public:
    explicit OwnedEvent(bool manual)
        : handle_(CreateEventW(nullptr, manual ? TRUE : FALSE, FALSE, nullptr)) {
        // A throw here skips the destructor, which is right because there is no handle to close.
        if (!handle_) throw std::runtime_error("CreateEventW failed");
    }
    ~OwnedEvent() { CloseHandle(handle_); }
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

// One overlapped write of a whole message, waited for; false when the pipe
// broke or `stop` was set first.
bool write_message(HANDLE pipe, const std::vector<Byte>& message, HANDLE stop) {
    OwnedEvent done(true);
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    DWORD written = 0;
    // FALSE with ERROR_IO_PENDING is the normal start of an overlapped write. A write that
    // finishes at once sets the event too, so both cases go on to the same wait.
    if (!::WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), nullptr,
                     &overlapped) &&
        GetLastError() != ERROR_IO_PENDING)
        return false;
    // The write's event stands first because the wait reports the lowest signalled index: a write
    // that finished as stop was set still counts as finished.
    HANDLE waits[2] = {done.get(), stop};
    // Without a stop event the wait covers the write alone.
    const DWORD count = stop ? 2 : 1;
    // On stop the write is cancelled and then waited for, because the kernel still uses the
    // OVERLAPPED, the event and the message until the cancellation has completed, and the first
    // two live on this stack.
    if (WaitForMultipleObjects(count, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
        ::CancelIoEx(pipe, &overlapped);
        ::GetOverlappedResult(pipe, &overlapped, &written, TRUE);
        return false;
    }
    // A write of fewer bytes than the message also counts as a failure.
    return ::GetOverlappedResult(pipe, &overlapped, &written, FALSE) && written == message.size();
}

} // namespace

const GUID& hid_class() {
    return kHidClass;
}

// Gives the object behind handle the numeric value wanted, so that a test can make the system
// appear to reuse a closed handle's value. It duplicates until a copy lands on that value. On
// success the original is closed and the copy is the caller's; otherwise the original comes back,
// still open.
HANDLE move_handle_to_value(HANDLE handle, HANDLE wanted) {
    const HANDLE self = GetCurrentProcess();
    std::vector<HANDLE> passed;
    HANDLE moved = handle;
    // Ends when a copy hits the value, when duplication fails, or after 256 tries.
    for (int attempt = 0; attempt < 256 && moved == handle; ++attempt) {
        HANDLE copy = nullptr;
        if (!DuplicateHandle(self, handle, self, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) break;
        // Misses stay open for now: closing one at once would free its value, and the next
        // duplicate could get the same one again.
        if (copy == wanted)
            moved = copy;
        else
            passed.push_back(copy);
    }
    for (HANDLE copy : passed)
        CloseHandle(copy);
    if (moved != handle) CloseHandle(handle);
    return moved;
}

// Lists the present interfaces of a class through the same SetupAPI sequence a real caller uses,
// and returns their paths as lower-case UTF-8. A set that cannot be made gives an empty list.
std::vector<std::string> listed_interface_paths(IWin32System& system, const GUID& interface_class) {
    std::vector<std::string> paths;
    ScopedDeviceInfoSet set(system,
                            system.SetupDiGetClassDevsW(&interface_class, nullptr, nullptr,
                                                        DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set.valid()) return paths;
    SP_DEVICE_INTERFACE_DATA data{};
    // Must be set before the first call, because the enumeration refuses a record of another size.
    data.cbSize = sizeof data;
    for (DWORD k = 0;
         system.SetupDiEnumDeviceInterfaces(set.get(), nullptr, &interface_class, k, &data); ++k) {
        DWORD required = 0;
        // This call is meant to fail: with no buffer it only reports the size needed.
        system.SetupDiGetDeviceInterfaceDetailW(set.get(), &data, nullptr, 0, &required, nullptr);
        // DWORDs give the alignment the detail record needs, and the two extra ones make up for
        // the rounding down and leave room for cbSize. A required size of 50 gives 12 + 2 DWORDs,
        // 56 bytes; a size of 0 still gives 8.
        std::vector<DWORD> storage(required / sizeof(DWORD) + 2, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W>(storage.data());
        // The size of the fixed structure, not of the buffer; the callee checks it to tell the
        // layout.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
        if (system.SetupDiGetDeviceInterfaceDetailW(set.get(), &data, detail, required, nullptr,
                                                    nullptr))
            paths.push_back(to_utf8_lower(detail->DevicePath));
    }
    return paths;
}

// ---- setups

namespace {

// Builds the setup of one HID collection. For serial 1 and col 2 the path has "Col02" and ends its
// instance part with "8&0001&0&0001", the last number being col - 1. The instance id carries the
// same numbers in upper case.
SimHidSetup collection(u16 product_id, unsigned serial, unsigned col, u16 usage, u16 length,
                       u8 report_id) {
    SimHidSetup s;
    wchar_t text[200];
    swprintf(text, 200,
             L"\\\\?\\HID#VID_7F3D&PID_%04X&MI_02&Col%02u#8&%04x&0&%04u#{4d1e55b2-f16f-11cf-88cb-"
             L"001111000030}",
             product_id, col, serial, col - 1);
    s.path = text;
    swprintf(text, 200, L"HID\\VID_7F3D&PID_%04X&MI_02&COL%02u\\8&%04X&0&%04u", product_id, col,
             serial, col - 1);
    s.instance_id = text;
    // Depends on the product and serial only, so collections made with the same pair name the same
    // parent, and node_for puts them under one node.
    swprintf(text, 200, L"USB\\VID_7F3D&PID_%04X&MI_02\\7&%04X&0&0002", product_id, serial);
    s.parent_instance_id = text;
    s.product_id = product_id;
    s.usage = usage;
    // Report lengths count the report id byte: a length of 20 leaves 19 bytes of data.
    s.input_length = length;
    s.output_length = length;
    s.output_value_ids = {report_id};
    return s;
}

} // namespace

// With the same product_id and serial as short_collection this gives a sibling collection: one
// parent, report id 0x11 and 20-byte reports here against 0x10 and 7 bytes there.
SimHidSetup SimHidSetup::long_collection(u16 product_id, unsigned serial) {
    return collection(product_id, serial, 2, 2, 20, 0x11);
}

SimHidSetup SimHidSetup::short_collection(u16 product_id, unsigned serial) {
    return collection(product_id, serial, 1, 1, 7, 0x10);
}

// ---- one open handle

class SimHidInterface::Connection {
public:
    // Takes over server and duplicate, which it closes itself. The client handle belongs to the
    // code that opened it and is kept here as a value to compare. The thread starts in the body,
    // when the event and the mutex it uses already exist.
    Connection(SimHidInterface& owner, HANDLE server, HANDLE client, HANDLE duplicate)
        : owner_(owner), server_(server), client_(client), duplicate_(duplicate) {
        thread_ = std::thread([this] { serve(); });
    }
    ~Connection() {
        // Stops the serving thread before the event, the mutex and the pipe end it uses are
        // destroyed.
        shut();
        if (thread_.joinable()) thread_.join();
        // Until now this handle kept the client's pipe object alive even after the caller closed
        // its own, which is what let client_open ask about it.
        CloseHandle(duplicate_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    HANDLE client() const { return client_; }

    // Whether the handle given out is still open somewhere: the object has a
    // handle besides this simulation's own duplicate.
    bool client_open() const {
        // The count covers all handles to the object: 2 means the caller's and the duplicate, so
        // open; 1 means only the duplicate is left, so closed. Asking by the duplicate avoids
        // asking by a value the system may have given to another object. A failed query counts as
        // closed.
        PUBLIC_OBJECT_BASIC_INFORMATION info{};
        ULONG returned = 0;
        if (NtQueryObject(duplicate_, ObjectBasicInformation, &info, sizeof info, &returned) != 0)
            return false;
        return info.HandleCount > 1;
    }

    bool send(const std::vector<Byte>& report) {
        // Keeps the replies of the serving thread and the sends of a test from overlapping, and
        // stops shut from closing server_ during a write.
        std::lock_guard<std::mutex> lock(send_mutex_);
        // After shut there is no pipe end left, and sending just reports false.
        if (server_ == INVALID_HANDLE_VALUE) return false;
        return write_message(server_, report, stop_.get());
    }

    // Breaks the pipe: the client's pending and later I/O fails.
    void shut() {
        // Must come first: it ends both the read in serve and a write that blocks while holding
        // send_mutex_, so the join and the lock below cannot wait for ever on them.
        SetEvent(stop_.get());
        // serve reads server_ without the lock, so the thread must be gone before the handle is
        // closed. A call made on the serving thread itself, for example from a responder that
        // breaks the connections, skips the join because a thread cannot join itself.
        if (thread_.joinable() && std::this_thread::get_id() != thread_.get_id()) thread_.join();
        std::lock_guard<std::mutex> lock(send_mutex_);
        // A second call finds the handle already invalid and does nothing more.
        if (server_ != INVALID_HANDLE_VALUE) {
            // Disconnecting drops what the client has not read yet and makes its pending I/O fail.
            DisconnectNamedPipe(server_);
            CloseHandle(server_);
            server_ = INVALID_HANDLE_VALUE;
        }
    }

private:
    // Runs on the connection's thread: one read at a time, and in message mode one read is one
    // report. It ends when the stop event is set, the client closes its end or a read fails.
    void serve() {
        OwnedEvent read_done(true);
        std::vector<Byte> buffer(kLargestMessage);
        for (;;) {
            // A fresh record for each read; ReadFile itself resets the event when it starts.
            OVERLAPPED overlapped{};
            overlapped.hEvent = read_done.get();
            if (!::ReadFile(server_, buffer.data(), kLargestMessage, nullptr, &overlapped) &&
                GetLastError() != ERROR_IO_PENDING)
                return;
            // The read stands first, so a report that arrived together with the stop is still
            // recorded.
            HANDLE waits[2] = {read_done.get(), stop_.get()};
            DWORD read = 0;
            // The cancelled read is waited for because the kernel may write to the buffer and the
            // record until it has completed, and both are destroyed on return.
            if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                ::CancelIoEx(server_, &overlapped);
                ::GetOverlappedResult(server_, &overlapped, &read, TRUE);
                return;
            }
            // The client closed its end: nothing more comes.
            if (!::GetOverlappedResult(server_, &overlapped, &read, FALSE)) return;
            std::vector<Byte> report(buffer.begin(), buffer.begin() + read);
            // Recorded before the replies go out, so a test that has seen a reply also finds the
            // report in written().
            owner_.record(report);
            for (const auto& reply : owner_.replies_to(report)) {
                // A failed send drops the remaining replies to this report only; the next read or
                // wait decides whether the connection is over.
                if (!send(reply)) break;
            }
        }
    }

    SimHidInterface& owner_;
    // INVALID_HANDLE_VALUE once shut has run. It is closed under send_mutex_, which send also
    // holds.
    HANDLE server_;
    // The value given to the caller. It may already be closed, and then the system may have given
    // the value to something else, so it is compared and not used for I/O.
    const HANDLE client_;
    const HANDLE duplicate_;
    // Manual reset and not reset once set, so each wait sees it and a connection that was shut
    // stays shut; plugging the device in again needs a new open.
    OwnedEvent stop_{true};
    std::mutex send_mutex_;
    std::thread thread_;
};

// A write taken from the caller but not yet passed to the pipe. It has its own copy of the bytes,
// but only a pointer to the caller's OVERLAPPED, which must stay valid until complete() has run on
// it, as for any overlapped write.
struct SimHidInterface::HeldWrite {
    HeldWrite(HANDLE h, LPOVERLAPPED o, std::vector<Byte> r)
        : handle(h), overlapped(o), report(std::move(r)) {
        // Holds its own handle to the event, so the completion can signal it even if the caller
        // closed its handle meanwhile. Without an event the member stays null and complete() skips
        // the signal.
        if (o->hEvent)
            DuplicateHandle(GetCurrentProcess(), o->hEvent, GetCurrentProcess(), &event, 0, FALSE,
                            DUPLICATE_SAME_ACCESS);
    }
    ~HeldWrite() {
        if (event) CloseHandle(event);
    }
    HeldWrite(const HeldWrite&) = delete;
    HeldWrite& operator=(const HeldWrite&) = delete;

    HANDLE handle;
    LPOVERLAPPED overlapped;
    std::vector<Byte> report;
    HANDLE event = nullptr;
};

// ---- interface

SimHidInterface::SimHidInterface(SimHidSetup setup, u32 node)
    : setup_(std::move(setup)), node_(node) {}

// The lists are taken out under the lock and dealt with after it, because both the serving threads
// and the completing threads lock mutex_; joining them while holding it would deadlock.
SimHidInterface::~SimHidInterface() {
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<std::thread> completers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections.swap(connections_);
        completers.swap(completers_);
    }
    // Dropping a connection's last reference stops and joins its thread, which uses this interface
    // through a reference.
    connections.clear();
    for (auto& t : completers)
        t.join();
}

// The same lower-case UTF-8 form that listed_interface_paths returns, so the two can be compared
// directly.
std::string SimHidInterface::library_path() const {
    return to_utf8_lower(setup_.path.c_str());
}

std::vector<std::vector<Byte>> SimHidInterface::written() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

// Waits until at least count reports are in written_, and returns false on timeout. Reports
// recorded earlier count too: with 3 already there, waiting for the next one takes a count of 4.
bool SimHidInterface::wait_written(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return written_.size() >= count; });
}

// Sends a report to each handle still open and returns how many took it; 0 means nobody had the
// device open. The list is copied so that a write that blocks does not hold up record() or a new
// open.
std::size_t SimHidInterface::send(const std::vector<Byte>& report) {
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections = connections_;
    }
    std::size_t sent = 0;
    for (auto& c : connections) {
        // A pipe takes messages after its client end was closed: skip those.
        if (c->client_open() && c->send(report)) ++sent;
    }
    return sent;
}

void SimHidInterface::set_responder(
    std::function<std::vector<std::vector<Byte>>(const std::vector<Byte>&)> fn) {
    std::lock_guard<std::mutex> lock(mutex_);
    responder_ = std::move(fn);
}

// Reports are still read and recorded while this is on; only the replies stop.
void SimHidInterface::set_silent(bool silent) {
    std::lock_guard<std::mutex> lock(mutex_);
    silent_ = silent;
}

// Affects later overlapped writes. Switching it off does not free those already held: that takes
// release_writes, a cancellation or a broken connection.
void SimHidInterface::hold_writes(bool hold) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
}

// Passes the held writes to the pipe in the order they were made, then completes each caller's
// record with the real result.
void SimHidInterface::release_writes() {
    std::vector<std::shared_ptr<HeldWrite>> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken off the list first, so that a cancellation arriving now cannot complete the same
        // write a second time.
        held.swap(held_);
    }
    for (auto& w : held) {
        OwnedEvent done(true);
        // The pipe gets a record of its own, because the caller's must change only once, in
        // complete(), after the write is done.
        OVERLAPPED own{};
        own.hEvent = done.get();
        DWORD count = 0;
        BOOL ok = ::WriteFile(w->handle, w->report.data(), static_cast<DWORD>(w->report.size()),
                              nullptr, &own);
        if (ok || GetLastError() == ERROR_IO_PENDING)
            ok = ::GetOverlappedResult(w->handle, &own, &count, TRUE);
        complete(w->overlapped, w->event, ok ? kStatusSuccess : kStatusPipeBroken, count);
    }
}

std::size_t SimHidInterface::held_writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return held_.size();
}

// With a count, the next count writes fail and then the error clears itself: error 5 with count 2
// fails two writes and lets the third through. With count 0 all writes fail until this is called
// again; error 0 and count 0 switch it off.
void SimHidInterface::fail_writes(DWORD error, u32 count) {
    std::lock_guard<std::mutex> lock(mutex_);
    fail_error_ = error;
    fail_left_ = count;
    fail_always_ = error != 0 && count == 0;
}

// Applies to reads started from now on, until it is set to 0; a read already pending is not
// touched.
void SimHidInterface::fail_reads(DWORD error) {
    std::lock_guard<std::mutex> lock(mutex_);
    read_error_ = error;
}

// Called once for each read on the device, and counts it whether or not it fails. The error is not
// used up: it is returned again for the next read.
DWORD SimHidInterface::take_read_failure() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++reads_issued_;
    if (read_error_) ++failed_reads_;
    return read_error_;
}

std::size_t SimHidInterface::reads_issued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_issued_;
}

std::size_t SimHidInterface::failed_reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_reads_;
}

// While on, cancel() claims success for a held write but leaves it in the list, so only
// release_writes or a broken connection completes it.
void SimHidInterface::ignore_cancellations(bool ignore) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignore_cancel_ = ignore;
}

// Looked at by SimWin32System::CancelIoEx, which then reports success without cancelling in the
// pipe.
void SimHidInterface::ignore_read_cancellations(bool ignore) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignore_read_cancel_ = ignore;
}

bool SimHidInterface::ignores_read_cancellations() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ignore_read_cancel_;
}

// True when the value was given out by this interface and no connection with that value is still
// open. One open connection outweighs any number of closed ones, because the system may give the
// same value out again.
bool SimHidInterface::closed_client(HANDLE handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    bool closed = false;
    for (const auto& c : connections_) {
        if (c->client() != handle) continue;
        if (c->client_open()) return false;
        closed = true;
    }
    return closed;
}

std::size_t SimHidInterface::cancelled_writes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cancelled_;
}

// Breaks the pipes and completes held writes as broken.
void SimHidInterface::break_connections() {
    std::vector<std::shared_ptr<Connection>> connections;
    std::vector<std::shared_ptr<HeldWrite>> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Copied and not swapped: the broken connections stay listed, so owner_of still knows
        // their handles and translate_error can report the device as gone.
        connections = connections_;
        held.swap(held_);
    }
    for (auto& c : connections)
        c->shut();
    for (auto& w : held)
        complete(w->overlapped, w->event, kStatusPipeBroken, 0);
}

void SimHidInterface::unplug() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared before the pipes break, so code that reacts to the break by opening again finds
        // no device.
        present_ = false;
    }
    break_connections();
}

// Makes the path openable again. Handles from before stay broken.
void SimHidInterface::plug() {
    std::lock_guard<std::mutex> lock(mutex_);
    present_ = true;
}

bool SimHidInterface::present() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return present_;
}

std::size_t SimHidInterface::opens() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opens_;
}

HANDLE SimHidInterface::last_handle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_handle_;
}

// Makes a pipe for this one open, starts the connection that serves it and returns the client end,
// which the caller must close. On failure it returns INVALID_HANDLE_VALUE with the error set. A
// non-null wanted asks for that numeric handle value, as far as it can be had.
HANDLE SimHidInterface::open(DWORD access, DWORD /*share*/, DWORD flags, HANDLE wanted) {
    // Shared by all interfaces and joined with the process id in the name, so neither two opens
    // nor two test processes running together collide.
    static std::atomic<unsigned> serial{0};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!present_) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    }
    // A present device that refuses to be opened.
    if (setup_.open_error) {
        SetLastError(setup_.open_error);
        return INVALID_HANDLE_VALUE;
    }
    wchar_t name[96];
    swprintf(name, 96, L"\\\\.\\pipe\\tarnic-sim-hid-%lu-%u", GetCurrentProcessId(),
             serial.fetch_add(1));
    // One instance only, so the name leads to a single client. A client can connect as soon as the
    // instance exists, so no ConnectNamedPipe is needed before the open below.
    HANDLE server = CreateNamedPipeW(
        name, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
        kPipeBuffer, kPipeBuffer, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    // A HID handle is opened for reading and writing; the pipe needs write
    // access to be switched to message reads.
    HANDLE client = ::CreateFileW(name, access | GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, flags, nullptr);
    if (client == INVALID_HANDLE_VALUE) {
        // Saved because CloseHandle may change the last error.
        const DWORD error = GetLastError();
        CloseHandle(server);
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (wanted) {
        // The pipe's own end, made first, leaves the value to the client.
        HANDLE copy = nullptr;
        // Example: the closed handle had the value 0x1A4 and the new server end got it. The server
        // end moves to a duplicate elsewhere, and 0x1A4 is free again for the client end.
        if (server == wanted && DuplicateHandle(GetCurrentProcess(), server, GetCurrentProcess(),
                                                &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
            CloseHandle(server);
            server = copy;
        }
        if (client != wanted) client = move_handle_to_value(client, wanted);
    }
    // The client end of a pipe starts in byte mode, where one read could join two reports or split
    // one.
    DWORD mode = PIPE_READMODE_MESSAGE;
    SetNamedPipeHandleState(client, &mode, nullptr, nullptr);
    HANDLE duplicate = nullptr;
    // The extra handle by which client_open can tell later whether the caller's own is still
    // there.
    DuplicateHandle(GetCurrentProcess(), client, GetCurrentProcess(), &duplicate, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    auto connection = std::make_shared<Connection>(*this, server, client, duplicate);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(std::move(connection));
        ++opens_;
        last_handle_ = client;
    }
    // The pipe calls above may have left another value behind.
    SetLastError(ERROR_SUCCESS);
    return client;
}

// Also true for handles closed or broken long ago, since their connections stay in the list;
// owns_open is the stricter test.
bool SimHidInterface::owns(HANDLE handle) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::any_of(connections_.begin(), connections_.end(),
                       [&](const auto& c) { return c->client() == handle; });
}

// The handle counts are queried on a copy of the list, outside the lock.
bool SimHidInterface::owns_open(HANDLE handle) const {
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections = connections_;
    }
    return std::any_of(connections.begin(), connections.end(),
                       [&](const auto& c) { return c->client() == handle && c->client_open(); });
}

std::size_t SimHidInterface::open_handle_count() const {
    std::vector<std::shared_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        connections = connections_;
    }
    return static_cast<std::size_t>(std::count_if(connections.begin(), connections.end(),
                                                  [](const auto& c) { return c->client_open(); }));
}

void SimHidInterface::record(std::vector<Byte> report) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        written_.push_back(std::move(report));
    }
    // Wakes wait_written, after the lock is released so that the waiter can take it at once.
    changed_.notify_all();
}

// Chooses who answers: a silent device gives nothing, then a responder set by the test takes
// precedence over the firmware, and with neither the report goes unanswered.
std::vector<std::vector<Byte>> SimHidInterface::replies_to(const std::vector<Byte>& report) {
    std::function<std::vector<std::vector<Byte>>(const std::vector<Byte>&)> responder;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (silent_) return {};
        // Copied so that it runs without the lock and may itself call back into this interface.
        responder = responder_;
    }
    if (responder) return responder(report);
    if (setup_.firmware) return setup_.firmware->answer(report);
    return {};
}

// A requested failure comes first, then holding, and only then does the write reach the pipe.
BOOL SimHidInterface::write(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD done,
                            LPOVERLAPPED overlapped) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fail_always_ || fail_left_ > 0) {
            const DWORD error = fail_error_;
            // With 2 left, the first failing write leaves 1 and the error; the second leaves 0 and
            // clears it. The error was read above, so this last write still fails with it.
            if (fail_left_ > 0 && --fail_left_ == 0) fail_error_ = 0;
            return fail(error);
        }
        // A write without an OVERLAPPED is not held, because there would be nothing to complete
        // later.
        if (hold_ && overlapped) {
            const auto* bytes = static_cast<const Byte*>(buffer);
            // The bytes are copied now, so a later change to the caller's buffer does not alter
            // the report.
            held_.push_back(std::make_shared<HeldWrite>(handle, overlapped,
                                                        std::vector<Byte>(bytes, bytes + length)));
            // As the system does when it starts an overlapped write.
            if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
            overlapped->InternalHigh = 0;
            // Until complete() replaces this status, GetOverlappedResult waits or answers
            // ERROR_IO_INCOMPLETE.
            overlapped->Internal = static_cast<ULONG_PTR>(kStatusPending);
            // The normal answer for a started overlapped write; translate_error leaves this error
            // as it is.
            return fail(ERROR_IO_PENDING);
        }
    }
    // The lock is released by now. A write blocked on a full pipe can finish only when the serving
    // thread reads, and that thread needs the lock to record each report.
    return ::WriteFile(handle, buffer, length, done, overlapped);
}

// Cancels the held write with this record, or all held writes on the handle when overlapped is
// null. Returns whether it found one; writes already in the pipe are left to the caller.
bool SimHidInterface::cancel(HANDLE handle, LPOVERLAPPED overlapped) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool found = false;
    for (auto it = held_.begin(); it != held_.end();) {
        if ((*it)->handle == handle && (!overlapped || (*it)->overlapped == overlapped) &&
            ignore_cancel_) {
            // Taken, and never completed.
            found = true;
            ++it;
        } else if ((*it)->handle == handle && (!overlapped || (*it)->overlapped == overlapped)) {
            found = true;
            // The thread shares ownership, since the list's entry goes away on the next line. The
            // destructor joins the threads in completers_, so this interface outlives them.
            std::shared_ptr<HeldWrite> target = *it;
            it = held_.erase(it);
            // The cancellation completes later, on another thread.
            completers_.emplace_back([this, target] {
                std::this_thread::sleep_for(kCancelLatency);
                {
                    std::lock_guard<std::mutex> done(mutex_);
                    // Counted before the record completes, so code that has waited for the
                    // completion already sees the new count.
                    ++cancelled_;
                }
                complete(target->overlapped, target->event, kStatusCancelled, 0);
            });
        } else {
            ++it;
        }
    }
    return found;
}

// ---- the table

struct SimWin32System::Node {
    std::wstring instance_id;
    // Number of the parent node; 0 marks the root, for which CM_Get_Parent finds no parent.
    u32 parent = 0;
    struct Property {
        DEVPROPKEY key;
        DEVPROPTYPE type;
        std::vector<BYTE> value;
    };
    std::vector<Property> properties;
};

// What an HDEVINFO refers to; the record's own address is the handle. interfaces_ is appended to
// and not reordered, so the indexes kept here stay right.
struct SimWin32System::InfoSet {
    // Indexes into the interface list, and device nodes, in order of entry.
    std::vector<std::size_t> interfaces;
    std::vector<u32> devices;
};

// Stands behind a PHIDP_PREPARSED_DATA. The pointer is a key into preparsed_ and holds no real
// descriptor data, so it is meaningful only to the HidP methods of this class.
struct SimWin32System::Preparsed {
    std::size_t interface_index;
};

std::shared_ptr<SimWin32System> SimWin32System::create() {
    return std::make_shared<SimWin32System>(Key{});
}

SimWin32System::SimWin32System(Key) : IWin32System(static_cast<Win32Io&>(*this)) {
    // The root of the device tree.
    nodes_[next_node_++] = Node{L"HTREE\\ROOT\\0", 0, {}};
}

// Tests may hold on to an interface longer than the system. Breaking the connections still ends
// their I/O and completes the held writes, and it runs unlocked because it joins threads.
SimWin32System::~SimWin32System() {
    std::vector<std::shared_ptr<SimHidInterface>> interfaces;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        interfaces.swap(interfaces_);
    }
    for (auto& i : interfaces)
        i->break_connections();
}

// Finds a node by instance id, whatever the case, or adds one. For a node that exists, parent and
// enumerator are ignored, so the first call for an id decides both. The caller must hold mutex_.
u32 SimWin32System::node_for(const std::wstring& instance_id, u32 parent,
                             const std::wstring& enumerator) {
    for (auto& [number, node] : nodes_) {
        if (same_text(node.instance_id, instance_id.c_str())) return number;
    }
    Node node{instance_id, parent, {}};
    if (!enumerator.empty())
        node.properties.push_back({kEnumeratorName, DEVPROP_TYPE_STRING, wide_bytes(enumerator)});
    const u32 number = next_node_++;
    nodes_[number] = std::move(node);
    return number;
}

std::shared_ptr<SimHidInterface> SimWin32System::add(SimHidSetup setup) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Without a parent id the device hangs directly under the root.
    u32 parent = 1;
    if (!setup.parent_instance_id.empty())
        parent = node_for(setup.parent_instance_id, 1, setup.parent_enumerator);
    const u32 node = node_for(setup.instance_id, parent, L"HID");
    auto i = std::shared_ptr<SimHidInterface>(new SimHidInterface(std::move(setup), node));
    interfaces_.push_back(i);
    return i;
}

// Takes a UTF-8 path in any case and returns null when no interface has it.
std::shared_ptr<SimHidInterface> SimWin32System::find(const std::string& path) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto wide = to_wide(path);
    for (const auto& i : interfaces_) {
        if (same_text(i->setup().path, wide.data())) return i;
    }
    return nullptr;
}

// Replaces the value under the key or adds it. The node must exist already, through add or
// add_node: an id that matches none changes nothing.
void SimWin32System::set_node_property(const std::wstring& instance_id, const DEVPROPKEY& key,
                                       DEVPROPTYPE type, std::vector<BYTE> value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& [number, node] : nodes_) {
        if (!same_text(node.instance_id, instance_id.c_str())) continue;
        for (auto& p : node.properties) {
            if (same_key(p.key, key)) {
                p.type = type;
                p.value = std::move(value);
                return;
            }
        }
        node.properties.push_back({key, type, std::move(value)});
        return;
    }
}

// ---- classic Bluetooth radios

std::shared_ptr<SimHidInterface> SimWin32System::add_radio(SimRadioSetup setup) {
    SimHidSetup radio;
    radio.path = setup.path;
    radio.instance_id = setup.instance_id;
    radio.parent_instance_id = setup.parent_instance_id;
    // Listed like any other interface, but under the radio class, so listing the HID class does
    // not return it.
    radio.interface_class = radio_class();
    auto made = add(std::move(radio));
    // Registers the radio with radios_, which CreateFileW asks before it looks at the interface
    // list.
    radios_.add(made, setup.open_error);
    return made;
}

// Adds a node that has no interface, for building longer chains of parents. A parent not known yet
// is made under the root, with no enumerator property.
void SimWin32System::add_node(const std::wstring& instance_id,
                              const std::wstring& parent_instance_id,
                              const std::wstring& enumerator) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const u32 parent = parent_instance_id.empty() ? 1 : node_for(parent_instance_id, 1, L"");
    node_for(instance_id, parent, enumerator);
}

// ----

void SimWin32System::fail_registrations(DWORD error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    registration_error_ = error;
}

void SimWin32System::fail_class_devs(DWORD error) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    class_devs_error_ = error;
}

// Takes precedence over fail_class_devs: SetupDiGetClassDevsW then throws as if the function could
// not be found in its library.
void SimWin32System::throw_on_class_devs(bool on) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    throw_class_devs_ = on;
}

// Lets a test declare a handle as given up by the code under test; I/O on that value is counted
// from then on, until CreateFileW gives the value out again.
void SimWin32System::note_released(HANDLE handle) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    given_up_.push_back(handle);
}

std::size_t SimWin32System::io_on_released_handles() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return io_on_released_;
}

// Counts I/O on a handle that a test noted as released or that an interface knows to be closed, at
// most once per call. Null and invalid handles are not counted.
void SimWin32System::check_released(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    bool released = std::find(given_up_.begin(), given_up_.end(), handle) != given_up_.end();
    for (const auto& i : interfaces_) {
        if (released) break;
        released = i->closed_client(handle);
    }
    if (released) ++io_on_released_;
}

std::size_t SimWin32System::handles_opened() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return handles_opened_;
}

std::size_t SimWin32System::open_handles() const {
    std::vector<std::shared_ptr<SimHidInterface>> interfaces;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        interfaces = interfaces_;
    }
    std::size_t open = 0;
    for (const auto& i : interfaces)
        open += i->open_handle_count();
    return open;
}

// Sets made and not yet destroyed, so a leak shows as a count above 0.
std::size_t SimWin32System::info_sets_open() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return sets_.size();
}

std::size_t SimWin32System::preparsed_open() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return preparsed_.size();
}

// Ended registrations stay in the list with active cleared, and are left out here.
std::size_t SimWin32System::active_notifications() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return static_cast<std::size_t>(std::count_if(notifications_.begin(), notifications_.end(),
                                                  [](const auto& n) { return n.active; }));
}

std::vector<SimNotification> SimWin32System::registrations() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return notifications_;
}

std::shared_ptr<SimHidInterface> SimWin32System::owner_of(HANDLE handle) const {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A value given out again belongs to the handle open under it now, not
    // to the closed one that had it before.
    for (const auto& i : interfaces_) {
        if (i->owns_open(handle)) return i;
    }
    // A closed handle still leads to its device, so an operation that fails after the close can be
    // reported as the device's failure.
    for (const auto& i : interfaces_) {
        if (i->owns(handle)) return i;
    }
    return nullptr;
}

std::shared_ptr<SimHidInterface> SimWin32System::interface_at(std::size_t index) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return index < interfaces_.size() ? interfaces_[index] : nullptr;
}

// The caller must hold mutex_ for as long as it uses the pointer, because destroying the set frees
// the record. Null means an unknown or destroyed set.
SimWin32System::InfoSet* SimWin32System::info_set(HDEVINFO set) const {
    auto found = sets_.find(set);
    return found == sets_.end() ? nullptr : found->second.get();
}

std::shared_ptr<SimHidInterface> SimWin32System::interface_of(PHIDP_PREPARSED_DATA data) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto found = preparsed_.find(data);
    if (found == preparsed_.end()) return nullptr;
    // Locks mutex_ a second time on this thread, which is why the mutex has to be recursive.
    return interface_at(found->second->interface_index);
}

// Adds an interface and its node, each at most once: two interfaces on one node give two interface
// entries but one device. The index must be in range.
void SimWin32System::add_to_set(InfoSet& set, std::size_t interface_index) const {
    if (std::find(set.interfaces.begin(), set.interfaces.end(), interface_index) ==
        set.interfaces.end())
        set.interfaces.push_back(interface_index);
    const u32 node = interfaces_[interface_index]->node_;
    if (std::find(set.devices.begin(), set.devices.end(), node) == set.devices.end())
        set.devices.push_back(node);
}

// The output record is optional, so null is a success. A wrong cbSize returns false and leaves the
// record unchanged.
bool SimWin32System::fill_devinfo(PSP_DEVINFO_DATA info, u32 node) {
    if (!info) return true;
    if (info->cbSize != sizeof(SP_DEVINFO_DATA)) return false;
    info->ClassGuid = kHidClass;
    // The node number is what later property and parent calls use to find the device again.
    info->DevInst = node;
    info->Reserved = 0;
    return true;
}

// Empty both for an unknown node and for a key the node lacks; callers that must tell them apart
// check the node first.
std::optional<std::pair<DEVPROPTYPE, std::vector<BYTE>>>
SimWin32System::property(u32 node, const DEVPROPKEY& key) const {
    auto found = nodes_.find(node);
    if (found == nodes_.end()) return std::nullopt;
    for (const auto& p : found->second.properties) {
        if (same_key(p.key, key)) return std::make_pair(p.type, p.value);
    }
    return std::nullopt;
}

// Makes a broken pipe look like a removed device, for handles of this simulation only; other
// handles keep their error.
void SimWin32System::translate_error(HANDLE handle) const {
    // Read before owner_of, whose system calls may change it; the last line sets it again in
    // either case.
    const DWORD error = GetLastError();
    const bool broken =
        error == ERROR_BROKEN_PIPE || error == ERROR_NO_DATA || error == ERROR_PIPE_NOT_CONNECTED;
    const bool ours = broken && owner_of(handle) != nullptr;
    SetLastError(ours ? ERROR_DEVICE_NOT_CONNECTED : error);
}

// ---- Win32Io

BOOL SimWin32System::ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                              LPOVERLAPPED overlapped) {
    // Counted before the read starts, so a read that goes on to fail or stay pending is counted as
    // well.
    check_released(file);
    if (auto owner = owner_of(file)) {
        // The requested error goes out as it is, without reaching the pipe or translate_error.
        if (const DWORD error = owner->take_read_failure()) return fail(error);
    }
    const BOOL ok = ::ReadFile(file, buffer, length, done, overlapped);
    if (!ok) translate_error(file);
    // Reached when a read, or in GetOverlappedResult a finished operation, reports the device
    // gone; WriteFile has no such step.
    if (!ok && GetLastError() == ERROR_DEVICE_NOT_CONNECTED) disconnections_.pass();
    return ok;
}

BOOL SimWin32System::WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                               LPOVERLAPPED overlapped) {
    check_released(file);
    auto owner = owner_of(file);
    // Writes on device handles pass through the interface, which may fail or hold them. Other
    // handles go straight to the system.
    const BOOL ok = owner ? owner->write(file, buffer, length, done, overlapped)
                          : ::WriteFile(file, buffer, length, done, overlapped);
    if (!ok) translate_error(file);
    return ok;
}

// The system's function serves held writes too, because complete() fills in the same record fields
// and event as the kernel.
BOOL SimWin32System::GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done,
                                         BOOL wait) {
    const BOOL ok = ::GetOverlappedResult(file, overlapped, done, wait);
    if (!ok) translate_error(file);
    if (!ok && GetLastError() == ERROR_DEVICE_NOT_CONNECTED) disconnections_.pass();
    return ok;
}

// A cancellation has two targets: held writes, which the kernel does not know of, and operations
// really pending in the pipe.
BOOL SimWin32System::CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) {
    auto owner = owner_of(file);
    const bool held = owner && owner->cancel(file, overlapped);
    // One particular record was named and found among the held writes, so there is nothing to ask
    // the pipe.
    if (held && overlapped) return TRUE;
    // The read is left pending; only the held writes were cancelled.
    if (owner && owner->ignores_read_cancellations()) return TRUE;
    const BOOL ok = ::CancelIoEx(file, overlapped);
    // With a null record the pipe may have had nothing to cancel and report a failure, but held
    // writes were cancelled, so the call as a whole succeeded.
    if (held) {
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    return ok;
}

// The entry is marked and kept, so registrations() still shows it. Ending the same one twice gives
// ERROR_INVALID_HANDLE.
BOOL SimWin32System::UnregisterDeviceNotification(HDEVNOTIFY notification) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    for (auto& n : notifications_) {
        if (n.notification == notification && n.active) {
            n.active = false;
            return TRUE;
        }
    }
    return fail(ERROR_INVALID_HANDLE);
}

// ---- HID

void SimWin32System::HidD_GetHidGuid(LPGUID hid_guid) {
    if (hid_guid) *hid_guid = kHidClass;
}

// The handle is checked first, then the pointer, then the error set for this device; the output is
// written only on success.
BOOLEAN SimWin32System::HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) {
    auto i = owner_of(device);
    if (!i) return fail(ERROR_INVALID_HANDLE);
    if (!attributes) return fail(ERROR_INVALID_PARAMETER);
    if (i->setup().attributes_error) return fail(i->setup().attributes_error);
    attributes->Size = sizeof(HIDD_ATTRIBUTES);
    attributes->VendorID = i->setup().vendor_id;
    attributes->ProductID = i->setup().product_id;
    attributes->VersionNumber = i->setup().version;
    return TRUE;
}

BOOLEAN SimWin32System::HidD_GetProductString(HANDLE device, PVOID buffer, ULONG length) {
    auto i = owner_of(device);
    if (!i) return fail(ERROR_INVALID_HANDLE);
    if (!buffer) return fail(ERROR_INVALID_USER_BUFFER);
    if (i->setup().product_error) return fail(i->setup().product_error);
    // The device's string, cut to the buffer as the device cuts it: without
    // a terminator when it does not fit.
    const auto& text = i->setup().product;
    // For the product "Ab" the full string takes 6 bytes: a length of 64 copies 6, a length of 4
    // copies the two letters without a terminator. Both return TRUE, so the caller must make sure
    // of the terminator itself.
    const std::size_t bytes = std::min<std::size_t>(length, (text.size() + 1) * sizeof(wchar_t));
    std::memcpy(buffer, text.c_str(), bytes);
    return TRUE;
}

BOOLEAN SimWin32System::HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) {
    auto i = owner_of(device);
    if (!i) return fail(ERROR_INVALID_HANDLE);
    if (!data) return fail(ERROR_INVALID_PARAMETER);
    if (i->setup().preparsed_error) return fail(i->setup().preparsed_error);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Searched by identity, because the record stores the position in interfaces_.
    std::size_t index = 0;
    while (index < interfaces_.size() && interfaces_[index] != i)
        ++index;
    auto record = std::make_unique<Preparsed>(Preparsed{index});
    // The address must be taken before the record is moved into the map; moving the unique_ptr
    // does not change it.
    auto* key = reinterpret_cast<PHIDP_PREPARSED_DATA>(record.get());
    preparsed_[key] = std::move(record);
    *data = key;
    return TRUE;
}

BOOLEAN SimWin32System::HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Erasing frees the record, so freeing the same data twice fails here.
    if (preparsed_.erase(data) == 0) return fail(ERROR_INVALID_PARAMETER);
    return TRUE;
}

// A status set for the device comes before the check of caps, so a test can have any failure
// returned.
NTSTATUS SimWin32System::HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
    auto i = interface_of(data);
    if (!i) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    const SimHidSetup& s = i->setup();
    if (s.caps_status != HIDP_STATUS_SUCCESS) return s.caps_status;
    if (!caps) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    *caps = HIDP_CAPS{};
    caps->Usage = s.usage;
    caps->UsagePage = s.usage_page;
    caps->InputReportByteLength = s.input_length;
    caps->OutputReportByteLength = s.output_length;
    caps->FeatureReportByteLength = s.feature_length;
    // Matches HidP_GetLinkCollectionNodes, which fills exactly one node.
    caps->NumberLinkCollectionNodes = 1;
    caps->NumberInputButtonCaps = s.input_button_caps;
    caps->NumberInputValueCaps = s.input_value_caps;
    // Callers size their arrays by these counts, so they must agree with the number of ids cap_ids
    // gives for the same kind.
    caps->NumberOutputButtonCaps = static_cast<USHORT>(s.output_button_ids.size());
    caps->NumberOutputValueCaps = static_cast<USHORT>(s.output_value_ids.size());
    return HIDP_STATUS_SUCCESS;
}

namespace {

// The report ids of the caps of one kind and report type: the output ones as
// listed, the input ones under the first output report id.
std::vector<u8> cap_ids(const SimHidSetup& s, HIDP_REPORT_TYPE type, bool values) {
    const auto& outputs = values ? s.output_value_ids : s.output_button_ids;
    if (type == HidP_Output) return outputs;
    if (type == HidP_Input) {
        // With no output ids at all the input caps get report id 0.
        const u8 id = !s.output_value_ids.empty()    ? s.output_value_ids.front()
                      : !s.output_button_ids.empty() ? s.output_button_ids.front()
                                                     : 0;
        // Round brackets, to mean a count and a value: two input value caps with id 0x11 give
        // {0x11, 0x11}, whereas braces would make a list of the two numbers.
        return std::vector<u8>(values ? s.input_value_caps : s.input_button_caps, id);
    }
    // Feature reports have no caps here.
    return {};
}

// length is the room on entry and the number filled on return. With 3 ids and a length of 2, two
// caps are filled, length stays 2 and the status is BUFFER_TOO_SMALL. Null caps count as no room,
// so length becomes 0.
template <class Cap, class Fill>
NTSTATUS fill_caps(const std::vector<u8>& ids, Cap* caps, PUSHORT length, Fill fill) {
    if (!length) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    const std::size_t room = caps ? *length : 0;
    const std::size_t n = std::min(room, ids.size());
    for (std::size_t k = 0; k < n; ++k) {
        caps[k] = Cap{};
        fill(caps[k], ids[k]);
    }
    *length = static_cast<USHORT>(n);
    return n < ids.size() ? HIDP_STATUS_BUFFER_TOO_SMALL : HIDP_STATUS_SUCCESS;
}

} // namespace

NTSTATUS SimWin32System::HidP_GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps,
                                           PUSHORT length, PHIDP_PREPARSED_DATA data) {
    auto i = interface_of(data);
    if (!i) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    const SimHidSetup& s = i->setup();
    if (s.value_caps_status != HIDP_STATUS_SUCCESS) return s.value_caps_status;
    // A feature request takes the input length too, but it has no ids, so the value is not used.
    const USHORT length_of_report = type == HidP_Output ? s.output_length : s.input_length;
    return fill_caps(cap_ids(s, type, true), caps, length, [&](HIDP_VALUE_CAPS& c, u8 id) {
        c.UsagePage = s.usage_page;
        c.ReportID = id;
        c.LinkUsage = s.usage;
        c.LinkUsagePage = s.usage_page;
        c.IsAbsolute = TRUE;
        c.BitSize = 8;
        // The report less its id byte: 20 gives 19 values of 8 bits. The test keeps a length of 0
        // from wrapping round to 65535.
        c.ReportCount = length_of_report > 0 ? static_cast<USHORT>(length_of_report - 1) : 0;
        c.LogicalMax = 255;
        c.NotRange.Usage = s.usage;
    });
}

NTSTATUS SimWin32System::HidP_GetButtonCaps(HIDP_REPORT_TYPE type, PHIDP_BUTTON_CAPS caps,
                                            PUSHORT length, PHIDP_PREPARSED_DATA data) {
    auto i = interface_of(data);
    if (!i) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    const SimHidSetup& s = i->setup();
    if (s.button_caps_status != HIDP_STATUS_SUCCESS) return s.button_caps_status;
    // Differs from the value caps in the list of ids and in having no bit size, count or range.
    return fill_caps(cap_ids(s, type, false), caps, length, [&](HIDP_BUTTON_CAPS& c, u8 id) {
        c.UsagePage = s.usage_page;
        c.ReportID = id;
        c.LinkUsage = s.usage;
        c.LinkUsagePage = s.usage_page;
        c.IsAbsolute = TRUE;
        c.NotRange.Usage = s.usage;
    });
}

NTSTATUS SimWin32System::HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE nodes,
                                                     PULONG length, PHIDP_PREPARSED_DATA data) {
    auto i = interface_of(data);
    if (!i) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    if (!length) return HIDP_STATUS_INVALID_PREPARSED_DATA;
    // A null array or no room reports the one node needed, so a caller can ask for the size first.
    if (!nodes || *length < 1) {
        *length = 1;
        return HIDP_STATUS_BUFFER_TOO_SMALL;
    }
    // Cleared first: the only node is the top one, with no parent, sibling or child.
    nodes[0] = HIDP_LINK_COLLECTION_NODE{};
    nodes[0].LinkUsage = i->setup().usage;
    nodes[0].LinkUsagePage = i->setup().usage_page;
    nodes[0].CollectionType = 1; // application
    *length = 1;
    return HIDP_STATUS_SUCCESS;
}

// Offers the name to the radios first, then looks for an interface by path. Only OPEN_EXISTING can
// succeed on an interface, since a device cannot be created by opening it.
HANDLE SimWin32System::CreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                   LPSECURITY_ATTRIBUTES /*security*/, DWORD disposition,
                                   DWORD flags, HANDLE /*template_file*/) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // The radios get the wish for a reused handle value itself, not a copy. A radio's answer ends
    // the call here, so it does not count in handles_opened_.
    if (auto radio = radios_.open(name, disposition, reuse_value_)) return *radio;
    std::shared_ptr<SimHidInterface> target;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        for (const auto& i : interfaces_) {
            if (same_text(i->setup().path, name)) target = i;
        }
    }
    if (!target || disposition != OPEN_EXISTING) {
        SetLastError(target ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    // Takes the wish and clears it in one step, so it holds for one open, even one that fails. The
    // open runs without the table lock.
    HANDLE h = target->open(access, share, flags, reuse_value_.exchange(nullptr));
    if (h != INVALID_HANDLE_VALUE) {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        ++handles_opened_;
        // The value given out again is a new handle.
        given_up_.erase(std::remove(given_up_.begin(), given_up_.end(), h), given_up_.end());
    }
    return h;
}

// A gate with its own mutex, so that a registration can be kept waiting while the other calls on
// this system go on. Opening it wakes the threads held there.
void SimWin32System::hold_handle_registrations(bool hold) {
    {
        std::lock_guard<std::mutex> lock(gate_mutex_);
        hold_registrations_ = hold;
    }
    gate_changed_.notify_all();
}

// Returns once a thread is waiting at the gate, or false after the limit, so a test can act at the
// moment a registration is in progress.
bool SimWin32System::wait_registration_held(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(gate_mutex_);
    return gate_changed_.wait_for(lock, limit, [&] { return held_registrations_ > 0; });
}

std::size_t SimWin32System::registrations_on_closed_handles() const {
    std::lock_guard<std::mutex> lock(gate_mutex_);
    return registrations_on_closed_;
}

// Returns false at once when the gate is open. Otherwise it counts itself, blocks until the gate
// opens and returns true. It must be called without mutex_, or the whole system would stand still
// meanwhile.
bool SimWin32System::hold_registration() {
    std::unique_lock<std::mutex> lock(gate_mutex_);
    if (!hold_registrations_) return false;
    ++held_registrations_;
    // Tells wait_registration_held that a thread has arrived.
    gate_changed_.notify_all();
    gate_changed_.wait(lock, [&] { return !hold_registrations_; });
    --held_registrations_;
    return true;
}

HDEVNOTIFY SimWin32System::RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter,
                                                       DWORD flags) {
    // A handle checked before the hold stays accepted: the system checked it
    // when the call began, and another thread may close it meanwhile.
    bool checked = false;
    const auto* head = static_cast<const DEV_BROADCAST_HDR*>(filter);
    // The size must reach past dbch_handle before that field may be read.
    if (head && head->dbch_devicetype == DBT_DEVTYP_HANDLE &&
        head->dbch_size >= offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid)) {
        const HANDLE handle = static_cast<const DEV_BROADCAST_HANDLE*>(filter)->dbch_handle;
        DWORD info = 0;
        // The order matters: only a handle that is valid now is held, so an invalid one still
        // fails the check further down.
        if (handle && GetHandleInformation(handle, &info) && hold_registration()) {
            checked = true;
            // The handle was closed while the call was held, which is counted for the test.
            if (!GetHandleInformation(handle, &info)) {
                std::lock_guard<std::mutex> gate(gate_mutex_);
                ++registrations_on_closed_;
            }
        }
    }
    // Taken only after the hold, so other threads can open, close and unregister while this call
    // waits.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (registration_error_) {
        SetLastError(registration_error_);
        return nullptr;
    }
    // A window must be one; a test that has none may pass null.
    if (recipient && (flags & DEVICE_NOTIFY_SERVICE_HANDLE) == 0 &&
        !IsWindow(static_cast<HWND>(recipient))) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return nullptr;
    }
    const auto* header = static_cast<const DEV_BROADCAST_HDR*>(filter);
    if (!header || header->dbch_size < sizeof(DEV_BROADCAST_HDR)) {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    SimNotification n;
    n.recipient = recipient;
    n.flags = flags;
    n.device_type = header->dbch_devicetype;
    if (header->dbch_devicetype == DBT_DEVTYP_HANDLE) {
        if (header->dbch_size < offsetof(DEV_BROADCAST_HANDLE, dbch_eventguid)) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        n.handle = static_cast<const DEV_BROADCAST_HANDLE*>(filter)->dbch_handle;
        DWORD info = 0;
        // Skipped for a held call, which passed this check before it was held.
        if (!checked && (!n.handle || !GetHandleInformation(n.handle, &info))) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
    } else if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE) {
        if (header->dbch_size < offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name)) {
            SetLastError(ERROR_INVALID_DATA);
            return nullptr;
        }
        n.interface_class =
            static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(filter)->dbcc_classguid;
    } else {
        SetLastError(ERROR_INVALID_DATA);
        return nullptr;
    }
    // Made-up values, a different one for each registration; they refer to nothing in the system,
    // so only this class can end them.
    next_notification_ += 0x10;
    n.notification = reinterpret_cast<HDEVNOTIFY>(next_notification_);
    notifications_.push_back(n);
    return n.notification;
}

// ---- SetupAPI

HDEVINFO SimWin32System::SetupDiCreateDeviceInfoList(const GUID* /*class_guid*/, HWND /*parent*/) {
    // Class and parent are ignored. The set starts empty and exists until
    // SetupDiDestroyDeviceInfoList.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto set = std::make_unique<InfoSet>();
    auto* key = reinterpret_cast<HDEVINFO>(set.get());
    sets_[key] = std::move(set);
    return key;
}

// Finds the interface by path and adds it to the set, even when it is unplugged; then the flags
// lack SPINT_ACTIVE.
BOOL SimWin32System::SetupDiOpenDeviceInterfaceW(HDEVINFO set, PCWSTR path, DWORD /*flags*/,
                                                 PSP_DEVICE_INTERFACE_DATA interface_data) {
    bool absent = false;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        InfoSet* s = info_set(set);
        if (!s) return fail(ERROR_INVALID_HANDLE);
        if (!path) return fail(ERROR_INVALID_PARAMETER);
        if (interface_data && interface_data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
            return fail(ERROR_INVALID_USER_BUFFER);
        std::size_t k = 0;
        while (k < interfaces_.size() && !same_text(interfaces_[k]->setup().path, path))
            ++k;
        if (k == interfaces_.size()) return fail(ERROR_NO_SUCH_DEVICE_INTERFACE);
        add_to_set(*s, k);
        absent = !interfaces_[k]->present();
        if (interface_data) {
            interface_data->InterfaceClassGuid = interfaces_[k]->setup().interface_class;
            interface_data->Flags = absent ? 0 : SPINT_ACTIVE;
            // Carries the index plus one to the detail call: the first interface gives 1, and 0 is
            // left to mean a record that was not filled in.
            interface_data->Reserved = k + 1;
        }
    }
    // Runs with mutex_ released, so other threads can use the tables however long the call takes.
    if (absent) listing_ends_.pass();
    return TRUE;
}

BOOL SimWin32System::SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    InfoSet* s = info_set(set);
    if (!s) return fail(ERROR_INVALID_HANDLE);
    if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    if (index >= s->devices.size()) return fail(ERROR_NO_MORE_ITEMS);
    // Cannot fail, as the size was checked above.
    fill_devinfo(info, s->devices[index]);
    return TRUE;
}

// Looks in all nodes, so it also finds parents and nodes without an interface. The node joins the
// set once, however often it is opened, and an unknown id is not created.
BOOL SimWin32System::SetupDiOpenDeviceInfoW(HDEVINFO set, PCWSTR instance_id, HWND /*parent*/,
                                            DWORD /*flags*/, PSP_DEVINFO_DATA info) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    InfoSet* s = info_set(set);
    if (!s) return fail(ERROR_INVALID_HANDLE);
    if (!instance_id) return fail(ERROR_INVALID_PARAMETER);
    if (info && info->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    for (const auto& [number, node] : nodes_) {
        if (!same_text(node.instance_id, instance_id)) continue;
        if (std::find(s->devices.begin(), s->devices.end(), number) == s->devices.end())
            s->devices.push_back(number);
        fill_devinfo(info, number);
        return TRUE;
    }
    return fail(ERROR_NO_SUCH_DEVINST);
}

BOOL SimWin32System::SetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA info,
                                               const DEVPROPKEY* key, DEVPROPTYPE* type,
                                               PBYTE buffer, DWORD size, PDWORD required,
                                               DWORD /*flags*/) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!info_set(set)) return fail(ERROR_INVALID_HANDLE);
    if (!info || info->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    if (!key || !type) return fail(ERROR_INVALID_USER_BUFFER);
    auto p = property(info->DevInst, *key);
    if (!p) return fail(ERROR_NOT_FOUND);
    *type = p->first;
    // Set before the size check, so a first call without a buffer learns the size to allocate.
    if (required) *required = static_cast<DWORD>(p->second.size());
    if (!buffer || size < p->second.size()) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, p->second.data(), p->second.size());
    return TRUE;
}

// Makes a set and fills it with the interfaces that match now; one unplugged later stays in the
// set. No match still gives a valid, empty set, which the caller must destroy.
HDEVINFO SimWin32System::SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator,
                                              HWND parent, DWORD flags) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (throw_class_devs_)
        throw TarnicExceptionDynamicLinkError("SetupDiGetClassDevsW ProcAddress Missing",
                                              ERROR_PROC_NOT_FOUND);
    if (class_devs_error_) {
        SetLastError(class_devs_error_);
        return INVALID_HANDLE_VALUE;
    }
    // Locks the mutex again and hands over a registered set, so info_set just below finds it.
    HDEVINFO key = SetupDiCreateDeviceInfoList(class_guid, parent);
    InfoSet* s = info_set(key);
    if ((flags & DIGCF_DEVICEINTERFACE) == 0) return key; // device classes: none simulated
    for (std::size_t k = 0; k < interfaces_.size(); ++k) {
        const auto& i = interfaces_[k];
        if ((flags & DIGCF_PRESENT) && !i->present()) continue;
        if ((flags & DIGCF_ALLCLASSES) == 0 &&
            (!class_guid || !IsEqualGUID(*class_guid, i->setup().interface_class)))
            continue;
        // When interfaces are asked for, this argument is a whole device instance id, so it is
        // compared with the node's id and not with an enumerator name.
        if (enumerator && !same_text(nodes_.at(i->node_).instance_id, enumerator)) continue;
        add_to_set(*s, k);
    }
    return key;
}

BOOL SimWin32System::SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (sets_.erase(set) == 0) return fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

// A wrapper, so that the call made at the end of a listing runs after enum_device_interface has
// released mutex_.
BOOL SimWin32System::SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info,
                                                 const GUID* class_guid, DWORD index,
                                                 PSP_DEVICE_INTERFACE_DATA interface_data) {
    const BOOL found = enum_device_interface(set, info, class_guid, index, interface_data);
    if (!found && GetLastError() == ERROR_NO_MORE_ITEMS) listing_ends_.pass();
    return found;
}

BOOL SimWin32System::enum_device_interface(HDEVINFO set, PSP_DEVINFO_DATA info,
                                           const GUID* class_guid, DWORD index,
                                           PSP_DEVICE_INTERFACE_DATA interface_data) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    InfoSet* s = info_set(set);
    if (!s) return fail(ERROR_INVALID_HANDLE);
    if (!interface_data || interface_data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail(ERROR_INVALID_USER_BUFFER);
    if (!class_guid) return fail(ERROR_INVALID_PARAMETER);
    DWORD seen = 0;
    for (std::size_t k : s->interfaces) {
        const auto& i = interfaces_[k];
        if (!IsEqualGUID(*class_guid, i->setup().interface_class)) continue;
        if (info && info->DevInst != i->node_) continue;
        // seen advances only for entries that pass the filters, so index counts matches: for index
        // 1 the first match compares 0 with 1 and is passed over, the second compares 1 with 1 and
        // is returned.
        if (seen++ != index) continue;
        interface_data->InterfaceClassGuid = i->setup().interface_class;
        interface_data->Flags = i->present() ? SPINT_ACTIVE : 0;
        interface_data->Reserved = k + 1;
        return TRUE;
    }
    return fail(ERROR_NO_MORE_ITEMS);
}

// Meant to be called twice: first without a buffer to learn the size, then with one to get the
// path and, if wanted, the device record.
BOOL SimWin32System::SetupDiGetDeviceInterfaceDetailW(HDEVINFO set,
                                                      PSP_DEVICE_INTERFACE_DATA interface_data,
                                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                                                      DWORD size, PDWORD required,
                                                      PSP_DEVINFO_DATA info) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    InfoSet* s = info_set(set);
    if (!s) return fail(ERROR_INVALID_HANDLE);
    if (!interface_data || interface_data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail(ERROR_INVALID_PARAMETER);
    // Undoes the plus one. For Reserved 0 the subtraction wraps round, and the test for 0 below
    // rejects the record before k is used.
    const std::size_t k = interface_data->Reserved - 1;
    if (interface_data->Reserved == 0 ||
        std::find(s->interfaces.begin(), s->interfaces.end(), k) == s->interfaces.end())
        return fail(ERROR_INVALID_PARAMETER);
    const std::wstring& path = interfaces_[k]->setup().path;
    // A path of 10 characters after the 4-byte cbSize takes 4 + 11 * 2 = 26 bytes, terminator
    // included.
    const DWORD needed =
        static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) +
                           (path.size() + 1) * sizeof(wchar_t));
    if (!detail) {
        if (size != 0) return fail(ERROR_INVALID_USER_BUFFER);
        if (required) *required = needed;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return fail(ERROR_INVALID_USER_BUFFER);
    if (size < needed) {
        if (required) *required = needed;
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // Checked before the path is copied, so a refused call leaves the buffer as it was.
    if (info && info->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    std::memcpy(detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(wchar_t));
    if (required) *required = needed;
    fill_devinfo(info, interfaces_[k]->node_);
    return TRUE;
}

// ---- configuration manager

HMODULE SimWin32System::cfgmgr32_module() {
    // The running program's own module: a valid handle that takes no reference and so needs no
    // release.
    return GetModuleHandleW(nullptr);
}

CONFIGRET SimWin32System::CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG /*flags*/) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!parent) return CR_INVALID_POINTER;
    auto found = nodes_.find(node);
    if (found == nodes_.end()) return CR_INVALID_DEVNODE;
    // Ends a walk up the tree: the root exists but has no parent.
    if (found->second.parent == 0) return CR_NO_SUCH_DEVNODE;
    *parent = found->second.parent;
    return CR_SUCCESS;
}

CONFIGRET SimWin32System::CM_Get_Device_ID_Size(PULONG length, DEVINST node, ULONG /*flags*/) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!length) return CR_INVALID_POINTER;
    auto found = nodes_.find(node);
    if (found == nodes_.end()) return CR_INVALID_DEVNODE;
    *length = static_cast<ULONG>(found->second.instance_id.size());
    return CR_SUCCESS;
}

CONFIGRET SimWin32System::CM_Get_Device_IDW(DEVINST node, PWSTR buffer, ULONG length,
                                            ULONG /*flags*/) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!buffer) return CR_INVALID_POINTER;
    auto found = nodes_.find(node);
    if (found == nodes_.end()) return CR_INVALID_DEVNODE;
    const std::wstring& id = found->second.instance_id;
    // For an id of 12 characters a length of 11 fails, 12 copies the id alone and 13 adds the
    // terminator.
    if (length < id.size()) return CR_BUFFER_SMALL;
    // Without room for the terminator the id is copied without one.
    std::memcpy(buffer, id.c_str(), id.size() * sizeof(wchar_t));
    if (length > id.size()) buffer[id.size()] = L'\0';
    return CR_SUCCESS;
}

CONFIGRET SimWin32System::CM_Get_DevNode_PropertyW(DEVINST node, const DEVPROPKEY* key,
                                                   DEVPROPTYPE* type, PBYTE buffer, PULONG size,
                                                   ULONG /*flags*/) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!key || !type || !size) return CR_INVALID_POINTER;
    // Checked apart from the key, so an unknown node and a missing property give different
    // results.
    if (nodes_.find(node) == nodes_.end()) return CR_INVALID_DEVNODE;
    auto p = property(node, *key);
    if (!p) return CR_NO_SUCH_VALUE;
    *type = p->first;
    const ULONG needed = static_cast<ULONG>(p->second.size());
    // size is the room on entry and the length of the value on return, on success and when the
    // buffer is too small.
    if (!buffer || *size < needed) {
        *size = needed;
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, p->second.data(), needed);
    *size = needed;
    return CR_SUCCESS;
}

// ---- Bluetooth: the radios answer for themselves.

DWORD SimWin32System::BluetoothGetDeviceInfo(HANDLE radio, BLUETOOTH_DEVICE_INFO* info) {
    return radios_.device_info(radio, info);
}

// ---- Bluetooth LE GATT devices

std::shared_ptr<SimGattDevice> SimWin32System::add_gatt(SimHidSetup interface_setup,
                                                        SimGattSetup gatt) {
    auto device = std::make_shared<SimGattDevice>(std::move(gatt));
    auto i = add(std::move(interface_setup));
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Keyed by the plain pointer, which stays valid because interfaces_ holds a reference to the
    // interface.
    gatt_devices_[i.get()] = device;
    return device;
}

SimHidSetup SimWin32System::gatt_interface(u16 product_id, unsigned serial) {
    wchar_t path[200];
    // Only the low byte of the serial goes into the address part: serials 0x001 and 0x101 both end
    // it in 01. The full serial follows in the instance part and keeps the paths apart.
    swprintf(path, 200,
             L"\\\\?\\BTHLEDevice#{00010000-0000-1000-8000-6B2E95C47F3D}_Dev_VID&027F3D_PID&"
             L"%04X_REV&0001_A0B1C2D3E4%02X#8&2f0e%04x&0&0010#{00010000-0000-1000-8000-"
             L"6b2e95c47f3d}",
             product_id, serial & 0xFF, serial);
    SimHidSetup setup;
    setup.path = path;
    wchar_t id[120];
    swprintf(id, 120, L"BTHLEDEVICE\\{00010000-0000-1000-8000-6B2E95C47F3D}_%04X\\8&%04X",
             product_id, serial);
    setup.instance_id = id;
    swprintf(id, 120, L"BTHLE\\DEV_A0B1C2D3E4%02X\\7&%04X", serial & 0xFF, serial);
    // The parent id has the full serial as well, so each serial gets a parent of its own.
    setup.parent_instance_id = id;
    setup.parent_enumerator = L"BTHLEDEVICE";
    setup.interface_class = gatt_protocol_service();
    setup.product_id = product_id;
    return setup;
}

std::size_t SimWin32System::active_gatt_registrations() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    std::size_t active = 0;
    for (const auto& [i, device] : gatt_devices_)
        active += device->active_registrations();
    return active;
}

std::shared_ptr<SimGattDevice> SimWin32System::gatt_of(HANDLE handle) const {
    // By the handle open now: a closed handle's value may be another
    // device's by now, as the system reuses values.
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        for (const auto& [i, device] : gatt_devices_)
            if (i->owns_open(handle)) return device;
    }
    // Counts calls on null, invalid, closed or non-GATT handles. Unlike owner_of, this lookup does
    // not fall back to closed handles.
    ++gatt_stale_calls_;
    return nullptr;
}

// The pattern of the calls below: gatt_of finds the device and releases the lock, the device
// answers for itself, and a handle that is not open on one gives E_HANDLE. The shared pointer
// keeps the device alive during the call.
HRESULT SimWin32System::BluetoothGATTGetServices(HANDLE device, USHORT count,
                                                 gatt::BTH_LE_GATT_SERVICE* services,
                                                 USHORT* actual, ULONG /*flags*/) {
    auto gatt = gatt_of(device);
    return gatt ? gatt->services(count, services, actual) : E_HANDLE;
}

HRESULT SimWin32System::BluetoothGATTGetIncludedServices(HANDLE device,
                                                         gatt::BTH_LE_GATT_SERVICE* /*parent*/,
                                                         USHORT /*count*/,
                                                         gatt::BTH_LE_GATT_SERVICE* /*services*/,
                                                         USHORT* actual, ULONG /*flags*/) {
    if (!gatt_of(device)) return E_HANDLE;
    // No service includes another here, so a good handle gets a count of 0 and the not-found
    // result.
    if (actual) *actual = 0;
    return HRESULT_FROM_WIN32(ERROR_NOT_FOUND);
}

HRESULT SimWin32System::BluetoothGATTGetCharacteristics(HANDLE device,
                                                        gatt::BTH_LE_GATT_SERVICE* service,
                                                        USHORT count,
                                                        gatt::BTH_LE_GATT_CHARACTERISTIC* out,
                                                        USHORT* actual, ULONG /*flags*/) {
    auto gatt = gatt_of(device);
    return gatt ? gatt->characteristics(service, count, out, actual) : E_HANDLE;
}

HRESULT SimWin32System::BluetoothGATTGetDescriptors(
    HANDLE device, gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic, USHORT count,
    gatt::BTH_LE_GATT_DESCRIPTOR* out, USHORT* actual, ULONG /*flags*/) {
    auto gatt = gatt_of(device);
    return gatt ? gatt->descriptors(characteristic, count, out, actual) : E_HANDLE;
}

HRESULT SimWin32System::BluetoothGATTGetCharacteristicValue(
    HANDLE device, gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic, ULONG size,
    gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value, USHORT* required, ULONG /*flags*/) {
    auto gatt = gatt_of(device);
    return gatt ? gatt->characteristic_value(characteristic, size, value, required) : E_HANDLE;
}

HRESULT SimWin32System::BluetoothGATTGetDescriptorValue(HANDLE device,
                                                        gatt::BTH_LE_GATT_DESCRIPTOR* descriptor,
                                                        ULONG size,
                                                        gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value,
                                                        USHORT* required, ULONG /*flags*/) {
    auto gatt = gatt_of(device);
    return gatt ? gatt->descriptor_value(descriptor, size, value, required) : E_HANDLE;
}

HRESULT SimWin32System::BluetoothGATTSetDescriptorValue(HANDLE device,
                                                        gatt::BTH_LE_GATT_DESCRIPTOR* descriptor,
                                                        gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value,
                                                        ULONG /*flags*/) {
    auto gatt = gatt_of(device);
    return gatt ? gatt->set_descriptor_value(descriptor, value) : E_HANDLE;
}

HRESULT SimWin32System::BluetoothGATTRegisterEvent(
    HANDLE service, gatt::BTH_LE_GATT_EVENT_TYPE type, PVOID parameter,
    gatt::PFNBLUETOOTH_GATT_EVENT_CALLBACK callback, PVOID context,
    gatt::BLUETOOTH_GATT_EVENT_HANDLE* event_handle, ULONG /*flags*/) {
    auto gatt = gatt_of(service);
    return gatt ? gatt->register_event(type, parameter, callback, context, event_handle) : E_HANDLE;
}

HRESULT SimWin32System::BluetoothGATTUnregisterEvent(gatt::BLUETOOTH_GATT_EVENT_HANDLE event_handle,
                                                     ULONG /*flags*/) {
    std::shared_ptr<SimGattDevice> owner;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // The event handle does not say which device it came from, so the devices are asked in
        // turn.
        for (const auto& [i, device] : gatt_devices_)
            if (device->unregister_event(event_handle)) owner = device;
    }
    if (!owner) return E_HANDLE;
    // Runs with mutex_ released: a callback still in progress on another thread may call into this
    // system and need that lock, so waiting under it could deadlock.
    owner->wait_deliveries(event_handle);
    return S_OK;
}

HRESULT SimWin32System::BluetoothGATTSetCharacteristicValue(
    HANDLE device, gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
    gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value, gatt::BTH_LE_GATT_RELIABLE_WRITE_CONTEXT context,
    ULONG flags) {
    auto gatt = gatt_of(device);
    if (!gatt) return E_HANDLE;
    // A write that belongs to a reliable-write context is not simulated.
    if (context != 0) return E_INVALIDARG;
    return gatt->set_characteristic_value(characteristic, value, flags);
}

// ---- lookups: the library's own, over these answers

std::string SimWin32System::parent_instance_id(std::string& instance_id) {
    // The lookups take this object as their system, so they run the library's real search code
    // over the simulated SetupAPI and configuration manager answers.
    return win32_lookup::parent_instance_id(*this, instance_id);
}

std::string SimWin32System::instance_id_of_devnode(DEVINST node) {
    return win32_lookup::instance_id_of_devnode(*this, node);
}

std::string SimWin32System::instance_id_of_interface(std::string path) {
    return win32_lookup::instance_id_of_interface(*this, path);
}

std::string SimWin32System::interface_path_of_instance(std::string instance_id,
                                                       const GUID* interface_class) {
    std::string path =
        win32_lookup::interface_path_of_instance(*this, instance_id, interface_class);
    // Only a lookup that found a path gets here; an empty result returns without the call.
    if (!path.empty()) interfaces_found_.pass();
    return path;
}

} // namespace tarnic::test
