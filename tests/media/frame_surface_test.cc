#include "npapi/media/frame_surface.h"

#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "npapi/media/yuv_convert.h"
#include "platform/base/time.h"
#include "platform/base/waitable_event.h"

namespace media_plugin {
namespace {

struct Repaint {
  NPRect rect;
  int32_t index;
  bool shared;
};

class RecordingListener : public FrameListener {
 public:
  void RequestBrowserRepaint(const NPRect& rect,
                             int32_t index,
                             bool in_shared_buffer) override {
    std::lock_guard<std::mutex> lock(mutex_);
    repaints_.push_back({rect, index, in_shared_buffer});
  }
  void GotVideoSize() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++sizes_;
  }
  void SeekDone() override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++seeks_;
  }
  std::vector<Repaint> repaints() {
    std::lock_guard<std::mutex> lock(mutex_);
    return repaints_;
  }
  std::vector<int32_t> indexes() {
    std::vector<int32_t> out;
    for (const Repaint& r : repaints())
      out.push_back(r.index);
    return out;
  }
  int sizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }
  int seeks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seeks_;
  }

 private:
  std::mutex mutex_;
  std::vector<Repaint> repaints_;
  int sizes_ = 0;
  int seeks_ = 0;
};

// The containing object's reference count, as the renderer or sink has it.
class TestSurface : public FrameSurface {
 public:
  using FrameSurface::FrameSurface;
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs_; }

 private:
  uint32_t refs_ = 1;
};

BITMAPINFOHEADER Format(int32_t width, int32_t height) {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof(h);
  h.biWidth = width;
  h.biHeight = height;
  h.biPlanes = 1;
  h.biBitCount = 32;
  h.biCompression = BI_RGB;
  h.biSizeImage = static_cast<DWORD>(width) * std::abs(height) * 4;
  return h;
}

// An NV12 frame of pitch x rows with random content.
std::vector<uint8_t> Nv12(int pitch, int rows, uint32_t seed) {
  std::vector<uint8_t> frame(size_t(pitch) * rows * 3 / 2);
  std::mt19937 rng(seed);
  for (auto& b : frame)
    b = uint8_t(rng());
  return frame;
}

// What the local bitmap must hold for |frame| read with the given layout.
std::vector<uint8_t> ExpectedBgra(const std::vector<uint8_t>& frame,
                                  int pitch,
                                  int rows,
                                  int width,
                                  int height) {
  std::vector<uint8_t> out(size_t(width) * height * 4);
  const size_t chroma = size_t(pitch) * rows;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const uint8_t* uv = &frame[chroma + (r / 2) * (pitch & ~1) + 2 * (c / 2)];
      YuvToBgra(frame[size_t(r) * pitch + c], uv[0], uv[1], 255,
                &out[(size_t(r) * width + c) * 4]);
    }
  }
  return out;
}

std::vector<uint8_t> Pixels(TestSurface& surface, size_t bytes) {
  const uint8_t* p = surface.LocalPixels();
  return p ? std::vector<uint8_t>(p, p + bytes) : std::vector<uint8_t>();
}

// The browser's side of one shared section: its own view and the layout it
// publishes in the header.
struct Layout {
  uint32_t luma_pitch, chroma_width, chroma_rows, y_offset, u_offset, v_offset;
};

class BrowserSection {
 public:
  BrowserSection(uint32_t size, const Layout& layout) {
    section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                  0, size, nullptr);
    view_ = static_cast<uint8_t*>(
        MapViewOfFile(section_, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    MEMORY_BASIC_INFORMATION info = {};
    VirtualQuery(view_, &info, sizeof(info));
    size_ = info.RegionSize;
    std::memset(view_, kUntouched, size_);
    SharedFrameHeader* h = header();
    std::memset(h, 0, sizeof(*h));
    h->luma_pitch = layout.luma_pitch;
    h->chroma_width = layout.chroma_width;
    h->chroma_rows = layout.chroma_rows;
    h->browser_process_id = GetCurrentProcessId();
    h->y_offset = layout.y_offset;
    h->u_offset = layout.u_offset;
    h->v_offset = layout.v_offset;
  }
  ~BrowserSection() {
    if (mutex())
      CloseHandle(mutex());
    UnmapViewOfFile(view_);
    CloseHandle(section_);
  }

  // A handle for the plug-in, which takes ownership of it.
  HANDLE Give() {
    HANDLE dup = nullptr;
    DuplicateHandle(GetCurrentProcess(), section_, GetCurrentProcess(), &dup, 0,
                    FALSE, DUPLICATE_SAME_ACCESS);
    return dup;
  }

  SharedFrameHeader* header() {
    return reinterpret_cast<SharedFrameHeader*>(view_);
  }
  HANDLE mutex() {
    return reinterpret_cast<HANDLE>(uintptr_t{header()->mutex_handle});
  }
  uint8_t* view() { return view_; }
  size_t size() const { return size_; }
  // True when no byte after the header changed.
  bool Untouched() const {
    for (size_t i = sizeof(SharedFrameHeader); i < size_; ++i) {
      if (view_[i] != kUntouched)
        return false;
    }
    return true;
  }

  static constexpr uint8_t kUntouched = 0x5A;

 private:
  HANDLE section_ = nullptr;
  uint8_t* view_ = nullptr;
  size_t size_ = 0;
};

// A 64 x 36 video in sections with a 96-byte luma pitch.
constexpr int kW = 64, kH = 36;
constexpr Layout kLayout = {96, 32,           18,
                            64, 64 + 96 * 36, 64 + 96 * 36 + 32 * 18};

class SharedSurfaceTest : public ::testing::Test {
 protected:
  void Attach(uint32_t size = 8192,
              const Layout& layout0 = kLayout,
              const Layout& layout1 = kLayout) {
    sections_[0] = std::make_unique<BrowserSection>(size, layout0);
    sections_[1] = std::make_unique<BrowserSection>(size, layout1);
    surface_.AttachBuffers(sections_[0]->Give(), sections_[1]->Give());
  }
  BrowserSection& section(int i) { return *sections_[i]; }

  // Checks that |section| holds |frame| (pitch kW) in its planes.
  void ExpectFrameIn(BrowserSection& s, const std::vector<uint8_t>& frame) {
    const SharedFrameHeader* h = s.header();
    for (int r = 0; r < kH; ++r) {
      ASSERT_EQ(0, std::memcmp(s.view() + h->y_offset + r * h->luma_pitch,
                               &frame[r * kW], kW))
          << "luma row " << r;
    }
    const uint8_t* chroma = &frame[kW * kH];
    for (uint32_t r = 0; r < h->chroma_rows; ++r) {
      for (uint32_t j = 0; j < h->chroma_width; ++j) {
        ASSERT_EQ(s.view()[h->u_offset + r * h->chroma_width + j],
                  chroma[r * kW + 2 * j]);
        ASSERT_EQ(s.view()[h->v_offset + r * h->chroma_width + j],
                  chroma[r * kW + 2 * j + 1]);
      }
    }
  }

  RecordingListener listener_;
  TestSurface surface_{&listener_};
  std::unique_ptr<BrowserSection> sections_[2];
};

TEST(FrameSurfaceTest, FirstFormatFixesSizeLaterFormatsTheReading) {
  struct Case {
    BITMAPINFOHEADER first;
    BITMAPINFOHEADER later;  // biWidth 0: no second format
    int32_t width, height;
  } cases[] = {
      {Format(64, -36), Format(0, 0), 64, 36},
      {Format(64, 36), Format(0, 0), 64, 36},
      // A later format of the same size changes nothing.
      {Format(640, -360), Format(640, 360), 640, 360},
  };
  for (const Case& c : cases) {
    RecordingListener listener;
    TestSurface surface(&listener);
    int32_t w = -1, h = -1;
    surface.GetSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    surface.SetFormat(c.first);
    int pitch = c.first.biWidth, rows = std::abs(c.first.biHeight);
    if (c.later.biWidth) {
      surface.SetFormat(c.later);
      pitch = c.later.biWidth;
      rows = std::abs(c.later.biHeight);
    }
    surface.GetSize(&w, &h);
    EXPECT_EQ(w, c.width);
    EXPECT_EQ(h, c.height);
    EXPECT_EQ(surface.Width(), c.width);
    EXPECT_EQ(surface.Height(), c.height);

    const std::vector<uint8_t> frame = Nv12(pitch, rows, 5);
    surface.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));
    EXPECT_EQ(Pixels(surface, size_t(c.width) * c.height * 4),
              ExpectedBgra(frame, pitch, rows, c.width, c.height));
    ASSERT_EQ(listener.repaints().size(), 1u);
    const Repaint r = listener.repaints()[0];
    EXPECT_EQ(r.index, 0);
    EXPECT_EQ(r.rect.top, 0);
    EXPECT_EQ(r.rect.left, 0);
    EXPECT_EQ(r.rect.bottom, c.height);
    EXPECT_EQ(r.rect.right, c.width);
  }
}

TEST(FrameSurfaceTest, FrameBeforeFormatIsAnnouncedEmpty) {
  RecordingListener listener;
  TestSurface surface(&listener);
  const std::vector<uint8_t> frame = Nv12(16, 16, 1);
  surface.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));
  EXPECT_EQ(surface.LocalPixels(), nullptr);
  ASSERT_EQ(listener.repaints().size(), 1u);
  EXPECT_EQ(listener.repaints()[0].rect.right, 0);
  EXPECT_EQ(listener.repaints()[0].rect.bottom, 0);
}

// A local frame shorter than the format needs is skipped, not read past its
// end (ASan watches the reads), and still announced.
TEST(FrameSurfaceTest, ShortLocalFrameIsSkipped) {
  RecordingListener listener;
  TestSurface surface(&listener);
  surface.SetFormat(Format(kW, -kH));
  const std::vector<uint8_t> good = Nv12(kW, kH, 2);
  surface.WriteFrame(good.data(), static_cast<int32_t>(good.size()));
  const std::vector<uint8_t> before = Pixels(surface, kW * kH * 4);
  for (size_t cut : {size_t{1}, size_t{kW}, good.size() / 3, good.size() - 1}) {
    // Exactly the short length, so any read past it is caught.
    std::vector<uint8_t> shorter(good.begin(), good.end() - cut);
    for (auto& b : shorter)
      b ^= 0xFF;
    surface.WriteFrame(shorter.data(), static_cast<int32_t>(shorter.size()));
    EXPECT_EQ(Pixels(surface, kW * kH * 4), before) << "cut " << cut;
  }
  surface.WriteFrame(good.data(), -5);
  EXPECT_EQ(Pixels(surface, kW * kH * 4), before);
  EXPECT_EQ(listener.repaints().size(), 6u);
}

TEST(FrameSurfaceTest, NonsenseFormatIsIgnored) {
  RecordingListener listener;
  TestSurface surface(&listener);
  surface.SetFormat(Format(-64, 36));
  surface.SetFormat(Format(1 << 20, 1 << 20));
  BITMAPINFOHEADER min_height = Format(16, 0);
  min_height.biHeight = INT32_MIN;
  surface.SetFormat(min_height);
  EXPECT_EQ(surface.Width(), 0);
  EXPECT_EQ(surface.LocalPixels(), nullptr);
  surface.SetFormat(Format(16, -8));
  EXPECT_EQ(surface.Width(), 16);
  EXPECT_EQ(surface.Height(), 8);
}

TEST(FrameSurfaceTest, ListenerNotificationsStopAfterDetach) {
  RecordingListener listener;
  TestSurface surface(&listener);
  surface.SetFormat(Format(kW, -kH));
  surface.NotifyVideoSize();
  surface.NotifySeekDone();
  EXPECT_EQ(listener.sizes(), 1);
  EXPECT_EQ(listener.seeks(), 1);

  surface.DetachListener();
  const std::vector<uint8_t> frame = Nv12(kW, kH, 3);
  surface.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));
  surface.NotifyVideoSize();
  surface.NotifySeekDone();
  // Still stored, nobody told.
  EXPECT_EQ(Pixels(surface, kW * kH * 4), ExpectedBgra(frame, kW, kH, kW, kH));
  EXPECT_TRUE(listener.repaints().empty());
  EXPECT_EQ(listener.sizes(), 1);
  EXPECT_EQ(listener.seeks(), 1);
}

// Paint stretches the whole local bitmap onto the target rectangle of a
// memory device context.
TEST(FrameSurfaceTest, PaintDrawsTheBitmapIntoTheDeviceContext) {
  RecordingListener listener;
  TestSurface surface(&listener);
  constexpr int kDcW = 200, kDcH = 100;
  HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  BITMAPINFO info = {};
  info.bmiHeader = Format(kDcW, -kDcH);
  void* bits = nullptr;
  HBITMAP bitmap =
      CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  ASSERT_NE(bitmap, nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  auto* dc_pixels = static_cast<uint32_t*>(bits);
  std::fill(dc_pixels, dc_pixels + kDcW * kDcH, 0x01020304u);

  NPWindow window = {};
  window.window = dc;
  window.x = 10;
  window.y = 20;
  window.width = kW;
  window.height = kH;
  // Nothing to draw before the first format.
  surface.Paint(window);
  EXPECT_EQ(dc_pixels[20 * kDcW + 10], 0x01020304u);

  surface.SetFormat(Format(kW, -kH));
  const std::vector<uint8_t> frame = Nv12(kW, kH, 4);
  surface.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));
  surface.Paint(window);
  const std::vector<uint8_t> expected = ExpectedBgra(frame, kW, kH, kW, kH);
  for (int r = 0; r < kDcH; ++r) {
    for (int c = 0; c < kDcW; ++c) {
      uint32_t want = 0x01020304u;
      if (r >= 20 && r < 20 + kH && c >= 10 && c < 10 + kW)
        std::memcpy(&want, &expected[((r - 20) * kW + (c - 10)) * 4], 4);
      ASSERT_EQ(dc_pixels[r * kDcW + c], want) << r << "," << c;
    }
  }
  SelectObject(dc, old);
  DeleteObject(bitmap);
  DeleteDC(dc);
}

TEST_F(SharedSurfaceTest, FramesAlternateBuffersWithSequenceNumbers) {
  surface_.SetFormat(Format(kW, -kH));
  Attach();
  EXPECT_TRUE(surface_.BuffersAttached());
  // Each section's header names a mutex the browser can take.
  for (int i = 0; i < 2; ++i) {
    ASSERT_NE(section(i).mutex(), nullptr);
    ASSERT_EQ(WaitForSingleObject(section(i).mutex(), 0), WAIT_OBJECT_0);
    ReleaseMutex(section(i).mutex());
  }
  std::vector<std::vector<uint8_t>> frames;
  for (uint32_t n = 1; n <= 4; ++n) {
    frames.push_back(Nv12(kW, kH, 10 + n));
    surface_.WriteFrame(frames.back().data(),
                        static_cast<int32_t>(frames.back().size()));
    const int index = n % 2;
    EXPECT_EQ(section(index).header()->sequence_number, n);
    ExpectFrameIn(section(index), frames.back());
  }
  EXPECT_THAT(listener_.indexes(), ::testing::ElementsAre(1, 0, 1, 0));
  EXPECT_EQ(listener_.repaints()[0].rect.right, kW);
  EXPECT_EQ(listener_.repaints()[0].rect.bottom, kH);
  // The local bitmap was made before the buffers and is left alone.
  EXPECT_EQ(Pixels(surface_, kW * kH * 4),
            std::vector<uint8_t>(kW * kH * 4, 0));
}

// The browser learns each frame's destination as it was when the frame was
// stored: a frame painted before the buffers came is announced as a paint,
// even if the announcement is handled after they were attached, since the
// buffer it would name holds nothing of it.
TEST_F(SharedSurfaceTest, EachFrameIsAnnouncedWhereItWent) {
  surface_.SetFormat(Format(kW, -kH));
  const std::vector<uint8_t> painted = Nv12(kW, kH, 30);
  surface_.WriteFrame(painted.data(), static_cast<int32_t>(painted.size()));
  Attach();
  const std::vector<uint8_t> shared = Nv12(kW, kH, 31);
  surface_.WriteFrame(shared.data(), static_cast<int32_t>(shared.size()));
  const std::vector<Repaint> repaints = listener_.repaints();
  ASSERT_EQ(repaints.size(), 2u);
  EXPECT_FALSE(repaints[0].shared);
  EXPECT_TRUE(repaints[1].shared);
  EXPECT_EQ(repaints[1].index, 1);
  EXPECT_EQ(section(1).header()->sequence_number, 1u);
  ExpectFrameIn(section(1), shared);
}

TEST_F(SharedSurfaceTest, FormatAfterBuffersAllocatesNoLocalBitmap) {
  Attach();
  surface_.SetFormat(Format(kW, -kH));
  EXPECT_EQ(surface_.LocalPixels(), nullptr);
  EXPECT_EQ(surface_.Width(), kW);
  const std::vector<uint8_t> frame = Nv12(kW, kH, 20);
  surface_.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));
  ExpectFrameIn(section(1), frame);
  // Painting has no bitmap to draw and must not fault.
  NPWindow window = {};
  surface_.Paint(window);
}

// Same luma pitch: one block of height x pitch bytes. Different pitch:
// width bytes per row, the rest of each row untouched.
TEST_F(SharedSurfaceTest, LumaCopyFollowsThePitch) {
  struct Case {
    uint32_t luma_pitch;
    bool block;
  } cases[] = {{kW, true}, {96, false}, {80, false}};
  for (const Case& c : cases) {
    RecordingListener listener;
    TestSurface surface(&listener);
    surface.SetFormat(Format(kW, -kH));
    const Layout layout = {c.luma_pitch, 32, 18, 64, 4096, 4096 + 32 * 18};
    BrowserSection s0(8192, layout), s1(8192, layout);
    surface.AttachBuffers(s0.Give(), s1.Give());
    const std::vector<uint8_t> frame = Nv12(kW, kH, 30);
    surface.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));
    for (int r = 0; r < kH; ++r) {
      for (uint32_t x = 0; x < c.luma_pitch; ++x) {
        const uint8_t got = s1.view()[64 + r * c.luma_pitch + x];
        const bool copied = c.block || x < kW;
        ASSERT_EQ(got, copied ? frame[r * kW + x] : BrowserSection::kUntouched)
            << "pitch " << c.luma_pitch << " row " << r << " x " << x;
      }
    }
    // The chroma rows are read at the frame's pitch after its luma.
    for (int r = 0; r < 18; ++r) {
      for (int j = 0; j < 32; ++j) {
        ASSERT_EQ(s1.view()[4096 + r * 32 + j],
                  frame[kW * kH + r * kW + 2 * j]);
        ASSERT_EQ(s1.view()[4096 + 32 * 18 + r * 32 + j],
                  frame[kW * kH + r * kW + 2 * j + 1]);
      }
    }
  }
}

// A picture of four flat quadrants, Y, U and V each different, so that any
// misplaced row, column or plane shows.
struct Quadrant {
  uint8_t y, u, v;
};
constexpr Quadrant kQuadrants[4] = {{50, 90, 160},
                                    {100, 110, 140},
                                    {150, 130, 120},
                                    {200, 150, 100}};

std::vector<uint8_t> QuadrantFrame(int width, int height) {
  std::vector<uint8_t> frame(size_t(width) * height +
                             size_t(width) * ((height + 1) / 2));
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const Quadrant& q = kQuadrants[(r >= height / 2) * 2 + (c >= width / 2)];
      frame[size_t(r) * width + c] = q.y;
      if (r % 2 == 0 && c % 2 == 0) {
        uint8_t* uv = &frame[size_t(width) * height + (r / 2) * width + c];
        uv[0] = q.u;
        uv[1] = q.v;
      }
    }
  }
  return frame;
}

// Frames of another size than the first format's are fitted into the
// surface with their shape kept, black bars around, whether painted or
// shared; a frame of the first size again is copied as it is.
TEST(FrameSurfaceTest, FramesOfAnotherSizeAreFittedIntoTheFirst) {
  struct Rect {
    int left, top, width, height;
  };
  struct Case {
    int surface_w, surface_h;  // the first format
    int frame_w, frame_h;      // a later one
    Rect picture;              // where the frame must land
  } cases[] = {
      {64, 36, 128, 72, {0, 0, 64, 36}},   // same shape, larger
      {64, 36, 32, 18, {0, 0, 64, 36}},    // same shape, smaller
      {64, 36, 32, 24, {8, 0, 48, 36}},    // narrower: bars left and right
      {64, 48, 64, 36, {0, 6, 64, 36}},    // wider: bars above and below
      {64, 48, 256, 144, {0, 6, 64, 36}},  // wider and much larger
  };
  for (const bool shared : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << (shared ? "shared " : "painted ") << c.frame_w << "x"
                   << c.frame_h << " into " << c.surface_w << "x"
                   << c.surface_h);
      const int w = c.surface_w, h = c.surface_h;
      const Layout layout = {
          uint32_t(w),          uint32_t(w / 2),
          uint32_t(h / 2),      64,
          uint32_t(64 + w * h), uint32_t(64 + w * h + (w / 2) * (h / 2))};
      BrowserSection s0(16384, layout), s1(16384, layout);
      RecordingListener listener;
      TestSurface surface(&listener);
      surface.SetFormat(Format(w, -h));
      if (shared)
        surface.AttachBuffers(s0.Give(), s1.Give());
      surface.SetFormat(Format(c.frame_w, -c.frame_h));
      const std::vector<uint8_t> frame = QuadrantFrame(c.frame_w, c.frame_h);
      surface.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));
      ASSERT_EQ(listener.repaints().size(), 1u);
      EXPECT_EQ(listener.repaints()[0].rect.right, w);
      EXPECT_EQ(listener.repaints()[0].rect.bottom, h);

      // The Y, U, V the surface holds at (x, y), and what is expected there:
      // black outside the picture, the quadrant's colour well inside it.
      auto held = [&](int x, int y) {
        const uint8_t* v = s1.view();
        return Quadrant{
            v[layout.y_offset + y * layout.luma_pitch + x],
            v[layout.u_offset + (y / 2) * layout.chroma_width + x / 2],
            v[layout.v_offset + (y / 2) * layout.chroma_width + x / 2]};
      };
      const Rect& p = c.picture;
      const uint8_t* pixels = surface.LocalPixels();
      ASSERT_NE(pixels, nullptr);
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const bool inside = x >= p.left && x < p.left + p.width &&
                              y >= p.top && y < p.top + p.height;
          const int qx = x - p.left, qy = y - p.top;
          // Near the quadrants' edges (wider for chroma) colours blend.
          const bool near_edge = std::abs(2 * qx + 1 - p.width) <= 12 ||
                                 std::abs(2 * qy + 1 - p.height) <= 12 ||
                                 qx < 2 || qy < 2 || qx >= p.width - 2 ||
                                 qy >= p.height - 2;
          if (inside && near_edge)
            continue;
          Quadrant want = {16, 128, 128};
          if (inside)
            want = kQuadrants[(qy >= p.height / 2) * 2 + (qx >= p.width / 2)];
          if (shared) {
            const Quadrant got = held(x, y);
            ASSERT_EQ(got.y, want.y) << x << "," << y;
            ASSERT_EQ(got.u, want.u) << x << "," << y;
            ASSERT_EQ(got.v, want.v) << x << "," << y;
          } else {
            uint8_t bgra[4];
            YuvToBgra(want.y, want.u, want.v, 255, bgra);
            ASSERT_EQ(0, std::memcmp(bgra, pixels + (y * w + x) * 4, 4))
                << x << "," << y;
          }
        }
      }

      // Back to the first size: stored as it comes, nothing scaled.
      surface.SetFormat(Format(w, -h));
      const std::vector<uint8_t> same = Nv12(w, h, 7);
      surface.WriteFrame(same.data(), static_cast<int32_t>(same.size()));
      if (shared) {
        for (int y = 0; y < h; ++y) {
          ASSERT_EQ(0, std::memcmp(s0.view() + 64 + y * w, &same[y * w], w));
        }
      } else {
        EXPECT_EQ(Pixels(surface, size_t(w) * h * 4),
                  ExpectedBgra(same, w, h, w, h));
      }
    }
  }
}

// A frame too short for its (new) size is not stored, but announced.
TEST(FrameSurfaceTest, ShortFrameOfAnotherSizeIsSkipped) {
  RecordingListener listener;
  TestSurface surface(&listener);
  surface.SetFormat(Format(kW, -kH));
  const std::vector<uint8_t> first = Nv12(kW, kH, 1);
  surface.WriteFrame(first.data(), static_cast<int32_t>(first.size()));
  const std::vector<uint8_t> before = Pixels(surface, kW * kH * 4);
  surface.SetFormat(Format(128, -72));
  const std::vector<uint8_t> big = Nv12(128, 72, 2);
  surface.WriteFrame(big.data(), static_cast<int32_t>(big.size()) - 1);
  EXPECT_EQ(Pixels(surface, kW * kH * 4), before);
  EXPECT_EQ(listener.repaints().size(), 2u);
}

// The browser holds buffer 1's mutex on another thread: the frame meant for
// it is dropped but stamped and announced; the next one lands in buffer 0.
TEST_F(SharedSurfaceTest, HeldMutexDropsThatFrameOnly) {
  surface_.SetFormat(Format(kW, -kH));
  Attach();
  base::WaitableEvent held, release, done;
  std::thread browser([&] {
    EXPECT_EQ(WaitForSingleObject(section(1).mutex(), INFINITE), WAIT_OBJECT_0);
    held.Signal();
    release.Wait();
    ReleaseMutex(section(1).mutex());
    done.Signal();
  });
  ASSERT_TRUE(held.TimedWait(base::TimeDelta::FromSeconds(30)));
  const std::vector<uint8_t> first = Nv12(kW, kH, 40),
                             second = Nv12(kW, kH, 41);
  surface_.WriteFrame(first.data(), static_cast<int32_t>(first.size()));
  EXPECT_TRUE(section(1).Untouched());
  EXPECT_EQ(section(1).header()->sequence_number, 1u);
  surface_.WriteFrame(second.data(), static_cast<int32_t>(second.size()));
  EXPECT_EQ(section(0).header()->sequence_number, 2u);
  ExpectFrameIn(section(0), second);
  EXPECT_THAT(listener_.indexes(), ::testing::ElementsAre(1, 0));

  release.Signal();
  ASSERT_TRUE(done.TimedWait(base::TimeDelta::FromSeconds(30)));
  browser.join();
  const std::vector<uint8_t> third = Nv12(kW, kH, 42);
  surface_.WriteFrame(third.data(), static_cast<int32_t>(third.size()));
  ExpectFrameIn(section(1), third);
}

// A browser thread that ends holding the mutex abandons it. The frame that
// finds it so is dropped, and the surface gives back the ownership it was
// handed, so the browser can take the buffer again.
TEST_F(SharedSurfaceTest, AbandonedMutexIsGivenBack) {
  surface_.SetFormat(Format(kW, -kH));
  Attach();
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(section(1).mutex(), INFINITE), WAIT_OBJECT_0);
  }).join();
  const std::vector<uint8_t> frame = Nv12(kW, kH, 50);
  surface_.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));
  EXPECT_TRUE(section(1).Untouched());
  DWORD browser_wait = WAIT_FAILED;
  std::thread([&] {
    browser_wait = WaitForSingleObject(section(1).mutex(), 0);
    if (browser_wait == WAIT_OBJECT_0)
      ReleaseMutex(section(1).mutex());
  }).join();
  EXPECT_EQ(browser_wait, WAIT_OBJECT_0);
}

// Layouts that point outside the section, or whose arithmetic would wrap,
// and frames shorter than the layout reads: nothing is written anywhere, the
// frame is still stamped and announced, and the other buffer keeps working.
TEST_F(SharedSurfaceTest, HostileHeaderOrShortFrameIsSkipped) {
  constexpr uint32_t kBig = 0xFFFFFFFFu;
  struct Case {
    const char* name;
    Layout layout;
    int cut;  // bytes taken off the frame's end
  } cases[] = {
      {"y offset past end", {96, 32, 18, 8192, 4096, 5000}, 0},
      {"y offset huge", {96, 32, 18, kBig, 4096, 5000}, 0},
      {"luma pitch huge", {kBig, 32, 18, 64, 4096, 5000}, 0},
      {"luma rows past end", {200, 32, 18, 2000, 100, 800}, 0},
      {"u offset past end", {96, 32, 18, 64, 8190, 5000}, 0},
      {"v offset huge", {96, 32, 18, 64, 4096, kBig}, 0},
      {"chroma rows huge", {96, 32, kBig, 64, 4096, 5000}, 0},
      {"chroma width huge", {96, kBig, 18, 64, 4096, 5000}, 0},
      {"chroma reads past frame", {96, 32, 19, 64, 4096, 5000}, 0},
      {"chroma wider than frame", {96, 40, 18, 64, 4096, 5000}, 0},
      {"short frame", {96, 32, 18, 64, 4096, 5000}, 1},
      {"frame without chroma", {96, 32, 18, 64, 4096, 5000}, kW * kH / 2},
  };
  for (const Case& c : cases) {
    RecordingListener listener;
    TestSurface surface(&listener);
    surface.SetFormat(Format(kW, -kH));
    BrowserSection hostile(8192, c.layout), good(8192, kLayout);
    ASSERT_EQ(hostile.size(), 8192u);
    surface.AttachBuffers(good.Give(), hostile.Give());
    const std::vector<uint8_t> full = Nv12(kW, kH, 60);
    // Exactly the given length, so a read past it is caught by ASan.
    std::vector<uint8_t> frame(full.begin(), full.end() - c.cut);
    surface.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));
    EXPECT_TRUE(hostile.Untouched()) << c.name;
    EXPECT_EQ(hostile.header()->sequence_number, 1u) << c.name;
    // The hostile section's mutex was given back.
    EXPECT_EQ(WaitForSingleObject(hostile.mutex(), 0), WAIT_OBJECT_0) << c.name;
    ReleaseMutex(hostile.mutex());
    if (c.cut == 0) {
      surface.WriteFrame(full.data(), static_cast<int32_t>(full.size()));
      EXPECT_EQ(good.header()->sequence_number, 2u) << c.name;
      EXPECT_FALSE(good.Untouched()) << c.name;
    }
    EXPECT_EQ(listener.indexes().front(), 1) << c.name;
  }
}

// A handle that is no section leaves that buffer empty: its frames are
// skipped and announced, the other buffer still receives frames.
TEST_F(SharedSurfaceTest, UnmappableSectionLeavesBufferEmpty) {
  surface_.SetFormat(Format(kW, -kH));
  sections_[0] = std::make_unique<BrowserSection>(8192, kLayout);
  HANDLE not_a_section = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  surface_.AttachBuffers(sections_[0]->Give(), not_a_section);
  const std::vector<uint8_t> a = Nv12(kW, kH, 70), b = Nv12(kW, kH, 71);
  surface_.WriteFrame(a.data(), static_cast<int32_t>(a.size()));
  surface_.WriteFrame(b.data(), static_cast<int32_t>(b.size()));
  ExpectFrameIn(*sections_[0], b);
  EXPECT_EQ(sections_[0]->header()->sequence_number, 2u);
  EXPECT_THAT(listener_.indexes(), ::testing::ElementsAre(1, 0));
}

// A second AttachBuffers replaces both sections; frames go to the new ones.
TEST_F(SharedSurfaceTest, ReattachReplacesSections) {
  surface_.SetFormat(Format(kW, -kH));
  Attach();
  BrowserSection n0(8192, kLayout), n1(8192, kLayout);
  surface_.AttachBuffers(n0.Give(), n1.Give());
  const std::vector<uint8_t> frame = Nv12(kW, kH, 80);
  surface_.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));
  ExpectFrameIn(n1, frame);
  EXPECT_TRUE(section(1).Untouched());
  EXPECT_NE(n1.mutex(), nullptr);
}

// Frames written on a decoder thread while the host thread paints, queries
// the size and attaches buffers: the locks keep every access consistent
// (TSan watches), and every frame is announced.
TEST_F(SharedSurfaceTest, DecoderAndHostThreadsShareTheSurface) {
  surface_.SetFormat(Format(kW, -kH));
  constexpr int kFrames = 200;
  base::WaitableEvent attached;
  std::thread decoder([&] {
    const std::vector<uint8_t> frame = Nv12(kW, kH, 90);
    for (int i = 0; i < kFrames; ++i) {
      if (i == kFrames / 2) {
        ASSERT_TRUE(attached.TimedWait(base::TimeDelta::FromSeconds(30)));
      }
      surface_.WriteFrame(frame.data(), static_cast<int32_t>(frame.size()));
    }
  });
  NPWindow window = {};
  for (int i = 0; i < 50; ++i) {
    int32_t w, h;
    surface_.GetSize(&w, &h);
    EXPECT_EQ(w, kW);
    surface_.Paint(window);
    surface_.BuffersAttached();
  }
  Attach();
  attached.Signal();
  decoder.join();
  EXPECT_EQ(listener_.repaints().size(), size_t{kFrames});
}

}  // namespace
}  // namespace media_plugin
