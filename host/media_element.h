// One plug-in instance driven like a media element.
//
// Every method may be called from any thread. Methods that call into the
// plug-in run on the plug-in thread and wait for it (inline when called
// there), so they return the plug-in's answer; they do nothing and answer
// the initial value (false, 0) unless the instance is live (NPP_New succeeded
// and Destroy has not run). Observer callbacks and all plug-in calls happen
// on the plug-in thread.
//
// Loading: the src given at creation is only an attribute. When the plug-in
// calls requestload(url), the element opens the URL as a stream for the
// instance: a plain path or file: URL is read from disk, http:/https: is
// fetched with libcurl (range requests for NPN_RequestRead, redirects
// followed by the host with NPP_URLRedirectNotify before the new location's
// data). Each load is a stream of its own; a new load does not cancel one in
// progress. Load() opens a stream without being asked.
//
// Painting (SurfaceMode::kPaint): NPN_InvalidateRect from the plug-in
// schedules one WM_PAINT (several invalidations before it runs coalesce into
// one); Snapshot() reads the window bitmap back.
//
// Shared surfaces (SurfaceMode::kSharedSurfaces, or AttachSharedSurfaces):
// each framepresented(index) is read from its section under the section's
// mutex and passed to the observer; LastSharedFrame() keeps the latest.
#ifndef HOST_MEDIA_ELEMENT_H_
#define HOST_MEDIA_ELEMENT_H_

#include <stdint.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/browser.h"
#include "host/element_observer.h"
#include "host/paint_surface.h"
#include "host/shared_surfaces.h"
#include "host/stream_loader.h"
#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/time.h"

namespace host {

class MediaElement : public StreamLoader::Delegate {
 public:
  ~MediaElement() override;
  MediaElement(const MediaElement&) = delete;
  MediaElement& operator=(const MediaElement&) = delete;

  NPP npp() { return &npp_; }
  Browser* browser() const { return browser_; }
  const std::string& mime_type() const { return mime_type_; }
  bool live() const;

  // Gives the instance a window of that size: a memory DC with a 32-bit DIB
  // section, passed with NPP_SetWindow. The NPWindow stays valid for the
  // instance's life (a new size updates it in place). False for a size
  // outside 1..16384 or when not live.
  bool SetWindow(int32_t width, int32_t height);

  // Control functions of the media table.
  void Play();
  void Pause();
  void SeekToSecond(float seconds);
  void SetAutoStart(bool auto_start);
  void SetRate(float rate);
  void SetVolume(float volume);
  void SetMuted(bool muted);
  void CancelLoad();
  void SetPreload(int32_t mode);
  void SetRequestMode(int32_t mode);

  // Queries of the media table.
  void GetVideoSize(int32_t* width, int32_t* height);
  bool HasVideo();
  bool HasAudio();
  float GetDuration();
  float GetCurrentTime();
  // The plug-in's array is copied and freed with NPN_MemFree.
  std::vector<NPMediaTimeRange> GetBufferedRanges();
  bool IsSeeking();
  int64_t GetBytesLoaded();
  int64_t GetTotalBytes();
  bool HasSingleOrigin();
  bool HasRequestMode();

  // Creates two shared frame sections for that size and hands duplicates of
  // their handles to the plug-in (setsharedsurfaces). False when not live,
  // for a bad size, or when the sections cannot be made.
  bool AttachSharedSurfaces(int32_t width, int32_t height);

  // Opens |url| as a stream for the instance, as requestload would.
  void Load(const std::string& url);
  // Sends WM_PAINT now (normally the result of NPN_InvalidateRect).
  void Paint();

  // The window bitmap's pixels; false without a window.
  bool Snapshot(PixelSnapshot* out);
  // The latest frame read from a shared section; false before the first.
  // Its planes are read now if the observer took none per frame.
  bool LastSharedFrame(SharedFrame* out);

  // What the plug-in set with NPN_SetValue during NPP_New.
  bool windowless() const;
  bool transparent() const;

  ElementStats stats() const;
  // Waits until |condition| holds for the stats (checked at every change),
  // at most |timeout|. Must not be called on the plug-in thread.
  bool WaitUntil(const std::function<bool(const ElementStats&)>& condition,
                 base::TimeDelta timeout) const;
  bool WaitForInitialized(base::TimeDelta timeout) const;
  bool WaitForSharedFrames(int count, base::TimeDelta timeout) const;
  bool WaitForPaints(int count, base::TimeDelta timeout) const;
  bool WaitForStreamsEnded(int count, base::TimeDelta timeout) const;

  // Ends open streams (NPP_DestroyStream with NPRES_USER_BREAK), then
  // NPP_Destroy. Afterwards no plug-in call is made on the instance and its
  // async calls are dropped. Called on the plug-in thread (say from an
  // observer) it is carried out by a task of its own, right after.
  void Destroy();

  // The plug-in's calls on the browser, forwarded by PluginSide from the
  // NPN and media tables. Not for clients.
  // Every call that names the instance passes here first, on any thread.
  void OnPluginCall();
  void OnSetValue(NPPVariable variable, void* value);
  void OnAsyncCall(void (*func)(void*), void* data);
  void OnInvalidate();
  NPError OnRequestRead(NPStream* stream, NPByteRange* ranges);
  void OnInitialized(bool success);
  void OnTimeUpdate();
  void OnLoadComplete();
  void OnRequestLoad(const std::string& url, int32_t mode);
  void OnFramePresented(int32_t index);

 private:
  friend class Browser;
  friend struct PluginSide;

  enum class State { kCreating, kLive, kFailed, kDestroyed };

  MediaElement(Browser* browser, const Browser::ElementParams& params);

  // Plug-in thread.
  NPError New();
  void DestroyOnPluginThread();
  void StartLoad(const std::string& url);
  void DoPaint();
  void AttachSharedSurfacesFromVideoSize();
  bool DoAttachSharedSurfaces(int32_t width, int32_t height);
  void NoteOffThread();
  // Joins the readers of streams that have ended. Not on the plug-in thread
  // unless |only_exited|, which takes only those already finished.
  void ReapLoaders(bool only_exited);

  // StreamLoader::Delegate, plug-in thread.
  void OnLoaderRedirect(StreamLoader* loader,
                        const std::string& url,
                        int32_t status) override;
  void OnLoaderOpened(StreamLoader* loader) override;
  void OnLoaderBytes(StreamLoader* loader, int64_t bytes) override;
  void OnLoaderEnded(StreamLoader* loader,
                     StreamEnd end,
                     const std::string& reason) override;

  template <typename R>
  R Query(R initial, const std::function<R()>& ask);
  void Control(const std::function<void()>& call);
  void UpdateStats(const std::function<void(ElementStats*)>& change);

  Browser* const browser_;
  const NPPluginFuncs* const plugin_;
  const NPMediaPluginFuncs* const media_;
  const std::string mime_type_;
  const std::string src_;
  const std::vector<std::pair<std::string, std::string>> attributes_;
  const SurfaceMode surface_mode_;
  ElementObserver* const observer_;

  NPP_t npp_ = {};
  NPWindow window_ = {};

  // Guards state_ (written on the plug-in thread, read anywhere).
  mutable base::Lock state_lock_;
  State state_ = State::kCreating;

  // Guards stats_ and the window flags; stats_changed_ wakes waiters.
  mutable base::Lock stats_lock_;
  mutable base::ConditionVariable stats_changed_{&stats_lock_};
  ElementStats stats_;
  bool windowless_ = false;
  bool transparent_ = false;

  // Guards last_frame_.
  mutable base::Lock frame_lock_;
  bool have_frame_ = false;
  SharedFrame last_frame_;
  // Plug-in thread only: the buffers the next frame is read into.
  SharedFrame spare_frame_;

  std::atomic<bool> paint_pending_{false};
  // Set once NPP_Destroy has returned.
  std::atomic<bool> destroy_returned_{false};

  // Plug-in thread only.
  PaintSurface paint_surface_;
  SharedSurfaces shared_surfaces_;
  std::map<NPStream*, base::scoped_refptr<StreamLoader>> streams_;

  // Guards retired_: loaders whose stream ended, kept until their reader is
  // joined.
  base::Lock retired_lock_;
  std::vector<base::scoped_refptr<StreamLoader>> retired_;
};

}  // namespace host

#endif  // HOST_MEDIA_ELEMENT_H_
