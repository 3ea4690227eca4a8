#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog_personas.h"
#include "common/child_process.h"
#include "common/eventually.h"
#include "common/loopback_server.h"
#include "common/loopback_socket.h"
#include "common/temp_dir.h"
#include "storage/database.h"
#include "support/json.h"

#ifdef PEMBLE_FAKE_LINE_X11  // the fake LINE client exists where LINE runs under X11
#include "e2e/fake_model_process.h"
#include "tools/fake_line_x11/fake_line_client.h"
#endif

namespace pemble {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int API_PORT = 8891;
constexpr const char* PORT_TAKEN =
    "127.0.0.1:8891 is taken by another process; the program's API port is fixed, so this test "
    "cannot run here";

// True when nothing listens on 127.0.0.1:8891 (so the program under test can).
bool api_port_free() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const sockaddr_in address = test::loopback_address(API_PORT);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return free;
}

// One run of the `pemble` executable with an environment of the test's making, its output kept in
// files.
class ProgramRun {
 public:
  ProgramRun(const std::filesystem::path& dir,
             const std::map<std::string, std::string>& environment,
             const std::vector<std::string>& arguments)
      : out_(dir / "stdout.txt"),
        err_(dir / "stderr.txt"),
        process_(command(arguments), {.environment = environment,
                                      .use = test::ChildEnvironment::only_given,
                                      .out = out_,
                                      .err = err_}) {}

  bool started() const { return process_.started(); }

  // The exit status once the program has ended within the timeout.
  std::optional<int> wait(std::chrono::milliseconds timeout) { return process_.wait(timeout); }

  bool running() { return !wait(0ms).has_value(); }
  void signal(int number) { process_.signal(number); }

  std::string out() const { return test::read_file(out_); }
  std::string err() const { return test::read_file(err_); }

 private:
  static std::vector<std::string> command(const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {PEMBLE_PROGRAM_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
  }

  std::filesystem::path out_;
  std::filesystem::path err_;
  test::ChildProcess process_;
};

// A GET of the program's API, with its access token when one is given.
httplib::Result api_get(const std::string& path, const std::string& token = "") {
  httplib::Client client("127.0.0.1", API_PORT);
  client.set_connection_timeout(1s);
  client.set_read_timeout(3s);
  if (token.empty()) return client.Get(path);
  return client.Get(path, {{"Authorization", "Bearer " + token}});
}

// Waits until the API answers its health probe, or the program has ended.
bool wait_until_healthy(ProgramRun& run, std::chrono::seconds timeout = 20s) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline && run.running()) {
    if (auto result = api_get("/api/health"); result && result->status == 200) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

std::vector<Json> log_events(const std::filesystem::path& log) {
  std::vector<Json> events;
  std::istringstream lines(test::read_file(log));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) events.push_back(Json::parse(line));
  }
  return events;
}

// A temporary home and a loopback stand-in for the maker's site and the country lookup, so that
// nothing the program asks for leaves the machine.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.server().Get("/lookup/", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(Json{{"country", country_}}.dump(), "application/json");
    });
    site_.server().Get("/pemble-update.json", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(Json{{"latestVersion", "9.0.0"},
                           {"downloads", {{"windows", "https://downloads.example.test/p.exe"}}}}
                          .dump(),
                      "application/json");
    });
    site_.server().Get("/pemble-catalog.php",
                       [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
    site_.start();
  }

  std::map<std::string, std::string> environment(bool diagnostics) const {
    std::map<std::string, std::string> env = {
        {"HOME", home_.path().string()},
        {"PATH", "/usr/bin:/bin"},
        {"LANG", "C"},
        {"PEMBLE_REGION_LOOKUP_URL", site_.url("/lookup/")},
        {"PEMBLE_UPDATE_URL", site_.url("/pemble-update.json")},
        {"PEMBLE_REMOTE_CATALOG_URL", site_.url("/pemble-catalog.php")},
        {"PEMBLE_REMOTE_METRICS_URL", site_.url("/pemble-metrics.php")},
        {"PEMBLE_ABOUT_URL", site_.url("/about_pemble.html")},
        {"PEMBLE_ABOUT_JA_URL", site_.url("/about_pemble_ja.html")},
        {"PEMBLE_OPENAI_BASE_URL", site_.url("/openai/v1")},
        {"PEMBLE_TOLVA_BASE_URL", site_.url("/tolva/v1")},
        {"PEMBLE_APP_TOKEN", "test-token"},
    };
    if (diagnostics) env["PEMBLE_LOG_ENABLED"] = "1";
    return env;
  }

  std::filesystem::path pemble_dir() const { return home_.path() / ".pemble"; }
  // The API's access token, as the program keeps it for its user.
  std::string api_token() const {
    std::string token = test::read_file(pemble_dir() / "api-token");
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    return token;
  }

  void skip_unless_port_free() {
    if (!api_port_free()) {
      GTEST_SKIP()
          << "127.0.0.1:8891 is taken by another process; the program's API port is fixed, "
             "so this test cannot run here";
    }
  }

  test::TempDir home_{"pemble-e2e-home"};
  test::TempDir output_{"pemble-e2e-out"};
  test::LoopbackServer site_;
  std::string country_ = "TW";
};

TEST(ProgramCommandLineTest, VersionAndUnknownOptions) {
  test::TempDir dir("pemble-e2e");
  {
    ProgramRun run(dir.path(), {{"PATH", "/usr/bin:/bin"}}, {"--version"});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.wait(10s), 0);
    EXPECT_EQ(run.out(), "Pemble 1.0.2\n");
  }
  {
    ProgramRun run(dir.path(), {{"PATH", "/usr/bin:/bin"}}, {"--bogus"});
    EXPECT_EQ(run.wait(10s), 2);
    EXPECT_NE(run.err().find("unknown option --bogus"), std::string::npos);
  }
}

TEST_F(ProgramTest, HeadlessRunServesTheApiLogsAndShutsDownOnSigterm) {
  if (!api_port_free()) GTEST_SKIP() << PORT_TAKEN;
  ProgramRun run(output_.path(), environment(/*diagnostics=*/true), {"--headless"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(wait_until_healthy(run)) << run.err();

  // Start-up waited for the region lookup and asked the stand-in for the manifest and the catalog.
  EXPECT_TRUE(site_.wait_for_requests(3, 10s));
  std::vector<std::string> paths;
  for (const auto& request : site_.requests()) paths.push_back(request.path);
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/lookup/"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/pemble-update.json"), paths.end());
  EXPECT_NE(std::find(paths.begin(), paths.end(), "/pemble-catalog.php"), paths.end());
  // No metrics token: no usage report.
  EXPECT_EQ(std::find(paths.begin(), paths.end(), "/pemble-metrics.php"), paths.end());

  // The API sees the same update state the check filled in.
  Json update;
  for (int i = 0; i < 50; ++i) {
    auto result = api_get("/api/update", api_token());
    ASSERT_TRUE(result);
    update = Json::parse(result->body);
    if (update.value("checked", false)) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(update.value("updateAvailable", false), true) << update.dump();
  EXPECT_EQ(update.value("latestVersion", ""), "9.0.0");

  // A second instance finds the port taken and ends with the runtime's error.
  {
    test::TempDir second_out("pemble-e2e-second");
    ProgramRun second(second_out.path(), environment(false), {"--headless"});
    const auto status = second.wait(30s);
    ASSERT_TRUE(status.has_value());
    EXPECT_NE(*status, 0);
    EXPECT_NE(second.err().find("Port 8891 is taken by another program (is Pemble already "
                                "running?). Pemble API did not start at "
                                "http://127.0.0.1:8891/api/health"),
              std::string::npos)
        << second.err();
  }
  EXPECT_TRUE(run.running()) << "the first instance goes on";

  run.signal(SIGTERM);
  const auto status = run.wait(10s);
  ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM";
  EXPECT_EQ(*status, 0) << run.err();
  EXPECT_FALSE(api_get("/api/health")) << "the API is gone";

  const auto events = log_events(pemble_dir() / "logs" / "pemble.log");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.front()["event"], "app_started");
  EXPECT_EQ(events.front()["version"], "1.0.2");
  EXPECT_EQ(events.front()["thread"], "MainThread");
  std::size_t stopping = events.size();
  int stopping_count = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i]["event"] == "app_stopping") {
      stopping = i;
      ++stopping_count;
    }
  }
  EXPECT_EQ(stopping_count, 1) << "shutdown runs once";
  ASSERT_LT(stopping, events.size());
  // After "app_stopping" only the monitor's own stop is written.
  for (std::size_t i = stopping + 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"].get<std::string>().rfind("monitor_", 0), 0u) << events[i].dump();
  }

  SQLite::Database database((pemble_dir() / "pemble.sqlite3").string(), SQLite::OPEN_READONLY);
  EXPECT_EQ(database.execAndGet("SELECT version FROM schema_version").getInt(),
            CURRENT_SCHEMA_VERSION);
  EXPECT_GT(database.execAndGet("SELECT COUNT(*) FROM settings").getInt(), 0);
  EXPECT_GT(database.execAndGet("SELECT COUNT(*) FROM base_personas").getInt(), 0);
}

TEST_F(ProgramTest, WithoutDisplayOrDiagnosticsRunsHeadlessAndWritesNoLog) {
  if (!api_port_free()) GTEST_SKIP() << PORT_TAKEN;
  country_ = "TH";
  auto env = environment(/*diagnostics=*/false);  // no DISPLAY either
  ProgramRun run(output_.path(), env, {});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(wait_until_healthy(run)) << run.err();
  EXPECT_NE(run.err().find("no display available"), std::string::npos) << run.err();

  // The region check's answer reached the monitor: a start is refused in a blocked country.
  httplib::Client client("127.0.0.1", API_PORT);
  auto started = client.Post("/api/monitor/start", {{"Authorization", "Bearer " + api_token()}},
                             "", "application/json");
  ASSERT_TRUE(started);
  EXPECT_EQ(started->status, 200) << started->body;
  const Json snapshot = Json::parse(started->body);
  EXPECT_EQ(snapshot["enabled"], false);
  EXPECT_EQ(snapshot["status"], "region_blocked");

  run.signal(SIGINT);
  const auto status = run.wait(10s);
  ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGINT";
  EXPECT_EQ(*status, 0) << run.err();
  EXPECT_FALSE(std::filesystem::exists(pemble_dir() / "logs")) << "diagnostics off: no log at all";
  EXPECT_TRUE(std::filesystem::exists(pemble_dir() / "pemble.sqlite3"));
}

TEST_F(ProgramTest, PanelRunShutsDownOnceOnSigterm) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    GTEST_SKIP() << "needs an X display: run through scripts/test-env.sh";
  }
  if (!api_port_free()) GTEST_SKIP() << PORT_TAKEN;
  auto env = environment(/*diagnostics=*/true);
  env["DISPLAY"] = display;
  env["QT_QPA_PLATFORM"] = "xcb";
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) env["XDG_RUNTIME_DIR"] = runtime;
  ProgramRun run(output_.path(), env, {});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(wait_until_healthy(run)) << run.err();
  // The panel is built right after the API answers; give it a moment to enter its event loop.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(run.err().find("no display available"), std::string::npos) << run.err();

  run.signal(SIGTERM);
  const auto status = run.wait(15s);
  ASSERT_TRUE(status.has_value()) << "still running 15 s after SIGTERM";
  EXPECT_EQ(*status, 0) << run.err();

  // The panel's quit and start-up's own shutdown step both ask; shutdown runs once.
  int stopping = 0;
  for (const Json& event : log_events(pemble_dir() / "logs" / "pemble.log")) {
    stopping += event["event"] == "app_stopping" ? 1 : 0;
  }
  EXPECT_EQ(stopping, 1);
}

// The mode bits of a file or directory, 0 when it does not exist.
unsigned mode_of(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// What the program keeps is its user's alone, whichever part made its directory first (the log's,
// when diagnostics are on) and also where an older version left the data directory, a draft's
// screenshot and its folder open; the access token is made anew at every start, named but not
// printed by the headless start, and required by the API.
TEST_F(ProgramTest, KeepsItsFilesPrivateAndItsApiBehindTheToken) {
  if (!api_port_free()) GTEST_SKIP() << PORT_TAKEN;
  const auto drafts = pemble_dir() / "cache" / "drafts";
  std::filesystem::create_directories(drafts);
  test::write_file(drafts / "draft-old.png", "png");
  test::write_file(pemble_dir() / "api-token", std::string(64, 'e') + "\n");
  for (const auto& [path, mode] : {std::pair{pemble_dir(), 0755}, {pemble_dir() / "cache", 0755},
                                   {drafts, 0755}, {drafts / "draft-old.png", 0644},
                                   {pemble_dir() / "api-token", 0644}})
    std::filesystem::permissions(path, std::filesystem::perms(mode));
  ProgramRun run(output_.path(), environment(/*diagnostics=*/true), {"--headless"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(wait_until_healthy(run)) << run.err();

  EXPECT_EQ(mode_of(pemble_dir()), 0700u);
  EXPECT_EQ(mode_of(pemble_dir() / "logs"), 0700u);
  EXPECT_EQ(mode_of(pemble_dir() / "logs" / "pemble.log"), 0600u);
  EXPECT_EQ(mode_of(pemble_dir() / "cache"), 0700u);
  EXPECT_EQ(mode_of(drafts), 0700u);
  EXPECT_EQ(mode_of(drafts / "draft-old.png"), 0600u);
  EXPECT_EQ(mode_of(pemble_dir() / "pemble.sqlite3"), 0600u);
  EXPECT_EQ(mode_of(pemble_dir() / "api-token"), 0600u);

  const std::string token = api_token();
  ASSERT_EQ(token.size(), 64u);
  EXPECT_NE(token, std::string(64, 'e'));
  const std::string out = run.out();
  EXPECT_NE(out.find("Management: http://127.0.0.1:8891/ - sign in with the API token in " +
                     (pemble_dir() / "api-token").string() + " "),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find(token), std::string::npos) << "the token is not printed";

  const auto refused = api_get("/api/state");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  const auto allowed = api_get("/api/state", token);
  ASSERT_TRUE(allowed);
  EXPECT_EQ(allowed->status, 200);
  EXPECT_EQ(test::read_file(pemble_dir() / "logs" / "pemble.log").find(token), std::string::npos);

  // A second start on the taken port leaves the running one's token alone.
  std::filesystem::create_directories(output_.path() / "second");
  ProgramRun second(output_.path() / "second", environment(/*diagnostics=*/false), {"--headless"});
  ASSERT_TRUE(second.wait(20s).has_value());
  EXPECT_EQ(api_token(), token);

  run.signal(SIGTERM);
  ASSERT_TRUE(run.wait(10s).has_value());
  // The next start makes a new token; the old one is of no use any more.
  ProgramRun again(output_.path(), environment(/*diagnostics=*/false), {"--headless"});
  ASSERT_TRUE(wait_until_healthy(again)) << again.err();
  EXPECT_NE(api_token(), token);
  const auto old = api_get("/api/state", token);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->status, 401);
  EXPECT_EQ(api_get("/api/state", api_token())->status, 200);
}

// Whole-state save number `n` of the crash test: a target that every save keeps (messages are
// added to it between runs), and tactics and targets that only save n has, so that the stored state
// tells which save it is and whether all of it is there.
Json crash_save(int n, const std::string& persona_id) {
  const std::string tag = std::to_string(n);
  Json weapons = Json::array();
  for (int i = 0; i < n % 4 + 1; ++i) {
    weapons.push_back({{"id", "w" + tag + "-" + std::to_string(i)},
                       {"name", "Tactic " + tag + " " + std::to_string(i)},
                       {"text", "save " + tag}});
  }
  Json targets = Json::array();
  targets.push_back({{"id", "keeper"}, {"name", "Keeper"}, {"ageGroup", "20-35"},
                     {"gender", "female"}, {"personaId", persona_id}, {"personaSource", "base"},
                     {"weaponId", "w" + tag + "-0"}, {"weaponSource", "custom"},
                     {"replyEnabled", n % 2 == 0}});
  for (int i = 0; i < n % 3 + 1; ++i) {
    targets.push_back({{"id", "t" + tag + "-" + std::to_string(i)},
                       {"name", "T" + tag + "x" + std::to_string(i)}, {"ageGroup", "35-50"},
                       {"gender", "male"}, {"personaId", persona_id}, {"personaSource", "base"}});
  }
  return {{"settings",
           {{"aiProvider", "pemble"}, {"checkIntervalSeconds", 10},
            {"replyDelayMinSeconds", n % 60}, {"replyDelayMaxSeconds", 60 + n % 60}}},
          {"customPersonas", Json::array()},
          {"customWeapons", std::move(weapons)},
          {"targets", std::move(targets)}};
}

// Which save the database holds, checked whole: -1 for none yet. Fails the test when the file is
// damaged, a foreign key dangles or the save is there only in part.
int stored_crash_save(SQLite::Database& db) {
  EXPECT_EQ(db.execAndGet("PRAGMA integrity_check").getString(), "ok");
  SQLite::Statement dangling(db, "PRAGMA foreign_key_check");
  EXPECT_FALSE(dangling.executeStep()) << "a row refers to a missing " << dangling.getColumn(2).getString();
  SQLite::Statement texts(db, "SELECT DISTINCT text FROM custom_items WHERE kind = 'weapon'");
  std::vector<std::string> saves;
  while (texts.executeStep()) saves.push_back(texts.getColumn(0).getString());
  if (saves.empty()) {
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM targets").getInt(), 0);
    return -1;
  }
  EXPECT_EQ(saves.size(), 1u) << "tactics of several saves are stored together";
  const int n = std::stoi(saves.front().substr(5));
  const std::string tag = std::to_string(n);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM custom_items WHERE kind = 'weapon' AND id LIKE 'w" +
                          tag + "-%'").getInt(), n % 4 + 1);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM targets").getInt(), n % 3 + 2);
  EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM targets WHERE id LIKE 't" + tag + "-%'").getInt(),
            n % 3 + 1);
  EXPECT_EQ(db.execAndGet("SELECT weapon_id FROM targets WHERE id = 'keeper'").getString(),
            "w" + tag + "-0");
  EXPECT_EQ(db.execAndGet("SELECT reply_delay_min_seconds FROM settings").getInt(), n % 60);
  return n;
}

// The program is killed (SIGKILL) while a client saves the whole state again and again; after each
// kill the database file is checked before the next start: intact, no dangling foreign key, and it
// holds the last acknowledged save or the one in flight at the kill, whole. Messages written beside
// the saves stay. PEMBLE_CRASH_ROUNDS sets the number of rounds (50 unless set; 1,000 by hand).
TEST_F(ProgramTest, KilledDuringWritesKeepsEveryAcknowledgedSaveWhole) {
  if (!api_port_free()) GTEST_SKIP() << PORT_TAKEN;
  int rounds = 50;
  if (const char* text = std::getenv("PEMBLE_CRASH_ROUNDS")) rounds = std::max(1, std::atoi(text));
  const std::string persona = base_personas().front().id;
  std::mt19937 random(20261221);
  int next_save = 0;
  int acknowledged_total = 0;
  int keeper_messages = 0;
  const auto database_path = pemble_dir() / "pemble.sqlite3";

  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ProgramRun run(output_.path(), environment(/*diagnostics=*/false), {"--headless"});
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(wait_until_healthy(run)) << run.err();
    const std::string token = api_token();

    std::atomic<int> acknowledged{-1};
    std::atomic<int> in_flight{-1};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      httplib::Client client("127.0.0.1", API_PORT);
      client.set_connection_timeout(1s);
      client.set_read_timeout(15s);
      const httplib::Headers headers = {{"Authorization", "Bearer " + token}};
      while (!stop) {
        const int n = next_save;
        in_flight = n;
        auto result = client.Put("/api/state", headers, crash_save(n, persona).dump(),
                                 "application/json");
        if (!result) break;  // killed
        if (result->status != 200) {
          ADD_FAILURE() << "save " << n << " answered " << result->status << " " << result->body;
          break;
        }
        acknowledged = n;
        ++acknowledged_total;
        ++next_save;
      }
    });
    // Kill at a random moment once the round's first save is in.
    const auto first = Clock::now() + 10s;
    while (acknowledged < 0 && Clock::now() < first && run.running()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 300)(random)));
    run.signal(SIGKILL);
    ASSERT_TRUE(run.wait(10s).has_value());
    stop = true;
    writer.join();
    ASSERT_GE(acknowledged.load(), 0) << "no save was acknowledged in this round";

    SQLite::Database db(database_path.string(), SQLite::OPEN_READWRITE);
    const int stored = stored_crash_save(db);
    EXPECT_TRUE(stored == acknowledged || stored == in_flight)
        << "stored save " << stored << ", last acknowledged " << acknowledged << ", in flight "
        << in_flight;
    if (stored > acknowledged) next_save = stored + 1;
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM messages WHERE target_id = 'keeper'").getInt(),
              keeper_messages);
    db.exec("INSERT INTO messages (target_id, role, content, created_at) VALUES ('keeper', "
            "'scammer', 'between runs', '2026-01-01T00:00:00+00:00')");
    ++keeper_messages;
    if (HasFailure()) break;
  }
  std::cout << "[ crash ] " << rounds << " rounds, " << acknowledged_total
            << " acknowledged saves\n";
}

#ifdef PEMBLE_FAKE_LINE_X11

// A management request as the front end sends it.
httplib::Result api_send(const std::string& token, const std::string& method,
                         const std::string& path, const Json& body = nullptr) {
  httplib::Client client("127.0.0.1", API_PORT);
  client.set_connection_timeout(1s);
  client.set_read_timeout(10s);
  const httplib::Headers headers = {{"Host", "127.0.0.1:8891"},
                                    {"Authorization", "Bearer " + token}};
  const std::string text = body.is_null() ? "" : body.dump();
  if (method == "POST") return client.Post(path, headers, text, "application/json");
  if (method == "PUT") return client.Put(path, headers, text, "application/json");
  if (method == "PATCH") return client.Patch(path, headers, text, "application/json");
  return client.Get(path, headers);
}

Json api_json(const std::string& token, const std::string& method, const std::string& path,
              int expected_status, const Json& body = nullptr) {
  auto result = api_send(token, method, path, body);
  EXPECT_TRUE(result) << method << " " << path << ": no answer";
  if (!result) return nullptr;
  EXPECT_EQ(result->status, expected_status) << method << " " << path << ": " << result->body;
  return Json::parse(result->body, nullptr, false);
}

// The whole road of one unread message, through the program as the user runs it: the user's key is
// saved through the API (into the Secret Service), a target is made and switched on, monitoring
// starts, and the program reads the fake LINE client's chat list, opens the target's chat, asks the
// fake model with that key, pastes the reply into that chat only and records the exchange.
TEST_F(ProgramTest, AnswersTheTargetsUnreadChatAndRecordsTheExchange) {
  // What the other side wrote, as the model sums it up: it names a LINE ID and an amount.
  static constexpr const char* SUMMARY =
      "對方問我要不要投資，要我加賴 @kevin_invest88 再匯 NT$30,000";
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    GTEST_SKIP() << "needs an X display: run through scripts/test-env.sh";
  }
  if (!api_port_free()) GTEST_SKIP() << PORT_TAKEN;
  test::FakeLineClient line({"--size", "520x820", "--row", "媽媽:unread", "--row", "Zed", "--row",
                             "投資顧問 Kevin:unread"});
  ASSERT_TRUE(test::eventually([] { return test::listed("LINE").has_value(); }, 10s));
  test::FakeModelProcess model(
      {"--key", "sk-e2e-user-key", "--summary", SUMMARY, "--reply", "我再想想看喔"});

  auto env = environment(/*diagnostics=*/true);
  env["DISPLAY"] = display;
  env["PEMBLE_OPENAI_BASE_URL"] = model.base_url();
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
    if (const char* value = std::getenv(name)) env[name] = value;
  }
  ProgramRun run(output_.path(), env, {"--headless"});
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(wait_until_healthy(run)) << run.err();
  const auto started = Clock::now();
  const std::string token = api_token();

  // The user's own OpenAI account, short waits. Nobody touches the rig's mouse or keyboard: after
  // two idle seconds the program acts, and its own input must not count as somebody's.
  const Json settings = api_json(token, "PUT", "/api/settings", 200,
                                 {{"aiProvider", "openai"},
                                  {"openAiApiKey", "sk-e2e-user-key"},
                                  {"openAiModel", "gpt-e2e"},
                                  {"checkIntervalSeconds", 1},
                                  {"replyDelayMinSeconds", 0},
                                  {"replyDelayMaxSeconds", 0},
                                  {"idleSecondsBeforeActing", 2}});
  EXPECT_EQ(settings.value("openAiModel", ""), "gpt-e2e");
  // New targets take plain names; the chat list shows the contact's full display name.
  const Json state = api_json(token, "GET", "/api/state", 200);
  ASSERT_FALSE(state["basePersonas"].empty());
  Json target = api_json(token, "POST", "/api/targets", 201,
                         {{"name", "Kevin"},
                          {"ageGroup", "50-65"},
                          {"gender", "female"},
                          {"personaId", state["basePersonas"][0]["id"]},
                          {"personaSource", "base"}});
  ASSERT_TRUE(target.is_object());
  const std::string id = target.value("id", "");
  EXPECT_EQ(target["replyEnabled"], false);
  target = api_json(token, "PATCH", "/api/targets/" + id + "/reply", 200, {{"replyEnabled", true}});
  EXPECT_EQ(target["replyEnabled"], true);

  const Json monitoring = api_json(token, "POST", "/api/monitor/start", 200);
  EXPECT_EQ(monitoring["enabled"], true) << monitoring.dump();
  EXPECT_EQ(monitoring["selectedTargetCount"], 1);

  const std::string sent = "sent 投資顧問 Kevin\t我再想想看喔";
  EXPECT_TRUE(test::eventually([&] { return line.reported(sent); }, 40s))
      << line.all_reports() << "\n"
      << run.err();
  // The exchange is recorded right after the send.
  Json exported;
  EXPECT_TRUE(test::eventually([&] {
    exported = api_json(token, "GET", "/api/targets/" + id + "/export", 200);
    return exported.is_object() && exported["messages"].size() >= 2;
  }));
  std::cout << "from the API's first request to the recorded reply: "
            << std::chrono::duration<double>(Clock::now() - started).count() << " s\n";

  // Paused through the API, the program lets LINE alone: a new message waits, nothing is read or
  // clicked, until the pause is ended.
  const Json paused = api_json(token, "POST", "/api/monitor/pause", 200, {{"minutes", 5}});
  EXPECT_EQ(paused["paused"], true) << paused.dump();
  EXPECT_EQ(paused["status"], "paused_by_user");
  const auto scans = [&] {
    std::size_t count = 0;
    for (const Json& event : log_events(pemble_dir() / "logs" / "pemble.log"))
      count += event.value("event", "") == "unread_scan_started" ? 1 : 0;
    return count;
  };
  const std::size_t scans_before = scans();
  line.command("receive 投資顧問 Kevin");
  std::this_thread::sleep_for(4s);  // four of the monitor's intervals
  EXPECT_EQ(scans(), scans_before);
  EXPECT_EQ(line.count("opened 投資顧問 Kevin"), 1);
  EXPECT_EQ(api_json(token, "GET", "/api/monitor/status", 200)["status"], "paused_by_user");
  const Json resumed = api_json(token, "POST", "/api/monitor/resume", 200);
  EXPECT_EQ(resumed["paused"], false) << resumed.dump();
  EXPECT_TRUE(test::eventually([&] { return line.count(sent) == 2; }, 40s))
      << line.all_reports() << "\n"
      << run.err();
  EXPECT_TRUE(test::eventually([&] {
    exported = api_json(token, "GET", "/api/targets/" + id + "/export", 200);
    return exported.is_object() && exported["messages"].size() >= 4;
  }));

  const Json stopped = api_json(token, "POST", "/api/monitor/stop", 200);
  EXPECT_EQ(stopped["enabled"], false);
  EXPECT_EQ(stopped["status"], "stopped");

  ASSERT_TRUE(exported.is_object());
  EXPECT_EQ(exported["target"]["id"], id);
  EXPECT_EQ(exported["target"]["roundTrips"], 2);
  ASSERT_EQ(exported["messages"].size(), 4u) << exported.dump();
  EXPECT_EQ(exported["messages"][0]["role"], "scammer");
  EXPECT_EQ(exported["messages"][0]["content"], SUMMARY);
  EXPECT_EQ(exported["messages"][1]["role"], "assistant");
  EXPECT_EQ(exported["messages"][1]["content"], "我再想想看喔");
  EXPECT_EQ(exported["messages"][0]["created_at"], exported["messages"][1]["created_at"]);

  // What the target revealed is found in the background and is in its report, in every language.
  Json indicators;
  EXPECT_TRUE(test::eventually(
      [&] {
        indicators = api_json(token, "GET", "/api/targets/" + id + "/indicators", 200);
        return indicators.is_object() && indicators["indicators"].size() >= 2;
      },
      30s))
      << indicators.dump() << "\n"
      << run.err();
  std::map<std::string, std::string> found;
  for (const Json& i : indicators["indicators"]) found[i["kind"]] = i["value"];
  EXPECT_EQ(found["line_id"], "kevin_invest88") << indicators.dump();
  EXPECT_EQ(found["amount"], "TWD 30000") << indicators.dump();
  for (const char* lang : {"zh-TW", "en", "ja"}) {
    httplib::Client client("127.0.0.1", API_PORT);
    const auto page = client.Get(std::string("/api/targets/") + id + "/report?lang=" + lang,
                                 {{"Authorization", "Bearer " + token}});
    ASSERT_TRUE(page) << lang;
    EXPECT_EQ(page->status, 200) << lang;
    EXPECT_NE(page->body.find("kevin_invest88"), std::string::npos) << lang;
    EXPECT_NE(page->body.find("<strong>Kevin</strong>"), std::string::npos) << lang;
  }

  // The user's mother's chat was never opened, and both replies went to the target alone.
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(line.reported("opened 媽媽")) << line.all_reports();
  long sends = 0;
  for (const std::string& report : line.reports()) sends += report.starts_with("sent ") ? 1 : 0;
  EXPECT_EQ(sends, 2) << line.all_reports();
  // The model was asked for the chosen model with the user's key (any other is answered 401), which
  // went through the Secret Service: the database holds only a reference to it.
  const auto asked = model.reply_requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0]["model"], "gpt-e2e");
  {
    SQLite::Database database((pemble_dir() / "pemble.sqlite3").string(), SQLite::OPEN_READONLY);
    const std::string stored =
        database.execAndGet("SELECT openai_api_key FROM settings").getString();
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(stored.find("sk-e2e-user-key"), std::string::npos);
  }

  run.signal(SIGTERM);
  const auto status = run.wait(10s);
  ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM";
  EXPECT_EQ(*status, 0) << run.err();
  std::vector<std::string> names;
  for (const Json& event : log_events(pemble_dir() / "logs" / "pemble.log")) {
    names.push_back(event.value("event", ""));
  }
  for (const char* expected :
       {"monitor_started", "chat_open_succeeded", "ai_request_succeeded", "message_send_succeeded",
        "exchange_persist_succeeded", "monitor_stopped", "app_stopping"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
}

#endif  // PEMBLE_FAKE_LINE_X11

}  // namespace
}  // namespace pemble
