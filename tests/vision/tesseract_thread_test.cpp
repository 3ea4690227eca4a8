#include "vision/tesseract_thread.h"

#include <gtest/gtest.h>
#include <tesseract/baseapi.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pemble {
namespace {

TEST(TesseractThread, LoadsOnceOnItsThreadAndRunsTasksInTheOrderGiven) {
  std::atomic<int> loads{0};
  std::thread::id loaded_on;
  tesseract::TessBaseAPI* made = nullptr;
  TesseractThread thread("PembleOcrTest", [&] {
    ++loads;
    loaded_on = std::this_thread::get_id();
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    made = api.get();
    return api;
  });
  std::vector<int> order;  // written by the thread only, read after its tasks are done
  std::vector<std::shared_future<std::thread::id>> runs;
  for (int i = 0; i < 5; ++i) {
    runs.push_back(thread.submit([&order, &made, i](tesseract::TessBaseAPI* engine) {
      EXPECT_EQ(engine, made);
      // The first task is slow: later ones must still wait for it.
      if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      order.push_back(i);
      return std::this_thread::get_id();
    }));
  }
  for (const auto& run : runs) EXPECT_EQ(run.get(), loaded_on);
  EXPECT_NE(loaded_on, std::this_thread::get_id());
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TesseractThread, HandsMissingModelsAsNoEngineAndErrorsThroughTheResult) {
  TesseractThread thread("PembleOcrTest", [] () -> std::unique_ptr<tesseract::TessBaseAPI> {
    throw std::runtime_error("models unreadable");
  });
  auto missing = thread.submit([](tesseract::TessBaseAPI* engine) { return engine == nullptr; });
  auto failing = thread.submit([](tesseract::TessBaseAPI*) -> int {
    throw std::runtime_error("cannot read");
  });
  EXPECT_TRUE(missing.get());
  EXPECT_THROW(failing.get(), std::runtime_error);
  // The thread goes on after a failed task.
  EXPECT_EQ(thread.submit([](tesseract::TessBaseAPI*) { return 7; }).get(), 7);
}

TEST(TesseractThread, FinishesTheTasksGivenBeforeItEnds) {
  std::shared_future<bool> last;
  {
    TesseractThread thread("PembleOcrTest", [] { return std::unique_ptr<tesseract::TessBaseAPI>(); });
    for (int i = 0; i < 3; ++i) {
      last = thread.submit([](tesseract::TessBaseAPI*) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return true;
      });
    }
  }
  ASSERT_EQ(last.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_TRUE(last.get());
}

}  // namespace
}  // namespace pemble
