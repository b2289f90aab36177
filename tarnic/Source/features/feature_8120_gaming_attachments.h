#pragma once

#include <memory>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Lists of attachment identifiers (1 to 7), read, sent and reported in one
// wire form: a count, then one byte per identifier.
class IIFeature8120GamingAttachments {
public:
    // Valid from 1 to 7.
    enum AttachmentId : u32 {};

    class Report {
    public:
        virtual void onAttachmentChanged(const std::vector<AttachmentId>& /*ids*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature8120GamingAttachments() = default;
    // Functions 0 and 1: the decoded list, empty on failure. The last error
    // is cleared first, so an empty list with no error is an empty reply.
    virtual std::vector<AttachmentId> GetAttachmentList0() = 0;
    virtual std::vector<AttachmentId> GetAttachmentList1() = 0;
    // Function 2 with the list; false without a request when an identifier
    // is outside 1 to 7.
    virtual bool SetAttachmentList2(const std::vector<AttachmentId>& ids) = 0;
};

class IFeature8120GamingAttachments : public IIFeature8120GamingAttachments,
                                      public Producer<IIFeature8120GamingAttachments::Report> {
public:
    ~IFeature8120GamingAttachments() override = default;
};

class Feature8120GamingAttachments : public Feature,
                                     public FeatureCreator<Feature8120GamingAttachments>,
                                     public IFeature8120GamingAttachments {
public:
    static constexpr u32 kFeatureId = 0x8120;

    Feature8120GamingAttachments(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                                 u32 protocol_kind);
    ~Feature8120GamingAttachments() override;

    std::vector<AttachmentId> GetAttachmentList0() override;
    std::vector<AttachmentId> GetAttachmentList1() override;
    bool SetAttachmentList2(const std::vector<AttachmentId>& ids) override;

    // Event 0: the changed list; a malformed one is published empty, with
    // its error left on the routing thread.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;

    // The list in `payload`; empty with last error 2 when the payload is
    // shorter than its count needs, 46 when an identifier is out of range.
    static std::vector<AttachmentId> decode_list(const std::vector<Byte>& payload);

private:
    std::vector<AttachmentId> get_list(u32 function);
};

} // namespace tarnic
