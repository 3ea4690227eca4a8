#pragma once

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/threads.h"

namespace tesseract {
class TessBaseAPI;
}

namespace pemble {

// A Tesseract engine for one set of models on a thread of its own, so that the engines of different
// models read at the same time. The engine is loaded, used and ended on that thread only; tasks run
// one at a time in the order they were given, so each engine sees the same lines in the same order
// however its readings are timed against the others'.
class TesseractThread {
 public:
  // Makes the engine when the first task is to run; nullptr when its models cannot be loaded.
  using Loader = std::function<std::unique_ptr<tesseract::TessBaseAPI>()>;

  TesseractThread(std::string name, Loader load);
  // Lets the tasks already given finish, then ends the engine (waiting a bounded time for it).
  ~TesseractThread();
  TesseractThread(const TesseractThread&) = delete;
  TesseractThread& operator=(const TesseractThread&) = delete;

  // Runs `task(engine)` on the thread (engine is nullptr when the models are missing); its result
  // or exception arrives through the future.
  template <typename Task>
  auto submit(Task task) -> std::shared_future<std::invoke_result_t<Task&, tesseract::TessBaseAPI*>> {
    using Result = std::invoke_result_t<Task&, tesseract::TessBaseAPI*>;
    auto job = std::make_shared<std::packaged_task<Result(tesseract::TessBaseAPI*)>>(std::move(task));
    std::shared_future<Result> result = job->get_future().share();
    post([job](tesseract::TessBaseAPI* engine) { (*job)(engine); });
    return result;
  }

 private:
  void post(std::function<void(tesseract::TessBaseAPI*)> job);

  struct State;
  std::shared_ptr<State> state_;
  ThreadHandle thread_;
};

}  // namespace pemble
