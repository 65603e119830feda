// Shared pieces of the DirectShow back-end tests: a COM apartment per test,
// a plain media sample, a reference clock the test moves by hand, an
// upstream pin that offers a chosen type, and a frame listener that records
// what the surface announced.
#ifndef TESTS_MEDIA_DSHOW_DSHOW_TEST_SUPPORT_H_
#define TESTS_MEDIA_DSHOW_DSHOW_TEST_SUPPORT_H_

#include <stdint.h>

#include <atomic>
#include <map>
#include <vector>

#include "gtest/gtest.h"
#include "npapi/media/frame_listener.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/time.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

namespace media_plugin {

using Microsoft::WRL::ComPtr;

inline constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;
inline constexpr REFERENCE_TIME kUnitsPerMs = 10000;
// Only a broken build waits this long.
inline constexpr base::TimeDelta kGenerous = base::TimeDelta::FromSeconds(30);

// Each test in its own multithreaded apartment, as the graph's threads are.
class ComTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override { CoUninitialize(); }
};

// A sample over its own buffer, with times and a size the test sets.
class TestSample final : public com::RefCounted<IMediaSample> {
 public:
  explicit TestSample(LONG size, bool with_buffer = true);

  void SetTimes(REFERENCE_TIME start, REFERENCE_TIME stop);
  void ClearTimes() { has_time_ = false; }
  std::vector<uint8_t>& bytes() { return bytes_; }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override;
  LONG STDMETHODCALLTYPE GetSize() override;
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart,
                                    REFERENCE_TIME* pTimeEnd) override;
  HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart,
                                    REFERENCE_TIME* pTimeEnd) override;
  HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
  LONG STDMETHODCALLTYPE GetActualDataLength() override { return size_; }
  HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** pp) override {
    *pp = nullptr;
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE*) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG*, LONGLONG*) override {
    return VFW_E_MEDIA_TIME_NOT_SET;
  }
  HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG*, LONGLONG*) override {
    return S_OK;
  }

 private:
  const LONG size_;
  const bool with_buffer_;
  std::vector<uint8_t> bytes_;
  bool has_time_ = false;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
};

// A reference clock whose time only the test moves. Advises fire when the
// time is moved past them.
class ManualClock final : public com::RefCounted<IReferenceClock> {
 public:
  void SetTime(REFERENCE_TIME now);
  int advises() const { return advises_.load(); }
  int active_advises();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) override;
  HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime,
                                       REFERENCE_TIME streamTime,
                                       HEVENT hEvent,
                                       DWORD_PTR* pdwAdviseCookie) override;
  HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME,
                                           REFERENCE_TIME,
                                           HSEMAPHORE,
                                           DWORD_PTR*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) override;

 private:
  void FireDueLocked() EXCLUSIVE_LOCKS_REQUIRED(lock_);

  base::Lock lock_;
  REFERENCE_TIME now_ GUARDED_BY(lock_) = 0;
  std::map<DWORD_PTR, std::pair<REFERENCE_TIME, HEVENT>> pending_
      GUARDED_BY(lock_);
  DWORD_PTR next_cookie_ GUARDED_BY(lock_) = 1;
  std::atomic<int> advises_{0};
};

// An output pin of a decoder that never streams by itself: it connects to
// the renderer's pin with the type it is given.
class UpstreamPin final : public com::RefCounted<IPin> {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin*,
                                              const AM_MEDIA_TYPE*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Disconnect() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE ConnectedTo(IPin**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* d) override {
    *d = PINDIR_OUTPUT;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE QueryId(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE*) override {
    return S_FALSE;
  }
  HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndOfStream() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE BeginFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EndFlush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME,
                                       REFERENCE_TIME,
                                       double) override {
    return S_OK;
  }
};

// An NV12 VIDEOINFOHEADER type of w x h (the caller frees the block).
AM_MEDIA_TYPE MakeVideoType(const GUID& subtype, int32_t width, int32_t height);
void FreeTypeBlock(AM_MEDIA_TYPE* type);

// A shared frame section as the browser makes it for a w x h video, and
// the handle duplicated for a surface to own.
struct SharedSection {
  HANDLE handle = nullptr;
  uint8_t* view = nullptr;
};
SharedSection MakeSharedSection(uint32_t width, uint32_t height);
HANDLE DuplicateForSurface(HANDLE section);

// A thread as the system's scheduler knows it, for the probes below.
uint64_t CurrentThreadTag();
// Waits until thread |tag| is asleep, so that a test knows it has reached
// its blocking call. Only a window: the verdict comes later. Win32 does not
// say whether another thread sleeps, so there the window is a short pause
// after the thread has told its tag.
bool WaitUntilBlocked(uint64_t tag);

// What the calling thread has cost so far: the context switches it gave up
// the processor in (-1 where the system does not count them per thread)
// and its processor time.
struct ThreadCost {
  long switches = 0;
  long cpu_us = 0;
};
ThreadCost CurrentThreadCost();

// Records what the surface tells the media instance.
class RecordingListener : public FrameListener {
 public:
  void RequestBrowserRepaint(const NPRect& rect,
                             int32_t index,
                             bool in_shared_buffer) override;
  void GotVideoSize() override { ++video_sizes_; }
  void SeekDone() override { ++seeks_done_; }

  // Each frame is also stamped with this clock's time (null: -1).
  void SetClock(IReferenceClock* clock);
  std::vector<REFERENCE_TIME> clock_times();
  int frames();
  // The monotonic time of each announced frame.
  std::vector<base::TimeTicks> frame_times();
  bool WaitForFrames(int count, base::TimeDelta timeout);
  int video_sizes() const { return video_sizes_.load(); }
  int seeks_done() const { return seeks_done_.load(); }

 private:
  base::Lock lock_;
  base::ConditionVariable changed_{&lock_};
  std::vector<base::TimeTicks> times_ GUARDED_BY(lock_);
  ComPtr<IReferenceClock> clock_ GUARDED_BY(lock_);
  std::vector<REFERENCE_TIME> clock_times_ GUARDED_BY(lock_);
  std::atomic<int> video_sizes_{0};
  std::atomic<int> seeks_done_{0};
};

}  // namespace media_plugin

#endif  // TESTS_MEDIA_DSHOW_DSHOW_TEST_SUPPORT_H_
