#include "platform/mf/mf/media_source.h"

#include <atomic>
#include <cstring>
#include <utility>

#include "platform/base/logging.h"
#include "platform/mf/mf/media_stream.h"
#include "platform/mf/mf/media_type_util.h"
#include "platform/mf/mf/private_guids.h"
#include "platform/mf/mf/scoped_prop_variant.h"

namespace mf {

using Microsoft::WRL::ComPtr;

namespace {

// A pass that had to read for a stream goes on until that stream has this
// many packets buffered, so that its next requests are answered without a
// turn through this thread; never beyond kMaxBufferedPackets in all.
constexpr size_t kReadAheadPackets = 8;
constexpr size_t kMaxBufferedPackets = 64;

std::atomic<int64_t> g_serve_runs{0};
std::atomic<int64_t> g_samples_delivered{0};

HRESULT MakeSample(const codec::Packet& packet,
                   int64_t time_base,
                   IMFSample** out) {
  const size_t size = packet.size();
  if (size > 0x7FFFFFFF)
    return E_OUTOFMEMORY;
  ComPtr<IMFMediaBuffer> buffer;
  HRESULT hr = MFCreateMemoryBuffer(static_cast<DWORD>(size ? size : 1),
                                    buffer.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  BYTE* data = nullptr;
  DWORD max_length = 0;
  hr = buffer->Lock(&data, &max_length, nullptr);
  if (FAILED(hr))
    return hr;
  if (size)
    memcpy(data, packet.data(), size);
  buffer->Unlock();
  buffer->SetCurrentLength(static_cast<DWORD>(size));

  ComPtr<IMFSample> sample;
  hr = MFCreateSample(sample.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  sample->AddBuffer(buffer.Get());
  int64_t time = packet.pts != codec::kNoTimestamp ? packet.pts : packet.dts;
  if (time != codec::kNoTimestamp)
    sample->SetSampleTime(time - time_base);
  if (packet.dts != codec::kNoTimestamp)
    sample->SetUINT64(kSampleDecodeTimestamp,
                      static_cast<UINT64>(packet.dts - time_base));
  if (packet.duration > 0)
    sample->SetSampleDuration(packet.duration);
  if (packet.keyframe)
    sample->SetUINT32(MFSampleExtension_CleanPoint, 1);
  *out = sample.Detach();
  return S_OK;
}

// Logs the step at which the source could not be set up; answers |hr|.
HRESULT SetupFailed(const char* step, HRESULT hr) {
  NPM_LOG_ERROR("media source: %s failed (hr=0x%08x)", step,
                static_cast<unsigned>(hr));
  return hr;
}

void SetI8(PROPVARIANT* v, int64_t value) {
  v->vt = VT_I8;
  v->hVal.QuadPart = value;
}

}  // namespace

HRESULT MediaSource::Create(IMFByteStream* byte_stream,
                            const std::string& hint,
                            MediaSource** source) {
  if (!byte_stream || !source)
    return E_POINTER;
  *source = nullptr;
  auto reader = std::make_unique<ByteStreamReader>(byte_stream);
  std::string error;
  std::unique_ptr<codec::Demuxer> demuxer =
      codec::Demuxer::Open(reader.get(), hint, &error);
  if (!demuxer) {
    const HRESULT hr = reader->read_failed() ? MF_E_INVALID_FILE_FORMAT
                                             : MF_E_UNSUPPORTED_BYTESTREAM_TYPE;
    NPM_LOG_ERROR(
        "media source: probing the stream failed (hint \"%s\"%s): %s "
        "(hr=0x%08x)",
        hint.c_str(), reader->read_failed() ? ", a read failed" : "",
        error.c_str(), static_cast<unsigned>(hr));
    return hr;
  }
  auto created = com::Adopt<MediaSource>(
      new MediaSource(byte_stream, std::move(reader), std::move(demuxer)));
  HRESULT hr = created->Initialize(hint);
  if (FAILED(hr)) {
    created->Shutdown();
    return hr;
  }
  *source = created.Detach();
  return S_OK;
}

MediaSource::MediaSource(IMFByteStream* byte_stream,
                         std::unique_ptr<ByteStreamReader> reader,
                         std::unique_ptr<codec::Demuxer> demuxer)
    : byte_stream_(byte_stream),
      reader_(std::move(reader)),
      demuxer_(std::move(demuxer)) {}

MediaSource::~MediaSource() {
  // The owner is expected to call Shutdown; a source released without it
  // must still stop its thread before the demuxer goes.
  Shutdown();
}

HRESULT MediaSource::Initialize(const std::string& mime_type) {
  HRESULT hr = MFCreateEventQueue(queue_.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return SetupFailed("creating its event queue", hr);
  if (demuxer_->start_time() != codec::kNoTimestamp &&
      demuxer_->start_time() > 0)
    time_base_ = demuxer_->start_time();
  std::vector<ComPtr<IMFStreamDescriptor>> descriptors;
  std::vector<int> demux_indices;
  hr = DescribeStreams(&descriptors, &demux_indices);
  if (SUCCEEDED(hr))
    hr = DescribePresentation(descriptors, mime_type);
  if (SUCCEEDED(hr))
    hr = CreateStreams(descriptors, demux_indices);
  if (FAILED(hr))
    return hr;
  if (!thread_.Start())
    return SetupFailed("starting its thread", E_FAIL);
  return S_OK;
}

HRESULT MediaSource::DescribeStreams(
    std::vector<ComPtr<IMFStreamDescriptor>>* descriptors,
    std::vector<int>* demux_indices) {
  for (const codec::StreamInfo& info : demuxer_->streams()) {
    if (info.kind == codec::StreamKind::kOther)
      continue;
    ComPtr<IMFMediaType> type;
    if (FAILED(CreateStreamMediaType(info, type.ReleaseAndGetAddressOf())))
      continue;
    IMFMediaType* types[] = {type.Get()};
    ComPtr<IMFStreamDescriptor> sd;
    HRESULT hr = MFCreateStreamDescriptor(static_cast<DWORD>(info.index), 1,
                                          types, sd.ReleaseAndGetAddressOf());
    if (FAILED(hr))
      return SetupFailed("creating a stream descriptor", hr);
    ComPtr<IMFMediaTypeHandler> handler;
    if (SUCCEEDED(sd->GetMediaTypeHandler(handler.ReleaseAndGetAddressOf())))
      handler->SetCurrentMediaType(type.Get());
    descriptors->push_back(sd);
    demux_indices->push_back(info.index);
  }
  if (descriptors->empty())
    return SetupFailed("finding an audio or video stream",
                       MF_E_INVALID_FILE_FORMAT);
  return S_OK;
}

HRESULT MediaSource::DescribePresentation(
    const std::vector<ComPtr<IMFStreamDescriptor>>& descriptors,
    const std::string& mime_type) {
  std::vector<IMFStreamDescriptor*> raw;
  for (auto& sd : descriptors)
    raw.push_back(sd.Get());
  HRESULT hr =
      MFCreatePresentationDescriptor(static_cast<DWORD>(raw.size()), raw.data(),
                                     descriptor_.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return SetupFailed("creating the presentation descriptor", hr);
  if (demuxer_->duration() > 0) {
    int64_t duration = demuxer_->duration();
    descriptor_->SetUINT64(MF_PD_DURATION, static_cast<UINT64>(duration));
  }
  if (reader_->Size() > 0)
    descriptor_->SetUINT64(MF_PD_TOTAL_FILE_SIZE,
                           static_cast<UINT64>(reader_->Size()));
  if (mime_type.find('/') != std::string::npos) {
    std::wstring wide(mime_type.begin(), mime_type.end());
    descriptor_->SetString(MF_PD_MIME_TYPE, wide.c_str());
  }
  return S_OK;
}

HRESULT MediaSource::CreateStreams(
    const std::vector<ComPtr<IMFStreamDescriptor>>& descriptors,
    const std::vector<int>& demux_indices) {
  // The first video and the first audio stream start selected.
  const int first_video = demuxer_->FirstStream(codec::StreamKind::kVideo);
  const int first_audio = demuxer_->FirstStream(codec::StreamKind::kAudio);
  streams_.resize(descriptors.size());
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const bool select =
        demux_indices[i] == first_video || demux_indices[i] == first_audio;
    if (select)
      descriptor_->SelectStream(static_cast<DWORD>(i));
    else
      descriptor_->DeselectStream(static_cast<DWORD>(i));
    ComPtr<IMFMediaEventQueue> stream_queue;
    HRESULT hr = MFCreateEventQueue(stream_queue.ReleaseAndGetAddressOf());
    if (FAILED(hr))
      return SetupFailed("creating a stream's event queue", hr);
    streams_[i].stream = com::Adopt<MediaStream>(new MediaStream(
        this, static_cast<int>(i), descriptors[i].Get(), stream_queue.Get()));
    streams_[i].demux_index = demux_indices[i];
  }
  return S_OK;
}

HRESULT MediaSource::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFMediaEventGenerator ||
      riid == IID_IMFMediaSource)
    return com::QiHit(static_cast<IMFMediaSource*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT MediaSource::GetEvent(DWORD flags, IMFMediaEvent** event) {
  ComPtr<IMFMediaEventQueue> queue;
  {
    base::AutoLock lock(source_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    queue = queue_;
  }
  return queue->GetEvent(flags, event);  // may block: outside the lock
}

HRESULT MediaSource::BeginGetEvent(IMFAsyncCallback* callback,
                                   IUnknown* state) {
  base::AutoLock lock(source_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return queue_->BeginGetEvent(callback, state);
}

HRESULT MediaSource::EndGetEvent(IMFAsyncResult* result,
                                 IMFMediaEvent** event) {
  base::AutoLock lock(source_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return queue_->EndGetEvent(result, event);
}

HRESULT MediaSource::QueueEvent(MediaEventType type,
                                REFGUID extended_type,
                                HRESULT status,
                                const PROPVARIANT* value) {
  base::AutoLock lock(source_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return queue_->QueueEventParamVar(type, extended_type, status, value);
}

HRESULT MediaSource::QueueSourceEvent(MediaEventType type,
                                      HRESULT status,
                                      const PROPVARIANT* value) {
  return QueueEvent(type, GUID_NULL, status, value);
}

HRESULT MediaSource::GetCharacteristics(DWORD* characteristics) {
  if (!characteristics)
    return E_POINTER;
  base::AutoLock lock(source_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  *characteristics = MFMEDIASOURCE_CAN_PAUSE;
  if (reader_->IsSeekable())
    *characteristics |= MFMEDIASOURCE_CAN_SEEK;
  return S_OK;
}

HRESULT MediaSource::CreatePresentationDescriptor(
    IMFPresentationDescriptor** descriptor) {
  if (!descriptor)
    return E_POINTER;
  *descriptor = nullptr;
  base::AutoLock lock(source_lock_);
  if (shut_down_)
    return MF_E_SHUTDOWN;
  return descriptor_->Clone(descriptor);
}

HRESULT MediaSource::Start(IMFPresentationDescriptor* descriptor,
                           const GUID* time_format,
                           const PROPVARIANT* start_position) {
  if (!descriptor)
    return E_INVALIDARG;
  if (time_format && *time_format != GUID_NULL)
    return MF_E_UNSUPPORTED_TIME_FORMAT;
  bool has_position = false;
  int64_t position = 0;
  if (start_position && start_position->vt == VT_I8) {
    has_position = true;
    position = start_position->hVal.QuadPart;
    if (position < 0)
      return MF_E_INVALID_POSITION;
  } else if (start_position && start_position->vt != VT_EMPTY) {
    return MF_E_UNSUPPORTED_TIME_FORMAT;
  }
  // The selection of the caller's descriptor, matched by stream identifier.
  std::vector<bool> selection(streams_.size(), false);
  DWORD count = 0;
  if (FAILED(descriptor->GetStreamDescriptorCount(&count)))
    return E_INVALIDARG;
  bool any = false;
  for (DWORD i = 0; i < count; ++i) {
    BOOL selected = FALSE;
    ComPtr<IMFStreamDescriptor> sd;
    DWORD id = 0;
    if (FAILED(descriptor->GetStreamDescriptorByIndex(
            i, &selected, sd.ReleaseAndGetAddressOf())) ||
        !sd || FAILED(sd->GetStreamIdentifier(&id)))
      continue;
    for (size_t k = 0; k < streams_.size(); ++k) {
      if (streams_[k].demux_index == static_cast<int>(id) && selected) {
        selection[k] = true;
        any = true;
      }
    }
  }
  if (!any)
    return MF_E_MEDIA_SOURCE_NO_STREAMS_SELECTED;
  {
    base::AutoLock lock(source_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    state_ = State::kStarted;
    ++commands_pending_;
  }
  if (!PostToThread([this, selection, has_position,
                     position] { DoStart(selection, has_position, position); },
                    "mf::MediaSource::Start"))
    return MF_E_SHUTDOWN;
  return S_OK;
}

HRESULT MediaSource::Pause() {
  {
    base::AutoLock lock(source_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    if (state_ != State::kStarted)
      return MF_E_INVALID_STATE_TRANSITION;
    state_ = State::kPaused;
    ++commands_pending_;
  }
  return PostToThread([this] { DoPause(); }, "mf::MediaSource::Pause")
             ? S_OK
             : MF_E_SHUTDOWN;
}

HRESULT MediaSource::Stop() {
  {
    base::AutoLock lock(source_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    state_ = State::kStopped;
    ++commands_pending_;
  }
  return PostToThread([this] { DoStop(); }, "mf::MediaSource::Stop")
             ? S_OK
             : MF_E_SHUTDOWN;
}

HRESULT MediaSource::Shutdown() {
  {
    base::AutoLock lock(source_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    shut_down_ = true;
  }
  // Wake a read or demux step in progress, then wait for the thread.
  reader_->Abort();
  demuxer_->Abort();
  thread_.Stop();
  for (StreamState& s : streams_) {
    if (s.stream)
      s.stream->Shutdown();
  }
  if (queue_)
    queue_->Shutdown();
  return S_OK;
}

HRESULT MediaSource::OnSampleRequest(int index) {
  {
    base::AutoLock lock(source_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    if (index < 0 || index >= static_cast<int>(streams_.size()))
      return E_INVALIDARG;
    StreamState& s = streams_[index];
    if (state_ == State::kStopped)
      return MF_E_MEDIA_SOURCE_WRONGSTATE;
    if (!s.selected)
      return MF_E_INVALIDREQUEST;
    if (s.end_sent)
      return MF_E_END_OF_STREAM;
  }
  // A packet the demuxer has already read is delivered from here, without
  // a turn through the demuxing thread; still as an event, as always. Only
  // in a settled start (no command on its way) and behind no earlier
  // request of the stream, so the order of its events stays as the thread
  // would make it; a delivery the thread is making meanwhile goes first.
  if (delivery_lock_.Try()) {
    codec::Packet packet;
    bool direct = false;
    {
      base::AutoLock lock(source_lock_);
      StreamState& s = streams_[index];
      direct = !shut_down_ && state_ == State::kStarted &&
               commands_pending_ == 0 && s.selected && s.requests == 0 &&
               !s.end_sent && !s.packets.empty();
      if (direct) {
        packet = std::move(s.packets.front());
        s.packets.pop_front();
      }
    }
    if (direct)
      DeliverPacket(streams_[index], packet);
    delivery_lock_.Release();
    if (direct)
      return S_OK;
  }
  {
    base::AutoLock lock(source_lock_);
    if (shut_down_)
      return MF_E_SHUTDOWN;
    ++streams_[index].requests;
    if (serve_posted_)
      return S_OK;
    serve_posted_ = true;
  }
  PostToThread([this] { ServeRequests(); }, "mf::MediaSource::ServeRequests");
  return S_OK;
}

void MediaSource::CommandDone() {
  base::AutoLock lock(source_lock_);
  --commands_pending_;
}

bool MediaSource::PostToThread(base::OnceClosure task, const char* label) {
  base::scoped_refptr<base::TaskRunner> runner = thread_.task_runner();
  return runner &&
         runner->PostTask(FROM_HERE_WITH_LABEL(label), std::move(task));
}

void MediaSource::ClearStreams() {
  base::AutoLock lock(source_lock_);
  for (StreamState& s : streams_) {
    s.packets.clear();
    s.requests = 0;
    s.end_sent = false;
  }
  demux_ended_ = false;
  presentation_end_sent_ = false;
}

void MediaSource::DoStart(std::vector<bool> selection,
                          bool has_position,
                          int64_t pos) {
  DoStartEvents(std::move(selection), has_position, pos);
  ServeRequests();
  CommandDone();
}

void MediaSource::DoStartEvents(std::vector<bool> selection,
                                bool has_position,
                                int64_t pos) {
  // A delivery from a request that came before the command is queued
  // before the command's events.
  base::AutoLock delivering(delivery_lock_);
  const State was = thread_state_;
  const bool seek = has_position || was == State::kStopped;
  HRESULT status = S_OK;
  if (seek) {
    ClearStreams();
    if (read_any_packet_ || pos > 0) {
      if (!demuxer_->Seek(pos + time_base_))
        status = MF_E_INVALID_POSITION;
    }
  }
  thread_state_ = State::kStarted;
  ScopedPropVariant value;
  if (has_position || seek)
    SetI8(value.Get(), pos);
  // New streams are announced before the source reports its start.
  for (size_t i = 0; i < streams_.size(); ++i) {
    StreamState& s = streams_[i];
    {
      base::AutoLock lock(source_lock_);
      s.selected = selection[i];
    }
    if (!selection[i])
      continue;
    // The value of MENewStream / MEUpdatedStream is the stream itself.
    ComPtr<IMFMediaEventQueue> queue;
    {
      base::AutoLock lock(source_lock_);
      if (!shut_down_)
        queue = queue_;
    }
    if (queue) {
      queue->QueueEventParamUnk(s.announced ? MEUpdatedStream : MENewStream,
                                GUID_NULL, S_OK,
                                static_cast<IMFMediaStream*>(s.stream.Get()));
    }
    s.announced = true;
  }
  const bool seeked = has_position && was != State::kStopped;
  QueueSourceEvent(seeked ? MESourceSeeked : MESourceStarted, status,
                   value.Get());
  for (size_t i = 0; i < streams_.size(); ++i) {
    if (selection[i])
      streams_[i].stream->Queue(seeked ? MEStreamSeeked : MEStreamStarted,
                                status, value.Get());
  }
}

void MediaSource::DoPause() {
  base::AutoLock delivering(delivery_lock_);
  thread_state_ = State::kPaused;
  QueueSourceEvent(MESourcePaused, S_OK, nullptr);
  for (StreamState& s : streams_) {
    bool selected;
    {
      base::AutoLock lock(source_lock_);
      selected = s.selected;
    }
    if (selected)
      s.stream->Queue(MEStreamPaused, S_OK, nullptr);
  }
  CommandDone();
}

void MediaSource::DoStop() {
  base::AutoLock delivering(delivery_lock_);
  thread_state_ = State::kStopped;
  ClearStreams();
  QueueSourceEvent(MESourceStopped, S_OK, nullptr);
  for (StreamState& s : streams_) {
    bool selected;
    {
      base::AutoLock lock(source_lock_);
      selected = s.selected;
    }
    if (selected)
      s.stream->Queue(MEStreamStopped, S_OK, nullptr);
  }
  CommandDone();
}

void MediaSource::DeliverPacket(StreamState& stream,
                                const codec::Packet& packet) {
  ComPtr<IMFSample> sample;
  if (SUCCEEDED(
          MakeSample(packet, time_base_, sample.ReleaseAndGetAddressOf()))) {
    g_samples_delivered.fetch_add(1, std::memory_order_relaxed);
    stream.stream->QueueUnknown(MEMediaSample, S_OK, sample.Get());
  }
}

void MediaSource::ServeCounts(int64_t* serve_runs, int64_t* samples) {
  *serve_runs = g_serve_runs.load(std::memory_order_relaxed);
  *samples = g_samples_delivered.load(std::memory_order_relaxed);
}

void MediaSource::ServeRequests() {
  g_serve_runs.fetch_add(1, std::memory_order_relaxed);
  {
    base::AutoLock lock(source_lock_);
    serve_posted_ = false;
  }
  // The streams this pass found waiting with nothing buffered.
  std::vector<bool> starved(streams_.size(), false);
  while (thread_state_ == State::kStarted) {
    // Requests may deliver buffered packets themselves: each delivery, and
    // each end, is one step under the delivery lock.
    base::AutoLock delivering(delivery_lock_);
    bool want_more = false;
    bool read_ahead = false;
    size_t buffered = 0;
    for (size_t i = 0; i < streams_.size(); ++i) {
      StreamState& s = streams_[i];
      for (;;) {
        codec::Packet packet;
        {
          base::AutoLock lock(source_lock_);
          if (shut_down_)
            return;
          if (!s.selected || s.requests == 0 || s.packets.empty())
            break;
          --s.requests;
          packet = std::move(s.packets.front());
          s.packets.pop_front();
        }
        DeliverPacket(s, packet);
      }
      base::AutoLock lock(source_lock_);
      if (s.selected && s.requests > 0 && !s.end_sent) {
        want_more = true;
        starved[i] = true;
      }
      if (s.selected && starved[i] && s.packets.size() < kReadAheadPackets)
        read_ahead = true;
      buffered += s.packets.size();
    }
    read_ahead = read_ahead && buffered < kMaxBufferedPackets;
    if (demux_ended_) {
      // Every stream whose packets are gone ends; the presentation ends with
      // the last of them.
      bool all_ended = true;
      for (StreamState& s : streams_) {
        bool send = false;
        {
          base::AutoLock lock(source_lock_);
          if (!s.selected)
            continue;
          if (!s.end_sent && s.packets.empty()) {
            s.end_sent = true;
            send = true;
          }
          if (!s.end_sent)
            all_ended = false;
        }
        if (send)
          s.stream->Queue(MEEndOfStream, S_OK, nullptr);
      }
      if (all_ended && !presentation_end_sent_) {
        presentation_end_sent_ = true;
        QueueSourceEvent(MEEndOfPresentation, S_OK, nullptr);
      }
      return;
    }
    if (!want_more && !read_ahead)
      return;
    codec::Packet packet;
    codec::Status status;
    {
      // Reading may wait for the network; requests meanwhile deliver what
      // is buffered.
      base::AutoUnlock unlocked(delivery_lock_);
      status = demuxer_->ReadPacket(&packet);
    }
    read_any_packet_ = true;
    if (status != codec::Status::kOk) {
      // A byte stream that ends or fails mid-way ends the streams cleanly.
      if (status == codec::Status::kError) {
        NPM_LOG(kWarning, "media source: reading a packet failed: %s",
                demuxer_->last_error().c_str());
      }
      demux_ended_ = true;
      continue;
    }
    for (StreamState& s : streams_) {
      if (s.demux_index != packet.stream_index)
        continue;
      base::AutoLock lock(source_lock_);
      if (s.selected)
        s.packets.push_back(std::move(packet));
      break;
    }
  }
}

}  // namespace mf
