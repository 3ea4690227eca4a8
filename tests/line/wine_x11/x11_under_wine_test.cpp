// Pemble's Linux set-up end to end: a Win32 program (the stand-in for LINE) runs under Wine, and
// the Windows adapter drives it through the X11 facilities: the listing finds Wine's windows by
// their WM_CLASS, the reply goes in through Wine's clipboard bridge from Pemble's CLIPBOARD
// selection.

#include <signal.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "common/child_process.h"
#include "common/temp_dir.h"
#include "line/line_windows_client.h"
#include "platform/facilities.h"
#include "tools/fake_line_x11/fake_line_client.h"
#include "vision/images.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::listed;

// A file that cannot be opened gives an empty list, so callers can poll a report before the
// program has written it.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

// Compares whole lines: "sent Amy" alone would not match a line that goes on with a tab and the
// reply.
bool has_line(const std::filesystem::path& path, const std::string& wanted) {
  const auto lines = lines_of(path);
  return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

// The Win32 stand-in for LINE under Wine, asked to end as it goes.
class WineLine {
 public:
  WineLine(const std::filesystem::path& program, const std::filesystem::path& report,
           const std::vector<std::string>& arguments)
      : process_(command_line(program, report, arguments)) {}
  ~WineLine() {
    process_.signal(SIGTERM);
    process_.wait_or_kill(30s);
  }
  bool started() const { return process_.started(); }

 private:
  static std::vector<std::string> command_line(const std::filesystem::path& program,
                                               const std::filesystem::path& report,
                                               const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"wine", program.string(), "--report", "Z:" + report.string()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  test::ChildProcess process_;
};

TEST(X11UnderWine, TheAdapterSendsIntoAWin32ChatWindowThroughX11) {
  const char* build = std::getenv("PEMBLE_WIN32_BUILD_DIR");
  if (std::getenv("DISPLAY") == nullptr || build == nullptr)
    GTEST_SKIP() << "needs DISPLAY and Wine";
  test::TempDir dir;
  const auto report = dir / "report.txt";
  // Declared after dir, so the child is stopped before dir is destroyed.
  WineLine line(std::filesystem::path(build) / "line.exe", report,
                {"--main", "LINE", "--chat", "Amy"});
  ASSERT_TRUE(line.started());
  ASSERT_TRUE(eventually([&] { return has_line(report, "ready"); }, 60s));
  // Wine names every window after the program: the listing finds them, titles from _NET_WM_NAME.
  ASSERT_TRUE(eventually([] { return listed("LINE") && listed("Amy"); }, 10s));

  // A second clipboard owner plays the user: its text must be back on the clipboard after each
  // reply.
  auto someone_else = make_clipboard_facility();
  someone_else->copy("user's own text");
  LineWindowsAdapter adapter(dir / "cache");
  EXPECT_TRUE(adapter.main_window_exists());

  for (const std::string reply : {"你好 from X11", "second reply"}) {
    SCOPED_TRACE(reply);
    EXPECT_TRUE(adapter.send_message("Amy", reply));
    EXPECT_TRUE(eventually([&] { return has_line(report, "sent Amy\t" + reply); })) << [&] {
      std::string all;
      for (const auto& l : lines_of(report)) all += l + "\n";
      return all;
    }();
    EXPECT_TRUE(eventually([&] { return someone_else->paste() == "user's own text"; }, 3s));
  }

  const Image chat = Image::read_png(adapter.capture_visible_chat("Amy"));
  // One point well inside the picture, half across and a third down: at 300 by 600 that is (150,
  // 200).
  EXPECT_EQ(chat.pixel(chat.width() / 2, chat.height() / 3), (Rgb{250, 230, 40}));

  EXPECT_TRUE(adapter.close_chat("Amy"));
  EXPECT_TRUE(eventually([&] { return has_line(report, "closed Amy"); }));
  EXPECT_TRUE(eventually([] { return !listed("Amy"); }));
  EXPECT_TRUE(listed("LINE"));
}

}  // namespace
}  // namespace pemble
