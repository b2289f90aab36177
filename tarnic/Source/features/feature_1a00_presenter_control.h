#pragma once

#include <memory>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// A presenter's control settings: a 16-bit value read, and written with one
// more byte, and an eight-field configuration written and read back.
// Out-pointers may be null; they are written only on success. No events.
class IFeature1A00PresenterControl {
public:
    virtual ~IFeature1A00PresenterControl() = default;
    // Function 0: bytes 0 and 1.
    virtual bool GetSetting(u16* value) = 0;
    // Function 1 with the value and the option.
    virtual bool SetSetting(u16 value, u8 option) = 0;
    // Function 2 with the selector and the ten configuration bytes.
    virtual bool SetConfiguration(u8 selector, u8 setting1, u16 setting2, u8 setting3, u16 setting4,
                                  u8 setting5, u8 setting6, u8 setting7, u8 setting8) = 0;
    // Function 3: nine bytes at least; setting8 only from a tenth.
    virtual bool GetConfiguration(u8* setting1, u16* setting2, u8* setting3, u16* setting4,
                                  u8* setting5, u8* setting6, u8* setting7, u8* setting8) = 0;
};

class Feature1A00PresenterControl : public Feature,
                                    public IFeature1A00PresenterControl,
                                    public FeatureCreator<Feature1A00PresenterControl> {
public:
    static constexpr u32 kFeatureId = 0x1A00;

    Feature1A00PresenterControl(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                u32 protocol_kind);
    ~Feature1A00PresenterControl() override;

    bool GetSetting(u16* value) override;
    bool SetSetting(u16 value, u8 option) override;
    bool SetConfiguration(u8 selector, u8 setting1, u16 setting2, u8 setting3, u16 setting4,
                          u8 setting5, u8 setting6, u8 setting7, u8 setting8) override;
    bool GetConfiguration(u8* setting1, u16* setting2, u8* setting3, u16* setting4, u8* setting5,
                          u8* setting6, u8* setting7, u8* setting8) override;
};

} // namespace tarnic
