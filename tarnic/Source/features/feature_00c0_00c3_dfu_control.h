#pragma once

#include <array>
#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Firmware-update mode control, four variants of one job: 0x00C0 enters the
// update mode, 0x00C1 to 0x00C3 read and write its control bytes. Every
// write carries the update-mode guard so that no stray request switches the
// device into its loader. Each operation is one synchronous request; outputs
// are written only on success.

// The guard that every update-mode write carries, the same in all four.
inline constexpr std::array<Byte, 3> kDfuControlGuard{0x44, 0x46, 0x55};

class IIFeature00c0DFUControl {
public:
    class ConfigReport {
    public:
        virtual void onCookieSet(u32 /*software_id*/, u16 /*cookie*/) {}
        virtual ~ConfigReport() = default;
    };

    virtual ~IIFeature00c0DFUControl() = default;
    // Function 0 with the guard; the reply is not looked at.
    virtual bool EnterDfu() = 0;
};

class IFeature00c0DFUControl : public IIFeature00c0DFUControl,
                               public Producer<IIFeature00c0DFUControl::ConfigReport> {
public:
    ~IFeature00c0DFUControl() override = default;
};

class Feature00c0DFUControl : public Feature,
                              public IFeature00c0DFUControl,
                              public FeatureCreator<Feature00c0DFUControl> {
public:
    static constexpr u32 kFeatureId = 0x00C0;

    Feature00c0DFUControl(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature00c0DFUControl() override;

    bool EnterDfu() override;

    // A reply to function 1 that no request awaited: the cookie the device
    // set, with the reply's software id.
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

class IIFeature00c1DFUControl {
public:
    // Accepts subscribers; the feature never publishes on it.
    class ConfigReport {
    public:
        virtual void onCookieSet(u32 /*software_id*/, u16 /*cookie*/) {}
        virtual ~ConfigReport() = default;
    };

    virtual ~IIFeature00c1DFUControl() = default;
    // Function 0: byte 1.
    virtual bool GetDfuControl(u32& value) = 0;
    // Function 1: the four bytes, then the guard; waits for the reply.
    virtual bool SetDfuControl(u8 p0, u8 p1, u8 p2, u8 p3) = 0;
};

class IFeature00c1DFUControl : public IIFeature00c1DFUControl,
                               public Producer<IIFeature00c1DFUControl::ConfigReport> {
public:
    ~IFeature00c1DFUControl() override = default;
};

class Feature00c1DFUControl : public Feature,
                              public IFeature00c1DFUControl,
                              public FeatureCreator<Feature00c1DFUControl> {
public:
    static constexpr u32 kFeatureId = 0x00C1;

    Feature00c1DFUControl(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature00c1DFUControl() override;

    bool GetDfuControl(u32& value) override;
    bool SetDfuControl(u8 p0, u8 p1, u8 p2, u8 p3) override;
};

class IIFeature00c2DFUControl {
public:
    // Accepts subscribers; the feature never publishes on it.
    class ConfigReport {
    public:
        virtual void onCookieSet(u32 /*software_id*/, u16 /*cookie*/) {}
        virtual ~ConfigReport() = default;
    };

    virtual ~IIFeature00c2DFUControl() = default;
    // Function 0: bit 0 of byte 2. A failed request gives last error 1.
    virtual bool GetDfuControl(bool& enabled) = 0;
    // Function 1: p0, p1, two zero bytes, the guard; waits for the write
    // only. A failed write gives last error 1.
    virtual bool SetDfuControl(u8 p0, u8 p1) = 0;
};

class IFeature00c2DFUControl : public IIFeature00c2DFUControl,
                               public Producer<IIFeature00c2DFUControl::ConfigReport> {
public:
    ~IFeature00c2DFUControl() override = default;
};

class Feature00c2DFUControl : public Feature,
                              public IFeature00c2DFUControl,
                              public FeatureCreator<Feature00c2DFUControl> {
public:
    static constexpr u32 kFeatureId = 0x00C2;

    Feature00c2DFUControl(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature00c2DFUControl() override;

    bool GetDfuControl(bool& enabled) override;
    bool SetDfuControl(u8 p0, u8 p1) override;
};

class IIFeature00c3DFUControl {
public:
    class Events {
    public:
        // Never called by the feature.
        virtual void onDfuEvent() {}
        virtual void onDfuTimeoutEvent() {}
        virtual ~Events() = default;
    };

    virtual ~IIFeature00c3DFUControl() = default;
    // Function 0: bit 0 of byte 0, bytes 1 to 3, and bytes 4 to 6 as the
    // tail (exactly three elements). A null output is skipped. A failed
    // request gives last error 1.
    virtual bool GetDfuControl(u8* enabled, u8* byte1, u8* byte2, u8* byte3,
                               std::vector<Byte>* tail) = 0;
    // As 0x00C2's.
    virtual bool SetDfuControl(u8 p0, u8 p1) = 0;
};

class IFeature00c3DFUControl : public IIFeature00c3DFUControl,
                               public Producer<IIFeature00c3DFUControl::Events> {
public:
    ~IFeature00c3DFUControl() override = default;
};

class Feature00c3DFUControl : public Feature,
                              public IFeature00c3DFUControl,
                              public FeatureCreator<Feature00c3DFUControl> {
public:
    static constexpr u32 kFeatureId = 0x00C3;

    Feature00c3DFUControl(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature00c3DFUControl() override;

    bool GetDfuControl(u8* enabled, u8* byte1, u8* byte2, u8* byte3,
                       std::vector<Byte>* tail) override;
    bool SetDfuControl(u8 p0, u8 p1) override;

    // An event of function 0: the update mode timed out.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
