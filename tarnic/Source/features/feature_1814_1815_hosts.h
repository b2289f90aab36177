#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "async/producer.h"
#include "async/types.h"
#include "device/device_interface.h"
#include "features/feature.h"
#include "features/feature_registry.h"

namespace tarnic {

// Host switching 0x1814 and host information 0x1815: synchronous requests,
// false with the thread's last error (2 for a reply shorter than the
// operation reads). A null output is skipped; outputs are written only on
// success.

class IIFeature1814ChangeHost {
public:
    class CookieChange {
    public:
        virtual void onCookieChange(std::shared_ptr<IDevice> /*device*/, i16 /*index*/,
                                    i16 /*cookie*/) {}
        virtual ~CookieChange() = default;
    };

    virtual ~IIFeature1814ChangeHost() = default;
    // Function 0: bytes 0 and 1, and byte 2 (0 for a two-byte reply).
    virtual bool GetInfo(u16* first, u16* second, u16* third) = 0;
    // Function 1 with the host's low byte; without wait_for_reply only the
    // write is waited for.
    virtual bool ChangeHost(u16 host, bool wait_for_reply) = 0;
    // Function 2: one cookie per payload byte. `count` is the capacity on
    // entry; both required, a capacity of at least 1 and of at least the
    // reply's length (else false, last error as it was).
    virtual bool GetCookies(i16* count, u16* cookies) = 0;
    // Function 3 with the index and the cookie, each at most 0xFF (else 46,
    // nothing sent); once accepted, published as onCookieChange.
    virtual bool SetCookie(u16 index, u16 cookie) = 0;
};

class IFeature1814ChangeHost : public IIFeature1814ChangeHost,
                               public Producer<IIFeature1814ChangeHost::CookieChange> {
public:
    ~IFeature1814ChangeHost() override = default;
};

class Feature1814ChangeHost : public Feature,
                              public IFeature1814ChangeHost,
                              public FeatureCreator<Feature1814ChangeHost> {
public:
    static constexpr u32 kFeatureId = 0x1814;

    Feature1814ChangeHost(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature1814ChangeHost() override;

    bool GetInfo(u16* first, u16* second, u16* third) override;
    bool ChangeHost(u16 host, bool wait_for_reply) override;
    bool GetCookies(i16* count, u16* cookies) override;
    bool SetCookie(u16 index, u16 cookie) override;
};

class IFeature1815HostsInfos {
public:
    virtual ~IFeature1815HostsInfos() = default;
    // Function 0: bytes 0-1 as a signed 16-bit number, bytes 2 and 3.
    virtual bool GetFeatureInfo(i32* first, u16* second, u16* third) = 0;
    // Function 1 with the host: bytes 0 to 5 (byte 0 the host as the device
    // names it, byte 4 the length of its name).
    virtual bool GetHostInfo(u16 host, u16* reported_host, u16* info1, u16* info2, u16* info3,
                             u16* name_length, u16* info5) = 0;
    // Function 2 with the host and the block: the whole payload.
    virtual bool GetHostBlock(u16 host, u16 block, std::vector<Byte>* data) = 0;
    // The host's name (hosts 0 to 19), read in chunks and kept; use_cache
    // false reads it again. An empty chunk before the end gives 29. Calls
    // on one object must not overlap.
    virtual bool GetHostName(u16 host, std::string* name, bool use_cache) = 0;
    // Function 3 with the host and the offset: the payload from byte 2 on.
    // A shorter reply fails without a last error of its own.
    virtual bool GetHostNameChunk(u16 host, u16 offset, std::vector<Byte>* chunk) = 0;
    // Function 4: host, offset, 1 to 14 bytes, zeros to 16 bytes. An empty
    // chunk is refused (46).
    virtual bool SetHostNameChunk(u16 host, u16 offset, std::vector<Byte> chunk) = 0;
    // Functions 5 and 6 with their bytes.
    virtual bool SendFunction5(u16 first, u16 second) = 0;
    virtual bool SendFunction6(u16 first) = 0;
    // Function 7 with the host: the 7-byte host record.
    virtual bool GetHostRecord(u16 host, u16* first, u16* second, u32* third, u32* fourth,
                               u32* fifth) = 0;
    // Function 8: the host record.
    virtual bool SetHostRecord(u16 host, u16 second, u32 third, u32 fourth, u32 fifth) = 0;
};

class Feature1815HostsInfos : public Feature,
                              public IFeature1815HostsInfos,
                              public FeatureCreator<Feature1815HostsInfos> {
public:
    static constexpr u32 kFeatureId = 0x1815;
    static constexpr u16 kHosts = 20;

    Feature1815HostsInfos(u32 feature_id, u8 feature_index, std::weak_ptr<IDevice> device,
                          u32 protocol_kind);
    ~Feature1815HostsInfos() override;

    bool GetFeatureInfo(i32* first, u16* second, u16* third) override;
    bool GetHostInfo(u16 host, u16* reported_host, u16* info1, u16* info2, u16* info3,
                     u16* name_length, u16* info5) override;
    bool GetHostBlock(u16 host, u16 block, std::vector<Byte>* data) override;
    bool GetHostName(u16 host, std::string* name, bool use_cache) override;
    bool GetHostNameChunk(u16 host, u16 offset, std::vector<Byte>* chunk) override;
    bool SetHostNameChunk(u16 host, u16 offset, std::vector<Byte> chunk) override;
    bool SendFunction5(u16 first, u16 second) override;
    bool SendFunction6(u16 first) override;
    bool GetHostRecord(u16 host, u16* first, u16* second, u32* third, u32* fourth,
                       u32* fifth) override;
    bool SetHostRecord(u16 host, u16 second, u32 third, u32 fourth, u32 fifth) override;

private:
    struct CachedName {
        bool cached = false;
        std::string text;
    };
    std::array<CachedName, kHosts> names_;
};

} // namespace tarnic
