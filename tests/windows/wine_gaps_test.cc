// Where Wine's Media Foundation still falls short of Windows', asserted as it
// stands, so that a Wine that mends a gap turns its test red and the
// plug-in's way around it can be reconsidered. On Windows itself each test
// skips.
#include <windows.h>

#include <mfapi.h>
#include <mfidl.h>
#include <strmif.h>
#include <uuids.h>

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

namespace {

// Narrow and wide literals join into a wide one.
const wchar_t kAvClip[] = L"" NPM_FIXTURE_DIR "/av.mp4";

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

class WineGapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningUnderWine())
      GTEST_SKIP() << "not Wine";
    ASSERT_EQ(S_OK, MFStartup(MF_VERSION, MFSTARTUP_LITE));
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      EXPECT_EQ(S_OK, MFShutdown());
    }
  }
  bool started_ = false;
};

// Windows derives a VIDEOINFOHEADER from a video type's attributes; Wine's
// media type has no representation at all, which is why the video stream
// sink reads the frame size from the type itself when there is none.
TEST_F(WineGapTest, WineGap_MediaTypeHasNoVideoInfoRepresentation) {
  IMFMediaType* type = nullptr;
  ASSERT_EQ(S_OK, MFCreateMediaType(&type));
  ASSERT_EQ(S_OK, type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video));
  ASSERT_EQ(S_OK, type->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12));
  ASSERT_EQ(S_OK, MFSetAttributeSize(type, MF_MT_FRAME_SIZE, 320, 240));
  AM_MEDIA_TYPE* representation = nullptr;
  const HRESULT hr = type->GetRepresentation(
      FORMAT_VideoInfo, reinterpret_cast<LPVOID*>(&representation));
  EXPECT_EQ(E_NOTIMPL, hr);
  if (SUCCEEDED(hr))
    type->FreeRepresentation(FORMAT_VideoInfo, representation);
  type->Release();
}

// Hands the session's events to a waiting test thread.
class SessionEvents : public IMFAsyncCallback {
 public:
  explicit SessionEvents(IMFMediaSession* session)
      : session_(session),
        arrived_(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  ~SessionEvents() { CloseHandle(arrived_); }

  STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IMFAsyncCallback) {
      *out = static_cast<IMFAsyncCallback*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Left to the process: Wine's session never gives back the event request
  // still out when it is shut down, so the callback must outlive it.
  STDMETHODIMP_(ULONG) AddRef() override { return 1; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetParameters(DWORD*, DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(IMFAsyncResult* result) override {
    IMFMediaEvent* event = nullptr;
    if (FAILED(session_->EndGetEvent(result, &event)))
      return S_OK;
    MediaEventType type = MEUnknown;
    event->GetType(&type);
    event->Release();
    {
      std::lock_guard<std::mutex> held(mutex_);
      types_.push_back(type);
    }
    SetEvent(arrived_);
    if (type != MESessionClosed)
      session_->BeginGetEvent(this, nullptr);
    return S_OK;
  }

  // True when an event of |type| arrives within |ms|; the events before it
  // are dropped.
  bool WaitFor(MediaEventType type, DWORD ms) {
    const ULONGLONG give_up = GetTickCount64() + ms;
    for (;;) {
      {
        std::lock_guard<std::mutex> held(mutex_);
        while (!types_.empty()) {
          const MediaEventType next = types_.front();
          types_.pop_front();
          if (next == type)
            return true;
        }
      }
      const ULONGLONG now = GetTickCount64();
      if (now >= give_up)
        return false;
      WaitForSingleObject(arrived_, static_cast<DWORD>(give_up - now));
    }
  }

 private:
  IMFMediaSession* const session_;
  const HANDLE arrived_;
  std::mutex mutex_;
  std::deque<MediaEventType> types_;
};

HRESULT StartAt(IMFMediaSession* session, LONGLONG position) {
  PROPVARIANT start;
  PropVariantInit(&start);
  start.vt = VT_I8;
  start.hVal.QuadPart = position;
  return session->Start(nullptr, &start);
}

// A start at a new position while paused, which Wine's session seeks only
// in part ("Source/stream seeking, semi-stub"): a Pause after it pauses the
// clock, but the audio renderer never reports the pause, so neither does the
// session, and every later command waits. The same start and pause after a
// Stop are answered. (The plug-in lands no pause after a start over data
// already there, which keeps playback of local files clear of this.)
TEST_F(WineGapTest, WineGap_PauseAfterASeekingStartWhilePausedIsNeverAnswered) {
  IMFByteStream* file = nullptr;
  ASSERT_EQ(S_OK,
            MFCreateFile(MF_ACCESSMODE_READ, MF_OPENMODE_FAIL_IF_NOT_EXIST,
                         MF_FILEFLAGS_NONE, kAvClip, &file));
  IMFSourceResolver* resolver = nullptr;
  ASSERT_EQ(S_OK, MFCreateSourceResolver(&resolver));
  MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
  IUnknown* object = nullptr;
  ASSERT_EQ(S_OK, resolver->CreateObjectFromByteStream(
                      file, kAvClip, MF_RESOLUTION_MEDIASOURCE, nullptr, &type,
                      &object));
  resolver->Release();
  IMFMediaSource* source = nullptr;
  ASSERT_EQ(S_OK, object->QueryInterface(IID_PPV_ARGS(&source)));
  object->Release();

  // The audio branch alone, into the system's audio renderer.
  IMFTopology* topology = nullptr;
  ASSERT_EQ(S_OK, MFCreateTopology(&topology));
  IMFPresentationDescriptor* presentation = nullptr;
  ASSERT_EQ(S_OK, source->CreatePresentationDescriptor(&presentation));
  DWORD count = 0;
  ASSERT_EQ(S_OK, presentation->GetStreamDescriptorCount(&count));
  bool audio = false;
  for (DWORD i = 0; i < count; ++i) {
    BOOL selected = FALSE;
    IMFStreamDescriptor* stream = nullptr;
    ASSERT_EQ(S_OK,
              presentation->GetStreamDescriptorByIndex(i, &selected, &stream));
    IMFMediaTypeHandler* handler = nullptr;
    GUID major = GUID_NULL;
    ASSERT_EQ(S_OK, stream->GetMediaTypeHandler(&handler));
    ASSERT_EQ(S_OK, handler->GetMajorType(&major));
    handler->Release();
    if (major != MFMediaType_Audio || audio) {
      presentation->DeselectStream(i);
      stream->Release();
      continue;
    }
    audio = true;
    IMFTopologyNode* source_node = nullptr;
    IMFTopologyNode* output_node = nullptr;
    IMFMediaSink* renderer = nullptr;
    IMFStreamSink* stream_sink = nullptr;
    ASSERT_EQ(S_OK, MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE,
                                         &source_node));
    source_node->SetUnknown(MF_TOPONODE_SOURCE, source);
    source_node->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR, presentation);
    source_node->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, stream);
    ASSERT_EQ(S_OK, MFCreateAudioRenderer(nullptr, &renderer));
    ASSERT_EQ(S_OK, renderer->GetStreamSinkByIndex(0, &stream_sink));
    ASSERT_EQ(S_OK,
              MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE, &output_node));
    ASSERT_EQ(S_OK, output_node->SetObject(stream_sink));
    ASSERT_EQ(S_OK, topology->AddNode(source_node));
    ASSERT_EQ(S_OK, topology->AddNode(output_node));
    ASSERT_EQ(S_OK, source_node->ConnectOutput(0, output_node, 0));
    stream_sink->Release();
    renderer->Release();
    output_node->Release();
    source_node->Release();
    stream->Release();
  }
  ASSERT_TRUE(audio);

  IMFMediaSession* session = nullptr;
  ASSERT_EQ(S_OK, MFCreateMediaSession(nullptr, &session));
  SessionEvents& events = *new SessionEvents(session);
  ASSERT_EQ(S_OK, session->BeginGetEvent(&events, nullptr));
  ASSERT_EQ(S_OK, session->SetTopology(0, topology));
  ASSERT_EQ(S_OK, StartAt(session, 0));
  ASSERT_TRUE(events.WaitFor(MESessionStarted, 10000));
  Sleep(300);  // only lets it play a little; the verdicts come from events
  ASSERT_EQ(S_OK, session->Pause());
  ASSERT_TRUE(events.WaitFor(MESessionPaused, 10000));
  ASSERT_EQ(S_OK, StartAt(session, 10000000));
  ASSERT_TRUE(events.WaitFor(MESessionStarted, 10000));
  Sleep(300);  // time for samples from there; the verdict is the event
  ASSERT_EQ(S_OK, session->Pause());
  EXPECT_FALSE(events.WaitFor(MESessionPaused, 3000))
      << "Wine's session now answers this pause: the landing pause need not "
         "be avoided";
  // The stuck pause holds back the close as well: that wait runs out.

  session->Close();
  events.WaitFor(MESessionClosed, 5000);
  source->Shutdown();
  session->Shutdown();
  // The session is kept, as the callback is, for the request still out.
  presentation->Release();
  topology->Release();
  source->Release();
  file->Release();
}

}  // namespace
