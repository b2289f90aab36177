#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "async/future.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Feature set 0x0001: the number of features and the feature at an index.
class IIFeature0001FeatureSet {
public:
    struct GetCountResponse {
        u32 count = 0;
    };
    struct GetFeatureIdResponse {
        u32 feature_id = 0;
        bool type_flag_5 = false;
        bool type_flag_6 = false;
        bool type_flag_7 = false;
        u32 version = 0;
    };

    virtual ~IIFeature0001FeatureSet() = default;
    // Out-parameters may be null. Must not run on a must-not-block thread.
    virtual bool GetCount(u32* count) = 0;
    virtual future<GetCountResponse> GetCount_Async() = 0;
    virtual future<GetFeatureIdResponse> GetFeatureId_Async(std::int32_t feature_index) = 0;
    virtual bool GetFeatureId(std::int32_t feature_index, u32* feature_id, bool* type_flag_5,
                              bool* type_flag_6, bool* type_flag_7, u32* version) = 0;
};

class IFeature0001FeatureSet : public IIFeature0001FeatureSet {
public:
    ~IFeature0001FeatureSet() override = default;
};

// Under the Tessaran protocol kind the count is one lower, and a GetFeatureId
// reply carries several records; the extra ones answer later calls without a
// request.
class Feature0001FeatureSet : public Feature,
                              public FeatureCreator<Feature0001FeatureSet>,
                              public IFeature0001FeatureSet {
public:
    static constexpr u32 kFeatureId = 0x0001;

    Feature0001FeatureSet(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature0001FeatureSet() override;

    bool GetCount(u32* count) override;
    future<GetCountResponse> GetCount_Async() override;
    future<GetFeatureIdResponse> GetFeatureId_Async(std::int32_t feature_index) override;
    bool GetFeatureId(std::int32_t feature_index, u32* feature_id, bool* type_flag_5,
                      bool* type_flag_6, bool* type_flag_7, u32* version) override;

private:
    GetFeatureIdResponse decode_feature_id(const std::vector<Byte>& payload,
                                           std::int32_t feature_index, u32 protocol_kind);

    std::mutex cache_mutex;
    std::map<std::int32_t, GetFeatureIdResponse> record_cache;
};

// The feature set under the Tessaran protocol kind; everything is the base's.
class Feature0001TessaranFeatureSet : public Feature0001FeatureSet,
                                      public FeatureCreator<Feature0001TessaranFeatureSet> {
public:
    Feature0001TessaranFeatureSet(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                  u32 protocol_kind);
    ~Feature0001TessaranFeatureSet() override;
};

} // namespace tarnic
