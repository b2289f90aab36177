#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// One-byte settings of headsets, read, written and reported as they are:
// sidetone 0x8300, bass tone 0x8305 and jack detection 0x8320. Every
// operation is a synchronous request: false with the thread's last error
// (2 for a reply shorter than the getter reads); outputs are written only
// on success, each byte widened without sign.

class IIFeature8300Sidetone {
public:
    class Report {
    public:
        virtual void onSidetoneChangeEvent(unsigned int /*first*/, unsigned int /*second*/,
                                           unsigned int /*third*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8300Sidetone() = default;
    // Function 0: byte 0.
    virtual bool GetInfo(u32& value) = 0;
    // Function 1 with the byte.
    virtual bool SetSidetone(const u8& value) = 0;
    // Function 2: byte 0.
    virtual bool GetSidetone(u32& value) = 0;
    // Function 3 with the two bytes.
    virtual bool SetSidetonePair(const u8& first, const u8& second) = 0;
};

class IFeature8300Sidetone : public IIFeature8300Sidetone,
                             public Producer<IIFeature8300Sidetone::Report> {
public:
    ~IFeature8300Sidetone() override = default;
};

class Feature8300Sidetone : public Feature,
                            public IFeature8300Sidetone,
                            public FeatureCreator<Feature8300Sidetone> {
public:
    static constexpr u32 kFeatureId = 0x8300;

    Feature8300Sidetone(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature8300Sidetone() override;

    bool GetInfo(u32& value) override;
    bool SetSidetone(const u8& value) override;
    bool GetSidetone(u32& value) override;
    bool SetSidetonePair(const u8& first, const u8& second) override;

    // Event 0: bytes 0, 1 and 2.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

class IIFeature8305BassTone {
public:
    class Report {
    public:
        virtual void onBassToneChangeEvent(unsigned int /*value*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8305BassTone() = default;
    // Function 0: byte 0.
    virtual bool GetBassTone(u32& value) = 0;
    // Function 1 with the byte.
    virtual bool SetBassTone(const u8& value) = 0;
};

class IFeature8305BassTone : public IIFeature8305BassTone,
                             public Producer<IIFeature8305BassTone::Report> {
public:
    ~IFeature8305BassTone() override = default;
};

class Feature8305BassTone : public Feature,
                            public IFeature8305BassTone,
                            public FeatureCreator<Feature8305BassTone> {
public:
    static constexpr u32 kFeatureId = 0x8305;

    Feature8305BassTone(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                        u32 protocol_kind);
    ~Feature8305BassTone() override;

    bool GetBassTone(u32& value) override;
    bool SetBassTone(const u8& value) override;

    // Event 0: byte 0 of a report of at least three bytes.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

class IIFeature8320JackDetection {
public:
    class Report {
    public:
        // 0 to 255 each, never negative.
        virtual void onJackChange(short /*first*/, short /*second*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8320JackDetection() = default;
    // Function 0: bytes 0 and 1.
    virtual bool GetJackState(u16& first, u16& second) = 0;
};

class IFeature8320JackDetection : public IIFeature8320JackDetection,
                                  public Producer<IIFeature8320JackDetection::Report> {
public:
    ~IFeature8320JackDetection() override = default;
};

class Feature8320JackDetection : public Feature,
                                 public IFeature8320JackDetection,
                                 public FeatureCreator<Feature8320JackDetection> {
public:
    static constexpr u32 kFeatureId = 0x8320;

    Feature8320JackDetection(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                             u32 protocol_kind);
    ~Feature8320JackDetection() override;

    bool GetJackState(u16& first, u16& second) override;

    // Event 0: bytes 0 and 1.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
