// A test double of the media plug-in: the four entry points and every table
// entry record their calls (with the calling thread), and scripted actions
// drive the host's NPN and media callbacks the way the real plug-in does:
// from a worker thread, through NPN_PluginThreadAsyncCall.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/shared_memory_mapping.h"
#include "platform/base/thread.h"
#include "platform/base/time.h"
#include "platform/base/waitable_event.h"
#include "platform/npapi/np_media.h"
#include "platform/npapi/npfunctions.h"
#include "platform/win32/windows.h"
#include "tests/host/test_plugin_control.h"

namespace {

using host_test::CallRecord;

// Cap of 67,108,864 bytes on what each instance keeps of a stream. Take skips storing a chunk that
// would end beyond it, but still reports the chunk as consumed.
constexpr size_t kMaxReceived = 64 * 1024 * 1024;

// Copies of the host's tables, filled by NP_Initialize and NP_GetMediaExtension once their sizes
// match. New calls through both, so both entry points must have succeeded before the first
// instance is made.
NPNetscapeFuncs g_browser;
NPMediaBrowserFuncs g_media_browser;

// Per-instance state, reachable through npp->pdata on the plug-in thread and through Find
// elsewhere. New creates it; Destroy takes it out of the map first and frees it later on the
// second runner.
struct Instance {
  explicit Instance(NPP npp) : npp(npp) {}
  ~Instance() {
    // Stopped before the handles are closed, because PresentFrame's work on this thread waits on
    // and releases these mutexes.
    worker.Stop();
    for (HANDLE& mutex : mutexes) {
      if (mutex)
        CloseHandle(mutex);
    }
  }

  const NPP npp;
  base::Thread worker{"Test media thread"};
  // References received from gettaskrunners and held for the instance's lifetime. The second
  // runner is also where Destroy frees the instance.
  base::scoped_refptr<base::TaskRunner> first;
  base::scoped_refptr<base::TaskRunner> second;
  // Plug-in thread only.
  NPStream* stream = nullptr;
  // Borrowed from the host and read again at paint time, so the structure must stay valid until
  // SetWindow replaces the pointer.
  NPWindow* window = nullptr;
  // Guarded by the state lock.
  std::vector<uint8_t> received;
  uint32_t colour = 0;
  // Guarded by surface_lock.
  base::Lock surface_lock;
  // Both entries are null until MapSharedSurfaces runs, which is how PresentFrame tells that it
  // has nowhere to draw.
  std::unique_ptr<base::SharedMemoryMapping> maps[2];
  HANDLE mutexes[2] = {nullptr, nullptr};
  // Index of the surface presented last. It flips before each frame, so after a fresh mapping the
  // first frame goes to surface 1, the second to 0.
  int current = 0;
  uint32_t counter = 0;
};

// One queued callback. It is owned by the pending set until Trampoline removes it to run it, or
// until NP_Shutdown frees whatever was left.
struct AsyncTask {
  NPP npp;
  std::function<void()> run;
};

// Everything the tests script or inspect, shared by the plug-in thread, the workers, the runners
// and the test's own thread. Fields are read and written under the lock. Where surface_lock is
// needed too, it is taken first, as in PresentFrame; keep that order to avoid a deadlock.
struct State {
  base::Lock lock;
  base::ConditionVariable changed{&lock};
  std::vector<CallRecord> calls;
  NPError new_result = NPERR_NO_ERROR;
  // The scripted defaults here are repeated in Control::Reset, so a changed value must be changed
  // in both places.
  int32_t write_ready = 65536;
  // Zero means no limit: Take then accepts each chunk whole.
  int32_t write_limit = 0;
  int32_t video_width = 0;
  int32_t video_height = 0;
  float duration = 12.5f;
  float clock_start = 3.25f;
  float clock_rate = 0.0f;
  base::TimeTicks clock_set_at;
  // 21,474,836,480, a value whose low 32 bits are all zero, so a host that cut it to 32 bits would
  // read 0 rather than something plausible.
  int64_t bytes_loaded = int64_t{5} << 32;
  int64_t total_bytes = 1234567;
  int late_async = 0;
  // Table sizes as the host passed them: 0 browser, 1 plug-in, 2 media browser, 3 media plug-in.
  // They are stored before the size checks, so a rejected size can still be read back.
  int sizes[4] = {0, 0, 0, 0};
  // Non-owning lookup of instances that have been created and not yet passed to Destroy.
  std::map<NPP, Instance*> instances;
  std::set<AsyncTask*> pending;
};

// Allocated once and never deleted, so threads that are still running at process exit can go on
// using the lock and the call list.
State& S() {
  static State* state = new State;
  return *state;
}

// Appends one call and wakes WaitForCalls. It takes the state lock itself, so call it only while
// that lock is not held. The meaning of a and b depends on the name: NPP_Write stores offset and
// length, for instance.
void Record(const std::string& name,
            NPP npp,
            int64_t a = 0,
            int64_t b = 0,
            const std::string& text = std::string()) {
  CallRecord record;
  record.name = name;
  record.thread = std::this_thread::get_id();
  record.instance = npp;
  record.a = a;
  record.b = b;
  record.text = text;
  base::AutoLock hold(S().lock);
  S().calls.push_back(std::move(record));
  S().changed.Broadcast();
}

// Returns null once Destroy has begun for this npp. The lock covers only the lookup, so the result
// is not kept alive by it.
Instance* Find(NPP npp) {
  base::AutoLock hold(S().lock);
  auto it = S().instances.find(npp);
  return it == S().instances.end() ? nullptr : it->second;
}

// Runs where the host chooses to run async calls; the "async" record captures that thread, and
// comes before any record the task makes itself.
void Trampoline(void* data) {
  AsyncTask* task = static_cast<AsyncTask*>(data);
  {
    base::AutoLock hold(S().lock);
    // Removed before running, so that from here on this function alone owns the task and
    // NP_Shutdown will not delete it a second time.
    S().pending.erase(task);
  }
  Record("async", task->npp);
  task->run();
  delete task;
}

// Queues a callback through the host from whichever thread calls it. The npp is only passed along,
// not dereferenced here, which lets Destroy use this for calls that arrive after destruction.
void PostAsync(NPP npp, std::function<void()> run) {
  AsyncTask* task = new AsyncTask{npp, std::move(run)};
  {
    base::AutoLock hold(S().lock);
    // Inserted before the host gets the pointer: the host may run Trampoline on another thread at
    // once, and a later insert would leave a freed task in the set.
    S().pending.insert(task);
  }
  g_browser.pluginthreadasynccall(npp, Trampoline, task);
}

// Runs |work| on the instance's worker and waits for it.
bool RunOnWorker(Instance* instance, std::function<void()> work) {
  // Lets callers pass the result of Find directly: an unknown or destroyed instance makes the
  // whole action report false.
  if (!instance)
    return false;
  // Shared with the task, so the event still exists if the work finishes after the wait below has
  // given up.
  auto done = std::make_shared<base::WaitableEvent>();
  if (!instance->worker.task_runner()->PostTask(
          FROM_HERE_WITH_LABEL("host_test::TestPlugin::Action"), [work, done] {
            work();
            done->Signal();
          })) {
    return false;
  }
  // False after ten seconds, though the work is not cancelled and may still run. Calling this from
  // the worker itself would block the very thread that has to do the work.
  return done->TimedWait(base::TimeDelta::FromSeconds(10));
}

// Acquire load of a header field in shared memory, paired with release stores such as StoreWord's.
// The offset must be a multiple of four to keep the access aligned.
uint32_t LoadWord(uint8_t* base, uint32_t offset) {
  return __atomic_load_n(reinterpret_cast<uint32_t*>(base + offset),
                         __ATOMIC_ACQUIRE);
}

// Release store, so writes made before it are visible to a reader that loads the new value with
// acquire ordering.
void StoreWord(uint8_t* base, uint32_t offset, uint32_t value) {
  __atomic_store_n(reinterpret_cast<uint32_t*>(base + offset), value,
                   __ATOMIC_RELEASE);
}

// --- NPP functions -----------------------------------------------------------

NPError New(NPMIMEType type,
            NPP npp,
            uint16_t mode,
            int16_t argc,
            char* argn[],
            char* argv[],
            NPSavedData* saved) {
  // Here a is the argument count and b the mode; each argument then gets its own "name=value"
  // record, with its index in a.
  Record("NPP_New", npp, argc, mode, type ? type : "");
  for (int i = 0; i < argc; ++i)
    Record("NPP_New.arg", npp, i, 0, std::string(argn[i]) + "=" + argv[i]);
  auto instance = std::make_unique<Instance>(npp);
  base::TaskRunner* first = nullptr;
  base::TaskRunner* second = nullptr;
  g_media_browser.gettaskrunners(npp, &first, &second);
  // Each arrives with one reference for us.
  instance->first = base::AdoptRef(first);
  instance->second = base::AdoptRef(second);
  // A null value means false for these variables, so the instance asks to be windowless and
  // opaque. It therefore draws through WM_PAINT events in HandleEvent.
  g_browser.setvalue(npp, NPPVpluginWindowBool, nullptr);
  g_browser.setvalue(npp, NPPVpluginTransparentBool, nullptr);
  NPError result;
  {
    base::AutoLock hold(S().lock);
    result = S().new_result;
  }
  // A scripted failure leaves pdata untouched and the map without an entry. The local unique_ptr
  // frees the instance and with it both runner references.
  if (result != NPERR_NO_ERROR)
    return result;
  instance->worker.Start();
  npp->pdata = instance.get();
  base::AutoLock hold(S().lock);
  // Ownership leaves the unique_ptr here; from now on Destroy is responsible for the deletion.
  S().instances[npp] = instance.release();
  return NPERR_NO_ERROR;
}

NPError Destroy(NPP npp, NPSavedData** save) {
  Record("NPP_Destroy", npp);
  Instance* instance = static_cast<Instance*>(npp->pdata);
  if (!instance)
    return NPERR_NO_ERROR;
  int late;
  {
    base::AutoLock hold(S().lock);
    // Taken out of the map first, so later control calls for this npp find nothing and return
    // false while the deletion is still queued.
    S().instances.erase(npp);
    late = S().late_async;
  }
  // This call is posted from the thread running Destroy, the others from the worker below. With
  // late set to 3, that makes four posted calls in total.
  if (late > 0)
    PostAsync(npp, [npp] { Record("async.after_destroy", npp); });
  // Deleted on the second runner, as the real plug-in does.
  base::scoped_refptr<base::TaskRunner> second = instance->second;
  second->PostTask(
      FROM_HERE_WITH_LABEL("host_test::TestPlugin::Destroy"),
      [instance, late, npp] {
        // Waits for the worker to hand over its late calls before the delete below stops that
        // thread.
        RunOnWorker(instance, [late, npp] {
          for (int i = 0; i < late; ++i)
            PostAsync(npp, [npp] { Record("async.after_destroy", npp); });
        });
        delete instance;
        // Marks the real end of the instance. LiveInstances already drops when Destroy starts, so
        // a test that needs the memory gone must wait for this record.
        Record("deleted", npp);
      });
  return NPERR_NO_ERROR;
}

NPError SetWindow(NPP npp, NPWindow* window) {
  Record("NPP_SetWindow", npp, window ? window->width : 0,
         window ? window->height : 0);
  if (Instance* instance = static_cast<Instance*>(npp->pdata))
    instance->window = window;
  return NPERR_NO_ERROR;
}

NPError NewStream(NPP npp,
                  NPMIMEType type,
                  NPStream* stream,
                  NPBool seekable,
                  uint16_t* stype) {
  Record("NPP_NewStream", npp, stream->end, seekable,
         stream->url ? stream->url : "");
  Record("NPP_NewStream.type", npp, 0, 0, type ? type : "");
  *stype = seekable ? NP_SEEK : NP_NORMAL;
  // Remembered so that RequestRead has a stream to ask for ranges on.
  if (Instance* instance = static_cast<Instance*>(npp->pdata))
    instance->stream = stream;
  return NPERR_NO_ERROR;
}

NPError DestroyStream(NPP npp, NPStream* stream, NPReason reason) {
  Record("NPP_DestroyStream", npp, reason, 0, stream->url ? stream->url : "");
  Instance* instance = static_cast<Instance*>(npp->pdata);
  // Only the remembered stream is cleared; the end of an older one must not drop a newer one that
  // has replaced it.
  if (instance && instance->stream == stream)
    instance->stream = nullptr;
  return NPERR_NO_ERROR;
}

int32_t WriteReady(NPP npp, NPStream* stream) {
  base::AutoLock hold(S().lock);
  return S().write_ready;
}

int32_t Take(Instance* instance, int32_t offset, int32_t len, void* buf);

int32_t Write(NPP npp,
              NPStream* stream,
              int32_t offset,
              int32_t len,
              void* buf) {
  Instance* instance = static_cast<Instance*>(npp->pdata);
  int32_t take = len;
  {
    base::AutoLock hold(S().lock);
    // Bytes are stored under the same lock that ReceivedBytes copies under, so a test cannot see a
    // half-written chunk.
    take = Take(instance, offset, len, buf);
  }
  // Recorded once the bytes are in place, so a test that sees the record
  // also sees them.
  Record("NPP_Write", npp, offset, len, stream->url ? stream->url : "");
  return take;
}

// Stores a chunk at its stream offset and returns how many bytes count as consumed. The caller
// must hold the state lock. With a write limit of 20, a 50-byte chunk stores its first 20 bytes
// and returns 20, leaving the host to offer the rest again.
int32_t Take(Instance* instance, int32_t offset, int32_t len, void* buf) {
  int32_t take = len;
  if (S().write_limit > 0)
    take = std::min(take, S().write_limit);
  if (instance && offset >= 0 && take > 0 &&
      static_cast<size_t>(offset) + take <= kMaxReceived) {
    std::vector<uint8_t>& received = instance->received;
    // Grows only when needed, so ranges may arrive out of order or overlap. Writing 50 bytes at
    // offset 100 into an empty buffer gives 150 bytes, the first 100 of them zero.
    if (received.size() < static_cast<size_t>(offset) + take)
      received.resize(static_cast<size_t>(offset) + take);
    memcpy(received.data() + offset, buf, take);
  }
  return take;
}

void StreamAsFile(NPP npp, NPStream* stream, const char* fname) {}
void Print(NPP npp, NPPrint* print) {}

int16_t HandleEvent(NPP npp, void* event_pointer) {
  NPEvent* event = static_cast<NPEvent*>(event_pointer);
  // Recorded for each event, including those that are then left unhandled with a return of 0.
  Record("NPP_HandleEvent", npp, event->event, event->lParam);
  Instance* instance = static_cast<Instance*>(npp->pdata);
  if (event->event != WM_PAINT || !instance || !instance->window)
    return 0;
  // For a windowless WM_PAINT, wParam carries the device context to draw into.
  HDC dc = reinterpret_cast<HDC>(static_cast<uintptr_t>(event->wParam));
  Record("paint.hdc_matches_window", npp, dc == instance->window->window);
  int width = static_cast<int>(instance->window->width);
  int height = static_cast<int>(instance->window->height);
  uint32_t colour;
  {
    base::AutoLock hold(S().lock);
    colour = instance->colour;
  }
  // Fills the whole window area, not just the invalidated rectangle. Each pixel is a 32-bit BI_RGB
  // value with blue in the low byte, so 0x00FF0000 paints red.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, colour);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, with the first row of pixels at the top.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  StretchDIBits(dc, instance->window->x, instance->window->y, width, height, 0,
                0, width, height, pixels.data(), &info, DIB_RGB_COLORS,
                SRCCOPY);
  return 1;
}

void URLNotify(NPP npp, const char* url, NPReason reason, void* data) {}

NPError GetValue(NPP npp, NPPVariable variable, void* value) {
  return NPERR_INVALID_PARAM;
}

NPError SetValue(NPP npp, NPNVariable variable, void* value) {
  return NPERR_NO_ERROR;
}

NPBool GotFocus(NPP npp, NPFocusDirection direction) {
  return 0;
}

void LostFocus(NPP npp) {}

void URLRedirectNotify(NPP npp, const char* url, int32_t status, void* data) {
  Record("NPP_URLRedirectNotify", npp, status, 0, url ? url : "");
}

NPError ClearSiteData(const char* site, uint64_t flags, uint64_t max_age) {
  return NPERR_NO_ERROR;
}

char** GetSitesWithData() {
  return nullptr;
}

// --- media functions
// -----------------------------------------------------------

void MGetVideoSize(NPP npp, int32_t* width, int32_t* height) {
  Record("media.getvideosize", npp);
  base::AutoLock hold(S().lock);
  *width = S().video_width;
  *height = S().video_height;
}
NPBool MHasVideo(NPP npp) {
  Record("media.hasvideo", npp);
  return 0x02;  // any nonzero low byte is true
}
NPBool MHasAudio(NPP npp) {
  Record("media.hasaudio", npp);
  return 0;
}
float MGetDuration(NPP npp) {
  Record("media.getduration", npp);
  base::AutoLock hold(S().lock);
  return S().duration;
}
float MGetCurrentTime(NPP npp) {
  Record("media.getcurrenttime", npp);
  base::AutoLock hold(S().lock);
  // The position is computed on demand from the moment SetTimeline was called. With a start of 10
  // and a rate of 2, a query 1.5 seconds later gives 13. The default rate of 0 freezes the clock
  // at its start value.
  const double moved = (base::TimeTicks::Now() - S().clock_set_at).InSecondsF();
  return S().clock_start + static_cast<float>(moved) * S().clock_rate;
}
void MGetBufferedRanges(NPP npp, NPMediaTimeRange** ranges, int32_t* count) {
  Record("media.getbufferedranges", npp);
  // Allocated with the host's own allocator, because the array is handed over to the host, which
  // must be able to free it.
  auto* out = static_cast<NPMediaTimeRange*>(
      g_browser.memalloc(2 * sizeof(NPMediaTimeRange)));
  out[0] = {0.0f, 1.5f};
  out[1] = {4.0f, 6.0f};
  *ranges = out;
  *count = 2;
}
void MPlay(NPP npp) {
  Record("media.play", npp);
}
void MPause(NPP npp) {
  Record("media.pause", npp);
}
void MSeekToSecond(NPP npp, float seconds) {
  // Records hold integers, so seconds are kept as thousandths with the remainder cut off: 1.5
  // becomes 1500. Rate and volume are recorded the same way.
  Record("media.seektosecond", npp, static_cast<int64_t>(seconds * 1000));
}
NPBool MIsSeeking(NPP npp) {
  Record("media.isseeking", npp);
  return 0;
}
void MSetAutoStart(NPP npp, NPBool value) {
  Record("media.setautostart", npp, value);
}
void MSetRate(NPP npp, float rate) {
  Record("media.setrate", npp, static_cast<int64_t>(rate * 1000));
}
void MSetVolume(NPP npp, float volume) {
  Record("media.setvolume", npp, static_cast<int64_t>(volume * 1000));
}
void MSetMuted(NPP npp, NPBool value) {
  Record("media.setmuted", npp, value);
}
void MCancelLoad(NPP npp) {
  Record("media.cancelload", npp);
}
int64_t MGetBytesLoaded(NPP npp) {
  Record("media.getbytesloaded", npp);
  base::AutoLock hold(S().lock);
  return S().bytes_loaded;
}
int64_t MGetTotalBytes(NPP npp) {
  Record("media.gettotalbytes", npp);
  base::AutoLock hold(S().lock);
  return S().total_bytes;
}
void MSetPreload(NPP npp, int32_t mode) {
  Record("media.setpreload", npp, mode);
}
NPBool MHasSingleOrigin(NPP npp) {
  Record("media.hassingleorigin", npp);
  return 1;
}
NPBool MHasRequestMode(NPP npp) {
  Record("media.hasrequestmode", npp);
  return 0;
}
void MSetRequestMode(NPP npp, int32_t mode) {
  Record("media.setrequestmode", npp, mode);
}

// Maps both sections and gives each a fresh mutex, whose handle it passes to the process named in
// the header. It runs under surface_lock, so PresentFrame sees either the old pair or the new one,
// never a mix.
void MapSharedSurfaces(Instance* instance, HANDLE sections[2]) {
  base::AutoLock hold(instance->surface_lock);
  for (int i = 0; i < 2; ++i) {
    // The mapping owns the handle from here on.
    instance->maps[i] =
        std::make_unique<base::SharedMemoryMapping>(sections[i]);
    // The 64-byte minimum covers the header words used here and in PresentFrame, the highest of
    // which ends at byte 44. A section that fails the check gets no new mutex.
    if (!instance->maps[i]->IsValid() || instance->maps[i]->size() < 64)
      continue;
    uint8_t* header = static_cast<uint8_t*>(instance->maps[i]->memory());
    SECURITY_ATTRIBUTES attributes = {sizeof(SECURITY_ATTRIBUTES), nullptr,
                                      TRUE};
    // Surfaces can be set more than once; the mutex of the previous pair is closed before its slot
    // is reused.
    if (instance->mutexes[i])
      CloseHandle(instance->mutexes[i]);
    instance->mutexes[i] = CreateMutexW(&attributes, FALSE, nullptr);
    // The word at offset 28 holds the id of the process that needs the mutex.
    HANDLE process =
        OpenProcess(PROCESS_DUP_HANDLE, FALSE, LoadWord(header, 28));
    // Stays null if the process cannot be opened or the duplication fails, in which case the
    // header receives 0.
    HANDLE duplicate = nullptr;
    DuplicateHandle(GetCurrentProcess(), instance->mutexes[i], process,
                    &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS);
    if (process)
      CloseHandle(process);
    // The stored value is a handle in the other process and means nothing in this one. Windows
    // handles have only 32 significant bits, so the narrowing loses nothing.
    StoreWord(header, 0,
              static_cast<uint32_t>(reinterpret_cast<uintptr_t>(duplicate)));
  }
  instance->current = 0;
  instance->counter = 0;
}

void MSetSharedSurfaces(NPP npp, HANDLE first, HANDLE second) {
  Instance* instance = static_cast<Instance*>(npp->pdata);
  HANDLE sections[2] = {first, second};
  // Without an instance no mapping takes over the sections, so both handles are closed here to
  // avoid leaking them.
  if (!instance) {
    Record("media.setsharedsurfaces", npp);
    CloseHandle(first);
    CloseHandle(second);
    return;
  }
  MapSharedSurfaces(instance, sections);
  // Recorded once the sections are mapped: a test that waits for this call
  // may present a frame straight away.
  Record("media.setsharedsurfaces", npp);
}

// --- control
// -------------------------------------------------------------------

class Control : public host_test::TestPluginControl {
 public:
  // Restores the scripted values and empties the call list. Instances, pending tasks and recorded
  // table sizes stay, as they describe what the host has done. The clock's start time needs no
  // reset, because a rate of 0 cancels it out.
  void Reset() override {
    base::AutoLock hold(S().lock);
    S().calls.clear();
    S().new_result = NPERR_NO_ERROR;
    S().write_ready = 65536;
    S().write_limit = 0;
    S().video_width = S().video_height = 0;
    S().duration = 12.5f;
    S().clock_start = 3.25f;
    S().clock_rate = 0.0f;
    S().bytes_loaded = int64_t{5} << 32;
    S().total_bytes = 1234567;
    S().late_async = 0;
  }
  void SetNewResult(NPError result) override {
    base::AutoLock hold(S().lock);
    S().new_result = result;
  }
  void SetWriteReady(int32_t bytes) override {
    base::AutoLock hold(S().lock);
    S().write_ready = bytes;
  }
  void SetWriteLimit(int32_t bytes) override {
    base::AutoLock hold(S().lock);
    S().write_limit = bytes;
  }
  void SetVideoSize(int32_t width, int32_t height) override {
    base::AutoLock hold(S().lock);
    S().video_width = width;
    S().video_height = height;
  }
  void SetTimeline(float duration,
                   float start,
                   float per_second,
                   int64_t bytes_loaded,
                   int64_t total_bytes) override {
    base::AutoLock hold(S().lock);
    S().duration = duration;
    S().clock_start = start;
    S().clock_rate = per_second;
    // Restarts the clock, so elapsed time in MGetCurrentTime counts from this call.
    S().clock_set_at = base::TimeTicks::Now();
    S().bytes_loaded = bytes_loaded;
    S().total_bytes = total_bytes;
  }
  std::vector<CallRecord> Calls() override {
    base::AutoLock hold(S().lock);
    return S().calls;
  }
  int CountCalls(const std::string& name) override {
    base::AutoLock hold(S().lock);
    return CountLocked(name);
  }
  // Waits until the total number of calls with this name since the last Reset reaches the count.
  // Calls made before the wait are included, so it returns at once if enough have already
  // happened.
  bool WaitForCalls(const std::string& name,
                    int count,
                    int timeout_ms) override {
    base::AutoLock hold(S().lock);
    base::TimeTicks deadline =
        base::TimeTicks::Now() + base::TimeDelta::FromMilliseconds(timeout_ms);
    // The wait wakes for calls of other names too, so each pass counts again and waits only for
    // the time left until the fixed deadline.
    while (CountLocked(name) < count) {
      base::TimeDelta left = deadline - base::TimeTicks::Now();
      if (left <= base::TimeDelta())
        return false;
      S().changed.TimedWait(left);
    }
    return true;
  }
  int BrowserFuncsSize() override { return Size(0); }
  int PluginFuncsSize() override { return Size(1); }
  int MediaBrowserFuncsSize() override { return Size(2); }
  int MediaPluginFuncsSize() override { return Size(3); }

  // Returns a copy taken under the lock, or an empty vector once the instance is unknown or being
  // destroyed.
  std::vector<uint8_t> ReceivedBytes(NPP npp) override {
    base::AutoLock hold(S().lock);
    auto it = S().instances.find(npp);
    return it == S().instances.end() ? std::vector<uint8_t>()
                                     : it->second->received;
  }

  bool PostAsyncCalls(NPP npp, int count) override {
    return RunOnWorker(Find(npp), [npp, count] {
      // The index goes into each record's a field, so a test can check that the host kept the
      // order of the calls.
      for (int i = 0; i < count; ++i)
        PostAsync(npp, [npp, i] { Record("async.counted", npp, i); });
    });
  }
  bool RequestLoad(NPP npp, const std::string& url, int32_t mode) override {
    return RunOnWorker(Find(npp), [npp, url, mode] {
      PostAsync(npp, [npp, url, mode] {
        g_media_browser.requestload(npp, url.c_str(), 0, 0, mode);
      });
    });
  }
  bool RequestRead(NPP npp, int32_t offset, uint32_t length) override {
    return RunOnWorker(Find(npp), [npp, offset, length] {
      PostAsync(npp, [npp, offset, length] {
        // Looked up again inside the callback, since the instance may be gone by the time the host
        // runs it, and because the stream pointer belongs to the plug-in thread. Without a stream,
        // null is passed on and the host's result is recorded in b.
        Instance* instance = Find(npp);
        NPStream* stream = instance ? instance->stream : nullptr;
        NPByteRange range = {offset, length, nullptr};
        NPError result = g_browser.requestread(stream, &range);
        Record("NPN_RequestRead", npp, offset, result);
      });
    });
  }
  bool SendInitialized(NPP npp, bool success) override {
    return RunOnWorker(Find(npp), [npp, success] {
      PostAsync(npp, [npp, success] {
        g_media_browser.initialized(npp, success ? 1 : 0);
      });
    });
  }
  bool Invalidate(NPP npp, uint32_t bgra, int times) override {
    Instance* instance = Find(npp);
    if (!instance)
      return false;
    {
      base::AutoLock hold(S().lock);
      // Set before any invalidation is posted, so a paint caused by this call already uses the new
      // colour.
      instance->colour = bgra;
    }
    return RunOnWorker(instance, [npp, times] {
      for (int i = 0; i < times; ++i) {
        PostAsync(npp, [npp] {
          NPRect rect = {0, 0, 1, 1};
          g_browser.invalidaterect(npp, &rect);
        });
      }
    });
  }
  // Draws a flat YUV frame into the surface not used last and then announces it. It returns false
  // if the instance is unknown or no surfaces have been set.
  bool PresentFrame(NPP npp, uint8_t y, uint8_t u, uint8_t v) override {
    Instance* instance = Find(npp);
    bool ok = false;
    bool ran = RunOnWorker(instance, [instance, npp, y, u, v, &ok] {
      int index;
      {
        base::AutoLock hold(instance->surface_lock);
        if (!instance->maps[0] || !instance->maps[1])
          return;
        // Alternates between 0 and 1, so the frame announced just before is not the one being
        // overwritten.
        instance->current = 1 - instance->current;
        ++instance->counter;
        index = instance->current;
        base::SharedMemoryMapping* map = instance->maps[index].get();
        uint8_t* base = static_cast<uint8_t*>(map->memory());
        StoreWord(base, 24, instance->counter);
        // A timeout of zero means the worker never blocks on a reader. If the mutex is held
        // elsewhere, drawing is skipped, yet the counter has moved on and the frame is still
        // announced.
        if (WaitForSingleObject(instance->mutexes[index], 0) == WAIT_OBJECT_0) {
          uint32_t pitch = LoadWord(base, 8);
          uint32_t chroma_width = LoadWord(base, 12);
          uint32_t chroma_rows = LoadWord(base, 16);
          uint32_t offsets[3] = {LoadWord(base, 32), LoadWord(base, 36),
                                 LoadWord(base, 40)};
          int32_t height;
          {
            base::AutoLock state_hold(S().lock);
            // The height comes from SetVideoSize, not from the header. While it is still 0 the
            // first plane is zero bytes long and stays undrawn.
            height = S().video_height;
          }
          // Computed in 64 bits so that large header values cannot wrap. A pitch of 640 and a
          // height of 480 give 307,200 bytes for the first plane.
          uint64_t sizes[3] = {uint64_t{pitch} * height,
                               uint64_t{chroma_width} * chroma_rows,
                               uint64_t{chroma_width} * chroma_rows};
          uint8_t values[3] = {y, u, v};
          for (int p = 0; p < 3; ++p) {
            // The layout comes from shared memory, so a plane that would run past the end of the
            // mapping is left out.
            if (offsets[p] + sizes[p] <= map->size())
              memset(base + offsets[p], values[p], sizes[p]);
          }
          ReleaseMutex(instance->mutexes[index]);
        }
      }
      // Posted after surface_lock has been released, so a host that runs the callback at once does
      // not run it under that lock.
      PostAsync(npp,
                [npp, index] { g_media_browser.framepresented(npp, index); });
      ok = true;
    });
    return ran && ok;
  }
  // Reports which thread each runner uses, by posting a task to each in turn and waiting up to ten
  // seconds for it.
  bool RunnerThreads(NPP npp,
                     std::thread::id* first,
                     std::thread::id* second) override {
    Instance* instance = Find(npp);
    if (!instance)
      return false;
    base::scoped_refptr<base::TaskRunner> runners[2] = {instance->first,
                                                        instance->second};
    std::thread::id* out[2] = {first, second};
    for (int i = 0; i < 2; ++i) {
      auto done = std::make_shared<base::WaitableEvent>();
      // Shared like the event, so a task that runs after the timeout still writes to live memory.
      // The id is read only after the signal.
      auto id = std::make_shared<std::thread::id>();
      if (!runners[i]->PostTask(FROM_HERE_WITH_LABEL("host_test::Runner"),
                                [done, id] {
                                  *id = std::this_thread::get_id();
                                  done->Signal();
                                }) ||
          !done->TimedWait(base::TimeDelta::FromSeconds(10))) {
        return false;
      }
      *out[i] = *id;
    }
    return true;
  }
  void SetAsyncCallsOnDestroy(int late) override {
    base::AutoLock hold(S().lock);
    S().late_async = late;
  }
  // Counts callbacks handed to the host that have not started yet; a task leaves the set just
  // before it runs.
  int UnrunAsyncTasks() override {
    base::AutoLock hold(S().lock);
    return static_cast<int>(S().pending.size());
  }
  int LiveInstances() override {
    base::AutoLock hold(S().lock);
    return static_cast<int>(S().instances.size());
  }

 private:
  // The caller must hold the state lock, which lets WaitForCalls use it between waits without
  // locking again.
  static int CountLocked(const std::string& name) {
    return static_cast<int>(
        std::count_if(S().calls.begin(), S().calls.end(),
                      [&](const CallRecord& r) { return r.name == name; }));
  }
  static int Size(int which) {
    base::AutoLock hold(S().lock);
    return S().sizes[which];
  }
};

}  // namespace

extern "C" {

// Exported with C linkage, so a test that loads the library at run time can find it by its plain
// name. The object is created on first use and never deleted.
__attribute__((visibility("default"))) host_test::TestPluginControl*
HostTestPluginControl() {
  static Control* control = new Control;
  return control;
}

__attribute__((visibility("default"))) NPError NP_Initialize(
    NPNetscapeFuncs* funcs) {
  Record("NP_Initialize", nullptr, funcs->size);
  {
    base::AutoLock hold(S().lock);
    S().sizes[0] = funcs->size;
  }
  // The size must match exactly. On a mismatch the table is not copied, since its layout could
  // differ from the one compiled in here.
  if (funcs->size != sizeof(NPNetscapeFuncs))
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  // Copied by value, so the plug-in does not depend on the host keeping its table alive.
  g_browser = *funcs;
  return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_GetEntryPoints(
    NPPluginFuncs* funcs) {
  Record("NP_GetEntryPoints", nullptr, funcs->size);
  {
    base::AutoLock hold(S().lock);
    S().sizes[1] = funcs->size;
  }
  // On a mismatch nothing is written, because filling a smaller table would write past its end.
  if (funcs->size != sizeof(NPPluginFuncs))
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  funcs->newp = New;
  funcs->destroy = Destroy;
  funcs->setwindow = SetWindow;
  funcs->newstream = NewStream;
  funcs->destroystream = DestroyStream;
  funcs->asfile = StreamAsFile;
  funcs->writeready = WriteReady;
  funcs->write = Write;
  funcs->print = Print;
  funcs->event = HandleEvent;
  funcs->urlnotify = URLNotify;
  funcs->javaClass = nullptr;
  funcs->getvalue = GetValue;
  funcs->setvalue = SetValue;
  funcs->gotfocus = GotFocus;
  funcs->lostfocus = LostFocus;
  funcs->urlredirectnotify = URLRedirectNotify;
  funcs->clearsitedata = ClearSiteData;
  funcs->getsiteswithdata = GetSitesWithData;
  return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_GetMediaExtension(
    NPMediaBrowserFuncs* browser,
    NPMediaPluginFuncs* plugin) {
  Record("NP_GetMediaExtension", nullptr, browser->size, plugin->size);
  {
    base::AutoLock hold(S().lock);
    S().sizes[2] = browser->size;
    S().sizes[3] = plugin->size;
  }
  // Both tables must match before either is used, so a failure leaves the host's table unfilled
  // and g_media_browser unchanged.
  if (browser->size != sizeof(NPMediaBrowserFuncs) ||
      plugin->size != sizeof(NPMediaPluginFuncs)) {
    return NPERR_INCOMPATIBLE_VERSION_ERROR;
  }
  plugin->getvideosize = MGetVideoSize;
  plugin->hasvideo = MHasVideo;
  plugin->hasaudio = MHasAudio;
  plugin->getduration = MGetDuration;
  plugin->getcurrenttime = MGetCurrentTime;
  plugin->getbufferedranges = MGetBufferedRanges;
  plugin->play = MPlay;
  plugin->pause = MPause;
  plugin->seektosecond = MSeekToSecond;
  plugin->isseeking = MIsSeeking;
  plugin->setautostart = MSetAutoStart;
  plugin->setrate = MSetRate;
  plugin->setvolume = MSetVolume;
  plugin->setmuted = MSetMuted;
  plugin->cancelload = MCancelLoad;
  plugin->getbytesloaded = MGetBytesLoaded;
  plugin->gettotalbytes = MGetTotalBytes;
  plugin->setpreload = MSetPreload;
  plugin->hassingleorigin = MHasSingleOrigin;
  plugin->hasrequestmode = MHasRequestMode;
  plugin->setrequestmode = MSetRequestMode;
  plugin->setsharedsurfaces = MSetSharedSurfaces;
  g_media_browser = *browser;
  return NPERR_NO_ERROR;
}

__attribute__((visibility("default"))) NPError NP_Shutdown() {
  Record("NP_Shutdown", nullptr);
  // Tasks the host dropped are ours to free; nothing can run them now.
  std::set<AsyncTask*> pending;
  {
    base::AutoLock hold(S().lock);
    // Swapped out so that the tasks, and whatever their closures hold, are destroyed without the
    // state lock held.
    pending.swap(S().pending);
  }
  for (AsyncTask* task : pending)
    delete task;
  return NPERR_NO_ERROR;
}

}  // extern "C"
