// The DirectShow back end below the media instance, end to end: an H.264
// MP4 served by a scripted browser into a NetworkSource, pulled through the
// network source filter by the platform's splitter, decoded by its video
// decoder and paced by the video renderer into the frame surface's shared
// buffers. Every frame is checked against the ffmpeg command's own decode.
#include <stdio.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/dshow/network_source_filter.h"
#include "npapi/media/dshow/video_renderer.h"
#include "npapi/media/network_source.h"
#include "platform/base/thread.h"
#include "platform/npapi/shared_frame_header.h"
#include "tests/media/dshow/dshow_test_support.h"
#include "tests/support/md5.h"
#include "tests/support/scripted_browser.h"
#if !defined(_WIN32)
#include "tests/support/run_command.h"
#endif

namespace media_plugin {
namespace {

constexpr char kFixture[] = NPM_FIXTURE_DIR "/video.mp4";
constexpr uint32_t kVideoWidth = 320;
constexpr uint32_t kVideoHeight = 240;

// The ffmpeg command's framemd5 of |file| in NV12. A Windows program cannot
// run the build machine's ffmpeg, so the build writes it there beforehand.
bool ReferenceText(const std::string& file, std::string* text) {
#if defined(_WIN32)
  (void)file;
  std::ifstream in(NPM_REFERENCE_FRAMEMD5, std::ios::binary);
  text->assign(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
  return in.good() || in.eof();
#else
  return test_support::RunCommand(
      {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", file, "-f",
       "framemd5", "-pix_fmt", "nv12", "-"},
      text);
#endif
}

struct ReferenceFrame {
  int64_t time;  // 100-ns units
  std::string md5;
};

// framemd5 lines: "stream, dts, pts, duration, size, hash", after a
// "#tb 0: num/den" line giving the time base.
std::vector<ReferenceFrame> ReferenceDecode(const std::string& file) {
  std::string text;
  if (!ReferenceText(file, &text))
    return {};
  std::vector<ReferenceFrame> frames;
  long num = 0, den = 0;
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

// The media instance's side of the surface: each frame is read back from
// the shared buffer just filled, turned into NV12 again and hashed, with the
// renderer's clock time and position when it was written.
class FrameRecorder : public FrameListener {
 public:
  FrameRecorder() {
    sections_[0] = MakeSharedSection(kVideoWidth, kVideoHeight);
    sections_[1] = MakeSharedSection(kVideoWidth, kVideoHeight);
  }
  ~FrameRecorder() override {
    for (SharedSection& s : sections_) {
      UnmapViewOfFile(s.view);
      CloseHandle(s.handle);
    }
  }
  void Attach(VideoRenderer* renderer) {
    renderer_ = renderer;
    renderer->AttachBuffers(DuplicateForSurface(sections_[0].handle),
                            DuplicateForSurface(sections_[1].handle));
  }

  // Called with the renderer's lock and the frame lock held.
  void RequestBrowserRepaint(const NPRect&, int32_t index, bool) override {
    REFERENCE_TIME now = -1;
    ComPtr<IReferenceClock> clock;
    if (SUCCEEDED(renderer_->GetSyncSource(clock.GetAddressOf())) && clock)
      clock->GetTime(&now);
    const uint8_t* section = sections_[index & 1].view;
    const auto* header = reinterpret_cast<const SharedFrameHeader*>(section);
    const uint32_t luma = kVideoWidth * kVideoHeight;
    const uint32_t chroma = luma / 4;
    std::vector<uint8_t> nv12(luma + 2 * chroma);
    memcpy(nv12.data(), section + header->y_offset, luma);
    for (uint32_t i = 0; i < chroma; ++i) {
      nv12[luma + 2 * i] = section[header->u_offset + i];
      nv12[luma + 2 * i + 1] = section[header->v_offset + i];
    }
    base::AutoLock hold(lock_);
    md5s_.push_back(codec_test::Md5Hex(nv12.data(), nv12.size()));
    clock_times_.push_back(now);
  }
  void GotVideoSize() override { ++video_sizes_; }
  void SeekDone() override {}

  std::vector<std::string> md5s() {
    base::AutoLock hold(lock_);
    return md5s_;
  }
  std::vector<REFERENCE_TIME> clock_times() {
    base::AutoLock hold(lock_);
    return clock_times_;
  }
  int video_sizes() const { return video_sizes_.load(); }

 private:
  SharedSection sections_[2];
  VideoRenderer* renderer_ = nullptr;
  std::atomic<int> video_sizes_{0};
  base::Lock lock_;
  std::vector<std::string> md5s_ GUARDED_BY(lock_);
  std::vector<REFERENCE_TIME> clock_times_ GUARDED_BY(lock_);
};

class DShowPipelineTest : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    reference_ = ReferenceDecode(kFixture);
    ASSERT_EQ(50u, reference_.size())
        << "ffmpeg reference decode of " << kFixture;
  }

  // Plays the fixture through the whole graph to its end.
  void PlayToTheEnd() {
    std::ifstream in(kFixture, std::ios::binary);
    const std::vector<uint8_t> resource((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
    ASSERT_FALSE(resource.empty());

    base::Thread media_thread("Media plugin thread");
    ASSERT_TRUE(media_thread.Start());
    auto source = std::make_unique<NetworkSource>(media_thread.task_runner());
    auto browser = std::make_unique<ScriptedBrowser>(&resource, source.get());
    browser->OpenStream(/*seekable=*/true, /*announce_length=*/true);
    browser->StreamSequential(0, static_cast<int64_t>(resource.size()),
                              /*stop_on_range_request=*/true);

    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IGraphBuilder,
                               reinterpret_cast<void**>(graph.GetAddressOf())));
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ASSERT_EQ(S_OK, graph.As(&control));
    ASSERT_EQ(S_OK, graph.As(&events));

    FrameRecorder recorder;
    ComPtr<VideoRenderer> renderer(new VideoRenderer(&recorder));
    recorder.Attach(renderer.Get());
    ComPtr<NetworkSourceFilter> source_filter(
        new NetworkSourceFilter(source.get()));
    ASSERT_EQ(S_OK, graph->AddFilter(renderer.Get(), L"Video Mixing Renderer"));
    ASSERT_EQ(S_OK,
              graph->AddFilter(source_filter.Get(), L"Network Source Filter"));

    // Intelligent connect puts the splitter and the H.264 decoder between.
    ASSERT_EQ(S_OK,
              graph->Connect(source_filter->GetPin(0), renderer->GetPin(0)));
    EXPECT_EQ(1, recorder.video_sizes());
    int32_t width = 0, height = 0;
    renderer->GetSize(&width, &height);
    EXPECT_EQ(static_cast<int32_t>(kVideoWidth), width);
    EXPECT_EQ(static_cast<int32_t>(kVideoHeight), height);
    // Seeking questions are answered upstream.
    ComPtr<IMediaSeeking> seeking;
    ASSERT_EQ(S_OK, renderer->QueryInterface(
                        IID_IMediaSeeking,
                        reinterpret_cast<void**>(seeking.GetAddressOf())));
    LONGLONG duration = 0;
    EXPECT_EQ(S_OK, seeking->GetDuration(&duration));
    EXPECT_NEAR(2.0, duration / 1e7, 0.1);

    // The graph runs on a system clock the test reads too: the run starts no
    // earlier than the clock's time just before Run.
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(S_OK,
              CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IReferenceClock,
                               reinterpret_cast<void**>(clock.GetAddressOf())));
    ComPtr<IMediaFilter> graph_filter;
    ASSERT_EQ(S_OK, graph.As(&graph_filter));
    ASSERT_EQ(S_OK, graph_filter->SetSyncSource(clock.Get()));
    ASSERT_EQ(S_OK, clock->GetTime(&before_run_));
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    LONG code = 0;
    EXPECT_EQ(S_OK, events->WaitForCompletion(120000, &code));
    EXPECT_EQ(EC_COMPLETE, code);
    EXPECT_EQ(S_OK, control->Stop());
    md5s_ = recorder.md5s();
    times_ = recorder.clock_times();
    last_position_ = renderer->LastPosition();

    seeking.Reset();
    graph_filter.Reset();
    events.Reset();
    control.Reset();
    graph.Reset();
    renderer.Reset();
    source_filter.Reset();
    browser.reset();
    source.reset();
    media_thread.Stop();
  }

  std::vector<ReferenceFrame> reference_;
  std::vector<std::string> md5s_;
  std::vector<REFERENCE_TIME> times_;
  REFERENCE_TIME before_run_ = 0;
  REFERENCE_TIME last_position_ = -1;
};

#if defined(_WIN32)
// The fixture's H.264 has two frames of reordering delay, and its edit list
// starts the presentation that far into the track.
constexpr REFERENCE_TIME kEditListStart = 2 * 400000;
#endif

TEST_F(DShowPipelineTest, EveryFrameOfAnMp4ReachesTheSurfaceInOrderAndPaced) {
  ASSERT_NO_FATAL_FAILURE(PlayToTheEnd());
#if defined(_WIN32)
  // Wine's splitter stamps samples in track time (see the gap below).
  const REFERENCE_TIME stamped_late = kEditListStart;
#else
  const REFERENCE_TIME stamped_late = 0;
#endif
  // Every frame once, in order, bit for bit the reference.
  ASSERT_EQ(reference_.size(), md5s_.size());
  for (size_t i = 0; i < reference_.size(); ++i)
    EXPECT_EQ(reference_[i].md5, md5s_[i]) << "frame " << i;
  // Paced on the clock: no frame is shown before its time. (Late ones are
  // shown at once, so under load there is no bound the other way.)
  // The first frame is shown as it arrives, as the run's preroll.
  for (size_t i = 1; i < reference_.size(); ++i) {
    EXPECT_GE(times_[i] - before_run_, reference_[i].time + stamped_late)
        << "frame " << i;
  }
#if !defined(_WIN32)
  EXPECT_EQ(reference_.back().time, last_position_);
#endif
}

#if defined(_WIN32)
// Wine's GStreamer splitter ignores the MP4 edit list: every sample is
// stamped in the track's own time, two frames later than the presentation
// the file describes, so the renderer's position runs 80 ms ahead. Asserted
// as Wine does it, so that a Wine that mends it shows here.
TEST_F(DShowPipelineTest, WineGap_TheSplitterIgnoresTheMp4EditList) {
  ASSERT_NO_FATAL_FAILURE(PlayToTheEnd());
  EXPECT_EQ(reference_.back().time + kEditListStart, last_position_);
}
#endif

}  // namespace
}  // namespace media_plugin
