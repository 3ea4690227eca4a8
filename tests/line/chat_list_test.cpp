#include "line/chat_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/temp_dir.h"

namespace pemble {
namespace {

constexpr Rgb WHITE{255, 255, 255};
constexpr Rgb BADGE{6, 199, 85};

// A box of the given vertical centre (its four corners two pixels above and below it).
RecognitionResult at(double centre, std::string text) {
  return {{{10.0, centre - 2}, {90.0, centre - 2}, {90.0, centre + 2}, {10.0, centre + 2}},
          std::move(text)};
}

// Paints `count` badge-green pixels into the band that the badge test reads in row `row`, in raster
// order from the band's top-left corner.
void paint_green(Image& image, int row, int count, int left, int right) {
  const int top = CONTACT_HEIGHT * row + 15;
  for (int i = 0; i < count; ++i) {
    image.set_pixel(left + i % (right - left), top + i / (right - left), BADGE);
  }
}

TEST(ContactClickPoint, IsTheMiddleOfTheRowFromTheWindowsCorner) {
  const WindowRecord window{std::nullopt, "LINE", -8, 20, 400, 800};
  EXPECT_EQ(contact_click_point(window, 1), (ScreenPoint{142, 20 + 112 + 36}));
  EXPECT_EQ(contact_click_point(window, 3), (ScreenPoint{142, 20 + 112 + 144 + 36}));
}

TEST(IsTimeText, TellsTimeAndDateLabelsFromNames) {
  const struct {
    const char* text;
    bool time;
  } cases[] = {
      {"", true},           {"   ", true},        {"12:30", true},      {" 9:05 ", true},
      {"１２:３０", true},  // full-width digits are digits
      {"123:30", false},    {"12:3", false},      {"12:30 Amy", false},  // the clock form must be
                                                                         // the whole text
      {"下午 3:15", true},  {"昨天", true},       {"星期二", true},     {"上週", true},
      {"Amy 今天", true},  // the words count anywhere in the text
      {"2024-05-01", true}, {"2024/5/1", true},   {"5/1", true},        {"12.05", true},
      {"3月14日", true},    {"Team 1/2", true},  // a date-like fragment anywhere
      {"5_1", false},       {"5\\1", false},      {"Amy", false},       {"陳小姐", false},
      {"小美 0912", false}, {"No.1 客服", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_time_text(c.text), c.time);
  }
}

TEST(ContactsFromOcr, GroupsTextsIntoRowsByTheirVerticalCentre) {
  const std::vector<RecognitionResult> results = {
      at(71.9, "Amy"),        // row 0
      at(72.0, "Ben"),        // row 1
      at(500 - 60, "Cat"),    // exactly at the bottom margin: read (row 6)
      at(500 - 59.5, "Dan"),  // inside the bottom margin: ignored
  };
  std::vector<int> asked;
  const auto contacts = contacts_from_ocr(results, 500, [&](int row) {
    asked.push_back(row);
    return true;
  });
  EXPECT_EQ(asked, (std::vector<int>{0, 1, 6}));
  EXPECT_EQ(contacts, (std::vector<UnreadContact>{{7, "Cat"}, {2, "Ben"}, {1, "Amy"}}));
}

TEST(ContactsFromOcr, BuildsTheNameFromEveryNonTimeTextOfTheRowInTheEnginesOrder) {
  const std::vector<RecognitionResult> results = {
      at(20, " Amy "),    at(40, "12:30"),          at(45, "see you"),       at(50, "3"),
      at(60, "Team 1/2"), at(72 * 4 + 20, "12:30"), at(72 * 4 + 40, "昨天"),  // only time texts: no
                                                                              // name
      {{}, "boxless"},                                                        // skipped
  };
  const auto contacts = contacts_from_ocr(results, 800, [](int) { return true; });
  EXPECT_EQ(contacts, (std::vector<UnreadContact>{{1, "Amy see you 3"}}));
}

TEST(ContactsFromOcr, MarksARowWhoseNameTextWasInferred) {
  RecognitionResult inferred = at(20, "鄧美玲");
  inferred.inferred = true;
  RecognitionResult time_label = at(72 + 20, "12:30");
  time_label.inferred = true;  // a dropped time text does not mark the name
  const std::vector<RecognitionResult> results = {inferred, time_label, at(72 + 30, "Bob")};
  EXPECT_EQ(contacts_from_ocr(results, 800, [](int) { return true; }),
            (std::vector<UnreadContact>{{2, "Bob", false}, {1, "鄧美玲", true}}));
}

TEST(ContactsFromOcr, KeepsOnlyRowsWithABadgeLowestRowFirst) {
  const std::vector<RecognitionResult> results = {at(72 * 4 + 30, "Eve"), at(72 * 1 + 30, "Bob"),
                                                  at(72 * 2 + 30, "Cid")};
  const auto contacts =
      contacts_from_ocr(results, 900, [](int row) { return row == 1 || row == 4; });
  EXPECT_EQ(contacts, (std::vector<UnreadContact>{{5, "Eve"}, {2, "Bob"}}));
}

TEST(ContactsFromOcr, AsksForNoBadgeWithoutTexts) {
  bool asked = false;
  EXPECT_TRUE(contacts_from_ocr({}, 800, [&](int) { return asked = true; }).empty());
  EXPECT_FALSE(asked);
}

TEST(HasGreenBadge, NeedsMoreThan100AndFewerThan800GreenPixels) {
  for (const auto& [count, badge] :
       {std::pair{100, false}, {101, true}, {799, true}, {800, false}}) {
    SCOPED_TRACE(count);
    Image image = Image::filled(600, 200, WHITE);
    paint_green(image, 1, count, 80, 400);
    EXPECT_EQ(has_green_badge(image, 1), badge);
    EXPECT_FALSE(has_green_badge(image, 0));
  }
}

TEST(HasGreenBadge, ReadsTheRightEdgeUpTo500PixelsWideAndAMiddleBandBeyond) {
  // 500 wide: x 420..495 is read; 501 wide: x 80..400.
  Image narrow = Image::filled(500, 144, WHITE);
  narrow.fill({420, 15, 430, 35}, BADGE);   // 200 pixels inside the band
  narrow.fill({495, 80, 500, 130}, BADGE);  // row 1: right of the band only
  EXPECT_TRUE(has_green_badge(narrow, 0));
  EXPECT_FALSE(has_green_badge(narrow, 1));

  Image wide = Image::filled(501, 144, WHITE);
  wide.fill({420, 15, 430, 35}, BADGE);  // right of x 400: not read
  wide.fill({390, 72 + 15, 400, 72 + 35}, BADGE);
  EXPECT_FALSE(has_green_badge(wide, 0));
  EXPECT_TRUE(has_green_badge(wide, 1));

  // The green must also lie within 15 pixels of the row's top and bottom.
  Image edges = Image::filled(430, 72, WHITE);
  edges.fill({360, 0, 420, 15}, BADGE);
  edges.fill({360, 57, 420, 72}, BADGE);
  EXPECT_FALSE(has_green_badge(edges, 0));
}

TEST(HasGreenBadge, ReadsAShortLastRowAndNothingBelowTheImage) {
  // A last row of 20 pixels: its band is the one line y = 15 of the row (never less than one
  // pixel).
  Image image = Image::filled(600, 72 + 20, WHITE);
  image.fill({80, 72 + 15, 230, 72 + 16}, BADGE);  // 150 pixels in the band
  image.fill({80, 72 + 16, 400, 72 + 20}, BADGE);  // 1280 below it, which would make too many
  EXPECT_TRUE(has_green_badge(image, 1));
  EXPECT_FALSE(has_green_badge(image, 2));  // starts below the image
  EXPECT_FALSE(has_green_badge(image, 5));
}

TEST(HasGreenBadge, CountsOnlyClearlyGreenPixels) {
  const struct {
    Rgb colour;
    bool green;
  } cases[] = {{{6, 199, 85}, true},    {{60, 81, 60}, true},
               {{60, 80, 40}, false},    // not brighter than 80
               {{100, 120, 90}, false},  // green not > red + 20
               {{90, 120, 100}, false},  // green not > blue + 20
               {{0, 255, 255}, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.colour.red) << "," << int(c.colour.green) << "," << int(c.colour.blue));
    Image image = Image::filled(430, 72, WHITE);
    image.fill({360, 30, 380, 40}, c.colour);  // 200 pixels
    EXPECT_EQ(has_green_badge(image, 0), c.green);
  }
}

TEST(HasGreenBadge, OpensTheFileAnewOnEveryCall) {
  test::TempDir dir;
  const auto path = dir.path() / "line-contacts.png";
  Image image = Image::filled(430, 144, WHITE);
  image.write_png(path);
  EXPECT_FALSE(has_green_badge(path, 0));
  image.fill({360, 30, 380, 40}, BADGE);
  image.write_png(path);
  EXPECT_TRUE(has_green_badge(path, 0));
  EXPECT_THROW(has_green_badge(dir.path() / "missing.png", 0), ImageError);
}

TEST(DefaultChatListReader, BadgeTestReadsTheFileAsItIsNowWithoutDecodingItPerRow) {
  test::TempDir dir;
  const auto path = dir.path() / "line-contacts.png";
  const ChatListReader reader = default_chat_list_reader();
  Image image = Image::filled(430, 144, WHITE);
  image.write_png(path);
  EXPECT_FALSE(reader.has_green_badge(path, 0));
  // Rewritten at once (time stamps may not move): the badge of the new image is seen.
  image.fill({360, 30, 380, 40}, BADGE);
  image.write_png(path);
  EXPECT_TRUE(reader.has_green_badge(path, 0));
  EXPECT_FALSE(reader.has_green_badge(path, 1));
  // Back to the first image, and an image file that is no image, or none at all.
  Image::filled(430, 144, WHITE).write_png(path);
  EXPECT_FALSE(reader.has_green_badge(path, 0));
  std::ofstream(dir.path() / "broken.png") << "not a png";
  EXPECT_THROW(reader.has_green_badge(dir.path() / "broken.png", 0), ImageError);
  EXPECT_THROW(reader.has_green_badge(dir.path() / "missing.png", 0), ImageError);
}

// Records what the scan hands to the engine; answers, for each line image, one text boxed around
// the image's dark pixels.
class FakeEngine final : public OcrEngine {
 public:
  OcrRun run(const std::filesystem::path&) override {
    ++whole_runs;
    return {};
  }
  OcrRun run_line(const Image& image) override {
    int left = image.width(), top = image.height(), right = 0, bottom = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        if (image.pixel(x, y).red >= 128) continue;
        left = std::min(left, x), top = std::min(top, y);
        right = std::max(right, x + 1), bottom = std::max(bottom, y + 1);
      }
    }
    const std::string text = texts.empty() ? "Amy" : texts[lines % texts.size()];
    ++lines;
    OcrRun run;
    if (right > left) {
      const double l = left, t = top, r = right, b = bottom;
      run.detections.push_back({{{l, t}, {r, t}, {r, b}, {l, b}}, text, 90});
    }
    return run;
  }
  int whole_runs = 0;
  std::size_t lines = 0;
  std::vector<std::string> texts;
};

// A chat list with a dark "name" block in each listed row and a badge on the chosen ones.
Image chat_list(int width, int height, const std::vector<int>& names,
                const std::vector<int>& badges) {
  Image image = Image::filled(width, height, WHITE);
  const int badge_right = width > 500 ? 388 : width - 12;
  for (const int row : names) image.fill({70, 72 * row + 14, 170, 72 * row + 30}, {17, 17, 17});
  for (const int row : badges)
    image.fill({badge_right - 18, 72 * row + 38, badge_right, 72 * row + 56}, BADGE);
  return image;
}

TEST(RecognizeUnreadRows, RunsNoRecognitionWithoutABadge) {
  test::TempDir dir;
  const auto path = dir.path() / "line-contacts.png";
  chat_list(430, 788, {0, 1, 2, 3}, {}).write_png(path);
  FakeEngine engine;
  EXPECT_TRUE(recognize_unread_rows(engine, path).empty());
  EXPECT_TRUE(unread_contacts_from_image(path, engine).empty());
  EXPECT_EQ(engine.whole_runs, 0);
  EXPECT_EQ(engine.lines, 0u);
}

TEST(RecognizeUnreadRows, ReadsTheNameLineOfEachBadgeRowInChatListPixels) {
  for (const int width : {430, 570}) {
    SCOPED_TRACE(width);
    test::TempDir dir;
    const auto path = dir.path() / "line-contacts.png";
    chat_list(width, 788, {0, 1, 2, 3, 9}, {1, 3, 10}).write_png(path);
    FakeEngine engine;
    engine.texts = {"Bob", "Dan"};
    const auto results = recognize_unread_rows(engine, path);
    // Row 10 lies in the unread bottom margin and is not read at all.
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(engine.lines, 2u);
    for (std::size_t i = 0; i < results.size(); ++i) {
      const int row = i == 0 ? 1 : 3;
      SCOPED_TRACE(row);
      // The name block lies at x 70..170, y 14..30 of the row; the enlarged image's smoothing may
      // add a pixel.
      EXPECT_EQ(results[i].text, i == 0 ? "Bob" : "Dan");
      const auto& box = results[i].bbox;
      ASSERT_EQ(box.size(), 4u);
      EXPECT_NEAR(box[0].first, 70, 1.5);
      EXPECT_NEAR(box[2].first, 170, 1.5);
      EXPECT_NEAR(box[0].second, 72 * row + 14, 1.5);
      EXPECT_NEAR(box[2].second, 72 * row + 30, 1.5);
    }
    EXPECT_EQ(unread_contacts_from_image(path, engine),
              (std::vector<UnreadContact>{{4, "Dan"}, {2, "Bob"}}));
  }
}

TEST(DefaultChatListReader, SkipsRecognitionWhenNoRowIsUnread) {
  // The default engine would load the recognition models on its first run; a list without badges
  // never gets that far, so this runs without them.
  test::TempDir dir;
  const auto path = dir.path() / "line-contacts.png";
  chat_list(430, 500, {0, 1, 2}, {}).write_png(path);
  const ChatListReader reader = default_chat_list_reader();
  const ChatListReader::Engine engine = reader.create_engine();
  EXPECT_TRUE(engine(path).empty());
  EXPECT_FALSE(reader.has_green_badge(path, 0));
  EXPECT_TRUE(reader.contacts_from_ocr({}, 500, [](int) { return true; }).empty());
}

}  // namespace
}  // namespace pemble
