// The Media Foundation back end below the media instance, end to end: an
// H.264 MP4 served by a scripted browser into a NetworkSource, read by the
// platform's media session through NetworkByteStream, decoded and paced into
// the frame surface by VideoMediaSink / VideoStreamSink. Every frame written
// is checked against an independent decode of the same file by the ffmpeg
// command, frame for frame.
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/frame_listener.h"
#include "npapi/media/network_source.h"
#include "npapi/media/wmf/mf_library.h"
#include "npapi/media/wmf/network_byte_stream.h"
#include "npapi/media/wmf/video_media_sink.h"
#include "npapi/media/wmf/video_stream_sink.h"
#include "npapi/media/yuv_convert.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/thread.h"
#include "platform/mf/test_controls.h"
#include "platform/npapi/shared_frame_header.h"
#include "tests/media/wmf/mf_test_support.h"
#include "tests/support/md5.h"
#include "tests/support/run_command.h"
#include "tests/support/scripted_browser.h"

extern char** environ;

namespace media_plugin {
namespace {

constexpr base::TimeDelta kGenerous = base::TimeDelta::FromSeconds(120);
constexpr char kFixture[] = NPM_FIXTURE_DIR "/video.mp4";

struct ReferenceFrame {
  int64_t time;  // 100-ns units
  std::string md5;
};

// Runs the ffmpeg command (no shell) and returns what it wrote.
using test_support::RunCommand;

// framemd5 lines: "stream, dts, pts, duration, size, hash" in presentation
// order, after a "#tb 0: num/den" line giving the time base.
std::vector<ReferenceFrame> ReferenceDecode(const std::string& file) {
  std::string text;
  if (!RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i",
                   file, "-f", "framemd5", "-pix_fmt", "nv12", "-"},
                  &text)) {
    return {};
  }
  std::vector<ReferenceFrame> frames;
  int64_t num = 0;
  int64_t den = 0;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("#tb 0:", 0) == 0) {
      sscanf(line.c_str(), "#tb 0: %ld/%ld", &num, &den);
      continue;
    }
    if (line.empty() || line[0] == '#' || den == 0)
      continue;
    long stream, dts, pts, duration, size;
    char hash[33] = {};
    if (sscanf(line.c_str(), "%ld, %ld, %ld, %ld, %ld, %32s", &stream, &dts,
               &pts, &duration, &size, hash) == 6) {
      frames.push_back({pts * 10000000 * num / den, hash});
    }
  }
  return frames;
}

// One shared frame buffer as the browser would create it for a w x h video.
struct SharedSection {
  HANDLE handle = nullptr;
  uint8_t* view = nullptr;
};

constexpr uint32_t kPlaneStart = 64;

SharedSection MakeSection(uint32_t width, uint32_t height) {
  const uint32_t luma = width * height;
  const uint32_t chroma = (width / 2) * (height / 2);
  const uint32_t size = kPlaneStart + luma + 2 * chroma;
  SharedSection section;
  section.handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                      PAGE_READWRITE, 0, size, nullptr);
  section.view = static_cast<uint8_t*>(
      MapViewOfFile(section.handle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* header = reinterpret_cast<SharedFrameHeader*>(section.view);
  header->luma_pitch = width;
  header->chroma_width = width / 2;
  header->chroma_rows = height / 2;
  header->browser_process_id = GetCurrentProcessId();
  header->y_offset = kPlaneStart;
  header->u_offset = kPlaneStart + luma;
  header->v_offset = kPlaneStart + luma + chroma;
  return section;
}

// The media instance's side of the surface. Each frame is read back from
// the shared buffer the surface just filled, turned into NV12 again and
// hashed, with the clock's time when it was written.
class FrameRecorder : public FrameListener {
 public:
  FrameRecorder(uint32_t width, uint32_t height)
      : width_(width), height_(height) {
    sections_[0] = MakeSection(width, height);
    sections_[1] = MakeSection(width, height);
  }
  ~FrameRecorder() override {
    for (SharedSection& s : sections_)
      UnmapViewOfFile(s.view);
  }

  // The surface takes ownership of duplicates of both section handles.
  void Attach(FrameSurface* surface) {
    HANDLE copies[2];
    for (int i = 0; i < 2; ++i) {
      DuplicateHandle(GetCurrentProcess(), sections_[i].handle,
                      GetCurrentProcess(), &copies[i], 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      CloseHandle(sections_[i].handle);
    }
    surface->AttachBuffers(copies[0], copies[1]);
  }
  void SetSink(VideoMediaSink* sink) { sink_ = sink; }

  void RequestBrowserRepaint(const NPRect& rect, int32_t index, bool) override {
    MFTIME now = -1;
    if (const auto clock = sink_->CurrentClock())
      clock->GetTime(&now);
    const uint8_t* section = sections_[index & 1].view;
    const auto* header = reinterpret_cast<const SharedFrameHeader*>(section);
    const uint32_t luma = width_ * height_;
    const uint32_t chroma = luma / 4;
    std::vector<uint8_t> nv12(luma + 2 * chroma);
    memcpy(nv12.data(), section + header->y_offset, luma);
    for (uint32_t i = 0; i < chroma; ++i) {
      nv12[luma + 2 * i] = section[header->u_offset + i];
      nv12[luma + 2 * i + 1] = section[header->v_offset + i];
    }
    base::AutoLock held(lock_);
    md5s_.push_back(codec_test::Md5Hex(nv12.data(), nv12.size()));
    times_.push_back(now);
  }
  void GotVideoSize() override { ++video_sizes_; }
  void SeekDone() override {}

  std::vector<std::string> md5s() {
    base::AutoLock held(lock_);
    return md5s_;
  }
  std::vector<MFTIME> times() {
    base::AutoLock held(lock_);
    return times_;
  }
  int video_sizes() { return video_sizes_.load(); }

 private:
  const uint32_t width_;
  const uint32_t height_;
  SharedSection sections_[2];
  VideoMediaSink* sink_ = nullptr;
  std::atomic<int> video_sizes_{0};
  base::Lock lock_;
  std::vector<std::string> md5s_;
  std::vector<MFTIME> times_;
};

// Session events, as the media instance's callback sees them.
class SessionEvents {
 public:
  explicit SessionEvents(IMFMediaSession* session) : session_(session) {
    callback_ = new ClosureCallback([this](IMFAsyncResult* r) { OnEvent(r); });
  }
  ~SessionEvents() { callback_->Release(); }

  HRESULT Start() { return session_->BeginGetEvent(callback_, nullptr); }

  // Waits for an event of `type`; false on timeout or a failed event.
  bool WaitFor(MediaEventType type) {
    base::AutoLock held(lock_);
    const base::TimeTicks deadline = base::TimeTicks::Now() + kGenerous;
    for (;;) {
      for (const auto& e : events_) {
        if (e.first == type)
          return SUCCEEDED(e.second);
      }
      const base::TimeDelta left = deadline - base::TimeTicks::Now();
      if (stopped_ || left <= base::TimeDelta())
        return false;
      changed_.TimedWait(left);
    }
  }
  // The status of the first event of `type`; E_FAIL if none came.
  HRESULT StatusOf(MediaEventType type) {
    base::AutoLock held(lock_);
    const base::TimeTicks deadline = base::TimeTicks::Now() + kGenerous;
    for (;;) {
      for (const auto& e : events_) {
        if (e.first == type)
          return e.second;
      }
      const base::TimeDelta left = deadline - base::TimeTicks::Now();
      if (stopped_ || left <= base::TimeDelta())
        return E_FAIL;
      changed_.TimedWait(left);
    }
  }
  bool WaitUntilStopped() {
    base::AutoLock held(lock_);
    const base::TimeTicks deadline = base::TimeTicks::Now() + kGenerous;
    while (!stopped_) {
      const base::TimeDelta left = deadline - base::TimeTicks::Now();
      if (left <= base::TimeDelta())
        return false;
      changed_.TimedWait(left);
    }
    return true;
  }
  std::string Failures() {
    base::AutoLock held(lock_);
    std::string failed;
    for (const auto& e : events_) {
      if (FAILED(e.second))
        failed += std::to_string(e.first) + " ";
    }
    return failed;
  }

 private:
  void OnEvent(IMFAsyncResult* result) {
    IMFMediaEvent* event = nullptr;
    const HRESULT hr = session_->EndGetEvent(result, &event);
    base::AutoLock held(lock_);
    if (FAILED(hr)) {
      stopped_ = true;
      changed_.Broadcast();
      return;
    }
    MediaEventType type = MEUnknown;
    HRESULT status = S_OK;
    event->GetType(&type);
    event->GetStatus(&status);
    event->Release();
    events_.emplace_back(type, status);
    changed_.Broadcast();
    if (type == MESessionClosed ||
        FAILED(session_->BeginGetEvent(callback_, nullptr))) {
      stopped_ = true;
    }
  }

  IMFMediaSession* const session_;
  ClosureCallback* callback_;
  base::Lock lock_;
  base::ConditionVariable changed_{&lock_};
  std::vector<std::pair<MediaEventType, HRESULT>> events_;
  bool stopped_ = false;
};

template <typename T>
void ReleaseAndClear(T** p) {
  if (*p)
    (*p)->Release();
  *p = nullptr;
}

// Plays |file| (of MIME type |mime|) from a scripted browser through the
// platform's media session into |sink|'s stream sink until the session ends.
void PlayToEnd(const std::string& file,
               const wchar_t* mime,
               MfLibrary* library,
               VideoMediaSink* sink) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<uint8_t> resource((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
  ASSERT_FALSE(resource.empty()) << file;

  base::Thread media_thread("Media plugin thread");
  ASSERT_TRUE(media_thread.Start());
  auto source = std::make_unique<NetworkSource>(media_thread.task_runner());
  auto browser = std::make_unique<ScriptedBrowser>(&resource, source.get());
  browser->OpenStream(/*seekable=*/true, /*announce_length=*/true);
  browser->StreamSequential(0, static_cast<int64_t>(resource.size()),
                            /*stop_on_range_request=*/true);

  IMFMediaSession* session = nullptr;
  ASSERT_EQ(S_OK, library->MFCreateMediaSession(nullptr, &session));
  SessionEvents events(session);
  ASSERT_EQ(S_OK, events.Start());

  IMFSourceResolver* resolver = nullptr;
  ASSERT_EQ(S_OK, library->MFCreateSourceResolver(&resolver));
  NetworkByteStream* byte_stream = new NetworkByteStream(source.get(), library);
  byte_stream->SetString(MF_BYTESTREAM_CONTENT_TYPE, mime);
  MF_OBJECT_TYPE object_type = MF_OBJECT_INVALID;
  IUnknown* object = nullptr;
  ASSERT_EQ(S_OK, resolver->CreateObjectFromByteStream(
                      byte_stream, L"http://media.test/clip", 0x10011, nullptr,
                      &object_type, &object));
  ASSERT_EQ(MF_OBJECT_MEDIASOURCE, object_type);
  IMFMediaSource* media_source = nullptr;
  ASSERT_EQ(S_OK,
            object->QueryInterface(IID_IMFMediaSource,
                                   reinterpret_cast<void**>(&media_source)));
  object->Release();
  resolver->Release();

  // Source stream -> the video sink's stream 0, as the media instance builds
  // its video branch.
  IMFTopology* topology = nullptr;
  ASSERT_EQ(S_OK, library->MFCreateTopology(&topology));
  IMFPresentationDescriptor* presentation = nullptr;
  ASSERT_EQ(S_OK, media_source->CreatePresentationDescriptor(&presentation));
  DWORD count = 0;
  ASSERT_EQ(S_OK, presentation->GetStreamDescriptorCount(&count));
  int video_branches = 0;
  for (DWORD i = 0; i < count; ++i) {
    BOOL selected = FALSE;
    IMFStreamDescriptor* descriptor = nullptr;
    ASSERT_EQ(S_OK, presentation->GetStreamDescriptorByIndex(i, &selected,
                                                             &descriptor));
    IMFMediaTypeHandler* handler = nullptr;
    GUID major = GUID_NULL;
    descriptor->GetMediaTypeHandler(&handler);
    handler->GetMajorType(&major);
    handler->Release();
    if (selected && major == MFMediaType_Video) {
      IMFTopologyNode* source_node = nullptr;
      IMFTopologyNode* output_node = nullptr;
      IMFStreamSink* stream_sink = nullptr;
      ASSERT_EQ(S_OK, library->MFCreateTopologyNode(
                          MF_TOPOLOGY_SOURCESTREAM_NODE, &source_node));
      source_node->SetUnknown(MF_TOPONODE_SOURCE, media_source);
      source_node->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR,
                              presentation);
      source_node->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, descriptor);
      ASSERT_EQ(S_OK, library->MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE,
                                                    &output_node));
      ASSERT_EQ(S_OK, sink->GetStreamSinkByIndex(0, &stream_sink));
      ASSERT_EQ(S_OK, output_node->SetObject(stream_sink));
      ASSERT_EQ(S_OK, topology->AddNode(source_node));
      ASSERT_EQ(S_OK, topology->AddNode(output_node));
      ASSERT_EQ(S_OK, source_node->ConnectOutput(0, output_node, 0));
      stream_sink->Release();
      output_node->Release();
      source_node->Release();
      ++video_branches;
    }
    descriptor->Release();
  }
  presentation->Release();
  ASSERT_EQ(1, video_branches);

  ASSERT_EQ(S_OK,
            session->SetTopology(MFSESSION_SETTOPOLOGY_IMMEDIATE, topology));
  ASSERT_TRUE(events.WaitFor(MESessionTopologyStatus)) << events.Failures();
  PROPVARIANT start;
  PropVariantInit(&start);
  start.vt = VT_I8;
  start.hVal.QuadPart = 0;
  ASSERT_EQ(S_OK, session->Start(nullptr, &start));
  ASSERT_TRUE(events.WaitFor(MESessionStarted)) << events.Failures();
  ASSERT_TRUE(events.WaitFor(MESessionEnded)) << events.Failures();
  EXPECT_EQ("", events.Failures());
  // The session stopped by itself: a pause that comes now is refused, as
  // the platform's session refuses it.
  ASSERT_EQ(S_OK, session->Pause());
  EXPECT_EQ(MF_E_SESSION_PAUSEWHILESTOPPED, events.StatusOf(MESessionPaused));

  ASSERT_EQ(S_OK, session->Close());
  EXPECT_TRUE(events.WaitUntilStopped());
  media_source->Shutdown();
  session->Shutdown();
  sink->Shutdown();
  byte_stream->Detach();
  ReleaseAndClear(&topology);
  ReleaseAndClear(&media_source);
  ReleaseAndClear(&session);
  ReleaseAndClear(&byte_stream);
  browser.reset();
  source.reset();
  media_thread.Stop();
}

// Both modules keep process-wide state that must outlive this library's
// unload, as it does on the real system.
void PinModules() {
  PinnedMfplat();
  static HMODULE pinned_mf = LoadLibraryW(L"mf.dll");
  ASSERT_NE(nullptr, pinned_mf);
}

TEST(MfPipelineTest, EveryFrameOfAnMp4ReachesTheSurfaceInOrderAndOnTime) {
  const std::vector<ReferenceFrame> reference = ReferenceDecode(kFixture);
  ASSERT_EQ(50u, reference.size()) << "ffmpeg reference decode of " << kFixture;

  PinModules();
  MfLibrary library;
  ASSERT_TRUE(library.IsAvailable());
  ASSERT_EQ(S_OK, library.MFStartup(0x00010070, 1));
  FrameRecorder recorder(320, 240);
  VideoMediaSink* sink = new VideoMediaSink(&recorder, &library);
  recorder.SetSink(sink);
  ASSERT_EQ(S_OK, sink->Prepare());
  recorder.Attach(sink->GetStreamSink());
  PlayToEnd(kFixture, L"video/mp4", &library, sink);
  ASSERT_FALSE(HasFatalFailure());

  // Every frame, in presentation order, bit for bit the reference decode,
  // none written before its presentation time.
  const std::vector<std::string> md5s = recorder.md5s();
  const std::vector<MFTIME> times = recorder.times();
  EXPECT_EQ(1, recorder.video_sizes());
  ASSERT_EQ(reference.size(), md5s.size());
  for (size_t i = 0; i < reference.size(); ++i) {
    EXPECT_EQ(reference[i].md5, md5s[i]) << "frame " << i;
    EXPECT_GE(times[i], reference[i].time) << "frame " << i;
  }
  ReleaseAndClear(&sink);
  EXPECT_EQ(S_OK, library.MFShutdown());
}

// Picture content as 8 x 8 block averages of each plane (or of B, G and R),
// which survive two scalers' differences but not a misread frame.
std::vector<float> BlockMeans(const uint8_t* plane,
                              size_t pitch,
                              int width,
                              int height,
                              int step,
                              int block) {
  std::vector<float> means;
  for (int by = 0; by + block <= height; by += block) {
    for (int bx = 0; bx + block <= width; bx += block) {
      uint32_t sum = 0;
      for (int y = by; y < by + block; ++y) {
        for (int x = bx; x < bx + block; ++x)
          sum += plane[y * pitch + size_t(x) * step];
      }
      means.push_back(float(sum) / float(block * block));
    }
  }
  return means;
}

// Block averages of a whole picture: Y, U, V planes (NV12, tightly packed)
// or B, G, R of a bitmap.
std::vector<float> Nv12Blocks(const uint8_t* nv12, int w, int h) {
  std::vector<float> all = BlockMeans(nv12, w, w, h, 1, 8);
  const uint8_t* uv = nv12 + size_t(w) * h;
  for (int c = 0; c < 2; ++c) {
    const std::vector<float> m = BlockMeans(uv + c, w, w / 2, h / 2, 2, 4);
    all.insert(all.end(), m.begin(), m.end());
  }
  return all;
}

std::vector<float> BgraBlocks(const uint8_t* bgra, int w, int h) {
  std::vector<float> all;
  for (int c = 0; c < 3; ++c) {
    const std::vector<float> m =
        BlockMeans(bgra + c, size_t(w) * 4, w, h, 4, 8);
    all.insert(all.end(), m.begin(), m.end());
  }
  return all;
}

// The ffmpeg command's decode of |file|, each picture fitted into w x h as
// the surface does (shape kept, centred, black bars), as NV12 pictures.
std::vector<std::vector<uint8_t>> ReferencePictures(const std::string& file,
                                                    int w,
                                                    int h) {
  const std::string fit =
      "scale=" + std::to_string(w) + ":" + std::to_string(h) +
      ":force_original_aspect_ratio=decrease:flags=bilinear,pad=" +
      std::to_string(w) + ":" + std::to_string(h) + ":(ow-iw)/2:(oh-ih)/2";
  std::string raw;
  if (!RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i",
                   file, "-vf", fit, "-pix_fmt", "nv12", "-f", "rawvideo", "-"},
                  &raw)) {
    return {};
  }
  const size_t size = size_t(w) * h * 3 / 2;
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t at = 0; at + size <= raw.size(); at += size)
    pictures.emplace_back(raw.begin() + at, raw.begin() + at + size);
  return pictures;
}

// The media instance's side of the surface, recording the block averages of
// every picture presented: read back from the shared buffer just filled, or
// from the painted bitmap.
class PictureRecorder : public FrameListener {
 public:
  PictureRecorder(int width, int height, bool shared)
      : width_(width), height_(height), shared_(shared) {
    if (shared) {
      sections_[0] = MakeSection(width, height);
      sections_[1] = MakeSection(width, height);
    }
  }
  ~PictureRecorder() override {
    for (SharedSection& s : sections_) {
      if (s.view)
        UnmapViewOfFile(s.view);
    }
  }

  void Attach(FrameSurface* surface) {
    surface_ = surface;
    if (!shared_)
      return;
    HANDLE copies[2];
    for (int i = 0; i < 2; ++i) {
      DuplicateHandle(GetCurrentProcess(), sections_[i].handle,
                      GetCurrentProcess(), &copies[i], 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      CloseHandle(sections_[i].handle);
    }
    surface->AttachBuffers(copies[0], copies[1]);
  }

  // Called inside the surface's frame write, so the picture is complete.
  void RequestBrowserRepaint(const NPRect& rect, int32_t index, bool) override {
    std::vector<float> blocks;
    if (shared_) {
      const uint8_t* section = sections_[index & 1].view;
      const auto* header = reinterpret_cast<const SharedFrameHeader*>(section);
      const size_t luma = size_t(width_) * height_;
      std::vector<uint8_t> nv12(luma * 3 / 2);
      memcpy(nv12.data(), section + header->y_offset, luma);
      for (size_t i = 0; i < luma / 4; ++i) {
        nv12[luma + 2 * i] = section[header->u_offset + i];
        nv12[luma + 2 * i + 1] = section[header->v_offset + i];
      }
      blocks = Nv12Blocks(nv12.data(), width_, height_);
    } else if (const uint8_t* pixels = surface_->LocalPixels()) {
      blocks = BgraBlocks(pixels, width_, height_);
    }
    base::AutoLock held(lock_);
    pictures_.push_back(std::move(blocks));
  }
  void GotVideoSize() override {}
  void SeekDone() override {}

  std::vector<std::vector<float>> pictures() {
    base::AutoLock held(lock_);
    return pictures_;
  }

 private:
  const int width_;
  const int height_;
  const bool shared_;
  SharedSection sections_[2];
  FrameSurface* surface_ = nullptr;
  base::Lock lock_;
  std::vector<std::vector<float>> pictures_;
};

struct SizeChangeClip {
  const char* name;
  const wchar_t* mime;
  int width, height;  // of the first picture: the surface's for good
  size_t frames;
};

void PrintTo(const SizeChangeClip& clip, std::ostream* os) {
  *os << clip.name;
}

class MfPipelineSizeChangeTest
    : public ::testing::TestWithParam<std::tuple<SizeChangeClip, bool>> {};

// A clip whose picture size changes mid-stream: the decoder's new size
// reaches the sink as a new media type, and every picture presented, in
// shared buffers or painted, is the current frame whole, fitted into the
// first size.
TEST_P(MfPipelineSizeChangeTest, EveryPictureIsTheCurrentFrameFitted) {
  const SizeChangeClip& clip = std::get<0>(GetParam());
  const bool shared = std::get<1>(GetParam());
  const std::string file = std::string(NPM_FIXTURE_DIR "/") + clip.name;
  const std::vector<std::vector<uint8_t>> reference =
      ReferencePictures(file, clip.width, clip.height);
  ASSERT_EQ(clip.frames, reference.size()) << "ffmpeg decode of " << file;

  PinModules();
  MfLibrary library;
  ASSERT_TRUE(library.IsAvailable());
  ASSERT_EQ(S_OK, library.MFStartup(0x00010070, 1));
  PictureRecorder recorder(clip.width, clip.height, shared);
  VideoMediaSink* sink = new VideoMediaSink(&recorder, &library);
  ASSERT_EQ(S_OK, sink->Prepare());
  VideoStreamSink* surface = sink->GetStreamSink();
  surface->AddRef();
  recorder.Attach(surface);
  PlayToEnd(file, clip.mime, &library, sink);
  ASSERT_FALSE(HasFatalFailure());
  // The browser's view of the video keeps the first size.
  int32_t width = 0;
  int32_t height = 0;
  surface->GetSize(&width, &height);
  EXPECT_EQ(clip.width, width);
  EXPECT_EQ(clip.height, height);
  surface->Release();
  ReleaseAndClear(&sink);
  EXPECT_EQ(S_OK, library.MFShutdown());

  const std::vector<std::vector<float>> pictures = recorder.pictures();
  ASSERT_EQ(reference.size(), pictures.size());
  for (size_t i = 0; i < pictures.size(); ++i) {
    std::vector<float> want;
    if (shared) {
      want = Nv12Blocks(reference[i].data(), clip.width, clip.height);
    } else {
      std::vector<uint8_t> bgra(size_t(clip.width) * clip.height * 4);
      const uint8_t* y = reference[i].data();
      ConvertNv12ToBgra(y, clip.width, y + size_t(clip.width) * clip.height,
                        clip.width, bgra.data(), clip.width * 4, clip.width,
                        clip.height);
      want = BgraBlocks(bgra.data(), clip.width, clip.height);
    }
    ASSERT_EQ(want.size(), pictures[i].size());
    double total = 0;
    float worst = 0;
    for (size_t b = 0; b < want.size(); ++b) {
      const float d = std::fabs(want[b] - pictures[i][b]);
      total += d;
      worst = std::max(worst, d);
    }
    EXPECT_LE(total / want.size(), 4.0) << "frame " << i;
    EXPECT_LE(worst, 40.0f) << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Clips,
    MfPipelineSizeChangeTest,
    ::testing::Combine(
        ::testing::Values(
            SizeChangeClip{"size_up_down.mp4", L"video/mp4", 320, 240, 36},
            SizeChangeClip{"size_down.mp4", L"video/mp4", 1280, 720, 24},
            SizeChangeClip{"size_up.webm", L"video/webm", 320, 240, 24}),
        ::testing::Bool()),
    [](const auto& info) {
      std::string name = std::get<0>(info.param).name;
      for (char& c : name) {
        if (c == '.')
          c = '_';
      }
      return name + (std::get<1>(info.param) ? "_shared" : "_painted");
    });

// The ffmpeg command's decode of |file| as NV12 pictures, each converted to
// B, G, R, A with the plug-in's own conversion and hashed.
std::vector<std::string> ReferenceBgraMd5s(const std::string& file,
                                           int w,
                                           int h) {
  std::string raw;
  if (!RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i",
                   file, "-fps_mode", "passthrough", "-pix_fmt", "nv12", "-f",
                   "rawvideo", "-"},
                  &raw)) {
    return {};
  }
  const size_t chroma_pitch = 2 * size_t((w + 1) / 2);
  const size_t size = size_t(w) * h + chroma_pitch * ((h + 1) / 2);
  std::vector<uint8_t> bgra(size_t(w) * h * 4);
  std::vector<std::string> md5s;
  for (size_t at = 0; at + size <= raw.size(); at += size) {
    const uint8_t* y = reinterpret_cast<const uint8_t*>(raw.data()) + at;
    ConvertNv12ToBgra(y, w, y + size_t(w) * h, chroma_pitch, bgra.data(), w * 4,
                      w, h);
    md5s.push_back(codec_test::Md5Hex(bgra.data(), bgra.size()));
  }
  return md5s;
}

// The media instance's side of the surface, hashing every picture presented
// exactly: read back from the shared buffer just filled and put together as
// NV12 again (the layout framemd5 hashes), or the painted bitmap's pixels.
// Sections are laid out for odd sizes too: chroma planes of (w + 1) / 2 x
// (h + 1) / 2.
class ExactRecorder : public FrameListener {
 public:
  ExactRecorder(int width, int height, bool shared)
      : width_(width), height_(height), shared_(shared) {
    if (!shared)
      return;
    const uint32_t luma = uint32_t(width) * height;
    const uint32_t chroma_width = (width + 1) / 2;
    const uint32_t chroma_rows = (height + 1) / 2;
    const uint32_t chroma = chroma_width * chroma_rows;
    for (SharedSection& section : sections_) {
      section.handle =
          CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                             kPlaneStart + luma + 2 * chroma, nullptr);
      section.view = static_cast<uint8_t*>(
          MapViewOfFile(section.handle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
      auto* header = reinterpret_cast<SharedFrameHeader*>(section.view);
      header->luma_pitch = width;
      header->chroma_width = chroma_width;
      header->chroma_rows = chroma_rows;
      header->browser_process_id = GetCurrentProcessId();
      header->y_offset = kPlaneStart;
      header->u_offset = kPlaneStart + luma;
      header->v_offset = kPlaneStart + luma + chroma;
    }
  }
  ~ExactRecorder() override {
    for (SharedSection& s : sections_) {
      if (s.view)
        UnmapViewOfFile(s.view);
    }
  }

  void Attach(FrameSurface* surface) {
    surface_ = surface;
    if (!shared_)
      return;
    HANDLE copies[2];
    for (int i = 0; i < 2; ++i) {
      DuplicateHandle(GetCurrentProcess(), sections_[i].handle,
                      GetCurrentProcess(), &copies[i], 0, FALSE,
                      DUPLICATE_SAME_ACCESS);
      CloseHandle(sections_[i].handle);
    }
    surface->AttachBuffers(copies[0], copies[1]);
  }

  // Called inside the surface's frame write, so the picture is complete.
  void RequestBrowserRepaint(const NPRect& rect, int32_t index, bool) override {
    std::string md5;
    if (shared_) {
      const uint8_t* section = sections_[index & 1].view;
      const auto* header = reinterpret_cast<const SharedFrameHeader*>(section);
      const size_t luma = size_t(width_) * height_;
      const size_t chroma_width = header->chroma_width;
      const size_t chroma = chroma_width * header->chroma_rows;
      std::vector<uint8_t> nv12(luma + 2 * chroma);
      memcpy(nv12.data(), section + header->y_offset, luma);
      for (size_t i = 0; i < chroma; ++i) {
        nv12[luma + 2 * i] = section[header->u_offset + i];
        nv12[luma + 2 * i + 1] = section[header->v_offset + i];
      }
      md5 = codec_test::Md5Hex(nv12.data(), nv12.size());
    } else if (const uint8_t* pixels = surface_->LocalPixels()) {
      md5 = codec_test::Md5Hex(pixels, size_t(width_) * height_ * 4);
    }
    base::AutoLock held(lock_);
    md5s_.push_back(md5);
  }
  void GotVideoSize() override {}
  void SeekDone() override {}

  std::vector<std::string> md5s() {
    base::AutoLock held(lock_);
    return md5s_;
  }

 private:
  const int width_;
  const int height_;
  const bool shared_;
  SharedSection sections_[2] = {};
  FrameSurface* surface_ = nullptr;
  base::Lock lock_;
  std::vector<std::string> md5s_;
};

// Chooses how the stand-in's decoders pack their frames while it lives, and
// goes back to the platform's padded frames afterwards.
class ScopedVideoPacking {
 public:
  explicit ScopedVideoPacking(bool tight) {
    HMODULE mf = LoadLibraryW(L"mf.dll");
    EXPECT_NE(nullptr, mf);
    if (mf) {
      set_ = reinterpret_cast<MFTestSetTightVideoFramesFunc>(
          reinterpret_cast<void (*)()>(
              GetProcAddress(mf, MF_TEST_SET_TIGHT_VIDEO_FRAMES_NAME)));
    }
    EXPECT_NE(nullptr, set_);
    if (set_) {
      EXPECT_EQ(S_OK, set_(tight ? TRUE : FALSE));
    }
  }
  ~ScopedVideoPacking() {
    if (set_)
      set_(FALSE);
  }
  ScopedVideoPacking(const ScopedVideoPacking&) = delete;
  ScopedVideoPacking& operator=(const ScopedVideoPacking&) = delete;

 private:
  MFTestSetTightVideoFramesFunc set_ = nullptr;
};

struct ExactClip {
  const char* name;
  const wchar_t* mime;
  int width, height;
};

void PrintTo(const ExactClip& clip, std::ostream* os) {
  *os << clip.name;
}

class MfPipelineExactTest
    : public ::testing::TestWithParam<std::tuple<ExactClip, bool, bool>> {};

// Decoders hand out frames taller and wider than the picture (coded
// macroblock rows, aligned pitches, libvpx's borders), described by the
// frame size, the display aperture and the buffer's pitch. Whatever the
// padding, the browser gets the visible picture: its size, and every frame
// bit for bit the ffmpeg command's decode, in shared buffers or painted.
TEST_P(MfPipelineExactTest, EveryFrameIsTheVisiblePictureExactly) {
  const ExactClip& clip = std::get<0>(GetParam());
  const bool shared = std::get<1>(GetParam());
  const bool tight = std::get<2>(GetParam());
  const std::string file = std::string(NPM_FIXTURE_DIR "/") + clip.name;
  std::vector<std::string> reference;
  if (shared) {
    for (const ReferenceFrame& frame : ReferenceDecode(file))
      reference.push_back(frame.md5);
  } else {
    reference = ReferenceBgraMd5s(file, clip.width, clip.height);
  }
  ASSERT_EQ(25u, reference.size()) << "ffmpeg decode of " << file;

  PinModules();
  ScopedVideoPacking packing(tight);
  MfLibrary library;
  ASSERT_TRUE(library.IsAvailable());
  ASSERT_EQ(S_OK, library.MFStartup(0x00010070, 1));
  ExactRecorder recorder(clip.width, clip.height, shared);
  VideoMediaSink* sink = new VideoMediaSink(&recorder, &library);
  ASSERT_EQ(S_OK, sink->Prepare());
  VideoStreamSink* surface = sink->GetStreamSink();
  surface->AddRef();
  recorder.Attach(surface);
  PlayToEnd(file, clip.mime, &library, sink);
  ASSERT_FALSE(HasFatalFailure());
  int32_t width = 0;
  int32_t height = 0;
  surface->GetSize(&width, &height);
  EXPECT_EQ(clip.width, width);
  EXPECT_EQ(clip.height, height);
  surface->Release();
  ReleaseAndClear(&sink);
  EXPECT_EQ(S_OK, library.MFShutdown());

  const std::vector<std::string> md5s = recorder.md5s();
  ASSERT_EQ(reference.size(), md5s.size());
  int wrong = 0;
  for (size_t i = 0; i < md5s.size(); ++i) {
    if (md5s[i] != reference[i] && ++wrong <= 3) {
      ADD_FAILURE() << "frame " << i << " differs";
    }
  }
  EXPECT_EQ(0, wrong);
}

INSTANTIATE_TEST_SUITE_P(
    Clips,
    MfPipelineExactTest,
    ::testing::Combine(
        ::testing::Values(ExactClip{"h264_1080p.mp4", L"video/mp4", 1920, 1080},
                          ExactClip{"h264_720p.mp4", L"video/mp4", 1280, 720},
                          ExactClip{"h264_854x480.mp4", L"video/mp4", 854, 480},
                          ExactClip{"vp9_321x241.webm", L"video/webm", 321,
                                    241}),
        ::testing::Bool(),
        ::testing::Bool()),
    [](const auto& info) {
      std::string name = std::get<0>(info.param).name;
      for (char& c : name) {
        if (c == '.')
          c = '_';
      }
      return name + (std::get<1>(info.param) ? "_shared" : "_painted") +
             (std::get<2>(info.param) ? "_tight" : "_padded");
    });

}  // namespace
}  // namespace media_plugin
