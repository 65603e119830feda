// CLSID_FilterGraph: the filter graph manager. It keeps the filters and
// their names, connects pins directly or with intelligent connect (filters
// already in the graph, then the module's registered filters by merit),
// drives state changes from the renderers upstream, picks the reference
// clock (a filter that offers one, else the system clock), answers seeking
// from its renderers, and queues the events the filters report.
#ifndef PLATFORM_DSHOW_QUARTZ_FILTER_GRAPH_H_
#define PLATFORM_DSHOW_QUARTZ_FILTER_GRAPH_H_

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/quartz/media_type.h"

namespace quartz {

// Stop and Pause have the same signature in both interfaces that declare them, so one override
// serves both. Run, GetState, RenderFile and AddSourceFilter differ in their parameters and are
// separate overloads, each needing its own body.
class FilterGraph final : public com::RefCounted<IFilterGraph2,
                                                 IMediaControl,
                                                 IMediaSeeking,
                                                 IMediaEventEx,
                                                 IMediaEventSink,
                                                 IMediaFilter> {
 public:
  FilterGraph();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;

  // IFilterGraph
  HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter,
                                      LPCWSTR pName) override;
  HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) override;
  HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) override;
  HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName,
                                             IBaseFilter** ppFilter) override;
  HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut,
                                          IPin* ppinIn,
                                          const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) override;
  HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) override;
  HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override;
  // IGraphBuilder
  HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) override;
  HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) override;
  HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile,
                                       LPCWSTR lpcwstrPlayList) override;
  HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR lpcwstrFileName,
                                            LPCWSTR lpcwstrFilterName,
                                            IBaseFilter** ppFilter) override;
  HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR hFile) override;
  HRESULT STDMETHODCALLTYPE Abort() override;
  HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override;
  // IFilterGraph2
  HRESULT STDMETHODCALLTYPE
  AddSourceFilterForMoniker(IMoniker* pMoniker,
                            IBindCtx* pCtx,
                            LPCWSTR lpcwstrFilterName,
                            IBaseFilter** ppFilter) override;
  HRESULT STDMETHODCALLTYPE ReconnectEx(IPin* ppin,
                                        const AM_MEDIA_TYPE* pmt) override;
  HRESULT STDMETHODCALLTYPE RenderEx(IPin* pPinOut,
                                     DWORD dwFlags,
                                     DWORD* pvContext) override;

  // IDispatch (of IMediaControl and IMediaEventEx)
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT STDMETHODCALLTYPE
  GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID,
                                   REFIID,
                                   LCID,
                                   WORD,
                                   DISPPARAMS*,
                                   VARIANT*,
                                   EXCEPINFO*,
                                   UINT*) override;

  // IMediaControl (Stop and Pause also serve IMediaFilter)
  HRESULT STDMETHODCALLTYPE Run() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout,
                                     OAFilterState* pfs) override;
  HRESULT STDMETHODCALLTYPE RenderFile(BSTR strFilename) override;
  HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR strFilename,
                                            IDispatch** ppUnk) override;
  HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** ppUnk) override;
  HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** ppUnk) override;
  HRESULT STDMETHODCALLTYPE StopWhenReady() override;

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

  // IMediaEvent / IMediaEventEx
  HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* hEvent) override;
  HRESULT STDMETHODCALLTYPE GetEvent(LONG* lEventCode,
                                     LONG_PTR* lParam1,
                                     LONG_PTR* lParam2,
                                     LONG msTimeout) override;
  HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout,
                                              LONG* pEvCode) override;
  HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG lEvCode) override;
  HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG lEvCode) override;
  HRESULT STDMETHODCALLTYPE FreeEventParams(LONG lEvCode,
                                            LONG_PTR lParam1,
                                            LONG_PTR lParam2) override;
  HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND hwnd,
                                            LONG lMsg,
                                            LONG_PTR lInstanceData) override;
  HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG lNoNotifyFlags) override;
  HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* lplNoNotifyFlags) override;

  // IMediaEventSink
  HRESULT STDMETHODCALLTYPE Notify(LONG EventCode,
                                   LONG_PTR EventParam1,
                                   LONG_PTR EventParam2) override;

  // IPersist / IMediaFilter
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
  HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
  HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout,
                                     FILTER_STATE* State) override;
  HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
  HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;

  // For the graph's filter enumerator.
  std::vector<ComPtr<IBaseFilter>> Filters();
  // Filters() returns a copy whose ComPtrs keep each filter alive, so a caller can walk it without
  // the lock. The copy goes stale when the graph changes; comparing this number with one kept
  // earlier tells that.
  int version();

 private:
  // Holds a reference for as long as the filter is listed. By DirectShow's rules a filter takes no
  // reference on the graph it joins, so this makes no cycle.
  struct Entry {
    ComPtr<IBaseFilter> filter;
    std::wstring name;
  };
  // For some event codes a parameter carries something owned, such as a BSTR or an interface
  // pointer, passed as a plain number. Copying or dropping an Event frees nothing; that is the job
  // of FreeEventParams.
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  // stop_when_ready_ must be joined by the time the members go, since destroying a joinable
  // std::thread ends the process through std::terminate.
  ~FilterGraph() override;
  void LastReleased() override;

  bool ContainsLocked(IBaseFilter* filter);
  bool PinInGraphLocked(IPin* pin);
  HRESULT AddFilterLocked(IBaseFilter* filter, LPCWSTR name);
  HRESULT RemoveFilterLocked(IBaseFilter* filter);
  // Intelligent connect.
  HRESULT ConnectVia(IPin* out, IPin* in, int depth);
  // Putting a filter between two pins leaves its output to be connected, which is the same problem
  // again, so these methods pass a depth along. Without a limit on it, filters that accept their
  // own output type could be chained for ever.
  HRESULT RenderVia(IPin* out, int depth, bool existing_only);
  // Renders the free output pins of |filter|; S_OK when all, a partial
  // success when some, a failure when none.
  HRESULT RenderOutputs(IBaseFilter* filter, int depth, bool existing_only);
  void UndoFilter(IBaseFilter* filter);

  // State changes: downstream first.
  std::vector<ComPtr<IBaseFilter>> SortedLocked();
  std::vector<ComPtr<IBaseFilter>> RenderersLocked();
  std::vector<ComPtr<IMediaSeeking>> SeekersLocked();
  // The order matters because a source may start sending as soon as it is paused, and a stopped
  // filter downstream would refuse the samples. When stopping, a renderer that goes first lets go
  // of the sample it is blocking on, so the streaming thread that an upstream filter waits for can
  // finish.
  HRESULT PauseLocked();
  HRESULT RunLocked(REFERENCE_TIME start);
  HRESULT StopLocked();
  HRESULT SetPositionsLocked(LONGLONG* current,
                             DWORD current_flags,
                             LONGLONG* stop,
                             DWORD stop_flags);
  void ChooseClockLocked();
  REFERENCE_TIME ClockNowLocked();
  REFERENCE_TIME StreamTimeLocked();
  REFERENCE_TIME CurrentPositionLocked();
  void ResetCompletionLocked();
  // Joining the waiting thread with graph_lock_ held would deadlock if that thread needs the lock
  // to finish its work.
  void CancelStopWhenReady();
  // Notify can arrive on a filter's streaming thread while StopLocked holds graph_lock_ and waits
  // for that very thread. Taking graph_lock_ on this path would deadlock, which is why the queue
  // has a lock of its own.
  void QueueEvent(LONG code, LONG_PTR p1, LONG_PTR p2);

  // Held by every operation that changes the graph or its state. Recursive:
  // filters may call back into the graph while it drives them.
  std::recursive_mutex graph_lock_;
  std::vector<Entry> filters_;  // in the order added
  int version_ = 0;
  ComPtr<IReferenceClock> clock_;
  // Kept apart from clock_ because null can be a choice too: in DirectShow, SetSyncSource with a
  // null clock asks for running without one.
  bool clock_chosen_ = false;  // by the application or by default
  FILTER_STATE state_ = State_Stopped;
  // Stream time is the clock's time minus this, in 100-ns units: with the clock at 50000000 and a
  // start of 30000000 it is 20000000, or 2 seconds.
  REFERENCE_TIME start_time_ = 0;     // clock time of stream time 0
  // For stream time to go on from here after a pause, start_time_ has to become the clock's time
  // minus this value. Paused at 2 s and resumed when the clock shows 100 s, the new start is 98 s.
  REFERENCE_TIME paused_at_ = 0;      // stream time when paused
  // After a seek to 60 s this is 600000000; at rate 1.0 and stream time 2 s the position is then
  // 62 s.
  REFERENCE_TIME position_base_ = 0;  // media time at stream time 0
  double rate_ = 1.0;
  int state_generation_ = 0;

  // StopWhenReady's wait for the pause to complete.
  std::thread stop_when_ready_;
  // Guards the flag below. It has to be set under this lock before the notify, or a waiter that
  // has just tested it would miss the wakeup. It stays set until cleared, so a new wait must begin
  // with it false.
  std::mutex cancel_lock_;
  std::condition_variable cancel_changed_;
  bool cancel_stop_when_ready_ = false;

  // Guards the events; taken alone (streaming threads notify).
  std::mutex events_lock_;
  std::condition_variable events_changed_;
  std::deque<Event> events_;
  // By the IMediaEvent contract the handle remains the graph's own: applications wait on it but
  // must not close it.
  HANDLE event_handle_ = nullptr;
  LONG notify_flags_ = 0;
  // Stands for the default handling of EC_COMPLETE, where the application gets one event for the
  // whole graph. Once that is cancelled, it sees the report of each renderer instead.
  bool default_complete_ = true;
  size_t renderer_count_ = 0;
  // A set, so a second report under the same key does not count twice. With renderer_count_ at 2,
  // the first report makes the size 1 and the graph is still playing; a report under another key
  // makes it 2. It must be emptied together with complete_sent_, or a later run would start out as
  // finished.
  std::set<LONG_PTR> completed_;
  bool complete_sent_ = false;
};

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_FILTER_GRAPH_H_
