#include "platform/dshow/quartz/splitter.h"

#include <pthread.h>
#include <string.h>

#include <algorithm>

#include "platform/dshow/quartz/codec_stream.h"

namespace quartz {

namespace {

constexpr size_t kMaxQueuedPackets = 200;
// A full queue takes packets again once it has drained to this, so the
// demuxer wakes once per batch instead of once per packet delivered. The
// batch is small against the queue, so that in a file whose streams are
// poorly interleaved the other stream still gets its packets often.
constexpr size_t kRefillMark = kMaxQueuedPackets - 20;
constexpr DWORD kSeekingCaps =
    AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards |
    AM_SEEKING_CanSeekBackwards | AM_SEEKING_CanGetCurrentPos |
    AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

DWORD FourCC(char a, char b, char c, char d) {
  return static_cast<DWORD>(static_cast<uint8_t>(a)) |
         (static_cast<DWORD>(static_cast<uint8_t>(b)) << 8) |
         (static_cast<DWORD>(static_cast<uint8_t>(c)) << 16) |
         (static_cast<DWORD>(static_cast<uint8_t>(d)) << 24);
}

REFERENCE_TIME FrameDuration(const codec::StreamInfo& s) {
  if (s.frame_rate_num <= 0 || s.frame_rate_den <= 0)
    return 0;
  return static_cast<REFERENCE_TIME>(10000000.0 * s.frame_rate_den /
                                     s.frame_rate_num);
}

bool VideoType(const codec::StreamInfo& s, MediaType* mt) {
  GUID subtype;
  DWORD fourcc;
  bool info2 = false;
  if (s.codec_name == "h264") {
    subtype = MEDIASUBTYPE_AVC1;
    fourcc = FourCC('A', 'V', 'C', '1');
    info2 = true;
  } else if (s.codec_name == "vp8") {
    subtype = MEDIASUBTYPE_VP80;
    fourcc = FourCC('V', 'P', '8', '0');
  } else if (s.codec_name == "vp9") {
    subtype = MEDIASUBTYPE_VP90;
    fourcc = FourCC('V', 'P', '9', '0');
  } else {
    return false;
  }
  BITMAPINFOHEADER bih = {};
  bih.biSize = sizeof(bih);
  bih.biWidth = s.width;
  bih.biHeight = s.height;
  bih.biPlanes = 1;
  bih.biBitCount = 24;
  bih.biCompression = fourcc;
  RECT rect = {0, 0, s.width, s.height};
  AM_MEDIA_TYPE* t = mt->get();
  t->majortype = MEDIATYPE_Video;
  t->subtype = subtype;
  t->bFixedSizeSamples = FALSE;
  t->bTemporalCompression = TRUE;
  t->lSampleSize = 0;
  if (info2) {
    VIDEOINFOHEADER2 vih = {};
    vih.rcSource = rect;
    vih.rcTarget = rect;
    vih.dwBitRate = static_cast<DWORD>(s.bit_rate);
    vih.AvgTimePerFrame = FrameDuration(s);
    vih.dwPictAspectRatioX = s.width;
    vih.dwPictAspectRatioY = s.height;
    vih.bmiHeader = bih;
    t->formattype = FORMAT_VideoInfo2;
    return mt->SetFormat(&vih, sizeof(vih));
  }
  VIDEOINFOHEADER vih = {};
  vih.rcSource = rect;
  vih.rcTarget = rect;
  vih.dwBitRate = static_cast<DWORD>(s.bit_rate);
  vih.AvgTimePerFrame = FrameDuration(s);
  vih.bmiHeader = bih;
  t->formattype = FORMAT_VideoInfo;
  return mt->SetFormat(&vih, sizeof(vih));
}

bool AudioType(const codec::StreamInfo& s, MediaType* mt) {
  WAVEFORMATEX wfx = {};
  const std::string& c = s.codec_name;
  bool pcm = false;
  int bits = 0;
  if (c == "aac") {
    wfx.wFormatTag = WAVE_FORMAT_RAW_AAC1;
  } else if (c == "mp3") {
    wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
  } else if (c == "opus") {
    wfx.wFormatTag = WAVE_FORMAT_OPUS;
  } else if (c == "vorbis") {
    wfx.wFormatTag = 0x674F;
  } else if (c == "flac") {
    wfx.wFormatTag = WAVE_FORMAT_FLAC;
  } else if (c == "pcm_u8" || c == "pcm_s16le" || c == "pcm_s24le" ||
             c == "pcm_s32le") {
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    bits = c == "pcm_u8"      ? 8
           : c == "pcm_s16le" ? 16
           : c == "pcm_s24le" ? 24
                              : 32;
    pcm = true;
  } else if (c == "pcm_f32le") {
    wfx.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    bits = 32;
    pcm = true;
  } else {
    return false;
  }
  wfx.nChannels = static_cast<WORD>(s.channels);
  wfx.nSamplesPerSec = static_cast<DWORD>(s.sample_rate);
  if (pcm) {
    wfx.wBitsPerSample = static_cast<WORD>(bits);
    wfx.nBlockAlign = static_cast<WORD>(s.channels * bits / 8);
    wfx.nAvgBytesPerSec = wfx.nBlockAlign * wfx.nSamplesPerSec;
  } else {
    wfx.nBlockAlign = 1;
    wfx.nAvgBytesPerSec = static_cast<DWORD>(s.bit_rate / 8);
  }
  AM_MEDIA_TYPE* t = mt->get();
  t->majortype = MEDIATYPE_Audio;
  t->subtype = GUID{wfx.wFormatTag,
                    0x0000,
                    0x0010,
                    {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
  t->bFixedSizeSamples = pcm ? TRUE : FALSE;
  t->bTemporalCompression = FALSE;
  t->lSampleSize = pcm ? wfx.nBlockAlign : 0;
  t->formattype = FORMAT_WaveFormatEx;
  return mt->SetFormat(&wfx, sizeof(wfx));
}

}  // namespace

bool StreamMediaType(const codec::StreamInfo& stream, MediaType* mt) {
  mt->Clear();
  bool ok = false;
  if (stream.kind == codec::StreamKind::kVideo)
    ok = VideoType(stream, mt);
  else if (stream.kind == codec::StreamKind::kAudio)
    ok = AudioType(stream, mt);
  if (!ok)
    return false;
  mt->get()->pUnk = new CodecStream(stream);
  return true;
}

// ---------------------------------------------------------------------------
// SplitterInputPin
// ---------------------------------------------------------------------------

SplitterInputPin::SplitterInputPin(Splitter* splitter)
    : InputPin(splitter, L"Input"), splitter_(splitter) {}

HRESULT SplitterInputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  return mt->majortype == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SplitterInputPin::CompleteConnect(IPin* peer) {
  ComPtr<IAsyncReader> reader;
  HRESULT hr = peer->QueryInterface(
      IID_IAsyncReader, reinterpret_cast<void**>(reader.GetAddressOf()));
  if (FAILED(hr) || !reader)
    return VFW_E_NO_TRANSPORT;
  return splitter_->OpenStream(reader.Get());
}

void SplitterInputPin::BreakConnect() {
  splitter_->CloseStream();
}

// ---------------------------------------------------------------------------
// SplitterOutputPin
// ---------------------------------------------------------------------------

SplitterOutputPin::SplitterOutputPin(Splitter* splitter,
                                     std::wstring name,
                                     int stream,
                                     const MediaType& mt)
    : OutputPin(splitter, std::move(name)),
      splitter_(splitter),
      stream_(stream),
      type_(mt) {}

HRESULT SplitterOutputPin::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IMediaSeeking)
    return com::QiHit(static_cast<IMediaSeeking*>(this), ppv);
  return OutputPin::QueryInterface(riid, ppv);
}

HRESULT SplitterOutputPin::CheckMediaType(const AM_MEDIA_TYPE* mt) {
  const AM_MEDIA_TYPE* t = type_.get();
  if (mt->majortype != t->majortype || mt->subtype != t->subtype ||
      mt->formattype != t->formattype)
    return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt->cbFormat != t->cbFormat ||
      (t->cbFormat && memcmp(mt->pbFormat, t->pbFormat, t->cbFormat) != 0))
    return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT SplitterOutputPin::GetMediaType(int n, MediaType* mt) {
  if (n < 0)
    return E_INVALIDARG;
  if (n > 0)
    return VFW_S_NO_MORE_ITEMS;
  *mt = type_;
  return S_OK;
}

void SplitterOutputPin::GetBufferRequirements(ALLOCATOR_PROPERTIES* props) {
  const AM_MEDIA_TYPE* t = type_.get();
  props->cbAlign = 1;
  props->cbPrefix = 0;
  if (t->majortype == MEDIATYPE_Video) {
    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(t->pbFormat);
    LONG w = t->formattype == FORMAT_VideoInfo2
                 ? reinterpret_cast<const VIDEOINFOHEADER2*>(t->pbFormat)
                       ->bmiHeader.biWidth
                 : vih->bmiHeader.biWidth;
    LONG h = t->formattype == FORMAT_VideoInfo2
                 ? reinterpret_cast<const VIDEOINFOHEADER2*>(t->pbFormat)
                       ->bmiHeader.biHeight
                 : vih->bmiHeader.biHeight;
    props->cbBuffer = std::max<LONG>(1 << 20, w * std::abs(h) * 2);
    props->cBuffers = 8;
  } else {
    props->cbBuffer = 256 * 1024;
    props->cBuffers = 8;
  }
}

bool SplitterOutputPin::Push(Item item) {
  std::unique_lock<std::mutex> hold(queue_lock_);
  if (queue_.size() >= kMaxQueuedPackets) {
    queue_changed_.wait(hold, [&] {
      return stopping_ || dead_ || queue_.size() <= kRefillMark;
    });
  }
  if (stopping_)
    return false;
  if (dead_)
    return true;  // dropped; the other streams go on
  queue_.push_back(std::move(item));
  queue_changed_.notify_all();
  return true;
}

void SplitterOutputPin::StartThread(REFERENCE_TIME start,
                                    REFERENCE_TIME stop,
                                    double rate,
                                    REFERENCE_TIME origin) {
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    queue_.clear();
    stopping_ = false;
    dead_ = false;
    seg_start_ = start;
    seg_stop_ = stop;
    seg_rate_ = rate;
    origin_ = origin;
  }
  position_.store(start);
  thread_ = std::thread([this] { ThreadMain(); });
}

void SplitterOutputPin::Wake() {
  std::lock_guard<std::mutex> hold(queue_lock_);
  stopping_ = true;
  queue_changed_.notify_all();
}

void SplitterOutputPin::StopThread() {
  Wake();
  if (thread_.joinable())
    thread_.join();
  std::lock_guard<std::mutex> hold(queue_lock_);
  queue_.clear();
}

void SplitterOutputPin::ThreadMain() {
  pthread_setname_np(pthread_self(), "quartz stream");
  REFERENCE_TIME start, stop;
  double rate;
  {
    std::lock_guard<std::mutex> hold(queue_lock_);
    start = seg_start_;
    stop = seg_stop_;
    rate = seg_rate_;
  }
  DeliverNewSegment(start, stop, rate);
  bool first = true;
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> hold(queue_lock_);
      queue_changed_.wait(hold, [&] { return stopping_ || !queue_.empty(); });
      if (stopping_)
        return;
      item = std::move(queue_.front());
      queue_.pop_front();
      if (queue_.size() == kRefillMark)
        queue_changed_.notify_all();
    }
    if (item.kind == Item::kEnd) {
      DeliverEndOfStream();
      continue;
    }
    HRESULT hr = DeliverPacket(item.packet, &first);
    if (FAILED(hr)) {
      // Downstream refused the stream (stopping, or a failure it reported
      // itself): drop what follows until the next start.
      std::lock_guard<std::mutex> hold(queue_lock_);
      dead_ = true;
      queue_.clear();
      queue_changed_.notify_all();
    }
  }
}

HRESULT SplitterOutputPin::DeliverPacket(const codec::Packet& packet,
                                         bool* first) {
  ComPtr<IMediaSample> sample;
  HRESULT hr = GetDeliveryBuffer(sample.GetAddressOf());
  if (FAILED(hr))
    return hr;
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  if (packet.size() > static_cast<size_t>(sample->GetSize())) {
    splitter_->ReportError(VFW_E_BUFFER_OVERFLOW);
    return VFW_E_BUFFER_OVERFLOW;
  }
  if (packet.size())
    memcpy(p, packet.data(), packet.size());
  sample->SetActualDataLength(static_cast<LONG>(packet.size()));
  if (packet.pts != codec::kNoTimestamp) {
    const REFERENCE_TIME media = packet.pts - origin_;
    REFERENCE_TIME start =
        static_cast<REFERENCE_TIME>((media - seg_start_) / seg_rate_);
    REFERENCE_TIME stop =
        start + static_cast<REFERENCE_TIME>(packet.duration / seg_rate_);
    if (stop <= start)
      stop = start + 1;
    sample->SetTime(&start, &stop);
    sample->SetPreroll(media < seg_start_ ? TRUE : FALSE);
    position_.store(std::max(media, seg_start_));
  }
  sample->SetSyncPoint(packet.keyframe ? TRUE : FALSE);
  sample->SetDiscontinuity(*first ? TRUE : FALSE);
  *first = false;
  hr = Deliver(sample.Get());
  return hr == S_FALSE ? S_OK : hr;
}

HRESULT SplitterOutputPin::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities)
    return E_POINTER;
  *pCapabilities = kSeekingCaps;
  return S_OK;
}

HRESULT SplitterOutputPin::CheckCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities)
    return E_POINTER;
  DWORD asked = *pCapabilities;
  *pCapabilities &= kSeekingCaps;
  if (*pCapabilities == asked)
    return S_OK;
  return *pCapabilities ? S_FALSE : E_FAIL;
}

HRESULT SplitterOutputPin::IsFormatSupported(const GUID* pFormat) {
  if (!pFormat)
    return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT SplitterOutputPin::QueryPreferredFormat(GUID* pFormat) {
  if (!pFormat)
    return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

HRESULT SplitterOutputPin::GetTimeFormat(GUID* pFormat) {
  return QueryPreferredFormat(pFormat);
}

HRESULT SplitterOutputPin::IsUsingTimeFormat(const GUID* pFormat) {
  if (!pFormat)
    return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

HRESULT SplitterOutputPin::SetTimeFormat(const GUID* pFormat) {
  if (!pFormat)
    return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

HRESULT SplitterOutputPin::GetDuration(LONGLONG* pDuration) {
  if (!pDuration)
    return E_POINTER;
  *pDuration = splitter_->duration();
  return S_OK;
}

HRESULT SplitterOutputPin::GetStopPosition(LONGLONG* pStop) {
  if (!pStop)
    return E_POINTER;
  *pStop = splitter_->stop_position();
  return S_OK;
}

HRESULT SplitterOutputPin::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent)
    return E_POINTER;
  *pCurrent = position_.load();
  return S_OK;
}

HRESULT SplitterOutputPin::ConvertTimeFormat(LONGLONG* pTarget,
                                             const GUID* pTargetFormat,
                                             LONGLONG Source,
                                             const GUID* pSourceFormat) {
  if (!pTarget)
    return E_POINTER;
  auto media = [](const GUID* g) { return !g || *g == TIME_FORMAT_MEDIA_TIME; };
  if (!media(pTargetFormat) || !media(pSourceFormat))
    return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

HRESULT SplitterOutputPin::SetPositions(LONGLONG* pCurrent,
                                        DWORD dwCurrentFlags,
                                        LONGLONG* pStop,
                                        DWORD dwStopFlags) {
  return splitter_->SeekFrom(this, pCurrent, dwCurrentFlags, pStop,
                             dwStopFlags);
}

HRESULT SplitterOutputPin::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  if (pCurrent)
    *pCurrent = position_.load();
  if (pStop)
    *pStop = splitter_->stop_position();
  return S_OK;
}

HRESULT SplitterOutputPin::GetAvailable(LONGLONG* pEarliest,
                                        LONGLONG* pLatest) {
  if (pEarliest)
    *pEarliest = 0;
  if (pLatest)
    *pLatest = splitter_->duration();
  return S_OK;
}

HRESULT SplitterOutputPin::SetRate(double dRate) {
  return splitter_->SetRateFrom(this, dRate);
}

HRESULT SplitterOutputPin::GetRate(double* pdRate) {
  if (!pdRate)
    return E_POINTER;
  *pdRate = splitter_->rate();
  return S_OK;
}

HRESULT SplitterOutputPin::GetPreroll(LONGLONG* pllPreroll) {
  if (!pllPreroll)
    return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Splitter
// ---------------------------------------------------------------------------

Splitter::Splitter() : BaseFilter(CLSID_QuartzSplitter), input_(this) {}

Splitter::~Splitter() {
  if (streaming_)
    StopStreaming(false);
}

int Splitter::PinCount() {
  return 1 + static_cast<int>(outputs_.size());
}

BasePin* Splitter::GetPin(int n) {
  if (n == 0)
    return &input_;
  if (n > 0 && n <= static_cast<int>(outputs_.size()))
    return outputs_[n - 1].get();
  return nullptr;
}

HRESULT Splitter::OpenStream(IAsyncReader* reader) {
  auto pull = std::make_unique<PullReader>(reader);
  HRESULT hr = pull->Initialize();
  if (FAILED(hr))
    return hr;
  std::string error;
  std::unique_ptr<codec::Demuxer> demuxer =
      codec::Demuxer::Open(pull.get(), std::string(), &error);
  if (!demuxer)
    return VFW_E_UNSUPPORTED_STREAM;
  std::vector<std::unique_ptr<SplitterOutputPin>> pins;
  int videos = 0, audios = 0;
  for (const codec::StreamInfo& s : demuxer->streams()) {
    MediaType mt;
    if (!StreamMediaType(s, &mt))
      continue;
    const bool video = s.kind == codec::StreamKind::kVideo;
    int& count = video ? videos : audios;
    std::wstring name = video ? L"Video" : L"Audio";
    if (++count > 1)
      name += L" " + std::to_wstring(count);
    pins.push_back(
        std::make_unique<SplitterOutputPin>(this, name, s.index, mt));
  }
  if (pins.empty())
    return VFW_E_UNSUPPORTED_STREAM;
  REFERENCE_TIME duration = demuxer->duration();
  if (duration <= 0) {
    duration = 0;
    for (const codec::StreamInfo& s : demuxer->streams())
      duration = std::max<REFERENCE_TIME>(duration, s.duration);
  }
  origin_ = demuxer->start_time() != codec::kNoTimestamp
                ? std::max<REFERENCE_TIME>(0, demuxer->start_time())
                : 0;
  duration_ = duration;
  reader_ = std::move(pull);
  demuxer_ = std::move(demuxer);
  demuxer_fresh_ = true;
  {
    std::lock_guard<std::mutex> hold(seek_lock_);
    start_ = 0;
    stop_ = duration_;
    rate_ = 1.0;
  }
  outputs_ = std::move(pins);
  BumpPinVersion();
  return S_OK;
}

void Splitter::CloseStream() {
  for (auto& pin : outputs_) {
    if (ComPtr<IPin> peer = pin->peer()) {
      peer->Disconnect();
      pin->Disconnect();
    }
    retired_.push_back(std::move(pin));
  }
  outputs_.clear();
  BumpPinVersion();
  demuxer_.reset();
  reader_.reset();
  duration_ = 0;
}

SplitterOutputPin* Splitter::SeekingPin() {
  for (auto& pin : outputs_) {
    if (pin->IsConnected())
      return pin.get();
  }
  return nullptr;
}

double Splitter::rate() {
  std::lock_guard<std::mutex> hold(seek_lock_);
  return rate_;
}

REFERENCE_TIME Splitter::start_position() {
  std::lock_guard<std::mutex> hold(seek_lock_);
  return start_;
}

REFERENCE_TIME Splitter::stop_position() {
  std::lock_guard<std::mutex> hold(seek_lock_);
  return stop_;
}

void Splitter::ReportError(HRESULT hr) {
  {
    std::lock_guard<std::mutex> hold(seek_lock_);
    if (error_reported_)
      return;
    error_reported_ = true;
  }
  NotifyEvent(EC_ERRORABORT, hr, 0);
}

HRESULT Splitter::SeekFrom(SplitterOutputPin* pin,
                           LONGLONG* current,
                           DWORD current_flags,
                           LONGLONG* stop,
                           DWORD stop_flags) {
  if (!reader_)
    return VFW_E_NOT_CONNECTED;
  // Every renderer passes the graph's seek up to us; one pin acts on it.
  if (pin != SeekingPin())
    return S_OK;
  const DWORD cur_mode = current_flags & AM_SEEKING_PositioningBitsMask;
  const DWORD stop_mode = stop_flags & AM_SEEKING_PositioningBitsMask;
  if ((cur_mode != AM_SEEKING_NoPositioning && !current) ||
      (stop_mode != AM_SEEKING_NoPositioning && !stop))
    return E_POINTER;
  REFERENCE_TIME new_start, new_stop;
  {
    std::lock_guard<std::mutex> hold(seek_lock_);
    new_start = start_;
    new_stop = stop_;
  }
  switch (cur_mode) {
    case AM_SEEKING_AbsolutePositioning:
      new_start = *current;
      break;
    case AM_SEEKING_RelativePositioning:
      new_start = pin->position() + *current;
      break;
    case AM_SEEKING_IncrementalPositioning:
      return E_INVALIDARG;
  }
  switch (stop_mode) {
    case AM_SEEKING_AbsolutePositioning:
      new_stop = *stop;
      break;
    case AM_SEEKING_RelativePositioning:
    case AM_SEEKING_IncrementalPositioning:
      new_stop += *stop;
      break;
  }
  new_start = std::clamp<REFERENCE_TIME>(new_start, 0, duration_);
  new_stop = std::clamp<REFERENCE_TIME>(new_stop, 0, duration_);
  const bool restart = cur_mode != AM_SEEKING_NoPositioning && streaming_;
  if (restart)
    StopStreaming(true);
  {
    std::lock_guard<std::mutex> hold(seek_lock_);
    if (cur_mode != AM_SEEKING_NoPositioning)
      start_ = new_start;
    stop_ = new_stop;
  }
  if (cur_mode != AM_SEEKING_NoPositioning)
    pin->set_position(new_start);
  if (current && (current_flags & AM_SEEKING_ReturnTime))
    *current = new_start;
  if (stop && (stop_flags & AM_SEEKING_ReturnTime))
    *stop = new_stop;
  if (restart)
    return StartStreaming();
  if (cur_mode != AM_SEEKING_NoPositioning)
    demuxer_fresh_ = false;  // the next start seeks
  return S_OK;
}

HRESULT Splitter::SetRateFrom(SplitterOutputPin* pin, double rate) {
  if (rate <= 0.0)
    return E_INVALIDARG;
  if (pin != SeekingPin())
    return S_OK;
  // Takes effect with the next segment: the graph restarts the stream at its
  // position when it changes the rate while playing.
  std::lock_guard<std::mutex> hold(seek_lock_);
  rate_ = rate;
  return S_OK;
}

HRESULT Splitter::Pause() {
  const bool was_stopped = IsStopped();
  HRESULT hr = BaseFilter::Pause();
  if (FAILED(hr))
    return hr;
  if (was_stopped && demuxer_ && !streaming_) {
    hr = StartStreaming();
    if (FAILED(hr)) {
      BaseFilter::Stop();
      return hr;
    }
  }
  return S_OK;
}

HRESULT Splitter::Stop() {
  if (streaming_)
    StopStreaming(false);
  return BaseFilter::Stop();
}

HRESULT Splitter::StartStreaming() {
  REFERENCE_TIME start, stop;
  double rate;
  {
    std::lock_guard<std::mutex> hold(seek_lock_);
    start = start_;
    stop = stop_;
    rate = rate_;
    error_reported_ = false;
  }
  if (!demuxer_) {
    ReportError(VFW_E_INVALID_FILE_FORMAT);
    return E_FAIL;
  }
  reader_->SetStreaming(true);
  if (!demuxer_fresh_ || start != 0) {
    if (!demuxer_->Seek(start + origin_)) {
      ReportError(VFW_E_INVALID_FILE_FORMAT);
      return E_FAIL;
    }
  }
  demuxer_fresh_ = false;
  demux_stopping_.store(false);
  for (auto& pin : outputs_) {
    if (pin->IsConnected())
      pin->StartThread(start, stop, rate, origin_);
  }
  demux_thread_ = std::thread([this] { DemuxMain(); });
  streaming_ = true;
  return S_OK;
}

void Splitter::StopStreaming(bool flush) {
  demux_stopping_.store(true);
  reader_->BeginFlush();
  for (auto& pin : outputs_) {
    if (!pin->IsConnected())
      continue;
    pin->Wake();
    if (flush)
      pin->DeliverBeginFlush();
    // Wakes a thread waiting for a free buffer.
    pin->Inactive();
  }
  if (demux_thread_.joinable())
    demux_thread_.join();
  for (auto& pin : outputs_)
    pin->StopThread();
  reader_->EndFlush();
  streaming_ = false;
  if (reader_->TakeFailed()) {
    // A read cut short by the flush may leave the demuxer's buffered state
    // behind; open the container afresh (the next start seeks anyway).
    reader_->SetStreaming(false);
    reader_->Seek(0);
    std::string error;
    demuxer_ = codec::Demuxer::Open(reader_.get(), std::string(), &error);
    demuxer_fresh_ = false;
  }
  for (auto& pin : outputs_) {
    if (!pin->IsConnected())
      continue;
    if (flush)
      pin->DeliverEndFlush();
    if (!IsStopped() || flush)
      pin->Active();
  }
}

void Splitter::DemuxMain() {
  pthread_setname_np(pthread_self(), "quartz demux");
  std::vector<SplitterOutputPin*> by_stream;
  for (auto& pin : outputs_) {
    if (!pin->IsConnected())
      continue;
    const int s = pin->stream();
    if (s >= static_cast<int>(by_stream.size()))
      by_stream.resize(s + 1, nullptr);
    by_stream[s] = pin.get();
  }
  REFERENCE_TIME stop = stop_position();
  std::vector<bool> done(by_stream.size(), false);
  size_t open = 0;
  for (SplitterOutputPin* p : by_stream)
    open += p != nullptr;
  auto end_all = [&] {
    for (size_t i = 0; i < by_stream.size(); ++i) {
      if (by_stream[i] && !done[i]) {
        SplitterOutputPin::Item end;
        end.kind = SplitterOutputPin::Item::kEnd;
        by_stream[i]->Push(std::move(end));
      }
    }
  };
  while (!demux_stopping_.load() && open > 0) {
    codec::Packet packet;
    codec::Status status = demuxer_->ReadPacket(&packet);
    if (demux_stopping_.load())
      return;
    if (status == codec::Status::kEnd) {
      end_all();
      return;
    }
    if (status != codec::Status::kOk) {
      ReportError(VFW_E_INVALID_FILE_FORMAT);
      end_all();
      return;
    }
    const int s = packet.stream_index;
    if (s < 0 || s >= static_cast<int>(by_stream.size()) || !by_stream[s] ||
        done[s])
      continue;
    if (stop < duration_ && packet.pts != codec::kNoTimestamp &&
        packet.pts - origin_ >= stop) {
      SplitterOutputPin::Item end;
      end.kind = SplitterOutputPin::Item::kEnd;
      by_stream[s]->Push(std::move(end));
      done[s] = true;
      --open;
      continue;
    }
    SplitterOutputPin::Item item;
    item.packet = std::move(packet);
    if (!by_stream[s]->Push(std::move(item)))
      return;
  }
}

}  // namespace quartz
