#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Button spy of mice: one byte value, two commands, a 16-byte block per
// position read and written, and the device's button reports.
class IIFeature8110MouseButtonSpy {
public:
    class Report {
    public:
        virtual void onButtonReport(u16 /*value*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8110MouseButtonSpy() = default;
    // Function 0: byte 0. A null pointer answers false without a request.
    virtual bool GetFunction0(u32* value) = 0;
    // Functions 1 and 2, without parameters.
    virtual bool SendFunction1() = 0;
    virtual bool SendFunction2() = 0;
    // Function 3: the block becomes exactly the payload's first 16 bytes.
    virtual bool GetFunction3Block(std::vector<Byte>& block) = 0;
    // Function 4 with 16 bytes: the caller's first 16, a missing position i
    // filled with i + 1.
    virtual bool SetFunction4Block(const std::vector<Byte>& block) = 0;
};

class IFeature8110MouseButtonSpy : public IIFeature8110MouseButtonSpy,
                                   public Producer<IIFeature8110MouseButtonSpy::Report> {
public:
    ~IFeature8110MouseButtonSpy() override = default;
};

class Feature8110MouseButtonSpy : public Feature,
                                  public IFeature8110MouseButtonSpy,
                                  public FeatureCreator<Feature8110MouseButtonSpy> {
public:
    static constexpr u32 kFeatureId = 0x8110;

    Feature8110MouseButtonSpy(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                              u32 protocol_kind);
    ~Feature8110MouseButtonSpy() override;

    bool GetFunction0(u32* value) override;
    bool SendFunction1() override;
    bool SendFunction2() override;
    bool GetFunction3Block(std::vector<Byte>& block) override;
    bool SetFunction4Block(const std::vector<Byte>& block) override;

    // Event 0: bytes 0 and 1 of a report of at least eight.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;
};

} // namespace tarnic
