#include "vision/tesseract_thread.h"

#include <tesseract/baseapi.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace pemble {

struct TesseractThread::State {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void(tesseract::TessBaseAPI*)>> jobs;
  bool stopping = false;
};

TesseractThread::TesseractThread(std::string name, Loader load) : state_(std::make_shared<State>()) {
  thread_ = start_thread(std::move(name), [state = state_, load = std::move(load)] {
    std::unique_ptr<tesseract::TessBaseAPI> engine;
    bool loaded = false;
    for (;;) {
      std::function<void(tesseract::TessBaseAPI*)> job;
      {
        std::unique_lock lock(state->mutex);
        state->cv.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
        if (state->jobs.empty()) break;
        job = std::move(state->jobs.front());
        state->jobs.pop_front();
      }
      if (!loaded) {
        loaded = true;
        try {
          engine = load();
        } catch (...) {
          engine.reset();  // read as missing models: the tasks still run and answer
        }
      }
      job(engine.get());
    }
  });
}

TesseractThread::~TesseractThread() {
  {
    const std::lock_guard lock(state_->mutex);
    state_->stopping = true;
  }
  state_->cv.notify_all();
  // A reading takes milliseconds; the bound only keeps a stuck engine from holding up the shutdown
  // (the thread keeps what it uses).
  thread_.join_for(std::chrono::seconds(10));
}

void TesseractThread::post(std::function<void(tesseract::TessBaseAPI*)> job) {
  {
    const std::lock_guard lock(state_->mutex);
    state_->jobs.push_back(std::move(job));
  }
  state_->cv.notify_one();
}

}  // namespace pemble
