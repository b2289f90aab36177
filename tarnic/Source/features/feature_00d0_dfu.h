#pragma once

#include <memory>
#include <vector>

#include "async/future.h"
#include "async/producer.h"
#include "async/types.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Firmware transfer, feature 0x00D0: the packet channel of a firmware
// update. It moves the caller's bytes unchanged and keeps no transfer state;
// a packet's index picks its function (1, 2, 3, 0, 1, ...) and its number
// (the index plus one). A packet longer than the device's output report
// fails in the write.
class IIFeature00d0DFU {
public:
    struct DfuCmdDataResult {
        u32 status = 0;            // payload byte 4
        std::vector<Byte> payload; // the whole reply payload
        u32 packet_number = 0;     // 0 for the start
    };

    class Report {
    public:
        virtual void onDfuStatus(unsigned int /*packet_number*/, std::vector<Byte> /*payload*/) {}
        virtual ~Report() = default;
    };

    virtual ~IIFeature00d0DFU() = default;

    // The synchronous forms wait for their asynchronous twin: false with the
    // last error of its failure; no exception leaves them. Required outputs:
    // a null one fails without a request, the last error as it was.

    // Function 4 with the packet: the status, and the payload unless null.
    virtual bool DfuStart(std::vector<Byte> packet, u32* status, std::vector<Byte>* payload) = 0;
    virtual future<DfuCmdDataResult> DfuStartAsync(std::vector<Byte> packet) = 0;
    // The packet of index n; the reply is published as onDfuStatus(n + 1)
    // before the future is ready.
    virtual future<void> DfuCmdDataAsync(u32 index, std::vector<Byte> packet) = 0;
    // The same, the reply in the result instead of an event.
    virtual future<DfuCmdDataResult> DfuCmdDataResultAsync(u32 index, std::vector<Byte> packet) = 0;
    // Function 5 with the byte, written without waiting for a reply.
    virtual future<void> DfuRestartAsync(u8 value) = 0;
    virtual bool DfuCmdData(u32 index, std::vector<Byte> packet) = 0;
    virtual bool DfuRestart(u8 value) = 0;
};

class IFeature00d0DFU : public IIFeature00d0DFU, public Producer<IIFeature00d0DFU::Report> {
public:
    ~IFeature00d0DFU() override = default;
};

class Feature00d0DFU : public Feature,
                       public IFeature00d0DFU,
                       public FeatureCreator<Feature00d0DFU> {
public:
    static constexpr u32 kFeatureId = 0x00D0;

    Feature00d0DFU(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                   u32 protocol_kind);
    ~Feature00d0DFU() override;

    bool DfuStart(std::vector<Byte> packet, u32* status, std::vector<Byte>* payload) override;
    future<DfuCmdDataResult> DfuStartAsync(std::vector<Byte> packet) override;
    future<void> DfuCmdDataAsync(u32 index, std::vector<Byte> packet) override;
    future<DfuCmdDataResult> DfuCmdDataResultAsync(u32 index, std::vector<Byte> packet) override;
    future<void> DfuRestartAsync(u8 value) override;
    bool DfuCmdData(u32 index, std::vector<Byte> packet) override;
    bool DfuRestart(u8 value) override;

    // The packet on a fixed function, no event: status and payload.
    bool DfuCmdData0(std::vector<Byte> packet, u32* status, std::vector<Byte>* payload);
    bool DfuCmdData1(std::vector<Byte> packet, u32* status, std::vector<Byte>* payload);
    bool DfuCmdData2(std::vector<Byte> packet, u32* status, std::vector<Byte>* payload);
    bool DfuCmdData3(std::vector<Byte> packet, u32* status, std::vector<Byte>* payload);

    // Every event report is a status message: its packet number in bytes
    // 0 to 3, whatever the function.
    void handleFeatureReport(u32 function_id, const std::vector<Byte>& payload) override;

private:
    future<DfuCmdDataResult> request_and_decode(u32 function, std::vector<Byte> packet);
    bool fixed_function(u32 function, std::vector<Byte> packet, u32* status,
                        std::vector<Byte>* payload);
};

} // namespace tarnic
