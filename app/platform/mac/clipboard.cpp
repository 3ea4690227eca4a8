// The clipboard on macOS through the system's pbcopy and pbpaste tools. They carry text only, so
// saving and restoring keep the clipboard's text; other kinds of content are not kept.

#include <fstream>
#include <system_error>

#include "platform/facilities.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/uuid.h"

namespace pemble {

namespace {

constexpr double CLIPBOARD_TIMEOUT_SECONDS = 5.0;
constexpr const char* TEXT_FORMAT = "public.utf8-plain-text";

class PasteboardClipboard final : public ClipboardFacility {
 public:
  std::string paste() override {
    const ProcessRun run = run_process({"/usr/bin/pbpaste"}, CLIPBOARD_TIMEOUT_SECONDS);
    if (run.exit_status != 0)
      throw PlatformError("cannot read the clipboard: " + run.standard_error);
    return run.standard_output;
  }

  void copy(const std::string& text) override {
    // pbcopy reads the text from its input: a private file handed to it as its input.
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("pemble-clipboard-" + random_uuid());
    create_private_file(file);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) throw PlatformError("cannot hand the text to the clipboard");
    }
    ProcessRun run;
    try {
      run = run_process_with_input({"/usr/bin/pbcopy"}, file, CLIPBOARD_TIMEOUT_SECONDS);
    } catch (...) {
      std::error_code ignored;
      std::filesystem::remove(file, ignored);
      throw;
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    if (run.exit_status != 0)
      throw PlatformError("cannot set the clipboard: " + run.standard_error);
  }

  ClipboardContents save() override {
    ClipboardContents contents;
    std::string text = paste();
    if (!text.empty()) {
      ClipboardContents::Item item;
      item.format = TEXT_FORMAT;
      item.data = std::move(text);
      contents.items.push_back(std::move(item));
    }
    return contents;
  }

  void restore(const ClipboardContents& contents) override {
    std::string text;
    for (const auto& item : contents.items) {
      if (item.format == TEXT_FORMAT) text = item.data;
    }
    copy(text);
  }
};

}  // namespace

std::unique_ptr<ClipboardFacility> make_clipboard_facility() {
  return std::make_unique<PasteboardClipboard>();
}

}  // namespace pemble
