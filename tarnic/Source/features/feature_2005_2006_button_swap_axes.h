#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Button swap cancel 0x2005 and pointer axes orientation 0x2006: one
// setting each, read and written with synchronous requests (false with the
// thread's last error, 2 for a short reply). A null output is skipped;
// outputs are written only on success.

class IIFeature2005ButtonSwapCancel {
public:
    class SettingChange {
    public:
        virtual void onSettingChange(unsigned int /*software_id*/, bool /*value*/) {}
        virtual ~SettingChange() = default;
    };

    virtual ~IIFeature2005ButtonSwapCancel() = default;
    // Function 0: byte 0 is not 0.
    virtual bool GetButtonSwapCancel(bool* enabled) = 0;
    // Function 1, after the device was asked to mark itself configured.
    virtual bool SetButtonSwapCancel(u8 value) = 0;
};

class IFeature2005ButtonSwapCancel : public IIFeature2005ButtonSwapCancel,
                                     public Producer<IIFeature2005ButtonSwapCancel::SettingChange> {
public:
    ~IFeature2005ButtonSwapCancel() override = default;
};

class Feature2005ButtonSwapCancel : public Feature,
                                    public IFeature2005ButtonSwapCancel,
                                    public FeatureCreator<Feature2005ButtonSwapCancel> {
public:
    static constexpr u32 kFeatureId = 0x2005;

    Feature2005ButtonSwapCancel(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                u32 protocol_kind);
    ~Feature2005ButtonSwapCancel() override;

    bool GetButtonSwapCancel(bool* enabled) override;
    bool SetButtonSwapCancel(u8 value) override;

    // A reply to a write (function 1) that no request here awaited: another
    // client changed the setting.
    void handleUnexpectedResponse(u32 function_id, u32 software_id,
                                  const std::vector<Byte>& payload) override;
};

class IFeature2006PointerAxesOrientation {
public:
    virtual ~IFeature2006PointerAxesOrientation() = default;
    // Function 0: bytes 0-1.
    virtual bool GetPointerAxesOrientation(u16* value) = 0;
    // Function 1 with the value: the value the reply carries.
    virtual bool SetPointerAxesOrientation(u16 value, u16* result) = 0;
};

class Feature2006PointerAxesOrientation : public Feature,
                                          public IFeature2006PointerAxesOrientation,
                                          public FeatureCreator<Feature2006PointerAxesOrientation> {
public:
    static constexpr u32 kFeatureId = 0x2006;

    Feature2006PointerAxesOrientation(u32 feature_id, u8 feature_index,
                                      std::weak_ptr<IDevice> device, u32 protocol_kind);
    ~Feature2006PointerAxesOrientation() override;

    bool GetPointerAxesOrientation(u16* value) override;
    bool SetPointerAxesOrientation(u16 value, u16* result) override;
};

} // namespace tarnic
