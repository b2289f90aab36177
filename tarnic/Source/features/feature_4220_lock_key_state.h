#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Lock-key state, feature 0x4220: a keyboard's lock-key state byte, read and
// reported on change. Which bit is which lock key is the device's; the byte
// is handed on whole, 0 to 255.
class IIFeature4220LockKeyState {
public:
    class Report {
    public:
        virtual void onLockKeyChange(short /*lockKeyState*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature4220LockKeyState() = default;

    // Function 0: payload byte 0. A null `lockKeyState` is skipped; the
    // request is still sent.
    virtual bool GetLockKeyState(u16* lockKeyState) = 0;
};

// The public interface, by which the feature is registered and looked up.
class IFeature4220LockKeyState : public IIFeature4220LockKeyState,
                                 public Producer<IIFeature4220LockKeyState::Report> {
public:
    ~IFeature4220LockKeyState() override = default;
};

class Feature4220LockKeyState : public Feature,
                                public IFeature4220LockKeyState,
                                public FeatureCreator<Feature4220LockKeyState> {
public:
    static constexpr u32 kFeatureId = 0x4220;

    Feature4220LockKeyState(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                            u32 protocol_kind);
    ~Feature4220LockKeyState() override;

    bool GetLockKeyState(u16* lockKeyState) override;

    // Every event report, whatever its function id, is a lock-key change; an
    // empty one publishes nothing and leaves error 2 on the routing thread.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
