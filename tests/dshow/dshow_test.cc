// The DirectShow stand-in as the plug-in uses it: a graph of the tests' own
// pull source and NV12 renderer, with the splitter and decoders supplied by
// intelligent connect, and the audio renderer capturing into a WAV file.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"
#include "tests/dshow/test_filters.h"
#include "tests/support/thread_wakeups.h"
#include "tests/support/wav_reader.h"

namespace dshow_test {
namespace {

constexpr REFERENCE_TIME kMs = 10000;
constexpr REFERENCE_TIME kFrame = 400000;  // the fixtures' 25 frames/s

std::string FixturePath(const std::string& name) {
  return std::string(NPM_FIXTURE_DIR) + "/" + name;
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Frame hashes of the ffmpeg command's own NV12 decode, in output order.
std::vector<std::string> FfmpegFrameMd5(const std::string& path) {
  std::string cmd = "ffmpeg -nostdin -v error -threads 1 -i '" + path +
                    "' -map 0:v:0 -fps_mode passthrough -pix_fmt nv12 "
                    "-f framemd5 - 2>/dev/null";
  std::vector<std::string> hashes;
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe)
    return hashes;
  char line[512];
  while (fgets(line, sizeof(line), pipe)) {
    if (line[0] == '#')
      continue;
    std::string s(line);
    size_t comma = s.find_last_of(',');
    if (comma == std::string::npos)
      continue;
    std::string hash = s.substr(comma + 1);
    hash.erase(0, hash.find_first_not_of(" \t"));
    hash.erase(hash.find_last_not_of(" \t\r\n") + 1);
    hashes.push_back(hash);
  }
  pclose(pipe);
  return hashes;
}

int CountDir(const char* path) {
  int n = 0;
  DIR* d = opendir(path);
  if (!d)
    return -1;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.')
      ++n;
  }
  closedir(d);
  return n;
}

int CountMappings(const char* what) {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  int n = 0;
  while (std::getline(maps, line))
    n += line.find(what) != std::string::npos;
  return n;
}

template <typename T>
HRESULT Create(REFCLSID clsid, ComPtr<T>* out) {
  return CoCreateInstance(
      clsid, nullptr, CLSCTX_INPROC_SERVER, NpmInterfaceId<T>::value,
      reinterpret_cast<void**>(out->ReleaseAndGetAddressOf()));
}

struct Graph {
  ComPtr<IGraphBuilder> builder;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaEventEx> events;
};

Graph MakeGraph() {
  Graph g;
  EXPECT_EQ(S_OK, Create(CLSID_FilterGraph, &g.builder));
  if (g.builder) {
    EXPECT_EQ(S_OK, g.builder.As(&g.control));
    EXPECT_EQ(S_OK, g.builder.As(&g.seeking));
    EXPECT_EQ(S_OK, g.builder.As(&g.events));
  }
  return g;
}

// Reads events until |code| (true) or a time-out or EC_ERRORABORT (false;
// the code seen is left in |seen|).
bool WaitForEvent(IMediaEventEx* events,
                  LONG code,
                  int ms,
                  LONG* seen = nullptr) {
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    LONG c = 0;
    LONG_PTR p1 = 0, p2 = 0;
    if (events->GetEvent(&c, &p1, &p2, 100) != S_OK)
      continue;
    events->FreeEventParams(c, p1, p2);
    if (seen)
      *seen = c;
    if (c == code)
      return true;
    if (c == EC_ERRORABORT)
      return false;
  }
  return false;
}

std::vector<std::wstring> FilterNames(IGraphBuilder* graph) {
  std::vector<std::wstring> names;
  ComPtr<IEnumFilters> e;
  if (FAILED(graph->EnumFilters(e.GetAddressOf())))
    return names;
  for (;;) {
    ComPtr<IBaseFilter> f;
    ULONG fetched = 0;
    if (e->Next(1, f.GetAddressOf(), &fetched) != S_OK)
      break;
    FILTER_INFO info = {};
    f->QueryFilterInfo(&info);
    if (info.pGraph)
      info.pGraph->Release();
    names.push_back(info.achName);
  }
  return names;
}

ComPtr<IPin> FreeOutputPin(IGraphBuilder* graph) {
  ComPtr<IEnumFilters> e;
  graph->EnumFilters(e.GetAddressOf());
  for (;;) {
    ComPtr<IBaseFilter> f;
    if (e->Next(1, f.GetAddressOf(), nullptr) != S_OK)
      return nullptr;
    ComPtr<IEnumPins> pins;
    f->EnumPins(pins.GetAddressOf());
    for (;;) {
      ComPtr<IPin> p;
      if (pins->Next(1, p.GetAddressOf(), nullptr) != S_OK)
        break;
      PIN_DIRECTION d;
      p->QueryDirection(&d);
      ComPtr<IPin> peer;
      if (d == PINDIR_OUTPUT && p->ConnectedTo(peer.GetAddressOf()) != S_OK)
        return p;
    }
  }
}

class DShowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    setenv("NPMEDIA_AUDIO", "null", 1);
  }
  void TearDown() override { CoUninitialize(); }

  // Source and NV12 renderer connected by intelligent connect.
  void BuildVideo(const Graph& g,
                  const std::string& file,
                  bool paced,
                  ComPtr<AsyncSource>* source,
                  ComPtr<Nv12Renderer>* renderer) {
    *source = AsyncSource::FromFile(FixturePath(file));
    *renderer = com::Adopt(new Nv12Renderer(paced));
    ASSERT_EQ(S_OK, g.builder->AddFilter(source->Get(), L"Source"));
    ASSERT_EQ(S_OK, g.builder->AddFilter(renderer->Get(), L"Renderer"));
    ASSERT_EQ(S_OK, g.builder->Connect((*source)->pin(), (*renderer)->pin()));
  }
};

TEST_F(DShowTest, ClassesAreCreatedThroughTheClassRegistry) {
  struct Case {
    const CLSID* clsid;
    const IID* iid;
  };
  const Case cases[] = {
      {&CLSID_FilterGraph, &IID_IGraphBuilder},
      {&CLSID_FilterGraph, &IID_IFilterGraph2},
      {&CLSID_FilterGraph, &IID_IMediaControl},
      {&CLSID_FilterGraph, &IID_IMediaSeeking},
      {&CLSID_FilterGraph, &IID_IMediaEventEx},
      {&CLSID_FilterGraph, &IID_IMediaEventSink},
      {&CLSID_FilterGraph, &IID_IMediaFilter},
      {&CLSID_SystemClock, &IID_IReferenceClock},
      {&CLSID_MemoryAllocator, &IID_IMemAllocator},
      {&CLSID_DSoundRender, &IID_IBaseFilter},
      {&CLSID_DSoundRender, &IID_IBasicAudio},
      {&CLSID_DSoundRender, &IID_IReferenceClock},
  };
  for (const Case& c : cases) {
    ComPtr<IUnknown> object;
    EXPECT_EQ(S_OK, CoCreateInstance(
                        *c.clsid, nullptr, CLSCTX_INPROC_SERVER, *c.iid,
                        reinterpret_cast<void**>(object.GetAddressOf())));
    EXPECT_TRUE(object);
  }
  ComPtr<IUnknown> object;
  ComPtr<IUnknown> outer;
  ASSERT_EQ(S_OK, Create(CLSID_SystemClock, &outer));
  EXPECT_EQ(CLASS_E_NOAGGREGATION,
            CoCreateInstance(CLSID_FilterGraph, outer.Get(),
                             CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(object.GetAddressOf())));
  EXPECT_FALSE(object);
  // The allocator is not a filter.
  EXPECT_EQ(E_NOINTERFACE,
            CoCreateInstance(CLSID_MemoryAllocator, nullptr,
                             CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(object.GetAddressOf())));
}

TEST_F(DShowTest, AllocatorHandsOutItsBuffersAndDecommitWakesWaiters) {
  ComPtr<IMemAllocator> a;
  ASSERT_EQ(S_OK, Create(CLSID_MemoryAllocator, &a));
  ALLOCATOR_PROPERTIES want = {2, 1000, 3, 0}, got = {};
  EXPECT_EQ(VFW_E_BADALIGN, a->SetProperties(&want, &got));
  ComPtr<IMediaSample> s1, s2, s3;
  EXPECT_EQ(VFW_E_SIZENOTSET, a->Commit());
  want.cbAlign = 16;
  ASSERT_EQ(S_OK, a->SetProperties(&want, &got));
  EXPECT_EQ(2, got.cBuffers);
  EXPECT_EQ(0, got.cbBuffer % 16);
  EXPECT_GE(got.cbBuffer, 1000);
  EXPECT_EQ(VFW_E_NOT_COMMITTED,
            a->GetBuffer(s1.GetAddressOf(), nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, a->Commit());
  EXPECT_EQ(VFW_E_ALREADY_COMMITTED, a->SetProperties(&want, &got));
  ASSERT_EQ(S_OK, a->GetBuffer(s1.GetAddressOf(), nullptr, nullptr, 0));
  ASSERT_EQ(S_OK, a->GetBuffer(s2.GetAddressOf(), nullptr, nullptr, 0));
  EXPECT_EQ(VFW_E_TIMEOUT,
            a->GetBuffer(s3.GetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT));
  // Sample state as documented.
  REFERENCE_TIME t0 = 0, t1 = 0;
  EXPECT_EQ(VFW_E_SAMPLE_TIME_NOT_SET, s1->GetTime(&t0, &t1));
  REFERENCE_TIME start = 5;
  EXPECT_EQ(S_OK, s1->SetTime(&start, nullptr));
  EXPECT_EQ(VFW_S_NO_STOP_TIME, s1->GetTime(&t0, &t1));
  EXPECT_EQ(6, t1);
  EXPECT_EQ(VFW_E_BUFFER_OVERFLOW, s1->SetActualDataLength(s1->GetSize() + 1));
  BYTE* p = nullptr;
  ASSERT_EQ(S_OK, s1->GetPointer(&p));
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % 16);
  // A waiter for a buffer: a returned sample wakes it, then Decommit.
  HRESULT waited = E_FAIL;
  std::thread waiter(
      [&] { waited = a->GetBuffer(s3.GetAddressOf(), nullptr, nullptr, 0); });
  s1.Reset();
  waiter.join();
  EXPECT_EQ(S_OK, waited);
  std::thread waiter2([&] {
    ComPtr<IMediaSample> s4;
    waited = a->GetBuffer(s4.GetAddressOf(), nullptr, nullptr, 0);
  });
  EXPECT_EQ(S_OK, a->Decommit());
  waiter2.join();
  EXPECT_EQ(VFW_E_NOT_COMMITTED, waited);
}

TEST_F(DShowTest, SystemClockSignalsAdvisesWhenItsTimeComes) {
  ComPtr<IReferenceClock> clock;
  ASSERT_EQ(S_OK, Create(CLSID_SystemClock, &clock));
  REFERENCE_TIME now = 0;
  ASSERT_EQ(S_OK, clock->GetTime(&now));
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD_PTR cookie = 0;
  ASSERT_EQ(S_OK, clock->AdviseTime(now, 50 * kMs,
                                    reinterpret_cast<HEVENT>(event), &cookie));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 10000));
  REFERENCE_TIME after = 0;
  clock->GetTime(&after);
  EXPECT_GE(after, now + 50 * kMs);
  EXPECT_EQ(S_FALSE, clock->Unadvise(cookie));  // already fired
  // A cancelled advise never fires.
  ASSERT_EQ(S_OK, clock->AdviseTime(after, 3600 * 10000000LL,
                                    reinterpret_cast<HEVENT>(event), &cookie));
  EXPECT_EQ(S_OK, clock->Unadvise(cookie));
  CloseHandle(event);
}

using test_support::WakeupsOfThreads;

// A clock's advise thread sleeps to the due time instead of looking at the
// clock in slices: one far advise costs it a wake-up or two, not one every
// few milliseconds.
TEST_F(DShowTest, ClocksWakeOnlyWhenAnAdviseIsDue) {
  setenv("NPMEDIA_AUDIO", "null", 1);
  for (const CLSID* clsid : {&CLSID_SystemClock, &CLSID_DSoundRender}) {
    SCOPED_TRACE(clsid == &CLSID_SystemClock ? "system clock" : "audio clock");
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(S_OK, Create(*clsid, &clock));
    ASSERT_EQ(0, WakeupsOfThreads("quartz clock"));  // none of another clock
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    REFERENCE_TIME now = 0;
    ASSERT_EQ(S_OK, clock->GetTime(&now));
    const REFERENCE_TIME due = now + 400 * kMs;
    DWORD_PTR cookie = 0;
    ASSERT_EQ(S_OK,
              clock->AdviseTime(now, 400 * kMs, reinterpret_cast<HEVENT>(event),
                                &cookie));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 20000));
    REFERENCE_TIME after = 0;
    clock->GetTime(&after);
    EXPECT_GE(after, due);
    EXPECT_LT(after, due + 5000 * kMs);  // late only by a loaded machine
    EXPECT_LE(WakeupsOfThreads("quartz clock"), 4);
    CloseHandle(event);
  }
}

TEST_F(DShowTest, GraphKeepsUniqueNamesAndChecksItsArguments) {
  Graph g = MakeGraph();
  ComPtr<Nv12Renderer> r1 = com::Adopt(new Nv12Renderer(false));
  ComPtr<Nv12Renderer> r2 = com::Adopt(new Nv12Renderer(false));
  ComPtr<AsyncSource> source = AsyncSource::FromFile(FixturePath("video.mp4"));
  EXPECT_EQ(E_POINTER, g.builder->AddFilter(nullptr, L"x"));
  EXPECT_EQ(S_OK, g.builder->AddFilter(r1.Get(), L"Renderer"));
  EXPECT_EQ(VFW_S_DUPLICATE_NAME, g.builder->AddFilter(r2.Get(), L"Renderer"));
  EXPECT_EQ(E_INVALIDARG, g.builder->AddFilter(r1.Get(), L"Again"));
  // Not yet in the graph.
  EXPECT_EQ(VFW_E_NOT_IN_GRAPH, g.builder->Connect(source->pin(), r1->pin()));
  EXPECT_EQ(S_OK, g.builder->AddFilter(source.Get(), L"Source"));
  // Most recently added first.
  std::vector<std::wstring> names = FilterNames(g.builder.Get());
  ASSERT_EQ(3u, names.size());
  EXPECT_EQ(L"Source", names[0]);
  EXPECT_EQ(L"Renderer", names[2]);
  EXPECT_NE(L"Renderer", names[1]);
  EXPECT_EQ(0u, names[1].find(L"Renderer"));
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(S_OK, g.builder->FindFilterByName(names[1].c_str(),
                                              found.GetAddressOf()));
  EXPECT_EQ(static_cast<IBaseFilter*>(r2.Get()), found.Get());
  EXPECT_EQ(VFW_E_NOT_FOUND, g.builder->FindFilterByName(
                                 L"Nobody", found.ReleaseAndGetAddressOf()));
  EXPECT_FALSE(found);
  EXPECT_EQ(VFW_E_INVALID_DIRECTION,
            g.builder->Connect(r1->pin(), source->pin()));
  EXPECT_EQ(VFW_E_TYPE_NOT_ACCEPTED,
            g.builder->ConnectDirect(source->pin(), r1->pin(), nullptr));
  ASSERT_EQ(S_OK, g.builder->Connect(source->pin(), r1->pin()));
  EXPECT_EQ(VFW_E_ALREADY_CONNECTED,
            g.builder->Connect(source->pin(), r2->pin()));
  // Running: the graph cannot be rebuilt.
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  EXPECT_EQ(VFW_E_NOT_STOPPED, g.builder->Connect(source->pin(), r2->pin()));
  EXPECT_EQ(S_OK, g.control->Stop());
  // Removing a filter breaks its connections.
  EXPECT_EQ(S_OK, g.builder->RemoveFilter(r1.Get()));
  ComPtr<IPin> peer;
  EXPECT_EQ(VFW_E_NOT_CONNECTED, r1->pin()->ConnectedTo(peer.GetAddressOf()));
  EXPECT_FALSE(peer);
  EXPECT_EQ(VFW_E_NOT_FOUND, g.builder->RemoveFilter(r1.Get()));
  EXPECT_EQ(4u, FilterNames(g.builder.Get()).size());  // splitter, decoder stay
}

class VideoFormatTest : public DShowTest,
                        public ::testing::WithParamInterface<const char*> {};

TEST_P(VideoFormatTest, IntelligentConnectDecodesEveryFrameExactly) {
  const std::vector<std::string> reference =
      FfmpegFrameMd5(FixturePath(GetParam()));
  ASSERT_EQ(50u, reference.size());
  Graph g = MakeGraph();
  ComPtr<AsyncSource> source;
  ComPtr<Nv12Renderer> renderer;
  BuildVideo(g, GetParam(), false, &source, &renderer);
  // Source -> splitter -> decoder -> renderer.
  EXPECT_EQ(4u, FilterNames(g.builder.Get()).size());
  AM_MEDIA_TYPE mt = {};
  ASSERT_EQ(S_OK, renderer->pin()->ConnectionMediaType(&mt));
  EXPECT_EQ(MEDIASUBTYPE_NV12, mt.subtype);
  ASSERT_EQ(FORMAT_VideoInfo, mt.formattype);
  EXPECT_EQ(
      0x3231564Eu,
      reinterpret_cast<VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader.biCompression);
  CoTaskMemFree(mt.pbFormat);
  LONGLONG duration = 0;
  EXPECT_EQ(S_OK, g.seeking->GetDuration(&duration));
  EXPECT_NEAR(2.0, duration / 1e7, 0.1);

  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_TRUE(WaitForEvent(g.events.Get(), EC_COMPLETE, 120000));
  EXPECT_EQ(S_OK, g.control->Stop());

  std::vector<Frame> frames = renderer->frames();
  ASSERT_EQ(reference.size(), frames.size());
  // The WebM fixtures' video starts a few milliseconds into the file.
  ASSERT_TRUE(frames[0].timed);
  EXPECT_GE(frames[0].start, 0);
  EXPECT_LT(frames[0].start, 10 * kMs);
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(reference[i], frames[i].md5) << "frame " << i;
    ASSERT_TRUE(frames[i].timed);
    EXPECT_NEAR(static_cast<double>(i * kFrame),
                frames[i].start - frames[0].start, kMs)
        << "frame " << i;
  }
  // Headers by synchronous reads, the rest by aligned requests, several
  // at a time.
  AsyncSource::Stats stats = source->stats();
  EXPECT_GT(stats.sync_reads, 0);
  EXPECT_GT(stats.requests, 0);
  EXPECT_GE(stats.max_outstanding, 2);
  for (size_t i = 0; i < stats.request_offsets.size(); ++i) {
    EXPECT_EQ(0, stats.request_offsets[i] % 32768);
    EXPECT_LE(stats.request_lengths[i], 65536);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         VideoFormatTest,
                         ::testing::Values("av.mp4",
                                           "vp9_opus.webm",
                                           "vp8_vorbis.webm"),
                         [](const auto& info) {
                           std::string n = info.param;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return n;
                         });

struct AudioCase {
  const char* file;
  int rate;
};

class AudioFormatTest : public DShowTest,
                        public ::testing::WithParamInterface<AudioCase> {};

TEST_P(AudioFormatTest, RenderPlaysTheWholeStreamIntoTheCapture) {
  char dir[] = "/tmp/dshow_test_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string wav = std::string(dir) + "/out.wav";
  setenv("NPMEDIA_AUDIO", ("wav:" + wav).c_str(), 1);
  {
    Graph g = MakeGraph();
    ComPtr<AsyncSource> source =
        AsyncSource::FromFile(FixturePath(GetParam().file));
    ASSERT_EQ(S_OK, g.builder->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, g.builder->Render(source->pin()));
    ComPtr<IBaseFilter> audio;
    ASSERT_EQ(S_OK, g.builder->FindFilterByName(L"Default DirectSound Device",
                                                audio.GetAddressOf()));
    // The graph's clock is the audio renderer's.
    ComPtr<IMediaFilter> graph_filter;
    ASSERT_EQ(S_OK, g.builder.As(&graph_filter));
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ComPtr<IReferenceClock> clock, audio_clock;
    ASSERT_EQ(S_OK, graph_filter->GetSyncSource(clock.GetAddressOf()));
    ASSERT_EQ(S_OK, audio.As(&audio_clock));
    EXPECT_EQ(clock.Get(), audio_clock.Get());
    EXPECT_TRUE(WaitForEvent(g.events.Get(), EC_COMPLETE, 60000));
    EXPECT_EQ(S_OK, g.control->Stop());
  }
  mf_test::WavData data;
  ASSERT_TRUE(mf_test::ReadFloatWav(wav, &data));
  EXPECT_EQ(GetParam().rate, data.sample_rate);
  EXPECT_EQ(2, data.channels);
  EXPECT_NEAR(2.0, static_cast<double>(data.frames()) / data.sample_rate, 0.06);
  float peak = 0;
  for (float s : data.samples)
    peak = std::max(peak, std::fabs(s));
  EXPECT_GT(peak, 0.05f);  // the fixtures' tone peaks at 1/8
  unlink(wav.c_str());
  rmdir(dir);
}

INSTANTIATE_TEST_SUITE_P(Fixtures,
                         AudioFormatTest,
                         ::testing::Values(AudioCase{"tone.mp3", 44100},
                                           AudioCase{"tone.m4a", 48000},
                                           AudioCase{"tone.opus", 48000},
                                           AudioCase{"tone.wav", 48000}),
                         [](const auto& info) {
                           std::string n = info.param.file;
                           for (char& c : n)
                             if (!isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return n;
                         });

// Plays tone.wav at |level| (hundredths of a dB) into a capture.
mf_test::WavData PlayWavAt(LONG level, LONG balance, double rate = 1.0) {
  char dir[] = "/tmp/dshow_level_XXXXXX";
  mf_test::WavData data;
  if (!mkdtemp(dir))
    return data;
  const std::string wav = std::string(dir) + "/out.wav";
  setenv("NPMEDIA_AUDIO", ("wav:" + wav).c_str(), 1);
  {
    Graph g = MakeGraph();
    ComPtr<AsyncSource> source = AsyncSource::FromFile(FixturePath("tone.wav"));
    ComPtr<IBaseFilter> audio;
    EXPECT_EQ(S_OK, Create(CLSID_DSoundRender, &audio));
    EXPECT_EQ(S_OK, g.builder->AddFilter(audio.Get(), L"Audio Renderer"));
    EXPECT_EQ(S_OK, g.builder->AddFilter(source.Get(), L"Source"));
    ComPtr<IEnumPins> pins;
    audio->EnumPins(pins.GetAddressOf());
    ComPtr<IPin> in;
    pins->Next(1, in.GetAddressOf(), nullptr);
    EXPECT_EQ(S_OK, g.builder->Connect(source->pin(), in.Get()));
    ComPtr<IBasicAudio> basic;
    EXPECT_EQ(S_OK, audio.As(&basic));
    EXPECT_EQ(S_OK, basic->put_Volume(level));
    EXPECT_EQ(S_OK, basic->put_Balance(balance));
    LONG got = 1;
    basic->get_Volume(&got);
    EXPECT_EQ(level, got);
    if (rate != 1.0) {
      EXPECT_EQ(S_OK, g.seeking->SetRate(rate));
    }
    EXPECT_TRUE(SUCCEEDED(g.control->Run()));
    EXPECT_TRUE(WaitForEvent(g.events.Get(), EC_COMPLETE, 60000));
    g.control->Stop();
  }
  // An empty data chunk is a capture of nothing.
  const std::vector<uint8_t> raw = ReadAll(wav);
  const std::string text(raw.begin(), raw.end());
  const size_t chunk = text.find("data");
  uint32_t size = 0;
  if (chunk != std::string::npos && chunk + 8 <= raw.size())
    memcpy(&size, raw.data() + chunk + 4, 4);
  if (size > 0)
    mf_test::ReadFloatWav(wav, &data);
  unlink(wav.c_str());
  rmdir(dir);
  return data;
}

// The audio renderer holds each sample until the clock is due for it with
// one wait, not in slices, and waits out the device's last audio the same
// way: over the two seconds of tone.wav (packets of about 21 ms) the
// streaming thread wakes about once per sample.
TEST_F(DShowTest, AudioRendererWaitsOncePerSample) {
  char dir[] = "/tmp/dshow_wake_XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const std::string wav = std::string(dir) + "/out.wav";
  for (const std::string& output : {std::string("null"), "wav:" + wav}) {
    SCOPED_TRACE(output);
    setenv("NPMEDIA_AUDIO", output.c_str(), 1);
    Graph g = MakeGraph();
    ComPtr<AsyncSource> source = AsyncSource::FromFile(FixturePath("tone.wav"));
    ASSERT_EQ(S_OK, g.builder->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, g.builder->Render(source->pin()));
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    EXPECT_TRUE(WaitForEvent(g.events.Get(), EC_COMPLETE, 60000));
    const int64_t wakeups = WakeupsOfThreads("quartz stream");
    EXPECT_GT(wakeups, 0);
    EXPECT_LE(wakeups, 140);  // 94 samples; 10 ms slices made it over 250
    EXPECT_EQ(S_OK, g.control->Stop());
  }
  unlink(wav.c_str());
  rmdir(dir);
}

// A full packet queue takes packets again in batches: the demuxer does not
// wake for every packet the streaming thread takes. tone8ch.wav has 750
// packets of 128 frames; the gate near its end holds the demuxer (alive, so
// its wake-ups can be read) once it has filled the queue again and again.
TEST_F(DShowTest, SplitterRefillsAFullQueueInBatches) {
  setenv("NPMEDIA_AUDIO", "null", 1);
  Graph g = MakeGraph();
  ComPtr<AsyncSource> source =
      AsyncSource::FromFile(FixturePath("tone8ch.wav"));
  const int64_t size =
      static_cast<int64_t>(ReadAll(FixturePath("tone8ch.wav")).size());
  ASSERT_GT(size, 2'000'000);
  source->SetGate(size * 9 / 10);
  ASSERT_EQ(S_OK, g.builder->AddFilter(source.Get(), L"Source"));
  ASSERT_EQ(S_OK, g.builder->Render(source->pin()));
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(source->WaitUntilBlocked(60000));
  const int64_t wakeups = WakeupsOfThreads("quartz demux");
  source->OpenGate();
  EXPECT_TRUE(WaitForEvent(g.events.Get(), EC_COMPLETE, 60000));
  EXPECT_EQ(S_OK, g.control->Stop());
  EXPECT_GT(wakeups, 0);
  // About 470 packets were taken from the full queue before the gate.
  EXPECT_LE(wakeups, 100);
}

TEST_F(DShowTest, VolumeAndBalanceScaleTheCaptureExactly) {
  ComPtr<IBasicAudio> basic;
  ASSERT_EQ(S_OK, Create(CLSID_DSoundRender, &basic));
  EXPECT_EQ(E_INVALIDARG, basic->put_Volume(1));
  EXPECT_EQ(E_INVALIDARG, basic->put_Volume(-10001));
  EXPECT_EQ(E_INVALIDARG, basic->put_Balance(10001));

  mf_test::WavData full = PlayWavAt(0, 0);
  ASSERT_GT(full.frames(), 0);
  struct Case {
    LONG level;
    LONG balance;
    double left;
    double right;
  };
  const Case cases[] = {
      {-2000, 0, 0.1, 0.1},
      {-10000, 0, 0.0, 0.0},
      {0, 2000, 0.1, 1.0},
      {-600, -4000, std::pow(10.0, -600 / 2000.0),
       std::pow(10.0, -4600 / 2000.0)},
  };
  for (const Case& c : cases) {
    mf_test::WavData d = PlayWavAt(c.level, c.balance);
    ASSERT_EQ(full.frames(), d.frames()) << c.level;
    for (size_t i = 0; i < d.samples.size(); i += 97) {
      const double g = i % 2 == 0 ? c.left : c.right;
      ASSERT_NEAR(full.samples[i] * g, d.samples[i], 1e-6)
          << "level " << c.level << " balance " << c.balance << " at " << i;
    }
  }
}

TEST_F(DShowTest, AudioAtRateTwoIsConsumedOnTheClockWithoutPlaying) {
  // No time stretching: at other rates the samples pass on the clock, and
  // the stream still completes.
  mf_test::WavData d = PlayWavAt(0, 0, 2.0);
  EXPECT_EQ(0, d.frames());
}

TEST_F(DShowTest, RunPauseStopAndStopWhenReadyReportTheirStates) {
  Graph g = MakeGraph();
  ComPtr<AsyncSource> source;
  ComPtr<Nv12Renderer> renderer;
  BuildVideo(g, "video.mp4", true, &source, &renderer);
  OAFilterState fs = -1;
  EXPECT_EQ(S_OK, g.control->GetState(0, &fs));
  EXPECT_EQ(State_Stopped, fs);

  HRESULT hr = g.control->Pause();
  EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << hr;
  hr = g.control->GetState(0, &fs);
  EXPECT_TRUE(hr == S_OK || hr == VFW_S_STATE_INTERMEDIATE) << hr;
  EXPECT_EQ(S_OK, g.control->GetState(30000, &fs));
  EXPECT_EQ(State_Paused, fs);
  // Paused: the first frame is there and held.
  EXPECT_GE(renderer->frames().size(), 1u);

  EXPECT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_EQ(S_OK, g.control->GetState(30000, &fs));
  EXPECT_EQ(State_Running, fs);
  EXPECT_TRUE(renderer->WaitForFrames(5, 30000));

  EXPECT_TRUE(SUCCEEDED(g.control->Pause()));
  EXPECT_EQ(S_OK, g.control->GetState(30000, &fs));
  EXPECT_EQ(State_Paused, fs);
  LONGLONG paused_at = 0;
  EXPECT_EQ(S_OK, g.seeking->GetCurrentPosition(&paused_at));
  LONGLONG again = 0;
  EXPECT_EQ(S_OK, g.seeking->GetCurrentPosition(&again));
  EXPECT_EQ(paused_at, again);  // stream time stands while paused

  EXPECT_EQ(S_OK, g.control->Stop());
  EXPECT_EQ(S_OK, g.control->GetState(0, &fs));
  EXPECT_EQ(State_Stopped, fs);

  // StopWhenReady: cues (a frame reaches the renderer) and ends stopped.
  const size_t before = renderer->frames().size();
  hr = g.control->StopWhenReady();
  EXPECT_TRUE(hr == S_OK || hr == S_FALSE) << hr;
  // The stop comes from the graph's own thread once the renderer has cued:
  // poll the state (the verdict is the state; the pause only spaces polls).
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    g.control->GetState(100, &fs);
    if (fs == State_Stopped)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(State_Stopped, fs);
  EXPECT_GT(renderer->frames().size(), before);
}

TEST_F(DShowTest, SeekWhileRunningFlushesAndStartsANewSegmentAtTheTarget) {
  const std::vector<std::string> reference =
      FfmpegFrameMd5(FixturePath("av.mp4"));
  ASSERT_EQ(50u, reference.size());
  Graph g = MakeGraph();
  ComPtr<AsyncSource> source;
  ComPtr<Nv12Renderer> renderer;
  BuildVideo(g, "av.mp4", true, &source, &renderer);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(renderer->WaitForFrames(3, 30000));
  LONGLONG target = 12000000;  // 1.2 s, frame 30
  ASSERT_EQ(S_OK,
            g.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning,
                                    nullptr, AM_SEEKING_NoPositioning));
  EXPECT_GE(renderer->begin_flushes(), 1);
  EXPECT_GE(renderer->end_flushes(), 1);
  // The new segment comes on the streaming thread, ahead of its samples.
  ASSERT_TRUE(renderer->WaitForFrames(3, 30000, true));
  std::vector<Segment> segments = renderer->segments();
  ASSERT_GE(segments.size(), 2u);
  EXPECT_EQ(12000000, segments.back().start);
  OAFilterState fs;
  EXPECT_EQ(S_OK, g.control->GetState(0, &fs));
  EXPECT_EQ(State_Running, fs);
  std::vector<Frame> frames = renderer->frames();
  const size_t n = renderer->frames_since_flush();
  ASSERT_GE(frames.size(), n);
  const Frame& first = frames[frames.size() - n];
  // Stamped relative to the new segment, and the frame at 1.2 s.
  EXPECT_NEAR(0, first.start, kMs);
  EXPECT_EQ(reference[30], first.md5);
  LONGLONG position = 0;
  EXPECT_EQ(S_OK, g.seeking->GetCurrentPosition(&position));
  EXPECT_GE(position, 12000000);
  EXPECT_TRUE(WaitForEvent(g.events.Get(), EC_COMPLETE, 60000));
  EXPECT_EQ(S_OK, g.control->Stop());
}

TEST_F(DShowTest, SeekWhilePausedShowsTheFrameAtTheTarget) {
  const std::vector<std::string> reference =
      FfmpegFrameMd5(FixturePath("video.mp4"));
  ASSERT_EQ(50u, reference.size());
  Graph g = MakeGraph();
  ComPtr<AsyncSource> source;
  ComPtr<Nv12Renderer> renderer;
  BuildVideo(g, "video.mp4", true, &source, &renderer);
  ASSERT_TRUE(SUCCEEDED(g.control->Pause()));
  OAFilterState fs;
  ASSERT_EQ(S_OK, g.control->GetState(30000, &fs));
  LONGLONG target = 20 * kFrame;
  ASSERT_EQ(S_OK,
            g.seeking->SetPositions(&target, AM_SEEKING_AbsolutePositioning,
                                    nullptr, AM_SEEKING_NoPositioning));
  ASSERT_TRUE(renderer->WaitForFrames(1, 30000, true));
  EXPECT_EQ(S_OK, g.control->GetState(30000, &fs));
  EXPECT_EQ(State_Paused, fs);
  std::vector<Frame> frames = renderer->frames();
  EXPECT_EQ(reference[20], frames.back().md5);
  EXPECT_NEAR(0, frames.back().start, kMs);
  LONGLONG position = 0;
  EXPECT_EQ(S_OK, g.seeking->GetCurrentPosition(&position));
  EXPECT_EQ(target, position);
  EXPECT_EQ(S_OK, g.control->Stop());
}

TEST_F(DShowTest, RateTwoHalvesTheSampleTimes) {
  const std::vector<std::string> reference =
      FfmpegFrameMd5(FixturePath("video.mp4"));
  Graph g = MakeGraph();
  ComPtr<AsyncSource> source;
  ComPtr<Nv12Renderer> renderer;
  BuildVideo(g, "video.mp4", true, &source, &renderer);
  EXPECT_EQ(E_INVALIDARG, g.seeking->SetRate(0.0));
  ASSERT_EQ(S_OK, g.seeking->SetRate(2.0));
  double rate = 0;
  EXPECT_EQ(S_OK, g.seeking->GetRate(&rate));
  EXPECT_EQ(2.0, rate);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  EXPECT_TRUE(WaitForEvent(g.events.Get(), EC_COMPLETE, 60000));
  g.control->Stop();
  ASSERT_FALSE(renderer->segments().empty());
  EXPECT_EQ(2.0, renderer->segments().back().rate);
  std::vector<Frame> frames = renderer->frames();
  ASSERT_EQ(reference.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(reference[i], frames[i].md5);
    EXPECT_NEAR(static_cast<double>(i * kFrame / 2), frames[i].start, kMs);
  }
}

TEST_F(DShowTest, CompleteComesOnceAfterEveryRenderer) {
  Graph g = MakeGraph();
  ComPtr<AsyncSource> source;
  ComPtr<Nv12Renderer> renderer;
  BuildVideo(g, "av.mp4", false, &source, &renderer);
  // The splitter's audio pin is still free: render it.
  ComPtr<IPin> audio = FreeOutputPin(g.builder.Get());
  ASSERT_TRUE(audio);
  ASSERT_EQ(S_OK, g.builder->Render(audio.Get()));
  EXPECT_EQ(6u, FilterNames(g.builder.Get()).size());
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  LONG code = 0;
  EXPECT_EQ(S_OK, g.events->WaitForCompletion(60000, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  // The video renderer finished long before the audio; one event in all.
  EXPECT_EQ(1, renderer->end_of_streams());
  // The position followed the audio renderer's clock to the end.
  LONGLONG position = 0, duration = 0;
  EXPECT_EQ(S_OK, g.seeking->GetCurrentPosition(&position));
  EXPECT_EQ(S_OK, g.seeking->GetDuration(&duration));
  EXPECT_NEAR(duration / 1e7, position / 1e7, 0.25);
  LONG c = 0;
  LONG_PTR p1, p2;
  while (g.events->GetEvent(&c, &p1, &p2, 300) == S_OK)
    EXPECT_NE(EC_COMPLETE, c);
  EXPECT_EQ(S_OK, g.control->Stop());
}

TEST_F(DShowTest, CorruptAndTruncatedInputFailOrEndCleanly) {
  // Not media at all: no splitter takes it, and none stays in the graph.
  {
    std::vector<uint8_t> noise(100000);
    uint32_t x = 12345;
    for (uint8_t& b : noise) {
      x = x * 1103515245 + 12345;
      b = static_cast<uint8_t>(x >> 24);
    }
    Graph g = MakeGraph();
    ComPtr<AsyncSource> source = com::Adopt(new AsyncSource(noise));
    ComPtr<Nv12Renderer> renderer = com::Adopt(new Nv12Renderer(false));
    ASSERT_EQ(S_OK, g.builder->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, g.builder->AddFilter(renderer.Get(), L"Renderer"));
    HRESULT hr = g.builder->Connect(source->pin(), renderer->pin());
    EXPECT_TRUE(hr == VFW_E_UNSUPPORTED_STREAM || hr == VFW_E_CANNOT_CONNECT)
        << hr;
    EXPECT_EQ(2u, FilterNames(g.builder.Get()).size());
    hr = g.builder->Render(source->pin());
    EXPECT_TRUE(hr == VFW_E_UNSUPPORTED_STREAM || hr == VFW_E_CANNOT_RENDER)
        << hr;
    EXPECT_EQ(2u, FilterNames(g.builder.Get()).size());
  }
  // Cut short, and damaged in the middle: connects (the header is whole),
  // then ends with EC_COMPLETE or EC_ERRORABORT, never hangs.
  std::vector<uint8_t> whole = ReadAll(FixturePath("av.mp4"));
  std::vector<uint8_t> truncated(whole.begin(),
                                 whole.begin() + whole.size() * 6 / 10);
  std::vector<uint8_t> damaged = whole;
  for (size_t i = whole.size() / 2; i < whole.size() / 2 + 20000; ++i)
    damaged[i] = static_cast<uint8_t>(i * 7);
  for (const std::vector<uint8_t>* bytes : {&truncated, &damaged}) {
    Graph g = MakeGraph();
    ComPtr<AsyncSource> source = com::Adopt(new AsyncSource(*bytes));
    ComPtr<Nv12Renderer> renderer = com::Adopt(new Nv12Renderer(false));
    ASSERT_EQ(S_OK, g.builder->AddFilter(source.Get(), L"Source"));
    ASSERT_EQ(S_OK, g.builder->AddFilter(renderer.Get(), L"Renderer"));
    ASSERT_EQ(S_OK, g.builder->Connect(source->pin(), renderer->pin()));
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    LONG code = 0;
    EXPECT_EQ(S_OK, g.events->WaitForCompletion(60000, &code));
    EXPECT_TRUE(code == EC_COMPLETE || code == EC_ERRORABORT) << code;
    EXPECT_EQ(S_OK, g.control->Stop());
    if (bytes == &truncated) {
      EXPECT_LT(renderer->frames().size(), 50u);
    }
  }
}

// Whether the source completes the last block short or refuses it, the
// bytes up to its end are read.
class LengthlessSourceTest : public DShowTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(LengthlessSourceTest, StillPlaysToTheEnd) {
  const std::vector<std::string> reference =
      FfmpegFrameMd5(FixturePath("video.mp4"));
  Graph g = MakeGraph();
  ComPtr<AsyncSource> source = AsyncSource::FromFile(FixturePath("video.mp4"));
  ComPtr<Nv12Renderer> renderer = com::Adopt(new Nv12Renderer(false));
  source->HideLength();
  if (GetParam())
    source->RefuseRequestsPastTheEnd();
  ASSERT_EQ(S_OK, g.builder->AddFilter(source.Get(), L"Source"));
  ASSERT_EQ(S_OK, g.builder->AddFilter(renderer.Get(), L"Renderer"));
  ASSERT_EQ(S_OK, g.builder->Connect(source->pin(), renderer->pin()));
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  LONG code = 0;
  EXPECT_EQ(S_OK, g.events->WaitForCompletion(60000, &code));
  EXPECT_EQ(EC_COMPLETE, code);
  std::vector<Frame> frames = renderer->frames();
  ASSERT_EQ(reference.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i)
    EXPECT_EQ(reference[i], frames[i].md5) << "frame " << i;
  EXPECT_EQ(S_OK, g.control->Stop());
}

INSTANTIATE_TEST_SUITE_P(LastBlock,
                         LengthlessSourceTest,
                         ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Refused" : "CompletedShort";
                         });

TEST_F(DShowTest, AFailingSourceEndsTheStreamWithErrorAbort) {
  Graph g = MakeGraph();
  ComPtr<AsyncSource> source;
  ComPtr<Nv12Renderer> renderer;
  BuildVideo(g, "av.mp4", false, &source, &renderer);
  source->FailFrom(100000);
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  LONG code = 0;
  EXPECT_EQ(S_OK, g.events->WaitForCompletion(60000, &code));
  EXPECT_EQ(EC_ERRORABORT, code);
  EXPECT_LT(renderer->frames().size(), 50u);
  EXPECT_EQ(S_OK, g.control->Stop());
}

TEST_F(DShowTest, StopAndReleaseReturnWhileTheSourceHoldsAReadBack) {
  for (bool stop_first : {true, false}) {
    Graph g = MakeGraph();
    ComPtr<AsyncSource> source;
    ComPtr<Nv12Renderer> renderer;
    BuildVideo(g, "av.mp4", false, &source, &renderer);
    source->SetGate(100000);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(source->WaitUntilBlocked(30000));
    if (stop_first) {
      EXPECT_EQ(S_OK, g.control->Stop());
      EXPECT_GE(source->stats().begin_flushes, 1);
    }
    // Releasing the graph (running or not) stops it and joins its threads.
    g = Graph();
    EXPECT_GE(source->stats().begin_flushes, 1);
  }
}

TEST_F(DShowTest, AFilterReportingWhileTheLastReleaseStopsItIsSafe) {
  // The last Release stops the running graph; a filter that reports to the
  // graph from its Stop takes and drops a reference to it meanwhile.
  Graph g = MakeGraph();
  ComPtr<AsyncSource> source;
  ComPtr<Nv12Renderer> renderer;
  BuildVideo(g, "video.mp4", true, &source, &renderer);
  renderer->NotifyOnStop();
  ASSERT_TRUE(SUCCEEDED(g.control->Run()));
  ASSERT_TRUE(renderer->WaitForFrames(1, 30000));
  g = Graph();
  FILTER_STATE state;
  EXPECT_EQ(S_OK, renderer->GetState(0, &state));
  EXPECT_EQ(State_Stopped, state);
}

TEST_F(DShowTest, FiftyGraphsLeaveNoThreadDescriptorOrModuleBehind) {
  auto cycle = [&](int i) {
    Graph g = MakeGraph();
    ComPtr<AsyncSource> source;
    ComPtr<Nv12Renderer> renderer;
    BuildVideo(g, "video.mp4", i % 2 == 0, &source, &renderer);
    ASSERT_TRUE(SUCCEEDED(g.control->Run()));
    ASSERT_TRUE(renderer->WaitForFrames(1, 30000));
    if (i % 3 != 0)
      g.control->Stop();  // otherwise released while running
  };
  cycle(0);
  const int threads = CountDir("/proc/self/task");
  const int fds = CountDir("/proc/self/fd");
  const int maps = CountMappings("quartz.so");
  for (int i = 1; i <= 50; ++i)
    cycle(i);
  EXPECT_EQ(threads, CountDir("/proc/self/task"));
  EXPECT_EQ(fds, CountDir("/proc/self/fd"));
  EXPECT_EQ(maps, CountMappings("quartz.so"));
}

}  // namespace
}  // namespace dshow_test
