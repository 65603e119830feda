#include "tests/media/dshow/dshow_test_support.h"

#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#endif

#include "platform/npapi/shared_frame_header.h"

namespace media_plugin {

TestSample::TestSample(LONG size, bool with_buffer)
    : size_(size),
      with_buffer_(with_buffer),
      bytes_(static_cast<size_t>(size > 0 ? size : 0)) {}

void TestSample::SetTimes(REFERENCE_TIME start, REFERENCE_TIME stop) {
  has_time_ = true;
  start_ = start;
  stop_ = stop;
}

HRESULT TestSample::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IMediaSample)
    return com::QiHit(static_cast<IMediaSample*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT TestSample::GetPointer(BYTE** ppBuffer) {
  *ppBuffer = with_buffer_ ? bytes_.data() : nullptr;
  return with_buffer_ ? S_OK : E_POINTER;
}

LONG TestSample::GetSize() {
  return size_;
}

HRESULT TestSample::GetTime(REFERENCE_TIME* pTimeStart,
                            REFERENCE_TIME* pTimeEnd) {
  if (!has_time_)
    return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = start_;
  *pTimeEnd = stop_;
  return S_OK;
}

HRESULT TestSample::SetTime(REFERENCE_TIME* pTimeStart,
                            REFERENCE_TIME* pTimeEnd) {
  if (!pTimeStart) {
    has_time_ = false;
    return S_OK;
  }
  SetTimes(*pTimeStart, pTimeEnd ? *pTimeEnd : *pTimeStart + 1);
  return S_OK;
}

void ManualClock::SetTime(REFERENCE_TIME now) {
  base::AutoLock hold(lock_);
  now_ = now;
  FireDueLocked();
}

int ManualClock::active_advises() {
  base::AutoLock hold(lock_);
  return static_cast<int>(pending_.size());
}

void ManualClock::FireDueLocked() {
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->second.first <= now_) {
      SetEvent(reinterpret_cast<HANDLE>(it->second.second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

HRESULT ManualClock::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IReferenceClock)
    return com::QiHit(static_cast<IReferenceClock*>(this), ppv);
  return com::QiMiss(ppv);
}

HRESULT ManualClock::GetTime(REFERENCE_TIME* pTime) {
  base::AutoLock hold(lock_);
  *pTime = now_;
  return S_OK;
}

HRESULT ManualClock::AdviseTime(REFERENCE_TIME baseTime,
                                REFERENCE_TIME streamTime,
                                HEVENT hEvent,
                                DWORD_PTR* pdwAdviseCookie) {
  ++advises_;
  base::AutoLock hold(lock_);
  *pdwAdviseCookie = next_cookie_++;
  pending_[*pdwAdviseCookie] = {baseTime + streamTime, hEvent};
  FireDueLocked();
  return S_OK;
}

HRESULT ManualClock::Unadvise(DWORD_PTR dwAdviseCookie) {
  base::AutoLock hold(lock_);
  return pending_.erase(dwAdviseCookie) ? S_OK : S_FALSE;
}

HRESULT UpstreamPin::QueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IUnknown || riid == IID_IPin)
    return com::QiHit(static_cast<IPin*>(this), ppv);
  return com::QiMiss(ppv);
}

AM_MEDIA_TYPE MakeVideoType(const GUID& subtype,
                            int32_t width,
                            int32_t height) {
  AM_MEDIA_TYPE type = {};
  type.majortype = MEDIATYPE_Video;
  type.subtype = subtype;
  type.bFixedSizeSamples = TRUE;
  type.formattype = FORMAT_VideoInfo;
  type.cbFormat = sizeof(VIDEOINFOHEADER);
  type.pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  memset(type.pbFormat, 0, sizeof(VIDEOINFOHEADER));
  auto* info = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
  info->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info->bmiHeader.biWidth = width;
  info->bmiHeader.biHeight = height;
  info->bmiHeader.biPlanes = 1;
  info->bmiHeader.biBitCount = 12;
  info->bmiHeader.biSizeImage = width * height * 3 / 2;
  type.lSampleSize = info->bmiHeader.biSizeImage;
  return type;
}

void FreeTypeBlock(AM_MEDIA_TYPE* type) {
  CoTaskMemFree(type->pbFormat);
  type->pbFormat = nullptr;
  type->cbFormat = 0;
}

void RecordingListener::RequestBrowserRepaint(const NPRect&, int32_t, bool) {
  base::AutoLock hold(lock_);
  times_.push_back(base::TimeTicks::Now());
  REFERENCE_TIME now = -1;
  if (clock_)
    clock_->GetTime(&now);
  clock_times_.push_back(now);
  changed_.Broadcast();
}

void RecordingListener::SetClock(IReferenceClock* clock) {
  base::AutoLock hold(lock_);
  clock_ = clock;
}

std::vector<REFERENCE_TIME> RecordingListener::clock_times() {
  base::AutoLock hold(lock_);
  return clock_times_;
}

SharedSection MakeSharedSection(uint32_t width, uint32_t height) {
  constexpr uint32_t kPlaneStart = 64;
  const uint32_t luma = width * height;
  const uint32_t chroma = (width / 2) * (height / 2);
  SharedSection section;
  section.handle =
      CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                         kPlaneStart + luma + 2 * chroma, nullptr);
  section.view = static_cast<uint8_t*>(
      MapViewOfFile(section.handle, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  auto* header = reinterpret_cast<SharedFrameHeader*>(section.view);
  header->luma_pitch = width;
  header->chroma_width = width / 2;
  header->chroma_rows = height / 2;
  header->browser_process_id = GetCurrentProcessId();
  header->y_offset = kPlaneStart;
  header->u_offset = kPlaneStart + luma;
  header->v_offset = kPlaneStart + luma + chroma;
  return section;
}

HANDLE DuplicateForSurface(HANDLE section) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(), &copy, 0,
                  FALSE, DUPLICATE_SAME_ACCESS);
  return copy;
}

int RecordingListener::frames() {
  base::AutoLock hold(lock_);
  return static_cast<int>(times_.size());
}

std::vector<base::TimeTicks> RecordingListener::frame_times() {
  base::AutoLock hold(lock_);
  return times_;
}

bool RecordingListener::WaitForFrames(int count, base::TimeDelta timeout) {
  base::AutoLock hold(lock_);
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  while (static_cast<int>(times_.size()) < count) {
    const base::TimeDelta left = deadline - base::TimeTicks::Now();
    if (left <= base::TimeDelta())
      return false;
    changed_.TimedWait(left);
  }
  return true;
}

#if defined(_WIN32)

uint64_t CurrentThreadTag() {
  return GetCurrentThreadId();
}

bool WaitUntilBlocked(uint64_t) {
  Sleep(100);
  return true;
}

ThreadCost CurrentThreadCost() {
  FILETIME created, exited, kernel, user;
  ThreadCost cost;
  cost.switches = -1;
  if (GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) {
    const auto units = [](const FILETIME& t) {
      return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    cost.cpu_us = static_cast<long>((units(kernel) + units(user)) / 10);
  }
  return cost;
}

#else

uint64_t CurrentThreadTag() {
  return static_cast<uint64_t>(syscall(SYS_gettid));
}

bool WaitUntilBlocked(uint64_t tag) {
  const std::string path = "/proc/self/task/" + std::to_string(tag) + "/stat";
  const base::TimeTicks deadline = base::TimeTicks::Now() + kGenerous;
  while (base::TimeTicks::Now() < deadline) {
    std::ifstream in(path);
    std::string stat((std::istreambuf_iterator<char>(in)),
                     std::istreambuf_iterator<char>());
    const size_t paren = stat.rfind(')');
    if (paren != std::string::npos && paren + 2 < stat.size() &&
        stat[paren + 2] == 'S') {
      return true;
    }
    usleep(1000);
  }
  return false;
}

ThreadCost CurrentThreadCost() {
  rusage now = {};
  getrusage(RUSAGE_THREAD, &now);
  ThreadCost cost;
  cost.switches = now.ru_nvcsw;
  cost.cpu_us = (now.ru_utime.tv_sec + now.ru_stime.tv_sec) * 1000000 +
                now.ru_utime.tv_usec + now.ru_stime.tv_usec;
  return cost;
}

#endif

}  // namespace media_plugin
