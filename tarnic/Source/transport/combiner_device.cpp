#include "transport/combiner_device.h"

#include <exception>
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
    if (reads) refollow<HW::Read>(forwarding_reads, following_reads, false);
    if (fast)
        refollow<HW::FastDisconnect>(forwarding_fast_disconnects, following_fast_disconnects,
                                     false);
    if (writes) refollow<HW::Write>(forwarding_writes, following_writes, true);
    return true;
}

bool CombinerDevice::remove_member(const std::shared_ptr<IHardwareDevice>& collection) {
    if (!collection) return members_now().empty();
    const std::string path = collection->path();
    // The members are asked outside the lock; only the bus's queue changes
    // the map, so the one found is still there unless it was taken.
    std::shared_ptr<IHardwareDevice> found;
    for (const auto& [kind, member] : members_now()) {
        if (member && member->path() == path) {
            found = member;
            break;
        }
    }
    std::shared_ptr<IHardwareDevice> removed;
    bool empty;
    {
        std::lock_guard lock(mutex);
        for (auto it = members.begin(); found && it != members.end(); ++it) {
            if (it->second == found) {
                removed = std::move(it->second);
                members.erase(it);
                break;
            }
        }
        empty = members.empty();
    }
    if (removed) {
        // Its events must not reach this device's subscribers any more.
        leave<HW::Read>(removed);
        leave<HW::Write>(removed);
        leave<HW::FastDisconnect>(removed);
        removed->close();
    }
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
void CombinerDevice::leave(const std::shared_ptr<IHardwareDevice>& member) {
    std::shared_ptr<Producer<E>> producer = member;
    Subscriber<E>::unsubscribe(std::move(producer));
}

bool CombinerDevice::holds(i32 kind, const std::shared_ptr<IHardwareDevice>& member) const {
    std::lock_guard lock(mutex);
    const auto found = members.find(kind);
    return found != members.end() && found->second == member;
}

template <class E>
void CombinerDevice::refollow(bool& flag, Following& state, bool sticky) {
    {
        std::lock_guard lock(mutex);
        ++state.changes;
        // The thread at work sees the change and goes again.
        if (state.busy) return;
        state.busy = true;
    }
    // Whatever leaves early, the next change must find nobody at work.
    struct Busy {
        CombinerDevice& device;
        Following& state;
        bool done = false;
        ~Busy() {
            if (done) return;
            std::lock_guard lock(device.mutex);
            state.busy = false;
        }
    } busy{*this, state};
    // A member that fails is passed over, so that the others and later
    // subscribers are still served; the first failure goes to the caller.
    std::exception_ptr failure;
    for (;;) {
        u64 seen;
        {
            std::lock_guard lock(mutex);
            seen = state.changes;
        }
        bool wanted = Producer<E>::subscriber_count() != 0;
        Members now;
        {
            std::lock_guard lock(mutex);
            if (sticky) wanted = wanted || flag;
            flag = wanted;
            now = members;
        }
        for (const auto& [kind, member] : now) {
            if (!member) continue;
            try {
                if (!wanted) {
                    leave<E>(member);
                    continue;
                }
                follow<E>(member);
                // Removed while it was being followed: its removal may have
                // left it before the follow took hold.
                if (!holds(kind, member)) leave<E>(member);
            } catch (...) {
                if (!failure) failure = std::current_exception();
            }
        }
        std::unique_lock lock(mutex);
        if (state.changes == seen) {
            state.busy = false;
            busy.done = true;
            lock.unlock();
            if (failure) std::rethrow_exception(failure);
            return;
        }
    }
}

void CombinerDevice::on_subscribe(HW::Read*) {
    refollow<HW::Read>(forwarding_reads, following_reads, false);
}
void CombinerDevice::on_subscribe(HW::Write*) {
    refollow<HW::Write>(forwarding_writes, following_writes, true);
}
void CombinerDevice::on_subscribe(HW::FastDisconnect*) {
    refollow<HW::FastDisconnect>(forwarding_fast_disconnects, following_fast_disconnects, false);
}
void CombinerDevice::on_unsubscribe(HW::Read*) {
    refollow<HW::Read>(forwarding_reads, following_reads, false);
}
void CombinerDevice::on_unsubscribe(HW::FastDisconnect*) {
    refollow<HW::FastDisconnect>(forwarding_fast_disconnects, following_fast_disconnects, false);
}

} // namespace tarnic
