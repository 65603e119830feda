// The part of an instance's media state that the host's plug-in thread reads
// at any moment without waiting for the media thread, and the instance's
// estimate of which media times are buffered (byte ranges mapped to times
// through sample points observed while playing).
#ifndef NPAPI_MEDIA_PLAYBACK_STATE_H_
#define NPAPI_MEDIA_PLAYBACK_STATE_H_

#include <stdint.h>

#include <map>
#include <vector>

#include "platform/npapi/np_media.h"
#include "platform/base/lock.h"
#include "platform/npapi/npapi.h"
#include "platform/win32/windows.h"

namespace media_plugin {

class FrameSurface;
class NetworkSource;

class PlaybackState {
 public:
  // Holds one reference to surface for its whole life.
  PlaybackState(FrameSurface* surface, NetworkSource* network_source);
  ~PlaybackState();
  PlaybackState(const PlaybackState&) = delete;
  PlaybackState& operator=(const PlaybackState&) = delete;

  // Guarded by the surface lock: after MarkShutdown the surface of a
  // released pipeline is never touched from the host thread.
  void MarkShutdown();
  void GetVideoSize(int32_t* width, int32_t* height);
  void Paint();
  bool SharedSurfacesAttached();

  void SetSharedSurfaces(HANDLE first, HANDLE second);

  // Guarded by the state lock.
  void SetWindow(NPWindow* window);
  void SetCurrentTime(float t);
  void StartSeek(float t);
  void ClearSeeking();
  void SetDuration(float d);
  void SetStreamKinds(bool has_video, bool has_audio);
  void SetRequestMode(int32_t mode);
  void NoteOrigin(bool same);

  float GetCurrentTime();
  float GetDuration();
  bool IsSeeking();
  bool HasVideo();
  bool HasAudio();
  bool HasSingleOrigin();
  bool HasRequestMode();
  int32_t GetRequestMode();

  // Records that the decoder read at byte `position` when playback was at
  // `t`; samples that would break monotonicity are dropped.
  void AddTimePoint(int64_t position, float t);
  // The buffered media times, one range per present byte range, in byte
  // order. Prunes sample points inside fully present ranges.
  void GetBufferedTimeRanges(std::vector<NPMediaTimeRange>* ranges);

  // For tests: the sample points, in byte order.
  std::map<int64_t, float> TimeMapForTesting();

 private:
  struct Point {
    int64_t offset;
    float time;
  };
  // State lock held.
  void FindBracket(int64_t p, Point* lower, Point* upper);
  float ByteToTime(int64_t p);

  base::Lock surface_lock_;
  bool shut_down_ = false;  // surface_lock_
  base::Lock state_lock_;
  NPWindow* window_ = nullptr;  // host thread only
  FrameSurface* const surface_;
  NetworkSource* const network_source_;
  float current_time_ = 0.0f;
  float duration_ = 0.0f;
  bool seeking_ = false;
  bool has_video_ = false;
  bool has_audio_ = false;
  std::map<int64_t, float> time_map_;
  bool single_origin_ = true;
  int32_t request_mode_ = 0;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_PLAYBACK_STATE_H_
