#include "line/chat_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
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

// LINE's unread badge at the scale: a green pill `height` logical pixels high with its right end
// at `right` (image pixels) and its top `top` logical pixels into row `row`, and, unless left out,
// a white stroke of a digit inside.
void draw_badge(Image& image, double scale, int row, int right, double top, double width,
                double height = 18, bool label = true, Rgb colour = BADGE) {
  const double y0 = (72 * row + top) * scale;
  const double h = height * scale;
  const double w = width * scale;
  const double x0 = right - w;
  const double radius = h / 2;
  for (int y = static_cast<int>(y0); y < static_cast<int>(y0 + h); ++y) {
    for (int x = static_cast<int>(x0); x < right; ++x) {
      const double cy = y + 0.5 - (y0 + radius);
      const double cx = std::clamp(x + 0.5, x0 + radius, x0 + w - radius) - (x + 0.5);
      if (cx * cx + cy * cy <= radius * radius) image.set_pixel(x, y, colour);
    }
  }
  if (!label) return;
  const int middle = static_cast<int>(x0 + w / 2);
  const int half = std::max(1, static_cast<int>(scale));
  image.fill({middle - half, static_cast<int>(y0 + 4 * scale), middle + half,
              static_cast<int>(y0 + h - 4 * scale)},
             WHITE);
}

int scaled(double logical, double scale) { return static_cast<int>(std::lround(logical * scale)); }

TEST(ContactClickPoint, IsTheMiddleOfTheRowFromTheWindowsCornerAtTheDisplayScale) {
  const WindowRecord window{std::nullopt, "LINE", -8, 20, 400, 800};
  const struct {
    double scale;
    int index;
    ScreenPoint point;
  } cases[] = {
      {1.0, 1, {142, 20 + 112 + 36}},
      {1.0, 3, {142, 20 + 112 + 144 + 36}},
      {1.5, 1, {-8 + 225, 20 + 222}},   // (112 + 36) * 1.5
      {1.5, 3, {-8 + 225, 20 + 438}},   // (112 + 144 + 36) * 1.5
      {1.25, 2, {-8 + 188, 20 + 275}},  // 150 * 1.25 = 187.5, (112 + 72 + 36) * 1.25
      {2.0, 4, {-8 + 300, 20 + 728}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.scale << " row " << c.index);
    EXPECT_EQ(contact_click_point(window, c.index, c.scale), c.point);
  }
  // The row's rectangle, as captured to check it before the click.
  EXPECT_EQ(chat_row_rect(window, 1, 1.0), (ScreenRect{-8 + 62, 20 + 112, 400 - 62, 72}));
  EXPECT_EQ(chat_row_rect(window, 2, 1.25), (ScreenRect{-8 + 78, 20 + 230, 400 - 78, 90}));
  EXPECT_EQ(chat_row_rect(window, 3, 2.0), (ScreenRect{-8 + 124, 20 + 512, 400 - 124, 144}));
}

// A main window as LINE draws it at the scale: a grey side bar, then rows of 72 logical pixels from
// 112 down, each with its avatar disc (an initial in its middle) and a name, `rows` of them.
Image main_window(double scale, int rows, Rgb background = WHITE, int width = 430) {
  Image image = Image::filled(scaled(width, scale), scaled(900, scale), background);
  image.fill({0, 0, scaled(62, scale), image.height()}, {230, 230, 230});
  const Rgb colours[] = {{244, 143, 177}, {129, 212, 250}, {255, 204, 128}, {120, 120, 120}};
  for (int row = 0; row < rows; ++row) {
    const double top = 112 + 72 * row;
    const double cx = (62 + 10 + 23.5) * scale;
    const double cy = (top + 12 + 23.5) * scale;
    const double radius = 23.5 * scale;
    for (int y = static_cast<int>(cy - radius); y <= static_cast<int>(cy + radius); ++y) {
      for (int x = static_cast<int>(cx - radius); x <= static_cast<int>(cx + radius); ++x) {
        if ((x + 0.5 - cx) * (x + 0.5 - cx) + (y + 0.5 - cy) * (y + 0.5 - cy) <= radius * radius)
          image.set_pixel(x, y, colours[row % 4]);
      }
    }
    image.fill({static_cast<int>(cx - 4 * scale), static_cast<int>(cy - 8 * scale),
                static_cast<int>(cx + 4 * scale), static_cast<int>(cy + 8 * scale)},
               WHITE);
    image.fill({scaled(132, scale), scaled(top + 14, scale), scaled(260, scale),
                scaled(top + 30, scale)},
               {17, 17, 17});
  }
  return image;
}

TEST(MeasureDisplayScale, FindsTheScaleFromTheAvatarColumnsPeriodAndPlace) {
  for (const double scale : {1.0, 1.25, 1.5, 1.75, 2.0, 2.5}) {
    for (const int rows : {2, 5, 10}) {
      SCOPED_TRACE(testing::Message() << scale << ", " << rows << " rows");
      const std::optional<double> measured = measure_display_scale(main_window(scale, rows));
      ASSERT_TRUE(measured.has_value());
      // Close enough to tell every step of Windows' scales from the next.
      EXPECT_NEAR(*measured, scale, scale * DISPLAY_SCALE_TOLERANCE / 2);
    }
  }
  // A dark theme: the list's own colour is the background the avatars stand out from.
  EXPECT_NEAR(measure_display_scale(main_window(1.5, 6, {30, 30, 30})).value_or(0), 1.5, 0.06);
}

TEST(MeasureDisplayScale, NeedsTheFirstRowsAvatarInPlace) {
  EXPECT_NEAR(measure_display_scale(main_window(1.5, 1)).value_or(0), 1.5, 0.06);
  EXPECT_FALSE(measure_display_scale(main_window(1.0, 0)).has_value());
  EXPECT_FALSE(measure_display_scale(Image::filled(300, 200, WHITE)).has_value());
  // Discs lower down without one in the first row: not LINE's list at its top.
  Image shifted = main_window(1.0, 4);
  shifted.fill({62, 112, 200, 112 + 72}, WHITE);
  EXPECT_FALSE(measure_display_scale(shifted).has_value());
}

TEST(DisplayScale, TakesTheWindowsScaleCheckedAgainstTheImages) {
  EXPECT_DOUBLE_EQ(display_scale(1.5, 1.51), 1.5);
  EXPECT_DOUBLE_EQ(display_scale(1.0, 1.06), 1.0);
  EXPECT_DOUBLE_EQ(display_scale(1.5, std::nullopt), 1.5);
  EXPECT_DOUBLE_EQ(display_scale(std::nullopt, 1.26), 1.26);  // X11: the image's own
  EXPECT_DOUBLE_EQ(display_scale(0.2, 1.25), 1.25);           // no usable window scale
  const auto message = [](std::optional<double> window, std::optional<double> image) {
    try {
      display_scale(window, image);
    } catch (const DisplayScaleError& error) {
      return std::string(error.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(message(1.5, 1.0), "display_scale_mismatch: window 150%, image 100%");
  EXPECT_EQ(message(1.75, 2.0), "display_scale_mismatch: window 175%, image 200%");
  EXPECT_EQ(message(std::nullopt, std::nullopt), "display_scale_unknown");
  EXPECT_EQ(message(std::nullopt, 5.0), "display_scale_unknown");
}

TEST(AtLogicalPixels, ShrinksAScaledScreenshotTo100Percent) {
  const Image shot = Image::filled(645, 1350, WHITE);
  const Image logical = at_logical_pixels(shot, 1.5);
  EXPECT_EQ(logical.width(), 430);
  EXPECT_EQ(logical.height(), 900);
  EXPECT_EQ(at_logical_pixels(shot, 1.01).width(), 645);
}

TEST(IsTimeText, TellsTimeAndDateLabelsFromNamesByTheWholeText) {
  const struct {
    const char* text;
    bool time;
  } cases[] = {
      {"", true},           {"   ", true},          {"12:30", true},      {" 9:05 ", true},
      {"１２:３０", true},  // full-width digits are digits
      {"123:30", false},    {"12:3", false},        {"12:30 Amy", false},
      {"下午 3:15", true},  {"午後3:15", true},     {"3:15 PM", true},    {"昨天", true},
      {"昨日", true},       {"星期二", true},       {"週三", true},       {"月曜日", true},
      {"Yesterday", true},  {"Tue", true},          {"2024-05-01", true}, {"2024/5/1", true},
      {"5/1", true},        {"12.05", true},        {"3月14日", true},
      // Names that hold time words or dates are names.
      {"週末爬山團", false}, {"2/28 同學會", false}, {"Team 1/2", false}, {"Amy 今天", false},
      {"上週", false},      {"星期五晚餐", false},  {"5_1", false},       {"Amy", false},
      {"陳小姐", false},    {"小美 0912", false},   {"No.1 客服", false},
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
      at(20, " Amy "),       at(40, "12:30"), at(45, "see you"), at(50, "3"),
      at(72 + 20, "週末爬山團"), at(72 + 30, "(23)"),  // a group's name with its member count
      at(72 * 2 + 20, "2/28 同學會"),
      at(72 * 4 + 20, "12:30"), at(72 * 4 + 40, "昨天"),  // only time texts: no name
      {{}, "boxless"},                                    // skipped
  };
  const auto contacts = contacts_from_ocr(results, 800, [](int) { return true; });
  EXPECT_EQ(contacts, (std::vector<UnreadContact>{
                          {3, "2/28 同學會"}, {2, "週末爬山團 (23)"}, {1, "Amy see you 3"}}));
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

TEST(HasGreenBadge, IsOneGreenPillWithALabelAtTheListsRightEdgeInTheRowsLowerHalf) {
  // Each case draws into row 1 of a chat list `width` logical pixels wide, at every scale.
  const struct {
    const char* what;
    int width;
    // The pill: its right end this many logical pixels left of the list's edge (a wide image's
    // list ends at 400), its top in the row, its width and height.
    double from_edge, top, pill_width, pill_height;
    bool label;
    bool badge;
  } cases[] = {
      {"one digit", 430, 12, 38, 18, 18, true, true},
      {"99+", 430, 12, 38, 36, 18, true, true},
      {"a wide image's list ends at 400", 570, 12, 38, 24, 18, true, true},
      {"up to 25 % taller", 430, 12, 34, 22, 22, true, true},
      {"no label inside", 430, 12, 38, 18, 18, false, false},
      {"too tall: a photo or a sticker", 430, 12, 36, 30, 30, true, false},
      {"too small", 430, 12, 44, 12, 10, true, false},
      {"narrower than high", 430, 12, 38, 12, 18, true, false},
      {"in the row's upper half: a shield beside the time", 430, 12, 6, 18, 18, true, false},
      {"a green emoji at a preview's end", 430, 50, 40, 16, 16, true, false},
  };
  for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << " at " << scale);
      Image image = Image::filled(scaled(c.width, scale), scaled(72 * 3, scale), WHITE);
      const int edge = c.width > 500 ? scaled(400, scale) : image.width();
      draw_badge(image, scale, 1, edge - scaled(c.from_edge, scale), c.top, c.pill_width,
                 c.pill_height, c.label);
      EXPECT_EQ(has_green_badge(image, 1, scale), c.badge);
      EXPECT_FALSE(has_green_badge(image, 0, scale));
      EXPECT_FALSE(has_green_badge(image, 2, scale));
    }
  }
}

TEST(HasGreenBadge, ChoosesTheLayoutByTheLogicalWidth) {
  // 430 logical pixels at 125 % are 538 on screen: still the narrow layout, badge at the edge.
  Image narrow = Image::filled(538, scaled(144, 1.25), WHITE);
  draw_badge(narrow, 1.25, 1, 538 - 15, 38, 18);
  EXPECT_TRUE(has_green_badge(narrow, 1, 1.25));
  EXPECT_FALSE(has_green_badge(narrow, 1, 1.0));  // read as 100 %: a wide list ending at 400
  // In a wide image a badge right of the list's 400 pixels is in the open chat, not the list.
  Image wide = Image::filled(570, 144, WHITE);
  draw_badge(wide, 1.0, 1, 558, 38, 18);
  EXPECT_FALSE(has_green_badge(wide, 1));
}

TEST(HasGreenBadge, NeedsBadgeGreen) {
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
    draw_badge(image, 1.0, 0, 418, 38, 18, 18, true, c.colour);
    EXPECT_EQ(has_green_badge(image, 0), c.green);
  }
}

TEST(HasGreenBadge, ReadsAShortLastRowAndNothingBelowTheImage) {
  Image image = Image::filled(430, 72 + 60, WHITE);
  draw_badge(image, 1.0, 1, 418, 38, 18);
  EXPECT_TRUE(has_green_badge(image, 1));
  EXPECT_FALSE(has_green_badge(image, 2));  // starts below the image
  EXPECT_FALSE(has_green_badge(image, 5));
}

TEST(HasGreenBadge, OpensTheFileAnewOnEveryCall) {
  test::TempDir dir;
  const auto path = dir.path() / "line-contacts.png";
  Image image = Image::filled(430, 144, WHITE);
  image.write_png(path);
  EXPECT_FALSE(has_green_badge(path, 0));
  draw_badge(image, 1.0, 0, 418, 38, 18);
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
  draw_badge(image, 1.0, 0, 418, 38, 18);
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
  for (const int row : badges) draw_badge(image, 1.0, row, badge_right, 38, 18);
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

TEST(RecognizeUnreadRows, LeavesTheTimeLabelAtTheRowsTopRightOutOfTheNamesLine) {
  // A long name reaching close to the time label, which LINE draws in grey at the top right, and a
  // green shield beside a name in the row's upper half (no badge: the row below has none).
  Image image = chat_list(430, 300, {}, {0});
  image.fill({70, 14, 360, 30}, {17, 17, 17});
  // "下午 3:15", drawn dark as a theme may: its place tells it from the name.
  image.fill({372, 15, 390, 26}, {90, 90, 90});
  image.fill({394, 15, 418, 26}, {90, 90, 90});
  image.fill({70, 72 + 14, 170, 72 + 30}, {17, 17, 17});
  image.fill({176, 72 + 14, 192, 72 + 32}, BADGE);
  image.fill({182, 72 + 18, 186, 72 + 26}, WHITE);
  test::TempDir dir;
  image.write_png(dir.path() / "line-contacts.png");
  FakeEngine engine;
  const auto results = recognize_unread_rows(engine, dir.path() / "line-contacts.png");
  ASSERT_EQ(results.size(), 1u);
  EXPECT_NEAR(results[0].bbox[2].first, 360, 1.5);
  EXPECT_NEAR(results[0].bbox[2].second, 30, 1.5);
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
