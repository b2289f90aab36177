#include "transport/pairing_bus.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "async/error_record.h"
#include "bluetooth/bluetooth_device.h"
#include "device/xml_file.h"
#include "manager/device_manager_interface.h"
#include "transport/paired_file.h"
#include "transport/pairing_device.h"

namespace tarnic {

using PU = IIHardwareBus::PlugUnplug;
using Radios = IIBluetoothBus::RadioArrivalRemovalExternal;

namespace detail {
PairedSaveRetry& paired_save_retry() {
    static PairedSaveRetry periods;
    return periods;
}
} // namespace detail

namespace {
constexpr u32 kBle = static_cast<u32>(HardwareType::BLE);
constexpr int kSaveRetryTimer = 1;

bool config(const std::shared_ptr<IDeviceManager>& m, ConfigItem item) {
    return m && m->config_get(item);
}
} // namespace

PairingBus::PairingBus(const std::shared_ptr<IDeviceManager>& m,
                       const std::shared_ptr<IHardwareBus>& inner_bus)
    : inner(inner_bus), manager_(m), manager_queue(m ? m->get_executor() : executor()),
      ble_monitor(config(m, ConfigItem::BleMonitor)), gattkx(config(m, ConfigItem::Gattkx)) {
    set_executor(manager_queue);
}

// The last chance of a save that failed: nobody touches the table any more.
PairingBus::~PairingBus() {
    if (retry_timer) retry_timer->stop();
    if (!save_failed || file.empty()) return;
    try {
        save_table();
    } catch (const std::exception&) {
    }
}

std::vector<std::shared_ptr<IHardwareBus>> PairingBus::followed_secondaries() {
    if (!ble_monitor && !gattkx) return {};
    return inner->secondary_buses();
}

void PairingBus::follow_buses() {
    auto ex = make_weak_executor(manager_queue, weak_from_this());
    Subscriber<PU>::subscribe(std::shared_ptr<Producer<PU>>(inner), ex);
    for (const auto& secondary : followed_secondaries()) {
        try {
            Subscriber<PU>::subscribe(std::shared_ptr<Producer<PU>>(secondary), ex);
        } catch (const std::exception&) {
            // That bus is going away; the others are still followed.
        }
    }
}

void PairingBus::follow_radios() {
    // Through the manager's queue, like everything else that touches the
    // table.
    auto ex = make_weak_executor(manager_queue, weak_from_this());
    for (const auto& bluetooth : inner->bluetooth_buses()) {
        if (!bluetooth) continue;
        Subscriber<Radios>::subscribe(std::shared_ptr<Producer<Radios>>(bluetooth), ex);
    }
}

void PairingBus::on_subscribe(PU*) {
    follow_buses();
    follow_radios();
}

std::shared_ptr<IBluetoothDevice> PairingBus::findBluetoothDevice(const std::string& path) {
    for (const auto& bluetooth : inner->bluetooth_buses()) {
        if (!bluetooth) continue;
        if (auto found = bluetooth->device_for_path(path)) return found;
    }
    return nullptr;
}

bool PairingBus::holdBackSecondary(const std::shared_ptr<IBluetoothDevice>& bluetooth,
                                   const std::shared_ptr<IHardwareDevice>& device) {
    if (!bluetooth || bluetooth->hardware_type() != kBle) return false;
    const bool over_gatt = device->hardware_type() == HardwareType::Gatt;
    if (gattkx == over_gatt) return false;
    if (!ble_monitor) return true;
    const std::string address = bluetooth->address_text();
    for (const auto& [path, paired] : table) {
        const auto& other = paired->bluetooth_device();
        if (other && other->address_text() == address) {
            try {
                paired->set_secondary(device);
            } catch (const std::exception&) {
                // Not read yet (its reader could not start): still held back,
                // and the next listing or announcement hands it over again,
                // which completes it. The devices after it are still handled.
            }
            return true;
        }
    }
    waiting[address] = device;
    return true;
}

void PairingBus::attachWaitingSecondary(const std::shared_ptr<PairingDevice>& device) {
    const auto& bluetooth = device->bluetooth_device();
    if (!ble_monitor || !bluetooth || bluetooth->hardware_type() != kBle) return;
    auto found = waiting.find(bluetooth->address_text());
    if (found == waiting.end()) return;
    auto secondary = std::move(found->second);
    waiting.erase(found);
    device->set_secondary(std::move(secondary));
}

void PairingBus::parkSecondary(const std::shared_ptr<PairingDevice>& device) {
    const auto& bluetooth = device->bluetooth_device();
    if (!bluetooth) return;
    if (auto secondary = device->take_secondary(nullptr))
        waiting[bluetooth->address_text()] = std::move(secondary);
}

void PairingBus::releaseSecondary(const std::shared_ptr<IHardwareDevice>& device) {
    if (!ble_monitor) return;
    std::erase_if(waiting, [&](const auto& item) { return item.second == device; });
    for (const auto& [path, paired] : table)
        paired->take_secondary(device);
}

void PairingBus::publishPlug(const std::shared_ptr<PairingDevice>& device) {
    if (!device->radio_available()) return;
    std::shared_ptr<IHardwareDevice> plugged = device;
    Producer<PU>::notify([plugged](PU* s) { s->onPlug(plugged); },
                         "PairingBus::PlugUnplug::onPlug");
}

void PairingBus::publish_unplug(const std::shared_ptr<PairingDevice>& device) {
    std::shared_ptr<IHardwareDevice> gone = device;
    Producer<PU>::notify([gone](PU* s) { s->onUnplug(gone); }, "PairingBus::PlugUnplug::onUnplug");
}

std::shared_ptr<PairingDevice> PairingBus::wrap(const std::shared_ptr<IHardwareDevice>& device,
                                                const std::string& path) {
    auto bluetooth = findBluetoothDevice(path);
    if (holdBackSecondary(bluetooth, device)) return nullptr;
    auto paired = PairingDevice::create(shared_from_this(), device, path, device->product_id(),
                                        device->name(), std::move(bluetooth),
                                        PairingDevice::kUnknownRadio, device->hardware_type());
    table.emplace(path, paired);
    attachWaitingSecondary(paired);
    publishPlug(paired);
    return paired;
}

std::vector<std::shared_ptr<IHardwareDevice>> PairingBus::devices() {
    follow_buses();
    set_last_error(ErrorCode::Success);
    ErrorRecord kept;
    auto collect = [&](const std::shared_ptr<IHardwareBus>& bus,
                       std::vector<std::shared_ptr<IHardwareDevice>>& into) {
        auto listed = bus->devices();
        if (listed.empty() && kept.code == ErrorCode::Success) kept = get_last_error();
        into.insert(into.end(), listed.begin(), listed.end());
    };
    std::vector<std::shared_ptr<IHardwareDevice>> found;
    collect(inner, found);
    for (const auto& secondary : followed_secondaries())
        collect(secondary, found);

    bool grew = false;
    for (const auto& device : found) {
        if (!device) continue;
        const std::string path = device->path();
        if (table.count(path) != 0) continue;
        grew = wrap(device, path) != nullptr || grew;
    }
    std::vector<std::shared_ptr<IHardwareDevice>> result;
    for (const auto& [path, paired] : table)
        if (paired->radio_available()) result.push_back(paired);
    if (grew) savePairedDevices();
    // The first error of a bus that listed nothing, or none.
    if (kept.code == ErrorCode::Success)
        set_last_error(ErrorCode::Success);
    else
        set_last_error_from(kept);
    return result;
}

void PairingBus::onPlug(std::shared_ptr<IHardwareDevice> device) {
    if (!device || !device->open()) return;
    const std::string path = device->path();
    auto found = table.find(path);
    if (found == table.end()) {
        if (!wrap(device, path)) return;
        found = table.find(path);
    }
    auto paired = found->second;
    // A paired device known without its hardware gets it back here. Hardware
    // that cannot be followed yet is left unattached, and its next
    // announcement attaches it; the plug is saved all the same.
    if (paired->bluetooth_device()) {
        try {
            paired->attach(device);
        } catch (const std::exception&) {
        }
    }
    savePairedDevices();
}

void PairingBus::onUnplug(std::shared_ptr<IHardwareDevice> device) {
    if (!device) return;
    auto found = table.find(device->path());
    if (found != table.end()) {
        auto paired = found->second;
        if (!paired->bluetooth_device()) {
            publish_unplug(paired);
            table.erase(paired->path());
        } else if (paired->radio_available()) {
            // Stays listed; its Connect event tells the rest.
            paired->detach();
        } else {
            if (paired->radio().empty()) {
                parkSecondary(paired);
                table.erase(found);
            } else {
                paired->detach();
            }
            publish_unplug(paired);
        }
    }
    releaseSecondary(device);
    savePairedDevices();
}

void PairingBus::onPowerChange(bool) {
    // Passed on as a resume, whatever arrived.
    Producer<PU>::notify([](PU* s) { s->onPowerChange(false); },
                         "PairingBus::PlugUnplug::onPowerChange");
}

void PairingBus::onRadioArrival(std::string radio) {
    std::vector<std::string> dropped;
    for (const auto& [path, paired] : table) {
        if (!paired->bluetooth_device()) continue;
        if (paired->verify_pairing()) {
            dropped.push_back(path);
        } else if (paired->radio() == radio) {
            std::shared_ptr<IHardwareDevice> plugged = paired;
            Producer<PU>::notify([plugged](PU* s) { s->onPlug(plugged); },
                                 "PairingBus::PlugUnplug::onPlug");
        }
    }
    for (const auto& path : dropped) {
        auto found = table.find(path);
        if (found == table.end()) continue;
        parkSecondary(found->second);
        table.erase(found);
        savePairedDevices();
    }
}

void PairingBus::onRadioRemoval(std::string radio) {
    for (const auto& [path, paired] : table) {
        if (!paired->bluetooth_device() || paired->radio() != radio) continue;
        if (!paired->radio_available()) publish_unplug(paired);
    }
}

void PairingBus::verify_pairings() {
    std::vector<std::string> gone;
    for (const auto& [path, paired] : table) {
        if (!paired->bluetooth_device() || findBluetoothDevice(path)) continue;
        gone.push_back(path);
        publish_unplug(paired);
    }
    for (const auto& path : gone) {
        auto found = table.find(path);
        if (found == table.end()) continue;
        parkSecondary(found->second);
        table.erase(found);
    }
    if (!gone.empty()) savePairedDevices();
}

void PairingBus::onDeviceUnpaired(const std::shared_ptr<PairingDevice>& device) {
    if (!device || !device->bluetooth_device()) return;
    if (!device->radio_available()) {
        publish_unplug(device);
        if (device->radio().empty()) {
            parkSecondary(device);
            auto found = table.find(device->path());
            if (found != table.end() && found->second == device) table.erase(found);
        }
    }
    savePairedDevices();
}

void PairingBus::set_persist(std::string folder) {
    // Whatever the file holds, the buses and devices after this one still
    // get the folder: nothing leaves here.
    try {
        // A folder that names no file (a NUL, or on Windows text that is
        // not UTF-8) would make every later save fail.
        if (folder.empty() || !is_path_text(folder)) {
            file.clear();
            return;
        }
        file = folder + PairedFile::kFileName;
        loadPairedDevices();
        savePairedDevices();
    } catch (const std::exception&) {
        if (auto m = manager()) {
            set_last_error(ErrorCode::Failure, "paired.xml", 0);
            m->report_unreported_error("PairingBus::set_persist");
        }
    }
}

void PairingBus::loadPairedDevices() {
    PairedFile::Reading reading = PairedFile::Reading::Missing;
    const auto entries = PairedFile::load(file, &reading);
    if (reading == PairedFile::Reading::Unreadable) {
        // Its devices are not known, so a save must not drop them: the file
        // is kept beside the new one, or nothing is saved at all.
        const bool kept = PairedFile::set_aside(file);
        if (!kept) file.clear();
        if (auto m = manager()) {
            set_last_error(ErrorCode::Failure,
                           kept ? "paired.xml could not be read; kept as paired.xml.bad"
                                : "paired.xml could not be read nor kept; nothing is saved",
                           0);
            m->report_unreported_error("PairingBus::set_persist");
        }
        return;
    }
    for (const auto& entry : entries) {
        const HardwareType type =
            entry.interface == "gattkx" ? HardwareType::Gatt : HardwareType::USB;
        auto known = table.find(entry.path);
        if (known != table.end()) {
            known->second->set_name_if_empty(entry.name);
            continue;
        }
        auto bluetooth = findBluetoothDevice(entry.path);
        // A device the system no longer knows is forgotten.
        if (!bluetooth) continue;
        // Of the transport that is not chosen.
        if (bluetooth->hardware_type() == kBle && gattkx != (type == HardwareType::Gatt)) continue;
        auto paired =
            PairingDevice::create(shared_from_this(), nullptr, entry.path, entry.product_id,
                                  entry.name, std::move(bluetooth), entry.radio, type);
        if (paired->verify_pairing()) continue;
        table.emplace(entry.path, paired);
        publishPlug(paired);
    }
}

void PairingBus::savePairedDevices() {
    if (file.empty()) return;
    // Called from handlers that have nobody to pass a failure to.
    bool saved = false;
    try {
        saved = save_table();
    } catch (const std::exception&) {
    }
    if (saved) {
        save_failed = false;
        failure_reported = false;
        retry_ms = 0;
        return;
    }
    // The table keeps what the file lacks; it is written again later.
    save_failed = true;
    report_once(failure_reported, "paired.xml could not be saved; it is tried again");
    try {
        retry_save_later();
    } catch (const std::exception&) {
        // No retry timer: the next change and the bus's end still save.
    }
}

void PairingBus::report_once(bool& reported, const char* message) {
    if (reported) return;
    reported = true;
    if (auto m = manager()) {
        set_last_error(ErrorCode::Failure, message, 0);
        m->report_unreported_error("PairingBus::savePairedDevices");
    }
}

void PairingBus::retry_save_later() {
    const auto& periods = detail::paired_save_retry();
    retry_ms = retry_ms == 0 ? periods.first_ms : std::min(retry_ms * 2, periods.longest_ms);
    if (!retry_timer) {
        retry_timer = make_timer(kSaveRetryTimer);
        Subscriber<IITimer::TimerEvent>::subscribe(
            std::shared_ptr<Producer<IITimer::TimerEvent>>(retry_timer),
            make_weak_executor(manager_queue, weak_from_this()));
    }
    retry_timer->start(retry_ms);
}

void PairingBus::onTimerEvent(int) {
    if (save_failed) savePairedDevices();
}

bool PairingBus::save_table() {
    std::vector<PairedEntry> entries;
    for (const auto& [path, paired] : table) {
        const auto& bluetooth = paired->bluetooth_device();
        std::string radio = paired->radio();
        if (!bluetooth || radio.empty()) continue;
        std::string interface = "bluetooth";
        if (bluetooth->hardware_type() == kBle)
            interface = paired->device_index() == 2 ? "gattkx" : "blekxpp";
        entries.push_back(
            {path, paired->product_id(), paired->name(), std::move(radio), std::move(interface)});
    }
    std::size_t left_out = 0;
    const bool saved = PairedFile::save(file, entries, &left_out);
    // Written, but without the devices that would make the file too long
    // to be read: retrying would not help, a smaller table will.
    if (saved && left_out == 0) cut_reported = false;
    if (saved && left_out > 0)
        report_once(cut_reported, "paired.xml cannot hold every paired device; some are not saved");
    return saved;
}

} // namespace tarnic
