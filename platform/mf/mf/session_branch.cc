#include "platform/mf/mf/session_branch.h"

#include <atomic>
#include <utility>

#include "platform/base/logging.h"
#include "platform/mf/mf/media_type_util.h"
#include "platform/mf/mf/scoped_prop_variant.h"

namespace mf {

using Microsoft::WRL::ComPtr;

namespace {

// Consecutive decoding failures after which a stream counts as broken.
constexpr int kMaxDecodeErrors = 64;

std::atomic<int64_t> g_pump_wakeups{0};
std::atomic<int64_t> g_pump_delivered{0};

}  // namespace

SessionBranch::SessionBranch(BranchHost* host,
                             DWORD stream_id,
                             IMFStreamSink* sink,
                             std::unique_ptr<SampleDecoder> decoder)
    : host_(host),
      stream_id_(stream_id),
      sink_(sink),
      decoder_(std::move(decoder)) {}

SessionBranch::~SessionBranch() {
  Shutdown();
}

bool SessionBranch::Start() {
  ComPtr<EventListener> listener = EventListener::Start(
      sink_.Get(),
      [this](IMFMediaEvent* event, MediaEventType type, HRESULT status) {
        OnSinkEvent(event, type, status);
      });
  if (!listener)
    return false;
  {
    base::AutoLock lock(branch_lock_);
    sink_listener_ = listener;
  }
  if (!pump_thread_.Start())
    return false;
  return pump_thread_.task_runner()->PostTask(
      FROM_HERE_WITH_LABEL("mf::SessionBranch::PumpLoop"),
      [this] { PumpLoop(); });
}

void SessionBranch::Shutdown() {
  ComPtr<EventListener> stream_listener, sink_listener;
  {
    base::AutoLock lock(branch_lock_);
    quit_ = true;
    running_ = false;
    work_cv_.Broadcast();
    stream_listener = std::move(stream_listener_);
    sink_listener = std::move(sink_listener_);
  }
  // Detached outside the lock: a handler in progress may be waiting for it.
  if (stream_listener)
    stream_listener->Detach();
  if (sink_listener)
    sink_listener->Detach();
  pump_thread_.Stop();
  base::AutoLock lock(branch_lock_);
  input_.clear();
  output_.Reset();
  stream_.Reset();
}

void SessionBranch::SetStream(IMFMediaStream* stream) {
  {
    base::AutoLock lock(branch_lock_);
    if (quit_ || stream_.Get() == stream)
      return;
  }
  ComPtr<EventListener> listener = EventListener::Start(
      stream, [this](IMFMediaEvent* event, MediaEventType type,
                     HRESULT status) { OnStreamEvent(event, type, status); });
  ComPtr<EventListener> old;
  {
    base::AutoLock lock(branch_lock_);
    if (quit_) {
      old = listener;
    } else {
      old = std::move(stream_listener_);
      stream_listener_ = listener;
      stream_ = stream;
      work_cv_.Broadcast();
    }
  }
  if (old)
    old->Detach();
}

void SessionBranch::SetStopTime(std::optional<int64_t> stop_time) {
  base::AutoLock lock(branch_lock_);
  stop_time_ = stop_time;
}

void SessionBranch::SetRunning(bool running) {
  base::AutoLock lock(branch_lock_);
  running_ = running && !quit_;
  work_cv_.Broadcast();
}

void SessionBranch::Quiesce() {
  base::AutoLock lock(branch_lock_);
  running_ = false;
  work_cv_.Broadcast();
  while (busy_)
    idle_cv_.Wait();
}

void SessionBranch::ResetForStart() {
  base::AutoLock lock(branch_lock_);
  input_.clear();
  output_.Reset();
  awaiting_stream_start_ = true;
  sink_requests_ = 0;
  stream_requests_ = 0;
  stream_ended_ = false;
  decoder_drained_ = false;
  delivered_ = 0;
  decode_errors_ = 0;
  segment_ended_ = false;
  marker_signalled_ = false;
  ++marker_token_;  // a marker of the old segment no longer counts
  decoder_->Flush();
}

bool SessionBranch::ended() const {
  base::AutoLock lock(branch_lock_);
  return marker_signalled_;
}

int SessionBranch::SinkStateIndex(MediaEventType type) {
  switch (type) {
    case MEStreamSinkStarted:
      return 0;
    case MEStreamSinkPaused:
      return 1;
    case MEStreamSinkStopped:
      return 2;
    case MEStreamSinkPrerolled:
      return 3;
    default:
      return -1;
  }
}

uint64_t SessionBranch::SinkStateEvents(MediaEventType type) const {
  const int index = SinkStateIndex(type);
  if (index < 0)
    return 0;
  base::AutoLock lock(branch_lock_);
  return sink_state_events_[index];
}

void SessionBranch::OnStreamEvent(IMFMediaEvent* event,
                                  MediaEventType type,
                                  HRESULT status) {
  bool error = false;
  // The pump is woken once the lock is let go: woken with it held, it
  // would only wait for the lock and be woken a second time.
  bool wake = false;
  {
    base::AutoLock lock(branch_lock_);
    switch (type) {
      case MEStreamStarted:
      case MEStreamSeeked:
        if (FAILED(status))
          break;  // the session reports the source's failure
        awaiting_stream_start_ = false;
        wake = true;
        break;
      case MEMediaSample: {
        // Samples of an earlier start are stale.
        if (awaiting_stream_start_)
          break;
        if (stream_requests_ > 0)
          --stream_requests_;
        ScopedPropVariant value;
        ComPtr<IMFSample> sample;
        if (SUCCEEDED(event->GetValue(value.Get())) &&
            value->vt == VT_UNKNOWN && value->punkVal) {
          value->punkVal->QueryInterface(
              IID_PPV_ARGS(sample.ReleaseAndGetAddressOf()));
        }
        if (sample)
          input_.push_back(sample);
        // A pump waiting for its sink's request has nothing to do with the
        // sample before that request comes (which wakes it).
        wake = CanWorkLocked();
        break;
      }
      case MEEndOfStream:
        if (awaiting_stream_start_)
          break;
        stream_ended_ = true;
        wake = CanWorkLocked();
        break;
      case MEError:
        error = true;
        break;
      default:
        break;
    }
  }
  if (wake)
    work_cv_.Broadcast();
  if (error)
    host_->OnBranchError(FAILED(status) ? status : E_FAIL);
}

void SessionBranch::OnSinkEvent(IMFMediaEvent* event,
                                MediaEventType type,
                                HRESULT status) {
  bool ended = false;
  bool error = false;
  bool state_event = false;
  bool wake = false;  // after the lock is let go, as for stream events
  {
    base::AutoLock lock(branch_lock_);
    switch (type) {
      case MEStreamSinkStarted:
      case MEStreamSinkPaused:
      case MEStreamSinkStopped:
      case MEStreamSinkPrerolled:
        // A sink that fails a transition breaks the presentation; it does
        // not count as having made it.
        if (FAILED(status)) {
          error = true;
        } else {
          ++sink_state_events_[SinkStateIndex(type)];
          state_event = true;
        }
        break;
      case MEStreamSinkRequestSample:
        ++sink_requests_;
        wake = true;
        break;
      case MEStreamSinkMarker: {
        ScopedPropVariant value;
        if (SUCCEEDED(status) && segment_ended_ && !marker_signalled_ &&
            SUCCEEDED(event->GetValue(value.Get())) && value->vt == VT_UI8 &&
            value->uhVal.QuadPart == marker_token_) {
          marker_signalled_ = true;
          ended = true;
        }
        break;
      }
      case MEError:
        error = true;
        break;
      default:
        break;
    }
  }
  if (wake)
    work_cv_.Broadcast();
  if (state_event)
    host_->OnBranchSinkStateEvent();
  if (ended)
    host_->OnBranchEnded();
  if (error)
    host_->OnBranchError(FAILED(status) ? status : E_FAIL);
}

bool SessionBranch::CanWorkLocked() const {
  return running_ && !quit_ && stream_ && !awaiting_stream_start_ &&
         !segment_ended_ && sink_requests_ > 0;
}

void SessionBranch::PumpCounts(int64_t* wakeups, int64_t* delivered) {
  *wakeups = g_pump_wakeups.load(std::memory_order_relaxed);
  *delivered = g_pump_delivered.load(std::memory_order_relaxed);
}

void SessionBranch::PumpLoop() {
  base::AutoLock lock(branch_lock_);
  while (!quit_) {
    if (!CanWorkLocked()) {
      // While the sink has not asked yet, the next input is asked for, so
      // that it is there when the sink does and a single wake-up serves it.
      if (sink_requests_ == 0 && PrefetchLocked())
        continue;
      work_cv_.Wait();
      g_pump_wakeups.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    busy_ = true;
    bool progressed = StepLocked();
    busy_ = false;
    idle_cv_.Broadcast();
    if (!progressed && CanWorkLocked()) {
      work_cv_.Wait();
      g_pump_wakeups.fetch_add(1, std::memory_order_relaxed);
    }
  }
}

bool SessionBranch::PrefetchLocked() {
  if (!running_ || quit_ || !stream_ || awaiting_stream_start_ ||
      segment_ended_ || !input_.empty() || stream_ended_ ||
      stream_requests_ > 0 || decoder_drained_) {
    return false;
  }
  ++stream_requests_;
  ComPtr<IMFMediaStream> stream = stream_;
  HRESULT hr;
  {
    base::AutoUnlock unlock(branch_lock_);
    hr = stream->RequestSample(nullptr);
  }
  if (FAILED(hr)) {
    --stream_requests_;
    if (hr == MF_E_END_OF_STREAM)
      stream_ended_ = true;
    return false;
  }
  return true;
}

bool SessionBranch::StepLocked() {
  if (!output_) {
    ComPtr<IMFSample> decoded;
    codec::Status status;
    {
      base::AutoUnlock unlock(branch_lock_);
      status = decoder_->Receive(decoded.ReleaseAndGetAddressOf());
    }
    switch (status) {
      case codec::Status::kOk:
        decode_errors_ = 0;
        output_ = decoded;
        if (decoder_->TakeFormatChange())
          output_type_changed_ = true;
        break;
      case codec::Status::kEnd:
        EndSegmentLocked();
        return true;
      case codec::Status::kError:
        return OnDecodeErrorLocked();
      case codec::Status::kAgain:
        return FeedDecoderLocked();
    }
  }
  return DeliverLocked();
}

bool SessionBranch::OnDecodeErrorLocked() {
  NPM_LOG(kDebug, "session branch: stream %u: decoding failed: %s",
          static_cast<unsigned>(stream_id_), decoder_->last_error().c_str());
  if (++decode_errors_ < kMaxDecodeErrors)
    return true;
  NPM_LOG_ERROR(
      "session branch: stream %u: %d decoding errors in a row, the last: %s "
      "(hr=0x%08x)",
      static_cast<unsigned>(stream_id_), decode_errors_,
      decoder_->last_error().c_str(),
      static_cast<unsigned>(MF_E_INVALID_STREAM_DATA));
  {
    base::AutoUnlock unlock(branch_lock_);
    host_->OnBranchError(MF_E_INVALID_STREAM_DATA);
  }
  EndSegmentLocked();
  return true;
}

bool SessionBranch::FeedDecoderLocked() {
  if (!input_.empty()) {
    ComPtr<IMFSample> sample = std::move(input_.front());
    input_.pop_front();
    base::AutoUnlock unlock(branch_lock_);
    // A rejected sample is skipped; the decoder carries on.
    decoder_->Send(sample.Get());
    return true;
  }
  if (stream_ended_) {
    if (decoder_drained_) {
      EndSegmentLocked();
      return true;
    }
    decoder_drained_ = true;
    base::AutoUnlock unlock(branch_lock_);
    decoder_->SendEndOfStream();
    return true;
  }
  if (stream_requests_ > 0)
    return false;  // waiting for the stream
  ++stream_requests_;
  ComPtr<IMFMediaStream> stream = stream_;
  HRESULT hr;
  {
    base::AutoUnlock unlock(branch_lock_);
    hr = stream->RequestSample(nullptr);
  }
  if (FAILED(hr)) {
    --stream_requests_;
    if (hr == MF_E_END_OF_STREAM) {
      stream_ended_ = true;
      return true;
    }
    return false;  // stopped or shut down: wait for the next start
  }
  return true;
}

bool SessionBranch::DeliverLocked() {
  // A decoded sample waits for the sink to ask.
  if (sink_requests_ == 0)
    return false;
  LONGLONG time = 0;
  output_->GetSampleTime(&time);
  LONGLONG duration = 0;
  output_->GetSampleDuration(&duration);
  if (stop_time_ && time >= *stop_time_ && delivered_ > 0) {
    output_.Reset();
    EndSegmentLocked();
    return true;
  }
  if (output_type_changed_) {
    output_type_changed_ = false;
    const HRESULT hr = SetSinkTypeLocked();
    if (FAILED(hr)) {
      // A sink that cannot take the new format cannot show the rest.
      output_.Reset();
      {
        base::AutoUnlock unlock(branch_lock_);
        host_->OnBranchError(hr);
      }
      EndSegmentLocked();
      return true;
    }
  }
  --sink_requests_;
  ++delivered_;
  g_pump_delivered.fetch_add(1, std::memory_order_relaxed);
  ComPtr<IMFSample> sample = std::move(output_);
  {
    base::AutoUnlock unlock(branch_lock_);
    // A sink that refuses (stopped meanwhile, shut down) loses the sample,
    // as it asked for it.
    sink_->ProcessSample(sample.Get());
  }
  if (stop_time_ && time + duration >= *stop_time_)
    EndSegmentLocked();
  return true;
}

HRESULT SessionBranch::SetSinkTypeLocked() {
  ComPtr<IMFMediaType> type;
  HRESULT hr = CreateNv12MediaType(
      decoder_->layout(), decoder_->frame_rate_num(),
      decoder_->frame_rate_den(), type.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  base::AutoUnlock unlock(branch_lock_);
  ComPtr<IMFMediaTypeHandler> handler;
  hr = sink_->GetMediaTypeHandler(handler.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  hr = handler->IsMediaTypeSupported(type.Get(), nullptr);
  if (FAILED(hr))
    return hr;
  return handler->SetCurrentMediaType(type.Get());
}

void SessionBranch::EndSegmentLocked() {
  if (segment_ended_)
    return;
  segment_ended_ = true;
  const uint64_t token = marker_token_;
  base::AutoUnlock unlock(branch_lock_);
  PROPVARIANT context;
  PropVariantInit(&context);
  context.vt = VT_UI8;
  context.uhVal.QuadPart = token;
  sink_->PlaceMarker(MFSTREAMSINK_MARKER_ENDOFSEGMENT, nullptr, &context);
}

}  // namespace mf
