#include "transport/combiner_bus.h"

#include <utility>

#include "async/error_record.h"
#include "manager/device_manager_interface.h"
#include "transport/combiner_device.h"
#include "transport/pairing_bus.h"

namespace tarnic {

CombinerBus::CombinerBus(const std::shared_ptr<IDeviceManager>& m,
                         std::shared_ptr<IHardwareBus> inner_bus)
    : inner(std::move(inner_bus)), manager(m), manager_queue(m ? m->get_executor() : executor()) {
    set_executor(manager_queue);
}

CombinerBus::~CombinerBus() = default;

void CombinerBus::follow_inner() {
    // A second subscribe to the same producer does nothing.
    Subscriber<IIHardwareBus::PlugUnplug>::subscribe(
        std::shared_ptr<Producer<IIHardwareBus::PlugUnplug>>(inner),
        make_weak_executor(manager_queue, weak_from_this()));
}

void CombinerBus::on_subscribe(IIHardwareBus::PlugUnplug*) {
    follow_inner();
}

std::vector<std::shared_ptr<IBluetoothBus>> CombinerBus::bluetooth_buses() {
    return inner->bluetooth_buses();
}

std::vector<std::shared_ptr<IHardwareBus>> CombinerBus::secondary_buses() {
    return inner->secondary_buses();
}

void CombinerBus::publish_plug(std::shared_ptr<IHardwareDevice> device) {
    Producer<IIHardwareBus::PlugUnplug>::notify(
        [device = std::move(device)](IIHardwareBus::PlugUnplug* s) { s->onPlug(device); },
        "CombinerBus::PlugUnplug::onPlug");
}

void CombinerBus::publish_unplug(std::shared_ptr<IHardwareDevice> device) {
    Producer<IIHardwareBus::PlugUnplug>::notify(
        [device = std::move(device)](IIHardwareBus::PlugUnplug* s) { s->onUnplug(device); },
        "CombinerBus::PlugUnplug::onUnplug");
}

std::vector<std::shared_ptr<IHardwareDevice>> CombinerBus::devices() {
    follow_inner();
    const auto collections = inner->devices();
    std::vector<std::shared_ptr<IHardwareDevice>> result;
    for (const auto& [key, group] : groups)
        if (group->is_complete()) result.push_back(group);

    auto self = shared_from_this();
    for (const auto& collection : collections) {
        if (!collection) continue;
        if (collection->report_kind() == collection->report_kinds()) {
            result.push_back(collection);
            continue;
        }
        const std::string key = collection->combine_key();
        bool was_complete = false;
        std::shared_ptr<CombinerDevice> group;
        auto found = groups.find(key);
        if (found != groups.end()) {
            group = found->second;
            was_complete = group->is_complete();
            group->add_member(collection);
        } else {
            group = std::make_shared<CombinerDevice>(self, collection);
            groups.emplace(key, group);
        }
        if (!was_complete && group->is_complete()) {
            result.push_back(group);
            publish_plug(group);
        }
    }
    if (collections.empty() && get_last_error().code != ErrorCode::Success) return {};
    if (result.empty()) set_last_error(ErrorCode::Success);
    return result;
}

void CombinerBus::onPlug(std::shared_ptr<IHardwareDevice> device) {
    if (!device || !device->open()) return;
    if (device->report_kind() == device->report_kinds()) {
        publish_plug(std::move(device));
        return;
    }
    // The groups take the inner bus's own objects.
    set_last_error(ErrorCode::Success);
    if (!devices().empty() || get_last_error().code == ErrorCode::Success) return;
    if (auto m = manager.lock()) m->report_unreported_error("CombinerBus::onPlug");
}

void CombinerBus::onUnplug(std::shared_ptr<IHardwareDevice> device) {
    if (!device) return;
    publish_unplug(device);
    for (auto it = groups.begin(); it != groups.end();) {
        auto group = it->second;
        const bool was_complete = group->is_complete();
        const bool empty = group->remove_member(device);
        it = empty ? groups.erase(it) : std::next(it);
        if (was_complete && !group->is_complete()) publish_unplug(group);
    }
}

void CombinerBus::onPowerChange(bool) {
    // Passed on as a resume, whatever arrived.
    Producer<IIHardwareBus::PlugUnplug>::notify(
        [](IIHardwareBus::PlugUnplug* s) { s->onPowerChange(false); },
        "CombinerBus::PlugUnplug::onPowerChange");
}

std::shared_ptr<IHardwareBus> wrapped_bus(const std::shared_ptr<IHardwareBus>& bus) {
    if (auto combiner = std::dynamic_pointer_cast<CombinerBus>(bus)) return combiner->inner_bus();
    if (auto pairing = std::dynamic_pointer_cast<PairingBus>(bus)) return pairing->inner_bus();
    return nullptr;
}

} // namespace tarnic
