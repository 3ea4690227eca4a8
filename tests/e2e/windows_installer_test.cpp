// The Windows installer (scripts/build.sh windows-cross's Pemble-Setup-<version>.exe) and the program
// it installs, under Wine in one fresh prefix: a silent install of an older version, an upgrade over
// it that keeps the user's database, the installed program's panel and tray driven from outside as a
// person would (in English and in Traditional Chinese), and the uninstaller with and without "Also
// delete my data".
#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/eventually.h"
#include "common/loopback_socket.h"
#include "common/temp_dir.h"
#include "e2e/local_api.h"
#include "support/json.h"

namespace pemble {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::api_json;
using test::api_send;
using test::api_token;
using test::ChildProcess;
using test::eventually;
using test::log_events;

constexpr const char* UNINSTALL_KEY = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Pemble)";
constexpr const char* RUN_KEY = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Run)";
constexpr const char* INSTALLED_PROGRAM = R"("C:\users\pemble\AppData\Local\Programs\Pemble\pemble.exe")";

struct Control {
  std::string kind;
  bool visible = false;
  std::string text;
};

// What panel_probe found: the panel window and its controls.
struct PanelView {
  bool found = false;
  bool visible = false;
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<Control> controls;

  bool shows(const std::string& kind, const std::string& text) const {
    return std::any_of(controls.begin(), controls.end(), [&](const Control& c) {
      return c.visible && c.kind == kind && c.text == text;
    });
  }
  std::string dump() const {
    std::string out;
    for (const Control& c : controls) out += c.kind + (c.visible ? " shown " : " hidden ") + c.text + "\n";
    return out;
  }
};

class WineRig {
 public:
  WineRig() {
    env_ = {{"WINEPREFIX", (dir_ / "wineprefix").string()},
            {"WINEARCH", "win64"},
            {"WINEDEBUG", "-all"},
            {"WINEDLLOVERRIDES", "mscoree,mshtml=;winedbg.exe=d"},
            {"USER", "pemble"},
            {"PEMBLE_LOG_ENABLED", "1"},
            {"PEMBLE_TESSDATA_DIR", ""}};
    for (const char* name : {"PEMBLE_REGION_LOOKUP_URL", "PEMBLE_UPDATE_URL", "PEMBLE_REMOTE_CATALOG_URL",
                             "PEMBLE_REMOTE_METRICS_URL", "PEMBLE_TOLVA_BASE_URL"}) {
      env_[name] = "http://127.0.0.1:9/unused";  // nothing the program asks for leaves the machine
    }
  }
  ~WineRig() { run({"wineserver", "-k"}, 30s); }

  const fs::path& dir() const { return dir_.path(); }
  fs::path prefix() const { return dir_ / "wineprefix"; }
  fs::path user() const { return prefix() / "drive_c" / "users" / "pemble"; }
  fs::path install_dir() const { return user() / "AppData" / "Local" / "Programs" / "Pemble"; }
  fs::path data_dir() const { return user() / "AppData" / "Local" / "Pemble"; }
  fs::path shortcut() const {
    return user() / "AppData" / "Roaming" / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
           "Pemble.lnk";
  }
  std::map<std::string, std::string> env(const std::map<std::string, std::string>& extra = {}) const {
    auto all = env_;
    for (const auto& [name, value] : extra) all[name] = value;
    return all;
  }

  int run(const std::vector<std::string>& command, std::chrono::seconds timeout,
          const std::map<std::string, std::string>& extra = {}) const {
    return test::run(command, env(extra), dir_.path(), timeout);
  }
  std::string output() const { return test::read_file(dir_ / "setup-out.txt"); }

  // A Windows program to its end, then every process it left (an uninstaller's copy of itself).
  int wine(const std::vector<std::string>& arguments, std::chrono::seconds timeout = 120s) const {
    std::vector<std::string> command = {"wine"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    const int status = run(command, timeout);
    return status;
  }
  void settle() const { run({"wineserver", "-w"}, 120s); }

  std::optional<std::string> registry(const std::string& key, const std::string& name) const {
    if (wine({"reg", "query", key, "/v", name}, 60s) != 0) return std::nullopt;
    std::istringstream lines(output());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const auto type = line.find("REG_");
      if (type == std::string::npos || line.find(name) == std::string::npos) continue;
      const auto value = line.find_first_not_of(' ', line.find(' ', type));
      return value == std::string::npos ? "" : line.substr(value);
    }
    return std::nullopt;
  }

  PanelView panel(int seconds = 5) const {
    PanelView view;
    if (wine({PEMBLE_PANEL_PROBE, "find", std::to_string(seconds)}, std::chrono::seconds(seconds + 30)) != 0) {
      return view;
    }
    std::istringstream lines(output());
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::istringstream words(line);
      std::string what;
      words >> what;
      if (what == "window") {
        int visible = 0;
        words >> visible >> view.x >> view.y >> view.width >> view.height;
        view.found = true;
        view.visible = visible == 1;
      } else if (what == "control") {
        Control control;
        int visible = 0;
        words >> control.kind >> visible;
        control.visible = visible == 1;
        std::getline(words, control.text);
        if (!control.text.empty() && control.text.front() == ' ') control.text.erase(0, 1);
        view.controls.push_back(control);
      }
    }
    return view;
  }
  bool probe(const std::vector<std::string>& arguments) const {
    std::vector<std::string> command = {PEMBLE_PANEL_PROBE};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return wine(command, 60s) == 0;
  }

 private:
  test::TempDir dir_{"pemble-windows-install"};
  std::map<std::string, std::string> env_;
};

bool healthy() {
  const auto health = api_send("GET", "/api/health");
  return health && health->status == 200;
}

std::string trimmed(std::string text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  return text;
}

// The panel window's picture, cut from the rig's screen.
void keep_screenshot(const PanelView& view, const std::string& name) {
  const fs::path out = fs::path(PEMBLE_TEST_OUTPUT_DIR) / name;
  fs::create_directories(out.parent_path());
  const std::string crop = std::to_string(view.width) + "x" + std::to_string(view.height) + "+" +
                           std::to_string(view.x) + "+" + std::to_string(view.y);
  EXPECT_EQ(test::run({"import", "-window", "root", "-crop", crop, "+repage", out.string()}, {},
                      out.parent_path(), 60s),
            0)
      << "no screenshot " << out;
}

void expect_installed(const WineRig& rig, const std::string& version) {
  EXPECT_TRUE(fs::exists(rig.install_dir() / "pemble.exe"));
  EXPECT_TRUE(fs::exists(rig.install_dir() / "uninstall.exe"));
  EXPECT_TRUE(fs::exists(rig.install_dir() / "resources" / "frontend" / "index.html"));
  EXPECT_TRUE(fs::exists(rig.install_dir() / "resources" / "logo.png"));
  EXPECT_TRUE(fs::exists(rig.install_dir() / "resources" / "tessdata" / "eng.traineddata"));
  EXPECT_TRUE(fs::exists(rig.shortcut()));
  EXPECT_EQ(rig.registry(UNINSTALL_KEY, "DisplayName"), "Pemble");
  EXPECT_EQ(rig.registry(UNINSTALL_KEY, "DisplayVersion"), version);
  EXPECT_EQ(rig.registry(UNINSTALL_KEY, "Publisher"), "Pemble");
  EXPECT_EQ(rig.registry(UNINSTALL_KEY, "DisplayIcon"),
            R"(C:\users\pemble\AppData\Local\Programs\Pemble\pemble.exe,0)");
  EXPECT_EQ(rig.registry(UNINSTALL_KEY, "UninstallString"),
            R"("C:\users\pemble\AppData\Local\Programs\Pemble\uninstall.exe")");
  // Kilobytes of the installed files: the package is tens of megabytes.
  const auto size = rig.registry(UNINSTALL_KEY, "EstimatedSize");
  ASSERT_TRUE(size.has_value());
  EXPECT_GT(std::stol(*size, nullptr, 0), 10000) << *size;
}

// The installed program started as from its shortcut (no console, no options) on a screen of `dpi`
// dots per inch, its panel driven from outside; ends with the panel's own quit.
void drive_panel(const WineRig& rig, const std::map<std::string, std::string>& locale, bool english,
                 int dpi) {
  const fs::path browser = rig.dir() / (english ? "browser-en.txt" : "browser-zh.txt");
  ASSERT_EQ(rig.wine({"reg", "add", R"(HKCU\Control Panel\Desktop)", "/v", "LogPixels", "/t", "REG_DWORD",
                      "/d", std::to_string(dpi), "/f"}),
            0);
  ChildProcess pemble({"wine", (rig.install_dir() / "pemble.exe").string()},
                      {.environment = rig.env(locale),
                       .out = rig.dir() / "pemble-out.txt",
                       .err = rig.dir() / "pemble-err.txt"});
  ASSERT_TRUE(pemble.started());
  ASSERT_TRUE(eventually(healthy, 90s, 250ms)) << test::read_file(rig.dir() / "pemble-err.txt");
  PanelView view = rig.panel(60);
  ASSERT_TRUE(view.found) << "no window of class PemblePanelWindow titled Pemble";
  // Built before the event loop starts, shown when it does.
  ASSERT_TRUE(eventually([&] { return (view = rig.panel()).visible; }, 20s, 250ms));
  const std::string start = english ? "Start" : "開始";
  EXPECT_TRUE(view.shows("Static", "0")) << view.dump();
  EXPECT_TRUE(view.shows("Static", english ? "Stopped" : "已停止")) << view.dump();
  EXPECT_TRUE(view.shows("Static", english ? "Selected targets" : "已勾選對象")) << view.dump();
  EXPECT_TRUE(view.shows("Static", "v" PEMBLE_VERSION)) << view.dump();
  EXPECT_TRUE(view.shows("Button", start)) << view.dump();
  EXPECT_TRUE(view.shows("Button", english ? "Open management" : "開啟管理介面")) << view.dump();
  EXPECT_TRUE(view.shows("Button", english ? "Quit App" : "結束 App")) << view.dump();
  // The alert and the pause button wait until they are needed.
  EXPECT_FALSE(view.shows("Static", english ? "AI is not responding. Switch AI models or try again later."
                                            : "AI 目前沒有回應，請切換 AI 模型或稍後再試。"));
  // 420 × 500 and the fonts, scaled to the screen.
  EXPECT_GE(view.width, 420 * dpi / 96);
  EXPECT_GE(view.height, 500 * dpi / 96);
  EXPECT_LT(view.width, (420 + 40) * dpi / 96);
  keep_screenshot(view, std::string("windows-panel-") + (english ? "en" : "zh-TW") + "-" +
                            std::to_string(dpi * 100 / 96) + ".png");

  // Start without LINE's main window: refused, in words, and the button stays.
  ASSERT_TRUE(rig.probe({"click", start}));
  EXPECT_TRUE(eventually(
      [&] {
        view = rig.panel();
        return view.shows("Static", english ? "Open the LINE main window first" : "請先開啟 LINE 主視窗");
      },
      20s, 250ms))
      << view.dump();
  EXPECT_TRUE(view.shows("Button", start)) << view.dump();

  if (!english) {
    // The tray menu's Quit (its fourth item, after Show, Pause and a line).
    ASSERT_TRUE(rig.probe({"tray-command", "3"}));
    const auto status = pemble.wait(20s);
    ASSERT_TRUE(status.has_value()) << "still running 20 s after the tray's Quit";
    EXPECT_EQ(*status, 0);
    return;
  }

  // "Open management": the browser the prefix has registered opens the login page in the data
  // directory, which forwards to the management address with a one-time code, never the API token.
  ASSERT_TRUE(rig.probe({"click", "Open management"}));
  EXPECT_TRUE(eventually([&] { return fs::exists(browser) && !test::read_file(browser).empty(); }, 30s, 250ms));
  const std::string opened = trimmed(test::read_file(browser));
  EXPECT_EQ(opened.find('\n'), std::string::npos) << "one page, one start: " << opened;
  EXPECT_TRUE(opened.ends_with("/Pemble/open-management.html") ||
              opened.ends_with(R"(\Pemble\open-management.html)"))
      << opened;
  const std::string page = test::read_file(rig.data_dir() / "open-management.html");
  EXPECT_NE(page.find("http://127.0.0.1:8891/#login="), std::string::npos) << page;
  EXPECT_EQ(page.find(trimmed(test::read_file(rig.data_dir() / "api-token"))), std::string::npos) << page;

  // The close button hides the window; the program goes on; the tray brings the window back.
  ASSERT_TRUE(rig.probe({"close"}));
  EXPECT_TRUE(eventually([&] { return !rig.panel().visible; }, 10s, 250ms));
  EXPECT_FALSE(pemble.wait(0ms).has_value());
  EXPECT_TRUE(healthy());
  ASSERT_TRUE(rig.probe({"tray-click"}));
  EXPECT_TRUE(eventually([&] { return rig.panel().visible; }, 10s, 250ms));
  // A restarted taskbar starts with an empty notification area: the icon is added to it again.
  ASSERT_TRUE(rig.probe({"tray-shown"}));
  ASSERT_TRUE(rig.probe({"tray-restart"}));
  EXPECT_TRUE(eventually([&] { return rig.probe({"tray-shown"}); }, 10s, 250ms));
  // Started again (the Start menu while it started at sign-in), it brings the running one forward.
  ASSERT_TRUE(rig.probe({"close"}));
  EXPECT_TRUE(eventually([&] { return !rig.panel().visible; }, 10s, 250ms));
  EXPECT_EQ(rig.wine({(rig.install_dir() / "pemble.exe").string()}, 60s), 0);
  EXPECT_TRUE(eventually([&] { return rig.panel().visible; }, 10s, 250ms));
  EXPECT_FALSE(pemble.wait(0ms).has_value());

  // "Quit App" ends the program within the shutdown's limits (the server is given 10 seconds).
  ASSERT_TRUE(rig.probe({"click", "Quit App"}));
  const auto status = pemble.wait(20s);
  ASSERT_TRUE(status.has_value()) << "still running 20 s after Quit App";
  EXPECT_EQ(*status, 0) << test::read_file(rig.dir() / "pemble-err.txt");
  // Shut down once: one "app_stopping" since this run's "app_started".
  long stopping = 0;
  for (const Json& event : log_events(rig.user() / ".pemble" / "logs" / "pemble.log")) {
    const std::string name = event.value("event", "");
    if (name == "app_started") stopping = 0;
    stopping += name == "app_stopping" ? 1 : 0;
  }
  EXPECT_EQ(stopping, 1);

  // Started from its shortcut while something else holds the API's port: the error in a message box
  // (nobody sees the standard error) and in the log.
  struct Socket {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ~Socket() { ::close(fd); }
  } listener;
  const int taken = listener.fd;
  const int reuse = 1;  // the quit server's connections may still wait out their time
  ::setsockopt(taken, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  const sockaddr_in address = test::loopback_address(test::API_PORT);
  ASSERT_EQ(::bind(taken, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken, 4), 0);
  ChildProcess refused({"wine", (rig.install_dir() / "pemble.exe").string()},
                       {.environment = rig.env(),
                        .out = rig.dir() / "refused-out.txt",
                        .err = rig.dir() / "refused-err.txt"});
  ASSERT_TRUE(rig.probe({"dialog", "90"})) << "no message box";
  EXPECT_NE(rig.output().find("text Pemble could not start: "), std::string::npos) << rig.output();
  const auto refused_status = refused.wait(20s);
  ASSERT_TRUE(refused_status.has_value()) << "still running after its message box";
  EXPECT_NE(*refused_status, 0);
  const auto events = log_events(rig.user() / ".pemble" / "logs" / "pemble.log");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().value("event", ""), "app_start_failed") << events.back().dump();
}

TEST(WindowsInstaller, InstallsUpgradesRunsThePanelAndUninstallsForOneUserWithoutAdministrator) {
  const fs::path installer = PEMBLE_WINDOWS_INSTALLER;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs the test rig's X display";
  if (!fs::exists(installer)) GTEST_SKIP() << installer << " is not built (scripts/build.sh windows-cross)";
  WineRig rig;
  ASSERT_EQ(rig.run({"wineboot", "--init"}, 180s), 0);
  rig.settle();

  // An older version, from the same script and package (uncompressed, to make it quickly).
  const fs::path older = rig.dir() / "Pemble-Setup-1.0.1.exe";
  ASSERT_EQ(test::run({"makensis", "-V1", "-DVERSION=1.0.1", "-DUNCOMPRESSED",
                       std::string("-DPACKAGE=") + PEMBLE_WINDOWS_PACKAGE,
                       std::string("-DICON=") + PEMBLE_WINDOWS_ICON, "-DOUTFILE=" + older.string(),
                       PEMBLE_INSTALLER_SCRIPT},
                      {}, rig.dir(), 300s),
            0)
      << test::read_file(rig.dir() / "setup-out.txt");
  {
    SCOPED_TRACE("silent install of the older version");
    ASSERT_EQ(rig.wine({older.string(), "/S"}), 0);
    rig.settle();
    expect_installed(rig, "1.0.1");
    EXPECT_EQ(rig.registry(RUN_KEY, "Pemble"), std::nullopt) << "started at sign-in without being asked";
  }
  {
    SCOPED_TRACE("the older version's data: a target in its database");
    ChildProcess pemble({"wine", (rig.install_dir() / "pemble.exe").string(), "--headless"},
                        {.environment = rig.env(),
                         .out = rig.dir() / "headless-out.txt",
                         .err = rig.dir() / "headless-err.txt"});
    ASSERT_TRUE(eventually(healthy, 90s, 250ms)) << test::read_file(rig.dir() / "headless-err.txt");
    api_token = trimmed(test::read_file(rig.data_dir() / "api-token"));
    const Json state = api_json("GET", "/api/state", 200);
    ASSERT_TRUE(state.is_object() && !state["basePersonas"].empty());
    api_json("POST", "/api/targets", 201,
             {{"name", "Kevin"},
              {"ageGroup", "50-65"},
              {"gender", "female"},
              {"personaId", state["basePersonas"][0]["id"]},
              {"personaSource", "base"}});
    pemble.signal(SIGINT);
    ASSERT_TRUE(pemble.wait(30s).has_value());
  }
  {
    SCOPED_TRACE("silent upgrade, asking for the start at sign-in");
    ASSERT_EQ(rig.wine({installer.string(), "/S", "/AUTOSTART"}), 0);
    rig.settle();
    expect_installed(rig, PEMBLE_VERSION);
    EXPECT_EQ(rig.registry(RUN_KEY, "Pemble"), INSTALLED_PROGRAM);
    SQLite::Database db((rig.data_dir() / "pemble.sqlite3").string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(db.execAndGet("SELECT name FROM targets").getString(), "Kevin");
    ASSERT_EQ(rig.wine({(rig.install_dir() / "pemble.exe").string(), "--version"}), 0);
    EXPECT_EQ(trimmed(rig.output()), "Pemble " PEMBLE_VERSION);
  }
  {
    SCOPED_TRACE("the panel in English");
    // The stand-in browser, registered for web addresses and pages (Wine reads the classes of the
    // machine only).
    const std::string probe = PEMBLE_PANEL_PROBE;
    const std::string record = "Z:" + (rig.dir() / "browser-en.txt").string();
    for (const char* kind : {"http", "htmlfile"}) {
      ASSERT_EQ(rig.wine({"reg", "add", std::string("HKCR\\") + kind + "\\shell\\open\\command", "/ve", "/d",
                          "\"Z:" + probe + "\" record \"" + record + "\" \"%1\"", "/f"}),
                0);
    }
    ASSERT_EQ(rig.wine({"reg", "add", "HKCR\\.html", "/ve", "/d", "htmlfile", "/f"}), 0);
    drive_panel(rig, {}, true, 96);
  }
  {
    SCOPED_TRACE("the panel in Traditional Chinese, at 150 %");
    // The user's locale comes from the environment under Wine, and needs the C library's locale.
    const fs::path locales = rig.dir() / "locales";
    fs::create_directories(locales);
    ASSERT_EQ(test::run({"localedef", "-i", "zh_TW", "-f", "UTF-8", (locales / "zh_TW.UTF-8").string()},
                        {}, rig.dir(), 120s),
              0);
    drive_panel(rig,
                {{"LOCPATH", locales.string()}, {"LANG", "zh_TW.UTF-8"}, {"LC_ALL", "zh_TW.UTF-8"}},
                false, 144);
  }
  {
    SCOPED_TRACE("silent uninstall keeps the data");
    ASSERT_EQ(rig.wine({(rig.install_dir() / "uninstall.exe").string(), "/S"}), 0);
    rig.settle();
    EXPECT_FALSE(fs::exists(rig.install_dir()));
    EXPECT_FALSE(fs::exists(rig.shortcut()));
    EXPECT_EQ(rig.registry(UNINSTALL_KEY, "DisplayName"), std::nullopt);
    EXPECT_EQ(rig.registry(RUN_KEY, "Pemble"), std::nullopt);
    EXPECT_TRUE(fs::exists(rig.data_dir() / "pemble.sqlite3"));
    EXPECT_TRUE(fs::exists(rig.user() / ".pemble" / "logs" / "pemble.log"));
  }
  {
    SCOPED_TRACE("reinstall, then uninstall with the data");
    ASSERT_EQ(rig.wine({installer.string(), "/S"}), 0);
    rig.settle();
    EXPECT_TRUE(fs::exists(rig.install_dir() / "pemble.exe"));
    EXPECT_EQ(rig.registry(RUN_KEY, "Pemble"), std::nullopt);
    ASSERT_EQ(rig.wine({(rig.install_dir() / "uninstall.exe").string(), "/S", "/DELETEDATA"}), 0);
    rig.settle();
    EXPECT_FALSE(fs::exists(rig.install_dir()));
    EXPECT_FALSE(fs::exists(rig.data_dir()));
    EXPECT_FALSE(fs::exists(rig.user() / ".pemble"));
  }
}

}  // namespace
}  // namespace pemble
