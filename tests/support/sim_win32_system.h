#pragma once

// A substitute function table (tarnic::IWin32System) for the Windows build's
// tests: it answers for simulated HID interfaces as SetupAPI, the
// configuration manager and the HID class driver answer for real ones, and
// sets the thread's Windows last error where they set it. A HID handle is the
// client end of a message-mode named pipe opened for overlapped I/O, whose
// server end a thread of the simulation serves: one message is one report,
// output reports go to the interface's simulated firmware (SimFirmware) and
// its replies come back as input reports, so the whole protocol stack runs
// over it.
//
// How to use it:
// - Make one with SimWin32System::create(), add interfaces with add(), and
//   hand it wherever a std::shared_ptr<IWin32System> is taken (a bus's
//   make_system, a Win32Device).
// - Arrival and removal: unplug() breaks every open handle of an interface
//   (pending and later reads and writes fail with ERROR_DEVICE_NOT_CONNECTED,
//   1167) and takes it out of every later SetupAPI answer; plug() brings it
//   back. A bus test then sends the matching WM_DEVICECHANGE to the bus's
//   window itself: DEV_BROADCAST_DEVICEINTERFACE_W with hid_class() and the
//   path, or DEV_BROADCAST_HANDLE with a handle and the notification that
//   registrations() lists for it.
// - Notifications: RegisterDeviceNotificationW of this table answers itself
//   (the system under test has no handle notifications) and records every
//   registration; io().UnregisterDeviceNotification undoes them. A bus that
//   goes through both of those works unchanged over the real system.
// - The file calls of a HID handle go through io(): a Win32Device takes
//   them from its table. Through them a test holds an interface's writes
//   (they stay pending until released or cancelled; a cancelled one completes
//   a little later, on another thread, as a real cancellation does) or fails
//   them with a chosen error.
// - Accounting: handles_opened() and open_handles() count the HID handles
//   this table gave out and those still open somewhere; info_sets_open(),
//   preparsed_open() and active_notifications() must come back to 0 after a
//   teardown.
//
// The lookups (parent_instance_id and the others) run the library's own
// algorithm (tarnic::win32_lookup) over these answers.
//
// support/sim_win32_host.h holds a window-less stand-in for the bus that the
// Win32Device tests use; tests of the Win32 HID bus use the bus itself over
// this table.

#include <windows.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Windows/win32_system.h"
#include "async/types.h"
#include "support/sim_bluetooth_radios.h"
#include "support/sim_firmware.h"
#include "support/sim_gatt_device.h"
#include "support/sim_hold_point.h"

namespace tarnic::test {

// The HID device-interface class of the system.
const GUID& hid_class();

// `handle` again under the value `wanted` when that is free; otherwise
// `handle` itself. The system gives out the lowest free value first (one
// another thread holds for a moment is passed and taken on the next try).
HANDLE move_handle_to_value(HANDLE handle, HANDLE wanted);

// The paths of the present interfaces of a class, as SetupAPI lists them
// through `system` (UTF-8, lower case), in its order.
std::vector<std::string> listed_interface_paths(IWin32System& system, const GUID& interface_class);

// One HID top-level collection as the system describes it.
struct SimHidSetup {
    // As SetupAPI spells it; CreateFileW and SetupDiOpenDeviceInterfaceW match
    // it without regard to case.
    std::wstring path;
    // Device node of the collection and of the physical device above it. Two
    // collections with the same parent id share one parent node.
    std::wstring instance_id;
    std::wstring parent_instance_id;
    // DEVPKEY_Device_EnumeratorName of the parent node; empty: it has none.
    std::wstring parent_enumerator = L"USB";
    GUID interface_class = hid_class();

    u16 vendor_id = 0x7F3D;
    u16 product_id = 0xB012;
    u16 version = 0x0100;
    u16 usage_page = 0xFF00;
    u16 usage = 2;
    u16 input_length = 20;
    u16 output_length = 20;
    u16 feature_length = 0;
    // One output value cap, and one output button cap, per report id listed.
    std::vector<u8> output_value_ids{0x11};
    std::vector<u8> output_button_ids;
    u16 input_value_caps = 1;
    u16 input_button_caps = 0;
    std::wstring product = L"Simulated device";

    // The Windows error a call fails with; 0: it succeeds.
    DWORD open_error = 0;
    DWORD attributes_error = 0;
    DWORD preparsed_error = 0;
    DWORD product_error = 0;
    // The status of the HidP calls on this collection.
    NTSTATUS caps_status = HIDP_STATUS_SUCCESS;
    NTSTATUS value_caps_status = HIDP_STATUS_SUCCESS;
    NTSTATUS button_caps_status = HIDP_STATUS_SUCCESS;

    // Answers the output reports; null: only the test's own input reports
    // and the responder's replies arrive.
    std::shared_ptr<SimFirmware> firmware;

    // A vendor collection of the maker: long reports (report id 0x11, 20
    // bytes) on usage page 0xFF00, usage 2, below a USB device; `serial`
    // makes the path and ids unique.
    static SimHidSetup long_collection(u16 product_id, unsigned serial = 0);
    // The short-report collection (report id 0x10, 7 bytes, usage 1) of the
    // same physical device as long_collection(product_id, serial).
    static SimHidSetup short_collection(u16 product_id, unsigned serial = 0);
};

class SimWin32System;

// The running state of one simulated interface: its open handles, the
// reports written to it and the test's controls.
class SimHidInterface {
public:
    SimHidInterface(const SimHidInterface&) = delete;
    SimHidInterface& operator=(const SimHidInterface&) = delete;
    ~SimHidInterface();

    const SimHidSetup& setup() const { return setup_; }
    // The path as the library keeps it: UTF-8, lower case.
    std::string library_path() const;

    // Every output report written so far, as it arrived.
    std::vector<std::vector<Byte>> written() const;
    // Waits until at least `count` reports were written; false on time-out.
    bool wait_written(std::size_t count, std::chrono::milliseconds timeout) const;
    // Sends an input report on every open handle; the number of handles it
    // went to.
    std::size_t send(const std::vector<Byte>& report);
    // Replies to each output report in place of the firmware; an empty
    // function gives the firmware back its place.
    void set_responder(std::function<std::vector<std::vector<Byte>>(const std::vector<Byte>&)> fn);
    // Takes output reports and answers none.
    void set_silent(bool silent);

    // Writes stay pending until release_writes or a cancellation.
    void hold_writes(bool hold);
    // Completes the held writes: their reports reach the device.
    void release_writes();
    std::size_t held_writes() const;
    // The next `count` writes (0: every one) fail at once with `error`.
    void fail_writes(DWORD error, u32 count = 0);
    // Every later read fails at once with `error` (0: reads work again); a
    // read already pending stays so.
    void fail_reads(DWORD error);
    // Reads failed that way so far.
    std::size_t failed_reads() const;
    // Reads issued on this interface's handles so far.
    std::size_t reads_issued() const;
    // Cancellations of held writes are taken and never completed, as by a
    // driver that keeps the request.
    void ignore_cancellations(bool ignore);
    // Cancelled held writes whose completion has been delivered.
    std::size_t cancelled_writes() const;
    // Cancellations of pending reads are taken and never completed, as by a
    // filter driver that keeps the request; the read ends when its handle
    // closes.
    void ignore_read_cancellations(bool ignore);
    bool ignores_read_cancellations() const;

    // Takes the interface away: its open handles break, it is no longer
    // listed and cannot be opened. plug() brings it back.
    void unplug();
    void plug();
    bool present() const;

    // Handles of this interface opened so far.
    std::size_t opens() const;
    // The newest handle given out (INVALID_HANDLE_VALUE before the first).
    HANDLE last_handle() const;

private:
    friend class SimWin32System;
    class Connection;
    struct HeldWrite;

    SimHidInterface(SimHidSetup setup, u32 node);

    // `wanted` (when not null): the value the handle given out takes when it
    // is free, as the system gives the value of a handle closed just before
    // to the next one.
    HANDLE open(DWORD access, DWORD share, DWORD flags, HANDLE wanted);
    bool owns(HANDLE handle) const;
    // `handle` is the value of one of this interface's handles open now, not
    // one a closed handle of it once had.
    bool owns_open(HANDLE handle) const;
    std::vector<std::vector<Byte>> replies_to(const std::vector<Byte>& report);
    void record(std::vector<Byte> report);
    std::size_t open_handle_count() const;
    void break_connections();

    // The error the next read fails with at once, counted; 0: none.
    DWORD take_read_failure();
    // `handle` was one of this interface's and is closed now.
    bool closed_client(HANDLE handle) const;
    // io() calls on one of this interface's handles.
    BOOL write(HANDLE handle, LPCVOID buffer, DWORD length, LPDWORD done, LPOVERLAPPED overlapped);
    bool cancel(HANDLE handle, LPOVERLAPPED overlapped);

    const SimHidSetup setup_;
    const u32 node_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::vector<Byte>> written_;
    std::vector<std::shared_ptr<Connection>> connections_;
    std::function<std::vector<std::vector<Byte>>(const std::vector<Byte>&)> responder_;
    bool silent_ = false;
    bool present_ = true;
    bool hold_ = false;
    DWORD read_error_ = 0;
    std::size_t failed_reads_ = 0;
    std::size_t reads_issued_ = 0;
    bool ignore_cancel_ = false;
    bool ignore_read_cancel_ = false;
    std::vector<std::shared_ptr<HeldWrite>> held_;
    DWORD fail_error_ = 0;
    u32 fail_left_ = 0;
    bool fail_always_ = false;
    std::size_t cancelled_ = 0;
    std::size_t opens_ = 0;
    HANDLE last_handle_ = INVALID_HANDLE_VALUE;
    std::vector<std::thread> completers_;
};

// One RegisterDeviceNotificationW of the table.
struct SimNotification {
    HDEVNOTIFY notification = nullptr;
    HANDLE recipient = nullptr;
    DWORD flags = 0;
    DWORD device_type = 0;
    // DBT_DEVTYP_HANDLE: the handle; DBT_DEVTYP_DEVICEINTERFACE: the class.
    HANDLE handle = nullptr;
    GUID interface_class{};
    bool active = true;
};

// The table is its own io(): its file calls translate a broken pipe of one
// of its handles into ERROR_DEVICE_NOT_CONNECTED, as a removed HID device
// fails, and serve the held and failing writes.
class SimWin32System final : public Win32Io,
                             public IWin32System,
                             public std::enable_shared_from_this<SimWin32System> {
public:
    static std::shared_ptr<SimWin32System> create();
    ~SimWin32System();

    // A present interface; the answer stays valid for the table's life.
    std::shared_ptr<SimHidInterface> add(SimHidSetup setup);
    std::shared_ptr<SimHidInterface> find(const std::string& path) const;
    // Sets a property of the node with this instance id (any case) as
    // SetupDiGetDevicePropertyW and CM_Get_DevNode_PropertyW answer it.
    void set_node_property(const std::wstring& instance_id, const DEVPROPKEY& key, DEVPROPTYPE type,
                           std::vector<BYTE> value);

    // ---- Bluetooth LE GATT devices
    // An interface (of the protocol service class, as gatt_interface makes
    // it) whose handles answer the Win32 GATT functions from a simulated
    // GATT device.
    std::shared_ptr<SimGattDevice> add_gatt(SimHidSetup interface_setup, SimGattSetup gatt);
    // The interface of the protocol service of a device of the maker, as
    // the system names it.
    static SimHidSetup gatt_interface(u16 product_id, unsigned serial = 0);
    // Value-changed events registered and not undone, over every device.
    std::size_t active_gatt_registrations() const;
    // GATT function calls on a value that no open handle of a GATT device
    // has: one closed, or never given out.
    std::size_t gatt_calls_on_closed_handles() const { return gatt_stale_calls_.load(); }

    // ---- classic Bluetooth radios (support/sim_bluetooth_radios.h)
    // A present radio interface; its node is made below its parent's, which
    // add_node may have made before.
    std::shared_ptr<SimHidInterface> add_radio(SimRadioSetup setup);
    SimBluetoothRadios& radios() { return radios_; }
    // A device node below the node of `parent_instance_id` (the root when
    // empty), so that a test builds the tree above a Bluetooth collection.
    void add_node(const std::wstring& instance_id, const std::wstring& parent_instance_id,
                  const std::wstring& enumerator);
    // ----

    // The next handle a CreateFileW gives out takes this value unless another
    // thread of the process holds it, as the system gives the value of a
    // handle closed just before to the next handle opened (the simulation's
    // own pipe end, made first, would take it otherwise). Null: any value.
    void reuse_handle_value(HANDLE closed) { reuse_value_ = closed; }

    // RegisterDeviceNotificationW fails with this error (0: it succeeds).
    void fail_registrations(DWORD error);
    // A registration on a handle, once it has checked the handle, waits
    // until the hold ends: the window thread that serves it is held there.
    void hold_handle_registrations(bool hold);
    // Waits until a registration is held; false at the limit.
    bool wait_registration_held(std::chrono::milliseconds limit);
    // Registrations recorded for a handle that was closed by then.
    std::size_t registrations_on_closed_handles() const;
    // SetupDiGetClassDevsW fails with this error (0: it succeeds).
    void fail_class_devs(DWORD error);
    // SetupDiGetClassDevsW throws DynamicLinkError, as the table does
    // without setupapi.dll.
    void throw_on_class_devs(bool on);

    // A read or write whose result is ERROR_DEVICE_NOT_CONNECTED (its device
    // was taken away) holds its caller here before it returns: a read thread
    // is held between meeting the removal and reporting it.
    SimHoldPoint& disconnections() { return disconnections_; }
    // SetupDiEnumDeviceInterfaces holds its caller here when it answers the
    // end of a list, and SetupDiOpenDeviceInterfaceW when it answers an
    // interface whose device is away: a look is held after it has looked,
    // before it acts on what it saw.
    SimHoldPoint& listing_ends() { return listing_ends_; }
    // interface_path_of_instance holds its caller here when it has found the
    // interface, before it answers: a radio lookup is held once it has found
    // the radio.
    SimHoldPoint& interfaces_found() { return interfaces_found_; }

    // A handle its owner gave up (a removal query): reading or writing it
    // from now on is counted as I/O on a released handle.
    void note_released(HANDLE handle);
    // Reads and writes issued on a HID handle of this table after it was
    // closed or given up.
    std::size_t io_on_released_handles() const;

    // Accounting.
    std::size_t handles_opened() const;
    std::size_t open_handles() const;
    std::size_t info_sets_open() const;
    std::size_t preparsed_open() const;
    std::size_t active_notifications() const;
    std::vector<SimNotification> registrations() const;

    // Win32Io.
    BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD length, LPDWORD done,
                  LPOVERLAPPED overlapped) override;
    BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD length, LPDWORD done,
                   LPOVERLAPPED overlapped) override;
    BOOL GetOverlappedResult(HANDLE file, LPOVERLAPPED overlapped, LPDWORD done,
                             BOOL wait) override;
    BOOL CancelIoEx(HANDLE file, LPOVERLAPPED overlapped) override;
    BOOL UnregisterDeviceNotification(HDEVNOTIFY notification) override;

    // IWin32System.
    void HidD_GetHidGuid(LPGUID hid_guid) override;
    BOOLEAN HidD_GetAttributes(HANDLE device, PHIDD_ATTRIBUTES attributes) override;
    BOOLEAN HidD_GetProductString(HANDLE device, PVOID buffer, ULONG length) override;
    BOOLEAN HidD_GetPreparsedData(HANDLE device, PHIDP_PREPARSED_DATA* data) override;
    BOOLEAN HidD_FreePreparsedData(PHIDP_PREPARSED_DATA data) override;
    NTSTATUS HidP_GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) override;
    NTSTATUS HidP_GetValueCaps(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps, PUSHORT length,
                               PHIDP_PREPARSED_DATA data) override;
    NTSTATUS HidP_GetButtonCaps(HIDP_REPORT_TYPE type, PHIDP_BUTTON_CAPS caps, PUSHORT length,
                                PHIDP_PREPARSED_DATA data) override;
    NTSTATUS HidP_GetLinkCollectionNodes(PHIDP_LINK_COLLECTION_NODE nodes, PULONG length,
                                         PHIDP_PREPARSED_DATA data) override;
    HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                       DWORD disposition, DWORD flags, HANDLE template_file) override;
    HDEVNOTIFY RegisterDeviceNotificationW(HANDLE recipient, LPVOID filter, DWORD flags) override;
    HDEVINFO SetupDiCreateDeviceInfoList(const GUID* class_guid, HWND parent) override;
    BOOL SetupDiOpenDeviceInterfaceW(HDEVINFO set, PCWSTR path, DWORD flags,
                                     PSP_DEVICE_INTERFACE_DATA interface_data) override;
    BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) override;
    BOOL SetupDiOpenDeviceInfoW(HDEVINFO set, PCWSTR instance_id, HWND parent, DWORD flags,
                                PSP_DEVINFO_DATA info) override;
    BOOL SetupDiGetDevicePropertyW(HDEVINFO set, PSP_DEVINFO_DATA info, const DEVPROPKEY* key,
                                   DEVPROPTYPE* type, PBYTE buffer, DWORD size, PDWORD required,
                                   DWORD flags) override;
    HDEVINFO SetupDiGetClassDevsW(const GUID* class_guid, PCWSTR enumerator, HWND parent,
                                  DWORD flags) override;
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;
    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* class_guid,
                                     DWORD index,
                                     PSP_DEVICE_INTERFACE_DATA interface_data) override;
    BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA interface_data,
                                          PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size,
                                          PDWORD required, PSP_DEVINFO_DATA info) override;
    HMODULE cfgmgr32_module() override;
    CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG flags) override;
    CONFIGRET CM_Get_Device_ID_Size(PULONG length, DEVINST node, ULONG flags) override;
    CONFIGRET CM_Get_Device_IDW(DEVINST node, PWSTR buffer, ULONG length, ULONG flags) override;
    CONFIGRET CM_Get_DevNode_PropertyW(DEVINST node, const DEVPROPKEY* key, DEVPROPTYPE* type,
                                       PBYTE buffer, PULONG size, ULONG flags) override;
    DWORD BluetoothGetDeviceInfo(HANDLE radio, BLUETOOTH_DEVICE_INFO* info) override;
    HRESULT BluetoothGATTGetServices(HANDLE device, USHORT count,
                                     gatt::BTH_LE_GATT_SERVICE* services, USHORT* actual,
                                     ULONG flags) override;
    HRESULT BluetoothGATTGetIncludedServices(HANDLE device, gatt::BTH_LE_GATT_SERVICE* parent,
                                             USHORT count, gatt::BTH_LE_GATT_SERVICE* services,
                                             USHORT* actual, ULONG flags) override;
    HRESULT BluetoothGATTGetCharacteristics(HANDLE device, gatt::BTH_LE_GATT_SERVICE* service,
                                            USHORT count, gatt::BTH_LE_GATT_CHARACTERISTIC* out,
                                            USHORT* actual, ULONG flags) override;
    HRESULT BluetoothGATTGetDescriptors(HANDLE device,
                                        gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
                                        USHORT count, gatt::BTH_LE_GATT_DESCRIPTOR* out,
                                        USHORT* actual, ULONG flags) override;
    HRESULT BluetoothGATTGetCharacteristicValue(HANDLE device,
                                                gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
                                                ULONG size,
                                                gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value,
                                                USHORT* required, ULONG flags) override;
    HRESULT BluetoothGATTGetDescriptorValue(HANDLE device, gatt::BTH_LE_GATT_DESCRIPTOR* descriptor,
                                            ULONG size, gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value,
                                            USHORT* required, ULONG flags) override;
    HRESULT BluetoothGATTSetDescriptorValue(HANDLE device, gatt::BTH_LE_GATT_DESCRIPTOR* descriptor,
                                            gatt::BTH_LE_GATT_DESCRIPTOR_VALUE* value,
                                            ULONG flags) override;
    HRESULT BluetoothGATTRegisterEvent(HANDLE service, gatt::BTH_LE_GATT_EVENT_TYPE type,
                                       PVOID parameter,
                                       gatt::PFNBLUETOOTH_GATT_EVENT_CALLBACK callback,
                                       PVOID context,
                                       gatt::BLUETOOTH_GATT_EVENT_HANDLE* event_handle,
                                       ULONG flags) override;
    HRESULT BluetoothGATTUnregisterEvent(gatt::BLUETOOTH_GATT_EVENT_HANDLE event_handle,
                                         ULONG flags) override;
    HRESULT BluetoothGATTSetCharacteristicValue(HANDLE device,
                                                gatt::BTH_LE_GATT_CHARACTERISTIC* characteristic,
                                                gatt::BTH_LE_GATT_CHARACTERISTIC_VALUE* value,
                                                gatt::BTH_LE_GATT_RELIABLE_WRITE_CONTEXT context,
                                                ULONG flags) override;
    std::string parent_instance_id(std::string& instance_id) override;
    std::string instance_id_of_devnode(DEVINST node) override;
    std::string instance_id_of_interface(std::string path) override;
    std::string interface_path_of_instance(std::string instance_id,
                                           const GUID* interface_class) override;

private:
    struct Node;
    struct InfoSet;
    struct Preparsed;
    struct Key {};

public:
    explicit SimWin32System(Key);

private:
    friend class SimHidInterface;

    u32 node_for(const std::wstring& instance_id, u32 parent, const std::wstring& enumerator);
    std::shared_ptr<SimHidInterface> owner_of(HANDLE handle) const;
    std::shared_ptr<SimHidInterface> interface_at(std::size_t index) const;
    InfoSet* info_set(HDEVINFO set) const;
    // The interface whose preparsed data this is; null for unknown data.
    std::shared_ptr<SimHidInterface> interface_of(PHIDP_PREPARSED_DATA data) const;
    // Adds the interface and its node to the set.
    void add_to_set(InfoSet& set, std::size_t interface_index) const;
    static bool fill_devinfo(PSP_DEVINFO_DATA info, u32 node);
    std::optional<std::pair<DEVPROPTYPE, std::vector<BYTE>>> property(u32 node,
                                                                      const DEVPROPKEY& key) const;
    // SetupDiEnumDeviceInterfaces without its hold point.
    BOOL enum_device_interface(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* class_guid,
                               DWORD index, PSP_DEVICE_INTERFACE_DATA interface_data);
    // Keeps the Windows error unless it is a broken pipe of one of ours.
    void translate_error(HANDLE handle) const;

    std::shared_ptr<SimGattDevice> gatt_of(HANDLE handle) const;
    // The GATT device behind each GATT interface.
    std::map<const SimHidInterface*, std::shared_ptr<SimGattDevice>> gatt_devices_;
    mutable std::atomic<std::size_t> gatt_stale_calls_{0};

    mutable std::recursive_mutex mutex_;
    std::vector<std::shared_ptr<SimHidInterface>> interfaces_;
    std::map<u32, Node> nodes_;
    u32 next_node_ = 1;
    std::map<HDEVINFO, std::unique_ptr<InfoSet>> sets_;
    std::map<PHIDP_PREPARSED_DATA, std::unique_ptr<Preparsed>> preparsed_;
    std::vector<SimNotification> notifications_;
    uintptr_t next_notification_ = 0x5E00;
    DWORD registration_error_ = 0;
    // The registration gate, apart from `mutex_`: a held call holds no lock.
    bool hold_registration();
    mutable std::mutex gate_mutex_;
    std::condition_variable gate_changed_;
    bool hold_registrations_ = false;
    std::size_t held_registrations_ = 0;
    std::size_t registrations_on_closed_ = 0;
    DWORD class_devs_error_ = 0;
    bool throw_class_devs_ = false;
    std::vector<HANDLE> given_up_;
    std::size_t io_on_released_ = 0;
    // Counts I/O on `handle` when it is one of ours that is closed or given up.
    void check_released(HANDLE handle);
    std::size_t handles_opened_ = 0;
    std::atomic<HANDLE> reuse_value_{nullptr};
    SimHoldPoint disconnections_;
    SimHoldPoint listing_ends_;
    SimHoldPoint interfaces_found_;
    SimBluetoothRadios radios_;
};

} // namespace tarnic::test
