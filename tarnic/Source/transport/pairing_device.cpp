#include "transport/pairing_device.h"

#include <exception>
#include <utility>

#include "async/error_record.h"
#include "device/failed_future.h"
#include "manager/device_manager_interface.h"
#include "transport/pairing_bus.h"

namespace tarnic {

using HW = IIHardwareDevice;
using BT = IIBluetoothDevice;

namespace {
future<void> not_connected() {
    set_last_error(ErrorCode::NotConnected);
    return failed_future(TarnicException(get_last_error()));
}

template <class F>
void quietly(F&& call) noexcept {
    try {
        call();
    } catch (...) {
    }
}
} // namespace

std::shared_ptr<PairingDevice> PairingDevice::create(const std::shared_ptr<PairingBus>& bus,
                                                     std::shared_ptr<IHardwareDevice> primary,
                                                     std::string path, u32 product_id,
                                                     std::string name,
                                                     std::shared_ptr<IBluetoothDevice> bluetooth,
                                                     std::string radio, HardwareType type) {
    auto device =
        std::make_shared<PairingDevice>(Key{}, bus, std::move(path), product_id, std::move(name),
                                        std::move(bluetooth), std::move(radio), type);
    device->primary_ = std::move(primary);
    device->followed_ = device->primary_;
    device->init();
    return device;
}

PairingDevice::PairingDevice(Key, const std::shared_ptr<PairingBus>& bus, std::string path,
                             u32 product_id, std::string name, std::shared_ptr<IBluetoothDevice> bt,
                             std::string radio, HardwareType type)
    : owner_(bus), bus_queue(bus ? bus->get_executor() : executor()), path_(std::move(path)),
      product_id_(product_id), bluetooth(std::move(bt)),
      type_(bluetooth ? static_cast<HardwareType>(bluetooth->hardware_type()) : type),
      gattkx_interface(bluetooth && bluetooth->hardware_type() == u32(HardwareType::BLE) &&
                       type == HardwareType::Gatt),
      name_(std::move(name)), radio_(std::move(radio)) {
    set_executor(bus_queue);
}

// Closes and publishes nothing: the subscriber bases leave every producer.
PairingDevice::~PairingDevice() = default;

executor PairingDevice::immediate_source() {
    return make_weak_executor(immediate_executor(), weak_from_this());
}

executor PairingDevice::bus_source() {
    return make_weak_executor(bus_queue, weak_from_this());
}

template <class E>
void PairingDevice::follow(const std::shared_ptr<IHardwareDevice>& inner, const executor& ex) {
    if (!inner) return;
    Subscriber<E>::subscribe(std::shared_ptr<Producer<E>>(inner), ex);
}

template <class E>
void PairingDevice::leave(const std::shared_ptr<IHardwareDevice>& inner) noexcept {
    if (!inner) return;
    try {
        Subscriber<E>::unsubscribe(std::shared_ptr<Producer<E>>(inner));
    } catch (...) {
        // Both sides dropped the subscription before the hook ran.
    }
}

void PairingDevice::init() {
    if (!bluetooth) {
        std::lock_guard lock(mutex);
        connected = true;
        link_up = true;
        // Connected from the start: a detach tells the listeners it ended.
        told_up = followed_ != nullptr;
        return;
    }
    Subscriber<BT::BtFastConnect>::subscribe(
        std::shared_ptr<Producer<BT::BtFastConnect>>(bluetooth), immediate_source());
    Subscriber<BT::BtConnect>::subscribe(std::shared_ptr<Producer<BT::BtConnect>>(bluetooth),
                                         bus_source());
    Subscriber<BT::BtUnpair>::subscribe(std::shared_ptr<Producer<BT::BtUnpair>>(bluetooth),
                                        bus_source());
    if (radio() == kUnknownRadio && bluetooth->is_connected()) {
        std::string known = bluetooth->radio(path_, static_cast<u32>(type_));
        std::lock_guard lock(mutex);
        radio_ = std::move(known);
    }
}

void PairingDevice::publish_connect(bool up) {
    auto self = std::static_pointer_cast<IHardwareDevice>(shared_from_this());
    Producer<HW::Connect>::notify(
        [self, up](HW::Connect* c) { up ? c->onConnect(self) : c->onDisconnect(self); },
        up ? "PairingBus::Connect::onConnect" : "PairingBus::Connect::onDisconnect");
}

void PairingDevice::attach(std::shared_ptr<IHardwareDevice> primary) {
    if (!primary) return;
    {
        std::lock_guard lock(mutex);
        if (primary_) return;
        primary = primary_ = std::move(primary);
        ++attaches;
    }
    settle(primary);
}

void PairingDevice::detach() {
    detach_if(nullptr);
}

void PairingDevice::detach_if(const std::shared_ptr<IHardwareDevice>& only) {
    // Let go outside the lock.
    std::shared_ptr<IHardwareDevice> gone;
    {
        std::lock_guard lock(mutex);
        if (!primary_ || (only && primary_ != only)) return;
        gone = std::move(primary_);
    }
    settle();
}

void PairingDevice::settle(const std::shared_ptr<IHardwareDevice>& attached) {
    {
        std::lock_guard lock(mutex);
        ++changes;
        if (settling) return;
        settling = true;
    }
    // Whatever leaves early, the next change must find nobody at work.
    struct Busy {
        PairingDevice& device;
        bool done = false;
        ~Busy() {
            if (done) return;
            std::lock_guard lock(device.mutex);
            device.settling = false;
        }
    } busy{*this};
    std::exception_ptr failure;
    for (;;) {
        u64 seen, attach;
        std::shared_ptr<IHardwareDevice> want, had;
        bool up, was, reads, fast, writes;
        {
            std::lock_guard lock(mutex);
            seen = changes;
            want = primary_;
            attach = attaches;
            had = followed_;
            up = connected;
            was = told_up;
            reads = forwarding_reads.wanted();
            fast = forwarding_fast_disconnects.wanted();
            writes = forwarding_writes.wanted();
        }
        if (had != want) {
            if (had) {
                // Released, not closed; what it still reports is no longer
                // ours.
                leave<HW::Read>(had);
                leave<HW::FastDisconnect>(had);
                leave<HW::Write>(had);
                {
                    std::lock_guard lock(mutex);
                    followed_.reset();
                    told_up = false;
                }
                if (was) publish_connect(false);
            }
            if (want) {
                const executor ex = immediate_source();
                try {
                    if (reads) follow<HW::Read>(want, ex);
                    if (fast) follow<HW::FastDisconnect>(want, ex);
                    {
                        std::lock_guard lock(mutex);
                        followed_ = want;
                        told_up = up;
                    }
                    if (up) publish_connect(true);
                    if (writes) follow<HW::Write>(want, ex);
                } catch (...) {
                    // A primary attached unread would never answer.
                    undo_attach(want, attach);
                    if (want == attached && !failure) failure = std::current_exception();
                }
            }
        } else if (want && was != up) {
            {
                std::lock_guard lock(mutex);
                told_up = up;
            }
            // A primary that cannot be opened or closed still goes up or
            // down with the link; its answer counts for nothing here, and the
            // next write opens it again.
            if (up) {
                if (reads) quietly([&] { want->open(); });
                publish_connect(true);
            } else {
                quietly([&] { want->close(); });
                onFastDisconnect();
                publish_connect(false);
            }
        }
        std::unique_lock lock(mutex);
        if (changes == seen) {
            settling = false;
            busy.done = true;
            lock.unlock();
            if (failure) std::rethrow_exception(failure);
            return;
        }
    }
}

void PairingDevice::undo_attach(const std::shared_ptr<IHardwareDevice>& primary, u64 attach) {
    bool told;
    {
        std::lock_guard lock(mutex);
        told = followed_ == primary && told_up;
        if (followed_ == primary) {
            followed_.reset();
            told_up = false;
        }
        // Let go first: a listener's follow made meanwhile leaves it itself.
        if (primary_ == primary && attaches == attach) primary_.reset();
    }
    leave<HW::Read>(primary);
    leave<HW::FastDisconnect>(primary);
    leave<HW::Write>(primary);
    if (told) publish_connect(false);
}

template <class E>
void PairingDevice::follow_kept(const std::shared_ptr<IHardwareDevice>& inner,
                                std::shared_ptr<IHardwareDevice> PairingDevice::*slot) {
    if (!inner) return;
    follow<E>(inner, immediate_source());
    bool still;
    {
        std::lock_guard lock(mutex);
        still = this->*slot == inner;
    }
    // Detached or taken while it was being followed: that may have left it
    // before the follow took hold.
    if (!still) leave<E>(inner);
}

void PairingDevice::tried(Forwarding& forwarding, bool held) {
    std::lock_guard lock(mutex);
    --forwarding.trying;
    if (held) forwarding.on = true;
}

std::shared_ptr<IHardwareDevice> PairingDevice::primary() const {
    std::lock_guard lock(mutex);
    return primary_;
}

void PairingDevice::set_secondary(std::shared_ptr<IHardwareDevice> secondary) {
    if (!secondary) return;
    std::shared_ptr<IHardwareDevice> replaced;
    bool is_open, reads;
    {
        std::lock_guard lock(mutex);
        replaced = std::exchange(secondary_, secondary);
        is_open = opened;
        reads = forwarding_reads.wanted();
    }
    if (replaced != secondary) leave<HW::Read>(replaced);
    if (is_open) secondary->open();
    if (reads) follow<HW::Read>(secondary, immediate_source());
}

std::shared_ptr<IHardwareDevice>
PairingDevice::take_secondary(const std::shared_ptr<IHardwareDevice>& match) {
    std::shared_ptr<IHardwareDevice> held;
    {
        std::lock_guard lock(mutex);
        held = secondary_;
    }
    if (!held || (match && match->path() != held->path())) return nullptr;
    bool is_open;
    {
        std::lock_guard lock(mutex);
        // Replaced meanwhile: the newer one stays.
        if (secondary_ != held) return nullptr;
        secondary_.reset();
        is_open = opened;
    }
    if (is_open) held->close();
    leave<HW::Read>(held);
    return held;
}

std::string PairingDevice::radio() const {
    std::lock_guard lock(mutex);
    return radio_;
}

bool PairingDevice::radio_available() {
    if (!bluetooth) return true;
    const std::string r = radio();
    if (r.empty()) return false;
    return bluetooth->has_radio(r);
}

void PairingDevice::set_name_if_empty(const std::string& name) {
    if (name.empty()) return;
    std::lock_guard lock(mutex);
    if (name_.empty()) name_ = name;
}

bool PairingDevice::verify_pairing() {
    if (!bluetooth) return false;
    std::string r = radio();
    // No radio remembers a device whose radio text was emptied by an unpair.
    if (r.empty()) return true;
    set_last_error(ErrorCode::Success);
    if (!bluetooth->verify_pairing(r)) {
        if (get_last_error().code == ErrorCode::Success) set_last_error(ErrorCode::Failure);
        auto bus = owner_.lock();
        if (auto manager = bus ? bus->manager() : nullptr)
            manager->report_unreported_error("PairingDevice verify_pairing failed");
        return false;
    }
    if (!r.empty()) return false;
    std::lock_guard lock(mutex);
    radio_.clear();
    return true;
}

void PairingDevice::update_radio(const std::string& text) {
    if (text.empty()) return;
    {
        std::lock_guard lock(mutex);
        if (text == radio_) return;
        radio_ = text;
    }
    if (auto bus = owner_.lock()) bus->publishPlug(shared_from_this());
}

bool PairingDevice::is_connected() {
    if (!bluetooth) return true;
    const bool up = bluetooth->is_connected();
    link_up = up;
    bool was, has_primary;
    {
        std::lock_guard lock(mutex);
        was = connected;
        has_primary = primary_ != nullptr;
    }
    if (up != was) post_state_change();
    return has_primary && up;
}

void PairingDevice::post_state_change() {
    std::weak_ptr<PairingDevice> weak = weak_from_this();
    try {
        bus_source().post(job(
            [weak] {
                auto self = weak.lock();
                if (!self) return;
                const bool up = self->link_up.load();
                bool was;
                {
                    std::lock_guard lock(self->mutex);
                    was = self->connected;
                }
                if (up && !was)
                    self->onBtConnect(
                        self->bluetooth->radio(self->path_, static_cast<u32>(self->type_)));
                else if (!up && was)
                    self->onBtDisconnect();
            },
            job::make_invoker(), "PairingDevice connection check"));
    } catch (const std::exception&) {
        // The device or its bus is going away: no state is left to follow.
    }
}

bool PairingDevice::open() {
    std::shared_ptr<IHardwareDevice> p, s;
    {
        std::lock_guard lock(mutex);
        if (!primary_ || !connected) return true;
        p = primary_;
        s = secondary_;
    }
    if (!p->open()) return false;
    if (s) s->open();
    std::lock_guard lock(mutex);
    opened = true;
    return true;
}

void PairingDevice::close() {
    std::shared_ptr<IHardwareDevice> p, s;
    {
        std::lock_guard lock(mutex);
        opened = false;
        p = primary_;
        s = secondary_;
    }
    if (p) p->close();
    if (s) s->close();
}

future<void> PairingDevice::write(std::vector<Byte> report, bool expect_reply) {
    if (bluetooth && !link_up) return not_connected();
    std::shared_ptr<IHardwareDevice> p;
    {
        std::lock_guard lock(mutex);
        if (connected) p = primary_;
    }
    if (!p) return not_connected();
    return p->write(std::move(report), expect_reply);
}

std::weak_ptr<IHardwareBus> PairingDevice::owner() {
    if (auto bus = owner_.lock()) return std::static_pointer_cast<IHardwareBus>(bus);
    return {};
}

std::string PairingDevice::path() {
    return path_;
}

void PairingDevice::paths(std::vector<std::string>& out) {
    if (auto p = primary()) return p->paths(out);
    out.push_back(path_);
}

u32 PairingDevice::product_id() {
    return product_id_;
}

std::string PairingDevice::name() {
    {
        std::lock_guard lock(mutex);
        if (name_fetched || !bluetooth) return name_;
    }
    std::string fetched = bluetooth->name();
    std::lock_guard lock(mutex);
    if (!fetched.empty()) {
        name_ = std::move(fetched);
        name_fetched = true;
    }
    return name_;
}

future<std::string> PairingDevice::name_async() {
    return make_ready_future(name());
}

HardwareType PairingDevice::hardware_type() {
    return type_;
}

u32 PairingDevice::device_index() {
    if (type_ != HardwareType::BLE) return 0;
    return gattkx_interface ? 2 : 1;
}

bool PairingDevice::is_present() {
    auto p = primary();
    if (!p || !link_up) return false;
    if (p->is_present() && (!bluetooth || bluetooth->reserved_7())) return true;
    // Without a Bluetooth device the primary is kept: its bus reports its end.
    // Only the primary asked goes: one attached meanwhile is a reconnect.
    if (bluetooth) detach_if(p);
    return false;
}

ProtocolKind PairingDevice::protocol_kind() {
    if (auto p = primary()) return p->protocol_kind();
    return IHardwareDevice::protocol_kind();
}

void PairingDevice::onRead(std::vector<Byte> report, u32 system_error, u32 length) {
    Producer<HW::Read>::notify([report = std::move(report), system_error,
                                length](HW::Read* r) { r->onRead(report, system_error, length); },
                               "PairingDevice::Read::onRead");
}

void PairingDevice::onWrite(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    Producer<HW::Write>::notify([report = std::move(report), code, system_error](
                                    HW::Write* w) { w->onWrite(report, code, system_error); },
                                "PairingDevice::Write::onWrite");
}

void PairingDevice::onTrafficRead(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    Producer<HW::Write>::notify([report = std::move(report), code, system_error](
                                    HW::Write* w) { w->onTrafficRead(report, code, system_error); },
                                "PairingDevice::Write::onTrafficRead");
}

void PairingDevice::onFastDisconnect() {
    Producer<HW::FastDisconnect>::notify([](HW::FastDisconnect* f) { f->onFastDisconnect(); },
                                         "PairingBus::FastDisconnect::onFastDisconnect");
}

void PairingDevice::onBtConnect(std::string text) {
    update_radio(text);
    std::shared_ptr<IHardwareDevice> s;
    bool reads;
    {
        std::lock_guard lock(mutex);
        if (connected) return;
        connected = true;
        s = secondary_;
        reads = forwarding_reads.wanted();
    }
    // Opens the primary and tells the listeners, in turn with attaches and
    // detaches.
    settle();
    if (s && reads) s->open();
}

void PairingDevice::onBtPairingUpdate(std::string text) {
    if (radio() == kUnknownRadio) update_radio(text);
}

void PairingDevice::onBtDisconnect() {
    std::shared_ptr<IHardwareDevice> s;
    {
        std::lock_guard lock(mutex);
        if (!connected) return;
        connected = false;
        s = secondary_;
    }
    settle();
    if (s) s->close();
}

void PairingDevice::onBtFastConnect(std::string) {
    link_up = true;
}

void PairingDevice::onBtFastDisconnect() {
    link_up = false;
}

void PairingDevice::onBtUnpair(std::string text) {
    {
        std::lock_guard lock(mutex);
        if (radio_ == text) radio_.clear();
    }
    if (auto bus = owner_.lock()) bus->onDeviceUnpaired(shared_from_this());
}

// Each listener follows until one's follows held: one that failed leaves no
// mark, and the next one tries again.
void PairingDevice::on_subscribe(HW::FastDisconnect*) {
    std::shared_ptr<IHardwareDevice> p;
    {
        std::lock_guard lock(mutex);
        ++forwarding_fast_disconnects.trying;
        p = primary_;
    }
    try {
        follow_kept<HW::FastDisconnect>(p, &PairingDevice::primary_);
    } catch (...) {
        tried(forwarding_fast_disconnects, false);
        throw;
    }
    tried(forwarding_fast_disconnects, true);
}

void PairingDevice::on_subscribe(HW::Connect*) {
    if (bluetooth) is_connected();
}

void PairingDevice::on_subscribe(HW::Read*) {
    std::shared_ptr<IHardwareDevice> p, s;
    {
        std::lock_guard lock(mutex);
        if (forwarding_reads.on) return;
        ++forwarding_reads.trying;
        p = primary_;
        s = secondary_;
    }
    try {
        follow_kept<HW::Read>(p, &PairingDevice::primary_);
        follow_kept<HW::Read>(s, &PairingDevice::secondary_);
    } catch (...) {
        tried(forwarding_reads, false);
        throw;
    }
    tried(forwarding_reads, true);
}

void PairingDevice::on_subscribe(HW::Write*) {
    std::shared_ptr<IHardwareDevice> p;
    {
        std::lock_guard lock(mutex);
        ++forwarding_writes.trying;
        p = primary_;
    }
    try {
        follow_kept<HW::Write>(p, &PairingDevice::primary_);
    } catch (...) {
        tried(forwarding_writes, false);
        throw;
    }
    tried(forwarding_writes, true);
}

} // namespace tarnic
