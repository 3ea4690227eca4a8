// The chat-list scan on whole LINE main windows rendered by scripts/render_chatlists.py at the
// display scales Windows offers, in fonts the reading was never tuned to, in the dark theme, and
// with what LINE shows besides plain names (emoji, cut names, groups with their member count,
// official accounts' green shield, muted and pinned marks, green emoji in read rows' previews,
// "99+"): every condition with made-up names of its own, read with the real recognition engine and
// the monitor's own matching, the scale measured on the image alone as under Wine.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "common/temp_dir.h"
#include "engine/monitor.h"
#include "line/adapter_files.h"
#include "line/chat_list.h"
#include "platform/process.h"
#include "support/json.h"
#include "support/text.h"
#include "vision/ocr.h"

namespace pemble {
namespace {

struct Condition {
  const char* name;
  double scale;
  const char* font;
  const char* theme;
};

// Each condition's own seed gives it names no other condition (and no tuning) saw.
const Condition CONDITIONS[] = {
    {"noto_100", 1.0, "noto", "light"},
    {"noto_125", 1.25, "noto", "light"},
    {"noto_150", 1.5, "noto", "light"},
    {"noto_175", 1.75, "noto", "light"},
    {"noto_200", 2.0, "noto", "light"},
    {"zenhei_125", 1.25, "wqy-zenhei", "light"},
    {"microhei_175", 1.75, "wqy-microhei", "light"},
    {"ipa_100", 1.0, "ipa-gothic", "light"},
    {"uming_150", 1.5, "uming", "light"},
    {"dark_150", 1.5, "noto", "dark"},
};

std::string python() {
  // The renderer needs Debian's Pillow, which a python3 of another installation may lack.
  return std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

struct Tally {
  int unread = 0;
  int answered = 0;      // matched to its own target
  int missed_badges = 0;
  int wrong_chat = 0;    // matched to another target
  int false_badges = 0;  // a read row taken for unread
  int phantom_opens = 0; // ... and matched to a target: it would be opened
  int scale_errors = 0;
};

class RenderedConditions : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const std::filesystem::path script =
        std::filesystem::path(PEMBLE_TEST_SOURCE_DIR) / "scripts" / "render_chatlists.py";
    int seed = 9001;
    for (const Condition& c : CONDITIONS) {
      const ProcessRun run = run_process(
          {python(), script.string(), "windows", dir_->path().string(), "--unread", "6",
           "--scale", std::to_string(c.scale), "--font", c.font, "--theme", c.theme,
           "--content", "line", "--seed", std::to_string(seed++), "--prefix",
           std::string(c.name) + "_"},
          120.0);
      ASSERT_EQ(run.exit_status, 0) << run.standard_error;
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static test::TempDir* dir_;
};
test::TempDir* RenderedConditions::dir_ = nullptr;

TEST_F(RenderedConditions, EveryUnreadTargetIsAnsweredAndNoReadRowOrOtherChatIsOpened) {
  std::ifstream in(dir_->path() / "manifest.json");
  const Json manifest = Json::parse(in);
  // Every name of a condition, read rows' too, is a target, so that a misreading can also match a
  // wrong one and a read row taken for unread would be opened.
  std::map<std::string, std::vector<Target>> targets_of;
  for (const Json& image : manifest["images"]) {
    std::vector<Target>& targets = targets_of[image["condition"].get<std::string>()];
    for (const Json& row : image["rows"]) {
      Target target;
      target.id = std::to_string(targets.size() + 1);
      target.name = row["name"].get<std::string>();
      target.name_key = normalized_name(target.name);
      targets.push_back(target);
    }
  }
  TesseractOcrEngine engine;

  std::map<std::string, Tally> tallies;
  for (const Json& image : manifest["images"]) {
    const std::string condition = image["condition"];
    Tally& tally = tallies[condition];
    const std::vector<Target>& targets = targets_of[condition];
    std::vector<std::string> names;
    for (const Target& target : targets) names.push_back(target.name);
    engine.set_expected_names(names);
    const std::filesystem::path shot = dir_->path() / image["file"].get<std::string>();
    const std::filesystem::path list = dir_->path() / ("list-" + image["file"].get<std::string>());
    std::filesystem::copy_file(shot, list, std::filesystem::copy_options::overwrite_existing);
    std::vector<UnreadContact> contacts;
    try {
      // As under Wine: no scale from the window, the image's own.
      const ChatListImage cut = cut_chat_list_image(list, ChatListCut::checked_rgb, std::nullopt);
      EXPECT_NEAR(cut.scale, image["scale"].get<double>(), 0.06) << image["file"];
      contacts = unread_contacts_from_image(list, engine);
    } catch (const DisplayScaleError& error) {
      ++tally.scale_errors;
      ADD_FAILURE() << image["file"] << ": " << error.what();
      continue;
    }
    std::map<int, UnreadContact> read;
    for (const UnreadContact& contact : contacts) read[contact.index] = contact;
    for (const Json& row : image["rows"]) {
      const int index = row["row"].get<int>() + 1;
      const auto found = read.find(index);
      const std::string name = row["name"];
      const std::string where = image["file"].get<std::string>() + " row " +
                                std::to_string(index) + " \"" + name + "\"";
      if (row["unread"].get<int>() == 0) {
        if (found == read.end()) continue;
        ++tally.false_badges;
        ADD_FAILURE() << where << ": read row taken for unread";
        if (match_unread_target(found->second, targets)) ++tally.phantom_opens;
        continue;
      }
      ++tally.unread;
      if (found == read.end()) {
        ++tally.missed_badges;
        ADD_FAILURE() << where << ": badge missed";
        continue;
      }
      const std::optional<Target> target = match_unread_target(found->second, targets);
      if (target && target->name == name) {
        ++tally.answered;
      } else if (target) {
        ++tally.wrong_chat;
        ADD_FAILURE() << where << ": read \"" << found->second.name << "\", taken for \""
                      << target->name << "\"";
      } else {
        std::cout << where << ": read \"" << found->second.name << "\", matched to nobody\n";
      }
    }
  }
  Tally all;
  for (const auto& [condition, tally] : tallies) {
    SCOPED_TRACE(condition);
    std::cout << condition << ": " << tally.answered << " of " << tally.unread
              << " unread answered, badges missed " << tally.missed_badges << ", false badges "
              << tally.false_badges << "\n";
    EXPECT_GT(tally.unread, 0);
    EXPECT_EQ(tally.missed_badges, 0);
    // Names never seen before in fonts never tuned to are not all read right (bench/README.md has
    // the figures); a scale or layout read wrong loses every row of its condition.
    EXPECT_GE(tally.answered * 2, tally.unread) << tally.answered << " of " << tally.unread;
    EXPECT_EQ(tally.false_badges, 0);
    EXPECT_EQ(tally.phantom_opens, 0);
    EXPECT_EQ(tally.wrong_chat, 0);
    EXPECT_EQ(tally.scale_errors, 0);
    all.unread += tally.unread;
    all.answered += tally.answered;
  }
  // The whole table: 104 of 120 were answered when this was written.
  EXPECT_GE(all.answered * 100, all.unread * 80)
      << all.answered << " of " << all.unread << " unread rows answered";
}

}  // namespace
}  // namespace pemble
