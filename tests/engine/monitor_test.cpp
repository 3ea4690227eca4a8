/*
 * Runs a MonitorController through monitoring cycles and checks four traces of each: the snapshot,
 * the calls the fake LINE and AI adapters recorded, the messages stored in a real database, and
 * the events in the diagnostics log. MonitorTest builds that set of parts anew for each test, and
 * ReviewModeTest swaps its repository for one that can fail on demand. Most tests call
 * start(false) and then run_cycle() themselves, with a sleep function that returns at once, so a
 * reply delay costs no time and its hook is the place to act in mid-cycle. A few tests start the
 * real loop thread and wait for log events before they go on. Adapter behaviour has to be set
 * after the fakes are created, because a fresh set replaces them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api/wire.h"
#include "base/diagnostics.h"
#include "catalog/catalog.h"
#include "catalog/catalog_personas.h"
#include "common/target_values.h"
#include "common/temp_dir.h"
#include "engine/monitor.h"
#include "engine/reply.h"
#include "fakes/fake_ai_adapter.h"
#include "fakes/fake_line_adapter.h"
#include "platform/facilities.h"
#include "platform/threads.h"
#include "platform/user_activity.h"
#include "storage/database.h"
#include "storage/repositories.h"
#include "storage/secret_store.h"
#include "support/text.h"
#include "support/time.h"

namespace pemble {
namespace {

using test::FakeAiAdapter;
using test::FakeLineAdapter;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Stored as both the minimum and the maximum delay, so the drawn delay can only be this value and
// tests may compare sleeps_ with it exactly. It is cast to a whole number of seconds for the
// settings, so it must stay whole.
constexpr double REPLY_DELAY = 20;

// Polls `done` for up to `limit`; true as soon as it holds.
bool eventually(const std::function<bool()>& done,
                std::chrono::seconds limit = std::chrono::seconds(10)) {
  // A steady clock keeps the limit right even if the machine's wall clock is set while a test
  // waits.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Asked once more after the deadline, so a condition that came true during the last 5 ms sleep
  // still counts, and a limit of zero still asks once.
  return done();
}

// A gate a fake adapter call can be held at until the test opens it.
class Gate {
 public:
  // Notes the arrival before blocking, so wait_reached() can tell that the call got here while it
  // is still held. Waiting on the condition variable gives the mutex back, which is what lets
  // open() and wait_reached() in.
  void wait() {
    std::unique_lock lock(mutex_);
    reached_ = true;
    // One condition variable serves two different conditions, so every waiter is woken and checks
    // its own; waking a single one could pick the thread that waits for the other condition.
    cv_.notify_all();
    cv_.wait(lock, [&] { return open_; });
  }
  // Opening is for good: open_ is not set back, so later calls to wait() pass straight through. A
  // test that holds the first close this way needs nothing more for the closes that follow.
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    cv_.notify_all();
  }
  // Gives up after the limit and returns false, so a call that is never made becomes a failed
  // assertion and not a hanging test. An arrival before this call is not lost, because the flag is
  // kept.
  bool wait_reached(std::chrono::seconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] { return reached_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  // Both flags are read and written under mutex_ and only go from false to true, so neither side
  // depends on which thread comes first.
  bool reached_ = false;
  bool open_ = false;
};

// The diagnostic events written to a log file, in order (exception details lines skipped).
std::vector<Json> read_events(const std::filesystem::path& log_path) {
  std::vector<Json> out;
  const std::string text = test::read_file(log_path);
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    // The last line may lack its newline, for instance when the loop thread is writing while the
    // test reads. It is then taken up to the end of the text, and begin moves past the size, which
    // ends the loop.
    if (end == std::string::npos) end = text.size();
    // With exceptions switched off, text that is not JSON gives a discarded value, which is no
    // object, so the check below drops stack lines and half-written lines without failing the
    // test.
    Json line = Json::parse(text.substr(begin, end - begin), nullptr, false);
    if (line.is_object() && line.contains("event")) out.push_back(std::move(line));
    begin = end + 1;
  }
  return out;
}

// Shared ground for the monitor tests: a temporary directory with a real database and log, two
// fakes, the recorded delays and a hand-moved clock. Controllers are made by the tests and take
// shared ownership of the repository and the fakes, so they must be made after fresh() to get the
// current ones.
class MonitorTest : public ::testing::Test {
 public:
  void SetUp() override { fresh(); }
  // Runs before the members are destroyed, while dir_ still exists, which log_path() needs.
  // Logging is switched off here so that it ends before the directory it writes to goes away.
  void TearDown() override { configure_diagnostics(log_path(), false); }

  // A new log, database and pair of fakes (scenario tables start each row from here).
  void fresh() {
    // On the first call there is no directory yet and log_path() would dereference a null pointer.
    // On later calls the old log is switched off while its directory is still there.
    if (dir_) configure_diagnostics(log_path(), false);
    // The repository was given the database, so both pointers are let go before dir_ is replaced;
    // otherwise the old database would still be held when its directory is removed.
    repository_.reset();
    database_.reset();
    dir_ = std::make_unique<test::TempDir>("pemble-monitor");
    configure_diagnostics(log_path(), true);
    database_ =
        std::make_shared<Database>(*dir_ / "pemble.db", std::make_shared<MemorySecretStore>());
    database_->migrate();
    repository_ = std::make_shared<Repository>(database_);
    // Only the fields set here are given; the rest of the settings stay as the new database has
    // them. The ten-second interval matters to the tests that run the real loop and check its
    // interval event.
    SettingsValues settings;
    settings.check_interval_seconds = 10;
    settings.reply_delay_min_seconds = static_cast<std::int64_t>(REPLY_DELAY);
    settings.reply_delay_max_seconds = static_cast<std::int64_t>(REPLY_DELAY);
    repository_->update_settings(settings);
    // New fakes start with empty call lists and their standard answers. Anything a test set on the
    // earlier line_ or ai_ is gone, which is why scenario loops call fresh() first and adjust the
    // fakes afterwards.
    line_ = std::make_shared<FakeLineAdapter>();
    ai_ = std::make_shared<FakeAiAdapter>();
    sleeps_.clear();
    // Hooks from an earlier row often capture that row's locals by reference, so one left in place
    // would be called with dangling references. Note that desk_ and activity_ are not reset here:
    // rows that need a fresh desk assign it themselves.
    on_sleep_ = nullptr;
    callbacks_ = 0;
    callback_throws_ = false;
  }
  std::filesystem::path log_path() const { return *dir_ / "logs" / "pemble.log"; }

  // Stores a target with the first base persona. With reply_enabled false it exists in the
  // database but does not count as something to monitor, which the refusal and snapshot tests rely
  // on.
  Target add_target(const std::string& name, bool reply_enabled = true) {
    return repository_->create_target(
        test::target_values_for(name, base_personas().front().id, reply_enabled));
  }

  // By default delays are recorded and return at once. With inject_sleep false the function stays
  // empty and the controller waits in its own way, which is needed where a test checks that stop()
  // cuts a wait short.
  std::unique_ptr<MonitorController> make_controller(bool inject_sleep = true,
                                                     bool automation_allowed = true,
                                                     bool region_blocked = false) {
    MonitorController::SleepFunction sleep;
    if (inject_sleep) {
      sleep = [this](double seconds) {
        // Recorded before the hook runs, so a hook can count delays by sleeps_.size(): during the
        // second delay it reads 2. The vector has no lock, so read it only when no other thread
        // can be running a cycle.
        sleeps_.push_back(seconds);
        if (on_sleep_) on_sleep_(seconds);
      };
    }
    return std::make_unique<MonitorController>(
        repository_, line_, ai_,
        MonitorOptions{.sleep = sleep,
                       .automation_allowed = automation_allowed,
                       .region_blocked = region_blocked,
                       .on_exchange_committed = [this] {
                         // Counted before it throws, so a failing callback still shows up as
                         // having been called, and the count can be compared with the number of
                         // recorded exchanges in either case.
                         ++callbacks_;
                         if (callback_throws_) throw std::runtime_error("reporter down");
                       }});
  }

  // A monitor that yields to the user at desk_ (idle-time setting `idle_seconds`).
  std::unique_ptr<MonitorController> make_yielding_controller(std::int64_t idle_seconds) {
    // Changes this one setting and leaves the others as they were, so the fixed reply delay from
    // fresh() still applies. It is written to the repository because the idle time is a stored
    // setting and not one of the controller's options.
    repository_->update_settings({.idle_seconds_before_acting = idle_seconds});
    // Both functions read desk_ at the moment they are called, so a test moves time and input by
    // changing desk_ and the controller sees it at its next question. No real clock or real input
    // is involved.
    activity_ = std::make_shared<UserActivity>([this] { return desk_.idle(); },
                                               [this] { return desk_.now; });
    auto sleep = [this](double seconds) {
      sleeps_.push_back(seconds);
      if (on_sleep_) on_sleep_(seconds);
    };
    return std::make_unique<MonitorController>(
        repository_, line_, ai_, MonitorOptions{.sleep = sleep, .user_activity = activity_});
  }

  // Reads the whole file at each call, so a list fetched earlier does not grow; ask again after
  // every step whose events matter.
  std::vector<Json> events() const { return read_events(log_path()); }
  std::vector<Json> events_named(const std::string& name) const {
    std::vector<Json> out;
    // The list returned by events() lives until the loop ends, so its elements can be moved out
    // instead of copied.
    for (Json& event : events()) {
      if (event["event"] == name) out.push_back(std::move(event));
    }
    return out;
  }
  // "target reason" for every close the monitor began.
  std::vector<std::string> close_reasons() const {
    std::vector<std::string> out;
    // Taken from the log and not from the adapter calls, because the reason for a close is only
    // logged. A close that is tried twice therefore gives two entries, which may carry different
    // reasons.
    for (const Json& event : events_named("chat_close_started")) {
      out.push_back(event["target"].get<std::string>() + " " + event["reason"].get<std::string>());
    }
    return out;
  }
  // "role: content" of every stored message of the target.
  std::vector<std::string> history(const Target& target) const {
    std::vector<std::string> out;
    for (const Message& message : repository_->list_messages(target.id)) {
      out.push_back(to_string(message.role) + ": " + message.content);
    }
    return out;
  }

  // Declared first and so destroyed last: the database and repository below are released before
  // the directory that holds their files is removed.
  std::unique_ptr<test::TempDir> dir_;
  std::shared_ptr<Database> database_;
  std::shared_ptr<Repository> repository_;
  std::shared_ptr<FakeLineAdapter> line_;
  std::shared_ptr<FakeAiAdapter> ai_;
  std::vector<double> sleeps_;
  std::function<void(double)> on_sleep_;
  int callbacks_ = 0;
  bool callback_throws_ = false;

  // The desktop's idle time as the platform reports it: the time since the last input event.
  struct Desk {
    // Starts one hour in, so that going back ten minutes for the last input stays well above zero.
    // It must be declared before last_input, whose starting value is computed from it. A new desk
    // thus reports 600 seconds of idleness, more than any idle setting used here.
    UserActivity::TimePoint now = UserActivity::TimePoint(std::chrono::hours(1));
    UserActivity::TimePoint last_input = now - std::chrono::minutes(10);
    bool known = true;
    // Moves the clock only, so idleness grows by the same amount. For example user_input()
    // followed by pass(5 s) gives an idle time of 5, and another pass(20 s) gives 25.
    void pass(std::chrono::duration<double> time) {
      now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(time);
    }
    void user_input() { last_input = now; }
    std::optional<double> idle() const {
      // Stands for a platform that cannot report idle time. That is different from an idle time of
      // zero, which means the user is active right now.
      if (!known) return std::nullopt;
      return std::chrono::duration<double>(now - last_input).count();
    }
  };
  Desk desk_;
  // Kept so that a test can ask the same object that the controller uses, as the idle test does
  // from inside a scan.
  std::shared_ptr<UserActivity> activity_;
};

// Names are compared in normalized form. An equal key wins at once; otherwise a target matches if
// either name contains the other, but only when exactly one target does. "Ali" is part of both
// "alice" and "alicia", so it gives nothing, while "Smith" is part of one target only and finds
// it.
TEST(MatchUnreadTargetTest, ExactKeyFirstThenTheSingleContainingCandidate) {
  struct Case {
    const char* name;
    std::string contact;
    std::vector<std::string> targets;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"exact key wins over containment", "alice", {"Alice Smith", "Alice"}, "Alice"},
      {"white space and case folded",
       "  ALICE \t  SMITH ",
       {"Alice", "alice smith"},
       "alice smith"},
      {"full case folding", "STRASSE", {"Straße"}, "Straße"},
      {"two candidates give nothing", "Ali", {"Alice", "Alicia"}, std::nullopt},
      {"contact containing the target", "Alice Smith 2", {"Alice Smith"}, "Alice Smith"},
      {"target containing the contact", "Smith", {"Alice Smith", "Bob"}, "Alice Smith"},
      {"no candidate", "Carol", {"Alice", "Bob"}, std::nullopt},
      {"blank contact matches nothing", "   ", {"Alice"}, std::nullopt},
      {"no targets", "Alice", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Target> targets;
    for (const std::string& name : c.targets) {
      Target target;
      target.id = "target-" + name;
      target.name = name;
      // These targets do not come from the repository, so the key that matching compares has to be
      // filled in here.
      target.name_key = normalized_name(name);
      targets.push_back(target);
    }
    const std::optional<Target> match = match_unread_target(UnreadContact{3, c.contact}, targets);
    // Stops here when only one side has a value, so the wanted name below is dereferenced only
    // where there is one.
    ASSERT_EQ(match.has_value(), c.want.has_value());
    if (match) {
      EXPECT_EQ(match->name, *c.want);
    }
  }
}

// Each row is one cycle on a fresh set of parts: the unread contacts go in, and the row states the
// result, the final snapshot, the exact adapter calls, the closes with their reasons, the stored
// messages, and what a user would have seen while the last chat was being closed. The call lists
// are compared in full and in order, so one additional call fails the row.
TEST_F(MonitorTest, CycleScenarios) {
  struct Case {
    const char* name;
    std::vector<std::string> targets;
    std::vector<UnreadContact> unread;
    // Adjusts the fakes; gets the controller so that a fake can stop it mid-cycle.
    std::function<void(MonitorTest&, MonitorController&)> setup;
    // True exactly in the rows where at least one exchange was stored, even if a later contact
    // failed or monitoring was stopped afterwards.
    bool want_result;
    std::string want_status;
    std::string want_message;
    // Calls made by the cycle alone; those made by start() are cleared beforehand.
    std::vector<std::string> want_calls;
    std::vector<std::string> want_closes;
    // Messages stored afterwards, per target of `targets`, in order.
    std::vector<std::vector<std::string>> want_history;
    // Status and message as seen from the last close_chat call, when there is one.
    std::string want_status_at_close = "";
    // The stage named by the target_processing_failed event. Without a value, no such event may
    // appear, as in the row where sending returns false: that is a failure, but not an exception.
    std::optional<std::string> want_failed_stage = std::nullopt;
    bool want_alert = false;
  };
  // Gives a target with no messages an entry of its own. The histories are matched to the targets
  // by position, so leaving one out would shift the others.
  const std::vector<std::string> no_messages;
  const std::vector<std::string> alice_answered = {"scammer: summary from Alice",
                                                   "assistant: reply to Alice"};
  const std::vector<std::string> bob_answered = {"scammer: summary from Bob",
                                                 "assistant: reply to Bob"};
  const std::vector<std::string> carol_answered = {"scammer: summary from Carol",
                                                   "assistant: reply to Carol"};
  // The full path of one answered chat. The capture is released as soon as the model has answered,
  // before the delay and the send, so no later step can depend on the screenshot file.
  const std::vector<std::string> alice_exchange = {"close_other_chat_windows",
                                                   "unread_contacts",
                                                   "open_chat 0 Alice",
                                                   "capture_visible_chat Alice",
                                                   "release_chat_capture /captures/Alice.png",
                                                   "send_message Alice reply to Alice",
                                                   "close_chat Alice"};

  const Case cases[] = {
      {.name = "no reply-enabled target",
       .targets = {},
       .unread = {{0, "Alice"}},
       .setup = nullptr,
       .want_result = false,
       .want_status = "waiting",
       .want_message = "no_enabled_targets",
       .want_calls = {},
       .want_closes = {},
       .want_history = {}},
      {.name = "chat-list scan failed",
       .targets = {"Alice"},
       .unread = {},
       .setup =
           [](MonitorTest& t, MonitorController&) {
             // An unreadable list ends the cycle before any chat is opened. The status stays
             // "error" after the cycle, with the fixed prefix followed by the text of the
             // exception.
             t.line_->unread_contacts_result = []() -> std::vector<UnreadContact> {
               throw std::runtime_error("screen unreadable");
             };
           },
       .want_result = false,
       .want_status = "error",
       .want_message = "unread_scan_failed: screen unreadable",
       .want_calls = {"close_other_chat_windows", "unread_contacts"},
       .want_closes = {},
       .want_history = {no_messages}},
      {.name = "the display scale cannot be told: said in words, nothing opened",
       .targets = {"Alice"},
       .unread = {},
       .setup =
           [](MonitorTest& t, MonitorController&) {
             // This exception type gets a status of its own, and its text is shown without the
             // scan-failure prefix used in the row above.
             t.line_->unread_contacts_result = []() -> std::vector<UnreadContact> {
               throw DisplayScaleError("display_scale_mismatch: window 150%, image 100%");
             };
           },
       .want_result = false,
       .want_status = "display_scale_unknown",
       .want_message = "display_scale_mismatch: window 150%, image 100%",
       .want_calls = {"close_other_chat_windows", "unread_contacts"},
       .want_closes = {},
       .want_history = {no_messages}},
      {.name = "only unmatched contacts, a failing clean-up goes on",
       .targets = {"Alice"},
       .unread = {{0, "Bob"}, {1, "Carol"}},
       .setup =
           [](MonitorTest& t, MonitorController&) {
             // Closing other windows is only preparation, so its failure must not keep the scan
             // from running: the row ends as it would with a successful clean-up.
             t.line_->close_other_chat_windows_result = []() -> bool {
               throw std::runtime_error("no windows");
             };
           },
       .want_result = false,
       .want_status = "waiting",
       .want_message = "no_matching_unread",
       .want_calls = {"close_other_chat_windows", "unread_contacts"},
       .want_closes = {},
       .want_history = {no_messages}},
      {.name = "two matched, the unmatched one between them does not prepare",
       .targets = {"Alice", "Bob"},
       .unread = {{0, "alice"}, {1, "Zed"}, {2, "BOB"}},
       .setup = nullptr,
       .want_result = true,
       .want_status = "monitoring",
       .want_message = "",
       .want_calls = {"close_other_chat_windows", "unread_contacts", "open_chat 0 alice",
                      "capture_visible_chat Alice", "release_chat_capture /captures/Alice.png",
                      "send_message Alice reply to Alice", "close_chat Alice", "prepare_next_chat",
                      "open_chat 2 BOB", "capture_visible_chat Bob",
                      "release_chat_capture /captures/Bob.png", "send_message Bob reply to Bob",
                      "close_chat Bob"},
       .want_closes = {"Alice exchange_completed", "Bob exchange_completed"},
       .want_history = {alice_answered, bob_answered},
       .want_status_at_close = "processing"},
      {.name = "prepare false skips that contact, the next matched one prepares again",
       .targets = {"Alice", "Bob", "Carol"},
       .unread = {{0, "Alice"}, {1, "Bob"}, {2, "Carol"}},
       .setup =
           [](MonitorTest& t, MonitorController&) {
             // The counter is shared because the stored function outlives this setup function. The
             // first call, made for Bob, returns false and the second, for Carol, returns true.
             // Bob is therefore not opened at all, and prepare_next_chat appears twice in a row in
             // the calls.
             auto prepared = std::make_shared<int>(0);
             t.line_->prepare_next_chat_result = [prepared] { return ++*prepared > 1; };
           },
       .want_result = true,
       .want_status = "monitoring",
       .want_message = "",
       .want_calls = {"close_other_chat_windows", "unread_contacts", "open_chat 0 Alice",
                      "capture_visible_chat Alice", "release_chat_capture /captures/Alice.png",
                      "send_message Alice reply to Alice", "close_chat Alice", "prepare_next_chat",
                      "prepare_next_chat", "open_chat 2 Carol", "capture_visible_chat Carol",
                      "release_chat_capture /captures/Carol.png",
                      "send_message Carol reply to Carol", "close_chat Carol"},
       .want_closes = {"Alice exchange_completed", "Carol exchange_completed"},
       .want_history = {alice_answered, no_messages, carol_answered},
       .want_status_at_close = "processing"},
      {.name = "open false closes nothing and the cycle goes on",
       .targets = {"Alice", "Bob"},
       .unread = {{0, "Alice"}, {1, "Bob"}},
       .setup =
           [](MonitorTest& t, MonitorController&) {
             // Alice's chat did not open, so there is nothing to close for her, yet the chat list
             // is still prepared before Bob, since an attempt on an earlier contact has been made.
             t.line_->open_chat_result = [](const UnreadContact& contact) {
               return contact.name != "Alice";
             };
           },
       .want_result = true,
       .want_status = "monitoring",
       .want_message = "",
       .want_calls = {"close_other_chat_windows", "unread_contacts", "open_chat 0 Alice",
                      "prepare_next_chat", "open_chat 1 Bob", "capture_visible_chat Bob",
                      "release_chat_capture /captures/Bob.png", "send_message Bob reply to Bob",
                      "close_chat Bob"},
       .want_closes = {"Bob exchange_completed"},
       .want_history = {no_messages, bob_answered},
       .want_status_at_close = "processing"},
      {.name = "open false alone ends waiting",
       .targets = {"Alice"},
       .unread = {{0, "Alice"}},
       .setup =
           [](MonitorTest& t, MonitorController&) {
             // When the only match cannot be opened, the cycle ends with the same status as if
             // nobody had matched.
             t.line_->open_chat_result = [](const UnreadContact&) { return false; };
           },
       .want_result = false,
       .want_status = "waiting",
       .want_message = "no_matching_unread",
       .want_calls = {"close_other_chat_windows", "unread_contacts", "open_chat 0 Alice"},
       .want_closes = {},
       .want_history = {no_messages}},
      {.name = "send false closes and records nothing",
       .targets = {"Alice"},
       .unread = {{0, "Alice"}},
       .setup =
           [](MonitorTest& t, MonitorController&) {
             // The error is in view only while the chat is being closed; the end of the cycle
             // replaces it with "waiting". That is why this row needs the status seen at the close
             // as well as the final one.
             t.line_->send_message_result = [](const std::string&, const std::string&) {
               return false;
             };
           },
       .want_result = false,
       .want_status = "waiting",
       .want_message = "no_matching_unread",
       .want_calls = alice_exchange,
       .want_closes = {"Alice message_send_failed"},
       .want_history = {no_messages},
       .want_status_at_close = "error send_failed"},
      {.name = "AI time-out discards the capture, raises the alert and closes",
       .targets = {"Alice"},
       .unread = {{0, "Alice"}},
       .setup =
           [](MonitorTest& t, MonitorController&) {
             // The capture is released although the model gave no answer, so a time-out leaves no
             // screenshot behind. The alert outlives the error status, which has already turned to
             // "waiting" when the cycle ends.
             t.ai_->reply = [](const FakeAiAdapter::Call&) -> ReplyDecision {
               throw AiTimeoutError("AI request timed out");
             };
           },
       .want_result = false,
       .want_status = "waiting",
       .want_message = "no_matching_unread",
       .want_calls = {"close_other_chat_windows", "unread_contacts", "open_chat 0 Alice",
                      "capture_visible_chat Alice", "release_chat_capture /captures/Alice.png",
                      "close_chat Alice"},
       .want_closes = {"Alice processing_failed"},
       .want_history = {no_messages},
       .want_status_at_close = "error processing_failed: AI request timed out",
       .want_failed_stage = "ai_request",
       .want_alert = true},
      {.name = "a failing capture ends the target in its stage",
       .targets = {"Alice"},
       .unread = {{0, "Alice"}},
       .setup =
           [](MonitorTest& t, MonitorController&) {
             // No path was returned, so no release call may follow. The chat had opened, however,
             // and so it must still be closed.
             t.line_->capture_visible_chat_result = [](const std::string&) -> std::string {
               throw std::runtime_error("capture failed");
             };
           },
       .want_result = false,
       .want_status = "waiting",
       .want_message = "no_matching_unread",
       .want_calls = {"close_other_chat_windows", "unread_contacts", "open_chat 0 Alice",
                      "capture_visible_chat Alice", "close_chat Alice"},
       .want_closes = {"Alice processing_failed"},
       .want_history = {no_messages},
       .want_status_at_close = "error processing_failed: capture failed",
       .want_failed_stage = "screenshot_capture"},
      {.name = "stop during the delay sends nothing and returns the earlier answer",
       .targets = {"Alice", "Bob"},
       .unread = {{0, "Alice"}, {1, "Bob"}},
       .setup =
           [](MonitorTest& t, MonitorController& monitor) {
             t.on_sleep_ = [&t, &monitor](double) {
               // The size is 1 during Alice's delay and 2 during Bob's. Alice's answer therefore
               // stands and makes the result true, while Bob's chat is closed with nothing sent or
               // stored.
               if (t.sleeps_.size() == 2) monitor.stop();
             };
           },
       .want_result = true,
       .want_status = "stopped",
       .want_message = "",
       .want_calls = {"close_other_chat_windows", "unread_contacts", "open_chat 0 Alice",
                      "capture_visible_chat Alice", "release_chat_capture /captures/Alice.png",
                      "send_message Alice reply to Alice", "close_chat Alice", "prepare_next_chat",
                      "open_chat 1 Bob", "capture_visible_chat Bob",
                      "release_chat_capture /captures/Bob.png", "close_chat Bob"},
       .want_closes = {"Alice exchange_completed", "Bob stop_during_reply_delay"},
       .want_history = {alice_answered, no_messages},
       .want_status_at_close = "stopped"},
      {.name = "stop during the AI request closes after discarding",
       .targets = {"Alice"},
       .unread = {{0, "Alice"}},
       .setup =
           [](MonitorTest& t, MonitorController& monitor) {
             t.ai_->reply = [&monitor](const FakeAiAdapter::Call&) {
               // The stop comes while the model is working. Its answer still arrives, but it is
               // thrown away before the delay begins, and the close names that point.
               monitor.stop();
               return ReplyDecision("hello", "hi");
             };
           },
       .want_result = false,
       .want_status = "stopped",
       .want_message = "",
       .want_calls = {"close_other_chat_windows", "unread_contacts", "open_chat 0 Alice",
                      "capture_visible_chat Alice", "release_chat_capture /captures/Alice.png",
                      "close_chat Alice"},
       .want_closes = {"Alice stop_after_ai_request"},
       .want_history = {no_messages},
       .want_status_at_close = "stopped"},
      {.name = "stop after the last check keeps the exchange and the stopped status",
       .targets = {"Alice"},
       .unread = {{0, "Alice"}},
       .setup =
           [](MonitorTest& t, MonitorController& monitor) {
             t.line_->send_message_result = [&monitor](const std::string&, const std::string&) {
               // At this moment the message has already gone out, so it must be recorded in spite
               // of the stop. The end of the cycle must not turn "stopped" back into "monitoring".
               monitor.stop();
               return true;
             };
           },
       .want_result = true,
       .want_status = "stopped",
       .want_message = "",
       .want_calls = alice_exchange,
       .want_closes = {"Alice exchange_completed"},
       .want_history = {alice_answered},
       .want_status_at_close = "stopped"},
      {.name = "close raising after a recorded exchange keeps it and retries the close",
       .targets = {"Alice"},
       .unread = {{0, "Alice"}},
       .setup =
           [](MonitorTest& t, MonitorController&) {
             auto closes = std::make_shared<int>(0);
             t.line_->close_chat_result = [closes](const std::string&) -> bool {
               // The first close throws and the second succeeds. The exchange was stored before
               // the first close, so it counts as answered; the failure only adds a second close
               // with another reason.
               if (++*closes == 1) throw std::runtime_error("window gone");
               return true;
             };
           },
       .want_result = true,
       .want_status = "monitoring",
       .want_message = "",
       .want_calls = {"close_other_chat_windows", "unread_contacts", "open_chat 0 Alice",
                      "capture_visible_chat Alice", "release_chat_capture /captures/Alice.png",
                      "send_message Alice reply to Alice", "close_chat Alice", "close_chat Alice"},
       .want_closes = {"Alice exchange_completed", "Alice processing_failed"},
       .want_history = {alice_answered},
       .want_status_at_close = "error processing_failed: window gone",
       .want_failed_stage = "chat_close"},
      {.name = "a failing exchange callback changes nothing",
       .targets = {"Alice"},
       .unread = {{0, "Alice"}},
       .setup = [](MonitorTest& t, MonitorController&) { t.callback_throws_ = true; },
       .want_result = true,
       .want_status = "monitoring",
       .want_message = "",
       .want_calls = {"close_other_chat_windows", "unread_contacts", "open_chat 0 Alice",
                      "capture_visible_chat Alice", "release_chat_capture /captures/Alice.png",
                      "send_message Alice reply to Alice", "close_chat Alice"},
       .want_closes = {"Alice exchange_completed"},
       .want_history = {alice_answered},
       .want_status_at_close = "processing"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    std::vector<Target> targets;
    // Created in the order of the row's names, which is also the order of its histories.
    for (const std::string& name : c.targets) targets.push_back(add_target(name));
    line_->set_unread(c.unread);
    auto monitor = make_controller();
    // Runs after the controller exists, because some rows stop it from inside a fake.
    if (c.setup) c.setup(*this, *monitor);
    std::vector<std::string> status_at_close;
    // The row's own close behaviour, or the fake's standard one, is kept and called by the wrapper
    // below. This has to come after setup, which would otherwise overwrite the wrapper.
    auto close = line_->close_chat_result;
    line_->close_chat_result = [&](const std::string& name) {
      const MonitorSnapshot seen = monitor->snapshot();
      // Read while the chat is still being closed, before the end of the cycle replaces the
      // status. The message is added after a space only when there is one, so "processing" stands
      // alone and a failure reads "error send_failed".
      status_at_close.push_back(seen.message.empty() ? to_string(seen.status)
                                                     : to_string(seen.status) + " " + seen.message);
      return close(name);
    };
    // With no target start() would refuse, so that row runs its cycle without it; run_cycle() does
    // not need monitoring to be switched on.
    if (!c.targets.empty()) {
      ASSERT_TRUE(monitor->start(false));
      // start() asks the adapter for the main window. That call is dropped so that the list holds
      // the cycle's calls only.
      line_->clear_calls();
    }

    EXPECT_EQ(monitor->run_cycle(), c.want_result);

    const MonitorSnapshot after = monitor->snapshot();
    EXPECT_EQ(to_string(after.status), c.want_status);
    EXPECT_EQ(after.message, c.want_message);
    EXPECT_EQ(after.current_target, std::nullopt);
    EXPECT_EQ(after.ai_timeout_alert, c.want_alert);
    EXPECT_THAT(line_->calls(), ElementsAreArray(c.want_calls));
    std::optional<std::string> failed_stage;
    // Keeps the stage of the last such event, and no value when there is none.
    for (const Json& event : events_named("target_processing_failed"))
      failed_stage = event["stage"];
    EXPECT_THAT(close_reasons(), ElementsAreArray(c.want_closes));
    EXPECT_EQ(failed_stage, c.want_failed_stage);
    // Ends the row if a history is missing, since the loop below uses one index for both lists.
    ASSERT_EQ(targets.size(), c.want_history.size());
    for (std::size_t i = 0; i < targets.size(); ++i) {
      SCOPED_TRACE(targets[i].name);
      EXPECT_THAT(history(targets[i]), ElementsAreArray(c.want_history[i]));
      // One round trip is two stored messages, the incoming summary and the reply: a history of 2
      // gives 1 and an empty one gives 0.
      EXPECT_EQ(repository_->get_target(targets[i].id).round_trips,
                static_cast<std::int64_t>(c.want_history[i].size() / 2));
    }
    // An empty string means that the row makes no claim, either because it closes no chat or
    // because only other things matter. With a retried close, the last one is compared.
    if (!c.want_status_at_close.empty()) {
      ASSERT_FALSE(status_at_close.empty());
      EXPECT_EQ(status_at_close.back(), c.want_status_at_close);
    }
    std::size_t answered = 0;
    for (const auto& h : c.want_history) answered += h.empty() ? 0 : 1;
    // The callback runs once per stored exchange, so the count equals the number of targets with a
    // history. That holds for the row whose callback throws too, because it counts first.
    EXPECT_EQ(callbacks_, static_cast<int>(answered));
  }
}

// Checks what is handed to the model for a long conversation: the stored target, the path of the
// capture, the current settings, only the newest 20 messages, and the true total next to them.
TEST_F(MonitorTest, TheAiGetsTheListedTargetTheLatestTwentyMessagesAndTheCount) {
  const Target alice = add_target("Alice");
  for (int i = 1; i <= 25; ++i) {
    // Odd numbers come from the other side and even ones are replies, so 25 messages end on an
    // incoming one. The newest 20 of them are numbers 6 to 25.
    repository_->add_message(alice.id, i % 2 ? MessageRole::scammer : MessageRole::assistant,
                             "message " + std::to_string(i));
  }
  line_->set_unread({{4, "Alice"}});
  // Read before the cycle, because the exchange raises the target's count of round trips and a
  // copy read later would no longer equal what the model was given.
  const Target listed = repository_->list_monitor_targets().at(0);
  auto monitor = make_controller();

  ASSERT_TRUE(monitor->run_cycle());

  const auto calls = ai_->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].target, listed);
  EXPECT_EQ(calls[0].screenshot_path, "/captures/Alice.png");
  ASSERT_EQ(calls[0].history.size(), 20u);
  EXPECT_EQ(calls[0].history.front().content, "message 6");
  EXPECT_EQ(calls[0].history.back().content, "message 25");
  // The total counts all stored messages and is not capped at 20, so the model side can tell that
  // older messages were left out.
  EXPECT_EQ(calls[0].total_messages, 25);
  EXPECT_EQ(calls[0].settings, repository_->get_settings());
  EXPECT_THAT(sleeps_, ElementsAre(REPLY_DELAY));

  const auto started = events_named("ai_request_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0]["target"], "Alice");
  EXPECT_EQ(started[0]["history_count"], 20);
  EXPECT_EQ(started[0]["total_messages"], 25);
  const auto scanned = events_named("unread_scan_succeeded");
  ASSERT_EQ(scanned.size(), 1u);
  EXPECT_EQ(scanned[0]["contact_count"], 1);
  EXPECT_EQ(scanned[0]["contacts"], Json::array({"Alice"}));
  // The 25 from before plus the summary and the reply of this exchange.
  EXPECT_EQ(repository_->list_messages(alice.id).size(), 27u);
}

TEST_F(MonitorTest, TheReplyDelayIsDrawnBetweenTheTwoSettings) {
  SettingsValues settings;
  settings.reply_delay_min_seconds = 15;
  settings.reply_delay_max_seconds = 45;
  repository_->update_settings(settings);
  add_target("Alice");
  line_->set_unread({{0, "Alice"}});
  auto monitor = make_controller();
  // The fake goes on listing Alice as unread, so each of the eight cycles answers her again and
  // draws a new delay.
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(monitor->run_cycle());
  ASSERT_EQ(sleeps_.size(), 8u);
  for (double seconds : sleeps_) {
    EXPECT_GE(seconds, 15.0);
    EXPECT_LE(seconds, 45.0);
  }
  // The bounds alone would accept a fixed value between them; this shows that the delay is drawn
  // each time.
  EXPECT_NE(sleeps_.front(), sleeps_.back());
  const auto delays = events_named("reply_delay_started");
  ASSERT_EQ(delays.size(), 8u);
  // The logged delay has to be the value that was really waited, and not a second draw.
  EXPECT_DOUBLE_EQ(delays[0]["seconds"].get<double>(), sleeps_[0]);
}

// In the rows that fix the order, the later conditions are unmet as well. The region row, for
// instance, also lacks permission, a window and an enabled target, so its result can only come
// from the region being checked first.
TEST_F(MonitorTest, StartRefusalsComeInTheirOrder) {
  struct Case {
    const char* name;
    bool region_blocked;
    bool automation_allowed;
    std::function<bool()> window;
    bool with_target;
    std::string want_status;
    std::string want_message;
    std::string want_reason;
    bool want_window_asked;
    bool credential = true;
  };
  const auto no_window = [] { return false; };
  const auto window = [] { return true; };
  // A check that throws is shown to the user like a missing window, while the log keeps a reason
  // of its own together with the type and text of the error.
  const auto failing_window = []() -> bool { throw std::runtime_error("enumeration failed"); };
  // This exception is told apart from other failures of the same check, because looking for a LINE
  // window makes no sense without a display.
  const auto no_display = []() -> bool { throw NoDisplayError("cannot open the X display"); };
  const Case cases[] = {
      {.name = "region first",
       .region_blocked = true,
       .automation_allowed = false,
       .window = no_window,
       .with_target = false,
       .want_status = "region_blocked",
       .want_message = "region_blocked",
       .want_reason = "region_blocked",
       .want_window_asked = false},
      {.name = "permissions second",
       .region_blocked = false,
       .automation_allowed = false,
       .window = no_window,
       .with_target = false,
       .want_status = "permission_required",
       .want_message = "macos_permissions_required",
       .want_reason = "macos_permissions_required",
       .want_window_asked = false},
      {.name = "window third",
       .region_blocked = false,
       .automation_allowed = true,
       .window = no_window,
       .with_target = false,
       .want_status = "line_window_required",
       .want_message = "line_main_window_not_found",
       .want_reason = "line_main_window_not_found",
       .want_window_asked = true},
      {.name = "a failing window check counts as missing",
       .region_blocked = false,
       .automation_allowed = true,
       .window = failing_window,
       .with_target = true,
       .want_status = "line_window_required",
       .want_message = "line_main_window_not_found",
       .want_reason = "line_main_window_check_failed",
       .want_window_asked = true},
      {.name = "no display is its own refusal, not a missing window",
       .region_blocked = false,
       .automation_allowed = true,
       .window = no_display,
       .with_target = true,
       .want_status = "display_required",
       .want_message = "no_display",
       .want_reason = "no_display",
       .want_window_asked = true},
      {.name = "a missing AI credential after the window",
       .region_blocked = false,
       .automation_allowed = true,
       .window = window,
       .with_target = false,
       .want_status = "ai_credential_required",
       .want_message = "ai_credential_missing",
       .want_reason = "ai_credential_missing",
       .want_window_asked = true,
       .credential = false},
      {.name = "targets last",
       .region_blocked = false,
       .automation_allowed = true,
       .window = window,
       .with_target = false,
       .want_status = "target_required",
       .want_message = "no_enabled_targets",
       .want_reason = "no_enabled_targets",
       .want_window_asked = true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    line_->main_window_exists_result = c.window;
    if (c.with_target) add_target("Alice");
    // A switched-off target is present in every row, so the last refusal is about having no
    // enabled target and not about an empty table.
    add_target("Disabled", false);
    ai_->credential = c.credential;
    auto monitor = make_controller(true, c.automation_allowed, c.region_blocked);

    EXPECT_FALSE(monitor->start());

    const MonitorSnapshot seen = monitor->snapshot();
    EXPECT_FALSE(seen.enabled);
    EXPECT_EQ(to_string(seen.status), c.want_status);
    EXPECT_EQ(seen.message, c.want_message);
    // The window is asked for once when the region and permission checks pass, and not at all when
    // one of them refuses.
    EXPECT_EQ(line_->count("main_window_exists"), c.want_window_asked ? 1u : 0u);
    // With no time allowed, true means that there is no loop to wait for: a refused start must not
    // leave one running.
    EXPECT_TRUE(monitor->join_loop_for(std::chrono::seconds(0)));
    std::optional<Json> rejected;
    for (const Json& event : events_named("monitor_start_rejected")) rejected = event;
    // Stops here when no refusal was logged, because the lines below dereference the event.
    ASSERT_TRUE(rejected.has_value());
    EXPECT_EQ((*rejected)["reason"], c.want_reason);
    if (c.want_reason == "line_main_window_check_failed") {
      EXPECT_EQ((*rejected)["error_type"], "runtime_error");
      EXPECT_EQ((*rejected)["error"], "enumeration failed");
    }
  }
}

// The first cycle opens Alice's chat, which clears her unread mark, so after a failure no later
// scan would bring her back. The controller therefore remembers the reply as owed and looks for
// her row by name in chat_rows. The first attempt counts as one of the three, so at most two
// searches follow.
TEST_F(MonitorTest, AFailedExchangeIsOwedAndTriedAgainByNameAtMostThreeTimesInAll) {
  struct Case {
    const char* name;
    // How try n (counting from 1) of the model answers: false fails it.
    std::function<bool(int)> model_answers;
    // What chat_rows shows (Alice's row, read, between the user's own contacts).
    std::vector<UnreadContact> rows;
    // Opening fails before the message is marked read. The unread mark would bring the chat back
    // by itself, so nothing is owed and chat_rows is never asked.
    bool open_fails_first = false;
    // Stops and restarts after the first failure, which has to clear both the owed reply and the
    // failure on display.
    bool stop_after_first = false;
    int want_model_calls;
    // One search per later try. In the row where Alice's entry is gone, one model call and two
    // empty searches together make up the three tries.
    int want_row_reads;
    bool want_answered;
    bool want_failure_kept;
  };
  // The row numbers are neither sorted nor equal to the positions in this list, and Alice now has
  // number 3 where the scan gave 2. Only the number found together with the name opens the right
  // chat.
  const std::vector<UnreadContact> alice_read = {{5, "Zed"}, {3, "Alice"}, {1, "Mum"}};
  const Case cases[] = {
      {.name = "two failures then an answer",
       .model_answers = [](int n) { return n == 3; },
       .rows = alice_read,
       .open_fails_first = false,
       .stop_after_first = false,
       .want_model_calls = 3,
       .want_row_reads = 2,
       .want_answered = true,
       .want_failure_kept = false},
      {.name = "three failures: given up, the failure stays",
       .model_answers = [](int) { return false; },
       .rows = alice_read,
       .open_fails_first = false,
       .stop_after_first = false,
       .want_model_calls = 3,
       .want_row_reads = 2,
       .want_answered = false,
       .want_failure_kept = true},
      {.name = "a row that is no longer there counts as a try",
       .model_answers = [](int) { return false; },
       .rows = {{1, "Mum"}},
       .open_fails_first = false,
       .stop_after_first = false,
       .want_model_calls = 1,
       .want_row_reads = 2,
       .want_answered = false,
       .want_failure_kept = true},
      {.name = "nothing owed when the chat never opened",
       .model_answers = [](int) { return true; },
       .rows = alice_read,
       .open_fails_first = true,
       .stop_after_first = false,
       .want_model_calls = 0,
       .want_row_reads = 0,
       .want_answered = false,
       .want_failure_kept = true},
      {.name = "stop forgets what is owed",
       .model_answers = [](int) { return false; },
       .rows = alice_read,
       .open_fails_first = false,
       .stop_after_first = true,
       .want_model_calls = 1,
       .want_row_reads = 0,
       .want_answered = false,
       .want_failure_kept = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const Target alice = add_target("Alice");
    add_target("Bob");
    // Only the first scan shows Alice's unread mark: opening her chat read it.
    auto scans = std::make_shared<int>(0);
    line_->unread_contacts_result = [scans] {
      return ++*scans == 1 ? std::vector<UnreadContact>{{2, "Alice"}}
                           : std::vector<UnreadContact>{};
    };
    line_->chat_rows_result = [rows = c.rows] { return rows; };
    if (c.open_fails_first) {
      line_->open_chat_result = [](const UnreadContact&) { return false; };
    }
    int tries = 0;
    ai_->reply = [&](const FakeAiAdapter::Call& call) {
      // The count goes up before the question, so model_answers gets 1 for the first try. With an
      // answer only at 3, the calls are two failures and one success.
      if (!c.model_answers(++tries)) throw AiError("AI request failed");
      return ReplyDecision("summary from " + call.target.name, "reply to " + call.target.name);
    };
    auto monitor = make_controller();
    ASSERT_TRUE(monitor->start(false));
    monitor->run_cycle();
    if (c.stop_after_first) {
      monitor->stop();
      EXPECT_EQ(monitor->snapshot().last_failure, std::nullopt);
      ASSERT_TRUE(monitor->start(false));
    }
    // Four more cycles, which is more than the two remaining tries need. The extra ones show that
    // nothing is tried again after the answer or after giving up.
    for (int cycle = 2; cycle <= 5; ++cycle) monitor->run_cycle();

    EXPECT_EQ(tries, c.want_model_calls);
    EXPECT_EQ(line_->count("chat_rows"), static_cast<std::size_t>(c.want_row_reads));
    EXPECT_EQ(history(alice).size(), c.want_answered ? 2u : 0u);
    // Both the second and the third try open the row found by name, and only the third one sends.
    if (c.want_answered) {
      // Found again where its row is now, with no unread mark.
      EXPECT_EQ(line_->count("open_chat 3 Alice"), 2u);
      EXPECT_EQ(line_->count("send_message Alice reply to Alice"), 1u);
    }
    const MonitorSnapshot seen = monitor->snapshot();
    EXPECT_EQ(seen.last_failure.has_value(), c.want_failure_kept);
    // A chat that never opened also leaves its failure in view, but it was not owed, so there is
    // no giving up to be logged for it.
    if (c.want_failure_kept && !c.open_fails_first) {
      EXPECT_EQ(seen.last_failure->target, "Alice");
      EXPECT_EQ(events_named("owed_reply_given_up").size(), 1u);
    }
    // Bob's row never stood in for Alice's, and no other chat was opened.
    for (const std::string& call : line_->calls()) {
      if (call.starts_with("open_chat")) {
        EXPECT_THAT(call, ::testing::EndsWith(" Alice"));
      }
    }
  }
}

// A chat that opened (so LINE shows its message read) but shows another name than the target's is
// a failure after opening like any other: nothing is sent, the reply is owed and looked for again,
// and after the third such try the failure stays in view.
TEST_F(MonitorTest, AnOpenedChatShowingAnotherNameIsOwedAndTheThirdMismatchLeavesTheFailure) {
  // The stored name is longer than what the chat list shows, so a row's text alone cannot confirm
  // whose chat was opened.
  const Target target = add_target("傅志明 律師");
  add_target("Bob");
  // The row's name as LINE cut it: it begins the target's name alone.
  auto scans = std::make_shared<int>(0);
  line_->unread_contacts_result = [scans] {
    // Only the first scan shows the unread mark; from the second one on, the target can be found
    // through chat_rows alone.
    return ++*scans == 1 ? std::vector<UnreadContact>{{2, "傅志明 律…"}} : std::vector<UnreadContact>{};
  };
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{{1, "Bob"}, {3, "傅志明 律…"}}; };
  std::vector<std::string> expected_names;
  line_->open_chat_result = [&](const UnreadContact& contact) -> bool {
    // Kept before the throw, so the list holds the name that was expected at every attempt, the
    // failed ones included.
    expected_names.push_back(contact.target_name);
    throw ChatIdentityError();
  };
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start(false));
  monitor->run_cycle();
  MonitorSnapshot seen = monitor->snapshot();
  EXPECT_EQ(seen.status, MonitorStatus::waiting);
  ASSERT_TRUE(seen.last_failure.has_value());
  EXPECT_EQ(seen.last_failure->message, "open_chat_identity_mismatch");
  // The reply is put on record as owed in the very cycle in which the mismatch was found.
  EXPECT_EQ(events_named("owed_reply_recorded").size(), 1u);
  for (int cycle = 2; cycle <= 5; ++cycle) monitor->run_cycle();

  // The chat is confirmed against the target's stored name, never against the reading.
  EXPECT_THAT(expected_names, ElementsAre("傅志明 律師", "傅志明 律師", "傅志明 律師"));
  // The first attempt came from the unread mark, so three attempts need two searches, although
  // five cycles were run.
  EXPECT_EQ(line_->count("chat_rows"), 2u);
  EXPECT_EQ(events_named("owed_reply_given_up").size(), 1u);
  // The model is not asked before the chat is known to be the right one, so nothing from another
  // person's chat reaches it.
  EXPECT_EQ(ai_->calls().size(), 0u);
  for (const std::string& call : line_->calls()) {
    EXPECT_FALSE(call.starts_with("send_message")) << call;
    EXPECT_FALSE(call.starts_with("open_chat 1")) << "Bob's row was opened";
  }
  seen = monitor->snapshot();
  ASSERT_TRUE(seen.last_failure.has_value());
  EXPECT_EQ(seen.last_failure->target, "傅志明 律師");
  EXPECT_EQ(seen.last_failure->message, "open_chat_identity_mismatch");
  EXPECT_TRUE(history(target).empty());
}

// The change is made inside the reply delay, when the model has answered but nothing has been
// sent. The target therefore has to be looked up again after the delay; the copy taken at the
// start of the cycle would still allow the reply.
TEST_F(MonitorTest, ATargetChangedDuringTheDelayGetsNoReply) {
  struct Case {
    const char* name;
    std::function<void(MonitorTest&, const Target&)> change;
    std::string want_reason;
  };
  const Case cases[] = {
      {"ended", [](MonitorTest& t, const Target& target) { t.repository_->end_target(target.id); },
       "ended"},
      {"replying switched off",
       [](MonitorTest& t, const Target& target) {
         TargetValues values;
         values.reply_enabled = false;
         t.repository_->update_target(target.id, values);
       },
       "replying_off"},
      {"deleted",
       [](MonitorTest& t, const Target& target) { t.repository_->delete_target(target.id); },
       "deleted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const Target alice = add_target("Alice");
    // Keeps one target enabled after Alice is gone. Without it the next cycle would end at once
    // for lack of targets, and the check that no row is looked for would show nothing.
    add_target("Bob");
    line_->set_unread({{1, "Alice"}});
    auto monitor = make_controller();
    on_sleep_ = [&](double) { c.change(*this, alice); };
    EXPECT_FALSE(monitor->run_cycle());
    EXPECT_EQ(line_->count("send_message Alice reply to Alice"), 0u);
    // The chat had been opened, so it is closed even though its target may no longer exist.
    EXPECT_THAT(close_reasons(), ElementsAre("Alice target_changed"));
    const auto dropped = events_named("reply_dropped_target_changed");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0]["reason"], c.want_reason);
    // Messages are read only where the target still exists.
    if (c.want_reason != "deleted") {
      EXPECT_TRUE(history(alice).empty());
    }
    // Nothing is owed to it: the next cycle looks for no row.
    line_->set_unread({});
    // With no unread contact, a reply wrongly kept as owed would make this cycle ask for the chat
    // rows.
    monitor->run_cycle();
    EXPECT_EQ(line_->count("chat_rows"), 0u);
    EXPECT_EQ(monitor->snapshot().last_failure, std::nullopt);
  }
}

// The status of a failed exchange is gone as soon as the cycle ends, so the failure is kept apart
// from it. This walks through its life: set by Alice's failure, untouched by Bob's answer, cleared
// by Alice's own answer, set again, and cleared by stop().
TEST_F(MonitorTest, TheLastFailureOutlivesTheStatusUntilThatTargetIsAnsweredOrMonitoringStops) {
  const Target alice = add_target("Alice");
  add_target("Bob");
  line_->set_unread({{1, "Alice"}});
  bool alice_sends = false;
  line_->send_message_result = [&](const std::string& name, const std::string&) {
    // Bob's messages always go out; Alice's do so only while the flag is set.
    return name != "Alice" || alice_sends;
  };
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start(false));
  EXPECT_FALSE(monitor->run_cycle());
  MonitorSnapshot seen = monitor->snapshot();
  EXPECT_EQ(seen.status, MonitorStatus::waiting);
  ASSERT_TRUE(seen.last_failure.has_value());
  EXPECT_EQ(seen.last_failure->target, "Alice");
  EXPECT_EQ(seen.last_failure->message, "send_failed");
  EXPECT_TRUE(parse_iso8601(seen.last_failure->at).has_value());
  const Json failure = monitor_snapshot_for_api(seen)["lastFailure"];
  // Comparing the dumped text fixes the order of the keys as well as their values.
  EXPECT_EQ(failure.dump(),
            Json({{"target", "Alice"}, {"message", "send_failed"}, {"at", seen.last_failure->at}})
                .dump());

  // Another target's answer leaves it; Alice's own answer clears it.
  line_->set_unread({{1, "Bob"}});
  // Alice's reply is still owed, so this cycle looks for her row as well. Finding none, it answers
  // only Bob and her failure has to stay.
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{}; };
  EXPECT_TRUE(monitor->run_cycle());
  EXPECT_EQ(monitor->snapshot().last_failure->target, "Alice");
  alice_sends = true;
  // A new unread mark brings Alice back by the normal way, and her answer clears the failure.
  line_->set_unread({{1, "Alice"}});
  EXPECT_TRUE(monitor->run_cycle());
  EXPECT_EQ(monitor->snapshot().last_failure, std::nullopt);

  alice_sends = false;
  EXPECT_FALSE(monitor->run_cycle());
  EXPECT_TRUE(monitor->snapshot().last_failure.has_value());
  monitor->stop();
  EXPECT_EQ(monitor->snapshot().last_failure, std::nullopt);
}

// Follows a pause through its ways to end: resume(), its own time running out, and stop(). In
// between it pauses in the middle of an exchange, where the reply must be neither sent nor lost.
TEST_F(MonitorTest, APauseLetsLineAloneUntilItEndsOrIsResumedAndOwesTheChatItInterrupted) {
  const Target alice = add_target("Alice");
  line_->set_unread({{2, "Alice"}});
  auto monitor = make_controller();
  EXPECT_FALSE(monitor->pause_for(std::chrono::minutes(30))) << "nothing to pause while off";
  ASSERT_TRUE(monitor->start(false));
  // start() has already asked for the main window, and the check below wants to see no LINE call
  // at all.
  line_->clear_calls();

  ASSERT_TRUE(monitor->pause_for(std::chrono::minutes(30)));
  MonitorSnapshot seen = monitor->snapshot();
  EXPECT_TRUE(seen.paused);
  EXPECT_EQ(seen.status, MonitorStatus::paused_by_user);
  EXPECT_EQ(monitor_snapshot_for_api(seen)["paused"], true);
  // Its end on the wall clock, half an hour from now (a minute either way for a slow machine).
  ASSERT_TRUE(seen.paused_until.has_value());
  // Taken a moment after the pause began, so it lies slightly later than the real end; the minute
  // on both sides covers that. The comparison is made between stamps in the form that format_utc
  // writes.
  const auto ends = std::chrono::system_clock::now() + std::chrono::minutes(30);
  EXPECT_GT(*seen.paused_until, format_utc(ends - std::chrono::minutes(1)));
  EXPECT_LT(*seen.paused_until, format_utc(ends + std::chrono::minutes(1)));
  EXPECT_FALSE(monitor->run_cycle());
  EXPECT_TRUE(line_->calls().empty()) << "no scan, no click while paused";

  // The first call ends the pause and returns true; the second finds nothing paused and returns
  // false.
  EXPECT_TRUE(monitor->resume());
  EXPECT_FALSE(monitor->resume());
  EXPECT_FALSE(monitor->snapshot().paused);
  EXPECT_EQ(monitor->snapshot().paused_until, std::nullopt);
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::monitoring);

  // Paused while the reply waits: nothing is pasted, the chat is closed, and the reply is owed
  // (LINE shows the message read) without using up one of its tries.
  on_sleep_ = [&](double) { monitor->pause_for(std::chrono::minutes(30)); };
  EXPECT_FALSE(monitor->run_cycle());
  on_sleep_ = nullptr;
  EXPECT_EQ(line_->count("send_message Alice reply to Alice"), 0u);
  EXPECT_THAT(close_reasons(), ElementsAre("Alice paused_by_user"));
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::paused_by_user);
  monitor->resume();
  // The chat was opened, so its unread mark is gone. Only the owed reply, found again by name in
  // row 4, can bring the answer now.
  line_->set_unread({});
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{{4, "Alice"}}; };
  EXPECT_TRUE(monitor->run_cycle());
  EXPECT_EQ(line_->count("send_message Alice reply to Alice"), 1u);
  EXPECT_EQ(history(alice).size(), 2u);

  // A pause ends by itself; stop ends it too.
  ASSERT_TRUE(monitor->pause_for(std::chrono::milliseconds(50)));
  // Pauses run on real time and not on the injected sleep, so the test really has to wait. No
  // cycle runs in between: the snapshot alone must show that the pause is over.
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  seen = monitor->snapshot();
  EXPECT_FALSE(seen.paused);
  EXPECT_EQ(seen.status, MonitorStatus::monitoring);
  ASSERT_TRUE(monitor->pause_for(std::chrono::minutes(30)));
  monitor->stop();
  EXPECT_FALSE(monitor->snapshot().paused);
}

// Each row sets how long ago the user last touched the computer and expects the chat to be
// answered only if that is at least the setting. A setting of 0 switches the rule off, and an
// unknown idle time does not block, or such a platform would never answer.
TEST_F(MonitorTest, AChatIsTakenUpOnlyOnceTheUserHasLeftTheComputerAloneForTheIdleTime) {
  struct Case {
    const char* name;
    std::int64_t idle_setting;
    std::optional<double> user_idle;  // nullopt: the platform cannot tell
    bool answered;
  };
  const Case cases[] = {
      {"used 5 s ago, 20 s needed", 20, 5, false},
      {"away for 21 s", 20, 21, true},
      {"just used, but the rule is off", 0, 0, true},
      {"a platform that cannot tell", 20, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const Target alice = add_target("Alice");
    // fresh() leaves the desk alone, so the input of the previous row would otherwise carry over.
    desk_ = Desk{};
    desk_.known = c.user_idle.has_value();
    // The idle time is expressed as the moment of the last input: 5 seconds idle means 5 seconds
    // before the desk's clock. For the unknown case the value does not matter, because idle()
    // returns nothing before it reads it.
    desk_.last_input = desk_.now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(c.user_idle.value_or(0)));
    auto monitor = make_yielding_controller(c.idle_setting);
    // The scan itself needs no idleness, but its own input (the scroll to the top) is refused
    // while the user is busy.
    std::optional<bool> scan_refused;
    line_->unread_contacts_result = [&] {
      // Asked from inside the scan, which is when the adapter would have to decide about its own
      // input.
      scan_refused = activity_->taken_over();
      return std::vector<UnreadContact>{{1, "Alice"}};
    };
    ASSERT_TRUE(monitor->start(false));
    EXPECT_EQ(monitor->run_cycle(), c.answered);
    EXPECT_EQ(line_->count("unread_contacts"), 1u);
    // True only for 5 against 20. It is false for 21 against 20, for 0 against a setting of 0 and
    // for the unknown case. An empty value would also fail, so this shows that the scan really
    // ran.
    EXPECT_EQ(scan_refused, c.user_idle && *c.user_idle < c.idle_setting);
    EXPECT_EQ(line_->count("open_chat 1 Alice"), c.answered ? 1u : 0u);
    EXPECT_EQ(history(alice).size(), c.answered ? 2u : 0u);
    if (!c.answered) {
      const MonitorSnapshot seen = monitor->snapshot();
      EXPECT_EQ(seen.status, MonitorStatus::waiting_for_user_idle);
      // The waiting chat is named although it has not been opened, so the user can see whom the
      // delay concerns.
      EXPECT_EQ(seen.current_target, "Alice");
      ASSERT_EQ(events_named("cycle_deferred").size(), 1u);
      EXPECT_EQ(events_named("cycle_deferred")[0]["idle_seconds"], 5.0);
      // Once the user has been away long enough, the chat is answered.
      desk_.pass(std::chrono::seconds(16));
      EXPECT_TRUE(monitor->run_cycle());
      EXPECT_EQ(history(alice).size(), 2u);
    }
  }
}

// Letting go for the user is treated unlike a failure: it uses up no try and sets no last failure.
// The four rounds would exceed the three tries of a failed reply, so the answer at the end proves
// that they were not counted.
TEST_F(MonitorTest, TheUsersInputWhileAChatIsWorkedOnLetsItGoUntilTheUserIsAwayAgain) {
  const Target alice = add_target("Alice");
  auto scans = std::make_shared<int>(0);
  line_->unread_contacts_result = [scans] {
    return ++*scans == 1 ? std::vector<UnreadContact>{{2, "Alice"}} : std::vector<UnreadContact>{};
  };
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{{4, "Alice"}}; };
  auto monitor = make_yielding_controller(20);
  ASSERT_TRUE(monitor->start(false));

  // The user moves the mouse during the reply delay, four times in a row: nothing is pasted, the
  // chat is closed, and its reply stays owed without using up the three tries of a failed one.
  on_sleep_ = [&](double) {
    // The clock moves first, so that the input gets a time of its own, later than the start of the
    // cycle.
    desk_.pass(std::chrono::seconds(1));
    desk_.user_input();
  };
  for (int round = 1; round <= 4; ++round) {
    SCOPED_TRACE(round);
    EXPECT_FALSE(monitor->run_cycle());
    const MonitorSnapshot seen = monitor->snapshot();
    EXPECT_EQ(seen.status, MonitorStatus::user_took_over);
    EXPECT_EQ(seen.current_target, "Alice");
    EXPECT_EQ(seen.last_failure, std::nullopt) << "letting go is no failure";
    // Brings the idle time to 25 seconds, above the 20 needed, so the next round may take the chat
    // up again. The first round comes from the unread mark, the later ones from the owed reply.
    desk_.pass(std::chrono::seconds(25));
  }
  EXPECT_EQ(line_->count("send_message Alice reply to Alice"), 0u);
  EXPECT_EQ(close_reasons(), std::vector<std::string>(4, "Alice user_took_over"));
  const std::vector<Json> took_over = events_named("user_took_over");
  ASSERT_EQ(took_over.size(), 4u);
  EXPECT_EQ(took_over[0]["stage"], "after_reply_delay");

  // Used a moment ago: the owed chat waits, and its row is not even looked for.
  on_sleep_ = nullptr;
  // Idle time goes to 0 and then to 5, below the 20 needed.
  desk_.user_input();
  desk_.pass(std::chrono::seconds(5));
  const std::size_t row_reads = line_->count("chat_rows");
  EXPECT_FALSE(monitor->run_cycle());
  EXPECT_EQ(line_->count("chat_rows"), row_reads);
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::waiting_for_user_idle);

  // Together with the 5 seconds from before this makes 25, so the owed reply can go out.
  desk_.pass(std::chrono::seconds(20));
  EXPECT_TRUE(monitor->run_cycle());
  EXPECT_EQ(line_->count("send_message Alice reply to Alice"), 1u);
  EXPECT_EQ(history(alice).size(), 2u);
}

// "User took over" would be gone after seconds if the next waiting cycle replaced it. It is
// therefore kept for half a minute, but it gives way at once when the chat is really being worked
// on again.
TEST_F(MonitorTest, UserTookOverStaysTheStatusForHalfAMinuteOfWaitingCyclesOrUntilTheNextChat) {
  const Target alice = add_target("Alice");
  auto scans = std::make_shared<int>(0);
  line_->unread_contacts_result = [scans] {
    return ++*scans == 1 ? std::vector<UnreadContact>{{2, "Alice"}} : std::vector<UnreadContact>{};
  };
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{{4, "Alice"}}; };
  // A short idle time of 5 seconds, so that the steps below can keep the user active and later let
  // the time run out within a few seconds.
  auto monitor = make_yielding_controller(5);
  ASSERT_TRUE(monitor->start(false));
  on_sleep_ = [&](double) {
    desk_.pass(std::chrono::seconds(1));
    desk_.user_input();
  };
  EXPECT_FALSE(monitor->run_cycle());
  on_sleep_ = nullptr;
  ASSERT_EQ(monitor->snapshot().status, MonitorStatus::user_took_over);

  // Cycles that only wait for the user keep the words in view: a page asking every 2 s sees them.
  for (int second = 2; second <= 28; second += 2) {
    SCOPED_TRACE(second);
    desk_.pass(std::chrono::seconds(2));
    // Renews the input at 6, 12, 18 and 24 seconds. In between the idle time reaches 2 and then 4,
    // never the 5 that would let a cycle take the chat up.
    if (second % 6 == 0) desk_.user_input();
    EXPECT_FALSE(monitor->run_cycle());
    EXPECT_EQ(monitor->snapshot().status, MonitorStatus::user_took_over);
    EXPECT_EQ(monitor->snapshot().current_target, "Alice");
  }
  // Then the waiting shows again.
  desk_.user_input();
  // The desk's clock is now 31 seconds past the takeover, so the half minute is over, while the
  // idle time is only 3 and the chat still has to wait.
  desk_.pass(std::chrono::seconds(3));
  EXPECT_FALSE(monitor->run_cycle());
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::waiting_for_user_idle);

  // Taking the chat up again replaces it at once, well within the half minute.
  on_sleep_ = [&](double) {
    desk_.pass(std::chrono::seconds(1));
    desk_.user_input();
  };
  // Raises the idle time to 13 seconds, enough to take up the owed chat, which the hook then
  // interrupts again.
  desk_.pass(std::chrono::seconds(10));
  EXPECT_FALSE(monitor->run_cycle());
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::user_took_over);
  std::string seen_during_delay;
  // Looks at the status from inside the delay. Only about 10 seconds have passed since the second
  // takeover, so "processing" shows that real work comes before the half-minute rule.
  on_sleep_ = [&](double) { seen_during_delay = to_string(monitor->snapshot().status); };
  desk_.pass(std::chrono::seconds(10));
  EXPECT_TRUE(monitor->run_cycle());
  EXPECT_EQ(seen_during_delay, "processing");
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::monitoring);
  EXPECT_EQ(history(alice).size(), 2u);
}

// Here the adapter itself reports the user's input by throwing, while the desk stays idle for 600
// seconds throughout. What happens next depends on whether the chat had opened: before that its
// unread mark is enough, afterwards it must be closed and its reply owed.
TEST_F(MonitorTest, AStepThatFindsTheUserTookOverLeavesTheChatWhereItStands) {
  struct Case {
    const char* name;
    std::string step;  // the adapter call that finds the user's input
    bool closed;       // the chat had opened: it is closed and its reply owed
  };
  const Case cases[] = {
      {"before the double-click", "open_chat", false},
      {"while capturing the chat", "capture_visible_chat", true},
      {"before the paste", "send_message", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    const Target alice = add_target("Alice");
    desk_ = Desk{};
    auto monitor = make_yielding_controller(20);
    auto scans = std::make_shared<int>(0);
    // Unread until its chat has opened.
    line_->unread_contacts_result = [scans, opened = c.closed] {
      // If the chat never opened, every scan goes on showing the mark; if it did, only the first
      // scan does.
      return ++*scans == 1 || !opened ? std::vector<UnreadContact>{{2, "Alice"}}
                                      : std::vector<UnreadContact>{};
    };
    line_->chat_rows_result = [] { return std::vector<UnreadContact>{{4, "Alice"}}; };
    // The flag is shared because the function is copied into the fake's handlers; with a plain
    // bool every copy would throw once on its own.
    auto took_over = std::make_shared<bool>(false);
    auto once = [took_over] {
      // Sets the flag and returns its old value, so the first call throws and every later one
      // passes.
      if (std::exchange(*took_over, true)) return;
      throw UserTookOverError();
    };
    if (c.step == "open_chat") {
      line_->open_chat_result = [once](const UnreadContact&) {
        once();
        return true;
      };
    } else if (c.step == "capture_visible_chat") {
      line_->capture_visible_chat_result = [once](const std::string& name) {
        once();
        return "/captures/" + name + ".png";
      };
    } else {
      line_->send_message_result = [once](const std::string&, const std::string&) {
        once();
        return true;
      };
    }
    ASSERT_TRUE(monitor->start(false));
    EXPECT_FALSE(monitor->run_cycle());
    EXPECT_EQ(monitor->snapshot().status, MonitorStatus::user_took_over);
    EXPECT_EQ(monitor->snapshot().last_failure, std::nullopt);
    EXPECT_EQ(events_named("user_took_over").size(), 1u);
    EXPECT_EQ(close_reasons(), c.closed ? std::vector<std::string>{"Alice user_took_over"}
                                        : std::vector<std::string>{});
    EXPECT_EQ(history(alice).size(), 0u);

    // The next cycle answers it: from its unread mark, or, once opened, as an owed reply.
    EXPECT_TRUE(monitor->run_cycle());
    EXPECT_EQ(history(alice).size(), 2u);
    // The owed reply needs one search by name; the chat that never opened comes back through the
    // scan and needs none.
    EXPECT_EQ(line_->count("chat_rows"), c.closed ? 1u : 0u);
  }
}

TEST_F(MonitorTest, TheUserTakingOverWhileTheNextChatIsPreparedEndsTheCycle) {
  add_target("Alice");
  const Target bob = add_target("Bob");
  line_->set_unread({{1, "Alice"}, {2, "Bob"}});
  // The same step has three different outcomes: returning false skips one contact, this exception
  // ends the cycle quietly, and any other exception ends the whole loop, as a later test shows.
  line_->prepare_next_chat_result = []() -> bool { throw UserTookOverError(); };
  auto monitor = make_yielding_controller(20);
  ASSERT_TRUE(monitor->start(false));
  EXPECT_TRUE(monitor->run_cycle()) << "Alice was answered before";
  EXPECT_EQ(line_->count("open_chat 2 Bob"), 0u);
  EXPECT_EQ(history(bob).size(), 0u);
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::user_took_over);
  EXPECT_EQ(monitor->snapshot().last_failure, std::nullopt);
}

// A second start with everything in order is refused as already running and leaves the state
// alone. When a start condition fails, however, the refusal takes effect even though monitoring is
// on.
TEST_F(MonitorTest, StartWhileMonitoringChangesNothingAndARefusalKeepsTheCurrentTarget) {
  add_target("Alice");
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start(false));
  EXPECT_FALSE(monitor->start(false));
  MonitorSnapshot seen = monitor->snapshot();
  EXPECT_TRUE(seen.enabled);
  EXPECT_EQ(seen.status, MonitorStatus::monitoring);
  EXPECT_EQ(events_named("monitor_start_rejected").back()["reason"], "already_running");

  // A refusal while monitoring switches it off but leaves the target being handled in view.
  line_->set_unread({{0, "Alice"}});
  on_sleep_ = [&](double) {
    // The window check comes before the check for a running monitor, so this start is refused for
    // the missing window and switches monitoring off.
    line_->main_window_exists_result = [] { return false; };
    EXPECT_FALSE(monitor->start(false));
    const MonitorSnapshot during = monitor->snapshot();
    EXPECT_FALSE(during.enabled);
    EXPECT_EQ(during.status, MonitorStatus::line_window_required);
    EXPECT_EQ(during.current_target, "Alice");
  };
  // The refusal does not stop the cycle that is running.
  EXPECT_TRUE(monitor->run_cycle());
  seen = monitor->snapshot();
  EXPECT_FALSE(seen.enabled);
  // The cycle still writes its usual status at its end, replacing the refusal, while enabled stays
  // false. The two fields therefore do not always agree.
  EXPECT_EQ(seen.status, MonitorStatus::monitoring);
  EXPECT_EQ(line_->count("send_message Alice reply to Alice"), 1u);
}

// Neither the end of a cycle nor a start, refused or accepted, may clear the alert, because the
// user may not have seen it yet. Only the next request to the model or a stop does.
TEST_F(MonitorTest, TheAlertLastsUntilTheNextRequestOrAStop) {
  add_target("Alice");
  line_->set_unread({{0, "Alice"}});
  const auto time_out = [](const FakeAiAdapter::Call&) -> ReplyDecision {
    throw AiTimeoutError("AI request timed out");
  };
  ai_->reply = time_out;
  auto monitor = make_controller();
  EXPECT_FALSE(monitor->run_cycle());
  EXPECT_TRUE(monitor->snapshot().ai_timeout_alert);
  EXPECT_EQ(events_named("target_processing_failed").at(0)["error_type"], "AiTimeoutError");

  line_->main_window_exists_result = [] { return false; };
  EXPECT_FALSE(monitor->start(false));
  line_->main_window_exists_result = [] { return true; };
  ASSERT_TRUE(monitor->start(false));
  EXPECT_TRUE(monitor->snapshot().ai_timeout_alert) << "start does not clear the alert";

  ai_->reply = [&](const FakeAiAdapter::Call&) {
    // Checked from inside the request, so the alert must be gone before the model answers and not
    // only after a success.
    EXPECT_FALSE(monitor->snapshot().ai_timeout_alert) << "cleared when the next request begins";
    return ReplyDecision("hello", "hi");
  };
  EXPECT_TRUE(monitor->run_cycle());
  ai_->reply = time_out;
  EXPECT_FALSE(monitor->run_cycle());
  EXPECT_TRUE(monitor->snapshot().ai_timeout_alert);

  EXPECT_TRUE(monitor->stop());
  MonitorSnapshot seen = monitor->snapshot();
  EXPECT_EQ(seen.status, MonitorStatus::stopped);
  EXPECT_FALSE(seen.ai_timeout_alert);
  EXPECT_EQ(events_named("monitor_stopped").back()["was_enabled"], true);

  // Stopping while off: false, status and message kept, the alert cleared all the same.
  EXPECT_FALSE(monitor->run_cycle(std::make_shared<StopSignal>()));
  ASSERT_TRUE(monitor->snapshot().ai_timeout_alert);
  EXPECT_FALSE(monitor->stop());
  seen = monitor->snapshot();
  EXPECT_EQ(seen.status, MonitorStatus::waiting);
  EXPECT_EQ(seen.message, "no_matching_unread");
  EXPECT_FALSE(seen.ai_timeout_alert);
  EXPECT_EQ(events_named("monitor_stopped").back()["was_enabled"], false);
}

TEST_F(MonitorTest, ACycleFinishingAfterStopLeavesTheStoppedStatus) {
  add_target("Alice");
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start(false));
  monitor->stop();
  // With the stop signal set, neither the end of a cycle nor a scan error may replace "stopped".
  EXPECT_FALSE(monitor->run_cycle());
  line_->unread_contacts_result = []() -> std::vector<UnreadContact> {
    throw std::runtime_error("scan failed");
  };
  EXPECT_FALSE(monitor->run_cycle());
  const MonitorSnapshot seen = monitor->snapshot();
  EXPECT_EQ(seen.status, MonitorStatus::stopped);
  EXPECT_EQ(seen.message, "");
  // Both cycles reached the scan, so the unchanged status comes from the signal and not from
  // cycles that were skipped.
  EXPECT_EQ(line_->count("unread_contacts"), 2u);
}

// Four targets are stored, but the switched-off one and the ended one do not count, which leaves
// 2. The JSON is compared as text, so the set of keys, their order and the nulls are all fixed.
TEST_F(MonitorTest, SnapshotCountsActiveReplyEnabledTargetsInItsKeyOrder) {
  add_target("Alice");
  add_target("Bob");
  add_target("Quiet", false);
  repository_->end_target(add_target("Gone").id);
  auto monitor = make_controller();

  EXPECT_EQ(
      monitor_snapshot_for_api(monitor->snapshot()).dump(),
      R"({"enabled":false,"testMode":false,"status":"stopped","message":"","currentTarget":null,)"
      R"("aiTimeoutAlert":false,"selectedTargetCount":2,"lastFailure":null,"paused":false,"pausedUntil":null})");
  line_->set_unread({{0, "Alice"}});
  // Looks in the middle of an exchange: the status and current target are filled in, while enabled
  // stays false because start() was never called.
  on_sleep_ = [&](double) {
    EXPECT_EQ(
        monitor_snapshot_for_api(monitor->snapshot()).dump(),
        R"({"enabled":false,"testMode":false,"status":"processing","message":"","currentTarget":"Alice",)"
        R"("aiTimeoutAlert":false,"selectedTargetCount":2,"lastFailure":null,"paused":false,"pausedUntil":null})");
  };
  EXPECT_TRUE(monitor->run_cycle());
}

TEST_F(MonitorTest, TheLoopRunsOnItsNamedThreadAndStopEndsItsIntervalAtOnce) {
  add_target("Alice");
  // The scan runs on the loop's thread while the test reads the names, so both sides take this
  // lock. The monitor is declared later and is thus destroyed before the lock and the list.
  std::mutex mutex;
  std::vector<std::string> thread_names;
  line_->unread_contacts_result = [&] {
    std::lock_guard lock(mutex);
    thread_names.push_back(current_thread_name());
    return std::vector<UnreadContact>{};
  };
  // Uses the controller's own waiting, since an injected sleep that returns at once could not show
  // that stop() interrupts the interval.
  auto monitor = make_controller(/*inject_sleep=*/false);
  ASSERT_TRUE(monitor->start());
  // This event is logged once the first cycle is over, so from here on the loop is known to be
  // waiting.
  ASSERT_TRUE(eventually([&] { return !events_named("monitor_interval_started").empty(); }));
  EXPECT_FALSE(monitor->join_loop_for(std::chrono::milliseconds(50)))
      << "the loop waits out its interval";

  EXPECT_TRUE(monitor->stop());
  // Five seconds is less than the ten-second interval, so a loop that waited it out would fail
  // here.
  EXPECT_TRUE(monitor->join_loop_for(std::chrono::seconds(5)));
  const MonitorSnapshot seen = monitor->snapshot();
  EXPECT_FALSE(seen.enabled);
  EXPECT_EQ(seen.status, MonitorStatus::stopped);
  {
    std::lock_guard lock(mutex);
    // Exactly one scan: the stop came during the first interval, and no further cycle may start
    // after it.
    ASSERT_EQ(thread_names.size(), 1u);
    EXPECT_EQ(thread_names[0], "PembleLineMonitor");
  }
  EXPECT_EQ(events_named("monitor_interval_started").at(0)["seconds"], 10.0);
  // False because the cycle answered nobody; the scan returned no contacts.
  EXPECT_EQ(events_named("monitor_interval_started").at(0)["previous_cycle_processed"], false);
  EXPECT_EQ(events_named("monitor_interval_interrupted").size(), 1u);
  EXPECT_EQ(events_named("monitor_interval_completed").size(), 0u);
}

TEST_F(MonitorTest, StopEndsTheReplyDelayAtOnceAndAStartWhileTheOldLoopFinishesIsRefused) {
  // Ten minutes, far beyond any limit in this test, so the loop can only get past the delay by
  // being interrupted.
  SettingsValues settings;
  settings.reply_delay_min_seconds = 600;
  settings.reply_delay_max_seconds = 600;
  repository_->update_settings(settings);
  add_target("Alice");
  line_->set_unread({{0, "Alice"}});
  Gate closing;
  line_->close_chat_result = [&](const std::string&) {
    // Holds the old loop inside its last step, which makes the short moment between stop() and the
    // end of the thread last as long as the test needs.
    closing.wait();
    return true;
  };
  auto monitor = make_controller(/*inject_sleep=*/false);
  ASSERT_TRUE(monitor->start());
  ASSERT_TRUE(eventually([&] { return !events_named("reply_delay_started").empty(); }));

  EXPECT_TRUE(monitor->stop());
  ASSERT_TRUE(closing.wait_reached()) << "the ten-minute delay ended at once";
  // The old loop is still closing its chat: a new start is refused and changes nothing.
  EXPECT_FALSE(monitor->start());
  EXPECT_EQ(events_named("monitor_start_rejected").back()["reason"], "already_running");
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::stopped);
  closing.open();
  EXPECT_TRUE(monitor->join_loop_for(std::chrono::seconds(5)));

  EXPECT_EQ(line_->count("send_message Alice reply to Alice"), 0u);
  EXPECT_THAT(close_reasons(), ElementsAre("Alice stop_during_reply_delay"));
  EXPECT_TRUE(history(repository_->list_targets().at(0)).empty());
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::stopped);
  EXPECT_EQ(events_named("reply_delay_interrupted").size(), 1u);

  // Once the old loop is gone, a start runs a new one.
  line_->set_unread({});
  // The gate stays open, so the new loop could not be held by it, and with no unread contacts it
  // has nothing to send.
  EXPECT_TRUE(monitor->start());
  EXPECT_TRUE(monitor->stop());
  EXPECT_TRUE(monitor->join_loop_for(std::chrono::seconds(5)));
}

// Four threads start and stop one controller at random moments, with no interval and no delay, so
// that loops begin and end as often as possible. Two things must hold: cycles never overlap, and
// no sent message goes unrecorded.
TEST_F(MonitorTest, StartAndStopFromSeveralThreadsKeepOneLoopAtATime) {
  SettingsValues settings;
  settings.check_interval_seconds = 0;
  settings.reply_delay_min_seconds = 0;
  settings.reply_delay_max_seconds = 0;
  repository_->update_settings(settings);
  add_target("Alice");
  line_->set_unread({{0, "Alice"}});
  std::atomic<int> in_cycle{0};
  std::atomic<int> most_in_cycle{0};
  // This is the first adapter call of a cycle. Two loops at once would meet here, and the short
  // sleep below widens the moment in which they could.
  line_->close_other_chat_windows_result = [&] {
    const int now = ++in_cycle;
    int seen = most_in_cycle.load();
    // Raises the maximum without a lock. If another thread changed it meanwhile, the exchange
    // fails and reloads seen, and the loop ends once the stored value is at least as high as this
    // one.
    while (now > seen && !most_in_cycle.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    --in_cycle;
    return true;
  };
  auto monitor = make_controller(/*inject_sleep=*/false);

  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        // Each thread stops once for every two starts, and adding t shifts the pattern, so that
        // while one thread stops the others are mostly starting.
        if ((i + t) % 3 == 0) {
          monitor->stop();
        } else {
          monitor->start();
        }
        const MonitorSnapshot seen = monitor->snapshot();
        EXPECT_FALSE(to_string(seen.status).empty());
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // The threads may have stopped every loop before its first cycle: let one cycle run.
  EXPECT_TRUE(eventually(
      [&] {
        // Called again at each poll, because a start is refused while an old loop is still
        // finishing.
        monitor->start();
        return line_->count("close_other_chat_windows") > 0;
      },
      std::chrono::seconds(10)));

  monitor->stop();
  EXPECT_TRUE(monitor->join_loop_for(std::chrono::seconds(10)));
  const MonitorSnapshot seen = monitor->snapshot();
  EXPECT_FALSE(seen.enabled);
  EXPECT_EQ(seen.status, MonitorStatus::stopped);
  EXPECT_EQ(seen.current_target, std::nullopt);
  // More than 1 would mean that two cycles were in the same step together.
  EXPECT_EQ(most_in_cycle.load(), 1);
  EXPECT_GT(line_->count("close_other_chat_windows"), 0u);
  // Every exchange that was sent was also recorded.
  EXPECT_EQ(static_cast<std::size_t>(repository_->list_targets().at(0).round_trips),
            line_->count("send_message Alice reply to Alice"));
}

// An error while working on one chat is caught and the cycle goes on, but preparing the next chat
// is not covered by that. Such an error ends the loop, and the snapshot has to show it instead of
// a monitor that seems to be running.
TEST_F(MonitorTest, AnErrorOutsideTheGuardedSectionsEndsTheLoopVisibly) {
  add_target("Alice");
  add_target("Bob");
  line_->set_unread({{0, "Alice"}, {1, "Bob"}});
  line_->prepare_next_chat_result = []() -> bool {
    throw std::runtime_error("chat list vanished");
  };
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start());
  // The loop must end by itself here, without stop(); the snapshot and the events are complete
  // only after that.
  ASSERT_TRUE(monitor->join_loop_for(std::chrono::seconds(10)));

  const MonitorSnapshot seen = monitor->snapshot();
  EXPECT_FALSE(seen.enabled);
  EXPECT_EQ(seen.status, MonitorStatus::error);
  EXPECT_EQ(seen.message, "monitor_loop_failed: chat list vanished");
  const auto failed = events_named("monitor_loop_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error_type"], "runtime_error");
  EXPECT_EQ(failed[0]["error"], "chat list vanished");
  // Alice was answered before the error, and her exchange stays stored.
  EXPECT_EQ(history(repository_->list_targets().at(0)).size(), 2u);

  // The loop is gone, so monitoring can start again.
  line_->set_unread({});
  EXPECT_TRUE(monitor->start());
  EXPECT_TRUE(monitor->stop());
}

// The adapter is moved into the controller and the test keeps only a weak pointer. Once it
// expires, neither the controller nor its loop holds the adapter any more. The fixture's own fakes
// could not show this, because the fixture holds them too.
TEST_F(MonitorTest, ALoopOutlivingItsControllerStopsAndReleasesWhatItHolds) {
  add_target("Alice");
  auto line = std::make_shared<FakeLineAdapter>();
  std::weak_ptr<FakeLineAdapter> watched = line;
  auto monitor = std::make_unique<MonitorController>(repository_, std::move(line), ai_);
  ASSERT_TRUE(monitor->start());
  // Waits until the loop is in its interval, so the controller is destroyed while the loop is
  // asleep and has to be woken to notice.
  ASSERT_TRUE(eventually([&] { return !events_named("monitor_interval_started").empty(); }));
  monitor.reset();
  EXPECT_TRUE(eventually([&] { return watched.expired(); }));
}

}  // namespace
}  // namespace pemble

namespace pemble {
namespace {

// Sees the clock `ahead` later when it expires drafts; fails to record exchanges or to finish
// drafts while told to.
class ClockAheadRepository : public Repository {
 public:
  using Repository::Repository;
  std::int64_t expire_drafts(SystemTime cutoff) override {
    // A later cutoff has the same effect as time having passed, so drafts grow old without waiting
    // or changing their stored times.
    return Repository::expire_drafts(cutoff + ahead);
  }
  void record_exchange(const std::string& target_id, const std::string& incoming,
                       const std::string& reply, ReplyAuthor written_by) override {
    // Throws before the real method is called, so nothing of the exchange is stored, as when a
    // write fails as a whole.
    if (record_fails) throw std::runtime_error("disk I/O error");
    Repository::record_exchange(target_id, incoming, reply, written_by);
  }
  bool finish_draft(std::int64_t draft_id, DraftStatus from_status, DraftStatus to_status,
                    const std::optional<std::string>& failure) override {
    // Also throws before any change, so the draft keeps its old status in the database.
    if (finish_fails) throw std::runtime_error("disk I/O error");
    return Repository::finish_draft(draft_id, from_status, to_status, failure);
  }
  std::chrono::minutes ahead{0};
  bool record_fails = false;
  bool finish_fails = false;
};

// Runs the same fixture with replies kept as drafts for approval. repository_ is replaced after
// the base has set up, so tests here must not call fresh(), which would put a plain repository and
// new fakes back in place.
class ReviewModeTest : public MonitorTest {
 protected:
  void SetUp() override {
    // Must come first, because it creates the database that the new repository opens and the fakes
    // that are adjusted below.
    MonitorTest::SetUp();
    clock_ = std::make_shared<ClockAheadRepository>(database_);
    // Both pointers lead to one object: controllers get it as repository_, and tests reach its
    // switches through clock_.
    repository_ = clock_;
    // Only the mode is changed; the delay and interval stored by the base remain in force.
    SettingsValues review;
    review.reply_mode = ReplyMode::review;
    repository_->update_settings(review);
    capture_ = *dir_ / "cache" / "line-chat.png";
    std::filesystem::create_directories(capture_.parent_path());
    // A draft keeps its screenshot, so the capture has to be a real file here and not just a
    // made-up path. The temporary stream is closed at the end of this statement, which completes
    // the file before any cycle reads it.
    std::ofstream(capture_) << "png";
    line_->capture_visible_chat_result = [this](const std::string&) { return capture_.string(); };
    ai_->reply = [](const FakeAiAdapter::Call& call) {
      return ReplyDecision("asked " + call.target.name, "reply to " + call.target.name);
    };
  }

  // Alice's chat shows an unread mark in the next scan only.
  void alice_writes() {
    // Each call makes a new flag, so calling alice_writes() again gives exactly one more scan with
    // an unread mark.
    auto shown = std::make_shared<bool>(false);
    line_->unread_contacts_result = [shown] {
      if (*shown) return std::vector<UnreadContact>{};
      *shown = true;
      return std::vector<UnreadContact>{{2, "Alice"}};
    };
  }

  // Alice writes and the next cycle keeps the reply as a draft: that draft.
  ReplyDraft alice_draft(MonitorController& monitor) {
    alice_writes();
    monitor.run_cycle();
    // The newest draft comes first in the list. The cycle must have stored one, since front()
    // needs a list that is not empty.
    return repository_->list_drafts().front();
  }

  // The same, approved with `reply`.
  ReplyDraft alice_approved_draft(MonitorController& monitor, const std::string& reply) {
    const ReplyDraft draft = alice_draft(monitor);
    repository_->approve_draft(draft.id, reply);
    // This copy was read before the approval, so its status still says pending; ask the repository
    // for the current one.
    return draft;
  }

  std::filesystem::path capture_;
  std::shared_ptr<ClockAheadRepository> clock_;
};

// Takes one reply through the whole path: stored as pending, replaced by a newer one, approved
// with changed words, sent once and recorded.
TEST_F(ReviewModeTest, AMessageBecomesADraftAndOnlyAnApprovedOneIsSentAndRecorded) {
  const Target alice = add_target("Alice");
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{{4, "Zed"}, {3, "Alice"}}; };
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start(false));
  EXPECT_TRUE(monitor->snapshot().test_mode);

  alice_writes();
  monitor->run_cycle();
  EXPECT_EQ(line_->count("send_message Alice reply to Alice"), 0u);
  EXPECT_TRUE(sleeps_.empty()) << "no reply delay for a draft";
  EXPECT_TRUE(history(alice).empty());
  // The chat had to be opened to read it, so it is closed again like any other, with a reason that
  // says no answer was sent.
  EXPECT_THAT(close_reasons(), ElementsAre("Alice draft_stored"));
  auto drafts = repository_->list_drafts();
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].status, DraftStatus::pending);
  EXPECT_EQ(drafts[0].incoming_summary, "asked Alice");
  ASSERT_TRUE(drafts[0].screenshot_path.has_value());
  EXPECT_TRUE(std::filesystem::exists(*drafts[0].screenshot_path)) << "kept while the draft lives";
#ifndef _WIN32
  // A chat of the user's: theirs alone, whatever the process's umask (this test's lets others read).
  const auto mode = [](const std::filesystem::path& path) {
    // Keeps only the read, write and execute bits, so that special bits such as setgid on the
    // directory cannot disturb the comparison.
    return std::filesystem::status(path).permissions() & std::filesystem::perms::all;
  };
  EXPECT_EQ(mode(*drafts[0].screenshot_path), std::filesystem::perms(0600));
  EXPECT_EQ(mode(std::filesystem::path(*drafts[0].screenshot_path).parent_path()),
            std::filesystem::perms(0700));
#endif

  // A newer message replaces the pending draft.
  alice_writes();
  monitor->run_cycle();
  drafts = repository_->list_drafts();
  ASSERT_EQ(drafts.size(), 2u);
  EXPECT_EQ(drafts[1].status, DraftStatus::replaced);
  const ReplyDraft live = drafts[0];
  // This cycle has no new message. It gives the clean-up a turn, which removes the picture of the
  // replaced draft.
  monitor->run_cycle();
  EXPECT_FALSE(std::filesystem::exists(*drafts[1].screenshot_path)) << "deleted once replaced";
  EXPECT_EQ(line_->count("send_message Alice reply to Alice"), 0u);

  // Approved with an edit: found by name among all rows, the delay, the paste, the record.
  repository_->approve_draft(live.id, "which bank?");
  // Nothing is unread now, so the chat can only be found by name among the rows, where Alice has
  // number 3.
  monitor->run_cycle();
  EXPECT_EQ(line_->count("open_chat 3 Alice"), 1u);
  EXPECT_EQ(line_->count("send_message Alice which bank?"), 1u);
  // One delay in the whole test: storing the two drafts waited for nothing, and only the paste of
  // the approved one did.
  EXPECT_THAT(sleeps_, ElementsAre(REPLY_DELAY));
  EXPECT_THAT(history(alice), ElementsAre("scammer: asked Alice", "assistant: which bank?"));
  // The approved words differ from the model's, and the record says that the user changed them.
  EXPECT_EQ(repository_->list_messages(alice.id).back().written_by, ReplyAuthor::user_edited);
  EXPECT_EQ(repository_->get_draft(live.id).status, DraftStatus::sent);
  EXPECT_EQ(callbacks_, 1);
  monitor->run_cycle();
  EXPECT_EQ(line_->count("send_message Alice which bank?"), 1u) << "sent once";
}

TEST_F(ReviewModeTest, DraftsThatAreNotApprovedAreNeverSent) {
  const Target alice = add_target("Alice");
  add_target("Bob");  // keeps the cycles running once Alice is switched off
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{{3, "Alice"}}; };
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start(false));
  struct Case {
    const char* name;
    std::function<void(const ReplyDraft&)> user;
    const char* status;
  };
  const Case cases[] = {
      {"discarded", [this](const ReplyDraft& d) { repository_->discard_draft(d.id); },
       "discarded"},
      {"left longer than the expiry", [this](const ReplyDraft&) { clock_->ahead = std::chrono::minutes(31); },
       "expired"},
      {"target switched off after approval",
       [this, &alice](const ReplyDraft& d) {
         // Approval alone is not enough: the target is looked at again before sending, and a
         // switched-off one turns the draft into a failed one.
         repository_->approve_draft(d.id, "ok");
         TargetValues off;
         off.reply_enabled = false;
         repository_->update_target(alice.id, off);
       },
       "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes what an earlier row changed, or the next draft would expire at once or Alice would
    // not be monitored at all.
    clock_->ahead = std::chrono::minutes(0);
    TargetValues on;
    on.reply_enabled = true;
    repository_->update_target(alice.id, on);
    const ReplyDraft draft = alice_draft(*monitor);
    ASSERT_EQ(draft.status, DraftStatus::pending);
    c.user(draft);
    // The user's action comes between two cycles; this second one must act on it and leave the
    // draft in the state the row names.
    monitor->run_cycle();
    EXPECT_EQ(to_string(repository_->get_draft(draft.id).status), c.status);
  }
  // Looks at the calls of all rows together, since the fakes are not replaced between them.
  for (const std::string& call : line_->calls()) EXPECT_FALSE(call.starts_with("send_message"));
  EXPECT_TRUE(history(alice).empty());
}

TEST_F(ReviewModeTest, AnApprovedDraftWaitsForTheUserToBeAwayAndStaysApprovedWhenTheyTakeOver) {
  const Target alice = add_target("Alice");
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{{3, "Alice"}}; };
  auto monitor = make_yielding_controller(20);
  ASSERT_TRUE(monitor->start(false));
  // The desk starts with ten minutes of idleness, so this first chat is taken up at once.
  const ReplyDraft draft = alice_draft(*monitor);
  repository_->approve_draft(draft.id, "ok");

  // Used 5 s ago: the approved draft waits, its chat not even looked for.
  desk_.user_input();
  desk_.pass(std::chrono::seconds(5));
  const std::size_t row_reads = line_->count("chat_rows");
  monitor->run_cycle();
  // An unchanged count shows that the idle time is checked before LINE is searched.
  EXPECT_EQ(line_->count("chat_rows"), row_reads);
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::waiting_for_user_idle);

  // Away, then back during the delay: nothing is pasted and the draft is still approved.
  desk_.pass(std::chrono::seconds(20));
  on_sleep_ = [&](double) {
    desk_.pass(std::chrono::seconds(1));
    desk_.user_input();
  };
  monitor->run_cycle();
  on_sleep_ = nullptr;
  EXPECT_EQ(line_->count("send_message Alice ok"), 0u);
  // The draft is still approved in the database, so a later cycle picks it up again without the
  // user having to approve it twice.
  EXPECT_EQ(repository_->get_draft(draft.id).status, DraftStatus::approved);
  EXPECT_EQ(monitor->snapshot().status, MonitorStatus::user_took_over);
  EXPECT_EQ(close_reasons().back(), "Alice user_took_over");

  desk_.pass(std::chrono::seconds(25));
  monitor->run_cycle();
  EXPECT_EQ(line_->count("send_message Alice ok"), 1u);
  EXPECT_EQ(repository_->get_draft(draft.id).status, DraftStatus::sent);
}

TEST_F(ReviewModeTest, AnApprovedDraftSurvivesARestart) {
  const Target alice = add_target("Alice");
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{{3, "Alice"}}; };
  {
    // The first controller is destroyed at the end of this block. A second one on the same
    // database stands for the program being started again.
    auto monitor = make_controller();
    ASSERT_TRUE(monitor->start(false));
    alice_writes();
    monitor->run_cycle();
    // A stop forgets replies that are owed, but drafts live in the database and must outlast it.
    monitor->stop();
  }
  const ReplyDraft draft = repository_->list_drafts().front();
  repository_->approve_draft(draft.id, "later");
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start(false));
  monitor->run_cycle();
  EXPECT_EQ(line_->count("send_message Alice later"), 1u);
  EXPECT_EQ(repository_->get_draft(draft.id).status, DraftStatus::sent);
}

TEST_F(ReviewModeTest, AnApprovedDraftWhoseChatIsNotFoundIsTriedOnTheNextCyclesThenFailed) {
  const Target alice = add_target("Alice");
  bool row_shown = false;
  // Captured by reference, so the test can show and hide Alice's row between cycles.
  line_->chat_rows_result = [&row_shown] {
    return row_shown ? std::vector<UnreadContact>{{3, "Alice"}} : std::vector<UnreadContact>{};
  };
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start(false));

  // Found at its second try: sent.
  const ReplyDraft first = alice_draft(*monitor);
  repository_->approve_draft(first.id, "hello?");
  monitor->run_cycle();
  // One failed search leaves the draft approved, since the row may simply be out of the list for a
  // moment.
  EXPECT_EQ(repository_->get_draft(first.id).status, DraftStatus::approved);
  row_shown = true;
  monitor->run_cycle();
  EXPECT_EQ(repository_->get_draft(first.id).status, DraftStatus::sent);
  EXPECT_EQ(line_->count("send_message Alice hello?"), 1u);

  // Never found: failed after its third try, never sent.
  row_shown = false;
  const ReplyDraft second = alice_draft(*monitor);
  repository_->approve_draft(second.id, "still there?");
  // The count of tries begins anew for this draft: two searches keep it approved and the third one
  // fails it.
  for (const char* status : {"approved", "approved", "failed"}) {
    monitor->run_cycle();
    EXPECT_EQ(to_string(repository_->get_draft(second.id).status), status);
  }
  EXPECT_EQ(repository_->get_draft(second.id).failure, "open_chat_failed");
  row_shown = true;
  // The row is back, but a failed draft is final and is not picked up again.
  monitor->run_cycle();
  EXPECT_EQ(line_->count("send_message Alice still there?"), 0u);
}

TEST_F(ReviewModeTest, AnApprovedDraftWhoseRecordFailsIsNotSentAgain) {
  const Target alice = add_target("Alice");
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{{3, "Alice"}}; };
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start(false));

  // The record fails after the paste: the draft is marked sent on its own.
  const ReplyDraft first = alice_draft(*monitor);
  repository_->approve_draft(first.id, "hello?");
  // The paste has worked by the time this error comes. The message is already with the other
  // person, so sending it again would be worse than a missing record.
  clock_->record_fails = true;
  monitor->run_cycle();
  EXPECT_EQ(repository_->get_draft(first.id).status, DraftStatus::sent);
  monitor->run_cycle();
  EXPECT_EQ(line_->count("send_message Alice hello?"), 1u);

  // Nothing can be written: the draft stays approved in the file but is not sent again, and is
  // marked sent once the database takes it.
  const ReplyDraft second = alice_draft(*monitor);
  repository_->approve_draft(second.id, "still there?");
  // Now not even the status can be written, and the database goes on calling the draft approved.
  // Only what the controller itself remembers keeps the second cycle from sending it again.
  clock_->finish_fails = true;
  monitor->run_cycle();
  monitor->run_cycle();
  EXPECT_EQ(line_->count("send_message Alice still there?"), 1u);
  clock_->record_fails = false;
  clock_->finish_fails = false;
  // Writing works again, so the mark that was put off is made up for, without another paste.
  monitor->run_cycle();
  EXPECT_EQ(repository_->get_draft(second.id).status, DraftStatus::sent);
  EXPECT_EQ(line_->count("send_message Alice still there?"), 1u);
  // The callback belongs to a stored exchange, and here both records failed although both messages
  // were sent.
  EXPECT_EQ(callbacks_, 0) << "no exchange was recorded";
}

// Three errors are stacked around one draft, and each has to appear in the log as its own event
// with its own text, so that the first does not hide the others.
TEST_F(ReviewModeTest, FailuresAroundAFailedDraftAreLoggedWithTheirError) {
  const Target alice = add_target("Alice");
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{{3, "Alice"}}; };
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start(false));
  const ReplyDraft draft = alice_approved_draft(*monitor, "hello?");

  // The record fails after the paste, marking the draft sent fails, and so does closing the chat.
  clock_->record_fails = true;
  clock_->finish_fails = true;
  // Kept so that it can be put back: the second cycle is meant to fail only at marking the draft
  // as sent.
  const auto close_chat = line_->close_chat_result;
  line_->close_chat_result = [](const std::string&) -> bool {
    throw std::runtime_error("window gone");
  };
  monitor->run_cycle();
  line_->close_chat_result = close_chat;
  monitor->run_cycle();  // marking it sent is tried again before anything else, and fails again

  const std::vector<Json> settle = events_named("approved_draft_settle_failed");
  // Logged once, in the cycle that pasted. The second cycle fails elsewhere and logs
  // draft_mark_sent_failed, which carries the draft's id.
  ASSERT_EQ(settle.size(), 1u);
  EXPECT_EQ(settle[0]["stage"], "exchange_persist");
  EXPECT_EQ(settle[0]["error"], "disk I/O error");
  const std::vector<Json> close = events_named("chat_close_recovery_failed");
  ASSERT_EQ(close.size(), 1u);
  EXPECT_EQ(close[0]["error"], "window gone");
  const std::vector<Json> marked = events_named("draft_mark_sent_failed");
  ASSERT_EQ(marked.size(), 1u);
  EXPECT_EQ(marked[0]["draft_id"], draft.id);
  EXPECT_EQ(marked[0]["error"], "disk I/O error");
  EXPECT_EQ(line_->count("send_message Alice hello?"), 1u);
}

TEST_F(ReviewModeTest, APauseDuringAnApprovedDraftsDelayKeepsItApprovedUntilResumed) {
  const Target alice = add_target("Alice");
  line_->chat_rows_result = [] { return std::vector<UnreadContact>{{3, "Alice"}}; };
  auto monitor = make_controller();
  ASSERT_TRUE(monitor->start(false));
  const ReplyDraft draft = alice_draft(*monitor);
  repository_->approve_draft(draft.id, "one moment");

  // The pause arrives after the chat was opened and before the paste, as the user may press it at
  // any time.
  on_sleep_ = [&](double) { monitor->pause_for(std::chrono::minutes(30)); };
  monitor->run_cycle();
  on_sleep_ = nullptr;
  EXPECT_EQ(line_->count("send_message Alice one moment"), 0u);
  // Looked for among all closes, because storing the draft closed the chat once before with
  // another reason.
  EXPECT_THAT(close_reasons(), Contains("Alice paused_by_user"));
  EXPECT_EQ(repository_->get_draft(draft.id).status, DraftStatus::approved);
  monitor->run_cycle();
  EXPECT_EQ(line_->count("send_message Alice one moment"), 0u) << "nothing while paused";

  // The pause would last half an hour, so only resume() can let the next cycle send the draft.
  monitor->resume();
  monitor->run_cycle();
  EXPECT_EQ(line_->count("send_message Alice one moment"), 1u);
  EXPECT_EQ(repository_->get_draft(draft.id).status, DraftStatus::sent);
}

}  // namespace
}  // namespace pemble
