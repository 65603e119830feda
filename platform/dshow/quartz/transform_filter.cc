/*
 * Runs a one-in, one-out filter whose work happens on the upstream thread. A sample enters through
 * the input pin's Receive, which takes streaming_lock_ and calls the derived filter's
 * ProcessLocked; the end of the stream drains it under the same lock. Flushes and segments travel
 * from the input pin to the output pin, while seeking calls travel the other way, from the output
 * pin to the upstream peer. BeginFlush and the first half of Stop run without the lock, because a
 * blocked Receive may be holding it.
 */
#include "platform/dshow/quartz/transform_filter.h"

namespace quartz {

TransformInputPin::TransformInputPin(TransformFilter* filter)
    : InputPin(filter, L"XForm In"), transform_(filter) {}

HRESULT TransformInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  return transform_->CheckInputType(mt);
}

HRESULT TransformInputPin::CompleteConnect(IPin* peer) {
  return transform_->OnInputConnected(mt_.get());
}

void TransformInputPin::BreakConnect() {
  // The output's type follows from the input's: it cannot stay connected.
  if (ComPtr<IPin> out_peer = transform_->output()->peer()) {
    // Each end of a DirectShow connection is disconnected separately, so both the peer and this
    // filter's output are told. The ComPtr keeps the peer alive between the two calls.
    out_peer->Disconnect();
    transform_->output()->Disconnect();
  }
  transform_->OnInputDisconnected();
}

HRESULT TransformInputPin::Receive(IMediaSample* pSample) {
  if (!pSample)
    return E_POINTER;
  std::lock_guard<std::mutex> hold(transform_->streaming_lock_);
  HRESULT hr = CheckStreaming();
  // Compared with S_OK rather than tested with FAILED, so a success code such as S_FALSE also
  // turns the sample away.
  if (hr != S_OK)
    return hr;
  if (!transform_->output()->IsConnected())
    return VFW_E_NOT_CONNECTED;
  return transform_->ProcessLocked(pSample);
}

HRESULT TransformInputPin::EndOfStream() {
  std::lock_guard<std::mutex> hold(transform_->streaming_lock_);
  HRESULT hr = CheckStreaming();
  if (hr != S_OK)
    return hr;
  end_of_stream_.store(true);
  // Drained before the end of stream is delivered, so that output made by the drain reaches
  // downstream ahead of it.
  transform_->DrainLocked();
  return transform_->output()->DeliverEndOfStream();
}

HRESULT TransformInputPin::BeginFlush() {
  InputPin::BeginFlush();
  // Downstream first, so that a Receive blocked there returns and frees the
  // streaming lock.
  return transform_->output()->DeliverBeginFlush();
}

HRESULT TransformInputPin::EndFlush() {
  {
    // Waits for a Receive in progress to leave. The codec is flushed before the base class ends
    // its flush, and the lock is released before the call downstream.
    std::lock_guard<std::mutex> hold(transform_->streaming_lock_);
    transform_->FlushLocked();
    InputPin::EndFlush();
  }
  return transform_->output()->DeliverEndFlush();
}

HRESULT TransformInputPin::NewSegment(REFERENCE_TIME tStart,
                                      REFERENCE_TIME tStop,
                                      double dRate) {
  InputPin::NewSegment(tStart, tStop, dRate);
  return transform_->output()->DeliverNewSegment(tStart, tStop, dRate);
}

TransformOutputPin::TransformOutputPin(TransformFilter* filter)
    : OutputPin(filter, L"XForm Out"), transform_(filter) {}

HRESULT TransformOutputPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IMediaSeeking)
    return com::QiHit(static_cast<IMediaSeeking*>(this), ppv);
  return OutputPin::QueryInterface(riid, ppv);
}

HRESULT TransformOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  if (!transform_->input()->IsConnected())
    return VFW_E_NOT_CONNECTED;
  return transform_->CheckOutputType(mt);
}

HRESULT TransformOutputPin::GetMediaType(int n, MediaType* mt) {
  // This is a success code: an enumerating caller must compare with S_OK, not use SUCCEEDED.
  if (!transform_->input()->IsConnected())
    return VFW_S_NO_MORE_ITEMS;
  return transform_->GetOutputType(n, mt);
}

void TransformOutputPin::GetBufferRequirements(ALLOCATOR_PROPERTIES* props) {
  transform_->OutputBuffers(props);
}

ComPtr<IMediaSeeking> TransformOutputPin::Upstream() {
  // Looked up afresh on each call, so a new upstream connection is picked up; stays null when
  // there is no peer or it offers no IMediaSeeking.
  ComPtr<IMediaSeeking> seeking;
  if (ComPtr<IPin> up = transform_->input()->peer()) {
    up->QueryInterface(IID_IMediaSeeking,
                       reinterpret_cast<void**>(seeking.GetAddressOf()));
  }
  return seeking;
}

#define NPM_PASS(name, params, args)        \
  HRESULT TransformOutputPin::name params { \
    ComPtr<IMediaSeeking> up = Upstream();  \
    return up ? up->name args : E_NOTIMPL;  \
  }
NPM_PASS(GetCapabilities, (DWORD * a), (a))
NPM_PASS(CheckCapabilities, (DWORD * a), (a))
NPM_PASS(IsFormatSupported, (const GUID* a), (a))
NPM_PASS(QueryPreferredFormat, (GUID * a), (a))
NPM_PASS(GetTimeFormat, (GUID * a), (a))
NPM_PASS(IsUsingTimeFormat, (const GUID* a), (a))
NPM_PASS(SetTimeFormat, (const GUID* a), (a))
NPM_PASS(GetDuration, (LONGLONG * a), (a))
NPM_PASS(GetStopPosition, (LONGLONG * a), (a))
NPM_PASS(GetCurrentPosition, (LONGLONG * a), (a))
NPM_PASS(ConvertTimeFormat,
         (LONGLONG * a, const GUID* b, LONGLONG c, const GUID* d),
         (a, b, c, d))
NPM_PASS(SetPositions,
         (LONGLONG * a, DWORD b, LONGLONG* c, DWORD d),
         (a, b, c, d))
NPM_PASS(GetPositions, (LONGLONG * a, LONGLONG* b), (a, b))
NPM_PASS(GetAvailable, (LONGLONG * a, LONGLONG* b), (a, b))
NPM_PASS(SetRate, (double a), (a))
NPM_PASS(GetRate, (double* a), (a))
NPM_PASS(GetPreroll, (LONGLONG * a), (a))
#undef NPM_PASS

TransformFilter::TransformFilter(const CLSID& clsid)
    : BaseFilter(clsid), input_(this), output_(this) {}

TransformFilter::~TransformFilter() = default;

BasePin* TransformFilter::GetPin(int n) {
  if (n == 0)
    return &input_;
  if (n == 1)
    return &output_;
  return nullptr;
}

HRESULT TransformFilter::Stop() {
  // Decommitting wakes a Receive waiting for an output buffer; then the
  // streaming lock is free soon and the codec can be reset.
  HRESULT hr = BaseFilter::Stop();
  std::lock_guard<std::mutex> hold(streaming_lock_);
  FlushLocked();
  first_after_flush_ = true;
  return hr;
}

void TransformFilter::StreamError(HRESULT hr) {
  // The pin is marked before the graph hears of the error.
  input_.SetRuntimeError();
  NotifyEvent(EC_ERRORABORT, hr, 0);
}

}  // namespace quartz
