#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Firmware information 0x0003: the firmware entities of a device, its model
// and its serial number.
class IFeature0003FirmwareInfo {
public:
    struct GetEntityCountResponse {
        u32 entity_count = 0;
        u32 id_value = 0;
        u32 model_high = 0;
        u32 model_low = 0;
        u32 word_9 = 0;
        u32 word_11 = 0;
        u32 extended_model_id = 0;
    };
    struct GetFwInfoResponse {
        u32 entity_index = 0;
        u32 type = 0;
        std::string name;
        u16 number = 0;
        u16 build = 0;
        std::string number_text;
        std::string build_text;
        bool active = false;
        std::vector<Byte> extra;
    };
    struct GetDeviceSerialNumberResponse {
        std::string serial;
        std::vector<Byte> raw;
    };
    struct GetModelIdResponse {
        u32 model_id = 0;
    };
    struct GetExtendedModelIdResponse {
        u32 extended_model_id = 0;
    };
    struct GetFwInfoStringResponse {
        std::string text;
        u32 feature_index = 0;
        u32 feature_version = 0;
        u32 entity_index = 0;
    };
    struct GetFwFormattedVersionResponse {
        std::string version;
    };

    // Out-parameters may be null. The synchronous forms must not run on a
    // must-not-block thread.
    virtual ~IFeature0003FirmwareInfo() = default;
    virtual bool GetEntityCount(u32* entity_count, u32* id_value, u32* model_high, u32* model_low,
                                u32* word_9, u32* word_11, u32* extended_model_id, u32 kind) = 0;
    virtual future<GetEntityCountResponse> GetEntityCount_Async(u32 kind) = 0;
    virtual bool GetFwInfo(u8 entity_index, u32* type, std::string* name, std::string* number_text,
                           std::string* build_text, u32* flags, std::vector<Byte>* extra,
                           u32 kind) = 0;
    virtual bool GetFwInfo(u8 entity_index, u32* type, std::string* name, u16* number, u16* build,
                           u32* flags, std::vector<Byte>* extra, u32 kind) = 0;
    virtual future<GetFwInfoResponse> GetFwInfo_Async(u8 entity_index, u32 kind) = 0;
    virtual std::string GetFwInfoString(u32* feature_index, u32* feature_version,
                                        u32* entity_index) = 0;
    virtual future<GetFwInfoStringResponse> GetFwInfoString_Async() = 0;
    virtual bool GetFwFormattedVersion(u32 entity_group, std::string* version, u16* build_bcd,
                                       u16* number_bcd, u32* flags) = 0;
    virtual bool GetFwFormattedVersion(std::string* version) = 0;
    virtual future<GetFwFormattedVersionResponse> GetFwFormattedVersion_Async() = 0;
    virtual bool GetModelId(u32* model_id) = 0;
    virtual future<GetModelIdResponse> GetModelId_Async() = 0;
    virtual bool GetExtendedModelId(u32* extended_model_id, u32 kind) = 0;
    virtual future<GetExtendedModelIdResponse> GetExtendedModelId_Async() = 0;
    virtual bool GetDeviceSerialNumber(std::string* serial, std::vector<Byte>* raw, u32 kind) = 0;
    virtual future<GetDeviceSerialNumberResponse> GetDeviceSerialNumber_Async(u32 kind) = 0;
    virtual bool GetFwInfoByType(u32 type, std::string* name, u16* number, u16* build, u32* flags,
                                 std::vector<Byte>* extra) = 0;
    // The first entity of type 0, the main application firmware.
    virtual future<GetFwInfoResponse> FindMainFwEntity_Async() = 0;
};

class Feature0003FirmwareInfo : public Feature,
                                public FeatureCreator<Feature0003FirmwareInfo>,
                                public IFeature0003FirmwareInfo {
public:
    static constexpr u32 kFeatureId = 0x0003;
    using EntityPredicate = std::function<bool(const GetFwInfoResponse&)>;

    Feature0003FirmwareInfo(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                            u32 protocol_kind);
    ~Feature0003FirmwareInfo() override;

    bool GetEntityCount(u32* entity_count, u32* id_value, u32* model_high, u32* model_low,
                        u32* word_9, u32* word_11, u32* extended_model_id, u32 kind) override;
    future<GetEntityCountResponse> GetEntityCount_Async(u32 kind) override;
    bool GetFwInfo(u8 entity_index, u32* type, std::string* name, std::string* number_text,
                   std::string* build_text, u32* flags, std::vector<Byte>* extra,
                   u32 kind) override;
    bool GetFwInfo(u8 entity_index, u32* type, std::string* name, u16* number, u16* build,
                   u32* flags, std::vector<Byte>* extra, u32 kind) override;
    future<GetFwInfoResponse> GetFwInfo_Async(u8 entity_index, u32 kind) override;
    std::string GetFwInfoString(u32* feature_index, u32* feature_version,
                                u32* entity_index) override;
    future<GetFwInfoStringResponse> GetFwInfoString_Async() override;
    bool GetFwFormattedVersion(u32 entity_group, std::string* version, u16* build_bcd,
                               u16* number_bcd, u32* flags) override;
    bool GetFwFormattedVersion(std::string* version) override;
    future<GetFwFormattedVersionResponse> GetFwFormattedVersion_Async() override;
    future<GetFwInfoResponse> FindMainFwEntity_Async() override;
    bool GetModelId(u32* model_id) override;
    future<GetModelIdResponse> GetModelId_Async() override;
    bool GetExtendedModelId(u32* extended_model_id, u32 kind) override;
    future<GetExtendedModelIdResponse> GetExtendedModelId_Async() override;
    bool GetDeviceSerialNumber(std::string* serial, std::vector<Byte>* raw, u32 kind) override;
    future<GetDeviceSerialNumberResponse> GetDeviceSerialNumber_Async(u32 kind) override;
    bool GetFwInfoByType(u32 type, std::string* name, u16* number, u16* build, u32* flags,
                         std::vector<Byte>* extra) override;

    // The first entity, in index order, that satisfies `predicate`; a count of
    // 0 reads the entity count first. Fails with Failure when none does.
    future<GetFwInfoResponse> find_fw_entity(EntityPredicate predicate, u32 kind, u32 entity_count);
    GetFwInfoStringResponse format_fw_info(const GetFwInfoResponse& record, bool with_id,
                                           u32 id_value);
    // Entity 0 read and formatted; it stands for the firmware when no entity
    // is active.
    future<GetFwInfoStringResponse> format_first_entity(bool with_id, u32 id_value);

    static bool is_main_entity(const GetFwInfoResponse& record) { return record.type == 0; }
    static bool is_active_entity(const GetFwInfoResponse& record) { return record.active; }

    // Decoders of raw payloads (from byte 4 of the reply on). The first two
    // need at least 5 and 9 bytes; a shorter payload reads as zero-extended.
    static void decode_entity_count(const std::vector<Byte>& payload, u32* entity_count,
                                    u32* id_value);
    static std::string fw_version_string(const std::vector<Byte>& payload, bool require_active,
                                         bool with_id, u32 id_value);
    static void decode_fw_info(const std::vector<Byte>& payload, u32* type, std::string* name,
                               u16* number, u16* build, u32* flags, std::vector<Byte>* extra);
    static std::string serial_text(const std::vector<Byte>& payload);
    static GetEntityCountResponse decode_entity_count_response(std::vector<Byte> payload,
                                                               u32 product_id);
    static GetFwInfoResponse decode_fw_info_response(std::vector<Byte> payload, u32 entity_index);

    // The firmware text of one entity.
    static std::string firmware_text(u32 type, const std::string& name, u16 number, u16 build,
                                     bool with_id, u32 id_value);
    // The dotted version of an entity: major.minor.build.
    static std::string formatted_version(const std::string& name, u16 number, u16 build);
    static u16 to_bcd(u16 value);
    static std::string hex4(u16 value);
    static bool in_entity_group(u32 group, const std::string& name);
};

} // namespace tarnic
