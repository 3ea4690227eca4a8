#include "vision/images.h"

#include <gtest/gtest.h>

namespace pemble {
namespace {

TEST(ImagePixel, ReadsRgbAndGreyImagesAtEveryPositionAndBlackOutside) {
  // Odd widths: the rows of a grey image are padded to whole words.
  Image rgb = Image::filled(7, 3, {10, 20, 30});
  rgb.set_pixel(6, 2, {200, 100, 50});
  rgb.set_pixel(0, 1, {1, 2, 3});
  Image grey = Image::filled_grey(5, 3, 40);
  grey.set_grey(4, 2, 250);
  grey.set_grey(1, 0, 0);
  struct Case {
    const Image* image;
    int x, y;
    Rgb expected;
  };
  const Case cases[] = {
      {&rgb, 0, 0, {10, 20, 30}},  {&rgb, 6, 2, {200, 100, 50}}, {&rgb, 0, 1, {1, 2, 3}},
      {&rgb, 7, 0, {0, 0, 0}},     {&rgb, -1, 0, {0, 0, 0}},     {&rgb, 0, 3, {0, 0, 0}},
      {&grey, 0, 0, {40, 40, 40}}, {&grey, 4, 2, {250, 250, 250}}, {&grey, 1, 0, {0, 0, 0}},
      {&grey, 3, 1, {40, 40, 40}}, {&grey, 5, 2, {0, 0, 0}},     {&grey, 0, -1, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.image->depth() << " at " << c.x << "," << c.y);
    EXPECT_EQ(c.image->pixel(c.x, c.y), c.expected);
  }
  // A grey image made from an RGB one answers the same value in all three.
  const Rgb converted = rgb.to_gray().pixel(6, 2);
  EXPECT_EQ(converted.red, converted.green);
  EXPECT_EQ(converted.green, converted.blue);
  EXPECT_GT(converted.red, 50);
  EXPECT_LT(converted.red, 200);
  EXPECT_EQ(Image().pixel(0, 0), Rgb{});
}

}  // namespace
}  // namespace pemble
