// A scripted Media Foundation for the media instance's state machine: the
// fake mf module hands out a session whose commands are only recorded, and
// whose completions the test releases one by one as session events through
// a real mfplat event queue; a resolver and media source with the streams
// the test chooses; topologies and nodes that keep what they are given; and
// audio renderers whose volume calls are recorded.
#ifndef TESTS_MEDIA_WMF_WMF_MEDIA_INSTANCE_SCRIPTED_MF_H_
#define TESTS_MEDIA_WMF_WMF_MEDIA_INSTANCE_SCRIPTED_MF_H_

#include <stdint.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/mf/mf.h"
#include "platform/win32/windows.h"

namespace media_plugin {

class ScriptedSession;

class ScriptedMf {
 public:
  struct Stream {
    GUID major;
    bool selected;
  };

  // Installs itself as the fake mf module's hooks; `mf` and `mfplat` are
  // the modules the instance's MfLibrary loaded. One at a time.
  ScriptedMf(HMODULE mf, HMODULE mfplat);
  ScriptedMf(const ScriptedMf&) = delete;
  ScriptedMf& operator=(const ScriptedMf&) = delete;
  ~ScriptedMf();

  // What the next pipeline gets; set before it is built.
  std::vector<Stream> streams{{MFMediaType_Video, true}};
  UINT64 duration = 100000000;  // 10 s
  HRESULT resolve_result = S_OK;
  // Run inside the resolution, on the thread that builds the pipeline.
  std::function<void()> on_resolve;
  bool close_replies = true;  // Close queues MESessionClosed
  bool topology_status_on_set = true;
  // Rates IsRateSupported refuses without thinning, and with it.
  std::set<float> refused_rates;
  std::set<float> refused_thinned_rates;

  // Everything the objects were asked, in order.
  std::vector<std::string> Log();
  // The log entries after the first `from`.
  std::vector<std::string> LogFrom(size_t from);
  size_t LogSize();
  // Until the log holds `n` entries.
  bool WaitForLogSize(size_t n);

  void SetClockTime(int64_t hns) { clock_time_.store(hns); }
  int64_t clock_time() const { return clock_time_.load(); }

  // Queues an event on the newest session and waits until the instance has
  // handled it. offset < 0 leaves MF_EVENT_PRESENTATION_TIME_OFFSET out.
  bool Deliver(MediaEventType type,
               HRESULT status = S_OK,
               int64_t offset = -1,
               const PROPVARIANT* value = nullptr);

  // For the scripted objects.
  void Add(std::string entry);
  void NoteMarker(uint64_t seq);
  HRESULT CreateSession(IMFMediaSession** out);
  HRESULT CreateResolver(IMFSourceResolver** out);
  HRESULT CreatePresentation(IMFPresentationDescriptor** out);
  HRESULT CreateTopology(IMFTopology** out);
  HRESULT CreateNode(MF_TOPOLOGY_TYPE type, IMFTopologyNode** out);
  HRESULT CreateRenderer(IMFMediaSink** out);
  HRESULT NewAttributes(IMFAttributes** out);
  HRESULT NewCollection(IMFCollection** out);
  HRESULT NewEventQueue(IMFMediaEventQueue** out);

  static constexpr MediaEventType kMarkerEvent =
      MESessionNotifyPresentationTime;

 private:
  using CreateAttributesFunc = HRESULT(STDAPICALLTYPE*)(IMFAttributes**,
                                                        UINT32);
  using CreateCollectionFunc = HRESULT(STDAPICALLTYPE*)(IMFCollection**);
  using CreateEventQueueFunc = HRESULT(STDAPICALLTYPE*)(IMFMediaEventQueue**);
  using CreateMediaEventFunc = HRESULT(STDAPICALLTYPE*)(MediaEventType,
                                                        REFGUID,
                                                        HRESULT,
                                                        const PROPVARIANT*,
                                                        IMFMediaEvent**);
  using CreateMediaTypeFunc = HRESULT(STDAPICALLTYPE*)(IMFMediaType**);
  using CreateStreamDescriptorFunc = HRESULT(
      STDAPICALLTYPE*)(DWORD, DWORD, IMFMediaType**, IMFStreamDescriptor**);
  using CreatePresentationDescriptorFunc =
      HRESULT(STDAPICALLTYPE*)(DWORD,
                               IMFStreamDescriptor**,
                               IMFPresentationDescriptor**);

  CreateAttributesFunc create_attributes_;
  CreateCollectionFunc create_collection_;
  CreateEventQueueFunc create_event_queue_;
  CreateMediaEventFunc create_media_event_;
  CreateMediaTypeFunc create_media_type_;
  CreateStreamDescriptorFunc create_stream_descriptor_;
  CreatePresentationDescriptorFunc create_presentation_descriptor_;
  void (*set_hooks_)(const void*) = nullptr;

  std::atomic<int64_t> clock_time_{0};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  uint64_t marker_seq_ = 0;
  uint64_t marker_seen_ = 0;
  int sessions_ = 0;
  int renderers_ = 0;
  ScriptedSession* session_ = nullptr;  // newest; owned reference
};

}  // namespace media_plugin

#endif  // TESTS_MEDIA_WMF_WMF_MEDIA_INSTANCE_SCRIPTED_MF_H_
