// Reads every unread row of a rendered chat-list set (scripts/render_chatlists.py set) with the
// program's scan and counts the names read exactly and matched to their target, per width and name
// size.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "engine/monitor.h"
#include "line/chat_list.h"
#include "line/ocr.h"
#include "support/json.h"
#include "support/text.h"

namespace {

struct Tally {
  int rows = 0;
  int exact = 0;
  int matched = 0;
  int letters = 0;  // read right apart from spaces
  double seconds = 0.0;
  int images = 0;
};

std::string without_spaces(const std::string& text) {
  std::string out;
  for (const char c : pemble::normalized_name(text)) {
    if (c != ' ') out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: pemble_ocr_accuracy SET_DIR [--misses]\n"
                 "SET_DIR holds a set rendered by scripts/render_chatlists.py set\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const bool show_misses = argc > 2 && std::string(argv[2]) == "--misses";
  std::ifstream in(dir / "manifest.json");
  const pemble::Json manifest = pemble::Json::parse(in);

  // Every display name of the set is a target, so that a wrong reading can also match a wrong
  // target.
  std::vector<pemble::Target> targets;
  std::set<std::string> seen;
  for (const auto& image : manifest["images"]) {
    for (const auto& row : image["rows"]) {
      const std::string name = row["name"];
      if (!seen.insert(name).second) continue;
      pemble::Target target;
      target.id = std::to_string(targets.size() + 1);
      target.name = name;
      target.name_key = pemble::normalized_name(name);
      targets.push_back(target);
    }
  }

  pemble::TesseractOcrEngine engine;
  std::map<std::pair<int, int>, Tally> tallies;
  for (const auto& image : manifest["images"]) {
    const std::filesystem::path file = dir / image["file"].get<std::string>();
    const auto started = std::chrono::steady_clock::now();
    const std::vector<pemble::UnreadContact> contacts =
        pemble::unread_contacts_from_image(file, engine);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    Tally& tally = tallies[{image["width"].get<int>(), image["size"].get<int>()}];
    tally.seconds += seconds;
    ++tally.images;
    std::map<int, std::string> read;
    for (const auto& contact : contacts) read[contact.index] = contact.name;
    for (const auto& row : image["rows"]) {
      if (row["unread"].get<int>() == 0) continue;
      const std::string expected = row["shown"];
      const int index = row["row"].get<int>() + 1;
      ++tally.rows;
      const auto found = read.find(index);
      const std::string got = found == read.end() ? std::string("<none>") : found->second;
      const bool exact =
          found != read.end() && pemble::normalized_name(got) == pemble::normalized_name(expected);
      bool matched = false;
      if (found != read.end()) {
        const auto target = pemble::match_unread_target({index, got}, targets);
        matched = target && target->name == row["name"].get<std::string>();
      }
      const bool letters = found != read.end() && without_spaces(got) == without_spaces(expected);
      tally.letters += letters;
      tally.exact += exact;
      tally.matched += matched;
      if (show_misses && (!exact || !matched)) {
        std::cout << image["file"].get<std::string>() << " row " << index << ": \"" << expected
                  << "\" read \"" << got << "\"" << (matched ? " (matched)" : "") << "\n";
        if (found == read.end()) {
          for (const auto& [i, n] : read) std::cout << "    read row " << i << ": " << n << "\n";
        }
      }
    }
  }
  Tally total;
  std::printf("%-6s %-5s %6s %7s %9s %9s %14s %16s\n", "width", "size", "names", "exact", "matched",
              "letters", "ms per image", "ms per unread");
  for (const auto& [key, tally] : tallies) {
    std::printf("%-6d %-5d %6d %6.1f%% %8.1f%% %8.1f%% %14.0f %16.0f\n", key.first, key.second,
                tally.rows, 100.0 * tally.exact / tally.rows, 100.0 * tally.matched / tally.rows,
                100.0 * tally.letters / tally.rows, 1000.0 * tally.seconds / tally.images,
                1000.0 * tally.seconds / tally.rows);
    total.rows += tally.rows;
    total.exact += tally.exact;
    total.matched += tally.matched;
    total.letters += tally.letters;
  }
  std::printf("%-12s %6d %6.1f%% %8.1f%% %8.1f%%\n", "all", total.rows,
              100.0 * total.exact / total.rows, 100.0 * total.matched / total.rows,
              100.0 * total.letters / total.rows);
  return 0;
}
