#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Raw channels to a device's test functions: generic test 0x1800 and
// manufacturing mode 0x1801. Each sends the caller's bytes and hands back
// the reply's payload whole; every event report of the feature is forwarded
// with its function and payload. Synchronous: false with the thread's last
// error (2 for an empty payload); the response, when not null, is written
// only on success.

class IIFeature1800GenericTest {
public:
    class GenericResponse {
    public:
        virtual void onTestResponse(int /*function_id*/, const std::vector<Byte>& /*payload*/) {}
        virtual ~GenericResponse() = default;
    };

    virtual ~IIFeature1800GenericTest() = default;
    // Function 0: the test, then the data. The reply must echo the test in
    // byte 0 (else last error 56).
    virtual bool SendTest(u8 test, std::vector<Byte> data, std::vector<Byte>* response) = 0;
};

class IFeature1800GenericTest : public IIFeature1800GenericTest,
                                public Producer<IIFeature1800GenericTest::GenericResponse> {
public:
    ~IFeature1800GenericTest() override = default;
};

class Feature1800GenericTest : public Feature,
                               public IFeature1800GenericTest,
                               public FeatureCreator<Feature1800GenericTest> {
public:
    static constexpr u32 kFeatureId = 0x1800;

    Feature1800GenericTest(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                           u32 protocol_kind);
    ~Feature1800GenericTest() override;

    bool SendTest(u8 test, std::vector<Byte> data, std::vector<Byte>* response) override;

    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

class IIFeature1801ManufacturingMode {
public:
    class GenericResponse {
    public:
        virtual void onTestResponse(int /*function_id*/, const std::vector<Byte>& /*payload*/) {}
        virtual ~GenericResponse() = default;
    };

    virtual ~IIFeature1801ManufacturingMode() = default;
    // The caller's function (above 15: refused, 46) with the data only.
    virtual bool SendCommand(u8 function, std::vector<Byte> data, std::vector<Byte>* response) = 0;
};

class IFeature1801ManufacturingMode
    : public IIFeature1801ManufacturingMode,
      public Producer<IIFeature1801ManufacturingMode::GenericResponse> {
public:
    ~IFeature1801ManufacturingMode() override = default;
};

class Feature1801ManufacturingMode : public Feature,
                                     public IFeature1801ManufacturingMode,
                                     public FeatureCreator<Feature1801ManufacturingMode> {
public:
    static constexpr u32 kFeatureId = 0x1801;

    Feature1801ManufacturingMode(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                 u32 protocol_kind);
    ~Feature1801ManufacturingMode() override;

    bool SendCommand(u8 function, std::vector<Byte> data, std::vector<Byte>* response) override;

    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
