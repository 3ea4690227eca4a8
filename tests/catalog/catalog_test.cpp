/*
 * Checks the built-in catalog texts: the reply language contract, the system prompt template that
 * embeds it, the tactic texts and the personas with their three languages. Small helpers count,
 * split and replace substrings, and the persona tests cut each content at its blank lines to reach
 * the profile, work and style sections by index. Tables of pointers to LocalizedText members let
 * one loop body serve several languages. Persona order matters here, because age group, gender and
 * the expected style rating are derived from a persona's position in the list.
 */
#include "catalog/catalog.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "support/regex.h"
#include "support/text.h"

namespace pemble {
namespace {

// Moves on by one character after each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Keeps empty parts, so "a,,b" split at "," gives "a", "" and "b". The result has at least one
// part even for empty text, which makes index 0 valid. The separator must not be empty, or the
// search would find the same position forever.
std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  for (auto at = text.find(separator); at != std::string_view::npos;
       at = text.find(separator, from)) {
    parts.emplace_back(text.substr(from, at - from));
    from = at + separator.size();
  }
  parts.emplace_back(text.substr(from));
  return parts;
}

// Continues behind the inserted text, so a replacement that contains `from` is not expanded again:
// replacing "a" with "ab" in "aa" gives "abab" and ends. `from` must not be empty.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The texts go to a model as reference material, so none may carry anything link-like.
void expect_no_link(std::string_view text) {
  const std::string lower = ascii_lower(text);
  for (std::string_view marker : {"http", "www.", "://"}) {
    EXPECT_EQ(lower.find(marker), std::string::npos) << "link marker " << marker;
  }
}

TEST(ReplyLanguageContract, IsHeadedAndHasNoSurroundingLineBreaks) {
  EXPECT_TRUE(
      REPLY_LANGUAGE_CONTRACT.starts_with(std::string(REPLY_LANGUAGE_CONTRACT_HEADING) + "\n"));
  EXPECT_EQ(trim(REPLY_LANGUAGE_CONTRACT), REPLY_LANGUAGE_CONTRACT);
  // A bullet counts only when it starts a line, so a hyphen inside a sentence does not change the
  // number.
  EXPECT_EQ(count_of(REPLY_LANGUAGE_CONTRACT, "\n- "), 5u);
  EXPECT_TRUE(REPLY_LANGUAGE_CONTRACT.ends_with("不要翻譯成系統提示、App 介面或人設說明的語言。"));
  expect_no_link(REPLY_LANGUAGE_CONTRACT);
}

TEST(DefaultSystemPromptTemplate, EmbedsTheContractOnceAsItsOwnBlock) {
  const std::string_view text = DEFAULT_SYSTEM_PROMPT_TEMPLATE;
  EXPECT_TRUE(
      text.starts_with("你正在 LINE 上代替一名真實使用者回覆一個高風險、疑似詐騙的對象。\n"));
  EXPECT_EQ(count_of(text, REPLY_LANGUAGE_CONTRACT), 1u);
  // Counted apart from the whole contract, because a second heading over different wording would
  // leave the count above at one.
  EXPECT_EQ(count_of(text, REPLY_LANGUAGE_CONTRACT_HEADING), 1u);
  // The contract itself has no outer line breaks, so the template has to supply the blank line on
  // both sides.
  const std::string block = "\n\n" + std::string(REPLY_LANGUAGE_CONTRACT) + "\n\n歷史紀錄：\n";
  EXPECT_NE(text.find(block), std::string_view::npos);
  EXPECT_EQ(trim(text), text);
  expect_no_link(text);
}

TEST(DefaultSystemPromptTemplate, IsNotReplacedByTheOlderTemplateUpgrade) {
  // The upgrade from older files replaces only templates that have the older speaking-style
  // sentence but lack the continuation section; the current template has both.
  EXPECT_NE(DEFAULT_SYSTEM_PROMPT_TEMPLATE.find("對話延續與好奇心："), std::string_view::npos);
  EXPECT_NE(DEFAULT_SYSTEM_PROMPT_TEMPLATE.find(
                "不要每次都反問，也不要每次都找藉口；依照最近對話自然決定。"),
            std::string_view::npos);
}

TEST(DefaultSystemPromptTemplate, HasExactlyTheTwoPlaceholdersWhereTheyBelong) {
  const std::string_view text = DEFAULT_SYSTEM_PROMPT_TEMPLATE;
  EXPECT_EQ(count_of(text, PERSONA_TEXT_PLACEHOLDER), 1u);
  EXPECT_EQ(count_of(text, TOTAL_MESSAGES_PLACEHOLDER), 1u);
  // The placeholder must fill the line under its heading alone, so that a persona text of several
  // lines starts on a line of its own.
  EXPECT_NE(text.find("\n人設：\n" + std::string(PERSONA_TEXT_PLACEHOLDER) + "\n"),
            std::string_view::npos);

  const std::vector<std::string> lines = split(text, "\n");
  // Must stop the test when it fails: with fewer than two lines, size() - 2 would wrap around to a
  // huge index.
  ASSERT_GE(lines.size(), 2u);
  const std::string& second_to_last = lines[lines.size() - 2];
  EXPECT_NE(second_to_last.find(TOTAL_MESSAGES_PLACEHOLDER), std::string::npos);
  // The history window the monitor sends.
  EXPECT_NE(second_to_last.find("最近 20 筆"), std::string::npos);

  std::string filled = replaced(std::string(text), PERSONA_TEXT_PLACEHOLDER, "人設");
  filled = replaced(filled, TOTAL_MESSAGES_PLACEHOLDER, "7");
  // Neither sample value contains a brace, so any brace left over belongs to a placeholder that
  // these two replacements do not cover.
  EXPECT_EQ(filled.find_first_of("{}"), std::string::npos);
  EXPECT_NE(filled.find("目前完整歷史共有 7 筆"), std::string::npos);
}

TEST(BaseWeaponText, HoldsTheFourTacticsInOrder) {
  const CatalogTexts& weapons = base_weapon_text();
  std::vector<std::string> ids;
  for (const auto& [id, text] : weapons) {
    ids.push_back(id);
    SCOPED_TRACE(id);
    // Comparing the two conditions checks both directions: the default tactic must have no text,
    // and every other tactic must have some.
    EXPECT_EQ(text.empty(), id == DEFAULT_WEAPON_ID);
    EXPECT_EQ(trim(text), text);
    expect_no_link(text);
  }
  // Comparing whole vectors fixes the order as well as the set of ids, so a tactic that is added,
  // moved or repeated fails here.
  EXPECT_EQ(ids, (std::vector<std::string>{"persona-only", "one-step-at-a-time",
                                           "ask-someone-first", "constantly-interrupted"}));
  // Ends the test before the next line would dereference a null pointer.
  ASSERT_NE(weapons.find("persona-only"), nullptr);
  EXPECT_EQ(*weapons.find("persona-only"), "");
  EXPECT_TRUE(weapons.contains("ask-someone-first"));
  // Ids are matched with their case, so a differently capitalised id is unknown.
  EXPECT_FALSE(weapons.contains("Persona-Only"));
  EXPECT_FALSE(weapons.contains(""));
  EXPECT_EQ(weapons.find("no-such-tactic"), nullptr);
}

TEST(BasePersonas, AreThreePerAgeGroupAndGenderInCatalogOrder) {
  const std::vector<BuiltinPersona>& personas = base_personas();
  // The loop relies on this size: p / 6 stays within the four age groups only while p is below 24.
  ASSERT_EQ(personas.size(), 24u);
  const std::array<std::string_view, 4> age_groups = {"20-35", "35-50", "50-65", "65+"};
  // Lowercase words joined by single hyphens; digits, underscores and leading or trailing hyphens
  // do not match.
  const Regex id_shape("^[a-z]+(?:-[a-z]+)*$");
  std::set<std::string> ids;
  for (std::size_t p = 0; p < personas.size(); ++p) {
    const BuiltinPersona& persona = personas[p];
    SCOPED_TRACE(persona.id);
    EXPECT_TRUE(id_shape.full_match(persona.id));
    // insert() reports false in `second` when the id is already in the set.
    EXPECT_TRUE(ids.insert(persona.id).second) << "duplicate id";
    // Each age group takes six consecutive personas, three female and then three male. For p = 13,
    // 13 / 6 = 2 selects "50-65" and 13 % 6 = 1 means female.
    EXPECT_EQ(persona.age_group, age_groups[p / 6]);
    EXPECT_EQ(persona.gender, p % 6 < 3 ? "female" : "male");
    EXPECT_EQ(persona.image, "/images/personas/" + persona.id + ".jpg");
    for (const std::string* name : {&persona.name.zh_tw, &persona.name.en, &persona.name.ja}) {
      EXPECT_FALSE(name->empty());
      EXPECT_EQ(trim(*name), *name);
      EXPECT_EQ(name->find('\n'), std::string::npos);
    }
  }
  EXPECT_EQ(personas.front().id, "cautious-accounting-assistant");
  EXPECT_EQ(personas.back().id, "retired-intercity-bus-driver");
}

// What one language's persona content must look like. `member` selects the language through
// persona.content.*member, and the length limits are inclusive and compared with utf8_length(),
// not with the byte size. Group 1 of age_pattern must capture the digits of the age.
struct LanguageShape {
  const char* language;
  std::string LocalizedText::*member;
  std::string_view profile_heading;
  std::string_view work_opening;
  std::string_view style_heading;
  std::size_t min_length;
  std::size_t max_length;
  const char* age_pattern;  // the exact age stated in the profile
};

const std::array<LanguageShape, 3> LANGUAGES = {{
    {"zh-TW", &LocalizedText::zh_tw, "人物資料：", "你是", "風格個性：", 212, 530, "今年(\\d+)歲"},
    {"en", &LocalizedText::en, "Character information:", "You are", "Personality and style:", 757,
     1150, "and you are (\\d+)\\."},
    {"ja", &LocalizedText::ja, "人物情報：", "あなたは", "性格と話し方：", 249, 362, "、(\\d+)歳"},
}};

TEST(BasePersonas, ContentsHaveTheThreeSectionsAndFitTheirLengths) {
  for (const BuiltinPersona& persona : base_personas()) {
    for (const LanguageShape& shape : LANGUAGES) {
      SCOPED_TRACE(persona.id + " " + shape.language);
      const std::string& content = persona.content.*shape.member;
      // Checked before utf8_length(), whose result is meaningful only for valid UTF-8.
      ASSERT_TRUE(is_valid_utf8(content));
      const std::size_t length = utf8_length(content);
      EXPECT_GE(length, shape.min_length);
      EXPECT_LE(length, shape.max_length);
      EXPECT_EQ(trim(content), content);
      expect_no_link(content);

      const std::vector<std::string> sections = split(content, "\n\n");
      // The sections are indexed below, so the count must be exact. A blank line inside a section
      // would also show up here, as a fourth part.
      ASSERT_EQ(sections.size(), 3u);
      EXPECT_TRUE(sections[0].starts_with(std::string(shape.profile_heading) + "\n"));
      EXPECT_TRUE(sections[1].starts_with(shape.work_opening));
      // The work section is a single line, unlike the other two, which have a heading line
      // followed by text.
      EXPECT_EQ(sections[1].find('\n'), std::string::npos);
      EXPECT_TRUE(sections[2].starts_with(std::string(shape.style_heading) + "\n"));
      for (const std::string& section : sections) {
        // Finds surplus line breaks between sections: "a\n\n\nb" splits into "a" and "\nb", and
        // the second part is not trimmed.
        EXPECT_EQ(trim(section), section);
      }
    }
  }
}

TEST(BasePersonas, StateTheSameExactAgeInEveryLanguageWithinTheirGroup) {
  const std::vector<BuiltinPersona>& personas = base_personas();
  for (std::size_t p = 0; p < personas.size(); ++p) {
    const BuiltinPersona& persona = personas[p];
    SCOPED_TRACE(persona.id);
    // A set keeps equal ages once, so a size of one after the loop means that all three languages
    // agree.
    std::set<int> ages;
    for (const LanguageShape& shape : LANGUAGES) {
      const std::string profile = split(persona.content.*shape.member, "\n\n")[0];
      const auto match = Regex(shape.age_pattern).search(profile);
      // The first persona is the one whose profile leaves the exact age out.
      if (p == 0) {
        EXPECT_FALSE(match.has_value()) << shape.language;
        continue;
      }
      ASSERT_TRUE(match.has_value()) << shape.language;
      ages.insert(std::stoi(*match->groups[1]));
    }
    if (p == 0) continue;
    ASSERT_EQ(ages.size(), 1u) << "the languages disagree on the age";
    const int age = *ages.begin();
    // "35-50" gives 35 from offset 0 and 50 from offset 3. "65+" has nothing after its third
    // character, and std::stoi would throw on the empty rest, so its bounds are written out.
    const int low = persona.age_group == "65+" ? 65 : std::stoi(persona.age_group.substr(0, 2));
    const int high = persona.age_group == "65+" ? 120 : std::stoi(persona.age_group.substr(3, 2));
    // Both bounds are inclusive, so an age of 50 fits "35-50" as well as "50-65".
    EXPECT_GE(age, low);
    EXPECT_LE(age, high);
  }
}

// The style sections that rate initiative, warmth and emoji use do so with these words.
const std::set<std::string> INITIATIVE = {"low", "medium_low", "medium"};
const std::set<std::string> WARMTH = {"polite", "neutral", "plain", "polite_measured", "reserved"};
const std::set<std::string> EMOJI = {"none", "rare", "occasional"};

// Names the rating labels of one language. The order of `labels` must stay the same as that of the
// `allowed` word sets in the test below, since both are read with the same index.
struct LevelLabels {
  const char* language;
  std::string LocalizedText::*member;
  std::array<std::string_view, 3> labels;  // initiative, warmth, emoji frequency
};

const std::array<LevelLabels, 2> LEVEL_LABELS = {{
    {"zh-TW", &LocalizedText::zh_tw, {"主動性：", "溫度：", "表情符號頻率："}},
    {"en", &LocalizedText::en, {"Initiative: ", "Warmth: ", "Emoji frequency: "}},
}};

TEST(BasePersonas, RateTheirStyleWithLevelWordsWhereTheCatalogDoes) {
  const std::vector<BuiltinPersona>& personas = base_personas();
  // Anchored at the start, so the level word must follow its label directly. For "Warmth:
  // neutral." the label is skipped and the match is "neutral", ending at the full stop.
  const Regex level_word("^[a-z_]+");
  for (std::size_t p = 0; p < personas.size(); ++p) {
    for (const LevelLabels& level : LEVEL_LABELS) {
      SCOPED_TRACE(personas[p].id + " " + level.language);
      const std::string style = split(personas[p].content.*level.member, "\n\n")[2];
      // Personas 1 to 5 are rated in both languages, and persona 0 only in English. For all others
      // the labels must be absent, so adding ratings to another persona means changing this
      // condition.
      const bool rated = (p >= 1 && p <= 5) || (p == 0 && level.member == &LocalizedText::en);
      const std::array<const std::set<std::string>*, 3> allowed = {&INITIATIVE, &WARMTH, &EMOJI};
      for (std::size_t i = 0; i < 3; ++i) {
        const auto at = style.find(level.labels[i]);
        if (!rated) {
          EXPECT_EQ(at, std::string::npos) << level.labels[i];
          continue;
        }
        ASSERT_NE(at, std::string::npos) << level.labels[i];
        const auto word =
            level_word.search(std::string_view(style).substr(at + level.labels[i].size()));
        ASSERT_TRUE(word.has_value()) << level.labels[i];
        EXPECT_EQ(allowed[i]->count(word->str()), 1u) << word->str();
      }
      if (rated) {
        EXPECT_NE(
            style.find(level.member == &LocalizedText::en ? "do not cycle through stock phrases"
                                                          : "不要輪流套用固定句子"),
            std::string::npos);
      }
    }
  }
  // The first persona's Chinese style section: the savings and its worries, then its colloquial
  // phrases.
  const std::vector<std::string> first = split(split(personas[0].content.zh_tw, "\n\n")[2], "\n");
  ASSERT_EQ(first.size(), 3u);
  EXPECT_NE(first[1].find("七十萬"), std::string::npos);
  EXPECT_NE(first[1].find("？」"), std::string::npos);
  EXPECT_TRUE(first[2].starts_with("常用口語："));
}

TEST(BasePersonaText, IsEachPersonasChineseContentInPersonaOrder) {
  const CatalogTexts& texts = base_persona_text();
  const std::vector<BuiltinPersona>& personas = base_personas();
  // Asserted first because entries() is indexed with persona positions below.
  ASSERT_EQ(texts.size(), personas.size());
  for (std::size_t p = 0; p < personas.size(); ++p) {
    SCOPED_TRACE(personas[p].id);
    // The entry at position p proves the order, while the lookup by id that follows proves that
    // find() leads to the same persona's text.
    EXPECT_EQ(texts.entries()[p].first, personas[p].id);
    const std::string* text = texts.find(personas[p].id);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, personas[p].content.zh_tw);
  }
  // This id belongs to a tactic, and the persona texts must not answer to it.
  EXPECT_EQ(texts.find("persona-only"), nullptr);
}

}  // namespace
}  // namespace pemble
