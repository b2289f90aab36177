/*
 * Draws evenly distributed integers from one Mersenne Twister engine, which is built and seeded on
 * the first draw that needs it. The mutex is held for the draw itself, since each draw changes the
 * engine's state.
 */
#include "device/random_source.h"

#include <chrono>
#include <mutex>
#include <random>

namespace tarnic {

namespace {

struct Generator {
    std::mutex mutex;
    std::mt19937 engine;

    Generator() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        const auto wall = std::chrono::system_clock::now().time_since_epoch();
        const u64 ticks =
            static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count() ^
                             std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count());
        std::seed_seq seed{static_cast<u32>(ticks), static_cast<u32>(ticks >> 32)};
        engine.seed(seed);
    }
};

Generator& generator() {
    // Never destroyed: a thread still running at unload may draw a value.
    static Generator* const instance = new Generator();
    return *instance;
}

} // namespace

u32 random_in_range(u32 lo, u32 hi) {
    // Keeps the distribution's precondition that lo is not above hi; such a call takes no lock and
    // leaves the engine's sequence alone.
    if (hi <= lo) return lo;
    std::uniform_int_distribution<u32> pick(lo, hi);
    Generator& g = generator();
    std::lock_guard<std::mutex> lock(g.mutex);
    return pick(g.engine);
}

} // namespace tarnic
