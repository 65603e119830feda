// One branch of a resolved topology: a source stream, the decoder the
// session inserted, and the stream sink of the output node. Its pump thread
// delivers decoded samples only in answer to the sink's
// MEStreamSinkRequestSample, asks the stream for compressed samples as the
// decoder needs them, honours the node's stop time, and ends its segment
// with an end-of-segment marker on the sink.
#ifndef PLATFORM_MF_MF_SESSION_BRANCH_H_
#define PLATFORM_MF_MF_SESSION_BRANCH_H_

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/thread.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mf/event_listener.h"
#include "platform/mf/mf/sample_decoder.h"

namespace mf {

using Microsoft::WRL::ComPtr;

// What a branch tells its session. Called on work-queue threads or on the
// pump thread, without branch locks held; must return at once.
class BranchHost {
 public:
  virtual void OnBranchEnded() = 0;
  virtual void OnBranchError(HRESULT status) = 0;
  // The sink raised MEStreamSinkStarted, Paused, Stopped or Prerolled.
  virtual void OnBranchSinkStateEvent() = 0;

 protected:
  virtual ~BranchHost() = default;
};

class SessionBranch {
 public:
  SessionBranch(BranchHost* host,
                DWORD stream_id,
                IMFStreamSink* sink,
                std::unique_ptr<SampleDecoder> decoder);
  ~SessionBranch();  // Shutdown must have been called

  SessionBranch(const SessionBranch&) = delete;
  SessionBranch& operator=(const SessionBranch&) = delete;

  // Starts the pump thread and listens to the sink. False when either fails.
  bool Start();
  // Stops listening and joins the pump thread. Idempotent.
  void Shutdown();

  DWORD stream_id() const { return stream_id_; }
  IMFStreamSink* sink() const { return sink_.Get(); }

  // The media stream, announced by the source (MENewStream/MEUpdatedStream).
  void SetStream(IMFMediaStream* stream);
  // Media time (100 ns) from which the stream ends; none without a stop.
  void SetStopTime(std::optional<int64_t> stop_time);

  // Lets the pump deliver, or stops it between two steps.
  void SetRunning(bool running);
  // Stops the pump and waits until it is between two steps.
  void Quiesce();
  // Needs a quiesced branch: drops every decoded and compressed sample, the
  // sink's outstanding requests and the end state, flushes the decoder, and
  // waits for the stream's next start before asking it for samples again.
  void ResetForStart();

  // Since the module was loaded, over all branches: how often a pump thread
  // woke from a wait, and how many samples the pumps gave their sinks.
  static void PumpCounts(int64_t* wakeups, int64_t* delivered);

  // True once the sink has signalled the end-of-segment marker.
  bool ended() const;

  // How many MEStreamSinkStarted, Paused, Stopped or Prerolled events (by
  // |type|) the sink has raised with success; 0 for any other type. The
  // session compares counts before and after a clock change.
  uint64_t SinkStateEvents(MediaEventType type) const;

  // The sink's media sink can preroll (MEDIASINK_CAN_PREROLL): the session
  // notifies it before starting the clock. Set before Start.
  void set_prerolls(bool prerolls) { prerolls_ = prerolls; }
  bool prerolls() const { return prerolls_; }

 private:
  void OnStreamEvent(IMFMediaEvent* event, MediaEventType type, HRESULT status);
  void OnSinkEvent(IMFMediaEvent* event, MediaEventType type, HRESULT status);
  void PumpLoop();
  bool CanWorkLocked() const EXCLUSIVE_LOCKS_REQUIRED(branch_lock_);
  // One step of work; may release branch_lock_ while calling out. Returns
  // false when it must wait for an event.
  bool StepLocked() EXCLUSIVE_LOCKS_REQUIRED(branch_lock_);
  // The parts of a step: after a decoding error, when the decoder wants
  // input (or to be drained), and with a decoded sample to hand on.
  bool OnDecodeErrorLocked() EXCLUSIVE_LOCKS_REQUIRED(branch_lock_);
  bool FeedDecoderLocked() EXCLUSIVE_LOCKS_REQUIRED(branch_lock_);
  bool DeliverLocked() EXCLUSIVE_LOCKS_REQUIRED(branch_lock_);
  // Asks the stream for the next input while the sink has not asked for
  // output; true when a request went out.
  bool PrefetchLocked() EXCLUSIVE_LOCKS_REQUIRED(branch_lock_);
  void EndSegmentLocked() EXCLUSIVE_LOCKS_REQUIRED(branch_lock_);
  // Gives the sink the decoder's current output type, as the session does
  // when a decoder reports a stream change.
  HRESULT SetSinkTypeLocked() EXCLUSIVE_LOCKS_REQUIRED(branch_lock_);

  static int SinkStateIndex(MediaEventType type);

  BranchHost* const host_;
  const DWORD stream_id_;
  bool prerolls_ = false;  // session thread
  const ComPtr<IMFStreamSink> sink_;
  const std::unique_ptr<SampleDecoder> decoder_;  // pump thread, or quiesced
  base::Thread pump_thread_{"MF session pump"};

  mutable base::Lock branch_lock_;  // guards everything below
  base::ConditionVariable work_cv_{&branch_lock_};
  base::ConditionVariable idle_cv_{&branch_lock_};
  uint64_t sink_state_events_[4] GUARDED_BY(branch_lock_) = {0, 0, 0, 0};
  bool quit_ = false;
  bool running_ = false;
  bool busy_ = false;  // the pump is inside a step
  ComPtr<IMFMediaStream> stream_;
  ComPtr<EventListener> stream_listener_;
  ComPtr<EventListener> sink_listener_;
  std::optional<int64_t> stop_time_;
  bool awaiting_stream_start_ = true;
  int sink_requests_ = 0;
  int stream_requests_ = 0;
  std::deque<ComPtr<IMFSample>> input_;
  bool stream_ended_ = false;
  bool decoder_drained_ = false;  // end of stream was sent to the decoder
  ComPtr<IMFSample> output_;      // decoded, waiting for a request
  // The decoder's output size changed with output_: the sink must take the
  // new type before it gets that sample.
  bool output_type_changed_ = false;
  int delivered_ = 0;      // samples given to the sink since a start
  int decode_errors_ = 0;  // consecutive
  bool segment_ended_ = false;
  uint64_t marker_token_ = 0;
  bool marker_signalled_ = false;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_SESSION_BRANCH_H_
