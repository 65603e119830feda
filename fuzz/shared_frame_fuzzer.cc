// FrameSurface with hostile shared sections. The input is a program: formats
// (sane, odd and absurd), frames of fitting and unfitting lengths, two real
// sections whose header words are laid out from the input (often almost
// right, sometimes wild), header words rewritten between frames the way a
// misbehaving browser could, and sections replaced by new ones.
//
// After every frame: outside the planes that the current header declares
// (and the two header words the plug-in owns) no byte of either section has
// changed; a frame whose planes and bytes plainly fit is stored exactly; one
// that plainly does not fit leaves the section alone; a frame of another size
// than the first is fitted into a surface-sized picture first; the current
// index, sequence number and announcement follow the flips. In local mode the
// bitmap is either the exact conversion or untouched.
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "npapi/media/frame_listener.h"
#include "npapi/media/frame_surface.h"
#include "npapi/media/yuv_convert.h"
#include "platform/npapi/shared_frame_header.h"
#include "platform/win32/windows.h"

namespace {

using media_plugin::FrameSurface;
using media_plugin::SharedFrameHeader;

constexpr size_t kMaxOperations = 48;
constexpr uint32_t kMaxSection = 1 << 20;
constexpr int32_t kMaxFrame = 4 << 20;
constexpr int kMaxDimension = 1024;

class CountingListener : public media_plugin::FrameListener {
 public:
  void RequestBrowserRepaint(const NPRect& rect, int32_t index, bool) override {
    ++repaints;
    last_rect = rect;
    last_index = index;
  }
  void GotVideoSize() override {}
  void SeekDone() override {}

  int repaints = 0;
  NPRect last_rect = {};
  int32_t last_index = -1;
};

class Surface : public FrameSurface {
 public:
  using FrameSurface::FrameSurface;
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
};

// Our own view of a section handed to the surface: what the browser sees.
struct BrowserSection {
  HANDLE handle = nullptr;  // a duplicate, kept while the view exists
  uint8_t* view = nullptr;
  size_t size = 0;  // whole pages, as the surface maps it
  uint32_t mutex_for_browser = 0;

  SharedFrameHeader* header() const {
    return reinterpret_cast<SharedFrameHeader*>(view);
  }
  void Close() {
    if (view)
      UnmapViewOfFile(view);
    if (handle)
      CloseHandle(handle);
    // The surface duplicated its mutex into this (the browser) process.
    if (mutex_for_browser)
      CloseHandle(reinterpret_cast<HANDLE>(uintptr_t{mutex_for_browser}));
    *this = BrowserSection();
  }
};

// [start, end) of one declared plane within a section.
struct Region {
  uint64_t start = 0;
  uint64_t end = 0;
  bool empty() const { return start >= end; }
  bool Overlaps(const Region& o) const {
    return !empty() && !o.empty() && start < o.end && o.start < end;
  }
  bool Contains(uint64_t p) const { return start <= p && p < end; }
};

uint64_t Span(uint64_t rows, uint64_t pitch, uint64_t row_bytes) {
  return rows == 0 || row_bytes == 0 ? 0 : (rows - 1) * pitch + row_bytes;
}

uint32_t LoadWord(const uint32_t& word) {
  uint32_t value;
  memcpy(&value, &word, sizeof(value));
  return value;
}

class Program {
 public:
  Program(const uint8_t* data, size_t size)
      : input_(data, size), surface_(&listener_) {}

  ~Program() {
    // The surface unmaps its views first, then ours go.
    for (BrowserSection& s : sections_)
      s.Close();
  }

  void Run() {
    for (size_t i = 0; i < kMaxOperations && !input_.empty(); ++i) {
      switch (input_.Below(6)) {
        case 0:
          SetFormat();
          break;
        case 1:
        case 2:
          WriteFrame();
          break;
        case 3:
          if (!attached_ || input_.Below(4) == 0)
            Attach();
          break;
        case 4:
          RewriteHeaderWord();
          break;
        case 5:
          // The announced size is the first format's, whatever followed.
          int32_t w = -1, h = -1;
          surface_.GetSize(&w, &h);
          FUZZ_CHECK(w == width_ && h == height_);
          break;
      }
    }
  }

 private:
  int32_t NextDimension() {
    switch (input_.Below(8)) {
      case 0:
        return static_cast<int32_t>(input_.Below(4));
      case 1: {
        static const int32_t kOdd[] = {-1, INT32_MIN, INT32_MAX,
                                       -kMaxDimension};
        return kOdd[input_.Below(4)];
      }
      default:
        return static_cast<int32_t>(input_.Below(kMaxDimension + 1));
    }
  }

  void SetFormat() {
    BITMAPINFOHEADER header = {};
    header.biSize = sizeof(header);
    header.biWidth = NextDimension();
    const int32_t rows = NextDimension();
    header.biHeight = input_.Bool() ? rows : (rows == INT32_MIN ? rows : -rows);
    header.biPlanes = 1;
    header.biBitCount = 32;
    header.biCompression = BI_RGB;
    surface_.SetFormat(header);

    // Taken unless the width is negative or the bitmap would pass 2 GiB;
    // the first one taken fixes the size.
    const int64_t w = header.biWidth;
    const int64_t h = std::llabs(static_cast<int64_t>(header.biHeight));
    const bool taken = w >= 0 && h <= INT32_MAX && w * h <= INT32_MAX / 4;
    if (taken) {
      if (!format_set_) {
        width_ = static_cast<int32_t>(w);
        height_ = static_cast<int32_t>(h);
        format_set_ = true;
      }
      source_pitch_ = static_cast<int32_t>(w);
      source_rows_ = static_cast<int32_t>(h);
    }
    int32_t sw = -1, sh = -1;
    surface_.GetSize(&sw, &sh);
    FUZZ_CHECK(sw == width_ && sh == height_);
    if (format_set_ && !attached_ && width_ > 0 && height_ > 0)
      FUZZ_CHECK(surface_.LocalPixels() != nullptr);
  }

  void WriteFrame() {
    const uint64_t nominal =
        uint64_t(source_pitch_) * source_rows_ +
        uint64_t(source_pitch_ & ~1) * ((uint64_t(source_rows_) + 1) / 2);
    int64_t length;
    switch (input_.Below(6)) {
      case 0:
        length = static_cast<int64_t>(nominal);
        break;
      case 1:
        length = static_cast<int64_t>(nominal) - 1;
        break;
      case 2:
        length = static_cast<int64_t>(nominal) + input_.Below(64);
        break;
      case 3:
        length = input_.Below(
            static_cast<uint32_t>(std::min<uint64_t>(nominal + 1, kMaxFrame)));
        break;
      case 4:
        length = -1;
        break;
      default:
        length = input_.Below(4096);
        break;
    }
    length = std::min<int64_t>(length, kMaxFrame);
    std::vector<uint8_t> frame(
        static_cast<size_t>(std::max<int64_t>(length, 0)));
    const uint32_t seed = input_.U16();
    for (size_t i = 0; i < frame.size(); ++i)
      frame[i] = static_cast<uint8_t>((i * 131 + seed) ^ (i >> 9));
    // An exact-size copy: reading past the frame is caught by ASan.
    uint8_t* exact =
        static_cast<uint8_t*>(malloc(frame.empty() ? 1 : frame.size()));
    if (!frame.empty())
      memcpy(exact, frame.data(), frame.size());

    std::vector<uint8_t> before[2];
    std::vector<uint8_t> local_before;
    if (attached_) {
      for (int i = 0; i < 2; ++i)
        before[i].assign(sections_[i].view,
                         sections_[i].view + sections_[i].size);
    } else if (const uint8_t* pixels = surface_.LocalPixels()) {
      local_before.assign(pixels, pixels + size_t(width_) * height_ * 4);
    }

    const int repaints = listener_.repaints;
    surface_.WriteFrame(exact, static_cast<int32_t>(length));

    FUZZ_CHECK(listener_.repaints == repaints + 1);
    FUZZ_CHECK(listener_.last_rect.top == 0 && listener_.last_rect.left == 0);
    FUZZ_CHECK(listener_.last_rect.bottom == static_cast<uint16_t>(height_));
    FUZZ_CHECK(listener_.last_rect.right == static_cast<uint16_t>(width_));
    // A frame of another size than the first format's is fitted into that
    // size first: what is stored is a surface-sized picture with an even
    // pitch, made by the surface's own scaler, so its layout and the bytes it
    // may touch are checked, not its content. A frame too short for its own
    // format stores nothing.
    Stored stored = {&frame, static_cast<uint64_t>(source_pitch_),
                     static_cast<uint64_t>(source_rows_), true, true};
    std::vector<uint8_t> fitted;
    if (source_pitch_ != width_ || source_rows_ != height_) {
      const uint64_t iw = source_pitch_, ih = source_rows_;
      const uint64_t pitch = (uint64_t(width_) + 1) & ~uint64_t{1};
      stored.usable =
          iw > 0 && ih > 0 && width_ > 0 && height_ > 0 &&
          Span(ih, iw, iw) <= frame.size() &&
          iw * ih + Span((ih + 1) / 2, iw & ~uint64_t{1}, 2 * ((iw + 1) / 2)) <=
              frame.size();
      fitted.assign(pitch * height_ + pitch * ((uint64_t(height_) + 1) / 2), 0);
      stored = {&fitted, pitch, static_cast<uint64_t>(height_), false,
                stored.usable};
    }
    if (attached_) {
      current_ = 1 - current_;
      ++flips_;
      FUZZ_CHECK(surface_.CurrentIndex() == current_);
      FUZZ_CHECK(listener_.last_index == current_);
      CheckShared(stored, before);
    } else {
      FUZZ_CHECK(listener_.last_index == 0);
      CheckLocal(stored, local_before);
    }
    free(exact);
  }

  // The picture the surface stores from a frame: the frame itself, or one
  // fitted from it (content unknown), or nothing.
  struct Stored {
    const std::vector<uint8_t>* frame;
    uint64_t pitch;
    uint64_t rows;
    bool exact;   // its bytes are *frame's
    bool usable;  // anything is stored at all
  };

  void CheckLocal(const Stored& stored, const std::vector<uint8_t>& before) {
    const uint8_t* pixels = surface_.LocalPixels();
    if (!pixels || width_ == 0 || height_ == 0)
      return;
    const std::vector<uint8_t>& frame = *stored.frame;
    const uint64_t w = width_, h = height_, sp = stored.pitch;
    const uint64_t cp = sp & ~uint64_t{1};
    const uint64_t cs = sp * stored.rows;
    const bool fits =
        stored.usable && Span(h, sp, w) <= frame.size() &&
        cs + Span((h + 1) / 2, cp, (w + 1) & ~uint64_t{1}) <= frame.size();
    if (!fits) {
      FUZZ_CHECK(memcmp(pixels, before.data(), before.size()) == 0);
      return;
    }
    if (!stored.exact)
      return;
    // First, middle and last rows in full.
    const uint64_t rows[] = {0, h / 2, h - 1};
    for (uint64_t r : rows) {
      for (uint64_t c = 0; c < w; ++c) {
        uint8_t expected[4];
        const uint64_t chroma = cs + (r / 2) * cp + 2 * (c / 2);
        media_plugin::YuvToBgra(frame[r * sp + c], frame[chroma],
                                frame[chroma + 1], 255, expected);
        FUZZ_CHECK(memcmp(pixels + (r * w + c) * 4, expected, 4) == 0);
      }
    }
  }

  void CheckShared(const Stored& stored,
                   const std::vector<uint8_t> (&before)[2]) {
    const std::vector<uint8_t>& frame = *stored.frame;
    const BrowserSection& other = sections_[1 - current_];
    const BrowserSection& target = sections_[current_];
    const std::vector<uint8_t>& old = before[current_];
    const SharedFrameHeader* h = reinterpret_cast<const SharedFrameHeader*>(
        old.data());  // the layout as it was when the frame was written

    // The other section: only its header words may differ, and only the
    // plug-in's, and the surface wrote nothing there this time.
    FUZZ_CHECK(memcmp(other.view, before[1 - current_].data(), other.size) ==
               0);

    const uint64_t lp = LoadWord(h->luma_pitch);
    const uint64_t cw = LoadWord(h->chroma_width);
    const uint64_t cr = LoadWord(h->chroma_rows);
    const uint64_t yo = LoadWord(h->y_offset);
    const uint64_t uo = LoadWord(h->u_offset);
    const uint64_t vo = LoadWord(h->v_offset);
    const uint64_t w = width_, hh = height_, sp = stored.pitch;
    const uint64_t cp = sp & ~uint64_t{1};
    const uint64_t cs = sp * stored.rows;
    const uint64_t size = target.size;
    const bool block = lp == sp;

    // What the header declares: Y as rows of the luma pitch (or of the
    // width, where the pitch is smaller), U and V as packed rows.
    const uint64_t y_len = std::max(hh * lp, Span(hh, lp, w));
    const Region y{yo, yo + y_len};
    const Region u{uo, uo + cr * cw};
    const Region v{vo, vo + cr * cw};
    const Region sequence{offsetof(SharedFrameHeader, sequence_number),
                          offsetof(SharedFrameHeader, sequence_number) + 4};

    // Nothing outside the declared planes changed, except the sequence word.
    ForEachChange(target, old, [&](uint64_t p) {
      FUZZ_CHECK(y.Contains(p) || u.Contains(p) || v.Contains(p) ||
                 sequence.Contains(p));
    });
    const bool planes_hit_sequence =
        y.Overlaps(sequence) || u.Overlaps(sequence) || v.Overlaps(sequence);
    if (!planes_hit_sequence)
      FUZZ_CHECK(LoadWord(target.header()->sequence_number) == flips_);

    // Plainly fits: every plane inside the section, the frame long enough
    // for a whole-pitch block copy and for its whole luma plane.
    const uint64_t luma_bytes = block ? hh * sp : Span(hh, sp, w);
    const uint64_t chroma_bytes = Span(cr, cp, 2 * cw);
    const bool frame_long_enough =
        std::max({hh * sp, Span(hh, sp, w), cs + chroma_bytes}) <= frame.size();
    // (Row and byte counts beyond 2^30 are nonsense even where a plane is
    // empty; refusing them is fine.)
    const bool planes_inside = y.end <= size && u.end <= size &&
                               v.end <= size && cw < (1u << 30) &&
                               cr < (1u << 30);
    // Plainly does not fit: too few bytes for the rows, or a plane that
    // crosses the end of the section.
    const bool frame_too_short =
        luma_bytes > frame.size() ||
        (chroma_bytes > 0 && cs + chroma_bytes > frame.size());
    const uint64_t y_written = block ? hh * sp : Span(hh, lp, w);
    const bool plane_outside =
        (!y.empty() && yo + y_written > size) || u.end > size || v.end > size;
    const bool changed = !ChangedOnlyIn(target, old, sequence);
    if (!stored.usable || frame_too_short || plane_outside) {
      FUZZ_CHECK(!changed);
      return;
    }
    const bool disjoint = !y.Overlaps(u) && !y.Overlaps(v) && !u.Overlaps(v) &&
                          !planes_hit_sequence;
    if (!(frame_long_enough && planes_inside && disjoint) || !stored.exact)
      return;
    // Stored, and exactly.
    if (luma_bytes > 0) {
      if (block) {
        FUZZ_CHECK(memcmp(target.view + yo, frame.data(), hh * sp) == 0);
      } else if (lp >= w) {
        for (uint64_t r = 0; r < hh; ++r)
          FUZZ_CHECK(
              memcmp(target.view + yo + r * lp, frame.data() + r * sp, w) == 0);
      }
    }
    for (uint64_t r = 0; r < cr; ++r) {
      for (uint64_t j = 0; j < cw; ++j) {
        FUZZ_CHECK(target.view[uo + r * cw + j] == frame[cs + r * cp + 2 * j]);
        FUZZ_CHECK(target.view[vo + r * cw + j] ==
                   frame[cs + r * cp + 2 * j + 1]);
      }
    }
  }

  // Calls f(p) for every byte p of the section that differs from |old|.
  template <typename F>
  static void ForEachChange(const BrowserSection& s,
                            const std::vector<uint8_t>& old,
                            F f) {
    constexpr uint64_t kChunk = 4096;
    for (uint64_t at = 0; at < s.size; at += kChunk) {
      const uint64_t n = std::min(kChunk, s.size - at);
      if (memcmp(s.view + at, old.data() + at, n) == 0)
        continue;
      for (uint64_t p = at; p < at + n; ++p) {
        if (s.view[p] != old[p])
          f(p);
      }
    }
  }

  static bool ChangedOnlyIn(const BrowserSection& s,
                            const std::vector<uint8_t>& old,
                            const Region& region) {
    bool only = true;
    ForEachChange(s, old,
                  [&](uint64_t p) { only = only && region.Contains(p); });
    return only;
  }

  uint32_t NextWord(uint32_t nominal, uint32_t section_size) {
    switch (input_.Below(10)) {
      case 0:
        return nominal + input_.Below(16);
      case 1:
        return nominal - input_.Below(16);
      case 2:
        return input_.U32();
      case 3:
        return section_size - input_.Below(64);
      case 4:
        return 0;
      default:
        return nominal;
    }
  }

  void Attach() {
    // Sections are laid out for a picture of about the current size (or a
    // fuzzed one), then perturbed.
    uint32_t w =
        format_set_ && input_.Bool() ? width_ : input_.Below(kMaxDimension + 1);
    uint32_t h = format_set_ && input_.Bool() ? height_
                                              : input_.Below(kMaxDimension + 1);
    HANDLE handles[2] = {};
    BrowserSection fresh[2];
    for (int i = 0; i < 2; ++i) {
      const uint32_t y = sizeof(SharedFrameHeader) + input_.Below(64);
      const uint32_t cw = (w + 1) / 2, cr = (h + 1) / 2;
      const uint32_t nominal_end = y + w * h + 2 * cw * cr;
      uint32_t requested = input_.Below(4) == 0
                               ? 1 + input_.Below(kMaxSection)
                               : nominal_end + input_.Below(256);
      requested = std::clamp<uint32_t>(requested, 1, kMaxSection);
      HANDLE section = CreateFileMappingW(
          INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, requested, nullptr);
      FUZZ_CHECK(section != nullptr);
      BrowserSection& s = fresh[i];
      FUZZ_CHECK(DuplicateHandle(GetCurrentProcess(), section,
                                 GetCurrentProcess(), &s.handle, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS));
      s.view = static_cast<uint8_t*>(
          MapViewOfFile(s.handle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
      FUZZ_CHECK(s.view != nullptr);
      MEMORY_BASIC_INFORMATION info = {};
      FUZZ_CHECK(VirtualQuery(s.view, &info, sizeof(info)) != 0);
      s.size = info.RegionSize;
      FUZZ_CHECK(s.size >= requested && s.size % 4096 == 0);
      // A pattern that repeats every page (sections are whole pages).
      for (size_t p = 0; p < 4096; ++p)
        s.view[p] = static_cast<uint8_t>(0xA5 ^ (p * 7) ^ (p >> 8));
      for (size_t p = 4096; p < s.size; p += 4096)
        memcpy(s.view + p, s.view, 4096);
      const uint32_t size32 = static_cast<uint32_t>(s.size);
      SharedFrameHeader header = {};
      header.luma_pitch = NextWord(w, size32);
      header.chroma_width = NextWord(cw, size32);
      header.chroma_rows = NextWord(cr, size32);
      header.browser_process_id =
          input_.Below(8) == 0 ? input_.U32() : GetCurrentProcessId();
      header.y_offset = NextWord(y, size32);
      header.u_offset = NextWord(y + w * h, size32);
      header.v_offset = NextWord(y + w * h + cw * cr, size32);
      memcpy(s.view, &header, sizeof(header));
      handles[i] = section;
    }
    surface_.AttachBuffers(handles[0], handles[1]);
    FUZZ_CHECK(surface_.BuffersAttached());
    for (int i = 0; i < 2; ++i) {
      sections_[i].Close();
      sections_[i] = fresh[i];
      const uint32_t mutex = LoadWord(sections_[i].header()->mutex_handle);
      if (LoadWord(sections_[i].header()->browser_process_id) ==
          GetCurrentProcessId()) {
        FUZZ_CHECK(mutex != 0);
        sections_[i].mutex_for_browser = mutex;
      }
    }
    attached_ = true;
  }

  void RewriteHeaderWord() {
    if (!attached_)
      return;
    BrowserSection& s = sections_[input_.Bool()];
    static const size_t kBrowserWords[] = {
        offsetof(SharedFrameHeader, luma_pitch),
        offsetof(SharedFrameHeader, chroma_width),
        offsetof(SharedFrameHeader, chroma_rows),
        offsetof(SharedFrameHeader, y_offset),
        offsetof(SharedFrameHeader, u_offset),
        offsetof(SharedFrameHeader, v_offset),
    };
    const size_t at = kBrowserWords[input_.Below(6)];
    uint32_t word;
    memcpy(&word, s.view + at, 4);
    word = NextWord(word, static_cast<uint32_t>(s.size));
    memcpy(s.view + at, &word, 4);
  }

  fuzz::FuzzInput input_;
  CountingListener listener_;
  Surface surface_;
  BrowserSection sections_[2];
  bool attached_ = false;
  bool format_set_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t source_pitch_ = 0;
  int32_t source_rows_ = 0;
  int32_t current_ = 0;
  uint32_t flips_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Program(data, size).Run();
  return 0;
}
