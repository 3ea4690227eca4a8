#include "report/indicator_collector.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <algorithm>

#include "base/diagnostics.h"
#include "platform/threads.h"
#include "report/indicators.h"
#include "storage/records.h"
#include "storage/repositories.h"
#include "support/text.h"
#include "vision/images.h"
#include "vision/ocr.h"

namespace pemble {
namespace {

// Jobs waiting beyond this many drop their screenshot (not the scan): memory stays bounded when
// recognition falls behind a fast conversation.
constexpr std::size_t MAX_QUEUED_SCREENSHOTS = 8;

// White space removed, compatibility forms and case folded: how a recognised line is compared
// with the replies that were sent.
std::string comparison_key(std::string_view text) {
  std::string out;
  // NFKC must come before the loop: it turns the full-width space into a plain one, which the byte
  // test can then remove. "Hello World" becomes "helloworld", so spaces that recognition adds or
  // loses make no difference.
  for (const char c : casefold(nfkc(text))) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

// Edits (insertions, deletions, substitutions of one character) between two texts, counted up to
// `limit` + 1.
std::size_t edits_between(const std::u32string& a, const std::u32string& b, std::size_t limit) {
  const std::size_t gap = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
  if (gap > limit) return limit + 1;
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// Whether a reading off a screenshot is a known indicator misread: the same kind and at most two
// characters apart (one for values of under eight characters, none under four). Text recognition
// drops or doubles a hyphen or a dot, or takes one letter for another; the other side writing two
// values that close in one exchange is far less likely than that.
bool misreads(const IndicatorSighting& reading, const std::string& kind, const std::string& value) {
  if (reading.kind != kind) return false;
  if (reading.value == value) return true;
  const std::u32string a = utf8_to_u32(reading.value);
  const std::u32string b = utf8_to_u32(value);
  const std::size_t shorter = std::min(a.size(), b.size());
  const std::size_t allowed = shorter >= 8 ? 2 : shorter >= 4 ? 1 : 0;
  return allowed > 0 && edits_between(a, b, allowed) <= allowed;
}

std::vector<IndicatorSighting> sightings_of(const std::vector<Indicator>& found,
                                            IndicatorSource source) {
  std::vector<IndicatorSighting> out;
  for (const Indicator& i : found) out.push_back({i.kind, i.value, i.raw, source});
  return out;
}

}  // namespace

struct IndicatorCollector::Core {
  struct Job {
    // True for the scan of all targets; target_name and png are then unused.
    bool history = false;
    std::string target_name;
    std::string png;
  };

  std::shared_ptr<Repository> repository;
  ScreenshotReader reader;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  // A job has left the queue but is not done. It is set under the same lock as the pop, so
  // wait_idle_for cannot find an empty queue while a job is in hand.
  bool busy = false;
  bool stopped = false;
  bool started = false;

  void run_loop() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopped || !jobs.empty(); });
        // Stopping wins over waiting jobs. Clearing them releases their screenshots and lets a
        // caller in wait_idle_for return.
        if (stopped) {
          jobs.clear();
          changed.notify_all();
          return;
        }
        job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
      }
      // Runs without the lock, so exchange_recorded and stop do not wait for recognition or the
      // database.
      run_job(job);
      {
        std::lock_guard lock(mutex);
        busy = false;
      }
      changed.notify_all();
    }
  }

  // An exception ends this job but not the thread. Messages the job did not reach stay after the
  // mark, so a later scan of their target takes them up.
  void run_job(const Job& job) {
    try {
      if (job.history) {
        scan_history();
      } else {
        scan_exchange(job.target_name, job.png);
      }
    } catch (const std::exception& error) {
      log_failure("indicator_scan_failed",
                  {{"target", job.history ? Json(nullptr) : Json(job.target_name)},
                   {"error_type", error_type_name(error)},
                   {"error", error.what()}});
    }
  }

  void scan_history() {
    std::int64_t scanned = 0;
    for (const Target& target : repository->list_targets())
      scanned += scan_new_messages(target, {});
    if (scanned > 0) log_event("indicator_history_scanned", {{"messages", scanned}});
  }

  void scan_exchange(const std::string& target_name, const std::string& png) {
    std::optional<Target> target;
    for (Target& t : repository->list_targets()) {
      if (t.name == target_name) {
        target = std::move(t);
        break;
      }
    }
    if (!target) return;  // deleted meanwhile: nothing to keep
    std::vector<IndicatorSighting> on_screen;
    if (!png.empty()) {
      try {
        on_screen = screenshot_sightings(*target, png);
      } catch (const std::exception& error) {
        // Without the screenshot the message's own text still counts.
        log_event("indicator_screenshot_unreadable", {{"target", target_name},
                                                      {"error_type", error_type_name(error)},
                                                      {"error", error.what()}});
      }
    }
    scan_new_messages(*target, on_screen);
  }

  // The indicators of the screenshot's lines, leaving out the lines of replies that were sent:
  // what the persona wrote is not what the other side revealed.
  std::vector<IndicatorSighting> screenshot_sightings(const Target& target,
                                                      const std::string& png) {
    std::vector<std::string> own;
    for (const Message& m : repository->list_messages(target.id, 40)) {
      if (m.role == MessageRole::assistant) own.push_back(comparison_key(m.content));
    }
    std::string text;
    for (const std::string& line : reader(png)) {
      const std::string key = comparison_key(line);
      if (key.empty()) continue;
      bool sent_by_us = false;
      for (const std::string& reply : own) {
        if (reply.find(key) != std::string::npos) {
          sent_by_us = true;
          break;
        }
      }
      if (!sent_by_us) text += line + "\n";
    }
    return sightings_of(extract_indicators(text), IndicatorSource::screenshot);
  }

  // Scans the target's incoming messages after its mark, each in one transaction with the mark's
  // move; the screenshot's sightings go with the newest of them. Gives how many were scanned.
  std::int64_t scan_new_messages(const Target& target,
                                 const std::vector<IndicatorSighting>& on_screen) {
    const std::int64_t mark = repository->indicator_scan_mark(target.id);
    const std::vector<Message> messages = repository->list_incoming_messages_after(target.id, mark);
    // The screenshot shows earlier messages too: what the target was already seen to reveal, or a
    // misreading of it, is no new sighting.
    std::vector<IndicatorSighting> known;
    if (!on_screen.empty()) {
      for (const TargetIndicator& k : repository->list_indicators(target.id))
        known.push_back({k.kind, k.value, k.raw, k.source});
    }
    for (std::size_t i = 0; i < messages.size(); ++i) {
      const Message& message = messages[i];
      std::vector<IndicatorSighting> sightings =
          sightings_of(extract_indicators(message.content), IndicatorSource::message);
      if (i + 1 == messages.size()) add_new(sightings, on_screen, known);
      repository->database().in_scope([&] {
        if (!sightings.empty()) {
          repository->record_indicator_sightings(target.id, message.id, message.created_at,
                                                 sightings);
        }
        repository->set_indicator_scan_mark(target.id, message.id);
      });
    }
    if (messages.empty() && !on_screen.empty() && mark > 0) {
      // The exchange's message was scanned already (by the history scan): the screenshot adds only
      // what the target has not been seen to reveal at all.
      std::vector<IndicatorSighting> fresh;
      add_new(fresh, on_screen, known);
      const auto latest = repository->list_incoming_messages_after(target.id, mark - 1);
      if (!fresh.empty() && !latest.empty() && latest.front().id == mark) {
        repository->record_indicator_sightings(target.id, mark, latest.front().created_at, fresh);
      }
    }
    return static_cast<std::int64_t>(messages.size());
  }

  // Adds the readings of `more` that neither `sightings` nor `known` hold, nor a misreading of.
  static void add_new(std::vector<IndicatorSighting>& sightings,
                      const std::vector<IndicatorSighting>& more,
                      const std::vector<IndicatorSighting>& known) {
    const auto near = [](const IndicatorSighting& s, const std::vector<IndicatorSighting>& list) {
      return std::any_of(list.begin(), list.end(),
                         [&](const IndicatorSighting& k) { return misreads(s, k.kind, k.value); });
    };
    for (const IndicatorSighting& s : more) {
      if (!near(s, sightings) && !near(s, known)) sightings.push_back(s);
    }
  }

  void enqueue(Job job) {
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      std::size_t with_screens = 0;
      // Counts from the newest job backwards. With eight screenshots waiting, the oldest of them
      // is cleared, leaving seven, so the new job brings the number back to eight at most. A job
      // without its screenshot still scans the stored messages.
      for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
        if (!it->png.empty() && ++with_screens >= MAX_QUEUED_SCREENSHOTS) it->png.clear();
      }
      jobs.push_back(std::move(job));
    }
    changed.notify_all();
  }
};

// The engine is created at the first screenshot and then shared by all copies of the reader. If
// creating it throws, the pointer stays empty and the next screenshot tries again.
ScreenshotReader tesseract_screenshot_reader() {
  auto engine = std::make_shared<std::unique_ptr<TesseractOcrEngine>>();
  return [engine](const std::string& png) {
    if (!*engine) *engine = std::make_unique<TesseractOcrEngine>();
    std::vector<std::string> lines;
    for (const OcrDetection& d : (*engine)->run_image(Image::read_png_data(png)).detections) {
      lines.push_back(d.text);
    }
    return lines;
  };
}

IndicatorCollector::IndicatorCollector(std::shared_ptr<Repository> repository,
                                       ScreenshotReader reader)
    : core_(std::make_shared<Core>()) {
  core_->repository = std::move(repository);
  core_->reader = std::move(reader);
}

IndicatorCollector::~IndicatorCollector() { stop(); }

// Takes effect once; a second call, or one after stop, does nothing.
void IndicatorCollector::start() {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->started || core_->stopped) return;
    core_->started = true;
  }
  // Outside the locked block above, because enqueue locks the same mutex, which is not recursive.
  core_->enqueue(Core::Job{true, {}, {}});
  // The thread holds the core, never the collector: it may outlive both at shutdown.
  start_thread("PembleIndicators", [core = core_] { core->run_loop(); });
}

// Returns without scanning. Jobs given before start wait in the queue; after stop they are
// dropped.
void IndicatorCollector::exchange_recorded(const std::string& target_name, std::string png) {
  core_->enqueue(Core::Job{false, target_name, std::move(png)});
}

// Final, and does not wait: a running job goes on to its end, and the thread leaves its loop
// afterwards.
void IndicatorCollector::stop() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopped = true;
  }
  core_->changed.notify_all();
}

// True once no job is waiting or running, false when the timeout comes first. Jobs queued before
// start keep it waiting, as no thread takes them.
bool IndicatorCollector::wait_idle_for(std::chrono::duration<double> timeout) {
  std::unique_lock lock(core_->mutex);
  return core_->changed.wait_for(lock, timeout,
                                 [&] { return core_->jobs.empty() && !core_->busy; });
}

// This and scan_exchange below run on the caller's thread, past the queue: wait_idle_for does not
// count them, and exceptions that run_job would log reach the caller.
void IndicatorCollector::scan_history() { core_->scan_history(); }

void IndicatorCollector::scan_exchange(const std::string& target_name, const std::string& png) {
  core_->scan_exchange(target_name, png);
}

}  // namespace pemble
