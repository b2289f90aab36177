#include "transport/combiner_device.h"

#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "device/failed_future.h"

namespace tarnic {

using HW = IIHardwareDevice;

CombinerDevice::CombinerDevice(const std::shared_ptr<IHardwareBus>& bus,
                               const std::shared_ptr<IHardwareDevice>& first)
    : owner_(bus), combine_key_(first->combine_key()), product_id_(first->product_id() & 0xFFFF),
      name_(first->name()), report_kinds_(first->report_kinds()) {
    members.emplace(static_cast<i32>(first->report_kind()), first);
    if (bus) set_executor(bus->get_executor());
}

// Closes and writes nothing: the subscriber bases leave the members.
CombinerDevice::~CombinerDevice() = default;

CombinerDevice::Members CombinerDevice::members_now() const {
    std::lock_guard lock(mutex);
    return members;
}

template <class E>
void CombinerDevice::follow(const std::shared_ptr<IHardwareDevice>& member) {
    std::shared_ptr<Producer<E>> producer = member;
    Subscriber<E>::subscribe(std::move(producer),
                             make_weak_executor(immediate_executor(), weak_from_this()));
}

bool CombinerDevice::add_member(const std::shared_ptr<IHardwareDevice>& member) {
    if (!member) return true;
    const auto kind = static_cast<i32>(member->report_kind());
    bool reads, fast, writes;
    {
        // In the map first: a subscriber arriving meanwhile follows it too.
        std::lock_guard lock(mutex);
        if (!members.emplace(kind, member).second) return true;
        reads = forwarding_reads;
        fast = forwarding_fast_disconnects;
        writes = forwarding_writes;
    }
    if (reads) follow<HW::Read>(member);
    if (fast) follow<HW::FastDisconnect>(member);
    if (writes) follow<HW::Write>(member);
    return true;
}

bool CombinerDevice::remove_member(const std::shared_ptr<IHardwareDevice>& collection) {
    const std::string path = collection ? collection->path() : std::string();
    std::shared_ptr<IHardwareDevice> removed;
    bool empty;
    {
        std::lock_guard lock(mutex);
        for (auto it = members.begin(); it != members.end(); ++it) {
            if (collection && it->second && it->second->path() == path) {
                removed = it->second;
                members.erase(it);
                break;
            }
        }
        empty = members.empty();
    }
    if (removed) removed->close();
    return empty;
}

bool CombinerDevice::is_complete() {
    u32 covered = 0;
    for (const auto& [kind, member] : members_now())
        covered |= static_cast<u32>(kind);
    return (report_kinds_ & covered) == report_kinds_;
}

bool CombinerDevice::is_connected() {
    return true;
}

bool CombinerDevice::open() {
    for (const auto& [kind, member] : members_now())
        if (!member->open()) return false;
    return true;
}

void CombinerDevice::close() {
    for (const auto& [kind, member] : members_now())
        member->close();
}

future<void> CombinerDevice::write(std::vector<Byte> report, bool expect_reply) {
    if (expect_reply && !open()) return failed_future(TarnicException(get_last_error()));
    for (const auto& [kind, member] : members_now())
        if (report.size() <= member->report_length()) return member->write(report, expect_reply);
    set_last_error(ErrorCode::WriteExceedsCollectionSize);
    return failed_future(TarnicException(get_last_error()));
}

std::weak_ptr<IHardwareBus> CombinerDevice::owner() {
    return owner_;
}
std::string CombinerDevice::path() {
    return combine_key_;
}

void CombinerDevice::paths(std::vector<std::string>& out) {
    for (const auto& [kind, member] : members_now())
        out.push_back(member->path());
}

u32 CombinerDevice::product_id() {
    return product_id_;
}
std::string CombinerDevice::name() {
    return name_;
}
future<std::string> CombinerDevice::name_async() {
    return make_ready_future(name_);
}
HardwareType CombinerDevice::hardware_type() {
    return HardwareType::USB;
}
u32 CombinerDevice::device_index() {
    return 0;
}

bool CombinerDevice::is_present() {
    bool present = true;
    // Every member is asked, even after one answered false.
    for (const auto& [kind, member] : members_now())
        present = member->is_present() && present;
    return present;
}

ProtocolKind CombinerDevice::protocol_kind() {
    for (const auto& [kind, member] : members_now())
        if (member) return member->protocol_kind();
    return ProtocolKind::Kxp20;
}

void CombinerDevice::onRead(std::vector<Byte> report, u32 system_error, u32 length) {
    Producer<HW::Read>::notify([report = std::move(report), system_error,
                                length](HW::Read* r) { r->onRead(report, system_error, length); },
                               "CombinerDevice::Read::onRead");
}

void CombinerDevice::onWrite(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    Producer<HW::Write>::notify([report = std::move(report), code, system_error](
                                    HW::Write* w) { w->onWrite(report, code, system_error); },
                                "CombinerDevice::Write::onWrite");
}

void CombinerDevice::onTrafficRead(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    Producer<HW::Write>::notify([report = std::move(report), code, system_error](
                                    HW::Write* w) { w->onTrafficRead(report, code, system_error); },
                                "CombinerDevice::Write::onTrafficRead");
}

void CombinerDevice::onFastDisconnect() {
    Producer<HW::FastDisconnect>::notify([](HW::FastDisconnect* f) { f->onFastDisconnect(); },
                                         "CombinerDevice::FastDisconnect::onFastDisconnect");
}

template <class E>
void CombinerDevice::follow_all(bool& flag) {
    {
        std::lock_guard lock(mutex);
        flag = true;
    }
    for (const auto& [kind, member] : members_now())
        follow<E>(member);
}

template <class E>
void CombinerDevice::leave_all(bool& flag) {
    if (Producer<E>::subscriber_count() != 0) return;
    {
        std::lock_guard lock(mutex);
        flag = false;
    }
    for (const auto& [kind, member] : members_now()) {
        std::shared_ptr<Producer<E>> producer = member;
        Subscriber<E>::unsubscribe(std::move(producer));
    }
}

void CombinerDevice::on_subscribe(HW::Read*) {
    follow_all<HW::Read>(forwarding_reads);
}
void CombinerDevice::on_subscribe(HW::Write*) {
    follow_all<HW::Write>(forwarding_writes);
}
void CombinerDevice::on_subscribe(HW::FastDisconnect*) {
    follow_all<HW::FastDisconnect>(forwarding_fast_disconnects);
}
void CombinerDevice::on_unsubscribe(HW::Read*) {
    leave_all<HW::Read>(forwarding_reads);
}
void CombinerDevice::on_unsubscribe(HW::FastDisconnect*) {
    leave_all<HW::FastDisconnect>(forwarding_fast_disconnects);
}

} // namespace tarnic
