// Frame conversion to RGB and PNG files.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/temp_dir.h"
#include "tools/npmedia_play/frame_image.h"
#include "tools/npmedia_play/png_file.h"

namespace player_test {
namespace {

using npmedia_play::FrameImage;

// Expected values are written out, not computed, so the converter is checked independently. For
// the green row C = 129, D = -74 and E = -94, and G = (298 * 129 + 100 * 74 + 208 * 94 + 128) >> 8
// = 65522 >> 8 = 255.
TEST(YuvToRgbTest, MatchesThePublishedFormula) {
  struct Case {
    uint8_t y, u, v;
    uint8_t r, g, b;
  };
  // Worked by hand from C = Y - 16, D = U - 128, E = V - 128.
  const Case cases[] = {
      {16, 128, 128, 0, 0, 0},         // black
      {235, 128, 128, 255, 255, 255},  // white
      {126, 128, 128, 128, 128, 128},  // (298 * 110 + 128) >> 8 = 128
      {81, 90, 240, 255, 0, 0},        // red; B = -110 >> 8 clamps to 0
      {145, 54, 34, 0, 255, 1},        // green; R = 124 >> 8 = 0
      {41, 240, 110, 0, 0, 255},       // blue
      {16, 100, 128, 0, 11, 0},        // negative B floors, then clamps
      {0, 0, 0, 0, 135, 0},            // below the studio range
      {255, 255, 255, 255, 125, 255},  // above it
  };
  for (const Case& c : cases) {
    uint8_t rgb[3];
    npmedia_play::YuvToRgb(c.y, c.u, c.v, rgb);
    // The braces turn the bytes into ints; a uint8_t would be streamed as a character and make the
    // failure message unreadable.
    EXPECT_EQ(rgb[0], c.r) << int{c.y} << "," << int{c.u} << "," << int{c.v};
    EXPECT_EQ(rgb[1], c.g) << int{c.y} << "," << int{c.u} << "," << int{c.v};
    EXPECT_EQ(rgb[2], c.b) << int{c.y} << "," << int{c.u} << "," << int{c.v};
  }
}

TEST(FrameImageTest, SharedFrameChromaCoversTwoByTwoBlocksOfOddFrames) {
  host::SharedFrame frame;
  frame.width = 3;
  frame.height = 3;
  // Chroma sizes round up: 3 pixels need (3 + 1) / 2 = 2 samples, the last covering a single
  // column or row.
  frame.chroma_width = 2;
  frame.chroma_height = 2;
  frame.y.assign(9, 235);
  // Only the last sample, chroma row 1 and column 1, is tinted. It covers luma rows and columns 2
  // to 3, of which a 3 by 3 frame has just the pixel (2, 2).
  frame.u = {128, 128, 128, 54};
  frame.v = {128, 128, 128, 34};
  FrameImage image;
  ASSERT_TRUE(npmedia_play::FrameImageFromSharedFrame(frame, &image));
  ASSERT_EQ(image.width, 3);
  ASSERT_EQ(image.rgb.size(), 27u);
  uint8_t tinted[3];
  // The tint comes from the converter itself, so this test is about which chroma sample each pixel
  // takes and not about the arithmetic.
  npmedia_play::YuvToRgb(235, 54, 34, tinted);
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // Rows are packed without padding, three bytes a pixel: pixel (2, 2) starts at (2 * 3 + 2) *
      // 3 = 24 and ends the 27 bytes.
      const uint8_t* px = &image.rgb[(row * 3 + col) * 3];
      const bool corner = row == 2 && col == 2;
      EXPECT_EQ(px[0], corner ? tinted[0] : 255) << row << "," << col;
      EXPECT_EQ(px[1], corner ? tinted[1] : 255) << row << "," << col;
      EXPECT_EQ(px[2], corner ? tinted[2] : 255) << row << "," << col;
    }
  }
}

TEST(FrameImageTest, ShortOrInconsistentPlanesAreRefused) {
  host::SharedFrame good;
  good.width = 4;
  good.height = 2;
  good.chroma_width = 2;
  good.chroma_height = 1;
  good.y.assign(8, 16);
  good.u.assign(2, 128);
  good.v.assign(2, 128);
  FrameImage image;
  ASSERT_TRUE(npmedia_play::FrameImageFromSharedFrame(good, &image));

  // Each copy is spoiled in one way: a luma plane of 7 bytes where 4 * 2 = 8 are needed, a V plane
  // one byte short, a chroma width that fits neither the frame nor its planes, and a zero width.
  std::vector<host::SharedFrame> bad(4, good);
  bad[0].y.resize(7);
  bad[1].v.resize(1);
  bad[2].chroma_width = 3;
  bad[3].width = 0;
  for (const host::SharedFrame& frame : bad) {
    EXPECT_FALSE(npmedia_play::FrameImageFromSharedFrame(frame, &image));
    // The image still holds the good frame's pixels when the loop begins, so this shows that a
    // refusal empties the output and leaves no stale picture.
    EXPECT_TRUE(image.empty());
  }
}

TEST(FrameImageTest, BgraDropsAlphaAndSwapsToRgb) {
  host::PixelSnapshot snapshot;
  snapshot.width = 2;
  snapshot.height = 1;
  // One pixel has alpha 0 and the other 255, yet both keep their colours: alpha is dropped, not
  // multiplied in.
  snapshot.bgra = {1, 2, 3, 0, 10, 20, 30, 255};
  FrameImage image;
  ASSERT_TRUE(npmedia_play::FrameImageFromBgra(snapshot, &image));
  EXPECT_EQ(image.rgb, (std::vector<uint8_t>{3, 2, 1, 30, 20, 10}));
  // Leaves 7 bytes where 2 * 1 * 4 = 8 are needed.
  snapshot.bgra.pop_back();
  EXPECT_FALSE(npmedia_play::FrameImageFromBgra(snapshot, &image));
}

TEST(PngFileTest, RoundTripsAndTruncatesAnOlderFile) {
  base::ScopedTempDir dir;
  ASSERT_TRUE(dir.CreateUniqueTempDir());
  const std::string path = dir.path() + "/frame.png";
  FrameImage big;
  big.width = 64;
  big.height = 64;
  // Fills 12288 bytes with a pattern that wraps at 256, giving a file larger than the two-pixel
  // one written over it next.
  for (int i = 0; i < 64 * 64 * 3; ++i)
    big.rgb.push_back(static_cast<uint8_t>(i * 7));
  std::string error;
  ASSERT_TRUE(npmedia_play::WritePng(big, path, &error)) << error;
  FrameImage small;
  small.width = 2;
  small.height = 1;
  small.rgb = {9, 8, 7, 6, 5, 4};
  // Goes to the same path on purpose: the second write has to replace the whole file, not just its
  // beginning.
  ASSERT_TRUE(npmedia_play::WritePng(small, path, &error)) << error;

  FrameImage read;
  ASSERT_TRUE(npmedia_play::ReadPng(path, &read, &error)) << error;
  EXPECT_EQ(read.width, 2);
  EXPECT_EQ(read.height, 1);
  EXPECT_EQ(read.rgb, small.rgb);
  EXPECT_TRUE(read.AnyNonBlack());
}

TEST(PngFileTest, UnwritablePathIsAnError) {
  FrameImage image;
  image.width = 1;
  image.height = 1;
  // A single black pixel serves both checks: it is a valid image, so the write fails because of
  // the path, and it is the case where AnyNonBlack must be false.
  image.rgb = {0, 0, 0};
  std::string error;
  EXPECT_FALSE(
      npmedia_play::WritePng(image, "/nonexistent-dir/frame.png", &error));
  EXPECT_NE(error.find("/nonexistent-dir/frame.png"), std::string::npos);
  EXPECT_FALSE(image.AnyNonBlack());
}

}  // namespace
}  // namespace player_test
