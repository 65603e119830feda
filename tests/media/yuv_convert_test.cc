#include "npapi/media/yuv_convert.h"

#include <cstdint>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace media_plugin {
namespace {

// Written out independently of YuvToBgra so the two check each other.
void Expected(int y, int u, int v, uint8_t out[4]) {
  auto clamp = [](int x) { return x < 0 ? 0 : (x > 255 ? 255 : x); };
  const int c = y - 16, d = u - 128, e = v - 128;
  const int b = 298 * c + 516 * d + 128;
  const int g = 298 * c - 100 * d - 208 * e + 128;
  const int r = 298 * c + 409 * e + 128;
  // Floor division by 256, spelled without a shift.
  auto floor256 = [](int x) { return x >= 0 ? x / 256 : -((-x + 255) / 256); };
  out[0] = static_cast<uint8_t>(clamp(floor256(b)));
  out[1] = static_cast<uint8_t>(clamp(floor256(g)));
  out[2] = static_cast<uint8_t>(clamp(floor256(r)));
  out[3] = 255;
}

std::vector<SimdLevel> Levels() {
  std::vector<SimdLevel> levels = {SimdLevel::kScalar};
  for (SimdLevel l : {SimdLevel::kSse2, SimdLevel::kAvx2}) {
    if (SimdLevelSupported(l))
      levels.push_back(l);
  }
  return levels;
}

const char* Name(SimdLevel l) {
  switch (l) {
    case SimdLevel::kScalar:
      return "scalar";
    case SimdLevel::kSse2:
      return "sse2";
    case SimdLevel::kAvx2:
      return "avx2";
    default:
      return "best";
  }
}

TEST(YuvToBgraTest, KnownValues) {
  struct Case {
    uint8_t y, u, v;
    uint8_t b, g, r;
  } cases[] = {
      {16, 128, 128, 0, 0, 0},        {235, 128, 128, 255, 255, 255},
      {81, 90, 240, 0, 0, 255},       {0, 0, 0, 0, 135, 0},
      {255, 255, 255, 255, 125, 255}, {128, 128, 128, 130, 130, 130},
  };
  for (const Case& c : cases) {
    uint8_t out[4] = {1, 2, 3, 4};
    YuvToBgra(c.y, c.u, c.v, 255, out);
    EXPECT_EQ(out[0], c.b) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ(out[1], c.g) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ(out[2], c.r) << int(c.y) << "," << int(c.u) << "," << int(c.v);
    EXPECT_EQ(out[3], 255);
  }
  uint8_t out[4];
  YuvToBgra(10, 20, 30, 7, out);
  EXPECT_EQ(out[3], 7);
}

// One 4096 x 4096 frame holds every (Y, U, V): chroma pair p carries
// U = (p >> 8) & 255, V = p & 255, and its 2 x 2 luma block the four values
// 4 (p >> 16) + 0..3, so the 64 blocks per (U, V) cover all 256 luma values.
TEST(YuvConvertTest, EveryTripleIsExact) {
  constexpr int kSize = 4096;
  constexpr int kPairs = kSize / 2;
  std::vector<uint8_t> luma(size_t{kSize} * kSize);
  std::vector<uint8_t> chroma(size_t{kSize} * kPairs);
  for (int cr = 0; cr < kPairs; ++cr) {
    for (int pc = 0; pc < kPairs; ++pc) {
      const uint32_t p = uint32_t(cr) * kPairs + pc;
      chroma[size_t(cr) * kSize + 2 * pc] = (p >> 8) & 255;
      chroma[size_t(cr) * kSize + 2 * pc + 1] = p & 255;
      const uint8_t base = uint8_t(4 * (p >> 16));
      for (int k = 0; k < 4; ++k)
        luma[size_t(2 * cr + k / 2) * kSize + 2 * pc + k % 2] = base + k;
    }
  }
  // Precomputed answers for every triple, indexed (Y << 16) | (U << 8) | V.
  std::vector<uint32_t> table(size_t{1} << 24);
  for (int y = 0; y < 256; ++y)
    for (int u = 0; u < 256; ++u)
      for (int v = 0; v < 256; ++v) {
        uint8_t e[4];
        Expected(y, u, v, e);
        table[(y << 16) | (u << 8) | v] =
            e[0] | (e[1] << 8) | (e[2] << 16) | (uint32_t(e[3]) << 24);
      }
  std::vector<uint32_t> out(size_t{kSize} * kSize);
  for (SimdLevel level : Levels()) {
    std::fill(out.begin(), out.end(), 0);
    ConvertNv12ToBgra(luma.data(), kSize, chroma.data(), kSize,
                      reinterpret_cast<uint8_t*>(out.data()), kSize * 4, kSize,
                      kSize, level);
    size_t bad = 0;
    for (int r = 0; r < kSize; ++r) {
      const uint8_t* uv = &chroma[size_t(r / 2) * kSize];
      for (int c = 0; c < kSize; ++c) {
        const uint32_t key = (uint32_t(luma[size_t(r) * kSize + c]) << 16) |
                             (uint32_t(uv[2 * (c / 2)]) << 8) |
                             uv[2 * (c / 2) + 1];
        const uint32_t got = out[size_t(r) * kSize + c];
        if (got != table[key] && bad++ < 5) {
          ADD_FAILURE() << Name(level) << " Y,U,V = " << (key >> 16) << ","
                        << ((key >> 8) & 255) << "," << (key & 255) << std::hex
                        << " got " << got << " want " << table[key];
        }
      }
    }
    EXPECT_EQ(bad, 0u) << Name(level);
  }
}

// Odd sizes, pitches wider than the row and the vector tails: every level
// matches the per-pixel formula and writes nothing outside the frame.
TEST(YuvConvertTest, OddSizesAndPitches) {
  std::mt19937 rng(7);
  const int widths[] = {1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97};
  const int heights[] = {1, 2, 3, 5};
  for (int w : widths) {
    for (int h : heights) {
      const int y_pitch = w + (w % 3) * 5;  // sometimes equal to w
      const int uv_pitch = ((w + 1) & ~1) + (w % 2) * 6;
      const int dst_pitch = w * 4 + (h % 2) * 8;
      std::vector<uint8_t> luma(size_t(y_pitch) * h);
      std::vector<uint8_t> chroma(size_t(uv_pitch) * ((h + 1) / 2));
      for (auto& b : luma)
        b = uint8_t(rng());
      for (auto& b : chroma)
        b = uint8_t(rng());
      for (SimdLevel level : Levels()) {
        std::vector<uint8_t> out(size_t(dst_pitch) * h, 0xAB);
        ConvertNv12ToBgra(luma.data(), y_pitch, chroma.data(), uv_pitch,
                          out.data(), dst_pitch, w, h, level);
        for (int r = 0; r < h; ++r) {
          for (int c = 0; c < w; ++c) {
            uint8_t e[4];
            const uint8_t* uv = &chroma[size_t(r / 2) * uv_pitch + 2 * (c / 2)];
            Expected(luma[size_t(r) * y_pitch + c], uv[0], uv[1], e);
            const uint8_t* got = &out[size_t(r) * dst_pitch + 4 * c];
            ASSERT_TRUE(std::equal(e, e + 4, got))
                << Name(level) << " w=" << w << " h=" << h << " r=" << r
                << " c=" << c;
          }
          for (int x = w * 4; x < dst_pitch; ++x)
            ASSERT_EQ(out[size_t(r) * dst_pitch + x], 0xAB) << Name(level);
        }
      }
    }
  }
}

TEST(YuvConvertTest, SplitUvMatchesScalar) {
  std::mt19937 rng(11);
  for (int pairs : {1, 7, 15, 16, 17, 31, 32, 33, 64, 65, 100}) {
    const int rows = 3;
    const int src_pitch = 2 * pairs + (pairs % 2) * 4;
    std::vector<uint8_t> src(size_t(src_pitch) * rows);
    for (auto& b : src)
      b = uint8_t(rng());
    for (SimdLevel level : Levels()) {
      const int pitch = pairs + 3;
      std::vector<uint8_t> u(size_t(pitch) * rows, 0xCD), v = u;
      SplitUvPlane(src.data(), src_pitch, u.data(), pitch, v.data(), pitch,
                   pairs, rows, level);
      for (int r = 0; r < rows; ++r) {
        for (int j = 0; j < pitch; ++j) {
          const bool inside = j < pairs;
          ASSERT_EQ(u[r * pitch + j],
                    inside ? src[r * src_pitch + 2 * j] : 0xCD)
              << Name(level) << " pairs=" << pairs;
          ASSERT_EQ(v[r * pitch + j],
                    inside ? src[r * src_pitch + 2 * j + 1] : 0xCD)
              << Name(level) << " pairs=" << pairs;
        }
      }
    }
  }
}

TEST(YuvConvertTest, CopyPlaneBlockAndRows) {
  std::vector<uint8_t> src(40 * 6);
  for (size_t i = 0; i < src.size(); ++i)
    src[i] = uint8_t(i * 7 + 1);
  // Same pitch: one block of rows * pitch bytes.
  std::vector<uint8_t> same(src.size(), 0);
  CopyPlane(src.data(), 40, same.data(), 40, 40, 6);
  EXPECT_EQ(same, src);
  // Different pitch: row_bytes per row, the gap untouched.
  std::vector<uint8_t> rows(64 * 6, 0xEE);
  CopyPlane(src.data(), 40, rows.data(), 64, 30, 6);
  for (int r = 0; r < 6; ++r)
    for (int x = 0; x < 64; ++x)
      ASSERT_EQ(rows[r * 64 + x], x < 30 ? src[r * 40 + x] : 0xEE);
}

}  // namespace
}  // namespace media_plugin
