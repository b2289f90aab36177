// The simulated hardware device and the test manager that the device tests
// stand on: the firmware must answer like a device of the maker, and the
// transport side must deliver, lose, delay and fail exactly as scripted.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "async/error_record.h"
#include "async/executors.h"
#include "async/producer.h"
#include "device/tarnic_exceptions.h"
#include "support/job_probe.h"
#include "support/sim_hardware_device.h"
#include "support/test_device_manager.h"

namespace tarnic::test {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<Byte>;

// Clamping `n` to the vector's size keeps a short reply from being read past its end. It comes
// back shorter than asked, so the comparison with the expected bytes fails as a plain mismatch.
// The cast is there because iterator arithmetic takes a signed offset.
Bytes prefix(const Bytes& v, std::size_t n) {
    return Bytes(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(std::min(n, v.size())));
}

// ---- firmware ----

struct FirmwareCase {
    // Printed with each failed expectation, since a parameterized test is otherwise known by its
    // index in the table.
    const char* what;
    SimProtocol protocol;
    Bytes request;
    // Compared with just as many leading bytes of the reply, so a row can leave out the trailing
    // bytes it does not care about.
    Bytes reply_start; // empty: no reply
    // Size of the whole reply, checked apart from its start: 20 where the reply begins with 0x11,
    // 7 where it begins with 0x10. Rows that expect no reply put 0 here and it is not looked at.
    std::size_t reply_length;
};

// Carries no state of its own. Each row builds its firmware inside the test body, so rows can be
// added, removed or reordered without affecting one another.
class FirmwareAnswers : public ::testing::TestWithParam<FirmwareCase> {};

TEST_P(FirmwareAnswers, AnswerAsTheDeviceWould) {
    const FirmwareCase& c = GetParam();
    SimFirmware fw(c.protocol);
    // Set for every protocol, though one row depends on it: "1.0 get short register" expects 00 01
    // 02 back from register 0x00.
    fw.set_short_register(0x00, {0x00, 0x01, 0x02});
    auto answers = fw.answer(c.request);
    // An empty start means silence is the right answer. Returning here also keeps such a row away
    // from the checks below, which index the first answer.
    if (c.reply_start.empty()) {
        EXPECT_TRUE(answers.empty()) << c.what;
        return;
    }
    // ASSERT rather than EXPECT, because the next checks read `answers[0]`, which does not exist
    // when the firmware stayed silent.
    ASSERT_EQ(answers.size(), 1u) << c.what;
    EXPECT_EQ(answers[0].size(), c.reply_length) << c.what;
    EXPECT_EQ(prefix(answers[0], c.reply_start.size()), c.reply_start) << c.what;
}

constexpr auto K20 = SimProtocol::Kxp20;
constexpr auto K10 = SimProtocol::Kxp10;
constexpr auto TS = SimProtocol::Tessaran;

// In the feature requests byte 2 is the feature index, and byte 3 holds the function in its high
// nibble and the software id in its low one: 0x1A is function 1 from id 0xA. An error reply has
// 0xFF in byte 2, or 0x8F for 1.0, then repeats bytes 2 and 3 of the request and ends with the
// code. So an unknown function sent as 01 7A is answered with FF 01 7A and InvalidFunctionId. The
// 1.0 register rows instead have 0x81 in byte 2 and the register address in byte 3.
INSTANTIATE_TEST_SUITE_P(
    Table, FirmwareAnswers,
    ::testing::Values(
        // Root: GetFeature by id, ping with its echo in byte 6.
        FirmwareCase{"GetFeature 0x0003",
                     K20,
                     {0x10, 0xFF, 0x00, 0x0A, 0x00, 0x03, 0x00},
                     {0x11, 0xFF, 0x00, 0x0A, 0x02, 0x00, 0x01},
                     20},
        FirmwareCase{"GetFeature absent",
                     K20,
                     {0x10, 0xFF, 0x00, 0x0A, 0x12, 0x34, 0x00},
                     {0x11, 0xFF, 0x00, 0x0A, 0x00, 0x00, 0x00},
                     20},
        FirmwareCase{"ping echo",
                     K20,
                     {0x10, 0xFF, 0x00, 0x1B, 0x00, 0x00, 0x5A},
                     {0x11, 0xFF, 0x00, 0x1B, 0x02, 0x00, 0x5A},
                     20},
        FirmwareCase{"TargetSw",
                     K20,
                     {0x10, 0xFF, 0x00, 0x1A, 0x00, 0x00, 0x00},
                     {0x11, 0xFF, 0x00, 0x1A, 0x02, 0x00, 0x00},
                     20},
        // Feature set: the count leaves the root out; a record per index.
        FirmwareCase{
            "GetCount", K20, {0x10, 0xFF, 0x01, 0x0A, 0, 0, 0}, {0x11, 0xFF, 0x01, 0x0A, 0x03}, 20},
        FirmwareCase{"GetFeatureId 3",
                     K20,
                     {0x10, 0xFF, 0x01, 0x1A, 0x03, 0, 0},
                     {0x11, 0xFF, 0x01, 0x1A, 0x00, 0x20, 0x00, 0x00, 0x00},
                     20},
        FirmwareCase{"GetFeatureId past the end",
                     K20,
                     {0x10, 0xFF, 0x01, 0x1A, 0x04, 0, 0},
                     {0x11, 0xFF, 0xFF, 0x01, 0x1A, Kxp20Error::OutOfRange},
                     20},
        FirmwareCase{"unknown feature index",
                     K20,
                     {0x10, 0xFF, 0x09, 0x0A, 0, 0, 0},
                     {0x11, 0xFF, 0xFF, 0x09, 0x0A, Kxp20Error::InvalidFeatureIndex},
                     20},
        FirmwareCase{"unknown function",
                     K20,
                     {0x10, 0xFF, 0x01, 0x7A, 0, 0, 0},
                     {0x11, 0xFF, 0xFF, 0x01, 0x7A, Kxp20Error::InvalidFunctionId},
                     20},
        FirmwareCase{"fw entity count",
                     K20,
                     {0x10, 0xFF, 0x02, 0x0A, 0, 0, 0},
                     {0x11, 0xFF, 0x02, 0x0A, 0x02, 0x5A, 0x1D, 0x0C, 0x0D, 0x00, 0x01, 0x23, 0x45},
                     20},
        FirmwareCase{"fw entity 0",
                     K20,
                     {0x10, 0xFF, 0x02, 0x1A, 0x00, 0, 0},
                     {0x11, 0xFF, 0x02, 0x1A, 0x00, 'A', 'P', 'P', 0x01, 0x02, 0x00, 0x34, 0x01},
                     20},
        FirmwareCase{"fw entity 1 inactive",
                     K20,
                     {0x10, 0xFF, 0x02, 0x1A, 0x01, 0, 0},
                     {0x11, 0xFF, 0x02, 0x1A, 0x01, 'B', 'O', 'T', 0x00, 0x01, 0x00, 0x07, 0x00},
                     20},
        FirmwareCase{"fw entity out of range",
                     K20,
                     {0x10, 0xFF, 0x02, 0x1A, 0x02, 0, 0},
                     {0x11, 0xFF, 0xFF, 0x02, 0x1A, Kxp20Error::OutOfRange},
                     20},
        FirmwareCase{"serial",
                     K20,
                     {0x10, 0xFF, 0x02, 0x2A, 0, 0, 0},
                     {0x11, 0xFF, 0x02, 0x2A, 'S', 'I', 'M', '0'},
                     20},
        FirmwareCase{"no protocol report id", K20, {0x00, 0x00, 0x00, 0x1A, 0, 0, 0}, {}, 0},
        FirmwareCase{"too short", K20, {0x10, 0xFF, 0x00}, {}, 0},
        // Tessaran: the count includes the root, records come in runs, the
        // ping echoes its parameters, the error bytes are its own.
        FirmwareCase{"Tessaran GetCount",
                     TS,
                     {0x10, 0xFF, 0x01, 0x0A, 0, 0, 0},
                     {0x11, 0xFF, 0x01, 0x0A, 0x04},
                     20},
        FirmwareCase{"Tessaran GetFeatureId 1",
                     TS,
                     {0x10, 0xFF, 0x01, 0x1A, 0x01, 0, 0},
                     {0x11, 0xFF, 0x01, 0x1A, 0x03, 0x00, 0x01, 0x00, 0x01, 0x00, 0x03, 0x00, 0x01,
                      0x00, 0x20, 0x00, 0x00},
                     20},
        FirmwareCase{"Tessaran GetFeatureId 3",
                     TS,
                     {0x10, 0xFF, 0x01, 0x1A, 0x03, 0, 0},
                     {0x11, 0xFF, 0x01, 0x1A, 0x01, 0x00, 0x20, 0x00, 0x00, 0x00},
                     20},
        FirmwareCase{"Tessaran ping",
                     TS,
                     {0x10, 0xFF, 0x00, 0x1A, 0x77, 0x00, 0x00},
                     {0x11, 0xFF, 0x00, 0x1A, 0x77, 0x00, 0x00},
                     20},
        FirmwareCase{"Tessaran unknown feature",
                     TS,
                     {0x10, 0xFF, 0x09, 0x0A, 0, 0, 0},
                     {0x11, 0xFF, 0xFF, 0x09, 0x0A, TessaranError::InvalidFeature},
                     20},
        // KXP++ 1.0: TargetSw is an invalid sub-id; registers answer short.
        FirmwareCase{"1.0 TargetSw",
                     K10,
                     {0x10, 0xFF, 0x00, 0x1A, 0, 0, 0},
                     {0x10, 0xFF, 0x8F, 0x00, 0x1A, Kxp10Error::InvalidSubid, 0x00},
                     7},
        FirmwareCase{"1.0 get short register",
                     K10,
                     {0x10, 0xFF, 0x81, 0x00, 0, 0, 0},
                     {0x10, 0xFF, 0x81, 0x00, 0x00, 0x01, 0x02},
                     7},
        FirmwareCase{"1.0 unknown register",
                     K10,
                     {0x10, 0xFF, 0x81, 0xB2, 0, 0, 0},
                     {0x10, 0xFF, 0x8F, 0x81, 0xB2, Kxp10Error::InvalidAddress, 0x00},
                     7}));

// Both halves store a value with one request and look for it afterwards, which the table above
// cannot show because each of its rows starts from a new firmware.
TEST(SimFirmware, KeepsItsStateBetweenRequests) {
    SimFirmware fw;
    // Function 1 of the feature at index 3 stores the cookie with the high byte first: parameters
    // 0x12 and 0x34 become 0x1234.
    auto set = fw.answer({0x10, 0xFF, 0x03, 0x1A, 0x12, 0x34, 0x00});
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(fw.cookie(), 0x1234);
    // Asks with software id 0xB where the setting request used 0xA. The reply must repeat 0x0B, so
    // the id is taken from the current request and not remembered with the state.
    auto get = fw.answer({0x10, 0xFF, 0x03, 0x0B, 0, 0, 0});
    ASSERT_EQ(get.size(), 1u);
    // The parentheses around the braced list are needed: the preprocessor would otherwise split
    // the macro's arguments at the commas inside the braces.
    EXPECT_EQ(prefix(get[0], 6), (Bytes{0x11, 0xFF, 0x03, 0x0B, 0x12, 0x34}));

    SimFirmware old(SimProtocol::Kxp10);
    old.set_short_register(0x00, {0, 0, 0});
    // 0x80 in byte 2 writes a short register, where 0x81 reads one. Byte 3 is the register address
    // and the last three bytes are its new value.
    old.answer({0x10, 0xFF, 0x80, 0x00, 0x00, 0x08, 0x00});
    EXPECT_EQ(old.short_register(0x00), (std::array<Byte, 3>{0x00, 0x08, 0x00}));
}

// Indexes are positions in the table, not fixed properties of a feature. Code that remembers an
// index across a change to the table would address another feature.
TEST(SimFirmware, FeatureTableChangesLikeAnotherBuild) {
    SimFirmware fw;
    const u8 index = fw.add_feature({0x1D4B, 0x00, 0, {}});
    // The default table fills indexes 0 to 3, the root included, so an added feature lands at 4.
    EXPECT_EQ(index, 4);
    EXPECT_EQ(fw.index_of(0x1D4B), std::optional<u8>(4));
    // 0x0003 sits at index 2, so removing it moves everything behind it down by one: 0x1D4B goes
    // from 4 to 3, and 0x2000 from 3 to 2.
    EXPECT_TRUE(fw.remove_feature(0x0003));
    EXPECT_EQ(fw.index_of(0x1D4B), std::optional<u8>(3));
    EXPECT_FALSE(fw.remove_feature(0x0000)) << "the root stays";
    // A handler can be set only for a feature that is in the table, and 0x4444 is not. The result
    // must be checked, or a mistyped id would leave the built-in answer in place unnoticed.
    EXPECT_FALSE(fw.set_handler(0x4444, 0, {}));
    // The handler is found by feature id and function, while the request below reaches it by the
    // current index 3. Parameter 0 is byte 4 of the request and the payload starts at byte 4 of
    // the reply, so 0x41 goes in and 0x42 comes out. The cast is needed because the addition
    // yields an int, which may not narrow inside braces.
    ASSERT_TRUE(fw.set_handler(0x1D4B, 2, [](const SimCall& c) {
        return SimAnswer::payload({static_cast<Byte>(c.param(0) + 1)});
    }));
    auto answers = fw.answer({0x10, 0xFF, 0x03, 0x2A, 0x41, 0, 0});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0][4], 0x42);
}

TEST(SimFirmware, ErrorRepliesOfKxp10MayComeFromIndexZero) {
    SimFirmware fw(SimProtocol::Kxp10);
    // The same request as the "1.0 unknown register" row, which expects 0xFF in byte 1 of the
    // error reply. With this switch on, that byte is 0x00 and the rest is unchanged, so a reader
    // of error replies cannot rely on byte 1 matching its request.
    fw.set_kxp10_errors_from_index_zero(true);
    auto answers = fw.answer({0x10, 0xFF, 0x81, 0xB2, 0, 0, 0});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], (Bytes{0x10, 0x00, 0x8F, 0x81, 0xB2, 0x02, 0x00}));
}

// ---- the hardware device ----

// Records what the simulator raises, on the thread that raises it.
class Recorder : public Subscriber<IIHardwareDevice::Read>,
                 public Subscriber<IIHardwareDevice::Write>,
                 public Subscriber<IIHardwareDevice::FastDisconnect>,
                 public Subscriber<IIHardwareDevice::Connect> {
public:
    // One Read notification as it arrived. A failed read is recorded here too, with a nonzero
    // `system_error`, an empty report and length 0.
    struct ReadEvent {
        Bytes report;
        u32 system_error;
        u32 length;
        std::thread::id thread;
    };

    // Each subscription names its base class, since `subscribe` would be ambiguous among the four.
    // The pointer handed over is an aliasing shared_ptr: it points at one Producer base but shares
    // ownership of the whole simulator.
    void attach(const std::shared_ptr<SimHardwareDevice>& sim) {
        // Handlers run directly on the thread that raises the event. With a queued executor the
        // thread id stored by `onRead` would be the queue's and would say nothing about the
        // simulator.
        const executor& now = immediate_executor();
        Subscriber<IIHardwareDevice::Read>::subscribe(
            std::shared_ptr<Producer<IIHardwareDevice::Read>>(sim, sim.get()), now);
        Subscriber<IIHardwareDevice::Write>::subscribe(
            std::shared_ptr<Producer<IIHardwareDevice::Write>>(sim, sim.get()), now);
        Subscriber<IIHardwareDevice::FastDisconnect>::subscribe(
            std::shared_ptr<Producer<IIHardwareDevice::FastDisconnect>>(sim, sim.get()), now);
        Subscriber<IIHardwareDevice::Connect>::subscribe(
            std::shared_ptr<Producer<IIHardwareDevice::Connect>>(sim, sim.get()), now);
    }

    // Both lists change under one lock, so a test never sees a read counted in one and absent from
    // the other. The entry in `log` fixes its order relative to the link events.
    void onRead(Bytes report, u32 system_error, u32 length) override {
        std::lock_guard lock(mutex);
        reads.push_back({std::move(report), system_error, length, std::this_thread::get_id()});
        log.push_back("read");
    }
    // Kept out of `log`, as is the traffic below, so that tests can compare `events()` exactly
    // against reads and link changes, however many writes they make.
    void onWrite(Bytes report, ErrorCode code, u32) override {
        std::lock_guard lock(mutex);
        writes.emplace_back(std::move(report), code);
    }
    void onTrafficRead(Bytes, ErrorCode code, u32) override {
        std::lock_guard lock(mutex);
        traffic.push_back(code);
    }
    void onFastDisconnect() override {
        std::lock_guard lock(mutex);
        log.push_back("fast disconnect");
    }
    void onConnect(std::shared_ptr<IHardwareDevice>) override {
        std::lock_guard lock(mutex);
        log.push_back("connect");
    }
    void onDisconnect(std::shared_ptr<IHardwareDevice>) override {
        std::lock_guard lock(mutex);
        log.push_back("disconnect");
    }

    // The accessors lock and return copies, because the read thread may still be appending while
    // the test looks at the result.
    std::size_t read_count() const {
        std::lock_guard lock(mutex);
        return reads.size();
    }
    std::vector<ReadEvent> read_events() const {
        std::lock_guard lock(mutex);
        return reads;
    }
    std::vector<std::string> events() const {
        std::lock_guard lock(mutex);
        return log;
    }
    std::vector<std::pair<Bytes, ErrorCode>> write_events() const {
        std::lock_guard lock(mutex);
        return writes;
    }
    std::vector<ErrorCode> traffic_events() const {
        std::lock_guard lock(mutex);
        return traffic;
    }

private:
    // Mutable so that the const accessors can lock it. It guards all four lists.
    mutable std::mutex mutex;
    std::vector<ReadEvent> reads;
    std::vector<std::string> log;
    std::vector<std::pair<Bytes, ErrorCode>> writes;
    std::vector<ErrorCode> traffic;
};

// Byte 2 tells the replies to these two requests apart: 0x01 for this one, 0x00 for the one sent
// to the root. Many tests below identify a reply by `report[2]` alone.
const Bytes kGetCount{0x10, 0xFF, 0x01, 0x0A, 0x00, 0x00, 0x00};
const Bytes kGetFeature3{0x10, 0xFF, 0x00, 0x0A, 0x00, 0x03, 0x00};

// Subscribers are declared before the simulator: it goes first, and its read
// thread with it, so no delivery can meet a subscriber being destroyed.
struct SimFixture : ::testing::Test {
    Recorder recorder;
    std::shared_ptr<SimHardwareDevice> sim = SimHardwareDevice::create();

    void SetUp() override {
        // Subscribed before the device is opened, so nothing the device delivers from then on can
        // be missed.
        recorder.attach(sim);
        ASSERT_TRUE(sim->open());
    }

    // Writes and reports whether the write future held a value.
    bool write(const Bytes& report) { return wait_result(sim->write(report, true)); }

    // The reads once `n` have arrived and everything the device scheduled
    // has been delivered.
    std::vector<Recorder::ReadEvent> reads_settled(std::size_t n) {
        // EXPECT is used because ASSERT needs a function that returns void. After a timeout the
        // list is still returned, perhaps shorter than `n`, so callers must assert its size before
        // indexing. Settling afterwards gives surplus reads time to show up, which is what makes
        // an exact size check meaningful.
        EXPECT_TRUE(eventually([&] { return recorder.read_count() >= n; }));
        EXPECT_TRUE(sim->settle());
        return recorder.read_events();
    }
};

TEST_F(SimFixture, RepliesFromItsOwnReadThread) {
    ASSERT_TRUE(write(kGetCount));
    auto reads = reads_settled(1);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(prefix(reads[0].report, 5), (Bytes{0x11, 0xFF, 0x01, 0x0A, 0x03}));
    EXPECT_EQ(reads[0].system_error, 0u);
    EXPECT_EQ(reads[0].length, 20u);
    EXPECT_EQ(reads[0].thread, sim->read_thread_id());
    EXPECT_NE(reads[0].thread, std::this_thread::get_id());
    // One traffic entry for one read: a delivery raises both notifications.
    EXPECT_EQ(recorder.traffic_events(), std::vector<ErrorCode>{ErrorCode::Success});
    ASSERT_EQ(recorder.write_events().size(), 1u);
    EXPECT_EQ(recorder.write_events()[0], std::make_pair(kGetCount, ErrorCode::Success));
    // Counted by feature index and function without the software id: byte 3 of the request, 0x0A,
    // counts as function 0.
    EXPECT_EQ(sim->request_count(0x01, 0), 1u);
}

TEST_F(SimFixture, LatencyDelaysTheReply) {
    sim->set_latency(60ms);
    // Taken before the write, so the measured span surely contains the full delay. There is no
    // upper limit to check, since a busy machine may take any time longer.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(write(kGetCount));
    ASSERT_TRUE(eventually([&] { return recorder.read_count() == 1; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 60ms);
}

TEST_F(SimFixture, HeldRepliesWaitForRelease) {
    sim->hold_replies(true);
    ASSERT_TRUE(write(kGetCount));
    ASSERT_TRUE(write(kGetFeature3));
    // Held replies do not count as outstanding work: settling succeeds with both still held.
    // Without this wait, a read count of 0 could merely mean that the replies had not come yet.
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(recorder.read_count(), 0u);
    EXPECT_EQ(sim->held_count(), 2u);
    sim->release_held();
    auto reads = reads_settled(2);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0].report[2], 0x01) << "in the order written";
    EXPECT_EQ(reads[1].report[2], 0x00);
}

// Letting the held answers go also lets go one the firmware is still working
// out: whether the test saw its write first or only knows it was taken.
TEST_F(SimFixture, HoldingEndedWhileAnAnswerIsWorkedOutLetsItGo) {
    // Both passes share one simulator, so reads and writes are counted from where each pass began
    // and not from zero.
    for (bool wait_for_the_write : {true, false}) {
        SCOPED_TRACE(wait_for_the_write ? "after the write was seen" : "while it is answered");
        std::atomic<bool> answering{false};
        // Replaces the built-in count with a slow one that gives the same answer, 3. The sleep
        // keeps the answer in progress long enough for the holding to end in the middle of it. The
        // second pass installs a new handler, as this one refers to an `answering` that ends with
        // the pass.
        ASSERT_TRUE(sim->firmware().set_handler(0x0001, 0, [&answering](const SimCall&) {
            answering = true;
            std::this_thread::sleep_for(100ms);
            return SimAnswer::payload({0x03});
        }));
        const std::size_t reads_before = recorder.read_count();
        const std::size_t writes_before = sim->write_count();
        sim->hold_replies(true);
        // The write runs on its own thread because the handler sleeps while the request is
        // answered, and the test must end the holding during that time.
        std::thread writer([&] { EXPECT_TRUE(write(kGetCount)); });
        const bool seen = wait_for_the_write ? sim->wait_for_writes(writes_before + 1)
                                             : eventually([&] { return answering.load(); });
        sim->hold_replies(false);
        sim->release_held();
        // Joined before `seen` is asserted: a failing ASSERT returns at once, and destroying a
        // thread that is still joinable ends the whole program.
        writer.join();
        ASSERT_TRUE(seen);
        EXPECT_EQ(reads_settled(reads_before + 1).size(), reads_before + 1);
        EXPECT_EQ(sim->held_count(), 0u);
    }
}

// Rules select requests by feature, function and attempt.
TEST_F(SimFixture, RulesActOnTheAttemptsTheyName) {
    // `after(1)` lets the first matching request through and `count(2)` then acts on two, so
    // attempts 2 and 3 are silenced and 1 and 4 are answered.
    sim->add_rule(SimRule::silence().on(0x01, 0).after(1).count(2));
    // Affects the first root request; the second gets its true answer. Four GetCount and two
    // GetFeature writes thus give 2 + 2 = 4 reads, the third of them the Busy error with code
    // 0x08.
    sim->add_rule(SimRule::error_reply(Kxp20Error::Busy).on(0x00, 0).count(1));
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(write(kGetCount));
    ASSERT_TRUE(write(kGetFeature3));
    ASSERT_TRUE(write(kGetFeature3));
    auto reads = reads_settled(4);
    ASSERT_EQ(reads.size(), 4u) << "attempts 2 and 3 of GetCount went unanswered";
    EXPECT_EQ(reads[0].report[2], 0x01);
    EXPECT_EQ(reads[1].report[2], 0x01);
    EXPECT_EQ(prefix(reads[2].report, 6), (Bytes{0x11, 0xFF, 0xFF, 0x00, 0x0A, 0x08}));
    EXPECT_EQ(prefix(reads[3].report, 5), (Bytes{0x11, 0xFF, 0x00, 0x0A, 0x02}));
}

TEST_F(SimFixture, AnswersAnotherRequestsReplyAndUnrelatedTraffic) {
    // Same feature and function as GetCount but with software id 0xC, so it looks like the answer
    // to somebody else's request. It is five bytes long and must arrive unpadded to compare equal
    // below.
    const Bytes foreign{0x11, 0xFF, 0x01, 0x0C, 0x09};
    // One root request sets off three reports: the foreign one, the previous reply again, then its
    // own answer. With the reply to the first GetCount that makes four reads.
    sim->add_rule(SimRule::previous().on(0x00).then_answer().preceded_by(foreign));
    ASSERT_TRUE(write(kGetCount));
    ASSERT_TRUE(write(kGetFeature3));
    auto reads = reads_settled(4);
    ASSERT_EQ(reads.size(), 4u);
    EXPECT_EQ(reads[1].report, foreign);
    EXPECT_EQ(reads[2].report, reads[0].report) << "the previous reply again";
    EXPECT_EQ(reads[3].report[2], 0x00) << "then the true answer";
}

TEST_F(SimFixture, LateAnswerOvertakenByLaterTraffic) {
    constexpr auto kLate = 200ms;
    sim->add_rule(SimRule::late(kLate).on(0x01));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(write(kGetCount));
    ASSERT_TRUE(write(kGetFeature3));
    // The late answer is due no sooner than kLate after `start`, the other
    // once its write has returned: the order is certain only when the machine
    // let both writes through in less time than that.
    const bool second_due_first = std::chrono::steady_clock::now() - start < kLate;
    auto reads = reads_settled(2);
    ASSERT_EQ(reads.size(), 2u);
    // On a machine too slow to settle the order, the test still requires that both answers
    // arrived, and leaves out the order alone.
    if (second_due_first) {
        EXPECT_EQ(reads[0].report[2], 0x00);
        EXPECT_EQ(reads[1].report[2], 0x01);
    }
}

TEST_F(SimFixture, EventsCarrySoftwareIdZero) {
    // Function 1 gives 0x10 in byte 3: the function in the high nibble and zero where a reply has
    // the requester's software id. That zero is how a reader tells an event from an answer.
    sim->raise_event(0x03, 0x01, {0x01, 0x02});
    auto reads = reads_settled(1);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(prefix(reads[0].report, 6), (Bytes{0x11, 0xFF, 0x03, 0x10, 0x01, 0x02}));
}

TEST_F(SimFixture, FailedWritesFailTheirFutureAndAreReported) {
    sim->add_rule(SimRule::fail_write(ErrorCode::WriteTimeout).on(0x01));
    // Keeps the future instead of using the fixture's `write`, which would reduce the failure to a
    // bool and hide the exception type.
    future<void> f = sim->write(kGetCount, true);
    EXPECT_EQ(get_last_error().code, ErrorCode::WriteTimeout)
        << "a continuation of the failed write reads it from this thread";
    EXPECT_THROW(f.get(), TarnicExceptionWriteTimeout);
    // No waiting is needed: with the immediate executor the failure has been recorded by the time
    // the failed write is known here.
    ASSERT_EQ(recorder.write_events().size(), 1u);
    EXPECT_EQ(recorder.write_events()[0].second, ErrorCode::WriteTimeout);
    EXPECT_TRUE(write(kGetFeature3)) << "the rule acted once";
    EXPECT_EQ(reads_settled(1).size(), 1u);
}

// Writes the device refuses, and why.
TEST(SimHardwareDevice, RefusesWritesItCannotTake) {
    struct Case {
        const char* what;
        // Brings a newly created simulator into the state in which the write has to be refused.
        std::function<void(SimHardwareDevice&)> prepare;
        ErrorCode expected;
    };
    const std::vector<Case> cases{
        {"never opened", [](SimHardwareDevice&) {}, ErrorCode::InvalidDeviceHandle},
        {"closed",
         [](SimHardwareDevice& s) {
             s.open();
             s.close();
         },
         ErrorCode::InvalidDeviceHandle},
        {"gone",
         [](SimHardwareDevice& s) {
             s.open();
             s.disconnect();
         },
         ErrorCode::DeviceRemoved},
    };
    for (const auto& c : cases) {
        // A new device for each case, so that a closed or removed one does not influence the next.
        auto sim = SimHardwareDevice::create();
        c.prepare(*sim);
        EXPECT_FALSE(wait_result(sim->write(kGetCount, true))) << c.what;
        // Read on the thread that made the write and directly after it, before anything else can
        // set another error.
        EXPECT_EQ(get_last_error().code, c.expected) << c.what;
    }
}

TEST(SimHardwareDevice, OpenReportsWhyItFailed) {
    auto sim = SimHardwareDevice::create();
    sim->set_open_failure(ErrorCode::CannotOpenHandleToDevice);
    EXPECT_FALSE(sim->open());
    EXPECT_EQ(get_last_error().code, ErrorCode::CannotOpenHandleToDevice);
    // Success clears the scripted failure, so the next open goes through.
    sim->set_open_failure(ErrorCode::Success);
    EXPECT_TRUE(sim->open());
    EXPECT_TRUE(sim->open()) << "already open";
    // Counts real openings: neither the failed attempt nor the repeated call on an open device is
    // included. Closing and opening again brings it to 2.
    EXPECT_EQ(sim->open_count(), 1u);
    sim->close();
    EXPECT_TRUE(sim->open());
    EXPECT_EQ(sim->open_count(), 2u);
    EXPECT_EQ(sim->close_count(), 1u);
}

// A subscriber that writes from its Read handler, on the read thread.
class WritingReader : public Subscriber<IIHardwareDevice::Read> {
public:
    // The argument has been moved from by the time the body runs, so the subscription has to use
    // the member `sim`.
    explicit WritingReader(std::shared_ptr<SimHardwareDevice> s) : sim(std::move(s)) {
        subscribe(std::shared_ptr<Producer<IIHardwareDevice::Read>>(sim, sim.get()),
                  immediate_executor());
    }
    // Runs on the read thread because of the immediate executor. A write that waits for a reply
    // cannot work here, since the thread that would deliver the reply is the one waiting.
    void onRead(Bytes, u32, u32) override {
        const bool waits = wait_result(sim->write(kGetFeature3, true));
        // Taken before the second write, which might replace the error of the first.
        const ErrorCode code = get_last_error().code;
        // Not a protocol report: nothing comes back to this handler.
        const bool plain = wait_result(sim->write({0x00, 0x00, 0x00, 0x1A, 0, 0, 0}, false));
        // Locked for the store alone. The writes above run without the mutex, so the test can go
        // on polling `result()` meanwhile.
        std::lock_guard lock(mutex);
        outcome = {waits, code, plain};
    }
    struct Outcome {
        bool expecting_reply_ok;
        ErrorCode code;
        bool plain_ok;
    };
    // Empty until the handler has finished both writes, so a value here is a complete outcome.
    std::optional<Outcome> result() {
        std::lock_guard lock(mutex);
        return outcome;
    }

private:
    std::shared_ptr<SimHardwareDevice> sim;
    std::mutex mutex;
    std::optional<Outcome> outcome;
};

TEST(SimHardwareDevice, WriteWaitingForAReplyIsRefusedOnTheReadThread) {
    auto sim = SimHardwareDevice::create();
    ASSERT_TRUE(sim->open());
    {
        // The inner block destroys the reader while the test still owns the simulator, so the
        // reader's reference is not the last one.
        WritingReader reader(sim);
        // An unrequested report, which gets the handler to run on the read thread without a write
        // from the test.
        sim->inject({0x11, 0xFF, 0x05, 0x00});
        ASSERT_TRUE(eventually([&] { return reader.result().has_value(); }));
        auto r = *reader.result();
        EXPECT_FALSE(r.expecting_reply_ok);
        EXPECT_EQ(r.code, ErrorCode::CannotPerformBlockingWriteOnReadThread);
        EXPECT_TRUE(r.plain_ok);
    }
}

TEST_F(SimFixture, DisconnectFailsTheReadThenReadsNoMore) {
    // Long enough for the reply to be still on its way when the device goes.
    sim->set_latency(200ms);
    ASSERT_TRUE(write(kGetCount)); // its reply is lost with the device
    sim->disconnect();
    ASSERT_TRUE(eventually([&] { return recorder.events().size() == 2; }));
    // The order matters: the failing read is reported first and the fast disconnect after it. The
    // lost reply leaves no entry between or after them.
    EXPECT_EQ(recorder.events(), (std::vector<std::string>{"read", "fast disconnect"}));
    auto reads = recorder.read_events();
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(reads[0].report.empty());
    EXPECT_EQ(reads[0].system_error, 1167u);
    EXPECT_EQ(reads[0].length, 0u);
    EXPECT_EQ(recorder.traffic_events(), std::vector<ErrorCode>{ErrorCode::NotConnected});

    EXPECT_FALSE(sim->is_present());
    EXPECT_FALSE(sim->open());
    EXPECT_EQ(get_last_error().code, ErrorCode::DeviceRemoved);
    sim->inject({0x11, 0xFF, 0x05, 0x00});
    ASSERT_TRUE(sim->settle());
    // Still the one failed read: a report injected while the device is absent is dropped, not kept
    // for its return.
    EXPECT_EQ(recorder.read_count(), 1u);
    EXPECT_TRUE(sim->is_connected()) << "a device reached directly has no link events";

    sim->restore();
    EXPECT_TRUE(sim->is_present());
    // Works without another `open()`: restoring the device makes the handle opened in the fixture
    // usable again. The second read is this reply, the first being the failed read from the
    // disconnect.
    ASSERT_TRUE(write(kGetCount));
    EXPECT_TRUE(eventually([&] { return recorder.read_count() == 2; }));
}

TEST(SimHardwareDevice, DeviceBehindAReceiverReportsItsLink) {
    SimHardwareDevice::Options options;
    options.hardware_type = HardwareType::Meridan;
    options.device_index = 2;
    options.connected = false;
    // Declared before the simulator so that it is destroyed after it, as in the fixture.
    Recorder recorder;
    auto sim = SimHardwareDevice::create(options);
    recorder.attach(sim);
    EXPECT_FALSE(sim->is_connected());
    // Link changes are reported even though the device has not been opened yet; reads need an open
    // handle.
    sim->set_connected(true);
    ASSERT_TRUE(eventually([&] { return recorder.events().size() == 1; }));
    EXPECT_TRUE(sim->is_connected());
    ASSERT_TRUE(sim->open());
    sim->disconnect();
    // One disconnect adds three events to the first connect: the failed read, the fast disconnect
    // and, for a device behind a receiver, the link's own disconnect.
    ASSERT_TRUE(eventually([&] { return recorder.events().size() == 4; }));
    EXPECT_EQ(recorder.events(),
              (std::vector<std::string>{"connect", "read", "fast disconnect", "disconnect"}));
    EXPECT_FALSE(sim->is_connected());
    sim->restore();
    ASSERT_TRUE(eventually([&] { return recorder.events().size() == 5; }));
    EXPECT_EQ(recorder.events().back(), "connect");
    EXPECT_EQ(sim->device_index(), 2u);
    EXPECT_EQ(sim->hardware_type(), HardwareType::Meridan);
}

TEST(SimHardwareDevice, BufferingReceiverAnswersOneWriteLate) {
    SimHardwareDevice::Options options;
    options.hardware_type = HardwareType::Meridan;
    options.device_index = 1;
    // Each reply stays in the receiver until the next write pushes it out. The first write yields
    // no read, the second yields the first one's reply (0x01 in byte 2), and the third, which has
    // no reply of its own, yields the second's (0x00).
    options.buffers_replies = true;
    Recorder recorder;
    auto sim = SimHardwareDevice::create(options);
    recorder.attach(sim);
    ASSERT_TRUE(sim->open());
    ASSERT_TRUE(wait_result(sim->write(kGetCount, true)));
    // A buffered reply does not keep the device from settling, so the zero below means that the
    // reply is kept back and not merely slow.
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(recorder.read_count(), 0u);
    ASSERT_TRUE(wait_result(sim->write(kGetFeature3, true)));
    ASSERT_TRUE(eventually([&] { return recorder.read_count() == 1; }));
    EXPECT_EQ(recorder.read_events()[0].report[2], 0x01) << "the previous request's reply";
    // Any report pushes the buffer out, as the device core's extra report does.
    ASSERT_TRUE(wait_result(sim->write({0x00, 0x00, 0x00, 0x1A, 0, 0, 0}, false)));
    ASSERT_TRUE(eventually([&] { return recorder.read_count() == 2; }));
    EXPECT_EQ(recorder.read_events()[1].report[2], 0x00);
}

TEST(SimHardwareDevice, ClosedHandleReadsNothing) {
    Recorder recorder;
    auto sim = SimHardwareDevice::create();
    recorder.attach(sim);
    // Raised on a closed device, this event is lost. Had it been queued until the opening, two
    // reads could arrive at the end instead of one.
    sim->raise_event(0x02, 0, {});
    ASSERT_TRUE(sim->settle());
    EXPECT_EQ(recorder.read_count(), 0u);
    ASSERT_TRUE(sim->open());
    sim->raise_event(0x02, 0, {});
    EXPECT_TRUE(eventually([&] { return recorder.read_count() == 1; }));
}

TEST(SimHardwareDevice, ProtocolKindIsWhatATransportKnows) {
    struct Case {
        SimProtocol protocol;
        ProtocolKind kind;
    };
    // The transport reports 1.0 and 2.0 devices as the same kind, so code that needs to know the
    // version cannot get it from here.
    for (auto c : {Case{SimProtocol::Kxp20, ProtocolKind::Kxp20},
                   Case{SimProtocol::Tessaran, ProtocolKind::Tessaran},
                   Case{SimProtocol::Kxp10, ProtocolKind::Kxp20}}) {
        SimHardwareDevice::Options options;
        options.protocol = c.protocol;
        EXPECT_EQ(SimHardwareDevice::create(options)->protocol_kind(), c.kind);
    }
}

// The simulator may lose its last owner while its read thread delivers.
class LastOwner : public Subscriber<IIHardwareDevice::Read> {
public:
    // Subscribes through the member, as the parameter is already moved from. Afterwards this
    // object's reference is the one that keeps the simulator alive.
    explicit LastOwner(std::shared_ptr<SimHardwareDevice> s) : sim(std::move(s)) {
        subscribe(std::shared_ptr<Producer<IIHardwareDevice::Read>>(sim, sim.get()),
                  immediate_executor());
    }
    void onRead(Bytes, u32, u32) override {
        std::shared_ptr<SimHardwareDevice> last;
        {
            std::lock_guard lock(mutex);
            // Swapped out under the lock but released after it, so that the simulator's
            // destruction does not run while this mutex is held. A further report would swap out a
            // null pointer and release nothing.
            last.swap(sim);
        }
        last.reset();
        // Set after the reference is gone, so a test that sees true knows this object no longer
        // owns the simulator.
        released.store(true);
    }
    // Held until the report is on its way, so onRead lets go of the last
    // reference.
    void inject(Bytes report) {
        std::lock_guard lock(mutex);
        sim->inject(std::move(report));
    }
    // Written on the read thread and polled by the test, hence atomic.
    std::atomic<bool> released{false};

private:
    std::mutex mutex;
    std::shared_ptr<SimHardwareDevice> sim;
};

TEST(SimHardwareDevice, DestroyedOnItsOwnReadThread) {
    // Watches the simulator without owning it; an ordinary shared_ptr here would keep it alive and
    // defeat the test.
    std::weak_ptr<SimHardwareDevice> weak;
    // Creating the simulator inside a lambda leaves no named owner behind in the test: the local
    // reference is handed to LastOwner, which then holds the sole lasting one.
    auto owner = std::make_unique<LastOwner>([&] {
        auto sim = SimHardwareDevice::create();
        weak = sim;
        sim->open();
        return sim;
    }());
    // Only once the owner has subscribed: a report read before would reach
    // nobody.
    owner->inject({0x11, 0xFF, 0x05, 0x00});
    ASSERT_TRUE(eventually([&] { return owner->released.load(); }));
    // The read thread holds the simulator while it delivers.
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// ---- the test manager ----

TEST(TestDeviceManager, CarriesAProtocolDeviceOverTheSimulator) {
    auto sim = SimHardwareDevice::create();
    // Software id 10 is 0xA, the low nibble of byte 3 in kGetCount, and the expected reply carries
    // the same 0x0A.
    auto manager = TestDeviceManager::create(10);
    auto device = manager->make_device(sim);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(sim->is_open()) << "opened as on a plug";
    ASSERT_EQ(manager->made_devices().size(), 1u);
    auto reply = device->send_request_async(kGetCount, 0, {}, {}, 0, 0).get();
    EXPECT_EQ(prefix(reply, 5), (Bytes{0x11, 0xFF, 0x01, 0x0A, 0x03}));
    manager->remove_device(device);
    // The test's own pointer keeps the device object alive after removal, so its detached state
    // can still be asked for.
    EXPECT_TRUE(device->is_detached());
    EXPECT_TRUE(manager->made_devices().empty());
}

TEST(TestDeviceManager, StartsWithTheManagersConfiguration) {
    auto manager = TestDeviceManager::create();
    struct Item {
        int item;
        bool on;
    };
    for (auto i : {Item{0, false}, Item{1, false}, Item{2, true}, Item{3, false}, Item{4, false},
                   Item{5, false}, Item{6, false}, Item{7, false}, Item{8, true}, Item{9, false},
                   Item{10, false}, Item{11, false}, Item{12, true}, Item{13, false}}) {
        // Starts as the opposite of the expected value, so a `config_get` that returns true
        // without writing its result is caught.
        bool value = !i.on;
        EXPECT_TRUE(manager->config_get(static_cast<ConfigItem>(i.item), value));
        EXPECT_EQ(value, i.on) << "item " << i.item;
        // The same item read by its number through the configuration object, where nonzero means
        // on. Both ways must agree.
        EXPECT_EQ(manager->configuration()->get(i.item) != 0, i.on) << "item " << i.item;
    }
    EXPECT_TRUE(manager->is_active());
}

TEST(TestDeviceManager, SoftwareIdIsKeptOrDrawn) {
    auto manager = TestDeviceManager::create(7);
    EXPECT_EQ(manager->software_id(), 7);
    // The id has to fit the low nibble of a request byte, and zero is what events carry. Values
    // outside 1 to 15 are replaced by one drawn from 10 to 14, while 15, set below, is kept
    // although it is never drawn.
    for (int wrong : {0, 16, -1}) {
        manager->set_software_id(wrong);
        EXPECT_GE(manager->software_id(), 10) << wrong;
        EXPECT_LE(manager->software_id(), 14) << wrong;
    }
    manager->set_software_id(15);
    EXPECT_EQ(manager->software_id(), 15);
}

class ManagerListener : public Subscriber<IIDeviceManager::ActiveChanged>,
                        public Subscriber<IIDeviceManager::ConfigChanged>,
                        public Subscriber<IIDeviceManager::SentryEvent> {
public:
    // The executor is the caller's choice, so the test decides on which thread the handlers run.
    void attach(const std::shared_ptr<TestDeviceManager>& m, executor ex) {
        Subscriber<IIDeviceManager::ActiveChanged>::subscribe(
            std::shared_ptr<Producer<IIDeviceManager::ActiveChanged>>(m, m.get()), ex);
        Subscriber<IIDeviceManager::ConfigChanged>::subscribe(
            std::shared_ptr<Producer<IIDeviceManager::ConfigChanged>>(m, m.get()), ex);
        Subscriber<IIDeviceManager::SentryEvent>::subscribe(
            std::shared_ptr<Producer<IIDeviceManager::SentryEvent>>(m, m.get()), ex);
    }
    void onActiveChanged(bool active) override {
        std::lock_guard lock(mutex);
        log.push_back(active ? "active" : "inactive");
        // The thread is noted for active changes alone, so `handler_threads()` can be shorter than
        // `events()`.
        threads.push_back(std::this_thread::get_id());
    }
    void onConfigChanged(ConfigItem item, bool value) override {
        std::lock_guard lock(mutex);
        // Writes the item as its number: GenericCache turned on reads "item 9 on".
        log.push_back("item " + std::to_string(static_cast<int>(item)) + (value ? " on" : " off"));
    }
    void onSentryEvent(SentryEvent::Severity, SentryEvent::Category, std::string text,
                       bool) override {
        std::lock_guard lock(mutex);
        log.push_back(text);
    }
    std::vector<std::string> events() {
        std::lock_guard lock(mutex);
        return log;
    }
    std::vector<std::thread::id> handler_threads() {
        std::lock_guard lock(mutex);
        return threads;
    }

private:
    std::mutex mutex;
    std::vector<std::string> log;
    std::vector<std::thread::id> threads;
};

TEST(TestDeviceManager, PublishesLikeTheManager) {
    // Declared before the manager and so destroyed after it; no handler can be called on a
    // listener that is gone.
    ManagerListener listener;
    auto manager = TestDeviceManager::create();
    listener.attach(manager, manager->get_executor());
    // A new manager is active, so this first call is a real change. Of the five settings below two
    // change nothing; they return true all the same but publish no event. Three changes and the
    // reported text give the four expected entries.
    EXPECT_TRUE(manager->set_active(false));
    EXPECT_TRUE(manager->set_active(false)) << "false to false publishes nothing";
    EXPECT_TRUE(manager->set_active(true));
    EXPECT_TRUE(manager->config_set(ConfigItem::GenericCache, true));
    EXPECT_TRUE(manager->config_set(ConfigItem::GenericCache, true)) << "unchanged";
    manager->report_sentry_event(IIDeviceManager::SentryEvent::Severity::Error,
                                 IIDeviceManager::SentryEvent::Category::DeviceResponse, "text",
                                 false);
    // Handlers are queued, not called directly. The log may be incomplete until the queue has been
    // drained.
    ASSERT_TRUE(manager->drain());
    EXPECT_EQ(listener.events(),
              (std::vector<std::string>{"inactive", "active", "item 9 on", "text"}));
    for (auto id : listener.handler_threads())
        EXPECT_NE(id, std::this_thread::get_id()) << "handlers run on the job queue";
    // The manager also keeps a record of its own, independent of any subscriber.
    ASSERT_EQ(manager->sentry_events().size(), 1u);
    EXPECT_EQ(manager->sentry_events()[0].text, "text");
}

TEST(TestDeviceManager, JobQueueMustNotBlock) {
    auto manager = TestDeviceManager::create();
    // A plain bool written on the worker and read here, which depends on `run_on_jobs` returning
    // after the job has run.
    bool refused = false;
    ASSERT_TRUE(manager->run_on_jobs([&] {
        try {
            // Draining waits for the queue, and from the queue's own worker that wait could not
            // end, as the current job would be waiting for itself. The refusal comes as an
            // exception.
            manager->drain();
        } catch (const future_error& e) {
            // Any other error code leaves `refused` false, so failing for a different reason does
            // not pass the test.
            refused = e.code() == future_errc::must_not_wait;
        }
    }));
    EXPECT_TRUE(refused) << "a blocking wait on the worker is refused";
}

TEST(TestDeviceManager, MakeDeviceFailsWhenTheHardwareWillNotOpen) {
    auto manager = TestDeviceManager::create();
    auto sim = SimHardwareDevice::create();
    sim->set_open_failure(ErrorCode::CannotOpenHandleToDevice);
    EXPECT_EQ(manager->make_device(sim), nullptr);
    // The reason for the null result is left as the last error of the calling thread, and must be
    // read before other calls replace it.
    EXPECT_EQ(get_last_error().code, ErrorCode::CannotOpenHandleToDevice);
    EXPECT_TRUE(manager->made_devices().empty());
}

} // namespace
} // namespace tarnic::test
