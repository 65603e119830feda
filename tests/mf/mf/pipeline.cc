#include "tests/mf/mf/pipeline.h"

#include "platform/mf/mf/mf_extensions.h"

namespace mf_test {

std::string FixturePath(const std::string& name) {
  return std::string(NPM_FIXTURE_DIR) + "/" + name;
}

ComPtr<EventRecorder> EventRecorder::Listen(IMFMediaEventGenerator* generator) {
  auto recorder = com::Adopt<EventRecorder>(new EventRecorder(generator));
  if (FAILED(generator->BeginGetEvent(recorder.Get(), nullptr)))
    return {};
  return recorder;
}

HRESULT EventRecorder::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFAsyncCallback)
    return com::QiHit(this, ppv);
  return com::QiMiss(ppv);
}

HRESULT EventRecorder::Invoke(IMFAsyncResult* result) {
  ComPtr<IMFMediaEvent> event;
  HRESULT hr = generator_->EndGetEvent(result, event.ReleaseAndGetAddressOf());
  if (FAILED(hr)) {
    base::AutoLock lock(events_lock_);
    shut_down_ = true;
    generator_.Reset();  // breaks the cycle with the generator's queue
    changed_.Broadcast();
    return S_OK;
  }
  SessionEvent e;
  event->GetType(&e.type);
  event->GetStatus(&e.status);
  e.has_offset =
      SUCCEEDED(event->GetUINT64(MF_EVENT_PRESENTATION_TIME_OFFSET, &e.offset));
  event->GetUINT32(MF_EVENT_TOPOLOGY_STATUS, &e.topology_status);
  PROPVARIANT value;
  PropVariantInit(&value);
  if (SUCCEEDED(event->GetValue(&value)) && value.vt == VT_R4)
    e.rate = value.fltVal;
  PropVariantClear(&value);
  ComPtr<IMFMediaEventGenerator> generator;
  {
    base::AutoLock lock(events_lock_);
    events_.push_back(e);
    changed_.Broadcast();
    generator = generator_;
  }
  if (generator && FAILED(generator->BeginGetEvent(this, nullptr))) {
    base::AutoLock lock(events_lock_);
    shut_down_ = true;
    generator_.Reset();
    changed_.Broadcast();
  }
  return S_OK;
}

bool EventRecorder::WaitFor(MediaEventType type,
                            int n,
                            base::TimeDelta timeout) {
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  base::AutoLock lock(events_lock_);
  for (;;) {
    int seen = 0;
    for (const SessionEvent& e : events_)
      seen += e.type == type;
    if (seen >= n)
      return true;
    base::TimeDelta left = deadline - base::TimeTicks::Now();
    if (left <= base::TimeDelta() || shut_down_)
      return false;
    changed_.TimedWait(left);
  }
}

bool EventRecorder::WaitForShutdown(base::TimeDelta timeout) {
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  base::AutoLock lock(events_lock_);
  while (!shut_down_) {
    base::TimeDelta left = deadline - base::TimeTicks::Now();
    if (left <= base::TimeDelta())
      return false;
    changed_.TimedWait(left);
  }
  return true;
}

std::vector<SessionEvent> EventRecorder::events() {
  base::AutoLock lock(events_lock_);
  return events_;
}

std::vector<MediaEventType> EventRecorder::types() {
  std::vector<MediaEventType> out;
  for (const SessionEvent& e : events())
    out.push_back(e.type);
  return out;
}

Pipeline::~Pipeline() {
  CloseAndShutdown();
}

HRESULT Pipeline::AddBranch(IMFStreamDescriptor* sd,
                            IMFStreamSink* sink,
                            bool stop) {
  ComPtr<IMFTopologyNode> source_node, output_node;
  HRESULT hr = MFCreateTopologyNode(MF_TOPOLOGY_SOURCESTREAM_NODE,
                                    source_node.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  source_node->SetUnknown(MF_TOPONODE_SOURCE, source_.Get());
  source_node->SetUnknown(MF_TOPONODE_PRESENTATION_DESCRIPTOR,
                          descriptor_.Get());
  source_node->SetUnknown(MF_TOPONODE_STREAM_DESCRIPTOR, sd);
  if (stop)
    source_node->SetUINT64(MF_TOPONODE_MEDIASTOP, 1);
  hr = MFCreateTopologyNode(MF_TOPOLOGY_OUTPUT_NODE,
                            output_node.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  output_node->SetObject(sink);
  if (FAILED(hr = topology_->AddNode(source_node.Get())) ||
      FAILED(hr = topology_->AddNode(output_node.Get())))
    return hr;
  return source_node->ConnectOutput(0, output_node.Get(), 0);
}

HRESULT Pipeline::Build(const std::string& file,
                        const PipelineOptions& options) {
  FILE* probe = fopen(file.c_str(), "rb");
  if (!probe)
    return E_INVALIDARG;
  fseek(probe, 0, SEEK_END);
  const long size = ftell(probe);
  fclose(probe);
  byte_stream_ = FileByteStream::Open(
      file, options.fault, static_cast<int64_t>(size * options.fault_at));
  if (!byte_stream_)
    return E_INVALIDARG;
  ComPtr<IMFSourceResolver> resolver;
  HRESULT hr = MFCreateSourceResolver(resolver.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  MF_OBJECT_TYPE type = MF_OBJECT_INVALID;
  ComPtr<IUnknown> object;
  hr = resolver->CreateObjectFromByteStream(
      byte_stream_.Get(), L"file:///media", 0x10011, nullptr, &type,
      object.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  if (type != MF_OBJECT_MEDIASOURCE)
    return E_UNEXPECTED;
  object.As(&source_);
  if (FAILED(hr = source_->CreatePresentationDescriptor(
                 descriptor_.ReleaseAndGetAddressOf())))
    return hr;
  if (FAILED(hr = MFCreateTopology(topology_.ReleaseAndGetAddressOf())))
    return hr;
  DWORD count = 0;
  descriptor_->GetStreamDescriptorCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> sd;
    if (FAILED(descriptor_->GetStreamDescriptorByIndex(
            i, &selected, sd.ReleaseAndGetAddressOf())) ||
        !selected)
      continue;
    ComPtr<IMFMediaTypeHandler> handler;
    GUID major = GUID_NULL;
    if (FAILED(sd->GetMediaTypeHandler(handler.ReleaseAndGetAddressOf())) ||
        FAILED(handler->GetMajorType(&major)))
      continue;
    if (major == MFMediaType_Video && !video_) {
      video_ = RecordingVideoSink::Create(options.refuse_video,
                                          options.video_prerolls);
      if (video_ && options.hold_media_type)
        video_->HoldMediaType();
      hr = AddBranch(sd.Get(), video_.Get(), options.stop_after_first);
    } else if (major == MFMediaType_Audio && !audio_) {
      ComPtr<IMFAttributes> attributes;
      MFCreateAttributes(attributes.ReleaseAndGetAddressOf(), 1);
      std::wstring description(options.audio_output.begin(),
                               options.audio_output.end());
      attributes->SetString(MF_AUDIO_RENDERER_ATTRIBUTE_NPM_OUTPUT,
                            description.c_str());
      hr = MFCreateAudioRenderer(attributes.Get(),
                                 audio_.ReleaseAndGetAddressOf());
      if (SUCCEEDED(hr)) {
        ComPtr<IMFStreamSink> stream_sink;
        hr = audio_->GetStreamSinkByIndex(0,
                                          stream_sink.ReleaseAndGetAddressOf());
        if (SUCCEEDED(hr))
          hr = AddBranch(sd.Get(), stream_sink.Get(), options.stop_after_first);
      }
    }
    if (FAILED(hr))
      return hr;
  }
  if (FAILED(hr = MFCreateMediaSession(nullptr,
                                       session_.ReleaseAndGetAddressOf())))
    return hr;
  events_ = EventRecorder::Listen(session_.Get());
  if (!events_)
    return E_FAIL;
  return session_->SetTopology(MFSESSION_SETTOPOLOGY_IMMEDIATE,
                               topology_.Get());
}

HRESULT Pipeline::StartAt(LONGLONG position) {
  PROPVARIANT start;
  PropVariantInit(&start);
  start.vt = VT_I8;
  start.hVal.QuadPart = position;
  return session_->Start(nullptr, &start);
}

HRESULT Pipeline::Resume() {
  PROPVARIANT start;
  PropVariantInit(&start);
  return session_->Start(nullptr, &start);
}

HRESULT Pipeline::ClearStopPoints() {
  ComPtr<IMFCollection> nodes;
  HRESULT hr =
      topology_->GetSourceNodeCollection(nodes.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  DWORD count = 0;
  nodes->GetElementCount(&count);
  for (DWORD i = 0; i < count; ++i) {
    ComPtr<IUnknown> element;
    if (FAILED(nodes->GetElement(i, element.ReleaseAndGetAddressOf())))
      continue;
    ComPtr<IMFTopologyNode> node;
    element.As(&node);
    if (node)
      node->DeleteItem(MF_TOPONODE_MEDIASTOP);
  }
  return session_->SetTopology(MFSESSION_SETTOPOLOGY_IMMEDIATE,
                               topology_.Get());
}

void Pipeline::CloseAndShutdown() {
  if (shut_down_)
    return;
  shut_down_ = true;
  if (session_ && events_ && SUCCEEDED(session_->Close()))
    events_->WaitFor(MESessionClosed);
  if (source_)
    source_->Shutdown();
  if (session_)
    session_->Shutdown();
  if (events_)
    events_->WaitForShutdown();
  // Sinks the session never took (a failed build) are shut down here.
  if (audio_)
    audio_->Shutdown();
  if (video_)
    video_->Shutdown();
}

}  // namespace mf_test
