#include "support/text.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/json.h"

namespace pemble {
namespace {

// Folding can lengthen text, as ß becomes "ss". Every sigma becomes σ, even at the end of a word,
// so position does not affect a comparison.
TEST(Text, CasefoldIsFullUnicodeFolding) {
  struct Case {
    const char* input;
    const char* folded;
  } cases[] = {
      {"Straße", "strasse"},
      {"İstanbul",
       "i\u0307stanbul"},  // dotted capital I folds to i + combining dot, as Python does
      {"ΣΊΣΥΦΟΣ", "σίσυφοσ"},
      {"ﬁ", "fi"},
      {"ＡＢＣ", "ａｂｃ"},    // folding does not normalise width
      {"e\u0301", "e\u0301"},  // nor compose
      {"王小明", "王小明"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(casefold(c.input), c.folded);
  }
}

TEST(Text, NfkcFoldsCompatibilityForms) {
  EXPECT_EQ(nfkc("ｗｗｗ．ｅｘａｍｐｌｅ．ｃｏｍ"), "www.example.com");
  EXPECT_EQ(nfkc("①②"), "12");
  // Unlike casefold, nfkc composes: a letter and its combining accent become one code point.
  EXPECT_EQ(nfkc("e\u0301"), "\u00e9");
  EXPECT_EQ(nfkc("ｶﾞ"), "ガ");
  EXPECT_EQ(nfkc(""), "");
}

TEST(Text, InvalidUtf8BecomesReplacementCharacter) {
  const std::string broken = std::string("a\xff") + "b";
  EXPECT_FALSE(is_valid_utf8(broken));
  EXPECT_EQ(nfkc(broken), "a\uFFFDb");
  EXPECT_EQ(casefold(broken), "a\uFFFDb");
  // Three code points: "a", one replacement character for the bad byte, and "b".
  EXPECT_EQ(utf8_length(broken), 3u);
  EXPECT_EQ(utf8_to_u32(broken), U"a\uFFFDb");
}

TEST(Text, WhiteSpaceIsPythonsSet) {
  for (char32_t cp :
       {U'\t', U'\n', U'\v', U'\f', U'\r', U'\x1c', U'\x1f', U' ', U'\x85', U'\xa0', U'\u1680',
        U'\u2000', U'\u200a', U'\u2028', U'\u2029', U'\u202f', U'\u205f', U'\u3000'}) {
    EXPECT_TRUE(is_unicode_space(cp)) << static_cast<unsigned>(cp);
  }
  // These are invisible or blank-looking characters, a letter and the null character; trimming
  // must keep them.
  for (char32_t cp : {U'\u200b', U'\u180e', U'\ufeff', U'a', U'\0', U'\u00ad'}) {
    EXPECT_FALSE(is_unicode_space(cp)) << static_cast<unsigned>(cp);
  }
}

TEST(Text, TrimCollapseAndNormalizedName) {
  EXPECT_EQ(trim("\u3000 王小明\t\n"), "王小明");
  EXPECT_EQ(trim(" \u00a0 "), "");
  EXPECT_EQ(collapse_whitespace("  Mary \u3000\t Chen  "), "Mary Chen");
  EXPECT_EQ(normalized_name("  Hans  STRASSE\u2003"), normalized_name("hans straße"));
  // The exact value is checked too, since two equally wrong results would pass the line above.
  EXPECT_EQ(normalized_name("  Hans  STRASSE\u2003"), "hans strasse");
  EXPECT_EQ(normalized_name("\u200b"), "\u200b");  // zero-width space is not white space
  // The ASCII helpers leave other characters alone: the ideographic space stays, and so does the
  // capital Ä below.
  EXPECT_EQ(trim_ascii("\u3000x \r\n"), "\u3000x");
  EXPECT_EQ(ascii_lower("ÄBC"), "Äbc");
}

TEST(Text, CodePointRoundTrip) {
  const std::string text = "a王😀";
  // The text takes 1 + 3 + 4 = 8 bytes but has three code points.
  EXPECT_EQ(utf8_length(text), 3u);
  EXPECT_EQ(u32_to_utf8(utf8_to_u32(text)), text);
  EXPECT_TRUE(is_valid_utf8(text));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // an encoded surrogate
}

// The cases the front end's own marking is held to as well.
TEST(Text, MarksCharactersThatActWithoutShowing) {
  std::ifstream in(std::string(PEMBLE_TEST_SOURCE_DIR) + "/tests/fixtures/invisible_marks/cases.json");
  const Json cases = Json::parse(in);
  ASSERT_FALSE(cases.empty());
  for (const Json& c : cases) {
    SCOPED_TRACE(c["case"].get<std::string>());
    EXPECT_EQ(mark_invisible_characters(c["text"].get<std::string>()), c["shown"].get<std::string>());
  }
  // Broken UTF-8 comes out as replacement characters, not as whatever a viewer makes of it.
  EXPECT_TRUE(is_valid_utf8(mark_invisible_characters("a\xE2\x80" "b\xC0")));
}

// Names a file may carry on Windows, macOS and Linux alike, the user's own script kept.
TEST(Text, PortableFileNamesKeepTheNameAndLeaveOutWhatASystemRefuses) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"王小明", "王小明"},
      {"  Amy\tChen  ", "Amy Chen"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
      {"line\x01" "break\x7f", "line_break_"},
      {"\xE2\x80\xAE" "gpj.exe", "_gpj.exe"},  // a right-to-left override would show "exe.jpg"
      {"zero\xE2\x80\x8Bwidth", "zero_width"},
      {"...hidden. ", "hidden"},
      {"CON", "_CON"},
      {"nul.txt", "_nul.txt"},
      {"com1 ", "_com1"},
      {"LPT9", "_LPT9"},
      {"COM10", "COM10"},
      {"CONSOLE", "CONSOLE"},
      {"😀 Emoji", "😀 Emoji"},
      {"", ""},
      {" . ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(portable_file_name(c.in), c.out);
  }
  // Cut to the limit without splitting a character, and without a space or dot left at the end.
  const std::string long_name = std::string(98, 'a') + " 王";
  EXPECT_EQ(portable_file_name(long_name), std::string(98, 'a'));
  EXPECT_EQ(portable_file_name("ab王", 4), "ab");
}

}  // namespace
}  // namespace pemble
