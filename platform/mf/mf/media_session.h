// The media session: resolves a topology (a decoder between every source
// stream and its output node; NV12 or float PCM types on the stream sinks),
// runs the presentation clock, starts, pauses, stops and seeks the media
// source, and moves samples from source streams through the decoders to the
// stream sinks on one pump thread per branch, only when the sink asks.
//
// Commands (SetTopology, Start, Pause, Stop, Close, SetRate) return at once,
// run in call order on the session's own thread and complete with an event
// (MESessionTopologyStatus, MESessionStarted, ...); the thread never waits
// for the work queue, so a caller on a work-queue thread may wait for it.
// A start, pause or stop is reported only after every stream sink answered
// it (MEStreamSinkStarted, ...).
//
// Topologies: on a session without a presentation a topology is resolved at
// once. While one plays, MFSESSION_SETTOPOLOGY_IMMEDIATE ends it and starts
// the new one from its beginning; without the flag the new one is queued
// and follows when the current one ends. While paused or stopped, a topology
// takes effect on the next Start (which gives its position). Setting the
// current topology again re-arms it (re-reads its stop points) and keeps the
// playback state. MFSESSION_SETTOPOLOGY_CLEAR_CURRENT with no topology, or
// with the current one, clears it (MESessionTopologiesCleared) and loads
// the next queued one.
//
// Times: presentation time is media time. Start at position p starts the
// clock at offset p, and MESessionStarted carries
// MF_EVENT_PRESENTATION_TIME_OFFSET = 0; sample times are media times.
#ifndef PLATFORM_MF_MF_MEDIA_SESSION_H_
#define PLATFORM_MF_MF_MEDIA_SESSION_H_

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/lock.h"
#include "platform/base/thread.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mf/event_listener.h"
#include "platform/mf/mf/session_branch.h"

namespace mf {

using Microsoft::WRL::ComPtr;

class MediaSession final : public com::RefCounted<IMFMediaSession,
                                                  IMFGetService,
                                                  IMFRateControl,
                                                  IMFRateSupport>,
                           public BranchHost {
 public:
  static HRESULT Create(IMFAttributes* configuration, IMFMediaSession** out);

  // Rates the session plays forward; reverse play is refused, as most
  // sources refuse it. Between forward play and rate 0 the rate changes
  // only while paused or stopped (MF_E_UNSUPPORTED_RATE_TRANSITION).
  static constexpr float kFastestRate = 8.0f;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags,
                                     IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback,
                                          IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result,
                                        IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type,
                                       REFGUID extended_type,
                                       HRESULT status,
                                       const PROPVARIANT* value) override;
  // IMFMediaSession
  HRESULT STDMETHODCALLTYPE SetTopology(DWORD flags,
                                        IMFTopology* topology) override;
  HRESULT STDMETHODCALLTYPE ClearTopologies() override;
  HRESULT STDMETHODCALLTYPE Start(const GUID* time_format,
                                  const PROPVARIANT* start_position) override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;
  HRESULT STDMETHODCALLTYPE GetClock(IMFClock** clock) override;
  HRESULT STDMETHODCALLTYPE GetSessionCapabilities(DWORD* caps) override;
  HRESULT STDMETHODCALLTYPE GetFullTopology(DWORD flags,
                                            TOPOID id,
                                            IMFTopology** topology) override;
  // IMFGetService
  HRESULT STDMETHODCALLTYPE GetService(REFGUID service,
                                       REFIID riid,
                                       LPVOID* object) override;
  // IMFRateControl
  HRESULT STDMETHODCALLTYPE SetRate(BOOL thin, float rate) override;
  HRESULT STDMETHODCALLTYPE GetRate(BOOL* thin, float* rate) override;
  // IMFRateSupport
  HRESULT STDMETHODCALLTYPE GetSlowestRate(MFRATE_DIRECTION direction,
                                           BOOL thin,
                                           float* rate) override;
  HRESULT STDMETHODCALLTYPE GetFastestRate(MFRATE_DIRECTION direction,
                                           BOOL thin,
                                           float* rate) override;
  HRESULT STDMETHODCALLTYPE IsRateSupported(BOOL thin,
                                            float rate,
                                            float* nearest) override;

  // BranchHost
  void OnBranchEnded() override;
  void OnBranchError(HRESULT status) override;
  void OnBranchSinkStateEvent() override;

 private:
  enum class State { kStopped, kStarted, kPaused };

  // The resolved topology being played.
  struct Presentation {
    ComPtr<IMFTopology> topology;
    ComPtr<IMFMediaSource> source;
    ComPtr<IMFPresentationDescriptor> descriptor;  // the selection to start
    std::vector<std::unique_ptr<SessionBranch>> branches;
    std::vector<ComPtr<IMFTopologyNode>> source_nodes;  // per branch
    ComPtr<EventListener> source_listener;
    // Media sinks that asked for preroll (MEDIASINK_CAN_PREROLL).
    std::vector<ComPtr<IMFMediaSinkPreroll>> prerollers;
  };

  // A clock change that waits for the stream sinks' answers: |then| runs on
  // the session thread once every branch counted raised |type| again.
  struct SinkWait {
    MediaEventType type = MEUnknown;
    std::vector<std::pair<SessionBranch*, uint64_t>> counts;
    std::function<void()> then;
  };

  MediaSession();
  ~MediaSession();
  HRESULT Initialize();

  // Posts |command| to the session thread; it runs after the commands
  // posted before it and after a start in progress completed.
  HRESULT PostCommand(std::function<void()> command, const char* label);
  void RunOrDefer(std::function<void()> command);
  void CompleteTransition();

  // Session thread.
  void DoSetTopology(DWORD flags, ComPtr<IMFTopology> topology);
  // Makes |topology| the current presentation (stopped), or re-arms it when
  // it is current; raises MESessionTopologySet and, when ready,
  // MESessionTopologyStatus. False when it failed to resolve.
  bool LoadTopology(ComPtr<IMFTopology> topology);
  void ClearCurrent();
  // Topologies set while paused or stopped, at the next Start.
  void ApplyWaitingTopologies();
  // Builds the presentation of |topology|: a branch (decoder and stream
  // sink) for every connected source stream, the source's selection, the
  // sinks' clock, the branch threads and the source's event listener.
  HRESULT Resolve(IMFTopology* topology, std::unique_ptr<Presentation>* out);
  HRESULT ResolveBranches(IMFTopology* topology,
                          Presentation* p,
                          std::vector<ComPtr<IMFMediaSink>>* media_sinks);
  // One source-stream node's branch; S_FALSE when it is not connected.
  HRESULT ResolveBranch(IMFTopologyNode* node,
                        Presentation* p,
                        std::vector<ComPtr<IMFMediaSink>>* media_sinks);
  // Counts |media_sink| once in |media_sinks| and the session's sinks; its
  // preroll interface when it prerolls.
  ComPtr<IMFMediaSinkPreroll> AddMediaSink(
      IMFMediaSink* media_sink,
      Presentation* p,
      std::vector<ComPtr<IMFMediaSink>>* media_sinks);
  void SelectConnectedStreams(Presentation* p);
  HRESULT SetSinkClocks(const std::vector<ComPtr<IMFMediaSink>>& media_sinks);
  HRESULT StartBranches(Presentation* p);
  HRESULT ListenToSource(Presentation* p);
  void ReadStopPoints(Presentation* presentation);
  void DoStart(bool has_position, int64_t position);
  void OnSourceEvent(IMFMediaEvent* event, MediaEventType type, HRESULT status);
  void FinishStart(uint64_t token, HRESULT status);
  void StartClock();
  // Holds further commands, runs |change| (which moves the clock), and runs
  // |then| when the sinks (only those that preroll, if |prerolling_only|)
  // answered with |type|. A sink that never answers leaves the session
  // waiting, as the platform's does; Close and Shutdown still work.
  void AwaitSinks(MediaEventType type,
                  bool prerolling_only,
                  const std::function<void()>& change,
                  std::function<void()> then);
  void CheckSinkWait();
  void DoPause();
  void DoStop();
  void DoClose();
  void DoSetRate(BOOL thin, float rate);
  void CheckEnded();
  // Session thread: changes state_ and the copy SetRate checks.
  void SetState(State state);
  static HRESULT CheckRateTransition(State state, float from, float to);
  void StopPresentation();
  void TearDown(std::unique_ptr<Presentation> presentation);

  HRESULT QueueSessionEvent(MediaEventType type,
                            HRESULT status,
                            const PROPVARIANT* value = nullptr);
  HRESULT QueueTopologyEvent(MediaEventType type,
                             HRESULT status,
                             IMFTopology* topology);

  base::Thread thread_{"MF media session"};
  ComPtr<IMFMediaEventQueue> queue_;
  ComPtr<IMFPresentationClock> clock_;
  ComPtr<IMFRateControl> clock_rate_;

  base::Lock session_lock_;  // guards the fields below
  bool shut_down_ = false;
  bool closed_ = false;
  float rate_ = 1.0f;
  BOOL thin_ = FALSE;
  State settled_state_ = State::kStopped;  // state_, for SetRate's check
  ComPtr<IMFTopology> current_topology_;   // for GetFullTopology
  // Every media sink the session has given its clock; shut down with it.
  std::vector<ComPtr<IMFMediaSink>> media_sinks_;

  // Session thread only.
  std::unique_ptr<Presentation> presentation_;
  State state_ = State::kStopped;
  bool in_transition_ = false;  // a start waits for the source or sinks
  bool awaiting_source_ = false;
  std::optional<SinkWait> sink_wait_;
  struct WaitingTopology {
    ComPtr<IMFTopology> topology;
    bool immediate;
  };
  std::vector<WaitingTopology> waiting_topologies_;
  std::deque<ComPtr<IMFTopology>> queued_topologies_;  // after the current
  std::deque<std::function<void()>> deferred_;
  uint64_t start_token_ = 0;
  bool start_seeks_ = false;
  int64_t start_position_ = 0;
  bool end_reported_ = false;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_MEDIA_SESSION_H_
