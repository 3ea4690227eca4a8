#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pemble {

class Repository;

// The text lines recognised on a chat screenshot, given the bytes of its PNG file.
using ScreenshotReader = std::function<std::vector<std::string>(const std::string& png)>;

// Tesseract with the program's models, over the whole screenshot. The engine is made on first use
// and kept; it is the reader's own, apart from the LINE adapter's, since an engine serves one
// caller at a time.
ScreenshotReader tesseract_screenshot_reader();

// Finds the indicators in what targets wrote and stores them, in the background: after each
// recorded exchange (the target's new incoming messages, and the exchange's screenshot), and once
// over all stored history that was never scanned. A per-target mark of the last scanned message
// makes every message count once, whenever and however often scans run.
class IndicatorCollector {
 public:
  explicit IndicatorCollector(std::shared_ptr<Repository> repository,
                              ScreenshotReader reader = tesseract_screenshot_reader());
  ~IndicatorCollector();
  IndicatorCollector(const IndicatorCollector&) = delete;
  IndicatorCollector& operator=(const IndicatorCollector&) = delete;

  // Starts the worker thread ("PembleIndicators") with a scan of the history not yet scanned.
  void start();
  // Queues the scan after an exchange of the target (its stored name) was recorded; `png` is the
  // screenshot the reply answered, or empty. Returns at once.
  void exchange_recorded(const std::string& target_name, std::string png = {});
  // Ends the worker after the job in hand; queued jobs are dropped (their messages are scanned at
  // the next start, since the marks did not move). Never waits.
  void stop();
  // Waits at most `timeout` until no job is queued or running; true when idle.
  bool wait_idle_for(std::chrono::duration<double> timeout);

  // The two jobs, run on the calling thread.
  void scan_history();
  void scan_exchange(const std::string& target_name, const std::string& png);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace pemble
