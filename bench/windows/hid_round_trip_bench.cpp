// A request's round trip through the Win32 HID device (its write queue, an
// overlapped write on the handle, the device's firmware behind the pipe, the
// read thread and the routing of the reply), against the least the same kind
// of handle costs: one overlapped write and one overlapped read of a message
// on a pipe served by the same simulated firmware.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "Windows/win32_device.h"
#include "device/device.h"
#include "support/sim_win32_host.h"
#include "support/sim_win32_system.h"
#include "support/test_device_manager.h"

namespace {

using namespace tarnic;
using namespace tarnic::test;
using Bytes = std::vector<Byte>;

// Feature set (index 1), GetCount, software id 10; the firmware answers it.
const Bytes kGetCount{0x11, 0xFF, 0x01, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct Stack {
    std::shared_ptr<SimWin32System> system = SimWin32System::create();
    std::shared_ptr<SimHidInterface> device;
    Stack() {
        auto setup = SimHidSetup::long_collection(0xB012);
        setup.firmware = std::make_shared<SimFirmware>();
        device = system->add(setup);
    }
};

// One overlapped call, waited for.
bool finish(HANDLE h, OVERLAPPED& o, BOOL started, DWORD& count) {
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    return GetOverlappedResult(h, &o, &count, TRUE) != FALSE;
}

void bare_pipe_write_and_read(benchmark::State& state) {
    Stack stack;
    auto path = to_wide(stack.device->library_path());
    HANDLE h = stack.system->CreateFileW(path.data(), GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) throw std::runtime_error("no handle");
    HANDLE write_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE read_event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    Bytes reply(20);
    for (auto _ : state) {
        OVERLAPPED w{};
        w.hEvent = write_event;
        DWORD count = 0;
        if (!finish(h, w, WriteFile(h, kGetCount.data(), 20, nullptr, &w), count))
            state.SkipWithError("write failed");
        OVERLAPPED r{};
        r.hEvent = read_event;
        if (!finish(h, r, ReadFile(h, reply.data(), 20, nullptr, &r), count))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(reply.data());
    }
    CloseHandle(read_event);
    CloseHandle(write_event);
    CloseHandle(h);
}
BENCHMARK(bare_pipe_write_and_read)->UseRealTime();

void request_through_win32_device(benchmark::State& state) {
    Stack stack;
    auto manager = TestDeviceManager::create(10);
    auto host = SimWin32Host::create(stack.system, manager);
    auto hardware = host->make_device(stack.device->library_path());
    auto device = manager->make_device(hardware);
    if (!device) throw std::runtime_error("the device did not open");
    for (auto _ : state) {
        Bytes reply = device->send_request_async(kGetCount, 0, {}, {}, 0, 0).get();
        benchmark::DoNotOptimize(reply.data());
    }
    manager->remove_device(device);
}
BENCHMARK(request_through_win32_device)->UseRealTime();

} // namespace
