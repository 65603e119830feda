#include "host/media_element.h"

#include <stdlib.h>

#include <algorithm>
#include <utility>

#include "host/file_stream_loader.h"
#include "host/http_stream_loader.h"
#include "host/plugin_side.h"
#include "host/resource_url.h"

namespace host {

namespace {
// A buffered-range list longer than this is taken as garbage.
constexpr int32_t kMaxBufferedRanges = 1 << 20;
}  // namespace

MediaElement::MediaElement(Browser* browser,
                           const Browser::ElementParams& params)
    : browser_(browser),
      plugin_(&browser->plugin_funcs()),
      media_(&browser->media_funcs()),
      mime_type_(params.mime_type),
      src_(params.src),
      attributes_(params.attributes),
      surface_mode_(params.surface_mode),
      observer_(params.observer) {
  npp_.ndata = this;
}

MediaElement::~MediaElement() {
  PluginSide::Unregister(this);
  streams_.clear();
  ReapLoaders(false);
}

bool MediaElement::live() const {
  base::AutoLock hold(state_lock_);
  return state_ == State::kLive;
}

void MediaElement::UpdateStats(
    const std::function<void(ElementStats*)>& change) {
  base::AutoLock hold(stats_lock_);
  change(&stats_);
  stats_changed_.Broadcast();
}

ElementStats MediaElement::stats() const {
  base::AutoLock hold(stats_lock_);
  return stats_;
}

bool MediaElement::WaitUntil(
    const std::function<bool(const ElementStats&)>& condition,
    base::TimeDelta timeout) const {
  base::AutoLock hold(stats_lock_);
  if (browser_->OnPluginThread())
    return condition(stats_);  // nothing can change while we hold the thread
  base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  while (!condition(stats_)) {
    base::TimeDelta left = deadline - base::TimeTicks::Now();
    if (left <= base::TimeDelta())
      return false;
    stats_changed_.TimedWait(left);
  }
  return true;
}

bool MediaElement::WaitForInitialized(base::TimeDelta timeout) const {
  return WaitUntil(
      [](const ElementStats& s) { return s.initialized_calls > 0; }, timeout);
}

bool MediaElement::WaitForSharedFrames(int count,
                                       base::TimeDelta timeout) const {
  return WaitUntil(
      [count](const ElementStats& s) { return s.frames_read >= count; },
      timeout);
}

bool MediaElement::WaitForPaints(int count, base::TimeDelta timeout) const {
  return WaitUntil([count](const ElementStats& s) { return s.paints >= count; },
                   timeout);
}

bool MediaElement::WaitForStreamsEnded(int count,
                                       base::TimeDelta timeout) const {
  return WaitUntil(
      [count](const ElementStats& s) {
        return s.streams_done + s.streams_failed >= count;
      },
      timeout);
}

bool MediaElement::windowless() const {
  base::AutoLock hold(stats_lock_);
  return windowless_;
}

bool MediaElement::transparent() const {
  base::AutoLock hold(stats_lock_);
  return transparent_;
}

// --- creation and destruction ----------------------------------------------

NPError MediaElement::New() {
  std::vector<std::string> names;
  std::vector<std::string> values;
  if (!src_.empty()) {
    names.push_back("src");
    values.push_back(src_);
  }
  for (const auto& [name, value] : attributes_) {
    names.push_back(name);
    values.push_back(value);
  }
  if (names.size() > 0x7FFF)
    names.resize(0x7FFF), values.resize(0x7FFF);
  std::vector<char*> argn;
  std::vector<char*> argv;
  for (size_t i = 0; i < names.size(); ++i) {
    argn.push_back(names[i].data());
    argv.push_back(values[i].data());
  }
  std::string mime = mime_type_;
  NPError result = NPERR_INVALID_FUNCTABLE_ERROR;
  if (plugin_->newp) {
    result = plugin_->newp(mime.data(), &npp_, NP_EMBED,
                           static_cast<int16_t>(argn.size()), argn.data(),
                           argv.data(), nullptr);
  }
  base::AutoLock hold(state_lock_);
  state_ = result == NPERR_NO_ERROR ? State::kLive : State::kFailed;
  return result;
}

void MediaElement::Destroy() {
  if (browser_->OnPluginThread()) {
    browser_->plugin_runner()->PostTask(
        FROM_HERE_WITH_LABEL("host::MediaElement::Destroy"),
        [this] { DestroyOnPluginThread(); });
    return;
  }
  browser_->RunOnPluginThread([this] { DestroyOnPluginThread(); });
  ReapLoaders(false);
}

void MediaElement::DestroyOnPluginThread() {
  {
    base::AutoLock hold(state_lock_);
    if (state_ != State::kLive)
      return;
    // From here on async calls are dropped, including any made while the
    // plug-in tears down.
    state_ = State::kDestroyed;
  }
  auto streams = std::move(streams_);
  streams_.clear();
  for (auto& [stream, loader] : streams)
    loader->Abort(/*tell_plugin=*/true);
  streams.clear();
  NPSavedData* saved = nullptr;
  if (plugin_->destroy)
    plugin_->destroy(&npp_, &saved);
  destroy_returned_.store(true);
  if (saved) {
    // Saved data is allocated with NPN_MemAlloc; we never restore it.
    free(saved->buf);
    free(saved);
  }
  window_.window = nullptr;
  paint_surface_.Reset();
  shared_surfaces_.Reset();
  UpdateStats([](ElementStats* s) { s->destroyed = true; });
}

void MediaElement::ReapLoaders(bool only_exited) {
  std::vector<base::scoped_refptr<StreamLoader>> reap;
  {
    base::AutoLock hold(retired_lock_);
    for (auto it = retired_.begin(); it != retired_.end();) {
      if (!only_exited || (*it)->reader_exited()) {
        reap.push_back(std::move(*it));
        it = retired_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& loader : reap)
    loader->Join();
}

// --- plug-in calls -----------------------------------------------------------

template <typename R>
R MediaElement::Query(R initial, const std::function<R()>& ask) {
  R result = initial;
  browser_->RunOnPluginThread([&] {
    if (live())
      result = ask();
  });
  return result;
}

void MediaElement::Control(const std::function<void()>& call) {
  browser_->RunOnPluginThread([&] {
    if (live())
      call();
  });
}

bool MediaElement::SetWindow(int32_t width, int32_t height) {
  return Query<bool>(false, [&] {
    if (!paint_surface_.Resize(width, height))
      return false;
    window_.window = paint_surface_.dc();
    window_.x = 0;
    window_.y = 0;
    window_.width = static_cast<uint32_t>(width);
    window_.height = static_cast<uint32_t>(height);
    window_.clipRect = {0, 0, static_cast<uint16_t>(height),
                        static_cast<uint16_t>(width)};
    window_.type = NPWindowTypeDrawable;
    if (plugin_->setwindow)
      plugin_->setwindow(&npp_, &window_);
    return true;
  });
}

void MediaElement::Play() {
  Control([&] {
    if (media_->play)
      media_->play(&npp_);
  });
}

void MediaElement::Pause() {
  Control([&] {
    if (media_->pause)
      media_->pause(&npp_);
  });
}

void MediaElement::SeekToSecond(float seconds) {
  Control([&] {
    if (media_->seektosecond)
      media_->seektosecond(&npp_, seconds);
  });
}

void MediaElement::SetAutoStart(bool auto_start) {
  Control([&] {
    if (media_->setautostart)
      media_->setautostart(&npp_, auto_start ? 1 : 0);
  });
}

void MediaElement::SetRate(float rate) {
  Control([&] {
    if (media_->setrate)
      media_->setrate(&npp_, rate);
  });
}

void MediaElement::SetVolume(float volume) {
  Control([&] {
    if (media_->setvolume)
      media_->setvolume(&npp_, volume);
  });
}

void MediaElement::SetMuted(bool muted) {
  Control([&] {
    if (media_->setmuted)
      media_->setmuted(&npp_, muted ? 1 : 0);
  });
}

void MediaElement::CancelLoad() {
  Control([&] {
    if (media_->cancelload)
      media_->cancelload(&npp_);
  });
}

void MediaElement::SetPreload(int32_t mode) {
  Control([&] {
    if (media_->setpreload)
      media_->setpreload(&npp_, mode);
  });
}

void MediaElement::SetRequestMode(int32_t mode) {
  Control([&] {
    if (media_->setrequestmode)
      media_->setrequestmode(&npp_, mode);
  });
}

void MediaElement::GetVideoSize(int32_t* width, int32_t* height) {
  *width = *height = 0;
  Control([&] {
    if (media_->getvideosize)
      media_->getvideosize(&npp_, width, height);
  });
}

bool MediaElement::HasVideo() {
  return Query<bool>(false, [&] {
    return media_->hasvideo && (media_->hasvideo(&npp_) & 0xFF) != 0;
  });
}

bool MediaElement::HasAudio() {
  return Query<bool>(false, [&] {
    return media_->hasaudio && (media_->hasaudio(&npp_) & 0xFF) != 0;
  });
}

float MediaElement::GetDuration() {
  return Query<float>(0.0f, [&] {
    return media_->getduration ? media_->getduration(&npp_) : 0.0f;
  });
}

float MediaElement::GetCurrentTime() {
  return Query<float>(0.0f, [&] {
    return media_->getcurrenttime ? media_->getcurrenttime(&npp_) : 0.0f;
  });
}

std::vector<NPMediaTimeRange> MediaElement::GetBufferedRanges() {
  return Query<std::vector<NPMediaTimeRange>>({}, [&] {
    std::vector<NPMediaTimeRange> out;
    if (!media_->getbufferedranges)
      return out;
    NPMediaTimeRange* ranges = nullptr;
    int32_t count = 0;
    media_->getbufferedranges(&npp_, &ranges, &count);
    if (ranges && count > 0 && count <= kMaxBufferedRanges)
      out.assign(ranges, ranges + count);
    free(ranges);  // allocated with NPN_MemAlloc
    return out;
  });
}

bool MediaElement::IsSeeking() {
  return Query<bool>(false, [&] {
    return media_->isseeking && (media_->isseeking(&npp_) & 0xFF) != 0;
  });
}

int64_t MediaElement::GetBytesLoaded() {
  return Query<int64_t>(0, [&] {
    return media_->getbytesloaded ? media_->getbytesloaded(&npp_) : 0;
  });
}

int64_t MediaElement::GetTotalBytes() {
  return Query<int64_t>(0, [&] {
    return media_->gettotalbytes ? media_->gettotalbytes(&npp_) : 0;
  });
}

bool MediaElement::HasSingleOrigin() {
  return Query<bool>(false, [&] {
    return media_->hassingleorigin &&
           (media_->hassingleorigin(&npp_) & 0xFF) != 0;
  });
}

bool MediaElement::HasRequestMode() {
  return Query<bool>(false, [&] {
    return media_->hasrequestmode &&
           (media_->hasrequestmode(&npp_) & 0xFF) != 0;
  });
}

bool MediaElement::AttachSharedSurfaces(int32_t width, int32_t height) {
  return Query<bool>(false,
                     [&] { return DoAttachSharedSurfaces(width, height); });
}

bool MediaElement::DoAttachSharedSurfaces(int32_t width, int32_t height) {
  if (!media_->setsharedsurfaces)
    return false;
  if (!shared_surfaces_.Create(width, height))
    return false;
  HANDLE first, second;
  if (!shared_surfaces_.DuplicateForPlugin(&first, &second)) {
    shared_surfaces_.Reset();
    return false;
  }
  media_->setsharedsurfaces(&npp_, first, second);
  UpdateStats([](ElementStats* s) { s->shared_surfaces_attached = true; });
  return true;
}

void MediaElement::AttachSharedSurfacesFromVideoSize() {
  if (!live() || shared_surfaces_.created() || !media_->getvideosize)
    return;
  int32_t width = 0, height = 0;
  media_->getvideosize(&npp_, &width, &height);
  if (width > 0 && height > 0)
    DoAttachSharedSurfaces(width, height);
}

void MediaElement::Load(const std::string& url) {
  Control([&] { StartLoad(url); });
}

void MediaElement::Paint() {
  Control([&] { DoPaint(); });
}

void MediaElement::DoPaint() {
  paint_pending_.store(false);
  if (!live() || !paint_surface_.dc() || !plugin_->event)
    return;
  NPEvent event = {};
  event.event = WM_PAINT;
  // Handles are small numbers here, as on 32-bit Windows.
  event.wParam =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(paint_surface_.dc()));
  event.lParam = 0;
  plugin_->event(&npp_, &event);
  UpdateStats([](ElementStats* s) { ++s->paints; });
  if (observer_ && live())
    observer_->OnPainted(this);
}

bool MediaElement::Snapshot(PixelSnapshot* out) {
  *out = PixelSnapshot();
  bool ok = false;
  browser_->RunOnPluginThread([&] {
    paint_surface_.Snapshot(out);
    ok = !out->bgra.empty();
  });
  return ok;
}

bool MediaElement::LastSharedFrame(SharedFrame* out) {
  {
    base::AutoLock hold(frame_lock_);
    if (!have_frame_)
      return false;
    *out = last_frame_;
    if (!out->y.empty())
      return true;
  }
  // The observer took no planes per frame: read the latest section now.
  bool ok = false;
  auto read = [&] {
    ok = live() &&
         shared_surfaces_.ReadPlanes(out->buffer_index,
                                     browser_->options().frame_read_timeout_ms,
                                     out) == SharedSurfaces::ReadResult::kOk;
  };
  if (browser_->OnPluginThread())
    read();
  else if (!browser_->RunOnPluginThread(read))
    return false;
  return ok;
}

// --- streams
// -------------------------------------------------------------------

void MediaElement::StartLoad(const std::string& url) {
  if (!live())
    return;
  ReapLoaders(/*only_exited=*/true);
  ResourceUrl resource;
  std::string error;
  if (!ParseResourceUrl(url, &resource, &error)) {
    UpdateStats([&error](ElementStats* s) {
      ++s->streams_failed;
      s->last_failure = error;
    });
    if (observer_)
      observer_->OnStreamEnded(this, url, StreamEnd::kOpenFailed, error);
    return;
  }
  const BrowserOptions& options = browser_->options();
  StreamLoader::Params params;
  params.instance = &npp_;
  params.plugin = plugin_;
  params.plugin_runner = browser_->plugin_runner();
  params.delegate = this;
  params.url = url;
  params.mime_type = mime_type_;
  params.bytes_per_second = browser_->bandwidth_limit();
  params.max_redirects = options.max_redirects;
  params.connect_timeout_ms = options.connect_timeout_ms;
  params.low_speed_time_s = options.low_speed_time_s;
  base::scoped_refptr<StreamLoader> loader;
  if (resource.kind == ResourceUrl::Kind::kFile)
    loader = new FileStreamLoader(std::move(params), resource.location);
  else
    loader = new HttpStreamLoader(std::move(params));
  streams_[loader->np_stream()] = loader;
  PluginSide::RegisterStream(loader->np_stream(), this);
  loader->Start();
}

void MediaElement::OnLoaderRedirect(StreamLoader* loader,
                                    const std::string& url,
                                    int32_t status) {
  UpdateStats([](ElementStats* s) { ++s->redirects; });
  if (observer_)
    observer_->OnRedirect(this, url, status);
}

void MediaElement::OnLoaderOpened(StreamLoader* loader) {
  UpdateStats([](ElementStats* s) { ++s->streams_opened; });
  if (observer_) {
    observer_->OnStreamOpened(this, loader->np_stream()->url,
                              loader->np_stream()->end, loader->seekable());
  }
}

void MediaElement::OnLoaderBytes(StreamLoader* loader, int64_t bytes) {
  UpdateStats([bytes](ElementStats* s) { s->bytes_delivered += bytes; });
}

void MediaElement::OnLoaderEnded(StreamLoader* loader,
                                 StreamEnd end,
                                 const std::string& reason) {
  base::scoped_refptr<StreamLoader> keep(loader);
  streams_.erase(loader->np_stream());
  PluginSide::UnregisterStream(loader->np_stream());
  {
    base::AutoLock hold(retired_lock_);
    retired_.push_back(keep);
  }
  UpdateStats([end, &reason](ElementStats* s) {
    if (end == StreamEnd::kDone) {
      ++s->streams_done;
    } else {
      ++s->streams_failed;
      s->last_failure = reason;
    }
  });
  if (observer_)
    observer_->OnStreamEnded(this, loader->requested_url(), end, reason);
}

// --- the plug-in's calls on the browser
// ---------------------------------------

void MediaElement::NoteOffThread() {
  UpdateStats([](ElementStats* s) { ++s->calls_off_plugin_thread; });
}

void MediaElement::OnPluginCall() {
  if (destroy_returned_.load())
    UpdateStats([](ElementStats* s) { ++s->calls_after_destroy; });
}

void MediaElement::OnSetValue(NPPVariable variable, void* value) {
  base::AutoLock hold(stats_lock_);
  // The value is the boolean itself, passed as a pointer-sized word.
  if (variable == NPPVpluginWindowBool)
    windowless_ = value == nullptr;
  else if (variable == NPPVpluginTransparentBool)
    transparent_ = value != nullptr;
}

void MediaElement::OnAsyncCall(void (*func)(void*), void* data) {
  {
    base::AutoLock hold(state_lock_);
    if (state_ == State::kDestroyed || state_ == State::kFailed) {
      base::AutoUnlock unlock(state_lock_);
      UpdateStats([](ElementStats* s) { ++s->async_calls_dropped; });
      return;
    }
  }
  bool posted = browser_->plugin_runner()->PostTask(
      FROM_HERE_WITH_LABEL("host::MediaElement::AsyncCall"),
      [this, func, data] {
        if (!live()) {
          UpdateStats([](ElementStats* s) { ++s->async_calls_dropped; });
          return;
        }
        func(data);
        UpdateStats([](ElementStats* s) { ++s->async_calls_run; });
      });
  if (!posted)
    UpdateStats([](ElementStats* s) { ++s->async_calls_dropped; });
}

void MediaElement::OnInvalidate() {
  UpdateStats([](ElementStats* s) { ++s->invalidations; });
  if (paint_pending_.exchange(true))
    return;
  browser_->plugin_runner()->PostTask(
      FROM_HERE_WITH_LABEL("host::MediaElement::Paint"), [this] { DoPaint(); });
}

NPError MediaElement::OnRequestRead(NPStream* stream, NPByteRange* ranges) {
  if (!browser_->OnPluginThread()) {
    // Serve it anyway, from the plug-in thread, with our own copy of the list.
    NoteOffThread();
    std::vector<NPByteRange> copy;
    for (NPByteRange* r = ranges;
         r && copy.size() <= StreamLoader::kMaxPendingRanges; r = r->next) {
      copy.push_back(*r);
    }
    browser_->plugin_runner()->PostTask(
        FROM_HERE_WITH_LABEL("host::MediaElement::RequestRead"),
        [this, stream, copy]() mutable {
          for (size_t i = 0; i < copy.size(); ++i)
            copy[i].next = i + 1 < copy.size() ? &copy[i + 1] : nullptr;
          OnRequestRead(stream, copy.empty() ? nullptr : copy.data());
        });
    return NPERR_NO_ERROR;
  }
  if (!live())
    return NPERR_INVALID_INSTANCE_ERROR;
  auto it = streams_.find(stream);
  if (it == streams_.end())
    return NPERR_INVALID_PARAM;
  NPError result = it->second->RequestRead(ranges);
  if (result == NPERR_NO_ERROR) {
    int count = 0;
    for (NPByteRange* r = ranges; r; r = r->next)
      ++count;
    UpdateStats([count](ElementStats* s) { s->range_requests += count; });
  }
  return result;
}

void MediaElement::OnInitialized(bool success) {
  if (!browser_->OnPluginThread()) {
    NoteOffThread();
    browser_->plugin_runner()->PostTask(
        FROM_HERE_WITH_LABEL("host::MediaElement::OnInitialized"),
        [this, success] { OnInitialized(success); });
    return;
  }
  if (!live())
    return;
  UpdateStats([success](ElementStats* s) {
    ++s->initialized_calls;
    s->initialized_success = success;
  });
  if (observer_)
    observer_->OnInitialized(this, success);
  if (success && surface_mode_ == SurfaceMode::kSharedSurfaces) {
    // Not from inside the plug-in's callback: a task of its own.
    browser_->plugin_runner()->PostTask(
        FROM_HERE_WITH_LABEL("host::MediaElement::AttachSharedSurfaces"),
        [this] { AttachSharedSurfacesFromVideoSize(); });
  }
}

void MediaElement::OnTimeUpdate() {
  if (!browser_->OnPluginThread()) {
    NoteOffThread();
    browser_->plugin_runner()->PostTask(
        FROM_HERE_WITH_LABEL("host::MediaElement::OnTimeUpdate"),
        [this] { OnTimeUpdate(); });
    return;
  }
  if (!live())
    return;
  UpdateStats([](ElementStats* s) { ++s->timeupdates; });
  if (observer_)
    observer_->OnTimeUpdate(this);
}

void MediaElement::OnLoadComplete() {
  if (!browser_->OnPluginThread()) {
    NoteOffThread();
    browser_->plugin_runner()->PostTask(
        FROM_HERE_WITH_LABEL("host::MediaElement::OnLoadComplete"),
        [this] { OnLoadComplete(); });
    return;
  }
  if (!live())
    return;
  UpdateStats([](ElementStats* s) { ++s->loadcompletes; });
  if (observer_)
    observer_->OnLoadComplete(this);
}

void MediaElement::OnRequestLoad(const std::string& url, int32_t mode) {
  if (!browser_->OnPluginThread()) {
    NoteOffThread();
    browser_->plugin_runner()->PostTask(
        FROM_HERE_WITH_LABEL("host::MediaElement::OnRequestLoad"),
        [this, url, mode] { OnRequestLoad(url, mode); });
    return;
  }
  if (!live())
    return;
  UpdateStats([&](ElementStats* s) {
    s->requested_urls.push_back(url);
    s->requested_modes.push_back(mode);
  });
  if (observer_)
    observer_->OnRequestLoad(this, url, mode);
  StartLoad(url);
}

void MediaElement::OnFramePresented(int32_t index) {
  if (!browser_->OnPluginThread()) {
    NoteOffThread();
    browser_->plugin_runner()->PostTask(
        FROM_HERE_WITH_LABEL("host::MediaElement::OnFramePresented"),
        [this, index] { OnFramePresented(index); });
    return;
  }
  if (!live())
    return;
  UpdateStats([](ElementStats* s) { ++s->frames_presented; });
  // Read into the spare frame, whose planes keep their capacity, and swap it
  // in: no frame-sized allocation or extra copy per frame.
  const bool copy_planes =
      !observer_ || observer_->WantsSharedFramePlanes(this);
  SharedSurfaces::ReadResult result = shared_surfaces_.ReadFrame(
      index, browser_->options().frame_read_timeout_ms, &spare_frame_,
      copy_planes);
  if (result != SharedSurfaces::ReadResult::kOk) {
    UpdateStats([](ElementStats* s) { ++s->frames_unreadable; });
    return;
  }
  {
    base::AutoLock hold(frame_lock_);
    std::swap(last_frame_, spare_frame_);
    have_frame_ = true;
  }
  // Only this thread changes last_frame_, so it is read here without the
  // lock.
  const SharedFrame& frame = last_frame_;
  bool stale = frame.stale;
  UpdateStats([stale](ElementStats* s) {
    ++s->frames_read;
    if (stale)
      ++s->frames_stale;
  });
  if (observer_)
    observer_->OnSharedFrame(this, frame);
}

}  // namespace host
