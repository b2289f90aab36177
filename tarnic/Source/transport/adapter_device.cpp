#include "transport/adapter_device.h"

#include <utility>

#include "async/executors.h"

namespace tarnic {

using HW = IIHardwareDevice;

AdapterDevice::AdapterDevice(std::shared_ptr<IHardwareDevice> inner) : inner_(std::move(inner)) {}

// The subscriber bases leave the inner producers after the inner reference
// is gone; a delivery under way finds the weak executor expired.
AdapterDevice::~AdapterDevice() = default;

bool AdapterDevice::is_connected() {
    return inner_->is_connected();
}
bool AdapterDevice::open() {
    return inner_->open();
}
void AdapterDevice::close() {
    inner_->close();
}
future<void> AdapterDevice::write(std::vector<Byte> report, bool expect_reply) {
    return inner_->write(std::move(report), expect_reply);
}
std::weak_ptr<IHardwareBus> AdapterDevice::owner() {
    return inner_->owner();
}
std::string AdapterDevice::path() {
    return inner_->path();
}
void AdapterDevice::paths(std::vector<std::string>& out) {
    inner_->paths(out);
}
u32 AdapterDevice::product_id() {
    return inner_->product_id();
}
std::string AdapterDevice::name() {
    return inner_->name();
}
future<std::string> AdapterDevice::name_async() {
    return inner_->name_async();
}
u32 AdapterDevice::activity() {
    return inner_->activity();
}
HardwareType AdapterDevice::hardware_type() {
    return inner_->hardware_type();
}
u32 AdapterDevice::device_index() {
    return inner_->device_index();
}
void AdapterDevice::reserved_15() {
    inner_->reserved_15();
}
u32 AdapterDevice::response_timeout_ms() {
    return inner_->response_timeout_ms();
}
u32 AdapterDevice::reserved_17() {
    return inner_->reserved_17();
}
void AdapterDevice::reserved_18(u32 value) {
    inner_->reserved_18(value);
}
void* AdapterDevice::owner_handle() {
    return inner_->owner_handle();
}
bool AdapterDevice::is_present() {
    return inner_->is_present();
}
std::string AdapterDevice::combine_key() {
    return inner_->combine_key();
}
u32 AdapterDevice::report_kind() {
    return inner_->report_kind();
}
u32 AdapterDevice::report_kinds() {
    return inner_->report_kinds();
}
u32 AdapterDevice::report_length() {
    return inner_->report_length();
}
ProtocolKind AdapterDevice::protocol_kind() {
    return inner_->protocol_kind();
}

template <class E>
void AdapterDevice::follow_inner() {
    // A second subscribe to the same inner producer does nothing.
    std::shared_ptr<Producer<E>> producer = inner_;
    Subscriber<E>::subscribe(std::move(producer),
                             make_weak_executor(immediate_executor(), weak_from_this()));
}

void AdapterDevice::on_subscribe(IIHardwareDevice::FastDisconnect*) {
    follow_inner<IIHardwareDevice::FastDisconnect>();
}
void AdapterDevice::on_subscribe(IIHardwareDevice::Connect*) {
    follow_inner<IIHardwareDevice::Connect>();
}
void AdapterDevice::on_subscribe(IIHardwareDevice::Read*) {
    follow_inner<IIHardwareDevice::Read>();
}
void AdapterDevice::on_subscribe(IIHardwareDevice::Write*) {
    follow_inner<IIHardwareDevice::Write>();
}

void AdapterDevice::onConnect(std::shared_ptr<IHardwareDevice>) {
    std::shared_ptr<IHardwareDevice> self = shared_from_this();
    Producer<HW::Connect>::notify([self](HW::Connect* c) { c->onConnect(self); },
                                  "AdapterDevice::Connect::onConnect");
}

void AdapterDevice::onDisconnect(std::shared_ptr<IHardwareDevice>) {
    std::shared_ptr<IHardwareDevice> self = shared_from_this();
    Producer<HW::Connect>::notify([self](HW::Connect* c) { c->onDisconnect(self); },
                                  "AdapterDevice::Connect::onDisconnect");
}

void AdapterDevice::onFastDisconnect() {
    publish_fast_disconnect("AdapterDevice::FastDisconnect::onFastDisconnect");
}

void AdapterDevice::onRead(std::vector<Byte> report, u32 system_error, u32 length) {
    publish_read(std::move(report), system_error, length, "AdapterDevice::Read::onRead");
}

void AdapterDevice::onWrite(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    Producer<HW::Write>::notify([report = std::move(report), code, system_error](
                                    HW::Write* w) { w->onWrite(report, code, system_error); },
                                "AdapterDevice::Write::onWrite");
}

void AdapterDevice::onTrafficRead(std::vector<Byte> report, ErrorCode code, u32 system_error) {
    Producer<HW::Write>::notify([report = std::move(report), code, system_error](
                                    HW::Write* w) { w->onTrafficRead(report, code, system_error); },
                                "AdapterDevice::Write::onTrafficRead");
}

void AdapterDevice::publish_read(std::vector<Byte> report, u32 system_error, u32 length,
                                 const char* job_name) {
    Producer<HW::Read>::notify([report = std::move(report), system_error,
                                length](HW::Read* r) { r->onRead(report, system_error, length); },
                               job_name);
}

void AdapterDevice::publish_fast_disconnect(const char* job_name) {
    Producer<HW::FastDisconnect>::notify([](HW::FastDisconnect* f) { f->onFastDisconnect(); },
                                         job_name);
}

} // namespace tarnic
