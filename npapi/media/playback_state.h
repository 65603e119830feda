// The part of an instance's media state that the host's plug-in thread reads
// at any moment without waiting for the media thread, and the instance's
// estimate of which media times are buffered (byte ranges mapped to times
// through sample points observed while playing).
#ifndef NPAPI_MEDIA_PLAYBACK_STATE_H_
#define NPAPI_MEDIA_PLAYBACK_STATE_H_

#include <stdint.h>

#include <map>
#include <vector>

#include "platform/base/lock.h"
#include "platform/base/sequence_checker.h"
#include "platform/base/thread_annotations.h"
#include "platform/npapi/np_media.h"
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

  // Under the surface lock: after MarkShutdown the surface of a released
  // pipeline is never touched from the host thread.
  void MarkShutdown() LOCKS_EXCLUDED(surface_lock_);
  void GetVideoSize(int32_t* width, int32_t* height)
      LOCKS_EXCLUDED(surface_lock_);
  // Host thread.
  void Paint() LOCKS_EXCLUDED(surface_lock_);
  bool SharedSurfacesAttached() LOCKS_EXCLUDED(surface_lock_);

  void SetSharedSurfaces(HANDLE first, HANDLE second)
      LOCKS_EXCLUDED(surface_lock_);

  // Under the state lock. SetWindow on the host thread.
  void SetWindow(NPWindow* window) LOCKS_EXCLUDED(state_lock_);
  void SetCurrentTime(float t) LOCKS_EXCLUDED(state_lock_);
  void StartSeek(float t) LOCKS_EXCLUDED(state_lock_);
  void ClearSeeking() LOCKS_EXCLUDED(state_lock_);
  void SetDuration(float d) LOCKS_EXCLUDED(state_lock_);
  void SetStreamKinds(bool has_video, bool has_audio)
      LOCKS_EXCLUDED(state_lock_);
  void SetRequestMode(int32_t mode) LOCKS_EXCLUDED(state_lock_);
  void NoteOrigin(bool same) LOCKS_EXCLUDED(state_lock_);

  float GetCurrentTime() LOCKS_EXCLUDED(state_lock_);
  float GetDuration() LOCKS_EXCLUDED(state_lock_);
  bool IsSeeking() LOCKS_EXCLUDED(state_lock_);
  bool HasVideo() LOCKS_EXCLUDED(state_lock_);
  bool HasAudio() LOCKS_EXCLUDED(state_lock_);
  bool HasSingleOrigin() LOCKS_EXCLUDED(state_lock_);
  bool HasRequestMode() LOCKS_EXCLUDED(state_lock_);
  int32_t GetRequestMode() LOCKS_EXCLUDED(state_lock_);

  // Records that the decoder read at byte `position` when playback was at
  // `t`; samples that would break monotonicity are dropped.
  void AddTimePoint(int64_t position, float t) LOCKS_EXCLUDED(state_lock_);
  // The buffered media times, one range per present byte range, in byte
  // order. Prunes sample points inside fully present ranges.
  void GetBufferedTimeRanges(std::vector<NPMediaTimeRange>* ranges)
      LOCKS_EXCLUDED(state_lock_);

  // For tests: the sample points, in byte order.
  std::map<int64_t, float> TimeMapForTesting() LOCKS_EXCLUDED(state_lock_);

 private:
  struct Point {
    int64_t offset;
    float time;
  };
  // Read the network source: its lock comes after the state lock.
  void FindBracketLocked(int64_t p, Point* lower, Point* upper)
      EXCLUSIVE_LOCKS_REQUIRED(state_lock_);
  float ByteToTimeLocked(int64_t p) EXCLUSIVE_LOCKS_REQUIRED(state_lock_);

  // No operation takes both locks. The surface lock still comes first: the
  // surface's own locks follow it, and the surface reports seeks to its
  // listener, which clears `seeking_` under the state lock, with them held.
  base::Lock surface_lock_ ACQUIRED_BEFORE(state_lock_);
  bool shut_down_ GUARDED_BY(surface_lock_) = false;
  base::Lock state_lock_;
  // Written by SetWindow and read by Paint, both on the host thread.
  NPWindow* window_ = nullptr;
  FrameSurface* const surface_ PT_GUARDED_BY(surface_lock_);
  NetworkSource* const network_source_;  // locks itself
  float current_time_ GUARDED_BY(state_lock_) = 0.0f;
  float duration_ GUARDED_BY(state_lock_) = 0.0f;
  bool seeking_ GUARDED_BY(state_lock_) = false;
  bool has_video_ GUARDED_BY(state_lock_) = false;
  bool has_audio_ GUARDED_BY(state_lock_) = false;
  std::map<int64_t, float> time_map_ GUARDED_BY(state_lock_);
  bool single_origin_ GUARDED_BY(state_lock_) = true;
  int32_t request_mode_ GUARDED_BY(state_lock_) = 0;
  SEQUENCE_CHECKER(host_sequence_);
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_PLAYBACK_STATE_H_
