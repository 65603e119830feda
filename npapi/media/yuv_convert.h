// NV12 to 32-bit B,G,R,A conversion and the plane copies of the shared-buffer
// path. Every vector path gives exactly the bytes of YuvToBgra; the scalar
// path is the reference and handles the columns a vector step cannot cover.
#ifndef NPAPI_MEDIA_YUV_CONVERT_H_
#define NPAPI_MEDIA_YUV_CONVERT_H_

#include <cstddef>
#include <cstdint>

namespace media_plugin {

// Instruction-set level of a conversion routine. kBest picks the widest one
// this CPU runs.
enum class SimdLevel { kScalar, kSse2, kAvx2, kBest };

// The widest level this CPU supports (detected once).
SimdLevel BestSimdLevel();

// Whether |level| can run on this CPU.
bool SimdLevelSupported(SimdLevel level);

// Limited-range BT.601, integer arithmetic; writes B, G, R, A to |bgra|.
inline void YuvToBgra(uint8_t y,
                      uint8_t u,
                      uint8_t v,
                      uint8_t a,
                      uint8_t* bgra) {
  const int c = y - 16;
  const int d = u - 128;
  const int e = v - 128;
  auto clamp = [](int x) -> uint8_t {
    return static_cast<uint8_t>(x < 0 ? 0 : (x > 255 ? 255 : x));
  };
  bgra[0] = clamp((298 * c + 516 * d + 128) >> 8);
  bgra[1] = clamp((298 * c - 100 * d - 208 * e + 128) >> 8);
  bgra[2] = clamp((298 * c + 409 * e + 128) >> 8);
  bgra[3] = a;
}

// Converts |width| x |height| pixels. Luma row r starts at
// y_plane + r * y_pitch; its chroma row (interleaved U, V pairs, one pair per
// two columns) at uv_plane + (r / 2) * uv_pitch. Output rows are |dst_pitch|
// bytes apart, 4 bytes per pixel, alpha 255. Reads width bytes of each luma
// row and 2 * ceil(width / 2) bytes of each chroma row, nothing more.
void ConvertNv12ToBgra(const uint8_t* y_plane,
                       ptrdiff_t y_pitch,
                       const uint8_t* uv_plane,
                       ptrdiff_t uv_pitch,
                       uint8_t* dst,
                       ptrdiff_t dst_pitch,
                       int width,
                       int height,
                       SimdLevel level = SimdLevel::kBest);

// Copies |rows| rows of |row_bytes| bytes; one block copy when both pitches
// equal row_bytes.
void CopyPlane(const uint8_t* src,
               ptrdiff_t src_pitch,
               uint8_t* dst,
               ptrdiff_t dst_pitch,
               size_t row_bytes,
               int rows);

// Splits |rows| rows of |pairs| interleaved U, V byte pairs into separate U
// and V rows.
void SplitUvPlane(const uint8_t* src_uv,
                  ptrdiff_t src_pitch,
                  uint8_t* dst_u,
                  ptrdiff_t u_pitch,
                  uint8_t* dst_v,
                  ptrdiff_t v_pitch,
                  int pairs,
                  int rows,
                  SimdLevel level = SimdLevel::kBest);

namespace yuv_internal {

// Converts one luma row (y1 and d1 null) or two luma rows sharing one chroma
// row. Vector kernels handle whole vector steps and leave the tail to the
// scalar kernel.
using RowKernel = void (*)(const uint8_t* y0,
                           const uint8_t* y1,
                           const uint8_t* uv,
                           uint8_t* d0,
                           uint8_t* d1,
                           int width);
void ConvertRowsScalar(const uint8_t* y0,
                       const uint8_t* y1,
                       const uint8_t* uv,
                       uint8_t* d0,
                       uint8_t* d1,
                       int begin,
                       int width);
void ConvertRowsSse2(const uint8_t* y0,
                     const uint8_t* y1,
                     const uint8_t* uv,
                     uint8_t* d0,
                     uint8_t* d1,
                     int width);
void ConvertRowsAvx2(const uint8_t* y0,
                     const uint8_t* y1,
                     const uint8_t* uv,
                     uint8_t* d0,
                     uint8_t* d1,
                     int width);

void SplitUvRowScalar(const uint8_t* uv,
                      uint8_t* u,
                      uint8_t* v,
                      int begin,
                      int pairs);
void SplitUvRowSse2(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs);
void SplitUvRowAvx2(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs);

}  // namespace yuv_internal

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_YUV_CONVERT_H_
