// The front end's types (app/frontend/src/lib/types.ts) against the words the server sends: each
// union of words there must hold exactly the words of the vocabulary the server spells its values
// from, and the objects' fields must be declared with those unions, not as plain strings.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/monitor_status.h"
#include "engine/providers.h"
#include "report/indicators.h"
#include "storage/vocabulary.h"

namespace pemble {
namespace {

using Words = std::vector<std::string>;

// A file that cannot be opened fails the test at the EXPECT without stopping it: the function then
// returns empty text, so the callers go on to report each union and field as not found. Binary
// mode keeps line endings as stored, which is why word_unions also skips '\r'.
std::string read_types_file() {
  const std::string path = std::string(PEMBLE_TEST_SOURCE_DIR) + "/app/frontend/src/lib/types.ts";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool is_name_character(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Every `export type Name = 'a' | 'b' ...;` made of string literals alone, by name.
std::map<std::string, Words> word_unions(std::string_view ts) {
  std::map<std::string, Words> unions;
  constexpr std::string_view KEYWORD = "export type ";
  // Each search resumes one character past the last keyword found, so declarations that were
  // rejected do not stop the scan.
  for (std::size_t at = ts.find(KEYWORD); at != std::string_view::npos;
       at = ts.find(KEYWORD, at + 1)) {
    const std::size_t name_start = at + KEYWORD.size();
    std::size_t name_end = name_start;
    while (name_end < ts.size() && is_name_character(ts[name_end])) ++name_end;
    const std::size_t equals = ts.find('=', name_end);
    const std::size_t end = ts.find(';', equals);
    // With no '=' or no ';' left in the text, no later declaration can be complete either, so the
    // whole scan ends here.
    if (equals == std::string_view::npos || end == std::string_view::npos) break;
    Words words;
    bool only_literals = true;
    // Walks the right-hand side up to the ';'. Outside quotes only '|', spaces and line breaks are
    // accepted, so a union wrapped over several lines with a leading '|' is still read, while
    // `Record<Lang, string>` is rejected at its 'R'.
    for (std::size_t i = equals + 1; i < end && only_literals; ++i) {
      const char c = ts[i];
      if (c == '\'') {
        const std::size_t close = ts.find('\'', i + 1);
        words.emplace_back(ts.substr(i + 1, close - i - 1));
        // Jumps to the closing quote, and the loop's ++i then steps past it; otherwise that quote
        // would be taken for the start of another word.
        i = close;
      } else if (c != '|' && c != ' ' && c != '\n' && c != '\r') {
        only_literals = false;
      }
    }
    // A type that is not purely literals is left out of the map, so union_mismatch reports it as
    // having no union of words.
    if (only_literals && !words.empty())
      unions[std::string(ts.substr(name_start, name_end - name_start))] = words;
  }
  return unions;
}

// The declared type of `field` in `export interface name { ... }` (up to its ';'), or nullopt.
std::optional<std::string> field_type(std::string_view ts, std::string_view interface_name,
                                      std::string_view field) {
  // The trailing " {" makes the match cover the whole interface name, so a longer name that begins
  // the same way is not taken.
  const std::string opening = "export interface " + std::string(interface_name) + " {";
  const std::size_t start = ts.find(opening);
  if (start == std::string_view::npos) return std::nullopt;
  // Counts the braces opened inside the interface body; 0 means directly in the body, where its
  // own fields stand.
  int depth = 0;
  std::size_t line_start = start + opening.size();
  for (std::size_t i = line_start; i < ts.size(); ++i) {
    if (ts[i] == '{') ++depth;
    // A '}' met at depth 0 closes the interface itself and ends the search; one met deeper only
    // brings the depth back down by one.
    if (ts[i] == '}' && depth-- == 0) break;
    // Only a line break at depth 0 leads to a field of this interface, so fields on the inner
    // lines of a nested object are passed over.
    if (ts[i] != '\n' || depth != 0) continue;
    std::string_view line = ts.substr(i + 1, ts.find('\n', i + 1) - i - 1);
    // On a blank line find_first_not_of gives npos, and the min limits it to the line's length,
    // since remove_prefix must not be asked for more than there is.
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    // The mark is part of the compared text, so `status` does not match a field that merely begins
    // with it, and an optional field, written with "?: ", is found as well.
    for (const std::string_view mark : {": ", "?: "}) {
      const std::string head = std::string(field) + std::string(mark);
      if (line.starts_with(head)) {
        const std::string_view rest = line.substr(head.size());
        return std::string(rest.substr(0, rest.find(';')));
      }
    }
  }
  return std::nullopt;
}

template <VocabularyEnum E>
Words words_of() {
  Words words;
  for (const auto& entry : vocabulary_of<E>().entries) words.emplace_back(entry.text);
  return words;
}

template <typename List>
Words words_in(const List& list) {
  return Words(list.begin(), list.end());
}

// Takes its argument by value, so the caller's list keeps its order.
Words sorted(Words words) {
  std::sort(words.begin(), words.end());
  return words;
}

// The unions and the server's words they must match.
std::vector<std::pair<std::string, Words>> server_vocabularies() {
  // The left side is the type's name in types.ts, which can differ from the server's enum, as with
  // Source and CatalogSource. Only unions listed here are compared, so a new shared vocabulary
  // needs its own row.
  return {
      {"MonitorStatus", words_of<MonitorStatus>()},
      {"TargetStatus", words_of<TargetStatus>()},
      {"Source", words_of<CatalogSource>()},
      {"Kind", words_of<ItemKind>()},
      {"MessageRole", words_of<MessageRole>()},
      {"ReplyAuthor", words_of<ReplyAuthor>()},
      {"ReplyMode", words_of<ReplyMode>()},
      {"DraftStatus", words_of<DraftStatus>()},
      {"IndicatorSource", words_of<IndicatorSource>()},
      {"IndicatorKind", words_in(INDICATOR_KINDS)},
      {"ProviderId", {PROVIDER_HOSTED, PROVIDER_OPENAI, PROVIDER_COMPATIBLE}},
  };
}

// What a mismatch says: "MonitorStatus: missing [...], extra [...]", or nothing when the union
// holds the server's words.
std::string union_mismatch(const std::map<std::string, Words>& unions, const std::string& name,
                           const Words& server) {
  const auto found = unions.find(name);
  if (found == unions.end()) return name + ": no union of words of this name";
  // set_difference needs both ranges sorted; sorting also makes the order of words in either place
  // irrelevant. A word written twice on one side and once on the other still counts as a
  // difference.
  const Words front = sorted(found->second);
  const Words back = sorted(server);
  Words missing, extra;
  std::set_difference(back.begin(), back.end(), front.begin(), front.end(),
                      std::back_inserter(missing));
  std::set_difference(front.begin(), front.end(), back.begin(), back.end(),
                      std::back_inserter(extra));
  if (missing.empty() && extra.empty()) return {};
  std::string out = name + ":";
  // Both pairs must have the same type for the braced list to compile, so the lists are passed as
  // pointers. A side with nothing to report is skipped, giving for example "ReplyMode: missing
  // 'review'".
  for (const auto& [label, list] : {std::pair{" missing", &missing}, std::pair{" extra", &extra}}) {
    if (list->empty()) continue;
    out += label;
    for (const std::string& word : *list) out += " '" + word + "'";
  }
  return out;
}

TEST(FrontendTypes, EachUnionOfWordsHoldsExactlyTheServersVocabulary) {
  const auto unions = word_unions(read_types_file());
  for (const auto& [name, server] : server_vocabularies()) {
    EXPECT_EQ(union_mismatch(unions, name, server), "");
  }
}

TEST(FrontendTypes, TheObjectsFieldsAreDeclaredWithTheUnions) {
  const std::string ts = read_types_file();
  const struct {
    const char* interface_name;
    const char* field;
    const char* union_name;
  } fields[] = {
      {"MonitorSnapshot", "status", "MonitorStatus"},
      {"Target", "status", "TargetStatus"},
      {"Target", "personaSource", "Source"},
      {"Target", "weaponSource", "Source"},
      {"Settings", "aiProvider", "ProviderId"},
      {"Settings", "replyMode", "ReplyMode"},
      {"ExportMessage", "role", "MessageRole"},
      {"ExportMessage", "written_by", "ReplyAuthor | null"},
      {"Draft", "status", "DraftStatus"},
      {"ExportDraft", "status", "DraftStatus"},
      {"Indicator", "kind", "IndicatorKind"},
      {"Indicator", "source", "IndicatorSource"},
  };
  for (const auto& f : fields) {
    SCOPED_TRACE(std::string(f.interface_name) + "." + f.field);
    // The declared text is compared whole, so `ReplyAuthor | null` must be spelt exactly so. A
    // missing interface or field gives nullopt, which equals no union name and fails too.
    EXPECT_EQ(field_type(ts, f.interface_name, f.field), f.union_name);
  }
}

// The check itself finds what drifted: a word the server added, a word the front end kept after
// the server dropped it, a misspelt one, a union that became a plain string, a field declared
// wide.
TEST(FrontendTypes, TheCheckFindsWhatDrifted) {
  const std::string ts =
      "export type Lang = 'zh-TW' | 'en';\n"
      "export type Localized = Record<Lang, string>;\n"
      "export type ReplyMode = 'auto';\n"
      "export type DraftStatus =\n  | 'pending' | 'approved' | 'sent' | 'discarded' | 'expired'\n"
      "  | 'replaced' | 'failed' | 'archived';\n"
      "export type TargetStatus = 'active' | 'endet';\n"
      "export type MessageRole = string;\n"
      "export interface Target {\n  id: string;\n  nested?: { status: TargetStatus };\n"
      "  status: string;\n}\n";
  const auto unions = word_unions(ts);
  EXPECT_FALSE(unions.contains("Localized"));
  // Words keep their written order, and the hyphen in 'zh-TW' is accepted because everything
  // between the quotes is taken as it stands.
  EXPECT_EQ(unions.at("Lang"), (Words{"zh-TW", "en"}));
  EXPECT_EQ(union_mismatch(unions, "ReplyMode", words_of<ReplyMode>()),
            "ReplyMode: missing 'review'");
  EXPECT_EQ(union_mismatch(unions, "DraftStatus", words_of<DraftStatus>()),
            "DraftStatus: extra 'archived'");
  // A misspelling shows up on both sides: the server's 'ended' is missing and the front end's
  // 'endet' is extra.
  EXPECT_EQ(union_mismatch(unions, "TargetStatus", words_of<TargetStatus>()),
            "TargetStatus: missing 'ended' extra 'endet'");
  EXPECT_EQ(union_mismatch(unions, "MessageRole", words_of<MessageRole>()),
            "MessageRole: no union of words of this name");
  // The nested object also has a `status`, but its line begins with `nested`, so the search goes
  // on to the interface's own field.
  EXPECT_EQ(field_type(ts, "Target", "status"), "string");
  EXPECT_EQ(field_type(ts, "Target", "nested"), "{ status: TargetStatus }");
  EXPECT_EQ(field_type(ts, "Target", "missing"), std::nullopt);
}

}  // namespace
}  // namespace pemble
