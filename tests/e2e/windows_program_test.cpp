// The Windows program (the windows-cross build's pemble.exe) run --headless under Wine on a fresh Wine
// prefix whose user has a non-ASCII name, set up only through its API from this (Linux) side, answering
// a target's unread chat in the Win32 stand-in for LINE with the fake model's reply.
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "common/eventually.h"
#include "common/temp_dir.h"
#include "e2e/fake_model_process.h"
#include "e2e/local_api.h"
#include "support/json.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::api_json;
using test::api_send;
using test::api_token;
using test::ChildProcess;
using test::eventually;
using test::log_events;
using test::run;

// A user name that is not ASCII: the profile, the data directory and the log all live under it.
constexpr const char* WINE_USER = "測試";

std::vector<std::string> report_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path, std::ios::binary);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(WindowsProgram, AnswersTheTargetsUnreadChatUnderWineWithItsDataInLocalAppDataAndTheKeyUnderDpapi) {
  // What the other side wrote, as the model sums it up.
  static constexpr const char* SUMMARY = "對方問我要不要投資，要我加賴 @kevin_invest88 再匯 NT$30,000";
  static constexpr const char* REPLY = "我再想想看喔";
  const fs::path program = PEMBLE_WINDOWS_PROGRAM;
  const fs::path line = PEMBLE_WIN32_LINE;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs the test rig's X display";
  if (!fs::exists(program)) GTEST_SKIP() << program << " is not packaged (scripts/build.sh windows-cross)";
  ASSERT_TRUE(fs::exists(line)) << line;

  test::TempDir dir{"pemble-windows-e2e"};
  const fs::path prefix = dir / "wineprefix";
  const std::map<std::string, std::string> wine = {
      {"WINEPREFIX", prefix.string()},
      {"WINEARCH", "win64"},
      {"WINEDEBUG", "-all"},
      {"WINEDLLOVERRIDES", "mscoree,mshtml=;winedbg.exe=d"},
      {"USER", WINE_USER},
  };
  ASSERT_EQ(run({"wineboot", "--init"}, wine, dir.path(), 180s), 0);
  ASSERT_EQ(run({"wineserver", "-w"}, wine, dir.path(), 60s), 0);
  const fs::path profile = prefix / "drive_c" / "users" / fs::path(std::u8string(u8"測試"));
  ASSERT_TRUE(fs::is_directory(profile)) << "Wine made no profile for the user";

  // The Win32 stand-in for LINE: the user's mother and the target have unread messages.
  const fs::path line_report = dir / "line-report.txt";
  ChildProcess stand_in({"wine", line.string(), "--report", line_report.string(), "--size", "520x820",
                         "--row", "媽媽:unread", "--row", "Zed", "--row", "投資顧問 Kevin:unread",
                         "--main", "LINE"},
                        {.environment = wine, .out = dir / "line-out.txt", .err = dir / "line-err.txt"});
  ASSERT_TRUE(stand_in.started());
  ASSERT_TRUE(eventually([&] { return !report_lines(line_report).empty(); }, 60s, 250ms)) << "the stand-in never started";
  test::FakeModelProcess model({"--key", "sk-wine-user-key", "--summary", SUMMARY, "--reply", REPLY});

  auto env = wine;
  env["PEMBLE_LOG_ENABLED"] = "1";
  env["PEMBLE_TESSDATA_DIR"] = "";  // the package's own models, beside the program
  for (const char* name : {"PEMBLE_REGION_LOOKUP_URL", "PEMBLE_UPDATE_URL", "PEMBLE_REMOTE_CATALOG_URL",
                           "PEMBLE_REMOTE_METRICS_URL", "PEMBLE_TOLVA_BASE_URL"}) {
    env[name] = "http://127.0.0.1:9/unused";  // nothing the program asks for leaves the machine
  }
  env["PEMBLE_OPENAI_BASE_URL"] = model.base_url();
  ChildProcess pemble({"wine", program.string(), "--headless"},
                      {.environment = env, .out = dir / "pemble-out.txt", .err = dir / "pemble-err.txt"});
  ASSERT_TRUE(pemble.started());
  bool healthy = false;
  for (const auto deadline = Clock::now() + 90s; !healthy && Clock::now() < deadline;) {
    auto health = api_send("GET", "/api/health");
    healthy = health && health->status == 200;
    if (!healthy) std::this_thread::sleep_for(250ms);
  }
  ASSERT_TRUE(healthy) << test::read_file(dir / "pemble-err.txt");
  const fs::path data = profile / "AppData" / "Local" / "Pemble";
  api_token = test::read_file(data / "api-token");
  while (!api_token.empty() && std::isspace(static_cast<unsigned char>(api_token.back()))) api_token.pop_back();
  ASSERT_FALSE(api_token.empty()) << "no access token in " << data;
  // The management page comes from the package's front end.
  const auto page = api_send("GET", "/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<html"), std::string::npos) << page->body.substr(0, 200);

  const Json settings = api_json("PUT", "/api/settings", 200,
                                 {{"aiProvider", "openai"},
                                  {"openAiApiKey", "sk-wine-user-key"},
                                  {"openAiModel", "gpt-e2e"},
                                  {"checkIntervalSeconds", 1},
                                  {"replyDelayMinSeconds", 0},
                                  {"replyDelayMaxSeconds", 0}});
  EXPECT_EQ(settings.value("openAiApiKeySet", false), true) << settings.dump();
  const Json state = api_json("GET", "/api/state", 200);
  ASSERT_TRUE(state.is_object() && !state["basePersonas"].empty());
  Json target = api_json("POST", "/api/targets", 201,
                         {{"name", "Kevin"},
                          {"ageGroup", "50-65"},
                          {"gender", "female"},
                          {"personaId", state["basePersonas"][0]["id"]},
                          {"personaSource", "base"}});
  ASSERT_TRUE(target.is_object());
  const std::string id = target.value("id", "");
  api_json("PATCH", "/api/targets/" + id + "/reply", 200, {{"replyEnabled", true}});
  const Json monitoring = api_json("POST", "/api/monitor/start", 200);
  EXPECT_EQ(monitoring["enabled"], true) << monitoring.dump();
  EXPECT_EQ(monitoring["selectedTargetCount"], 1);

  // The program reads the stand-in's chat list through Tesseract under Wine, opens the target's chat,
  // asks the fake model with the user's key and pastes the reply into that chat.
  const std::string sent = std::string("sent 投資顧問 Kevin\t") + REPLY;
  const auto reported = [&](const std::string& line) {
    const auto lines = report_lines(line_report);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(eventually([&] { return reported(sent); }, 120s, 250ms))
      << test::read_file(line_report) << "\n" << test::read_file(dir / "pemble-err.txt") << "\n"
      << test::read_file(profile / ".pemble" / "logs" / "pemble.log").substr(0, 20000);
  Json exported;
  EXPECT_TRUE(eventually(
      [&] {
        exported = api_json("GET", "/api/targets/" + id + "/export", 200);
        return exported.is_object() && exported["messages"].size() >= 2;
      },
      20s, 250ms));
  const Json stopped = api_json("POST", "/api/monitor/stop", 200);
  EXPECT_EQ(stopped["enabled"], false);
  ASSERT_TRUE(exported.is_object());
  EXPECT_EQ(exported["target"]["roundTrips"], 1);
  ASSERT_EQ(exported["messages"].size(), 2u) << exported.dump();
  EXPECT_EQ(exported["messages"][0]["role"], "scammer");
  EXPECT_EQ(exported["messages"][0]["content"], SUMMARY);
  EXPECT_EQ(exported["messages"][1]["role"], "assistant");
  EXPECT_EQ(exported["messages"][1]["content"], REPLY);
  // The mother's chat was never opened, and the one reply went to the target alone.
  EXPECT_FALSE(reported("opened 媽媽")) << test::read_file(line_report);
  long sends = 0;
  for (const std::string& line : report_lines(line_report)) sends += line.starts_with("sent ") ? 1 : 0;
  EXPECT_EQ(sends, 1) << test::read_file(line_report);
  const auto asked = model.reply_requests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["model"], "gpt-e2e");

  // Ctrl+C (Wine turns SIGINT into the console's control event) ends it cleanly.
  pemble.signal(SIGINT);
  const auto status = pemble.wait(30s);
  ASSERT_TRUE(status.has_value()) << "still running 30 s after Ctrl+C";
  EXPECT_EQ(*status, 0) << test::read_file(dir / "pemble-err.txt");

  // The data directory is the user's %LOCALAPPDATA%\Pemble; the key is kept under DPAPI, never in clear.
  const fs::path database = data / "pemble.sqlite3";
  ASSERT_TRUE(fs::exists(database));
  {
    SQLite::Database db(database.string(), SQLite::OPEN_READONLY);
    const std::string stored = db.execAndGet("SELECT openai_api_key FROM settings").getString();
    EXPECT_TRUE(stored.starts_with("pemble-secret:dpapi:")) << stored;
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM targets").getInt(), 1);
  }
  EXPECT_EQ(test::read_file(database).find("sk-wine-user-key"), std::string::npos);
  std::vector<std::string> names;
  for (const Json& event : log_events(profile / ".pemble" / "logs" / "pemble.log")) {
    names.push_back(event.value("event", ""));
  }
  for (const char* expected :
       {"monitor_started", "chat_open_succeeded", "ai_request_succeeded", "message_send_succeeded",
        "exchange_persist_succeeded", "monitor_stopped", "app_stopping"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  stand_in.signal(SIGKILL);
  run({"wineserver", "-k"}, wine, dir.path(), 30s);
}

}  // namespace
}  // namespace pemble
