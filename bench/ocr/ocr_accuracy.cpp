// Reads every unread row of a rendered chat-list set (scripts/render_chatlists.py set) with the
// program's scan and counts, per width and name size, the names read exactly by the reading alone
// and the rows matched to their own target and to a wrong one when the scan expects the targets'
// names.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "engine/monitor.h"
#include "line/adapter_files.h"
#include "line/chat_list.h"
#include "support/json.h"
#include "support/text.h"
#include "vision/ocr.h"

namespace {

struct Tally {
  int rows = 0;
  int exact = 0;
  int matched = 0;
  int wrong = 0;     // matched to another target
  int mistaken = 0;  // answered as an expected name that is not the row's
  int letters = 0;   // read right apart from spaces
  double seconds = 0.0;
  double cpu_seconds = 0.0;
  int images = 0;
};

double cpu_seconds_now() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::string without_spaces(const std::string& text) {
  std::string out;
  for (const char c : pemble::normalized_name(text)) {
    if (c != ' ') out += c;
  }
  return out;
}

// The counted reading of the images (its own function, so that callgrind can count only it:
// --toggle-collect='*counted_pass*').
[[gnu::noinline]] std::map<std::pair<int, int>, Tally> counted_pass(
    const std::filesystem::path& dir, const std::vector<pemble::Json>& images,
    const std::vector<pemble::Target>& targets, pemble::TesseractOcrEngine& engine,
    bool show_misses) {
  std::map<std::pair<int, int>, Tally> tallies;
  for (const auto& image : images) {
    const std::filesystem::path file = dir / image["file"].get<std::string>();
    const auto started = std::chrono::steady_clock::now();
    const double cpu_started = cpu_seconds_now();
    const std::vector<pemble::UnreadContact> contacts =
        pemble::unread_contacts_from_image(file, engine);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Tally& tally = tallies[{image["width"].get<int>(), image["size"].get<int>()}];
    tally.seconds += seconds;
    tally.cpu_seconds += cpu_seconds_now() - cpu_started;
    ++tally.images;
    std::map<int, pemble::UnreadContact> read;
    for (const auto& contact : contacts) read[contact.index] = contact;
    for (const auto& row : image["rows"]) {
      if (row["unread"].get<int>() == 0) continue;
      const std::string expected = row["shown"];
      const int index = row["row"].get<int>() + 1;
      ++tally.rows;
      const auto found = read.find(index);
      const std::string got = found == read.end() ? std::string("<none>") : found->second.name;
      const bool inferred = found != read.end() && found->second.name_inferred;
      // What the reading alone gave: an inferred name stands for a reading that was off.
      const bool exact = found != read.end() && !inferred &&
                         pemble::normalized_name(got) == pemble::normalized_name(expected);
      bool matched = false;
      bool wrong = false;
      if (found != read.end()) {
        const auto target = pemble::match_unread_target(found->second, targets);
        matched = target && target->name == row["name"].get<std::string>();
        wrong = target && !matched;
      }
      const bool letters =
          found != read.end() && !inferred && without_spaces(got) == without_spaces(expected);
      tally.letters += letters;
      tally.exact += exact;
      tally.matched += matched;
      tally.wrong += wrong;
      tally.mistaken +=
          inferred && pemble::normalized_name(got) != pemble::normalized_name(expected);
      if (show_misses && (!exact || wrong)) {
        std::cout << image["file"].get<std::string>() << " row " << index << ": \"" << expected
                  << "\" read \"" << got << "\"" << (inferred ? " (inferred)" : "")
                  << (matched ? " (matched)"
                      : wrong ? " (WRONG TARGET)"
                              : "")
                  << "\n";
        if (found == read.end()) {
          for (const auto& [i, c] : read)
            std::cout << "    read row " << i << ": " << c.name << "\n";
        }
      }
    }
  }
  return tallies;
}

// A set of whole main windows (scripts/render_chatlists.py windows): per condition, the scan as
// the adapters run it (the scale measured on the screenshot, as under Wine, the list cut and read at
// 100 %), each condition's names its targets (read rows' too, so that a read row taken for unread
// would be opened).
int windows_pass(const std::filesystem::path& dir, const pemble::Json& manifest, bool warm,
                 bool show_misses) {
  struct Count {
    int unread = 0, exact = 0, matched = 0, badges = 0, missed = 0, false_badges = 0, wrong = 0,
        phantom = 0, scale_errors = 0, images = 0;
    double seconds = 0;
  };
  std::map<std::string, std::vector<pemble::Target>> targets_of;
  std::vector<std::string> order;
  for (const auto& image : manifest["images"]) {
    const std::string condition = image["condition"];
    if (!targets_of.contains(condition)) order.push_back(condition);
    auto& targets = targets_of[condition];
    for (const auto& row : image["rows"]) {
      pemble::Target target;
      target.id = std::to_string(targets.size() + 1);
      target.name = row["name"];
      target.name_key = pemble::normalized_name(target.name);
      targets.push_back(target);
    }
  }
  pemble::TesseractOcrEngine engine;
  const std::filesystem::path cut_path =
      std::filesystem::temp_directory_path() / ("pemble-bench-" + std::to_string(getpid()) + ".png");
  const auto scan = [&](const pemble::Json& image) {
    std::filesystem::copy_file(dir / image["file"].get<std::string>(), cut_path,
                               std::filesystem::copy_options::overwrite_existing);
    pemble::cut_chat_list_image(cut_path, pemble::ChatListCut::checked_rgb, std::nullopt);
    return pemble::unread_contacts_from_image(cut_path, engine);
  };
  std::map<std::string, Count> counts;
  for (int pass = warm ? 0 : 1; pass < 2; ++pass) {
    for (const auto& image : manifest["images"]) {
      const std::string condition = image["condition"];
      const auto& targets = targets_of[condition];
      std::vector<std::string> names;
      for (const auto& target : targets) names.push_back(target.name);
      engine.set_expected_names(names);
      if (pass == 0) {
        try {
          scan(image);
        } catch (const pemble::DisplayScaleError&) {
        }
        continue;
      }
      Count& count = counts[condition];
      ++count.images;
      std::vector<pemble::UnreadContact> contacts;
      const auto started = std::chrono::steady_clock::now();
      try {
        contacts = scan(image);
      } catch (const pemble::DisplayScaleError& error) {
        ++count.scale_errors;
        std::cout << image["file"].get<std::string>() << ": " << error.what() << "\n";
      }
      count.seconds +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      std::map<int, pemble::UnreadContact> read;
      for (const auto& contact : contacts) read[contact.index] = contact;
      for (const auto& row : image["rows"]) {
        const int index = row["row"].get<int>() + 1;
        const auto found = read.find(index);
        const std::string name = row["name"];
        const std::string where = image["file"].get<std::string>() + " row " +
                                  std::to_string(index) + " \"" + name + "\"";
        if (row["unread"].get<int>() == 0) {
          if (found == read.end()) continue;
          ++count.false_badges;
          if (pemble::match_unread_target(found->second, targets)) ++count.phantom;
          if (show_misses) std::cout << where << ": read row taken for unread\n";
          continue;
        }
        ++count.unread;
        if (found == read.end()) {
          ++count.missed;
          if (show_misses) std::cout << where << ": badge missed\n";
          continue;
        }
        ++count.badges;
        const std::string shown = row["shown"];
        if (!found->second.name_inferred &&
            pemble::normalized_name(found->second.name) == pemble::normalized_name(shown))
          ++count.exact;
        const auto target = pemble::match_unread_target(found->second, targets);
        if (target && target->name == name) {
          ++count.matched;
        } else {
          if (target) ++count.wrong;
          if (show_misses)
            std::cout << where << ": read \"" << found->second.name << "\""
                      << (target ? " WRONG CHAT " + target->name : std::string()) << "\n";
        }
      }
    }
  }
  std::filesystem::remove(cut_path);
  std::printf("| condition | unread rows | exact | matched (answered) | badges found / missed | false badges | wrong-chat opens | phantom opens | ms per unread row |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  Count all;
  for (const std::string& condition : order) {
    const Count& c = counts[condition];
    std::printf("| %s | %d | %.1f %% | %.1f %% | %d / %d | %d | %d | %d | %.0f |\n",
                condition.c_str(), c.unread, 100.0 * c.exact / std::max(1, c.unread),
                100.0 * c.matched / std::max(1, c.unread), c.badges, c.missed, c.false_badges,
                c.wrong, c.phantom, 1000.0 * c.seconds / std::max(1, c.unread));
    all.unread += c.unread, all.exact += c.exact, all.matched += c.matched, all.badges += c.badges;
    all.missed += c.missed, all.false_badges += c.false_badges, all.wrong += c.wrong;
    all.phantom += c.phantom, all.seconds += c.seconds, all.scale_errors += c.scale_errors;
  }
  std::printf("| all | %d | %.1f %% | %.1f %% | %d / %d | %d | %d | %d | %.0f |\n", all.unread,
              100.0 * all.exact / std::max(1, all.unread),
              100.0 * all.matched / std::max(1, all.unread), all.badges, all.missed,
              all.false_badges, all.wrong, all.phantom,
              1000.0 * all.seconds / std::max(1, all.unread));
  if (all.scale_errors > 0) std::printf("scale not told: %d images\n", all.scale_errors);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path dir;
  std::filesystem::path targets_file;
  bool show_misses = false;
  bool warm = false;
  int image_limit = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--misses") {
      show_misses = true;
    } else if (arg == "--warm") {
      warm = true;
    } else if (arg == "--images" && i + 1 < argc) {
      image_limit = std::max(0, std::atoi(argv[++i]));
    } else if (arg == "--targets" && i + 1 < argc) {
      targets_file = argv[++i];
    } else if (dir.empty() && !arg.starts_with("--")) {
      dir = arg;
    } else {
      dir.clear();
      break;
    }
  }
  if (dir.empty()) {
    std::cerr
        << "usage: pemble_ocr_accuracy SET_DIR [--targets NAMES.txt] [--misses] [--warm]\n"
           "                           [--images N]\n"
           "SET_DIR holds a set rendered by scripts/render_chatlists.py set; the targets are\n"
           "the set's display names, or the names of NAMES.txt (one a line, # comments).\n"
           "--warm reads every image once before the counted pass (models loaded);\n"
           "--images N reads only the set's first N images\n";
    return 2;
  }
  std::ifstream in(dir / "manifest.json");
  const pemble::Json manifest = pemble::Json::parse(in);
  if (!manifest["images"].empty() && manifest["images"][0].contains("condition"))
    return windows_pass(dir, manifest, warm, show_misses);

  // Every display name of the set is a target, so that a wrong reading can also match a wrong
  // target; with --targets, other names are (a set's names that are none of its rows' measure how
  // often a row is taken for a target that it is not).
  std::vector<std::string> names;
  std::set<std::string> seen;
  if (targets_file.empty()) {
    for (const auto& image : manifest["images"]) {
      for (const auto& row : image["rows"]) {
        const std::string name = row["name"];
        if (seen.insert(name).second) names.push_back(name);
      }
    }
  } else {
    std::ifstream list(targets_file);
    for (std::string line; std::getline(list, line);) {
      line = pemble::trim(line);
      if (!line.empty() && line[0] != '#' && seen.insert(line).second) names.push_back(line);
    }
  }
  std::vector<pemble::Target> targets;
  for (const std::string& name : names) {
    pemble::Target target;
    target.id = std::to_string(targets.size() + 1);
    target.name = name;
    target.name_key = pemble::normalized_name(name);
    targets.push_back(target);
  }

  pemble::TesseractOcrEngine engine;
  engine.set_expected_names(names);
  std::vector<pemble::Json> images;
  for (const auto& image : manifest["images"]) {
    if (image_limit > 0 && static_cast<int>(images.size()) == image_limit) break;
    images.push_back(image);
  }
  // Warm: every image read once before the counted pass, so that every model the set needs is
  // loaded and the figures are those of a running program.
  if (warm) {
    for (const auto& image : images)
      pemble::unread_contacts_from_image(dir / image["file"].get<std::string>(), engine);
  }
  const std::map<std::pair<int, int>, Tally> tallies =
      counted_pass(dir, images, targets, engine, show_misses);
  Tally total;
  std::printf("%-6s %-5s %6s %7s %9s %7s %9s %9s %14s %16s %16s\n", "width", "size", "names",
              "exact", "matched", "wrong", "mistaken", "letters", "ms per image", "ms per unread",
              "CPU ms per unread");
  for (const auto& [key, tally] : tallies) {
    std::printf("%-6d %-5d %6d %6.1f%% %8.1f%% %7d %9d %8.1f%% %14.0f %16.0f %16.0f\n", key.first,
                key.second, tally.rows, 100.0 * tally.exact / tally.rows,
                100.0 * tally.matched / tally.rows, tally.wrong, tally.mistaken,
                100.0 * tally.letters / tally.rows, 1000.0 * tally.seconds / tally.images,
                1000.0 * tally.seconds / tally.rows, 1000.0 * tally.cpu_seconds / tally.rows);
    total.rows += tally.rows;
    total.exact += tally.exact;
    total.matched += tally.matched;
    total.wrong += tally.wrong;
    total.mistaken += tally.mistaken;
    total.letters += tally.letters;
    total.seconds += tally.seconds;
    total.cpu_seconds += tally.cpu_seconds;
  }
  std::printf("%-12s %6d %6.1f%% %8.1f%% %7d %9d %8.1f%% %14s %16.1f %16.1f\n", "all", total.rows,
              100.0 * total.exact / total.rows, 100.0 * total.matched / total.rows, total.wrong,
              total.mistaken, 100.0 * total.letters / total.rows, "",
              1000.0 * total.seconds / total.rows, 1000.0 * total.cpu_seconds / total.rows);
  return 0;
}
