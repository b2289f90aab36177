#pragma once

#include <memory>
#include <string>
#include <vector>

#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Friendly name, feature 0x0007: the name the user gives a device, and the
// device's default name, exchanged in 15-byte pieces addressed by byte offset.
// Names are UTF-8.
class IIFeature0007DeviceFriendlyName {
public:
    virtual ~IIFeature0007DeviceFriendlyName() = default;
    // Pointers may be null unless said otherwise. Must not run on a
    // must-not-block thread.
    virtual bool GetFriendlyNameLen(u16* length, u16* max_length, u16* default_length) = 0;
    // The name up to the length the device reports or its first zero byte.
    // A null string fails with last error Failure.
    virtual bool GetFriendlyName(std::string* name) = 0;
    // The 15 name bytes at `offset`.
    virtual bool GetFriendlyName(u16 offset, std::vector<Byte>* piece) = 0;
    virtual bool GetDefaultFriendlyName(std::string* name) = 0;
    virtual bool GetDefaultFriendlyName(u16 offset, std::vector<Byte>* piece) = 0;
    // Cut to the device's maximum length, never inside a UTF-8 sequence.
    virtual bool SetFriendlyName(const std::string& name) = 0;
    virtual bool SetFriendlyName(u16 offset, const std::vector<Byte>& piece) = 0;
    virtual bool ResetFriendlyName() = 0;
};

class IFeature0007DeviceFriendlyName : public IIFeature0007DeviceFriendlyName {
public:
    ~IFeature0007DeviceFriendlyName() override = default;
};

class Feature0007DeviceFriendlyName : public Feature,
                                      public IFeature0007DeviceFriendlyName,
                                      public FeatureCreator<Feature0007DeviceFriendlyName> {
public:
    static constexpr u32 kFeatureId = 0x0007;

    Feature0007DeviceFriendlyName(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                  u32 protocol_kind);
    ~Feature0007DeviceFriendlyName() override;

    bool GetFriendlyNameLen(u16* length, u16* max_length, u16* default_length) override;
    bool GetFriendlyName(std::string* name) override;
    bool GetFriendlyName(u16 offset, std::vector<Byte>* piece) override;
    bool GetDefaultFriendlyName(std::string* name) override;
    bool GetDefaultFriendlyName(u16 offset, std::vector<Byte>* piece) override;
    bool SetFriendlyName(const std::string& name) override;
    bool SetFriendlyName(u16 offset, const std::vector<Byte>& piece) override;
    bool ResetFriendlyName() override;

    // How many of the first `length` bytes of `name` fit in `max_length`
    // without cutting a UTF-8 sequence; `length` is at most both.
    static std::size_t utf8_fit(const std::string& name, std::size_t length,
                                std::size_t max_length);

private:
    bool read_piece(u32 function_id, u16 offset, std::vector<Byte>* piece);
    bool read_name(bool default_name, std::string* name);
};

} // namespace tarnic
