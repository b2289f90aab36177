/*
 * Checks that separate processes share one settings block per model. A parent test starts this
 * executable again with a role such as "churn-1234-1", and the child's single test reads that role
 * from its command line and plays it. Named events, whose names carry the parent's process id,
 * keep the two sides in step, and the child's exit code carries its verdict back. The parent tests
 * expect that no block of their model is open when they start.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "driver/model_settings.h"
#include "global_data_test_support.h"

// The settings block shared by separate processes: the test executable starts
// itself again with a role for the child to play.

using namespace settings_test;

// Named, not anonymous: the test files are compiled together in batches.
namespace global_data_process_test {

constexpr wchar_t kRoleFlag[] = L"--krff-settings-child=";
constexpr int kChurnRounds = 200;
// The parent churns as well, so three processes compete for the block.
constexpr int kChurnChildren = 2;

// The role this process was started for; empty in the parent.
std::wstring ChildRole() {
    const std::wstring line = GetCommandLineW();
    const std::size_t at = line.find(kRoleFlag);
    if (at == std::wstring::npos) return {};
    const std::size_t start = at + std::wcslen(kRoleFlag);
    // The role ends at the next space, so a role must not contain one.
    const std::size_t end = line.find(L' ', start);
    return line.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
}

// Both sides must build the same name. The parent's id keeps two test runs at the same time apart,
// as in "KrffSettingsTestChurnReady-1234-0".
std::wstring EventName(const wchar_t* what, DWORD parent, int index = -1) {
    std::wstring name = L"KrffSettingsTest" + std::wstring(what) + L"-" + std::to_wstring(parent);
    if (index >= 0) name += L"-" + std::to_wstring(index);
    return name;
}

class Event {
public:
    // Whichever process comes first creates the event and the other opens it. Manual reset keeps
    // it signalled, so a Set before the Wait is not lost and one Set releases all waiting
    // children.
    explicit Event(const std::wstring& name)
        : handle_(CreateEventW(nullptr, TRUE, FALSE, name.c_str())) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() {
        if (handle_) CloseHandle(handle_);
    }
    void Set() { SetEvent(handle_); }
    // False after two minutes, so a child that died cannot hang the run.
    bool Wait(DWORD timeoutMs = 120000) {
        return WaitForSingleObject(handle_, timeoutMs) == WAIT_OBJECT_0;
    }

private:
    HANDLE handle_;
};

// Owns the process handle of one child. A start that fails leaves the handle null, which Started
// reports, and callers check that before they wait.
class ChildProcess {
public:
    explicit ChildProcess(const std::wstring& role) {
        wchar_t path[MAX_PATH];
        if (!GetModuleFileNameW(nullptr, path, MAX_PATH)) return;
        // The path is quoted because it may contain spaces. The filter limits the child to the one
        // test that plays roles, so it does not start children in turn.
        std::wstring command = L"\"" + std::wstring(path) +
                               L"\" --gtest_filter=GlobalDataChildProcess.Run " + kRoleFlag + role;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        // CreateProcessW may write into the command line, so it gets the string's own buffer and
        // not a constant.
        if (!CreateProcessW(path, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info))
            return;
        CloseHandle(info.hThread);
        process_ = info.hProcess;
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() {
        if (!process_) return;
        // When an assertion ends the parent test early, a child still waiting for an event is
        // stopped here and does not linger with the block open.
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) TerminateProcess(process_, 99);
        CloseHandle(process_);
    }

    bool Started() const { return process_ != nullptr; }
    // The child's exit code; 0xFFFFFFFF when it does not end in time.
    DWORD Wait() {
        if (WaitForSingleObject(process_, 120000) != WAIT_OBJECT_0) return 0xFFFFFFFF;
        DWORD code = 0xFFFFFFFF;
        GetExitCodeProcess(process_, &code);
        return code;
    }

private:
    HANDLE process_ = nullptr;
};

// One open of the model as a device construction makes it, then the block as
// every other process sees it at that moment: finished, never half written.
void OpenAndCheckFinished() {
    CKavelleGlobalData settings;
    settings.Open(ModelId(0xB10E));
    // Opened while settings still holds the block, so it maps the same one.
    RawBlock raw(0xB10E);
    ASSERT_TRUE(raw.Valid());
    ASSERT_TRUE(SettingsBlockPlausible(*raw, settings.ModelDefaults()));
    // Written last by the defaults.
    ASSERT_EQ(raw->deviceGain, 10000u);
    ASSERT_EQ(raw->effectiveGain, 10000u);
    ASSERT_EQ(raw->forceCurve[127], 127);
}

void Churn() {
    for (int round = 0; round < kChurnRounds; ++round) {
        OpenAndCheckFinished();
        // A failed ASSERT returns only from the helper it stands in, so the loop has to look for
        // it and stop. Between rounds this process lets go of the block, which gives the openers
        // new chances to race for its creation.
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Splits "name-parent[-index]".
bool ParseRole(const std::wstring& role, std::wstring& name, DWORD& parent, int& index) {
    const std::size_t first = role.find(L'-');
    if (first == std::wstring::npos) return false;
    name = role.substr(0, first);
    const std::size_t second = role.find(L'-', first + 1);
    // Without a second dash the length is huge and substr stops at the end of the string. Text
    // that is no number gives 0, which the return below refuses.
    parent = std::wcstoul(role.substr(first + 1, second - first - 1).c_str(), nullptr, 10);
    index = second == std::wstring::npos ? -1 : std::stoi(role.substr(second + 1));
    return parent != 0;
}

TEST(GlobalDataChildProcess, Run) {
    const std::wstring role = ChildRole();
    if (role.empty()) GTEST_SKIP() << "runs only as a child of the two-process tests";
    std::wstring name;
    DWORD parent = 0;
    int index = -1;
    ASSERT_TRUE(ParseRole(role, name, parent, index));

    if (name == L"reader") {
        CArdwinGlobalData settings;
        settings.Open(ModelId(0xB10F));
        EXPECT_EQ(settings.GetOverallStrength(), 7000u);
        EXPECT_EQ(settings.GetEffectiveGain(), 7000u);
        EXPECT_EQ(settings.GetChangeStamp(), 4242u);
        // Read back by the parent. The recomputation turns 3000 into the effective spring gain:
        // 7000 * 3000 / 10000 = 2100.
        settings.SetSpringStrength(3000, 0, 1);
        settings.RecomputeGains();
        settings.SetChangeStamp(4343);
    } else if (name == L"creator") {
        // The child has to be the creator, or the parent's test would prove nothing about a block
        // outliving its maker.
        ASSERT_FALSE(BlockExists(0xB10D));
        CRestowGlobalData settings;
        settings.Open(ModelId(0xB10D));
        settings.SetOverallStrength(6000, 0, 1);
        Event ready(EventName(L"CreatorReady", parent));
        Event done(EventName(L"CreatorDone", parent));
        ready.Set();
        // Keeps the block open until the parent has mapped it too; with no holder in between it
        // would vanish.
        ASSERT_TRUE(done.Wait());
    } else if (name == L"churn") {
        Event ready(EventName(L"ChurnReady", parent, index));
        Event start(EventName(L"ChurnStart", parent));
        ready.Set();
        ASSERT_TRUE(start.Wait());
        Churn();
    } else {
        FAIL() << "unknown role";
    }
}

// Builds what ParseRole takes apart. It runs in the parent, so the id is the parent's and matches
// the event names used there.
std::wstring Role(const wchar_t* name, int index = -1) {
    std::wstring role = std::wstring(name) + L"-" + std::to_wstring(GetCurrentProcessId());
    if (index >= 0) role += L"-" + std::to_wstring(index);
    return role;
}

TEST(GlobalDataTwoProcesses, AChildSeesTheParentsValuesAndTheParentSeesItsChanges) {
    ASSERT_FALSE(BlockExists(0xB10F));
    CArdwinGlobalData settings;
    settings.Open(ModelId(0xB10F));
    settings.SetOverallStrength(7000, 0, 1);
    settings.SetChangeStamp(4242);

    ChildProcess child(Role(L"reader"));
    ASSERT_TRUE(child.Started());
    EXPECT_EQ(child.Wait(), 0u);
    EXPECT_EQ(settings.GetSpringStrength(), 3000u);
    EXPECT_EQ(settings.GetEffectiveSpringGain(), 2100u);
    EXPECT_EQ(settings.GetChangeStamp(), 4343u);
}

TEST(GlobalDataTwoProcesses, TheBlockOutlivesItsCreatorWhileAnotherProcessMapsIt) {
    ASSERT_FALSE(BlockExists(0xB10D));
    Event ready(EventName(L"CreatorReady", GetCurrentProcessId()));
    Event done(EventName(L"CreatorDone", GetCurrentProcessId()));
    ChildProcess child(Role(L"creator"));
    ASSERT_TRUE(child.Started());
    ASSERT_TRUE(ready.Wait());

    auto settings = std::make_unique<CRestowGlobalData>();
    settings->Open(ModelId(0xB10D));
    EXPECT_EQ(settings->GetOverallStrength(), 6000u) << "the second opener got fresh defaults";
    done.Set();
    // After the child has ended, the parent's mapping alone keeps the block alive.
    EXPECT_EQ(child.Wait(), 0u);
    EXPECT_EQ(settings->GetOverallStrength(), 6000u);
    settings.reset();
    EXPECT_FALSE(BlockExists(0xB10D));
}

TEST(GlobalDataTwoProcesses, ConcurrentOpenersNeverSeeAnUnfinishedBlock) {
    ASSERT_FALSE(BlockExists(0xB10E));
    Event start(EventName(L"ChurnStart", GetCurrentProcessId()));
    std::vector<std::unique_ptr<Event>> ready;
    std::vector<std::unique_ptr<ChildProcess>> children;
    for (int i = 0; i < kChurnChildren; ++i) {
        ready.push_back(
            std::make_unique<Event>(EventName(L"ChurnReady", GetCurrentProcessId(), i)));
        children.push_back(std::make_unique<ChildProcess>(Role(L"churn", i)));
        ASSERT_TRUE(children.back()->Started());
    }
    // Process start takes far longer than an open, so the start signal waits until all children
    // are ready and the opens really overlap.
    for (auto& event : ready)
        ASSERT_TRUE(event->Wait());
    start.Set();
    Churn();
    for (auto& child : children)
        EXPECT_EQ(child->Wait(), 0u);
}

}  // namespace global_data_process_test
