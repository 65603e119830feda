// The tests' own filters, written against the published interfaces only: a
// pull source (IAsyncReader over a file's bytes) and a renderer that takes
// only NV12 and records what reaches it.
#ifndef TESTS_DSHOW_TEST_FILTERS_H_
#define TESTS_DSHOW_TEST_FILTERS_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

namespace dshow_test {

using Microsoft::WRL::ComPtr;

class SourcePin;

// A source filter with one output pin offering MEDIATYPE_Stream and
// IAsyncReader over |data|. Reads at or past a gate block until the gate
// opens or a flush comes.
class AsyncSource final : public com::RefCounted<IBaseFilter> {
 public:
  explicit AsyncSource(std::vector<uint8_t> data);
  static ComPtr<AsyncSource> FromFile(const std::string& path);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD, FILTER_STATE* State) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph,
                                            LPCWSTR pName) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

  IPin* pin();

  // Reads reaching |offset| or beyond wait (until OpenGate or a flush).
  void SetGate(int64_t offset);
  void OpenGate();
  // Length answers 0 for both values, as a source that was told no length.
  void HideLength();
  // A Request that runs past the end of the data fails, as a source that
  // was told no length refuses bytes it knows will never come, instead of
  // completing short.
  void RefuseRequestsPastTheEnd();
  // Reads reaching |offset| or beyond fail, as a broken device's would.
  void FailFrom(int64_t offset);
  // Waits until a read is held at the gate; false after |ms|.
  bool WaitUntilBlocked(int ms);

  struct Stats {
    int sync_reads = 0;
    int requests = 0;
    int max_outstanding = 0;
    int begin_flushes = 0;
    std::vector<int64_t> request_offsets;
    std::vector<int64_t> request_lengths;
  };
  Stats stats();

 private:
  friend class SourcePin;
  ~AsyncSource() override;

  std::unique_ptr<SourcePin> pin_;
  std::mutex filter_lock_;
  FILTER_STATE state_ = State_Stopped;
  ComPtr<IReferenceClock> clock_;
  IFilterGraph* graph_ = nullptr;
  std::wstring name_;
};

struct Frame {
  REFERENCE_TIME start = 0;
  REFERENCE_TIME stop = 0;
  bool timed = false;
  std::string md5;
};

struct Segment {
  REFERENCE_TIME start;
  REFERENCE_TIME stop;
  double rate;
};

// A renderer of NV12 video (FORMAT_VideoInfo) that records frames, segments
// and flushes. Paced: holds each sample until the graph clock reaches it;
// unpaced: takes samples as they come. While paused it holds the first.
class Nv12Renderer final : public com::RefCounted<IBaseFilter> {
 public:
  explicit Nv12Renderer(bool paced);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout,
                                     FILTER_STATE* State) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;
  HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
  HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
  HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph,
                                            LPCWSTR pName) override;
  HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

  IPin* pin();
  // Stop reports an event to the graph, as a renderer may while it stops.
  void NotifyOnStop() { notify_on_stop_ = true; }

  std::vector<Frame> frames();
  std::vector<Segment> segments();
  int begin_flushes();
  int end_flushes();
  int end_of_streams();
  // Waits until |n| frames arrived since the last flush (or in all when
  // |since_flush| is false); false after |ms|.
  bool WaitForFrames(size_t n, int ms, bool since_flush = false);
  size_t frames_since_flush();

 private:
  class InputPin;
  friend class InputPin;
  ~Nv12Renderer() override;
  HRESULT ReceiveSample(IMediaSample* sample);
  void NotifyComplete();

  const bool paced_;
  std::atomic<bool> notify_on_stop_{false};
  std::unique_ptr<InputPin> pin_;
  std::mutex lock_;
  std::condition_variable changed_;
  FILTER_STATE state_ = State_Stopped;
  REFERENCE_TIME run_start_ = 0;
  ComPtr<IReferenceClock> clock_;
  IFilterGraph* graph_ = nullptr;
  std::wstring name_;
  bool flushing_ = false;
  bool eos_ = false;
  bool eos_reported_ = false;
  std::vector<Frame> frames_;
  size_t since_flush_ = 0;
  std::vector<Segment> segments_;
  int begin_flushes_ = 0;
  int end_flushes_ = 0;
  int end_of_streams_ = 0;
};

}  // namespace dshow_test

#endif  // TESTS_DSHOW_TEST_FILTERS_H_
