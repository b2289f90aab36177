#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/error_record.h"
#include "features/feature_1814_1815_hosts.h"
#include "features/responder_fixture.h"

namespace tarnic::test {
namespace {

using Bytes = std::vector<Byte>;
using ChangeHost = IFeature1814ChangeHost;
using Hosts = IFeature1815HostsInfos;

using HostsTest = ResponderFeatureTest;

// ---- 0x1814 ----

TEST_F(HostsTest, InfoAndChangeHost) {
    auto f = served<ChangeHost>(0x1814);
    responder->payload(index, 0, {0x03, 0x01, 0x05});
    u16 a = 0, b = 0, c = 0;
    ASSERT_TRUE(f->GetInfo(&a, &b, &c));
    EXPECT_EQ(Outputs(a, b, c), Outputs(3, 1, 5));
    EXPECT_TRUE(f->GetInfo(nullptr, nullptr, nullptr));
    EXPECT_EQ(responder->count(index, 0), 2u);

    // Without waiting for the reply only the write counts.
    responder->silence(index, 1);
    EXPECT_TRUE(f->ChangeHost(0x0102, false));
    ASSERT_TRUE(eventually([&] { return responder->count(index, 1) == 1; }));
    EXPECT_EQ(responder->requests(index, 1).front(), request(1, {0x02}));
    expect_no_answer();
    EXPECT_FALSE(f->ChangeHost(2, true));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);
}

TEST_F(HostsTest, CookiesNeedTheirCapacity) {
    auto f = served<ChangeHost>(0x1814);
    Bytes reply(16);
    for (std::size_t i = 0; i < reply.size(); ++i)
        reply[i] = static_cast<Byte>(0xF0 + i);
    responder->payload(index, 2, reply);
    std::vector<u16> cookies(20, 0x7777);
    i16 count = 16;
    ASSERT_TRUE(f->GetCookies(&count, cookies.data()));
    EXPECT_EQ(count, 16);
    EXPECT_EQ(cookies[0], 0xF0);
    EXPECT_EQ(cookies[15], 0xFF);
    EXPECT_EQ(cookies[16], 0x7777);

    cookies.assign(20, 0x7777);
    count = 15;
    EXPECT_FALSE(f->GetCookies(&count, cookies.data()));
    EXPECT_EQ(Outputs(count, cookies[0]), Outputs(15, 0x7777));
    const std::size_t asked = responder->count(index, 2);
    set_last_error(ErrorCode::NoResponse);
    for (i16 refused : {0, -1}) {
        count = refused;
        EXPECT_FALSE(f->GetCookies(&count, cookies.data()));
    }
    count = 16;
    EXPECT_FALSE(f->GetCookies(&count, nullptr));
    EXPECT_FALSE(f->GetCookies(nullptr, cookies.data()));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);
    EXPECT_EQ(responder->count(index, 2), asked);
}

struct HostCookieEvents : EventLog<IIFeature1814ChangeHost::CookieChange> {
    void onCookieChange(std::shared_ptr<IDevice> device, i16 index, i16 cookie) override {
        add(Outputs(device != nullptr, index, cookie));
    }
};

TEST_F(HostsTest, AcceptedCookieIsPublished) {
    auto f = served<ChangeHost>(0x1814);
    HostCookieEvents events;
    events.listen(f);
    responder->payload(index, 3, {});
    ASSERT_TRUE(f->SetCookie(0x02, 0x04));
    EXPECT_EQ(responder->requests(index, 3).back(), request(3, {0x02, 0x04}));
    responder->error(index, 3, Kxp20Error::NotAllowed);
    EXPECT_FALSE(f->SetCookie(0x05, 0x06));
    // Only a byte of each goes out: a larger value is refused unsent.
    const std::size_t asked = responder->count(index, 3);
    for (auto [i, c] : {std::pair<u16, u16>{0x0102, 0x04}, {0x02, 0x0304}}) {
        EXPECT_FALSE(f->SetCookie(i, c));
        EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    }
    EXPECT_EQ(responder->count(index, 3), asked);
    ASSERT_TRUE(events.wait_for(1));
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(events.texts(), (std::vector<std::string>{Outputs(true, 2, 4).text()}));
    EXPECT_EQ(events.jobs(),
              (std::vector<std::string>{"Feature1814ChangeHost::CookieChange::onCookieChange"}));
}

// The feature whose device goes between the accepted cookie and its event.
struct HostLosingItsDevice : Feature1814ChangeHost {
    using Feature1814ChangeHost::Feature1814ChangeHost;
    std::shared_ptr<IDevice> device() override {
        set_last_error(ErrorCode::DeviceRemoved);
        return {};
    }
};

// The device took the cookie, so the write succeeded; with the device gone
// nobody is told, and the last error is the request's.
TEST_F(HostsTest, CookieAcceptedByADeviceGoneSinceIsNotPublished) {
    auto present = served<ChangeHost>(0x1814);
    responder->payload(index, 3, {});
    ASSERT_TRUE(present->SetCookie(0x02, 0x04));
    const ErrorCode left = get_last_error().code;
    auto f = std::make_shared<HostLosingItsDevice>(0x1814, index, device, 2);
    HostCookieEvents events;
    events.listen(f);
    EXPECT_TRUE(f->SetCookie(0x02, 0x04));
    EXPECT_EQ(get_last_error().code, left);
    EXPECT_EQ(responder->count(index, 3), 2u);
    EXPECT_TRUE(events.jobs().empty());
}

// ---- 0x1815 ----

TEST_F(HostsTest, HostInfoCodecs) {
    auto f = served<Hosts>(0x1815);
    struct Case {
        Bytes payload;
        i32 first;
    };
    for (const Case& c : {Case{{0x80, 0x01, 0x02, 0x03}, -32767}, Case{{0x12, 0x34, 0, 0}, 0x1234},
                          Case{{0xFF, 0xFE, 0, 0}, -2}}) {
        responder->payload(index, 0, c.payload);
        i32 first = 0;
        u16 second = 9, third = 9;
        ASSERT_TRUE(f->GetFeatureInfo(&first, &second, &third));
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(Outputs(second, third), Outputs(c.payload[2], c.payload[3]));
    }

    responder->payload(index, 7, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07});
    u16 h = 0, s = 0;
    u32 t = 0, u = 0, v = 0;
    ASSERT_TRUE(f->GetHostRecord(1, &h, &s, &t, &u, &v));
    EXPECT_EQ(Outputs(h, s, t, u, v), Outputs(1, 2, 3, 0x0405, 0x0607));
    responder->payload(index, 8, {});
    ASSERT_TRUE(f->SetHostRecord(1, 2, 3, 0x0405, 0x0607));
    EXPECT_EQ(responder->requests(index, 8).back(),
              request(8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}));

    responder->payload(index, 2, {0xAB});
    Bytes block;
    ASSERT_TRUE(f->GetHostBlock(3, 4, &block));
    EXPECT_EQ(block.size(), 16u);
    EXPECT_EQ(responder->requests(index, 2).back(), request(2, {0x03, 0x04}));

    responder->payload(index, 5, {});
    responder->payload(index, 6, {});
    EXPECT_TRUE(f->SendFunction5(0x0107, 0x0208));
    EXPECT_TRUE(f->SendFunction6(0x0109));
    EXPECT_EQ(responder->requests(index, 5).back(), request(5, {0x07, 0x08}));
    EXPECT_EQ(responder->requests(index, 6).back(), request(6, {0x09}));
}

TEST_F(HostsTest, NameChunkWrites) {
    auto f = served<Hosts>(0x1815);
    responder->payload(index, 4, {});
    Bytes twenty(20);
    for (std::size_t i = 0; i < twenty.size(); ++i)
        twenty[i] = static_cast<Byte>('a' + i);
    ASSERT_TRUE(f->SetHostNameChunk(1, 2, twenty));
    Bytes expected{1, 2};
    expected.insert(expected.end(), twenty.begin(), twenty.begin() + 14);
    EXPECT_EQ(responder->requests(index, 4).back(), request(4, expected));
    ASSERT_TRUE(f->SetHostNameChunk(1, 0, {'x', 'y', 'z'}));
    Bytes padded{1, 0, 'x', 'y', 'z'};
    padded.resize(16, 0);
    EXPECT_EQ(responder->requests(index, 4).back(), request(4, padded));
    EXPECT_FALSE(f->SetHostNameChunk(1, 0, {}));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20InvalidArgument);
    EXPECT_EQ(responder->count(index, 4), 2u);
}

class HostNameTest : public ResponderFeatureTest {
protected:
    void SetUp() override { f = served<Hosts>(0x1815); }
    // Host `host` answers as host `reported` with a name of `length` bytes,
    // its chunks of 14 bytes from `name` at each offset.
    void name(u8 host, u8 reported, u8 length, const std::string& text) {
        responder->payload(index, 1, {host}, {reported, 0, 0, 0, length, 0});
        for (std::size_t offset = 0; offset < text.size(); offset += 14) {
            Bytes chunk{0, 0};
            chunk.insert(chunk.end(), text.begin() + static_cast<std::ptrdiff_t>(offset),
                         text.begin() +
                             static_cast<std::ptrdiff_t>(std::min(text.size(), offset + 14)));
            responder->payload(index, 3, {reported, static_cast<Byte>(offset)}, chunk);
        }
    }
    std::shared_ptr<Hosts> f;
};

TEST_F(HostNameTest, ReadsChunksAndKeepsTheName) {
    const std::string sent = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01";
    name(2, 7, 20, sent);
    std::string out;
    ASSERT_TRUE(f->GetHostName(2, &out, true));
    EXPECT_EQ(out, sent.substr(0, 20));
    EXPECT_EQ(responder->requests(index, 3),
              (std::vector<Bytes>{request(3, {7, 0}), request(3, {7, 14})}));
    // Kept: no request the second time, even after a write of the name.
    responder->payload(index, 4, {});
    ASSERT_TRUE(f->SetHostNameChunk(2, 0, {'z'}));
    name(2, 7, 20, "abcdefghijklmnopqrstuvwxyz01");
    out.clear();
    ASSERT_TRUE(f->GetHostName(2, &out, true));
    EXPECT_EQ(out, sent.substr(0, 20));
    EXPECT_EQ(responder->count(index, 1), 1u);
    ASSERT_TRUE(f->GetHostName(2, &out, false));
    EXPECT_EQ(out, "abcdefghijklmnopqrst");
    EXPECT_EQ(responder->count(index, 3), 4u);
    // A name of no bytes needs no chunk.
    name(3, 3, 0, "");
    out = "x";
    ASSERT_TRUE(f->GetHostName(3, &out, true));
    EXPECT_EQ(out, "");
    EXPECT_EQ(responder->count(index, 3), 4u);
}

TEST_F(HostNameTest, FailedReadsLeaveTheEntryUnfilled) {
    set_last_error(ErrorCode::NoResponse);
    const std::size_t written = sim->write_count();
    std::string out = "kept";
    EXPECT_FALSE(f->GetHostName(20, &out, true));
    EXPECT_FALSE(f->GetHostName(0x8000, &out, true));
    EXPECT_EQ(get_last_error().code, ErrorCode::NoResponse);
    EXPECT_EQ(sim->write_count(), written);

    name(1, 1, 20, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01");
    responder->error(index, 3, {1, 14}, Kxp20Error::NotAllowed);
    EXPECT_FALSE(f->GetHostName(1, &out, true));
    EXPECT_EQ(get_last_error().code, ErrorCode::Kxp20NotAllowed);
    EXPECT_EQ(out, "kept");
    name(1, 1, 20, "0123456789abcdefghijklmnop");
    ASSERT_TRUE(f->GetHostName(1, &out, true));
    EXPECT_EQ(out, "0123456789abcdefghij");
}

const SharedRow kHostRows[] = {
    {"GetInfo", 0x1814, 0,
     [](Feature& f) {
         u16 a = 7, b = 7, c = 7;
         Outputs before(a, b, c);
         const bool ok = as<ChangeHost>(f).GetInfo(&a, &b, &c);
         return Outcome{ok, before, Outputs(a, b, c)};
     }},
    {"ChangeHost", 0x1814, 1,
     [](Feature& f) {
         return Outcome{as<ChangeHost>(f).ChangeHost(1, true), {}, {}};
     }},
    {"GetCookies", 0x1814, 2,
     [](Feature& f) {
         i16 count = 20;
         std::vector<u16> cookies(20, 7);
         Outputs before(count, cookies);
         const bool ok = as<ChangeHost>(f).GetCookies(&count, cookies.data());
         return Outcome{ok, before, Outputs(count, cookies)};
     }},
    {"SetCookie", 0x1814, 3,
     [](Feature& f) {
         return Outcome{as<ChangeHost>(f).SetCookie(1, 2), {}, {}};
     }},
    {"GetFeatureInfo", 0x1815, 0,
     [](Feature& f) {
         i32 a = 7;
         u16 b = 7, c = 7;
         Outputs before(a, b, c);
         const bool ok = as<Hosts>(f).GetFeatureInfo(&a, &b, &c);
         return Outcome{ok, before, Outputs(a, b, c)};
     }},
    {"GetHostInfo", 0x1815, 1,
     [](Feature& f) {
         u16 v[6] = {7, 7, 7, 7, 7, 7};
         Outputs before(v[0], v[1], v[2], v[3], v[4], v[5]);
         const bool ok = as<Hosts>(f).GetHostInfo(1, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
         return Outcome{ok, before, Outputs(v[0], v[1], v[2], v[3], v[4], v[5])};
     }},
    {"GetHostBlock", 0x1815, 2,
     [](Feature& f) {
         Bytes d{7};
         Outputs before(d);
         const bool ok = as<Hosts>(f).GetHostBlock(1, 1, &d);
         return Outcome{ok, before, Outputs(d)};
     }},
    {"GetHostName", 0x1815, 3,
     [](Feature& f) {
         std::string name = "seven";
         Outputs before(name);
         const bool ok = as<Hosts>(f).GetHostName(1, &name, true);
         return Outcome{ok, before, Outputs(name)};
     },
     [](SimResponder& r, u8 index) {
         r.payload(index, 1, {1, 0, 0, 0, 5, 0});
     }},
    {"GetHostNameChunk", 0x1815, 3,
     [](Feature& f) {
         Bytes c{7};
         Outputs before(c);
         const bool ok = as<Hosts>(f).GetHostNameChunk(1, 0, &c);
         return Outcome{ok, before, Outputs(c)};
     }},
    {"SetHostNameChunk", 0x1815, 4,
     [](Feature& f) {
         return Outcome{as<Hosts>(f).SetHostNameChunk(1, 0, {1}), {}, {}};
     }},
    {"SendFunction5", 0x1815, 5,
     [](Feature& f) {
         return Outcome{as<Hosts>(f).SendFunction5(1, 2), {}, {}};
     }},
    {"SendFunction6", 0x1815, 6,
     [](Feature& f) {
         return Outcome{as<Hosts>(f).SendFunction6(1), {}, {}};
     }},
    {"GetHostRecord", 0x1815, 7,
     [](Feature& f) {
         u16 a = 7, b = 7;
         u32 c = 7, d = 7, e = 7;
         Outputs before(a, b, c, d, e);
         const bool ok = as<Hosts>(f).GetHostRecord(1, &a, &b, &c, &d, &e);
         return Outcome{ok, before, Outputs(a, b, c, d, e)};
     }},
    {"SetHostRecord", 0x1815, 8,
     [](Feature& f) {
         return Outcome{as<Hosts>(f).SetHostRecord(1, 2, 3, 4, 5), {}, {}};
     }},
};
INSTANTIATE_TEST_SUITE_P(Hosts, SharedBehaviourTest, ::testing::ValuesIn(kHostRows),
                         SharedBehaviourTest::name_of);

} // namespace
} // namespace tarnic::test
