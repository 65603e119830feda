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

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/frame_listener.h"
#include "npapi/media/network_source.h"
#include "platform/npapi/shared_frame_header.h"
#include "npapi/media/wmf/mf_library.h"
#include "npapi/media/wmf/network_byte_stream.h"
#include "npapi/media/wmf/video_media_sink.h"
#include "npapi/media/wmf/video_stream_sink.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/thread.h"
#include "tests/codec/md5.h"
#include "tests/media/scripted_browser.h"
#include "tests/media/wmf/mf_test_support.h"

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
bool RunCommand(const std::vector<std::string>& args, std::string* out) {
  int fds[2];
  if (pipe(fds) != 0)
    return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<char*> argv;
  for (const std::string& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned =
      posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return false;
  }
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0)
    out->append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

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

  void RequestBrowserRepaint(const NPRect& rect, int32_t index) override {
    MFTIME now = -1;
    if (IMFPresentationClock* clock = sink_->CurrentClock()) {
      clock->GetTime(&now);
      clock->Release();
    }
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

TEST(MfPipelineTest, EveryFrameOfAnMp4ReachesTheSurfaceInOrderAndOnTime) {
  const std::vector<ReferenceFrame> reference = ReferenceDecode(kFixture);
  ASSERT_EQ(50u, reference.size()) << "ffmpeg reference decode of " << kFixture;

  std::ifstream in(kFixture, std::ios::binary);
  const std::vector<uint8_t> resource((std::istreambuf_iterator<char>(in)),
                                      std::istreambuf_iterator<char>());
  ASSERT_FALSE(resource.empty());

  // Both modules keep process-wide state that must outlive this library's
  // unload, as it does on the real system.
  PinnedMfplat();
  static HMODULE pinned_mf = LoadLibraryW(L"mf.dll");
  ASSERT_NE(nullptr, pinned_mf);
  MfLibrary library;
  ASSERT_TRUE(library.IsAvailable());
  ASSERT_EQ(S_OK, library.MFStartup(0x00010070, 1));

  base::Thread media_thread("Media plugin thread");
  ASSERT_TRUE(media_thread.Start());
  auto source = std::make_unique<NetworkSource>(media_thread.task_runner());
  auto browser = std::make_unique<ScriptedBrowser>(&resource, source.get());
  browser->OpenStream(/*seekable=*/true, /*announce_length=*/true);
  browser->StreamSequential(0, static_cast<int64_t>(resource.size()),
                            /*stop_on_range_request=*/true);

  FrameRecorder recorder(320, 240);
  VideoMediaSink* sink = new VideoMediaSink(&recorder, &library);
  sink->AddRef();
  recorder.SetSink(sink);
  ASSERT_EQ(S_OK, sink->Prepare());
  recorder.Attach(sink->GetStreamSink());

  IMFMediaSession* session = nullptr;
  ASSERT_EQ(S_OK, library.MFCreateMediaSession(nullptr, &session));
  SessionEvents events(session);
  ASSERT_EQ(S_OK, events.Start());

  IMFSourceResolver* resolver = nullptr;
  ASSERT_EQ(S_OK, library.MFCreateSourceResolver(&resolver));
  NetworkByteStream* byte_stream =
      new NetworkByteStream(source.get(), &library);
  byte_stream->AddRef();
  byte_stream->SetString(MF_BYTESTREAM_CONTENT_TYPE, L"video/mp4");
  MF_OBJECT_TYPE object_type = MF_OBJECT_INVALID;
  IUnknown* object = nullptr;
  ASSERT_EQ(S_OK, resolver->CreateObjectFromByteStream(
                      byte_stream, L"http://media.test/video.mp4", 0x10011,
                      nullptr, &object_type, &object));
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
  ASSERT_EQ(S_OK, library.MFCreateTopology(&topology));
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
      ASSERT_EQ(S_OK, library.MFCreateTopologyNode(
                          MF_TOPOLOGY_SOURCESTREAM_NODE, &source_node));
      source_node->SetUnknown(MF_TOPONODE_SOURCE, media_source);
      source_node->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR,
                              presentation);
      source_node->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, descriptor);
      ASSERT_EQ(S_OK, library.MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE,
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
  ReleaseAndClear(&sink);
  EXPECT_EQ(S_OK, library.MFShutdown());
  browser.reset();
  source.reset();
  media_thread.Stop();
}

}  // namespace
}  // namespace media_plugin
