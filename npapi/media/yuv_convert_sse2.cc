// SSE2 kernels. Compiled with per-function target attributes, so the file
// needs no special flags and the baseline build still runs on any x86 CPU.
//
// The conversion stays exact in unsigned 16-bit lanes. With S = 298 Y + T
// (T the chroma part of a channel, constants folded in) the output is
// clamp(S >> 8). 298 Y is even, so S >> 1 = 149 Y + (T >> 1) and
// clamp(S >> 8) = clamp((S >> 1) >> 7). Adding and taking away K = 23840 =
// 149 * 160 gives S >> 1 = 149 (Y + 160) - (K - (T >> 1)), where 149 (Y + 160)
// fits a lane and so does K - (T >> 1) for G and R (never negative); for B
// it changes sign and is applied as a saturating add of its positive part
// and a saturating subtract of its negative part. Saturation at 0 or 65535
// only happens where the true result clamps to 0 or 255 anyway.
//   B: (T >> 1) - K = 2 (129 U - 29592)
//   G: K - (T >> 1) = 2 (25 U + 52 V) + 6448
//   R: K - (T >> 1) = 52336 - (204 V + (V >> 1))
// Luma is split into even and odd columns, which line up with the chroma
// pairs, so the chroma terms never need duplicating.
#include "npapi/media/yuv_convert.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace media_plugin {
namespace yuv_internal {

#if defined(__x86_64__) || defined(__i386__)

namespace {

#define NPM_SSE2 __attribute__((target("sse2")))

struct ChromaTerms {
  __m128i b_pos, b_neg, g_neg, r_neg;
};

NPM_SSE2 inline ChromaTerms ComputeChroma(__m128i uv) {
  const __m128i u = _mm_and_si128(uv, _mm_set1_epi16(0x00FF));
  const __m128i v = _mm_srli_epi16(uv, 8);
  ChromaTerms t;
  const __m128i bu = _mm_mullo_epi16(u, _mm_set1_epi16(129));
  const __m128i kb = _mm_set1_epi16(29592);
  t.b_pos = _mm_slli_epi16(_mm_subs_epu16(bu, kb), 1);
  t.b_neg = _mm_slli_epi16(_mm_subs_epu16(kb, bu), 1);
  t.g_neg =
      _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(u, _mm_set1_epi16(50)),
                                  _mm_mullo_epi16(v, _mm_set1_epi16(104))),
                    _mm_set1_epi16(6448));
  const __m128i rv = _mm_add_epi16(_mm_mullo_epi16(v, _mm_set1_epi16(204)),
                                   _mm_srli_epi16(v, 1));
  t.r_neg = _mm_sub_epi16(_mm_set1_epi16(static_cast<short>(52336)), rv);
  return t;
}

// B | G << 8 and R | A << 8 words for one column parity.
NPM_SSE2 inline void Channels(__m128i y16,
                              const ChromaTerms& t,
                              __m128i* bg,
                              __m128i* ra) {
  const __m128i p = _mm_mullo_epi16(_mm_add_epi16(y16, _mm_set1_epi16(160)),
                                    _mm_set1_epi16(149));
  const __m128i xb = _mm_subs_epu16(_mm_adds_epu16(p, t.b_pos), t.b_neg);
  const __m128i xg = _mm_subs_epu16(p, t.g_neg);
  const __m128i xr = _mm_subs_epu16(p, t.r_neg);
  const __m128i k255 = _mm_set1_epi16(255);
  const __m128i high_byte = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i b = _mm_min_epi16(_mm_srli_epi16(xb, 7), k255);
  // Doubling with saturation puts clamp(xg >> 7) in the high byte.
  const __m128i g = _mm_and_si128(_mm_adds_epu16(xg, xg), high_byte);
  const __m128i r = _mm_min_epi16(_mm_srli_epi16(xr, 7), k255);
  *bg = _mm_or_si128(b, g);
  *ra = _mm_or_si128(r, high_byte);
}

// Sixteen pixels of one row to 64 bytes of B, G, R, A.
NPM_SSE2 inline void Row16(const uint8_t* y,
                           const ChromaTerms& t,
                           uint8_t* dst) {
  const __m128i luma = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  __m128i bg_even, ra_even, bg_odd, ra_odd;
  Channels(_mm_and_si128(luma, _mm_set1_epi16(0x00FF)), t, &bg_even, &ra_even);
  Channels(_mm_srli_epi16(luma, 8), t, &bg_odd, &ra_odd);
  const __m128i even_lo = _mm_unpacklo_epi16(bg_even, ra_even);
  const __m128i even_hi = _mm_unpackhi_epi16(bg_even, ra_even);
  const __m128i odd_lo = _mm_unpacklo_epi16(bg_odd, ra_odd);
  const __m128i odd_hi = _mm_unpackhi_epi16(bg_odd, ra_odd);
  __m128i* out = reinterpret_cast<__m128i*>(dst);
  _mm_storeu_si128(out, _mm_unpacklo_epi32(even_lo, odd_lo));
  _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(even_lo, odd_lo));
  _mm_storeu_si128(out + 2, _mm_unpacklo_epi32(even_hi, odd_hi));
  _mm_storeu_si128(out + 3, _mm_unpackhi_epi32(even_hi, odd_hi));
}

}  // namespace

NPM_SSE2 void ConvertRowsSse2(const uint8_t* y0,
                              const uint8_t* y1,
                              const uint8_t* uv,
                              uint8_t* d0,
                              uint8_t* d1,
                              int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const ChromaTerms t = ComputeChroma(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + x)));
    Row16(y0 + x, t, d0 + 4 * x);
    if (y1)
      Row16(y1 + x, t, d1 + 4 * x);
  }
  ConvertRowsScalar(y0, y1, uv, d0, d1, x, width);
}

NPM_SSE2 void SplitUvRowSse2(const uint8_t* uv,
                             uint8_t* u,
                             uint8_t* v,
                             int pairs) {
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  int j = 0;
  for (; j + 16 <= pairs; j += 16) {
    const __m128i a =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * j));
    const __m128i b =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(uv + 2 * j + 16));
    const __m128i us = _mm_packus_epi16(_mm_and_si128(a, low_byte),
                                        _mm_and_si128(b, low_byte));
    const __m128i vs =
        _mm_packus_epi16(_mm_srli_epi16(a, 8), _mm_srli_epi16(b, 8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(u + j), us);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(v + j), vs);
  }
  SplitUvRowScalar(uv, u, v, j, pairs);
}

#undef NPM_SSE2

#else  // Not x86: the scalar kernels stand in.

void ConvertRowsSse2(const uint8_t* y0,
                     const uint8_t* y1,
                     const uint8_t* uv,
                     uint8_t* d0,
                     uint8_t* d1,
                     int width) {
  ConvertRowsScalar(y0, y1, uv, d0, d1, 0, width);
}

void SplitUvRowSse2(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs) {
  SplitUvRowScalar(uv, u, v, 0, pairs);
}

#endif

}  // namespace yuv_internal
}  // namespace media_plugin
