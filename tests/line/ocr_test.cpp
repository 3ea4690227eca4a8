#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "line/chat_list.h"
#include "line/chat_list_reader.h"
#include "vision/ocr.h"

namespace pemble {

void PrintTo(const UnreadContact& contact, std::ostream* out) {
  *out << "{" << contact.index << ", \"" << contact.name << "\""
       << (contact.name_inferred ? ", inferred" : "") << "}";
}

namespace {

const std::filesystem::path FIXTURES =
    std::filesystem::path(PEMBLE_TEST_SOURCE_DIR) / "tests/fixtures/chatlists";

// One engine for the file (loading the models takes most of a second), released when the tests end:
// the library's model cache goes away at exit before any static would.
std::unique_ptr<TesseractOcrEngine> shared_engine;

TesseractOcrEngine& engine() {
  if (!shared_engine) shared_engine = std::make_unique<TesseractOcrEngine>();
  return *shared_engine;
}

class ReleaseEngine : public testing::Environment {
 public:
  void TearDown() override { shared_engine.reset(); }
};
const testing::Environment* const release_engine =
    testing::AddGlobalTestEnvironment(new ReleaseEngine);

TEST(TesseractOcrEngine, FindsEachTextLineWithItsBoxInImagePixels) {
  const auto path = FIXTURES / "mixed_names.png";
  const OcrRun run = engine().run(path);
  ASSERT_FALSE(run.detections.empty());
  const int height = Image::read_png(path).height();
  for (const OcrDetection& detection : run.detections) {
    SCOPED_TRACE(detection.text);
    ASSERT_EQ(detection.box.size(), 4u);
    for (const auto& [x, y] : detection.box) {
      EXPECT_GE(x, 0);
      EXPECT_LE(x, 430);
      EXPECT_GE(y, 0);
      EXPECT_LE(y, height);
    }
  }
  // The names of the list are among the lines, in their rows.
  const auto results = run_ocr(engine(), path);
  const auto contacts = contacts_from_ocr(results, height, [](int) { return true; });
  bool kevin = false;
  for (const auto& contact : contacts)
    kevin = kevin || (contact.index == 4 && contact.name.find("Kevin Wang") == 0);
  EXPECT_TRUE(kevin);
}

TEST(UnreadContactsFromImage, ReadsChineseJapaneseAndEnglishNamesOfTheUnreadRows) {
  // Rows: 陳 小姐 (unread), 山田太郎, さくら (unread), Kevin Wang (unread), 林美玲, 投資顧問 Kevin
  // (unread), 佐藤 花子, Jessica Lin (unread); time labels and previews beside and under each name.
  const auto contacts = unread_contacts_from_image(FIXTURES / "mixed_names.png", engine());
  EXPECT_EQ(contacts, (std::vector<UnreadContact>{{8, "Jessica Lin"},
                                                  {6, "投資顧問 Kevin"},
                                                  {4, "Kevin Wang"},
                                                  {3, "さくら"},
                                                  {1, "陳 小姐"}}));
}

// Every row of the fixture pair `stem`_430_14.png and `stem`_570_17.png is unread and shows one of
// the names, from the top: the scan reads each exactly.
void expect_every_name_read(const std::string& stem, const std::vector<std::string>& names) {
  std::vector<UnreadContact> expected;
  for (int index = static_cast<int>(names.size()); index >= 1; --index) {
    expected.push_back({index, names[static_cast<std::size_t>(index - 1)]});
  }
  for (const std::string& file : {stem + "_430_14.png", stem + "_570_17.png"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(unread_contacts_from_image(FIXTURES / file, engine()), expected);
  }
}

// Names that went wrong while the reading was being tuned: spaces between CJK characters (and their
// absence between kana), single Han characters, characters the language models confuse (李,
// 黃淑芬), full stops and digits beside Latin and CJK text. Every row is unread.
TEST(UnreadContactsFromImage, ReadsTheHardestNamesExactly) {
  const std::vector<std::string> names = {"黃 董",
                                          "李",
                                          "李志明",
                                          "黃淑芬",
                                          "みほ",
                                          "たなか まゆみ",
                                          "投資アドバイザー 佐藤",
                                          "小美 0912",
                                          "Dr. Smith",
                                          "Team Alpha 7"};
  expect_every_name_read("hard_names", names);
}

// More names that went wrong: Japanese kanji that the Chinese models turn into their Chinese forms
// and katakana that they read as look-alike Han characters (タナカ as 久才力), initials whose
// capital I is a bare stroke, a name in which the single-line layout found no line (洪志偉), and
// Han characters that the models confuse at 14 pixels (蔡宜臻, 羅家瑋).
TEST(UnreadContactsFromImage, ReadsMoreOfTheHardestNames) {
  const std::vector<std::string> names = {"A.I. 助理", "営業担当 タナカ", "斎藤 まき", "タカシ 88",
                                          "洪志偉",    "蔡宜臻",          "羅家瑋"};
  expect_every_name_read("hard_names_more", names);
}

// Complex surnames that the models read one component off at 14 pixels (鄧 as 部, 戴 as 裁, 魏 as
// 殊) are found when the scan expects them; a name read exactly, or an expected name two characters
// off, is never marked inferred.
TEST(UnreadContactsFromImage, TakesARowReadOneCharacterOffForTheExpectedName) {
  const auto file = FIXTURES / "expected_names_430_14.png";
  TesseractOcrEngine reader;
  const auto plain = unread_contacts_from_image(file, reader);
  ASSERT_EQ(plain.size(), 4u);
  for (const UnreadContact& contact : plain) EXPECT_FALSE(contact.name_inferred) << contact.name;
  EXPECT_EQ(plain[0], (UnreadContact{4, "陳 小姐"}));

  reader.set_expected_names({"鄧美玲", "戴志強", "魏家豪", "陳 小姐"});
  EXPECT_EQ(
      unread_contacts_from_image(file, reader),
      (std::vector<UnreadContact>{
          {4, "陳 小姐", false}, {3, "魏家豪", true}, {2, "戴志強", true}, {1, "鄧美玲", true}}));

  // Two characters off: 部美玲 is not taken for 鄧美華.
  reader.set_expected_names({"鄧美華"});
  for (const UnreadContact& contact : unread_contacts_from_image(file, reader))
    EXPECT_FALSE(contact.name_inferred) << contact.name;
}

// The header of a chat shown inside the main window: the name is read, and the avatar beside it (a
// photo or a plain disc), a green shield, a muted bell and the icons at the right edge are left
// out, at 100 % and at 150 %.
TEST(ReadHeaderTexts, ReadsTheChatsNameAndLeavesOutTheAvatarIconsAndBadges) {
  const struct {
    const char* file;
    const char* name;
  } cases[] = {{"header_photo_avatar.png", "Kevin"},
               {"header_disc_avatar.png", "林美玲"},
               {"header_photo_avatar_150.png", "Kevin"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<std::string> texts =
        read_header_texts(engine(), Image::read_png(FIXTURES / c.file));
    std::string all;
    for (const std::string& text : texts) all += "[" + text + "]";
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [&](const std::string& text) { return shown_name_fits(text, c.name); }))
        << all;
  }
}

TEST(DefaultChatListReader, AsksForTheExpectedNamesOnEveryRecognitionRun) {
  int asked = 0;
  const ChatListReader reader = default_chat_list_reader([&asked] {
    ++asked;
    return std::vector<std::string>{"鄧美玲"};
  });
  const ChatListReader::Engine recognize = reader.create_engine();
  for (int run = 1; run <= 2; ++run) {
    const auto lines = recognize(FIXTURES / "expected_names_430_14.png");
    EXPECT_EQ(asked, run);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().text, "鄧美玲");
    EXPECT_TRUE(lines.front().inferred);
  }
}

}  // namespace
}  // namespace pemble
