#include "fw/runtime.hpp"

#include <cstdio>

namespace fw {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : workers_(workers), blocking_(blocking_threads) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(Task task) {
    asio::co_spawn(workers_, std::move(task), [](std::exception_ptr e) {
        if (e) {
            // A body that throws still answers its call: the invocation's owner answers when released.
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "nuvek: task failed: %s\n", ex.what());
            } catch (...) {
                std::fprintf(stderr, "nuvek: task failed\n");
            }
        }
    });
}

void Runtime::shutdown() {
    workers_.stop();
    blocking_.stop();
    workers_.join();
    blocking_.join();
}

} // namespace fw
