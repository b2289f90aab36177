#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// One firmware property of feature 0x1F1F: its number, name and kind (a
// 32-bit signed integer or a 32-bit float, or neither), its size in event
// entries, its value and range, and two flag bits passed on unexamined. An
// event source of its own: a client subscribes to the properties it cares
// about.
class IIFeature1F1FFirmwareProperty {
public:
    class Notification {
    public:
        virtual void onPropertyChanged() {}
        virtual ~Notification() = default;
    };

    virtual ~IIFeature1F1FFirmwareProperty() = default;

    virtual void NotifyPropertyChanged() = 0;
    virtual u32 GetId() = 0;
    virtual std::string GetDisplayName() = 0;
    virtual bool GetFlagsBit1() = 0;
    virtual bool GetTypeBit7() = 0;
    virtual u32 GetSize() = 0;
    // Always false.
    virtual bool GetReservedFlag() = 0;
    // Through the feature; false with last error DeviceRemoved once the
    // feature object is gone.
    virtual bool SendCommand5() = 0;
    virtual bool SendCommand6() = 0;
    virtual bool IsInteger() = 0;
    virtual i32 GetIntValue() = 0;
    virtual i32 GetIntMin() = 0;
    virtual i32 GetIntMax() = 0;
    // Writes the value through the feature. The cached value stays the old
    // one until the write succeeds; then it is the one the device echoes. A
    // property of the other kind sends its cached value of its own kind.
    virtual bool SetIntValue(i32 value) = 0;
    virtual bool IsFloat() = 0;
    virtual float GetFloatValue() = 0;
    virtual float GetFloatMin() = 0;
    virtual float GetFloatMax() = 0;
    virtual bool SetFloatValue(float value) = 0;
    virtual void SetDisplayName(const std::string& name) = 0;
    // The description's flags and type byte (bits 0-3 the size, bits 4-6 the
    // kind: 0 integer, 1 float; a kind once set is never cleared).
    virtual void SetInfo(bool flagsBit1, bool typeBit7, bool hasRange, u8 typeByte) = 0;
    // The description from its byte 3: value, then minimum and maximum when
    // it has a range (the widest range otherwise).
    virtual void SetValueAndRange(const std::vector<Byte>& data) = 0;
    // Four bytes, least significant first, from or into `buffer` at
    // `index`; nothing when they do not lie within it or the property is of
    // neither kind.
    virtual void ReadValue(const std::vector<Byte>& buffer, u32 index) = 0;
    virtual void WriteValue(std::vector<Byte>& buffer, u32 index) = 0;
};

class IFeature1F1FFirmwareProperty : public IIFeature1F1FFirmwareProperty,
                                     public Producer<IIFeature1F1FFirmwareProperty::Notification> {
public:
    ~IFeature1F1FFirmwareProperty() override = default;
};

// Firmware properties, feature 0x1F1F: the device's numbered list of
// properties, loaded as property objects whose values can be read, written
// and followed through the feature's event reports.
class IIFeature1F1FFirmwareProperties {
public:
    // Declares no handler; nothing publishes it. A property's change comes
    // through the property's own Notification.
    class Report {
    public:
        virtual ~Report() = default;
    };

    virtual ~IIFeature1F1FFirmwareProperties() = default;

    // Synchronous requests: false with the thread's last error when the
    // request fails or its payload is short (2); false without a last error
    // for a null property and for a reply that names another property.

    // Function 0: payload byte 0; the output may be null.
    virtual bool GetPropertyCount(u32* count) = 0;
    // Function 1: the property's description.
    virtual bool GetPropertyInfo(IFeature1F1FFirmwareProperty* property) = 0;
    // Function 2: the property's name, the payload from byte 1 on.
    virtual bool GetPropertyName(IFeature1F1FFirmwareProperty* property) = 0;
    // Function 3: the property's value.
    virtual bool GetPropertyValue(IFeature1F1FFirmwareProperty* property) = 0;
    // Function 4 with the property's value; the value the device reports
    // back becomes the cached one.
    virtual bool SetPropertyValue(IFeature1F1FFirmwareProperty* property) = 0;
    // Functions 5 and 6: true when the reply names the property.
    virtual bool SendPropertyCommand5(IFeature1F1FFirmwareProperty* property) = 0;
    virtual bool SendPropertyCommand6(IFeature1F1FFirmwareProperty* property) = 0;
    // The count, then name and description of every property, each a new
    // object; stops at the first failure.
    virtual bool LoadProperties() = 0;
    virtual std::size_t GetLoadedPropertyCount() = 0;
    // Empty past the loaded list.
    virtual std::shared_ptr<IFeature1F1FFirmwareProperty> GetProperty(u32 index) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature1F1FFirmwareProperties : public IIFeature1F1FFirmwareProperties,
                                       public Producer<IIFeature1F1FFirmwareProperties::Report> {
public:
    ~IFeature1F1FFirmwareProperties() override = default;
};

// Its fields are written on the routing thread by events and read by
// clients, so each access takes the property's lock.
class Feature1F1FFirmwareProperty : public IFeature1F1FFirmwareProperty {
public:
    // Holds the feature weakly: a property outlives it harmlessly.
    Feature1F1FFirmwareProperty(std::weak_ptr<IFeature1F1FFirmwareProperties> owner, u32 number);
    ~Feature1F1FFirmwareProperty() override;

    void NotifyPropertyChanged() override;
    u32 GetId() override { return id; }
    std::string GetDisplayName() override;
    bool GetFlagsBit1() override;
    bool GetTypeBit7() override;
    u32 GetSize() override;
    bool GetReservedFlag() override;
    bool SendCommand5() override;
    bool SendCommand6() override;
    bool IsInteger() override;
    i32 GetIntValue() override;
    i32 GetIntMin() override;
    i32 GetIntMax() override;
    bool SetIntValue(i32 value) override;
    bool IsFloat() override;
    float GetFloatValue() override;
    float GetFloatMin() override;
    float GetFloatMax() override;
    bool SetFloatValue(float value) override;
    void SetDisplayName(const std::string& name) override;
    void SetInfo(bool flagsBit1, bool typeBit7, bool hasRange, u8 typeByte) override;
    void SetValueAndRange(const std::vector<Byte>& data) override;
    void ReadValue(const std::vector<Byte>& buffer, u32 index) override;
    void WriteValue(std::vector<Byte>& buffer, u32 index) override;

private:
    template <class T>
    T locked(const T& field) const {
        std::lock_guard lock(mutex);
        return field;
    }
    // A value being written, of the kind it was given as.
    struct Pending {
        std::optional<i32> integer;
        std::optional<float> real;
    };
    std::shared_ptr<IFeature1F1FFirmwareProperties> lock_owner();
    // Sends the property's value with `value` in place of the cached one of
    // its kind. Only on success does the cache change: the echo replaces the
    // value of the kind sent, and a value of another kind is kept as written.
    bool write_value(Pending value);

    const std::weak_ptr<IFeature1F1FFirmwareProperties> owner;
    const u32 id;
    // One value write at a time, so that each request carries its own value.
    std::mutex write_mutex;
    mutable std::mutex mutex;
    std::string name;
    bool flagsBit1 = false;
    bool typeBit7 = false;
    u32 size = 0;
    bool hasRange = false;
    bool reservedFlag = false;
    bool isInteger = false;
    i32 intValue = 0, intMin = 0, intMax = 0;
    bool isFloat = false;
    float floatValue = 0, floatMin = 0, floatMax = 0;
    // What a write in progress sends in place of the cached value: only a
    // value of the kind the property sends counts.
    Pending pending;
};

class Feature1F1FFirmwareProperties : public Feature,
                                      public FeatureCreator<Feature1F1FFirmwareProperties>,
                                      public IFeature1F1FFirmwareProperties {
public:
    static constexpr u32 kFeatureId = 0x1F1F;

    Feature1F1FFirmwareProperties(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                  u32 protocol_kind);
    ~Feature1F1FFirmwareProperties() override;

    bool GetPropertyCount(u32* count) override;
    bool GetPropertyInfo(IFeature1F1FFirmwareProperty* property) override;
    bool GetPropertyName(IFeature1F1FFirmwareProperty* property) override;
    bool GetPropertyValue(IFeature1F1FFirmwareProperty* property) override;
    bool SetPropertyValue(IFeature1F1FFirmwareProperty* property) override;
    bool SendPropertyCommand5(IFeature1F1FFirmwareProperty* property) override;
    bool SendPropertyCommand6(IFeature1F1FFirmwareProperty* property) override;
    bool LoadProperties() override;
    std::size_t GetLoadedPropertyCount() override;
    std::shared_ptr<IFeature1F1FFirmwareProperty> GetProperty(u32 index) override;

    // Function 0: entries [number, one byte, value of the property's size],
    // ended by number 0xFF, by a number past the list, or by an entry whose
    // value would run past the payload. Each entry reached stores the value
    // and notifies the property.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;

private:
    // A request about one property whose reply must name it; `use` gets the
    // payload.
    template <class Use>
    bool property_request(IFeature1F1FFirmwareProperty* property, u32 function,
                          std::vector<Byte> parameters, Use&& use);

    std::mutex mutex;
    std::vector<std::shared_ptr<IFeature1F1FFirmwareProperty>> properties;
};

} // namespace tarnic
