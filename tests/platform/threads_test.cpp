/*
 * Starts named threads and checks the name seen inside the thread, on the handle and by the
 * operating system, and that joining is bounded and copes with an exception in the thread's
 * function.
 */
#include "platform/threads.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace pemble {
namespace {

using namespace std::chrono_literals;

TEST(Threads, NamedThreadCarriesItsFullName) {
  EXPECT_EQ(current_thread_name(), "MainThread");
  std::string seen;
  [[maybe_unused]] std::array<char, 64> os_name{};
  const auto handle = start_thread("PembleMetricsReporter", [&] {
    seen = current_thread_name();
#if defined(__linux__)
    pthread_getname_np(pthread_self(), os_name.data(), os_name.size());
#endif
  });
  // The thread writes seen and os_name without a lock, so they may be read only after this join
  // has succeeded.
  ASSERT_TRUE(handle.join_for(10s));
  EXPECT_FALSE(handle.is_alive());
  EXPECT_EQ(handle.name(), "PembleMetricsReporter");
  EXPECT_EQ(seen, "PembleMetricsReporter");
#if defined(__linux__)
  // Linux keeps at most 15 characters of a thread's name, so the 21 of the full name are cut.
  EXPECT_STREQ(os_name.data(), "PembleMetricsRe");
#endif
  std::string other;
  std::thread([&] { other = current_thread_name(); }).join();
  EXPECT_EQ(other, "Thread");
}

TEST(Threads, EscapingExceptionEndsOnlyThatThreadAndJoinIsBounded) {
  const auto failing = start_thread("failing", [] { throw std::runtime_error("boom"); });
  EXPECT_TRUE(failing.join_for(10s));
  // Shared with the thread by copy, so the signal lives until both sides are done with it.
  auto release = std::make_shared<StopSignal>();
  const auto slow = start_thread("slow", [release] { release->wait_for(30s); });
  EXPECT_FALSE(slow.join_for(20ms));
  EXPECT_TRUE(slow.is_alive());
  release->set();
  EXPECT_TRUE(slow.join_for(10s));
  EXPECT_FALSE(ThreadHandle().is_alive());
}

}  // namespace
}  // namespace pemble
