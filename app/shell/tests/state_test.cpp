// The shared state's lock: sound while its holders end normally, failing with "estado
// corrompido" for good once a holder failed while holding it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "state.hpp"

namespace sorvane_app {
namespace {

TEST(AppState, CorruptedForGoodWhenAHolderFails) {
    AppState state;
    {
        auto g = state.lock();
        ASSERT_TRUE(g.has_value());
        EXPECT_FALSE(g->report().has_value());
        g->report().emplace().took_ms = 7;
    }
    // An exception that does not pass through a held guard leaves the lock sound.
    try {
        throw std::runtime_error("fora do lock");
    } catch (...) {
        auto g = state.lock();
        ASSERT_TRUE(g.has_value());  // unwinding had finished before the lock was taken
    }
    EXPECT_FALSE(state.corrupted());

    std::thread holder([&] {
        try {
            auto g = state.lock();
            g->report()->took_ms = 9;
            throw std::runtime_error("falhou com o lock");
        } catch (const std::runtime_error&) {
        }
    });
    holder.join();
    EXPECT_TRUE(state.corrupted());
    auto again = state.lock();
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "estado corrompido");
}

}  // namespace
}  // namespace sorvane_app
