#include "npapi/media/playback_state.h"

#include "npapi/media/byte_range.h"
#include "npapi/media/frame_surface.h"
#include "npapi/media/network_source.h"

namespace media_plugin {

PlaybackState::PlaybackState(FrameSurface* surface,
                             NetworkSource* network_source)
    : surface_(surface), network_source_(network_source) {
  if (surface_)
    surface_->AddRef();
}

PlaybackState::~PlaybackState() {
  if (surface_)
    surface_->Release();
}

void PlaybackState::MarkShutdown() {
  base::AutoLock held(surface_lock_);
  shut_down_ = true;
}

void PlaybackState::GetVideoSize(int32_t* width, int32_t* height) {
  base::AutoLock held(surface_lock_);
  if (shut_down_ || !surface_) {
    *width = 0;
    *height = 0;
    return;
  }
  surface_->GetSize(width, height);
}

void PlaybackState::Paint() {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  base::AutoLock held(surface_lock_);
  if (shut_down_ || !surface_ || !window_ || !window_->window ||
      surface_->BuffersAttached())
    return;
  surface_->Paint(*window_);
}

bool PlaybackState::SharedSurfacesAttached() {
  base::AutoLock held(surface_lock_);
  return !shut_down_ && surface_ && surface_->BuffersAttached();
}

void PlaybackState::SetWindow(NPWindow* window) {
  DCHECK_CALLED_ON_VALID_SEQUENCE(host_sequence_);
  base::AutoLock held(state_lock_);
  window_ = window;
}

// Under the surface lock, not the state lock: attaching takes the surface's
// frame and buffer locks, and the surface calls its listener (which takes the
// state lock) with its own locks held.
void PlaybackState::SetSharedSurfaces(HANDLE first, HANDLE second) {
  base::AutoLock held(surface_lock_);
  if (surface_)
    surface_->AttachBuffers(first, second);
}

// The time reported never passes a known duration: neither a clock that ran
// on past the last sample nor a seek target beyond the end is a time of the
// media.
void PlaybackState::SetCurrentTime(float t) {
  base::AutoLock held(state_lock_);
  if (!seeking_)
    current_time_ = duration_ > 0.0f && t > duration_ ? duration_ : t;
}

void PlaybackState::StartSeek(float t) {
  base::AutoLock held(state_lock_);
  seeking_ = true;
  current_time_ = duration_ > 0.0f && t > duration_ ? duration_ : t;
}

void PlaybackState::ClearSeeking() {
  base::AutoLock held(state_lock_);
  seeking_ = false;
}

void PlaybackState::SetDuration(float d) {
  base::AutoLock held(state_lock_);
  duration_ = d;
}

void PlaybackState::SetStreamKinds(bool has_video, bool has_audio) {
  base::AutoLock held(state_lock_);
  has_video_ = has_video;
  has_audio_ = has_audio;
}

void PlaybackState::SetRequestMode(int32_t mode) {
  base::AutoLock held(state_lock_);
  request_mode_ = mode;
}

void PlaybackState::NoteOrigin(bool same) {
  base::AutoLock held(state_lock_);
  if (!same)
    single_origin_ = false;
}

float PlaybackState::GetCurrentTime() {
  base::AutoLock held(state_lock_);
  return current_time_;
}

float PlaybackState::GetDuration() {
  base::AutoLock held(state_lock_);
  return duration_;
}

bool PlaybackState::IsSeeking() {
  base::AutoLock held(state_lock_);
  return seeking_;
}

bool PlaybackState::HasVideo() {
  base::AutoLock held(state_lock_);
  return has_video_;
}

bool PlaybackState::HasAudio() {
  base::AutoLock held(state_lock_);
  return has_audio_;
}

bool PlaybackState::HasSingleOrigin() {
  base::AutoLock held(state_lock_);
  return single_origin_;
}

bool PlaybackState::HasRequestMode() {
  base::AutoLock held(state_lock_);
  return request_mode_ != 0;
}

int32_t PlaybackState::GetRequestMode() {
  base::AutoLock held(state_lock_);
  return request_mode_;
}

void PlaybackState::FindBracketLocked(int64_t p, Point* lower, Point* upper) {
  int64_t total = network_source_->GetTotalLength();
  if (total == 0)
    total = network_source_->GetDataEnd();
  *lower = {0, 0.0f};
  *upper = {total, duration_};
  if (time_map_.empty())
    return;
  auto above = time_map_.upper_bound(p);
  if (above != time_map_.begin()) {
    auto at_or_below = std::prev(above);
    *lower = {at_or_below->first, at_or_below->second};
  }
  if (above != time_map_.end())
    *upper = {above->first, above->second};
}

float PlaybackState::ByteToTimeLocked(int64_t p) {
  Point lo, hi;
  FindBracketLocked(p, &lo, &hi);
  // A bracket without width (a point at or past the end) maps to its lower
  // time rather than dividing by zero.
  if (lo.time == hi.time || hi.offset <= lo.offset)
    return lo.time;
  // Single precision on purpose: the host's time ranges are 32-bit floats and
  // answers must not depend on the build's floating-point width.
  const float bytes_since =
      static_cast<float>(static_cast<double>(p - lo.offset));
  const float byte_span =
      static_cast<float>(static_cast<double>(hi.offset - lo.offset));
  const float time_span = hi.time - lo.time;
  return lo.time + bytes_since / (byte_span / time_span);
}

void PlaybackState::AddTimePoint(int64_t position, float t) {
  base::AutoLock held(state_lock_);
  Point lo, hi;
  FindBracketLocked(position, &lo, &hi);
  if (lo.time > t || t > hi.time)
    return;
  // The end of the resource always means the duration; a point there or
  // beyond (an empty read at the end) would give the map a bracket of no
  // width.
  if (position >= hi.offset && position != 0)
    return;
  if (position == 0 && t != 0.0f) {
    time_map_[0] = 0.0f;  // byte 0 always means time 0
    return;
  }
  for (const auto& [offset, time] : time_map_) {
    if (time == t)
      return;
  }
  time_map_[position] = t;
}

void PlaybackState::GetBufferedTimeRanges(
    std::vector<NPMediaTimeRange>* ranges) {
  ranges->clear();
  std::vector<ByteRange> present;
  int64_t total = 0;
  network_source_->GetBufferedRanges(&present, &total);
  if (total == 0)
    return;
  base::AutoLock held(state_lock_);
  if (duration_ == 0.0f)
    return;
  for (const ByteRange& r : present) {
    const int64_t s = r.offset;
    const int64_t e = r.End();
    const float ts = ByteToTimeLocked(s);
    const float te = ByteToTimeLocked(e);
    if (ts == te)
      continue;
    ranges->push_back({ts, te});
    // Keep the first and last sample points inside [s, e) and drop those in
    // between: interpolating across a fully present range gives the same
    // answers with fewer points.
    auto first = time_map_.lower_bound(s);
    if (first == time_map_.end())
      continue;
    auto a = std::next(first);
    auto end_it = time_map_.lower_bound(e);
    if (end_it == time_map_.begin())
      continue;
    auto b = std::prev(end_it);
    if (a != time_map_.end() && b->first >= s && a->first < b->first)
      time_map_.erase(a, b);
  }
}

std::map<int64_t, float> PlaybackState::TimeMapForTesting() {
  base::AutoLock held(state_lock_);
  return time_map_;
}

}  // namespace media_plugin
