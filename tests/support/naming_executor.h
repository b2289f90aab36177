#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "async/executor.h"

namespace tarnic::test {

// Runs every job at once on the posting thread and keeps its name, so that a
// test can read which jobs an event delivery posted.
class NamingExecutor : public IExecutor {
public:
    void post(job j) override {
        {
            std::lock_guard lock(mutex);
            names.push_back(j.get_name());
        }
        j.run();
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return names;
    }

private:
    std::mutex mutex;
    std::vector<std::string> names;
};

} // namespace tarnic::test
