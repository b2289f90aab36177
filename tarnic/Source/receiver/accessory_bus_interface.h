#pragma once

#include <string>

#include "async/executors.h"
#include "async/producer.h"
#include "async/types.h"

namespace tarnic {

// What the subdevices feature of a protocol device sees of its accessory bus:
// it reports accessory changes to the bus, and the bus asks it to enumerate
// the accessories again.
class IIAccessoryBus {
public:
    class Reenumerate {
    public:
        virtual void onReenumerate() {}
        virtual ~Reenumerate() = default;
    };

    virtual ~IIAccessoryBus() = default;
    // Creates, updates or removes the accessory with this id. `tag` is the
    // further byte of the device's subdevice report.
    virtual void on_accessory_change(u32 accessory_id, bool present, bool connected, u32 product_id,
                                     const std::string& name, u32 tag) = 0;
};

class IAccessoryBus : public IIAccessoryBus,
                      public virtual IJobQueueAccess,
                      public Producer<IIAccessoryBus::Reenumerate> {
public:
    ~IAccessoryBus() override = default;
};

} // namespace tarnic
