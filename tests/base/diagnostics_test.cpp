/*
 * Tests the diagnostic log at two levels and the naming of error types. configure_diagnostics()
 * opens, switches or closes one log for the whole process, log_event() and log_failure() write to
 * it, and the tests judge them by reading the file back. Because that log is shared state, the
 * fixture switches it off after a test. RotatingLogFile is also driven directly with small limits,
 * so that its byte counts can be followed by hand.
 */
#include "base/diagnostics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "common/temp_dir.h"
#include "platform/threads.h"
#include "support/regex.h"

namespace pemble {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_file;
using test::TempDir;

std::vector<std::string> lines_of(const fs::path& path) {
  std::vector<std::string> lines;
  // Binary mode keeps line endings as they are in the file, so the carriage return is removed by
  // hand below.
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows ends log lines with CRLF
    lines.push_back(line);
  }
  return lines;
}

#if defined(__linux__)
// How many of this process's open file descriptors refer to `path`.
int open_descriptors_of(const fs::path& path) {
  // On Linux /proc/self/fd holds a link for an open descriptor, pointing to the resolved path. The
  // comparison is literal, so callers pass a canonical path. A link that cannot be read gives an
  // empty path and is not counted.
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec) == path) ++count;
  }
  return count;
}
#endif

class DiagnosticsTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the log is closed by the time dir_ goes.
  void TearDown() override { configure_diagnostics(log_path_, false); }
  TempDir dir_;
  // The logs folder does not exist yet, which lets the tests see whether configuring creates it.
  fs::path log_path_ = dir_ / "logs" / "pemble.log";
};

TEST_F(DiagnosticsTest, OffCreatesNothingAndWritesNothing) {
  configure_diagnostics(log_path_, false);
  EXPECT_FALSE(diagnostics_enabled());
  log_event("cycle_started", {{"target_count", 2}});
  try {
    throw std::runtime_error("LINE window not found");
  } catch (...) {
    log_failure("cycle_started", {{"target_count", 2}});
  }
  EXPECT_FALSE(fs::exists(dir_ / "logs"));
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(DiagnosticsTest, LineIsCompactOrderedUtf8Json) {
  configure_diagnostics(log_path_, true);
  // The file is there before the first event, so configuring opens it rather than the first write.
  EXPECT_TRUE(fs::exists(log_path_));
  // Logged from a named thread, so that the "thread" field has a known value.
  auto handle = start_thread("PembleLineMonitor", [] {
    // The byte 0xFF is not valid UTF-8; it has to come out as U+FFFD and not make the whole event
    // fail.
    log_event("cycle_started", {{"target_count", 2},
                                {"target_name", "王小明"},
                                {"ok", true},
                                {"missing", nullptr},
                                {"detail", Json{{"z", 1}, {"a", "b"}}},
                                {"broken", std::string("x\xff")}});
  });
  ASSERT_TRUE(handle.join_for(10s));
  const std::string text = read_file(log_path_);
#if defined(_WIN32)
  const std::string line_end = "\r\n";
#else
  const std::string line_end = "\n";
#endif
  ASSERT_GE(text.size(), line_end.size());
  EXPECT_EQ(text.substr(text.size() - line_end.size()), line_end);
  const std::string line = text.substr(0, text.size() - line_end.size());
  // With the final line ending cut off, no further newline may remain: one event is one line.
  EXPECT_EQ(line.find('\n'), std::string::npos);
#if defined(_WIN32)
  const long pid = static_cast<long>(_getpid());
#else
  const long pid = static_cast<long>(getpid());
#endif
  // Group 1 is the optional fraction of a second and group 2 the rest of the object, hence index 2
  // below. The offset has to be +00:00.
  const Regex shape(R"(\{"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?\+00:00",(.*)\})");
  const auto match = shape.search(line);
  // search() also accepts a match inside a longer text, so the ends are compared to make it cover
  // the whole line.
  ASSERT_TRUE(match && match->begin == 0 && match->end == line.size()) << line;
  // Compared as text because the order counts: event, pid and thread first, then the caller's
  // fields as given. The nested object keeps "z" before "a".
  EXPECT_EQ(*match->groups[2], "\"event\":\"cycle_started\",\"pid\":" + std::to_string(pid) +
                                   ",\"thread\":\"PembleLineMonitor\",\"target_count\":2,"
                                   "\"target_name\":\"王小明\",\"ok\":true,\"missing\":null,"
                                   "\"detail\":{\"z\":1,\"a\":\"b\"},\"broken\":\"x\uFFFD\"");
}

TEST_F(DiagnosticsTest, MainThreadAndExceptionDetails) {
  configure_diagnostics(log_path_, true);
  try {
    throw std::runtime_error("LINE window not found");
  } catch (...) {
    // The exception is not passed as an argument, yet its text appears in the log. log_failure()
    // takes it from the handler being run, so it has to be called inside a catch block.
    log_failure("open_chat_failed", {{"error_type", "runtime_error"}});
  }
  const auto lines = lines_of(log_path_);
  // A failure takes two lines here: the JSON event, then the type and message of the exception as
  // plain text.
  ASSERT_EQ(lines.size(), 2u);
  const Json first = Json::parse(lines[0]);
  EXPECT_EQ(first["thread"], "MainThread");
  EXPECT_EQ(first["event"], "open_chat_failed");
  EXPECT_NE(lines[1].find("runtime_error: LINE window not found"), std::string::npos) << lines[1];
}

TEST_F(DiagnosticsTest, ConfiguringAgainLeavesOneHandler) {
  configure_diagnostics(log_path_, true);
  configure_diagnostics(log_path_, true);
  log_event("app_started");
  // Had the second call added another writer for the same path, the event would stand here twice.
  EXPECT_EQ(lines_of(log_path_).size(), 1u);

  const fs::path other = dir_ / "other" / "pemble.log";
  configure_diagnostics(other, true);
  log_event("second");
  // Still one line: changing the path moved the output and left the former file alone.
  EXPECT_EQ(lines_of(log_path_).size(), 1u);
  EXPECT_EQ(lines_of(other).size(), 1u);

  configure_diagnostics(other, false);
  EXPECT_FALSE(diagnostics_enabled());
#if defined(__linux__)
  EXPECT_EQ(open_descriptors_of(fs::canonical(other)), 0);
#endif
  log_event("after_off");
  EXPECT_EQ(lines_of(other).size(), 1u);
}

TEST_F(DiagnosticsTest, DirectoryThatCannotBeCreatedFails) {
  // A regular file stands where a folder is needed, so the folders cannot be created. The error
  // reaches the caller and logging does not just stay off.
  test::write_file(dir_ / "blocker", "a file, not a directory");
  EXPECT_THROW(configure_diagnostics(dir_ / "blocker" / "logs" / "pemble.log", true),
               fs::filesystem_error);
}

TEST_F(DiagnosticsTest, LinesFromManyThreadsNeverInterleave) {
  configure_diagnostics(log_path_, true);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      set_current_thread_name("Worker" + std::to_string(t));
      for (int i = 0; i < 200; ++i) {
        log_event("ai_raw_response", {{"i", i}, {"text", std::string(300, 'x')}});
      }
    });
  }
  for (auto& t : threads) t.join();
  const auto lines = lines_of(log_path_);
  // The count reveals lost lines, and the parse below reveals mixed ones. At well under 1000 bytes
  // a line, 1600 lines stay below the rotation threshold, so they are all in this one file.
  ASSERT_EQ(lines.size(), 8u * 200u);
  for (const auto& line : lines) {
    ASSERT_TRUE(Json::accept(line)) << line;
  }
}

TEST_F(DiagnosticsTest, HandlerRotatesAtTheThreshold) {
  fs::create_directories(log_path_.parent_path());
  // Just below the threshold: any event line carries the file to 2000000 bytes or more.
  test::write_file(log_path_, std::string(MAX_LOG_BYTES - 10, 'o') + "\n");
  configure_diagnostics(log_path_, true);
  log_event("app_started");
  // MAX_LOG_BYTES - 10 letters and one newline make MAX_LOG_BYTES - 9 bytes. The backup has just
  // that size, so the file was moved aside before the event was written.
  EXPECT_EQ(fs::file_size(fs::path(log_path_.string() + ".1")), MAX_LOG_BYTES - 9);
  const auto lines = lines_of(log_path_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Json::parse(lines[0])["event"], "app_started");
}

class RotatingLogFileTest : public ::testing::Test {
 protected:
  // The number goes after the full name, as in pemble.log.1; the extension is not replaced.
  fs::path backup(int n) const { return fs::path(path_.string() + "." + std::to_string(n)); }
  TempDir dir_;
  fs::path path_ = dir_ / "pemble.log";
#if defined(_WIN32)
  // Bytes that a line ending takes in the file. They count towards the threshold, so the sizes
  // below are worked out with them.
  static constexpr std::size_t END = 2;
#else
  static constexpr std::size_t END = 1;
#endif
};

TEST_F(RotatingLogFileTest, LineReachingTheThresholdStartsAFreshFile) {
  RotatingLogFile file(path_, 100, 3);
  const std::string half(50 - END, 'a');  // 50 bytes with its line ending
  ASSERT_TRUE(file.write(half));
  ASSERT_TRUE(file.write(std::string(49 - END, 'b')));  // 99 bytes: still below
  EXPECT_FALSE(fs::exists(backup(1)));
  // An empty line still costs its ending. With END = 1 the sum is 99 + 1 = 100, and reaching the
  // limit is enough to rotate; the line then goes into the new file.
  ASSERT_TRUE(file.write(""));  // 99 + END reaches 100
  EXPECT_EQ(fs::file_size(backup(1)), 99u);
  EXPECT_EQ(fs::file_size(path_), END);
}

TEST_F(RotatingLogFileTest, FifthRotationKeepsThreeBackups) {
  RotatingLogFile file(path_, 100, 3);
  // A line takes one digit, 60 letters and its ending, at least 62 bytes, so two of them exceed
  // 100.
  const std::string filler(60, 'x');
  // Each line after the first rotates: six lines give five rotations.
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(file.write(std::to_string(i) + filler));
  EXPECT_EQ(lines_of(path_), std::vector<std::string>{"5" + filler});
  EXPECT_EQ(lines_of(backup(1)), std::vector<std::string>{"4" + filler});
  EXPECT_EQ(lines_of(backup(2)), std::vector<std::string>{"3" + filler});
  // The lines "0" and "1" are gone: a rotation shifts the backups up by one number and drops the
  // oldest beyond three.
  EXPECT_EQ(lines_of(backup(3)), std::vector<std::string>{"2" + filler});
  EXPECT_FALSE(fs::exists(backup(4)));
}

TEST_F(RotatingLogFileTest, AppendsToAnExistingFileAndNeverRotatesAnEmptyOne) {
  test::write_file(path_, "old\n");
  {
    // The inner scope closes this file before it is removed and opened anew below.
    RotatingLogFile file(path_, 1000, 3);
    ASSERT_TRUE(file.write("new"));
  }
  EXPECT_EQ(lines_of(path_), (std::vector<std::string>{"old", "new"}));
  fs::remove(path_);
  RotatingLogFile file(path_, 10, 3);
  ASSERT_TRUE(
      file.write(std::string(50, 'l')));  // longer than the threshold, but the file was empty
  // Rotating an empty file would merely leave an empty backup, so a line that is too long is
  // written as it is.
  EXPECT_FALSE(fs::exists(backup(1)));
  EXPECT_EQ(fs::file_size(path_), 50 + END);
}

namespace app_errors {
// Names itself through NamedError; PlainError below does not, so its name has to come from its C++
// type.
class AiTimeoutError : public std::runtime_error, public NamedError {
 public:
  AiTimeoutError() : std::runtime_error("timed out") {}
  const char* kind_name() const noexcept override { return "AiTimeoutError"; }
};
struct PlainError : std::runtime_error {
  PlainError() : std::runtime_error("plain") {}
};
}  // namespace app_errors

TEST(ErrorTypeName, NamesTheKind) {
  EXPECT_EQ(error_type_name(app_errors::AiTimeoutError()), "AiTimeoutError");
  // The enclosing namespace is left out of the name, as it is for the std types below.
  EXPECT_EQ(error_type_name(app_errors::PlainError()), "PlainError");
  EXPECT_EQ(error_type_name(std::runtime_error("x")), "runtime_error");
  EXPECT_EQ(error_type_name(std::out_of_range("x")), "out_of_range");
  try {
    // The unfinished object makes parse() throw, so the next line runs only if it did not.
    const Json parsed = Json::parse("{");
    ADD_FAILURE() << parsed.dump();
  } catch (const std::exception& e) {
    EXPECT_EQ(error_type_name(e), "parse_error");
  }
  // Seen through a base reference, the dynamic kind is named.
  const std::exception& base = app_errors::AiTimeoutError();
  // The reference keeps the temporary object alive until the end of the test, so it is still valid
  // here.
  EXPECT_EQ(error_type_name(base), "AiTimeoutError");
}

}  // namespace
}  // namespace pemble
