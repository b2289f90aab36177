/*
 * Reads a device's firmware entities, id values and serial number and builds texts and version
 * strings from them. The asynchronous primitives send one request and decode its payload; the
 * blocking forms wait on these or fetch the payload themselves and use the same decoders. Searches
 * walk the entities by index: find_fw_entity chains one read after another through a shared
 * Search, and scan_entities does it in a blocking loop. Continuations that need the feature again
 * hold it weakly and lock it first, ending in capture_expired when it is gone.
 */
#include "features/feature_0003_firmware_info.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/text.h"
#include "device/device_request.h"
#include "device/hardware_device.h"
#include "device/tarnic_exceptions.h"
#include "features/sync_wait.h"

namespace tarnic {

namespace {

constexpr u32 kFunctionEntityCount = 0;
constexpr u32 kFunctionFwInfo = 1;
constexpr u32 kFunctionSerial = 2;

// The decoders pad to this length, which lets them read up to byte 15 without further checks.
constexpr std::size_t kPayloadLength = 16;
constexpr std::size_t kSerialLength = 12;

// These products report an id value that is not stable across power cycles.
constexpr u32 kProductB116 = 0xB116;
constexpr u32 kProductB117 = 0xB117;

using Response = IFeature0003FirmwareInfo;

// Extends a short payload with zeros and leaves a longer one as it is. The decoders call it first,
// so their fixed offsets stay in range and absent fields read as 0.
std::vector<Byte> padded(std::vector<Byte> payload, std::size_t length) {
    if (payload.size() < length) payload.resize(length, 0);
    return payload;
}

// High byte first: 0x12, 0x34 gives 0x1234. The caller must have padded the payload past at + 1.
u32 be16(const std::vector<Byte>& p, std::size_t at) {
    return (static_cast<u32>(p[at]) << 8) | p[at + 1];
}

// The shifted bytes are widened to u32 first. A byte would otherwise promote to signed int, where
// 0x80 shifted by 24 does not fit.
u32 be32(const std::vector<Byte>& p, std::size_t at) {
    return (static_cast<u32>(p[at]) << 24) | (static_cast<u32>(p[at + 1]) << 16) |
           (static_cast<u32>(p[at + 2]) << 8) | p[at + 3];
}

// The ASCII range from space to tilde, so a space counts as printable.
bool printable(Byte b) {
    return b >= 0x20 && b <= 0x7E;
}

// The name is bytes 1 to 3 and comes out three characters long, with a space for an unprintable
// byte. 'U', '1', 0 becomes "U1 ", the shape formatted_version tests for.
std::string entity_name(const std::vector<Byte>& p) {
    std::string name;
    for (std::size_t i = 1; i <= 3; ++i)
        name += printable(p[i]) ? static_cast<char>(p[i]) : ' ';
    return name;
}

// Ends a search in which no entity matched; is_failure is how GetFwInfoString_Async recognises
// that outcome.
[[noreturn]] void throw_failure() {
    throw TarnicExceptionFailure(nullptr, 0);
}

// Rethrows the exception to look at its type and code. `e` must not be null, which holds inside a
// catch block that passes std::current_exception().
bool is_failure(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const TarnicException& t) {
        return t.code() == ErrorCode::Failure;
    } catch (...) {
        return false;
    }
}

// The device, or the typed exception of the last error it left.
std::shared_ptr<IDevice> device_or_throw(IIFeature& feature) {
    auto device = feature.device();
    if (!device) std::rethrow_exception(make_exception_for_error(get_last_error()));
    return device;
}

// One step of an entity search: the state lives only in the continuations'
// captures, so it is released on every exit path.
struct Search {
    // Weak, so a search still waiting for a reply does not keep the feature alive.
    std::weak_ptr<Feature0003FirmwareInfo> feature;
    Feature0003FirmwareInfo::EntityPredicate predicate;
    u32 kind = 0;
    u32 count = 0;
    u32 index = 0;
};

// Judges the record just read and, if it does not match, requests the next one and continues with
// itself. With count 3, a miss at index 2 raises index to 3, which ends the search with Failure.
future<Response::GetFwInfoResponse> search_step(std::shared_ptr<Search> search,
                                                future<Response::GetFwInfoResponse> read) {
    // A failed read rethrows here and ends the whole search; the entity is not skipped.
    Response::GetFwInfoResponse record = read.get();
    if (search->predicate(record)) return make_ready_future(std::move(record));
    ++search->index;
    if (search->index >= search->count) throw_failure();
    auto feature = search->feature.lock();
    // Checked at each step, because the feature can be destroyed while a read is pending.
    if (!feature) throw executor_error(executor_errc::capture_expired);
    // The next read goes out after the previous record was judged, so a match at a low index saves
    // the requests for the higher ones.
    auto next = feature->GetFwInfo_Async(static_cast<u8>(search->index), search->kind);
    next.set_executor(feature->get_executor());
    next.set_weakref(search->feature);
    return next.then(
        [search](future<Response::GetFwInfoResponse> f) {
            return search_step(search, std::move(f));
        },
        "recursive loop to find a matching FW entity");
}

// Reads the entities in index order (at most 256) until `read` returns false
// or sets `found`; false when the count or a read fails or none matched.
template <class Read>
bool scan_entities(IFeature0003FirmwareInfo& self, Read read) {
    u32 count = 0;
    if (!self.GetEntityCount(&count, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             kRequestKindCacheable))
        return false;
    bool found = false;
    // The limit of 0xFF keeps the cast to u8 from wrapping back to entity 0. A callback returning
    // true without setting `found` means "go on"; returning false gives up the scan.
    for (u32 i = 0; i < count && i <= 0xFF && !found; ++i)
        if (!read(static_cast<u8>(i), found)) return false;
    return found;
}

} // namespace

TARNIC_REGISTER_FEATURE(Feature0003FirmwareInfo, IFeature0003FirmwareInfo,
                        Feature0003FirmwareInfo::kFeatureId, static_cast<u32>(ProtocolKind::Kxp20));

Feature0003FirmwareInfo::Feature0003FirmwareInfo(u32 feature_id, u8 feature_index,
                                                 std::weak_ptr<IDevice> device, u32 protocol_kind)
    : Feature(feature_id, feature_index, std::move(device), protocol_kind) {}

Feature0003FirmwareInfo::~Feature0003FirmwareInfo() = default;

// ---- decoders and texts ----------------------------------------------------

void Feature0003FirmwareInfo::decode_entity_count(const std::vector<Byte>& payload,
                                                  u32* entity_count, u32* id_value) {
    // One count byte and a four-byte id: {3, 0x12, 0x34, 0x56, 0x78} gives count 3 and id
    // 0x12345678.
    const std::vector<Byte> p = padded(payload, 5);
    if (entity_count) *entity_count = p[0];
    if (id_value) *id_value = be32(p, 1);
}

// Builds the text straight from a payload. An empty string with last error NotActive means that an
// active entity was required and bit 0 of byte 8 is clear.
std::string Feature0003FirmwareInfo::fw_version_string(const std::vector<Byte>& payload,
                                                       bool require_active, bool with_id,
                                                       u32 id_value) {
    // Nine bytes reach the flags in byte 8. Padding makes a shorter payload read as not active.
    const std::vector<Byte> p = padded(payload, 9);
    if (require_active && (p[8] & 0x01) == 0) {
        set_last_error(ErrorCode::NotActive);
        return {};
    }
    return firmware_text(p[0] & 0x0F, entity_name(p), static_cast<u16>(be16(p, 4)),
                         static_cast<u16>(be16(p, 6)), with_id, id_value);
}

// Splits one entity record; null out-parameters are skipped. {0x21, 'A', 'B', 'C', 0x12, 0x34,
// 0x00, 0x56, 0x01} gives type 1, name "ABC", number 0x1234, build 0x0056 and flags 1, with the
// remaining bytes padded.
void Feature0003FirmwareInfo::decode_fw_info(const std::vector<Byte>& payload, u32* type,
                                             std::string* name, u16* number, u16* build, u32* flags,
                                             std::vector<Byte>* extra) {
    const std::vector<Byte> p = padded(payload, kPayloadLength);
    // The low nibble alone is the type; the high nibble is dropped.
    if (type) *type = p[0] & 0x0F;
    if (name) *name = entity_name(p);
    if (number) *number = static_cast<u16>(be16(p, 4));
    if (build) *build = static_cast<u16>(be16(p, 6));
    if (flags) *flags = p[8];
    // Bytes 9 to 15, seven in all, replace whatever the vector held.
    if (extra) extra->assign(p.begin() + 9, p.begin() + kPayloadLength);
}

// Gives twelve characters, with spaces for unprintable bytes, or an empty string when none of the
// twelve is printable. A serial of zeros is therefore empty, while one with a single readable
// character keeps its full width.
std::string Feature0003FirmwareInfo::serial_text(const std::vector<Byte>& payload) {
    const std::vector<Byte> p = padded(payload, kSerialLength);
    std::string text;
    bool any = false;
    for (std::size_t i = 0; i < kSerialLength; ++i) {
        const bool ok = printable(p[i]);
        any = any || ok;
        text += ok ? static_cast<char>(p[i]) : ' ';
    }
    return any ? text : std::string();
}

IFeature0003FirmwareInfo::GetEntityCountResponse
Feature0003FirmwareInfo::decode_entity_count_response(std::vector<Byte> payload, u32 product_id) {
    const std::vector<Byte> p = padded(std::move(payload), kPayloadLength);
    GetEntityCountResponse r;
    r.entity_count = p[0];
    // For the two products with an unstable id the value is reported as 0, so texts built from it
    // do not change between power cycles.
    r.id_value = (product_id == kProductB116 || product_id == kProductB117) ? 0 : be32(p, 1);
    r.model_high = be16(p, 5);
    r.model_low = be16(p, 7);
    r.word_9 = be16(p, 9);
    r.word_11 = be16(p, 11);
    r.extended_model_id = p[13];
    return r;
}

IFeature0003FirmwareInfo::GetFwInfoResponse
Feature0003FirmwareInfo::decode_fw_info_response(std::vector<Byte> payload, u32 entity_index) {
    const std::vector<Byte> p = padded(std::move(payload), kPayloadLength);
    GetFwInfoResponse r;
    // The index comes from the request, as the record decoder reads no index from the payload.
    r.entity_index = entity_index;
    u32 flags = 0;
    decode_fw_info(p, &r.type, &r.name, &r.number, &r.build, &flags, &r.extra);
    // The texts are stored next to the numbers because format_fw_info joins them as they are.
    r.number_text = to_hex_string(r.number, 4);
    r.build_text = to_hex_string(r.build, 4);
    r.active = (flags & 0x01) != 0;
    return r;
}

// Type in decimal, then the name, then number and build as four hex digits each: 0, "ABC", 0x1234
// and 0x0056 give "0ABC12340056". The id is appended when asked for.
std::string Feature0003FirmwareInfo::firmware_text(u32 type, const std::string& name, u16 number,
                                                   u16 build, bool with_id, u32 id_value) {
    std::string text = std::to_string(type) + name + hex4(number) + hex4(build);
    if (with_id) text += to_hex_string(id_value, 8);
    return text;
}

// Returns a value whose four nibbles are all decimal digits unchanged, taking it as BCD already;
// any other value is converted from binary. 0x0120 stays 0x0120, while 0x001A, which is 26,
// becomes 0x0026.
u16 Feature0003FirmwareInfo::to_bcd(u16 value) {
    bool decimal = true;
    for (int shift = 0; shift < 16; shift += 4)
        decimal = decimal && ((value >> shift) & 0xF) <= 9;
    if (decimal) return value;
    // Four BCD digits hold at most 9999, so 0xFFFF ends up as 0x9999.
    unsigned v = std::min<unsigned>(value, 9999);
    return static_cast<u16>(((v / 1000) << 12) | (((v / 100) % 10) << 8) | (((v / 10) % 10) << 4) |
                            (v % 10));
}

std::string Feature0003FirmwareInfo::hex4(u16 value) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text(4, '0');
    // Fills from the last digit backwards. The counter must be signed, or the test against 0 would
    // never end the loop.
    for (int i = 3; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = digits[value & 0xF];
        value = static_cast<u16>(value >> 4);
    }
    return text;
}

// The number supplies major and minor, two digits each, and the build the third part. Number
// 0x0102 and build 0x0034 give "1.2.34".
std::string Feature0003FirmwareInfo::formatted_version(const std::string& name, u16 number,
                                                       u16 build) {
    const std::string number_digits = hex4(to_bcd(number));
    const std::string build_digits = hex4(to_bcd(build));
    std::string major = number_digits.substr(0, 2);
    const std::string minor = number_digits.substr(2, 2);
    // A name made of U, a digit and a space puts that digit in front of the major part: "U1 "
    // turns major "01" into "101", so the version above reads "101.2.34". The trailing space can
    // stem from an unprintable byte that entity_name replaced.
    if (name.size() == 3 && name[0] == 'U' && name[2] == ' ' && name[1] >= '0' && name[1] <= '9')
        major.insert(major.begin(), name[1]);
    // Going through std::stoul drops leading zeros. to_bcd has left decimal digits only, so the
    // parse consumes each piece whole and cannot fail on a hex letter.
    return std::to_string(std::stoul(major)) + "." + std::to_string(std::stoul(minor)) + "." +
           std::to_string(std::stoul(build_digits));
}

// The whole name must match, case included. A group other than 0 or 1 contains nothing.
bool Feature0003FirmwareInfo::in_entity_group(u32 group, const std::string& name) {
    static const char* const group0[] = {"MPO", "MPK", "MPM"};
    static const char* const group1[] = {"BOT", "BL1", "BL2", "BL3", "BL4",
                                         "BL5", "BL6", "BL7", "BL8", "BL9"};
    if (group == 0)
        return std::find(std::begin(group0), std::end(group0), name) != std::end(group0);
    if (group == 1)
        return std::find(std::begin(group1), std::end(group1), name) != std::end(group1);
    return false;
}

// Not a plain formatter of the record: it also adds this feature's index and version, so it needs
// the live object.
IFeature0003FirmwareInfo::GetFwInfoStringResponse
Feature0003FirmwareInfo::format_fw_info(const GetFwInfoResponse& record, bool with_id,
                                        u32 id_value) {
    GetFwInfoStringResponse r;
    r.text = std::to_string(record.type) + record.name + record.number_text + record.build_text;
    if (with_id) r.text += to_hex_string(id_value, 8);
    r.feature_index = feature_index();
    r.feature_version = feature_version();
    r.entity_index = record.entity_index;
    return r;
}

// Formats entity 0 without looking at its active flag. GetFwInfoString_Async uses it for feature
// version 0 and when its search ends in Failure.
future<IFeature0003FirmwareInfo::GetFwInfoStringResponse>
Feature0003FirmwareInfo::format_first_entity(bool with_id, u32 id_value) {
    // shared_from_this() requires that a shared_ptr already owns the feature, so this cannot run
    // from the constructor.
    std::weak_ptr<Feature0003FirmwareInfo> weak =
        std::static_pointer_cast<Feature0003FirmwareInfo>(shared_from_this());
    auto entity = GetFwInfo_Async(0, kRequestKindCacheable);
    entity.set_executor(immediate_executor());
    entity.set_weakref(weak);
    return entity.then(
        [weak, with_id, id_value](future<GetFwInfoResponse> f) {
            const GetFwInfoResponse record = f.get();
            // The pending read holds no strong reference here, hence the lock before
            // format_fw_info is called.
            auto feature = weak.lock();
            if (!feature) throw executor_error(executor_errc::capture_expired);
            return feature->format_fw_info(record, with_id, id_value);
        },
        "format fwinfo into string");
}

// ---- asynchronous primitives -----------------------------------------------

future<IFeature0003FirmwareInfo::GetEntityCountResponse>
Feature0003FirmwareInfo::GetEntityCount_Async(u32 kind) {
    // The product id is taken before the request, so the decoder needs no device. Without a device
    // it stays 0, which leaves the id value as the reply gives it.
    u32 product = 0;
    if (auto d = device()) product = d->product_id();
    return detail::decode_reply(
        requestAsync(kFunctionEntityCount, {}, kind, {}, {}, 0, 0),
        [product](future<std::vector<Byte>> f) {
            return decode_entity_count_response(f.get(), product);
        },
        "");
}

future<IFeature0003FirmwareInfo::GetFwInfoResponse>
Feature0003FirmwareInfo::GetFwInfo_Async(u8 entity_index, u32 kind) {
    return detail::decode_reply(
        requestAsync(kFunctionFwInfo, {entity_index}, kind, {}, {}, 0, 0),
        [entity_index](future<std::vector<Byte>> f) {
            // The index is captured by value to label the record once the reply arrives.
            return decode_fw_info_response(f.get(), entity_index);
        },
        "");
}

future<IFeature0003FirmwareInfo::GetDeviceSerialNumberResponse>
Feature0003FirmwareInfo::GetDeviceSerialNumber_Async(u32 kind) {
    return detail::decode_reply(
        requestAsync(kFunctionSerial, {}, kind, {}, {}, 0, 0),
        [](future<std::vector<Byte>> f) {
            std::vector<Byte> p;
            try {
                p = f.get();
            } catch (const TarnicExceptionKxp20InvalidFunctionId&) {
                // Replaces the caught exception with a new one of the same type built from null
                // and 0; other exceptions pass through unchanged.
                throw TarnicExceptionKxp20InvalidFunctionId(nullptr, 0);
            }
            // Padding comes before the raw copy, which takes twelve bytes unconditionally.
            p = padded(std::move(p), kSerialLength);
            GetDeviceSerialNumberResponse r;
            r.serial = serial_text(p);
            r.raw.assign(p.begin(), p.begin() + kSerialLength);
            return r;
        },
        "");
}

// Joins the two model words of the entity count reply, or falls back to the device's product id
// when the high word is 0. High 0x1234 and low 0x5678 give 0x12345678.
future<IFeature0003FirmwareInfo::GetModelIdResponse> Feature0003FirmwareInfo::GetModelId_Async() {
    auto keep = std::static_pointer_cast<Feature0003FirmwareInfo>(shared_from_this());
    std::weak_ptr<Feature0003FirmwareInfo> weak = keep;
    auto count = GetEntityCount_Async(kRequestKindCacheable);
    count.set_executor(get_executor());
    count.set_weakref(weak);
    return count.then(
        [weak](future<GetEntityCountResponse> f) {
            const GetEntityCountResponse c = f.get();
            GetModelIdResponse r;
            if (c.model_high != 0) {
                r.model_id = (c.model_high << 16) | c.model_low;
            } else {
                auto feature = weak.lock();
                if (!feature) throw executor_error(executor_errc::capture_expired);
                // The device may be gone by now; device_or_throw then turns the last error into an
                // exception, which reaches the caller through the future.
                r.model_id = device_or_throw(*feature)->product_id();
            }
            return r;
        },
        "build model id");
}

future<IFeature0003FirmwareInfo::GetExtendedModelIdResponse>
Feature0003FirmwareInfo::GetExtendedModelId_Async() {
    auto keep = shared_from_this();
    auto count = GetEntityCount_Async(kRequestKindCacheable);
    count.set_executor(get_executor());
    count.set_weakref(keep);
    // The byte is all this continuation uses, so unlike the one in GetModelId_Async it does not
    // lock the feature.
    return count.then(
        [](future<GetEntityCountResponse> f) {
            return GetExtendedModelIdResponse{f.get().extended_model_id};
        },
        "extract extended model id");
}

// ---- synchronous forms ---------------------------------------------------

bool Feature0003FirmwareInfo::GetEntityCount(u32* entity_count, u32* id_value, u32* model_high,
                                             u32* model_low, u32* word_9, u32* word_11,
                                             u32* extended_model_id, u32 kind) {
    IFeature0003FirmwareInfo& self = *this;
    return features::wait_then([&] { return self.GetEntityCount_Async(kind); },
                               [&](const GetEntityCountResponse& r) {
                                   if (entity_count) *entity_count = r.entity_count;
                                   if (id_value) *id_value = r.id_value;
                                   if (model_high) *model_high = r.model_high;
                                   if (model_low) *model_low = r.model_low;
                                   if (word_9) *word_9 = r.word_9;
                                   if (word_11) *word_11 = r.word_11;
                                   if (extended_model_id) *extended_model_id = r.extended_model_id;
                               });
}

bool Feature0003FirmwareInfo::GetFwInfo(u8 entity_index, u32* type, std::string* name, u16* number,
                                        u16* build, u32* flags, std::vector<Byte>* extra,
                                        u32 kind) {
    std::vector<Byte> payload;
    // Requests the payload directly and demands all sixteen bytes, where GetFwInfo_Async pads a
    // shorter reply with zeros.
    if (!requestSyncAtLeast(kFunctionFwInfo, {entity_index}, payload, kind, kPayloadLength))
        return false;
    decode_fw_info(payload, type, name, number, build, flags, extra);
    return true;
}

bool Feature0003FirmwareInfo::GetFwInfo(u8 entity_index, u32* type, std::string* name,
                                        std::string* number_text, std::string* build_text,
                                        u32* flags, std::vector<Byte>* extra, u32 kind) {
    u16 number = 0;
    u16 build = 0;
    IFeature0003FirmwareInfo& self = *this;
    // Passing u16 pointers for number and build selects the other overload; string pointers here
    // would make this method call itself.
    if (!self.GetFwInfo(entity_index, type, name, &number, &build, flags, extra, kind))
        return false;
    if (number_text) *number_text = to_hex_string(number, 4);
    if (build_text) *build_text = to_hex_string(build, 4);
    return true;
}

bool Feature0003FirmwareInfo::GetModelId(u32* model_id) {
    u32 high = 0;
    u32 low = 0;
    IFeature0003FirmwareInfo& self = *this;
    if (!self.GetEntityCount(nullptr, nullptr, &high, &low, nullptr, nullptr, nullptr,
                             kRequestKindCacheable))
        return false;
    // The read happens even for a null out-parameter, so the result still tells whether the device
    // answered.
    if (!model_id) return true;
    if (high != 0) {
        *model_id = (high << 16) | low;
        return true;
    }
    // High word 0: the same product id fallback as in GetModelId_Async, with a lost device
    // reported as false.
    auto d = device();
    if (!d) return false;
    *model_id = d->product_id();
    return true;
}

bool Feature0003FirmwareInfo::GetExtendedModelId(u32* extended_model_id, u32 kind) {
    IFeature0003FirmwareInfo& self = *this;
    return self.GetEntityCount(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               extended_model_id, kind);
}

bool Feature0003FirmwareInfo::GetDeviceSerialNumber(std::string* serial, std::vector<Byte>* raw,
                                                    u32 kind) {
    std::vector<Byte> payload;
    // The minimum of twelve bytes is what the copy into `raw` below depends on.
    if (!requestSyncAtLeast(kFunctionSerial, {}, payload, kind, kSerialLength)) return false;
    if (serial) *serial = serial_text(payload);
    // Appends to `raw` and keeps what it already held, unlike the asynchronous form, which fills a
    // fresh vector.
    if (raw) raw->insert(raw->end(), payload.begin(), payload.begin() + kSerialLength);
    return true;
}

// ---- entity search and texts -----------------------------------------------

future<IFeature0003FirmwareInfo::GetFwInfoResponse>
Feature0003FirmwareInfo::find_fw_entity(EntityPredicate predicate, u32 kind, u32 entity_count) {
    // Starts an index-ordered search for the first record that `predicate` accepts. The shared
    // Search travels from continuation to continuation, and the future ends in Failure if nothing
    // matches.
    auto keep = std::static_pointer_cast<Feature0003FirmwareInfo>(shared_from_this());
    auto search = std::make_shared<Search>();
    search->feature = keep;
    search->predicate = std::move(predicate);
    search->kind = kind;

    future<u32> count = [&] {
        // An entity_count of 0 means "not known" and costs a request; a caller that has the count
        // passes it and saves one.
        if (entity_count != 0) return make_ready_future(entity_count);
        auto f = GetEntityCount_Async(kind);
        f.set_executor(get_executor());
        return f.then([](future<GetEntityCountResponse> c) { return c.get().entity_count; }, "");
    }();
    count.set_executor(immediate_executor());
    count.set_weakref(search->feature);
    return count.then(
        [search](future<u32> c) {
            search->count = c.get();
            // With no entities the search ends before entity 0 is requested.
            if (search->count == 0) throw_failure();
            search->index = 0;
            auto feature = search->feature.lock();
            if (!feature) throw executor_error(executor_errc::capture_expired);
            // Entity 0 is read here and the later ones by search_step, which expects index to name
            // the record it is handed.
            auto first = feature->GetFwInfo_Async(0, search->kind);
            first.set_executor(feature->get_executor());
            first.set_weakref(search->feature);
            return first.then(
                [search](future<GetFwInfoResponse> f) { return search_step(search, std::move(f)); },
                "recursive loop to find matching FW entity");
        },
        "find matching fw entity");
}

future<IFeature0003FirmwareInfo::GetFwInfoStringResponse>
Feature0003FirmwareInfo::GetFwInfoString_Async() {
    auto keep = std::static_pointer_cast<Feature0003FirmwareInfo>(shared_from_this());
    std::weak_ptr<Feature0003FirmwareInfo> weak = keep;
    // Feature version 0 gets the short text: entity 0, no id and no entity count request.
    if (feature_version() == 0) return format_first_entity(false, 0);
    auto count = GetEntityCount_Async(kRequestKindCacheable);
    count.set_executor(get_executor());
    count.set_weakref(weak);
    return count.then(
        [weak](future<GetEntityCountResponse> f) {
            const GetEntityCountResponse c = f.get();
            auto feature = weak.lock();
            if (!feature) throw executor_error(executor_errc::capture_expired);
            const u32 id_value = c.id_value;
            // If the reply's count is 0, find_fw_entity takes it as unknown and asks again; a
            // second 0 ends in Failure and so in the fallback to entity 0.
            auto found =
                feature->find_fw_entity(&is_active_entity, kRequestKindCacheable, c.entity_count);
            found.set_executor(feature->get_executor());
            found.set_weakref(weak);
            return found.then(
                [weak, id_value](future<GetFwInfoResponse> r) -> future<GetFwInfoStringResponse> {
                    auto feature = weak.lock();
                    if (!feature) throw executor_error(executor_errc::capture_expired);
                    try {
                        // r.get() has to be inside the try block, since that is where the outcome
                        // of the search is thrown.
                        return make_ready_future(feature->format_fw_info(r.get(), true, id_value));
                    } catch (...) {
                        // An exception with code Failure leads on to the fallback. Others, such as
                        // an expired capture, are passed to the caller.
                        if (!is_failure(std::current_exception())) throw;
                    }
                    return feature->format_first_entity(true, id_value);
                },
                "");
        },
        "");
}

std::string Feature0003FirmwareInfo::GetFwInfoString(u32* feature_index_out,
                                                     u32* feature_version_out, u32* entity_index) {
    const u32 version = feature_version();
    // Index and version are written before any request, so they are filled in even when the
    // returned text is empty; entity_index is set only along with a text.
    if (feature_index_out) *feature_index_out = feature_index();
    if (feature_version_out) *feature_version_out = version;
    IFeature0003FirmwareInfo& self = *this;
    // Returns false both for a failed read and for an entity that is not active though it must be.
    // The loop below therefore steps over an unreadable entity, where the asynchronous search
    // stops at the error.
    auto text_of = [&](u8 index, bool with_id, u32 id_value, bool need_active, std::string& text) {
        u32 type = 0;
        u32 flags = 0;
        std::string name;
        std::string number;
        std::string build;
        if (!self.GetFwInfo(index, &type, &name, &number, &build, &flags, nullptr,
                            kRequestKindCacheable))
            return false;
        if (need_active && (flags & 0x01) == 0) return false;
        text = std::to_string(type) + name + number + build;
        if (with_id) text += to_hex_string(id_value, 8);
        return true;
    };
    std::string text;
    // As in the asynchronous form, version 0 needs neither the id nor the active flag.
    if (version == 0) {
        if (!text_of(0, false, 0, false, text)) return {};
        if (entity_index) *entity_index = 0;
        return text;
    }
    u32 count = 0;
    u32 id_value = 0;
    if (!self.GetEntityCount(&count, &id_value, nullptr, nullptr, nullptr, nullptr, nullptr,
                             kRequestKindCacheable))
        return {};
    for (u32 i = 0; i < count && i <= 0xFF; ++i) {
        if (text_of(static_cast<u8>(i), true, id_value, true, text)) {
            if (entity_index) *entity_index = i;
            return text;
        }
    }
    // No active entity was found, so entity 0 is used whatever its flag, still with the id
    // appended.
    if (!text_of(0, true, id_value, false, text)) return {};
    if (entity_index) *entity_index = 0;
    return text;
}

future<IFeature0003FirmwareInfo::GetFwFormattedVersionResponse>
Feature0003FirmwareInfo::GetFwFormattedVersion_Async() {
    auto keep = shared_from_this();
    // The count of 0 makes the search fetch the number of entities itself.
    auto found = find_fw_entity(&is_main_entity, kRequestKindCacheable, 0);
    found.set_executor(get_executor());
    found.set_weakref(keep);
    return found.then(
        [](future<GetFwInfoResponse> f) {
            const GetFwInfoResponse r = f.get();
            // No feature is needed here, as the version is computed from the record alone.
            return GetFwFormattedVersionResponse{formatted_version(r.name, r.number, r.build)};
        },
        "find main FW entity");
}

future<IFeature0003FirmwareInfo::GetFwInfoResponse>
Feature0003FirmwareInfo::FindMainFwEntity_Async() {
    auto keep = shared_from_this();
    auto found = find_fw_entity(&is_main_entity, kRequestKindCacheable, 0);
    found.set_executor(get_executor());
    found.set_weakref(keep);
    // Passes the record through unformatted; get() rethrows a search that found nothing.
    return found.then([](future<GetFwInfoResponse> f) { return f.get(); }, "find main FW entity");
}

bool Feature0003FirmwareInfo::GetFwFormattedVersion(std::string* version) {
    // A null `version` is refused before any request is sent.
    if (!version) return false;
    IFeature0003FirmwareInfo& self = *this;
    return scan_entities(self, [&](u8 index, bool& found) {
        u32 type = 0;
        std::string name;
        u16 number = 0;
        u16 build = 0;
        if (!self.GetFwInfo(index, &type, &name, &number, &build, nullptr, nullptr,
                            kRequestKindCacheable))
            return false;
        // Type 0 marks the entity to report. If the scan ends without one, the result is false and
        // `version` keeps its old value.
        if (type == 0) {
            *version = formatted_version(name, number, build);
            found = true;
        }
        return true;
    });
}

// Selects by entity name through in_entity_group, not by type as the overload above does.
bool Feature0003FirmwareInfo::GetFwFormattedVersion(u32 entity_group, std::string* version,
                                                    u16* build_bcd, u16* number_bcd, u32* flags) {
    if (!version) return false;
    IFeature0003FirmwareInfo& self = *this;
    return scan_entities(self, [&](u8 index, bool& found) {
        std::string name;
        u16 number = 0;
        u16 build = 0;
        u32 entity_flags = 0;
        if (!self.GetFwInfo(index, nullptr, &name, &number, &build, &entity_flags, nullptr,
                            kRequestKindCacheable))
            return false;
        // The lowest matching index wins, and the outputs are written for that entity alone.
        if (in_entity_group(entity_group, name)) {
            *version = formatted_version(name, number, build);
            // Hands out the same BCD form the version text is built from: a build of 0x001A comes
            // back as 0x0026.
            if (build_bcd) *build_bcd = to_bcd(build);
            if (number_bcd) *number_bcd = to_bcd(number);
            if (flags) *flags = entity_flags;
            found = true;
        }
        return true;
    });
}

// The caller's pointers go straight into each read, so they are overwritten entity by entity. They
// describe the wanted type only when the result is true; after false they can hold the last entity
// read.
bool Feature0003FirmwareInfo::GetFwInfoByType(u32 type, std::string* name, u16* number, u16* build,
                                              u32* flags, std::vector<Byte>* extra) {
    IFeature0003FirmwareInfo& self = *this;
    return scan_entities(self, [&](u8 index, bool& found) {
        u32 entity_type = 0;
        if (!self.GetFwInfo(index, &entity_type, name, number, build, flags, extra,
                            kRequestKindCacheable))
            return false;
        // A different type leaves `found` false and the callback still returns true, which moves
        // the scan on to the next index.
        found = entity_type == type;
        return true;
    });
}

} // namespace tarnic
