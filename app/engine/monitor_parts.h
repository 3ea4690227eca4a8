#pragma once

#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/monitor.h"
#include "engine/retry_book.h"
#include "engine/status_board.h"
#include "storage/records.h"

namespace pemble {

class AiAdapter;
class LineAdapter;
class Repository;
class StopSignal;

struct ErrorInfo {
  std::string type;
  std::string message;
  bool timeout = false;
};

// Describes the exception being handled; call only inside a catch block.
ErrorInfo current_error();

// What the monitor works with, shared by its driver, its cycles, the exchange runner and the
// sources; the driver's core owns it, so a loop still finishing keeps it alive.
class MonitorParts {
 public:
  MonitorParts(std::shared_ptr<Repository> repository, std::shared_ptr<LineAdapter> line,
               std::shared_ptr<AiAdapter> ai, MonitorOptions options);

  // Seconds to wait before a reply: drawn between the settings' least and most delay.
  double reply_delay(const Settings& settings);
  // Waits that stop ends (the injected sleep function instead, where there is one): false when
  // the stop signal ended or followed the wait.
  bool interruptible_sleep(double seconds, const StopSignal& stop_signal) const;
  // Tells the rest of the program that an exchange was recorded (its failure is logged).
  void notify_exchange_committed(const std::string& target_name) const;

  const std::shared_ptr<Repository> repository;
  const std::shared_ptr<LineAdapter> line;
  const std::shared_ptr<AiAdapter> ai;
  const MonitorOptions options;
  StatusBoard board;
  // Owed targets and approved drafts' tries. Stop sets the stop signal and then forgets the owed
  // under this lock; a cycle settling a try checks the signal under it, so that a cycle still
  // finishing after stop owes nothing more.
  std::mutex retries_mutex;
  RetryBook retries;

 private:
  std::mutex random_mutex_;
  std::mt19937_64 random_;
};

// What a cycle does after a chat: goes on with its next chat, or ends, telling what it processed
// or, once stopped before any reply was under way, that it processed nothing.
enum class CycleFlow { go_on, end, end_stopped };

// What one cycle has done so far.
struct CycleState {
  const StopSignal& stop_signal;
  const std::vector<Target>& targets;
  double idle_needed = 0;  // seconds of the user's idleness before a chat is taken up
  bool processed_any = false;
  int matched_count = 0;
  std::set<std::string> handled = {};  // ids of the targets whose chat this cycle took up

  // The cycle's result when it ends with `flow`.
  bool result(CycleFlow flow) const;
};

}  // namespace pemble
