// AVX2 kernels, chosen at run time when the CPU has AVX2. Same exact 16-bit
// arithmetic as the SSE2 kernels (see yuv_convert_sse2.cc), 32 pixels a step,
// with fewer instructions per pixel:
// - the channel results stay unclamped 9-bit words; the saturating pack to
//   bytes clamps them to 255 and a byte shuffle restores the column order
//   the even/odd split took apart, so B, G and R each become one byte row;
// - the chroma terms come from multiply-adds on the interleaved U, V words
//   (25 U + 52 V, and 204 V + (V >> 1) = (256 V * 52352) >> 16).
//
// AVX2 unpacks work within 128-bit halves. Permuting the luma and chroma
// dwords as 0,2,4,6,1,3,5,7 right after loading makes the two unpack steps
// into B, G, R, A land the pixels in memory order, so the output side needs
// no permute.
#include "npapi/media/yuv_convert.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace media_plugin {
namespace yuv_internal {

#if defined(__x86_64__) || defined(__i386__)

namespace {

#define NPM_AVX2 __attribute__((target("avx2")))

struct ChromaTerms {
  __m256i b_pos, b_neg, g_neg, r_neg;
};

NPM_AVX2 inline __m256i LoadInterleaved(const uint8_t* p) {
  return _mm256_permutevar8x32_epi32(
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)),
      _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
}

NPM_AVX2 inline ChromaTerms ComputeChroma(__m256i uv) {
  // Each word holds U in its low byte and V in its high byte.
  ChromaTerms t;
  const __m256i u = _mm256_and_si256(uv, _mm256_set1_epi16(0x00FF));
  const __m256i bu = _mm256_mullo_epi16(u, _mm256_set1_epi16(129));
  const __m256i kb = _mm256_set1_epi16(29592);
  t.b_pos = _mm256_slli_epi16(_mm256_subs_epu16(bu, kb), 1);
  t.b_neg = _mm256_slli_epi16(_mm256_subs_epu16(kb, bu), 1);
  // 25 U + 52 V <= 19635 fits the signed words of the multiply-add.
  const __m256i uv_g =
      _mm256_maddubs_epi16(uv, _mm256_set1_epi16((52 << 8) | 25));
  t.g_neg =
      _mm256_add_epi16(_mm256_add_epi16(uv_g, uv_g), _mm256_set1_epi16(6448));
  const __m256i rv = _mm256_mulhi_epu16(
      _mm256_and_si256(uv, _mm256_set1_epi16(static_cast<short>(0xFF00))),
      _mm256_set1_epi16(static_cast<short>(52352)));
  t.r_neg = _mm256_sub_epi16(_mm256_set1_epi16(static_cast<short>(52336)), rv);
  return t;
}

// B, G and R for one column parity, each (x >> 7) of its unclamped sum:
// at most 511, so the signed saturating pack clamps it to 255.
NPM_AVX2 inline void Channels(__m256i y16,
                              const ChromaTerms& t,
                              __m256i* b,
                              __m256i* g,
                              __m256i* r) {
  const __m256i p = _mm256_mullo_epi16(
      _mm256_add_epi16(y16, _mm256_set1_epi16(160)), _mm256_set1_epi16(149));
  *b = _mm256_srli_epi16(
      _mm256_subs_epu16(_mm256_adds_epu16(p, t.b_pos), t.b_neg), 7);
  *g = _mm256_srli_epi16(_mm256_subs_epu16(p, t.g_neg), 7);
  *r = _mm256_srli_epi16(_mm256_subs_epu16(p, t.r_neg), 7);
}

// Clamps the even and odd columns of one channel to bytes in column order.
NPM_AVX2 inline __m256i Interleave(__m256i even, __m256i odd) {
  const __m256i order =
      _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0,
                       8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15);
  return _mm256_shuffle_epi8(_mm256_packus_epi16(even, odd), order);
}

// Thirty-two pixels of one row to 128 bytes of B, G, R, A.
NPM_AVX2 inline void Row32(const uint8_t* y,
                           const ChromaTerms& t,
                           uint8_t* dst) {
  const __m256i luma = LoadInterleaved(y);
  __m256i b_even, g_even, r_even, b_odd, g_odd, r_odd;
  Channels(_mm256_and_si256(luma, _mm256_set1_epi16(0x00FF)), t, &b_even,
           &g_even, &r_even);
  Channels(_mm256_srli_epi16(luma, 8), t, &b_odd, &g_odd, &r_odd);
  const __m256i b = Interleave(b_even, b_odd);
  const __m256i g = Interleave(g_even, g_odd);
  const __m256i r = Interleave(r_even, r_odd);
  const __m256i a = _mm256_set1_epi8(-1);
  const __m256i bg_lo = _mm256_unpacklo_epi8(b, g);
  const __m256i bg_hi = _mm256_unpackhi_epi8(b, g);
  const __m256i ra_lo = _mm256_unpacklo_epi8(r, a);
  const __m256i ra_hi = _mm256_unpackhi_epi8(r, a);
  __m256i* out = reinterpret_cast<__m256i*>(dst);
  _mm256_storeu_si256(out, _mm256_unpacklo_epi16(bg_lo, ra_lo));
  _mm256_storeu_si256(out + 1, _mm256_unpackhi_epi16(bg_lo, ra_lo));
  _mm256_storeu_si256(out + 2, _mm256_unpacklo_epi16(bg_hi, ra_hi));
  _mm256_storeu_si256(out + 3, _mm256_unpackhi_epi16(bg_hi, ra_hi));
}

}  // namespace

NPM_AVX2 void ConvertRowsAvx2(const uint8_t* y0,
                              const uint8_t* y1,
                              const uint8_t* uv,
                              uint8_t* d0,
                              uint8_t* d1,
                              int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const ChromaTerms t = ComputeChroma(LoadInterleaved(uv + x));
    Row32(y0 + x, t, d0 + 4 * x);
    if (y1)
      Row32(y1 + x, t, d1 + 4 * x);
  }
  if (x < width)
    ConvertRowsSse2(y0 + x, y1 ? y1 + x : nullptr, uv + x, d0 + 4 * x,
                    d1 ? d1 + 4 * x : nullptr, width - x);
}

NPM_AVX2 void SplitUvRowAvx2(const uint8_t* uv,
                             uint8_t* u,
                             uint8_t* v,
                             int pairs) {
  // The byte shuffle gathers U below V within each 128-bit half; the
  // quadword unpacks collect the U and the V halves of two loads and the
  // permute puts them in order, so each plane gets one 32-byte store per
  // step. Stores were the limit with four 16-byte ones.
  const __m256i order =
      _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15, 0,
                       2, 4, 6, 8, 10, 12, 14, 1, 3, 5, 7, 9, 11, 13, 15);
  int j = 0;
  for (; j + 32 <= pairs; j += 32) {
    // a: U 0-7, V 0-7 | U 8-15, V 8-15; b: the same for pairs 16-31.
    const __m256i a = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + 2 * j)),
        order);
    const __m256i b = _mm256_shuffle_epi8(
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(uv + 2 * j + 32)),
        order);
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(u + j),
        _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8));
    _mm256_storeu_si256(
        reinterpret_cast<__m256i*>(v + j),
        _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(a, b), 0xD8));
  }
  if (j < pairs)
    SplitUvRowSse2(uv + 2 * j, u + j, v + j, pairs - j);
}

#undef NPM_AVX2

#else  // Not x86: the scalar kernels stand in.

void ConvertRowsAvx2(const uint8_t* y0,
                     const uint8_t* y1,
                     const uint8_t* uv,
                     uint8_t* d0,
                     uint8_t* d1,
                     int width) {
  ConvertRowsScalar(y0, y1, uv, d0, d1, 0, width);
}

void SplitUvRowAvx2(const uint8_t* uv, uint8_t* u, uint8_t* v, int pairs) {
  SplitUvRowScalar(uv, u, v, 0, pairs);
}

#endif

}  // namespace yuv_internal
}  // namespace media_plugin
