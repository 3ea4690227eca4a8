#pragma once

// What the program asks of the operating system besides the desktop facilities: the environment,
// the user's directories, locale and display, termination signals, thread names, the process id
// and private files. One implementation per OS, chosen by the build: win32/system.cpp on Windows;
// posix/system.cpp with mac/system.cpp on macOS or with x11/system.cpp elsewhere.

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pemble {

// Reads an environment variable: nullopt when absent, the value (possibly empty) when present.
// Windows reads the wide environment, so that non-ASCII values arrive intact as UTF-8.
std::optional<std::string> read_process_environment(const char* name);

// Sets the variable to the value unless it is present already (even when empty).
void set_process_environment_default(const char* name, const char* value);

// Whose rules the data, cache and log directories follow.
enum class Platform { windows, macos, other };
Platform current_platform();

// The directory holding the running executable (empty when it cannot be found).
std::filesystem::path executable_dir();

// The user's home directory (HOME, or the account's entry; USERPROFILE on Windows).
std::filesystem::path home_dir();

// The user's preferred-languages list, most preferred first (macOS's "AppleLanguages"); empty
// where the system keeps none.
std::vector<std::string> preferred_languages();

// The user's default locale name where the system keeps one apart from the environment (Windows);
// nullopt otherwise.
std::optional<std::string> user_default_locale_name();

// The computer's time zone as the system names it: the tz database's name where there is one
// ("Asia/Taipei": TZ when set, else the zone /etc/localtime is), Windows' own name of the zone
// ("Tokyo Standard Time") on Windows; its abbreviation when nothing better is known; never empty
// ("UTC" at the last).
std::string local_time_zone_name();

// The computer's local time at `when`, and its offset from UTC then in seconds (summer time
// included).
struct LocalTime {
  std::tm fields{};
  long offset_seconds = 0;
};
LocalTime local_time_at(std::time_t when);

// Whether a desktop is there to show the panel on: always on Windows and macOS; elsewhere an X
// display named by DISPLAY whose local socket exists (a remote display is taken on trust).
bool display_available();

// Turns SIGINT and SIGTERM into calls of `on_signal` on a watcher thread ("PembleSignalWatch"). The
// handler itself only records the signal (on POSIX it writes one byte to a pipe, which is
// async-signal-safe); the watcher runs the callback. Installed for the rest of the process.
void route_termination_signals(std::function<void()> on_signal);

// Gives a program without a console of its own (the Windows program is a GUI-subsystem one) the
// console of the process that started it, when there is one, for the standard streams that are not
// redirected already; it then also gets that console's Ctrl+C. True when it has that console.
// Always true outside Windows.
bool attach_parent_console();

// Gives a program without any console (the Windows program run --headless from a shortcut, a
// scheduler or Wine) a hidden one of its own, so that console control events reach
// route_termination_signals: Wine turns SIGINT into Ctrl+C only for a process with a console, and
// `taskkill` closes a console's window. Output already redirected stays where it goes. Nothing
// outside Windows.
void open_hidden_console_if_none();

// Shows the error in a message box of the system's (Windows); nothing elsewhere, where the error
// goes to the standard error.
void show_error_message(const std::string& title, const std::string& text);

// Names the calling thread for the OS, cut to the OS's limit.
void set_os_thread_name(const std::string& name);

long process_id();

// The platform's text line ending ("\r\n" on Windows, "\n" elsewhere).
const char* line_ending();

// Opens (creating) the file for appending bytes; nullptr when it cannot.
std::FILE* open_for_append(const std::filesystem::path& path);

// The directories (each missing one, readable by its owner only on POSIX) and an empty file
// (owner-only on POSIX) for private data. Existing directories and files are left as they are.
// Throw std::filesystem::filesystem_error when one cannot be created.
void create_private_directories(const std::filesystem::path& directory);
void create_private_file(const std::filesystem::path& path);

// A new file with the content (owner-only on POSIX); false, writing nothing, when the file exists
// already. Throws std::filesystem::filesystem_error when it cannot be written.
bool create_private_file(const std::filesystem::path& path, std::string_view content);

// From now on, files and directories this process creates are readable by its user only (on POSIX
// the umask 077), so that the order in which parts create their directories and files does not
// matter. Nothing on Windows, where the user's profile directories carry the user's own ACL.
void restrict_new_files_to_owner();

// Raises this process's soft limit of open files to its hard limit (POSIX): the local server holds
// a descriptor for every connection, thousands when local programs crowd it, and many systems start
// a program with 1024. Returns the soft limit in force afterwards; 0 on Windows, where sockets have
// no such limit.
std::size_t raise_open_file_limit();

// Takes group and other access away from an existing file (0600) or directory (0700) of the
// user's, as an older version may have left it; nothing when the path does not exist or on
// Windows. Never throws.
void restrict_to_owner(const std::filesystem::path& path) noexcept;

// restrict_to_owner for the directory and everything under it (symbolic links are not followed).
// Never throws.
void restrict_tree_to_owner(const std::filesystem::path& directory) noexcept;

}  // namespace pemble
