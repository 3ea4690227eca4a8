#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <string_view>

#include "base/config.h"
#include "base/diagnostics.h"
#include "main/startup.h"
#include "platform/system.h"

namespace {

void print_usage(std::ostream& out) {
  out << "Usage: pemble [--headless] [--version] [--help]\n"
         "  --headless  run without the control panel (also when no display is available);\n"
         "              stop with Ctrl+C or SIGTERM\n"
         "  --version   print the version and exit\n";
}

// Ends the process without running destructors or waiting for background threads: they hold
// shared_ptrs to what they use, and none of it is destroyed under them.
[[noreturn]] void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

// A start-up error: on the standard error, in the diagnostic log (when it is on and could be opened),
// and in a message box for the person who started the panel without a console (the Windows program
// from its shortcut). A headless run never waits on a message box.
void report_startup_error(const std::string& message, bool show_box) {
  std::cerr << "pemble: " << message << '\n';
  try {
    pemble::log_event("app_start_failed", {{"error", message}});
  } catch (...) {
  }
  if (show_box) pemble::show_error_message("Pemble", "Pemble could not start: " + message);
}

}  // namespace

int main(int argc, char** argv) {
  // The Windows program has no console of its own: its options' answers go to the console it was
  // started from, if any.
  const bool console = pemble::attach_parent_console();
  pemble::LaunchOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--version") {
      std::cout << pemble::APP_NAME << ' ' << pemble::APP_VERSION << '\n';
      return 0;
    }
    if (argument == "--help" || argument == "-h") {
      print_usage(std::cout);
      return 0;
    }
    if (argument == "--headless") {
      options.headless = true;
      continue;
    }
    std::cerr << "pemble: unknown option " << argument << '\n';
    print_usage(std::cerr);
    return 2;
  }

  // Before anything reads the configuration.
  pemble::prepare_environment();
  if (!options.headless && !pemble::display_available()) {
    std::cerr << "pemble: no display available; running without the control panel\n";
    options.headless = true;
  }
  // Without the panel, Ctrl+C and the console's closing are how it is stopped.
  if (options.headless) pemble::open_hidden_console_if_none();

  // Never destroyed: the process ends right after shutdown (end_process).
  auto* startup = new pemble::Startup(options);
  int status = 1;
  try {
    status = startup->main();
  } catch (const std::exception& error) {
    report_startup_error(error.what(), !console && !options.headless);
  } catch (...) {
    report_startup_error("start-up failed", !console && !options.headless);
  }
  end_process(status);
}
