// macOS's parts of the system layer (the rest is POSIX).

#include <CoreFoundation/CoreFoundation.h>
#include <mach-o/dyld.h>
#include <pthread.h>

#include <cstdint>
#include <system_error>

#include "platform/system.h"
#include "support/text.h"

namespace pemble {

namespace {

// Needs a non-null string. The buffer is sized for the longest UTF-8 form the length allows, plus
// the closing NUL, and then cut to the bytes really written. A failed conversion gives an empty
// string.
std::string cf_string(CFStringRef value) {
  const CFIndex length = CFStringGetLength(value);
  const CFIndex size = CFStringGetMaximumSizeForEncoding(length, kCFStringEncodingUTF8) + 1;
  std::string out(static_cast<std::size_t>(size), '\0');
  if (!CFStringGetCString(value, out.data(), size, kCFStringEncodingUTF8)) return {};
  out.resize(std::char_traits<char>::length(out.c_str()));
  return out;
}

}  // namespace

Platform current_platform() { return Platform::macos; }

std::filesystem::path executable_dir() {
  std::error_code ec;
  uint32_t size = 0;
  // With a size of 0 this call only stores the size needed, which the second call then fills.
  _NSGetExecutablePath(nullptr, &size);
  std::string buffer(size, '\0');
  if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
  // The size counted the closing NUL, which must not become part of the path.
  buffer.resize(std::char_traits<char>::length(buffer.c_str()));
  const std::filesystem::path exe = std::filesystem::weakly_canonical(buffer, ec);
  // If the path can't be resolved, the parent of the path as the system reported it is used.
  return ec ? std::filesystem::path(buffer).parent_path() : exe.parent_path();
}

std::vector<std::string> preferred_languages() {
  std::vector<std::string> languages;
  // A Copy function's result belongs to the caller, hence the CFRelease below. The array's items
  // are only borrowed from it, so they are turned into strings before that.
  CFPropertyListRef value =
      CFPreferencesCopyAppValue(CFSTR("AppleLanguages"), kCFPreferencesCurrentApplication);
  if (!value) return languages;
  // A preference can hold any property-list type, so the array and each item are checked before
  // their casts. Items that aren't strings are skipped and the order of the rest is kept.
  if (CFGetTypeID(value) == CFArrayGetTypeID()) {
    const auto array = static_cast<CFArrayRef>(value);
    for (CFIndex i = 0; i < CFArrayGetCount(array); ++i) {
      const auto item = CFArrayGetValueAtIndex(array, i);
      if (item && CFGetTypeID(item) == CFStringGetTypeID())
        languages.push_back(cf_string(static_cast<CFStringRef>(item)));
    }
  }
  CFRelease(value);
  return languages;
}

bool display_available() { return true; }

// On macOS pthread_setname_np names the calling thread only, so this must run on the thread to be
// named.
void set_os_thread_name(const std::string& name) {
  pthread_setname_np(utf8_prefix(name, 63).c_str());
}

}  // namespace pemble
