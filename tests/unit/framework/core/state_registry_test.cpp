/*
 * Checks that StateRegistry keeps one object per type, handed in as a unique_ptr and returned by
 * reference from get. Registering a type twice, or getting a type never registered, ends the
 * process with a message that names the type. Also checks that Locked<T>::with returns its
 * callable's result, and that a throw inside it poisons the lock and ends the process.
 */
#include "fw/locked.hpp"
#include "fw/state_registry.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

struct Counter {
    int value = 0;
};
struct Unregistered {};

TEST(StateRegistry, LookupGivesTheRegisteredValue) {
    fw::StateRegistry registry;
    auto counter = std::make_unique<Counter>();
    counter->value = 7;
    registry.manage(std::move(counter));
    EXPECT_EQ(registry.get<Counter>().value, 7);
    registry.get<Counter>().value = 8;
    EXPECT_EQ(registry.get<Counter>().value, 8); // the same object, not a copy
}

TEST(StateRegistryDeathTest, SecondRegistrationEndsTheProcessNamingTheType) {
    // EXPECT_DEATH matches the regex against the child's error output, so ".*" lets the type name
    // carry any prefix.
    EXPECT_DEATH(
        {
            fw::StateRegistry registry;
            registry.manage(std::make_unique<Counter>());
            registry.manage(std::make_unique<Counter>());
        },
        "Counter.*is already being managed");
}

TEST(StateRegistryDeathTest, LookupOfAnUnregisteredTypeEndsTheProcessNamingTheType) {
    EXPECT_DEATH(
        {
            fw::StateRegistry registry;
            registry.get<Unregistered>();
        },
        "state not managed for type .*Unregistered");
}

TEST(LockedDeathTest, AHolderThatThrowsPoisonsTheLockAndEndsTheProcess) {
    EXPECT_DEATH(
        {
            fw::Locked<int> value(1);
            value.with([](int&) -> int { throw std::runtime_error("half-changed"); });
        },
        "poisoned lock: half-changed");
}

TEST(Locked, WithReturnsTheHoldersResult) {
    fw::Locked<int> value(41);
    EXPECT_EQ(value.with([](int& v) { return ++v; }), 42);
    EXPECT_EQ(value.copy(), 42);
}

} // namespace
