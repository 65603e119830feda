// The module's pull-mode splitter: its input pin connects only to an
// upstream pin that offers IAsyncReader with MEDIATYPE_Stream, probes the
// container there (the same containers as the Media Foundation stand-in)
// and makes one output pin per audio or video stream with the stream's
// media type. While active, one thread pulls and demuxes, and each
// connected output pin delivers its packets on a thread of its own.
// Seeking goes through IMediaSeeking on the output pins.
#ifndef PLATFORM_DSHOW_QUARTZ_SPLITTER_H_
#define PLATFORM_DSHOW_QUARTZ_SPLITTER_H_

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/codec/demuxer.h"
#include "platform/dshow/quartz/filter_base.h"
#include "platform/dshow/quartz/pull_reader.h"

namespace quartz {

// {57618716-AC41-4287-A50B-46F6C1C444F1}
DEFINE_GUID(CLSID_QuartzSplitter,
            0x57618716,
            0xAC41,
            0x4287,
            0xA5,
            0x0B,
            0x46,
            0xF6,
            0xC1,
            0xC4,
            0x44,
            0xF1);

class Splitter;

// The media type the splitter offers for a stream; false for a stream it
// cannot describe.
bool StreamMediaType(const codec::StreamInfo& stream, MediaType* mt);

class SplitterInputPin final : public InputPin {
 public:
  SplitterInputPin(Splitter* splitter);
  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT CompleteConnect(IPin* peer) override;
  void BreakConnect() override;
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override {
    return E_NOTIMPL;  // a pull pin takes no pushed samples
  }

 private:
  Splitter* const splitter_;
};

class SplitterOutputPin final : public OutputPin, public IMediaSeeking {
 public:
  SplitterOutputPin(Splitter* splitter,
                    std::wstring name,
                    int stream,
                    const MediaType& mt);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override { return filter_->AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return filter_->Release(); }

  HRESULT CheckMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetMediaType(int n, MediaType* mt) override;
  void GetBufferRequirements(ALLOCATOR_PROPERTIES* props) override;

  // IMediaSeeking
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* pCapabilities) override;
  HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD* pCapabilities) override;
  HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID* pFormat) override;
  HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG* pDuration) override;
  HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG* pStop) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG* pCurrent) override;
  HRESULT STDMETHODCALLTYPE
  ConvertTimeFormat(LONGLONG* pTarget,
                    const GUID* pTargetFormat,
                    LONGLONG Source,
                    const GUID* pSourceFormat) override;
  HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG* pCurrent,
                                         DWORD dwCurrentFlags,
                                         LONGLONG* pStop,
                                         DWORD dwStopFlags) override;
  HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG* pCurrent,
                                         LONGLONG* pStop) override;
  HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG* pEarliest,
                                         LONGLONG* pLatest) override;
  HRESULT STDMETHODCALLTYPE SetRate(double dRate) override;
  HRESULT STDMETHODCALLTYPE GetRate(double* pdRate) override;
  HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG* pllPreroll) override;

  int stream() const { return stream_; }
  REFERENCE_TIME position() const { return position_.load(); }
  void set_position(REFERENCE_TIME t) { position_.store(t); }

  // Streaming: the queue the demux thread fills and this pin's thread
  // empties.
  struct Item {
    enum Kind { kPacket, kEnd } kind = kPacket;
    codec::Packet packet;
  };
  // False when the pin stopped taking packets (stopping, or downstream
  // refused them).
  bool Push(Item item);
  void StartThread(REFERENCE_TIME start,
                   REFERENCE_TIME stop,
                   double rate,
                   REFERENCE_TIME origin);
  void StopThread();
  void Wake();

 private:
  void ThreadMain();
  HRESULT DeliverPacket(const codec::Packet& packet, bool* first);

  Splitter* const splitter_;
  const int stream_;
  const MediaType type_;

  // Guards the queue and the thread's flags.
  std::mutex queue_lock_;
  std::condition_variable queue_changed_;
  std::deque<Item> queue_;
  bool stopping_ = false;
  bool dead_ = false;  // downstream refused a sample
  std::thread thread_;
  // The segment being delivered (set before the thread starts).
  REFERENCE_TIME seg_start_ = 0;
  REFERENCE_TIME seg_stop_ = 0;
  double seg_rate_ = 1.0;
  REFERENCE_TIME origin_ = 0;
  std::atomic<REFERENCE_TIME> position_{0};
};

class Splitter final : public BaseFilter {
 public:
  Splitter();

  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;

  int PinCount() override;
  BasePin* GetPin(int n) override;

  // From the input pin.
  HRESULT OpenStream(IAsyncReader* reader);
  void CloseStream();

  // From the output pins.
  HRESULT SeekFrom(SplitterOutputPin* pin,
                   LONGLONG* current,
                   DWORD current_flags,
                   LONGLONG* stop,
                   DWORD stop_flags);
  HRESULT SetRateFrom(SplitterOutputPin* pin, double rate);
  double rate();
  REFERENCE_TIME duration() const { return duration_; }
  REFERENCE_TIME start_position();
  REFERENCE_TIME stop_position();
  // A streaming failure of the data: the graph is told once.
  void ReportError(HRESULT hr);

 private:
  ~Splitter() override;
  // The pin that performs seeks: the first connected output pin.
  SplitterOutputPin* SeekingPin();
  HRESULT StartStreaming();
  // Stops the threads; |flush| first flushes downstream (for a seek).
  void StopStreaming(bool flush);
  void DemuxMain();

  SplitterInputPin input_;
  std::vector<std::unique_ptr<SplitterOutputPin>> outputs_;
  // Pins of an earlier connection: kept, as references to them may remain.
  std::vector<std::unique_ptr<SplitterOutputPin>> retired_;

  // Set on connection, used by the demux thread while streaming and by the
  // app thread only while no thread runs.
  std::unique_ptr<PullReader> reader_;
  std::unique_ptr<codec::Demuxer> demuxer_;
  REFERENCE_TIME duration_ = 0;
  REFERENCE_TIME origin_ = 0;  // the container's first time
  bool demuxer_fresh_ = true;

  // Guards the positions, rate and the streaming flags below.
  std::mutex seek_lock_;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  double rate_ = 1.0;
  bool error_reported_ = false;

  std::thread demux_thread_;
  std::atomic<bool> demux_stopping_{false};
  bool streaming_ = false;  // app thread only
};

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_SPLITTER_H_
