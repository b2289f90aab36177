// Arbitrary reply bytes reach the decoders of the feature set (including the
// several records of a Tessaran GetFeatureId reply) and of the firmware
// information. Decoding must take any bytes; a Tessaran reply must not cache
// records that it does not hold, and the texts made from device bytes must
// stay printable.
//
// Input: byte 0 picks the protocol kind of the feature set and the feature
// version of the firmware information; byte 1 the first feature index asked
// for; then replies, each a length byte (taken modulo 65, so payloads both
// shorter and longer than a long report occur) followed by that many bytes.
// A request is answered by the reply its function and first parameter pick.
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "async/executor.h"
#include "async/future.h"
#include "device/device.h"
#include "device/tarnic_exceptions.h"
#include "features/feature_0001_feature_set.h"
#include "features/feature_0003_firmware_info.h"
#include "features/feature_registry.h"
#include "support/replay_device.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace {

using namespace tarnic;
using namespace tarnic::test;
using Bytes = std::vector<Byte>;

constexpr Byte kFeatureSetIndex = 1;
constexpr Byte kFirmwareIndex = 2;

void require(bool condition) {
    if (!condition) std::abort();
}

// Answers a request by the reply its function and first parameter pick.
std::function<Bytes(const Bytes&)> replay(std::vector<Bytes> replies) {
    return [replies = std::move(replies)](const Bytes& command) -> Bytes {
        if (replies.empty() || command.size() < 4) return {};
        const std::size_t function = command[3] >> 4;
        const std::size_t parameter = command.size() > 4 ? command[4] : 0;
        Bytes payload = replies[(function * 7 + parameter) % replies.size()];
        // The firmware feature walks its entities one job at a time: a few
        // are enough, and keep the runs fast.
        if (command[2] == kFirmwareIndex && function == 0 && !payload.empty()) payload[0] %= 9;
        return payload;
    };
}

struct Rig {
    std::shared_ptr<TestDeviceManager> manager = TestDeviceManager::create(10);
    std::shared_ptr<SimHardwareDevice> sim = SimHardwareDevice::create();
    std::shared_ptr<ReplayDevice> device =
        std::make_shared<ReplayDevice>(manager, sim, manager->configuration());
};

Rig& rig() {
    static Rig r;
    return r;
}

template <class T>
void settle(future<T> f) {
    try {
        f.get();
    } catch (const TarnicException&) {
    } catch (const executor_error&) {
    }
}

bool printable(const std::string& text) {
    for (const char c : text)
        if (c < 0x20 || c > 0x7E) return false;
    return true;
}

bool hex_digits(const std::string& text, std::size_t length) {
    if (text.size() != length) return false;
    for (const char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

using Record = IIFeature0001FeatureSet::GetFeatureIdResponse;

Record record_at(Bytes p, std::size_t start) {
    if (p.size() < start + 4) p.resize(start + 4, 0);
    Record r;
    r.feature_id = static_cast<u32>(p[start]) << 8 | p[start + 1];
    r.type_flag_7 = (p[start + 2] & 0x80) != 0;
    r.type_flag_6 = (p[start + 2] & 0x40) != 0;
    r.type_flag_5 = (p[start + 2] & 0x20) != 0;
    r.version = p[start + 3];
    return r;
}

bool same(const Record& a, const Record& b) {
    return a.feature_id == b.feature_id && a.type_flag_5 == b.type_flag_5 &&
           a.type_flag_6 == b.type_flag_6 && a.type_flag_7 == b.type_flag_7 &&
           a.version == b.version;
}

Record get_record(IFeature0001FeatureSet& set, std::int32_t index, bool& ok) {
    Record r;
    ok = set.GetFeatureId(index, &r.feature_id, &r.type_flag_5, &r.type_flag_6, &r.type_flag_7,
                          &r.version);
    return r;
}

void feature_set(Rig& r, u32 kind, std::int32_t first_index) {
    auto made = FeatureRegistry::create_feature(0x0001, kFeatureSetIndex, r.device, kind);
    auto set = std::dynamic_pointer_cast<IFeature0001FeatureSet>(made);
    require(set != nullptr);
    u32 count = 0;
    (void)set->GetCount(&count);

    const Bytes command{0x10, 0xFF, kFeatureSetIndex, 0x10, static_cast<Byte>(first_index & 0xFF)};
    const Bytes payload = r.device->payload_for(command);
    bool ok = false;
    const Record first = get_record(*set, first_index, ok);
    require(ok);
    const bool tessaran = kind == 3;
    require(same(first, record_at(payload, tessaran ? 1 : 0)));

    // Later indexes come from the records of the first reply while it holds
    // them; the first index it does not hold is asked of the device.
    const std::size_t held = tessaran && !payload.empty() ? payload[0] : 1;
    for (std::size_t i = 1; i < 8; ++i) {
        const std::int64_t index =
            static_cast<std::int64_t>(first_index) + static_cast<std::int64_t>(i);
        if (index > std::numeric_limits<std::int32_t>::max()) break;
        const std::size_t start = 1 + 4 * i;
        const bool cached = tessaran && i < held && start + 4 <= payload.size();
        const u64 before = r.device->requests.load();
        const Record got = get_record(*set, static_cast<std::int32_t>(index), ok);
        require(ok);
        if (!cached) {
            require(r.device->requests.load() == before + 1);
            break;
        }
        require(r.device->requests.load() == before);
        require(same(got, record_at(payload, start)));
    }
}

void firmware_decoders(const std::vector<Bytes>& replies) {
    using F = Feature0003FirmwareInfo;
    for (const Bytes& p : replies) {
        u32 count = 0, id_value = 0, type = 0, flags = 0;
        F::decode_entity_count(p, &count, &id_value);
        std::string name;
        u16 number = 0, build = 0;
        Bytes extra;
        F::decode_fw_info(p, &type, &name, &number, &build, &flags, &extra);
        require(name.size() == 3 && printable(name));
        require(printable(F::serial_text(p)));
        for (int mode = 0; mode < 4; ++mode)
            require(printable(F::fw_version_string(p, mode & 1, mode & 2, id_value)));
        (void)F::decode_entity_count_response(p, 0xB116);
        const auto record = F::decode_fw_info_response(p, 3);
        require(record.name.size() == 3 && printable(record.name));
        require(hex_digits(record.number_text, 4) && hex_digits(record.build_text, 4));
        require(printable(F::formatted_version(record.name, record.number, record.build)));
    }
}

void firmware_feature(Rig& r, u32 version) {
    auto made = FeatureRegistry::create_feature(0x0003, kFirmwareIndex, r.device, 2);
    auto concrete = std::dynamic_pointer_cast<Feature0003FirmwareInfo>(made);
    require(concrete != nullptr);
    concrete->set_type_info(false, false, false, version);
    IFeature0003FirmwareInfo& fw = *concrete;
    settle(fw.GetEntityCount_Async(0));
    for (u8 e = 0; e < 3; ++e)
        settle(fw.GetFwInfo_Async(e, 0));
    try {
        const auto serial = fw.GetDeviceSerialNumber_Async(0).get();
        require(printable(serial.serial));
    } catch (const TarnicException&) {
    }
    try {
        require(printable(fw.GetFwInfoString_Async().get().text));
    } catch (const TarnicException&) {
    } catch (const executor_error&) {
    }
    settle(fw.GetFwFormattedVersion_Async());
    settle(fw.GetModelId_Async());
    settle(fw.GetExtendedModelId_Async());
    require(printable(fw.GetFwInfoString(nullptr, nullptr, nullptr)));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Rig& r = rig();
    std::vector<Bytes> replies;
    for (std::size_t i = 2; i < size;) {
        const std::size_t n = data[i++] % 65;
        const std::size_t take = n < size - i ? n : size - i;
        replies.emplace_back(data + i, data + i + take);
        i += take;
    }
    r.device->set_answer(replay(replies));

    const u32 kind = (data[0] & 1) ? 3 : 2;
    // Indexes near the top of the range as well: the records after them have
    // no index to go under.
    const std::int32_t first_index =
        (data[1] & 0x80) ? std::numeric_limits<std::int32_t>::max() - (data[1] & 3) : data[1];
    feature_set(r, kind, first_index);
    firmware_decoders(replies);
    firmware_feature(r, (data[0] >> 1) % 3);
    return 0;
}
