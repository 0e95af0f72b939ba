#include "fw/runtime.hpp"

#include <cstdio>

namespace fw {

Runtime::Runtime(unsigned workers, unsigned blocking_threads, std::string program)
    : program_(std::move(program)), workers_(workers), blocking_(blocking_threads) {}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::spawn(Task task) {
    asio::co_spawn(workers_, std::move(task), [program = program_.c_str()](std::exception_ptr e) {
        if (e) {
            // A body that throws still answers its call: the invocation's owner answers when released.
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                std::fprintf(stderr, "%s: task failed: %s\n", program, ex.what());
            } catch (...) {
                std::fprintf(stderr, "%s: task failed\n", program);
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
