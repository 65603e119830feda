/*
 * Converts NV12 frames to 32-bit B,G,R,A and copies or splits planes, choosing scalar, SSE2 or
 * AVX2 row kernels at run time. The CPU is probed once, and a requested level is lowered to what
 * it supports before a kernel is picked. Conversion hands the kernel two luma rows with the chroma
 * row they share; splitting hands over one chroma row at a time, or the whole plane when its rows
 * are contiguous. The scalar kernels take a start column because the vector kernels use them to
 * finish a row.
 */
#include "npapi/media/yuv_convert.h"

#include <climits>
#include <cstring>

namespace media_plugin {

namespace {

#if defined(__x86_64__) || defined(__i386__)
constexpr bool kX86 = true;
#else
constexpr bool kX86 = false;
#endif

SimdLevel DetectSimdLevel() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  // Widest first: a CPU with AVX2 also reports SSE2, so the reverse order would never reach AVX2.
  if (__builtin_cpu_supports("avx2"))
    return SimdLevel::kAvx2;
  if (__builtin_cpu_supports("sse2"))
    return SimdLevel::kSse2;
#endif
  return SimdLevel::kScalar;
}

// Lowers a request the CPU cannot run to its best level, so asking for kAvx2 on an SSE2-only CPU
// gives kSse2. The comparison relies on SimdLevel being declared from narrowest to widest. The
// result is never kBest.
SimdLevel Resolve(SimdLevel level) {
  const SimdLevel best = BestSimdLevel();
  if (level == SimdLevel::kBest ||
      static_cast<int>(level) > static_cast<int>(best))
    return best;
  return level;
}

// Fits the scalar kernel, which takes an extra start column, to the RowKernel signature.
void ConvertRowsScalarAll(const uint8_t* y0,
                          const uint8_t* y1,
                          const uint8_t* uv,
                          uint8_t* d0,
                          uint8_t* d1,
                          int width) {
  yuv_internal::ConvertRowsScalar(y0, y1, uv, d0, d1, 0, width);
}

}  // namespace

SimdLevel BestSimdLevel() {
  static const SimdLevel level = DetectSimdLevel();
  return level;
}

bool SimdLevelSupported(SimdLevel level) {
  if (level == SimdLevel::kScalar || level == SimdLevel::kBest)
    return true;
  return kX86 && static_cast<int>(level) <= static_cast<int>(BestSimdLevel());
}

namespace yuv_internal {

// Columns count from the start of the row, so a caller finishing a tail passes its row pointers
// unshifted and only sets begin.
void ConvertRowsScalar(const uint8_t* y0,
                       const uint8_t* y1,
                       const uint8_t* uv,
                       uint8_t* d0,
                       uint8_t* d1,
                       int begin,
                       int width) {
  for (int c = begin; c < width; ++c) {
    // Rounds down to the column's pair: columns 4 and 5 both read bytes 4 and 5. With an odd width
    // the last column still reads a whole pair.
    const uint8_t u = uv[2 * (c / 2)];
    const uint8_t v = uv[2 * (c / 2) + 1];
    YuvToBgra(y0[c], u, v, 255, d0 + 4 * c);
    if (y1)
      YuvToBgra(y1[c], u, v, 255, d1 + 4 * c);
  }
}

void SplitUvRowScalar(const uint8_t* uv,
                      uint8_t* u,
                      uint8_t* v,
                      int begin,
                      int pairs) {
  for (int j = begin; j < pairs; ++j) {
    u[j] = uv[2 * j];
    v[j] = uv[2 * j + 1];
  }
}

}  // namespace yuv_internal

void ConvertNv12ToBgra(const uint8_t* y_plane,
                       ptrdiff_t y_pitch,
                       const uint8_t* uv_plane,
                       ptrdiff_t uv_pitch,
                       uint8_t* dst,
                       ptrdiff_t dst_pitch,
                       int width,
                       int height,
                       SimdLevel level) {
  // Output offsets are ints in the kernels.
  if (width <= 0 || height <= 0 || width > INT32_MAX / 4)
    return;
  yuv_internal::RowKernel kernel = ConvertRowsScalarAll;
  switch (Resolve(level)) {
    case SimdLevel::kAvx2:
      kernel = yuv_internal::ConvertRowsAvx2;
      break;
    case SimdLevel::kSse2:
      kernel = yuv_internal::ConvertRowsSse2;
      break;
    // Only kScalar gets here, and the kernel already holds the scalar routine.
    default:
      break;
  }
  // Two luma rows share each chroma row, so the chroma terms are worked out
  // once per pair of rows.
  for (int r = 0; r < height; r += 2) {
    const uint8_t* y0 = y_plane + r * y_pitch;
    const uint8_t* uv = uv_plane + (r / 2) * uv_pitch;
    uint8_t* d0 = dst + r * dst_pitch;
    // An odd height leaves the last row alone: with height 5, row 4 uses chroma row 2 and the null
    // pointers make the kernel skip the second row.
    const bool pair = r + 1 < height;
    kernel(y0, pair ? y0 + y_pitch : nullptr, uv, d0,
           pair ? d0 + dst_pitch : nullptr, width);
  }
}

void CopyPlane(const uint8_t* src,
               ptrdiff_t src_pitch,
               uint8_t* dst,
               ptrdiff_t dst_pitch,
               size_t row_bytes,
               int rows) {
  if (rows <= 0 || row_bytes == 0)
    return;
  if (src_pitch == dst_pitch && static_cast<size_t>(src_pitch) == row_bytes) {
    std::memcpy(dst, src, row_bytes * static_cast<size_t>(rows));
    return;
  }
  // Padding between destination rows is left untouched.
  for (int r = 0; r < rows; ++r)
    std::memcpy(dst + r * dst_pitch, src + r * src_pitch, row_bytes);
}

void SplitUvPlane(const uint8_t* src_uv,
                  ptrdiff_t src_pitch,
                  uint8_t* dst_u,
                  ptrdiff_t u_pitch,
                  uint8_t* dst_v,
                  ptrdiff_t v_pitch,
                  int pairs,
                  int rows,
                  SimdLevel level) {
  // Pair indexes are ints in the kernels, byte offsets twice that.
  if (pairs <= 0 || rows <= 0 || pairs > INT32_MAX / 2)
    return;
  const SimdLevel resolved = Resolve(level);
  // Contiguous rows are one long row: fewer loop exits and tails.
  if (src_pitch == 2 * static_cast<ptrdiff_t>(pairs) && u_pitch == pairs &&
      v_pitch == pairs && static_cast<int64_t>(pairs) * rows <= INT32_MAX / 2) {
    // For example, 960 pairs by 540 rows become one row of 518400 pairs. The 64-bit product in the
    // test keeps this int multiplication, and the doubled byte offsets, from overflowing.
    pairs *= rows;
    rows = 1;
  }
  for (int r = 0; r < rows; ++r) {
    const uint8_t* uv = src_uv + r * src_pitch;
    uint8_t* u = dst_u + r * u_pitch;
    uint8_t* v = dst_v + r * v_pitch;
    switch (resolved) {
      case SimdLevel::kAvx2:
        yuv_internal::SplitUvRowAvx2(uv, u, v, pairs);
        break;
      case SimdLevel::kSse2:
        yuv_internal::SplitUvRowSse2(uv, u, v, pairs);
        break;
      default:
        yuv_internal::SplitUvRowScalar(uv, u, v, 0, pairs);
        break;
    }
  }
}

}  // namespace media_plugin
