/*
 * Checks URL parsing and percent-encoding, and a stop signal that one thread sets to end another's
 * timed wait.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/threads.h"
#include "support/url.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;

TEST(Url, ParsesAbsoluteUrls) {
  const auto url = parse_url("HTTPS://Example.com:8443/a/b.php?x=1&y=2#frag");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme, "https");
  EXPECT_EQ(url->port, 8443);
  EXPECT_EQ(url->path, "/a/b.php");
  EXPECT_EQ(url->query, "x=1&y=2");
  const auto plain = parse_url("https://ipinfo.io/");
  ASSERT_TRUE(plain);
  // A port that the URL leaves out is reported as absent, not as the scheme's default.
  EXPECT_EQ(plain->port, std::nullopt);
  EXPECT_EQ(plain->host, "ipinfo.io");
  EXPECT_EQ(parse_url("tg+x://host/p")->scheme, "tg+x");  // any scheme
  EXPECT_FALSE(parse_url("/relative/path"));
  EXPECT_FALSE(parse_url(""));
  // Encoding works on UTF-8 bytes, so é becomes two escapes.
  EXPECT_EQ(url_encode("a b&c=d/é~"), "a%20b%26c%3Dd%2F%C3%A9~");
}

TEST(Threads, StopSignalWakesAWaiter) {
  StopSignal stop;
  EXPECT_FALSE(stop.wait_for(10ms));
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    stop.set();
  });
  const auto started = std::chrono::steady_clock::now();
  // The signal comes after about 20 ms. The 10 s bound below is well short of this time-out, so
  // only a real wake-up passes.
  EXPECT_TRUE(stop.wait_for(30s));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  setter.join();
  EXPECT_TRUE(stop.is_set());
  // The signal stays set, so even a zero wait succeeds.
  EXPECT_TRUE(stop.wait_for(0s));
}

}  // namespace
}  // namespace pemble
