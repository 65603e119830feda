#include "tests/e2e/e2e_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>

#include "tests/support/md5.h"
#if !defined(_WIN32)
#include "tests/support/run_command.h"
#endif

namespace e2e {

std::string FixturePath(const std::string& name) {
  return std::string(NPM_FIXTURE_DIR) + "/" + name;
}

#if defined(_WIN32)

// A drive path: file:///Z:/dir/name.
std::string FileUrl(const std::string& path) {
  return "file:///" + path;
}

// No ffmpeg runs under the system the tests run on: its outputs were made on
// the build machine, named after the fixture and the kind of output.
bool RunCommand(const std::vector<std::string>&, std::string*) {
  return false;
}

namespace {

bool ReadReference(const std::string& fixture_path,
                   const std::string& kind,
                   std::string* out) {
  const std::string name =
      fixture_path.substr(fixture_path.find_last_of("/\\") + 1);
  std::ifstream in(std::string(NPM_REFERENCE_DIR) + "/" + name + "." + kind,
                   std::ios::binary);
  if (!in)
    return false;
  out->assign(std::istreambuf_iterator<char>(in),
              std::istreambuf_iterator<char>());
  return true;
}

}  // namespace

#else

std::string FileUrl(const std::string& path) {
  return "file://" + path;
}

bool RunCommand(const std::vector<std::string>& args, std::string* out) {
  return test_support::RunCommand(args, out);
}

#endif

bool DecodeReferenceVideo(const std::string& path,
                          int width,
                          int height,
                          bool keep_frames,
                          ReferenceVideo* out) {
  *out = ReferenceVideo();
  out->width = width;
  out->height = height;
  const std::vector<std::string> input = {
      "ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-an"};
  std::vector<std::string> args = input;
  args.insert(args.end(), {"-f", "framemd5", "-pix_fmt", "yuv420p", "-"});
  std::string text;
#if defined(_WIN32)
  if (!ReadReference(path, "framemd5", &text))
    return false;
#else
  if (!RunCommand(args, &text))
    return false;
#endif
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#')
      continue;
    // stream, dts, pts, duration, size, hash
    size_t comma = line.rfind(',');
    if (comma == std::string::npos)
      continue;
    std::string hash = line.substr(line.find_first_not_of(' ', comma + 1));
    if (hash.size() != 32)
      return false;
    out->index_of.emplace(hash, static_cast<int>(out->md5.size()));
    out->md5.push_back(hash);
  }
  if (out->md5.empty())
    return false;
  if (!keep_frames)
    return true;
  args = input;
  // As framemd5 does: one output frame per decoded frame, none repeated to
  // fill a constant rate (AVI and ASF timestamps would make some).
  args.insert(args.end(), {"-fps_mode", "passthrough", "-f", "rawvideo",
                           "-pix_fmt", "yuv420p", "-"});
  std::string raw;
#if defined(_WIN32)
  if (!ReadReference(path, "yuv", &raw))
    return false;
#else
  if (!RunCommand(args, &raw))
    return false;
#endif
  const size_t frame_size =
      static_cast<size_t>(width) * height +
      2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
  if (raw.size() != frame_size * out->md5.size())
    return false;
  for (size_t i = 0; i < out->md5.size(); ++i) {
    const uint8_t* start =
        reinterpret_cast<const uint8_t*>(raw.data()) + i * frame_size;
    out->frames.emplace_back(start, start + frame_size);
    // Both outputs of the command must describe the same frames.
    if (codec_test::Md5Hex(start, frame_size) != out->md5[i])
      return false;
  }
  return true;
}

std::vector<uint8_t> ExpectedBgra(const std::vector<uint8_t>& yuv420p,
                                  int width,
                                  int height) {
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  const uint8_t* y_plane = yuv420p.data();
  const uint8_t* u_plane = y_plane + static_cast<size_t>(width) * height;
  const uint8_t* v_plane =
      u_plane + static_cast<size_t>(chroma_width) * chroma_height;
  auto clamp = [](int value) {
    return static_cast<uint8_t>(std::clamp(value, 0, 255));
  };
  std::vector<uint8_t> bgra(static_cast<size_t>(width) * height * 4);
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const int chroma = (r / 2) * chroma_width + c / 2;
      const int cy = y_plane[r * width + c] - 16;
      const int d = u_plane[chroma] - 128;
      const int e = v_plane[chroma] - 128;
      uint8_t* pixel = &bgra[(static_cast<size_t>(r) * width + c) * 4];
      pixel[0] = clamp((298 * cy + 516 * d + 128) >> 8);
      pixel[1] = clamp((298 * cy - 100 * d - 208 * e + 128) >> 8);
      pixel[2] = clamp((298 * cy + 409 * e + 128) >> 8);
      pixel[3] = 255;
    }
  }
  return bgra;
}

int64_t FirstDifferentPixel(const std::vector<uint8_t>& a,
                            const std::vector<uint8_t>& b) {
  if (a.size() != b.size())
    return 0;
  auto mismatch = std::mismatch(a.begin(), a.end(), b.begin());
  if (mismatch.first == a.end())
    return -1;
  return (mismatch.first - a.begin()) / 4;
}

double Audio::Rms(int64_t from, int64_t to) const {
  from = std::max<int64_t>(from, 0);
  to = std::min(to, frames());
  if (to <= from || channels == 0)
    return 0;
  double sum = 0;
  for (int64_t i = from * channels; i < to * channels; ++i)
    sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>((to - from) * channels));
}

bool DecodeReferenceAudio(const std::string& path, Audio* out) {
  *out = Audio();
  // Stereo at 48 kHz, as the fixtures carry and the audio output writes them.
  std::string raw;
  if (!RunCommand({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i",
                   path, "-vn", "-f", "f32le", "-ac", "2", "-ar", "48000", "-"},
                  &raw)) {
    return false;
  }
  out->sample_rate = 48000;
  out->channels = 2;
  out->samples.resize(raw.size() / sizeof(float));
  memcpy(out->samples.data(), raw.data(), out->samples.size() * sizeof(float));
  return !out->samples.empty();
}

namespace {
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
}  // namespace

bool ReadFloatWav(const std::string& path, Audio* out) {
  *out = Audio();
  FILE* file = fopen(path.c_str(), "rbe");
  if (!file)
    return false;
  std::vector<uint8_t> bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  fclose(file);
  if (bytes.size() < 12 || memcmp(bytes.data(), "RIFF", 4) != 0 ||
      memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return false;
  }
  bool have_format = false;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint8_t* chunk = bytes.data() + at;
    const uint64_t size = Le32(chunk + 4);
    if (at + 8 + size > bytes.size())
      return false;
    if (memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      if (Le16(chunk + 8) != 3 || Le16(chunk + 22) != 32)
        return false;  // only 32-bit float here
      out->channels = Le16(chunk + 10);
      out->sample_rate = static_cast<int>(Le32(chunk + 12));
      have_format = true;
    } else if (memcmp(chunk, "data", 4) == 0 && have_format) {
      out->samples.resize(size / sizeof(float));
      memcpy(out->samples.data(), chunk + 8,
             out->samples.size() * sizeof(float));
      return out->channels > 0;
    }
    at += 8 + size + (size & 1);
  }
  return false;
}

// --- Recorder ----------------------------------------------------------------

void Recorder::WatchPaintsFor(std::vector<uint8_t> bgra) {
  base::AutoLock hold(recorder_lock_);
  watched_bgra_ = std::move(bgra);
}

std::vector<Recorder::Frame> Recorder::frames() const {
  base::AutoLock hold(recorder_lock_);
  return frames_;
}

std::vector<Recorder::TimeSample> Recorder::time_samples() const {
  base::AutoLock hold(recorder_lock_);
  return time_samples_;
}

int Recorder::matching_paints() const {
  base::AutoLock hold(recorder_lock_);
  return matching_paints_;
}

bool Recorder::WaitFor(const std::function<bool()>& condition,
                       base::TimeDelta timeout) const {
  base::AutoLock hold(recorder_lock_);
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  while (!condition()) {
    const base::TimeDelta left = deadline - base::TimeTicks::Now();
    if (left <= base::TimeDelta())
      return false;
    changed_.TimedWait(left);
  }
  return true;
}

bool Recorder::WaitForFrameMd5(const std::string& md5,
                               base::TimeDelta timeout) const {
  return WaitFor(
      [&] {
        return std::any_of(frames_.begin(), frames_.end(),
                           [&](const Frame& f) { return f.md5 == md5; });
      },
      timeout);
}

bool Recorder::WaitForMatchingPaint(base::TimeDelta timeout) const {
  return WaitFor([&] { return matching_paints_ > 0; }, timeout);
}

void Recorder::OnTimeUpdate(host::MediaElement* element) {
  // On the plug-in thread the element's queries run inline.
  TimeSample sample;
  sample.current_time = element->GetCurrentTime();
  sample.ranges = element->GetBufferedRanges();
  sample.bytes_loaded = element->GetBytesLoaded();
  sample.total_bytes = element->GetTotalBytes();
  base::AutoLock hold(recorder_lock_);
  time_samples_.push_back(std::move(sample));
  changed_.Broadcast();
}

void Recorder::OnPainted(host::MediaElement* element) {
  std::vector<uint8_t> watched;
  {
    base::AutoLock hold(recorder_lock_);
    if (watched_bgra_.empty())
      return;
    watched = watched_bgra_;
  }
  host::PixelSnapshot snapshot;
  if (!element->Snapshot(&snapshot) || snapshot.bgra != watched)
    return;
  base::AutoLock hold(recorder_lock_);
  ++matching_paints_;
  changed_.Broadcast();
}

void Recorder::OnSharedFrame(host::MediaElement* element,
                             const host::SharedFrame& frame) {
  std::vector<uint8_t> planes;
  planes.reserve(frame.y.size() + frame.u.size() + frame.v.size());
  planes.insert(planes.end(), frame.y.begin(), frame.y.end());
  planes.insert(planes.end(), frame.u.begin(), frame.u.end());
  planes.insert(planes.end(), frame.v.begin(), frame.v.end());
  Frame record;
  record.sequence = frame.sequence;
  record.stale = frame.stale;
  record.md5 = codec_test::Md5Hex(planes.data(), planes.size());
  base::AutoLock hold(recorder_lock_);
  frames_.push_back(std::move(record));
  changed_.Broadcast();
}

std::vector<int> ReferenceIndices(const ReferenceVideo& reference,
                                  const Recorder& recorder,
                                  size_t from) {
  std::vector<int> out;
  const std::vector<Recorder::Frame> frames = recorder.frames();
  for (size_t i = from; i < frames.size(); ++i) {
    if (frames[i].stale)
      continue;
    auto it = reference.index_of.find(frames[i].md5);
    out.push_back(it == reference.index_of.end() ? -1 : it->second);
  }
  return out;
}

int LatestReferenceIndex(const ReferenceVideo& reference,
                         const Recorder& recorder) {
  const std::vector<int> indices = ReferenceIndices(reference, recorder);
  return indices.empty() ? -1 : indices.back();
}

// --- PluginTest --------------------------------------------------------------

void PluginTest::TearDown() {
  browser_.reset();
}

Recorder* PluginTest::NewRecorder() {
  recorders_.push_back(std::make_unique<Recorder>());
  return recorders_.back().get();
}

void PluginTest::SetAudioOutput(const std::string& description) {
#if defined(_WIN32)
  _putenv_s("NPMEDIA_AUDIO", description.c_str());
#else
  setenv("NPMEDIA_AUDIO", description.c_str(), 1);
#endif
}

void PluginTest::StartBrowser(const host::BrowserOptions& options) {
  std::string error;
  browser_ = host::Browser::Load(NPMEDIA_PLUGIN_PATH, options, &error);
  ASSERT_TRUE(browser_) << error;
}

host::MediaElement* PluginTest::NewElement(const std::string& mime_type,
                                           const std::string& src,
                                           host::SurfaceMode mode,
                                           host::ElementObserver* observer) {
  host::Browser::ElementParams params;
  params.mime_type = mime_type;
  params.src = src;
  params.surface_mode = mode;
  params.observer = observer;
  return browser_->CreateElement(params);
}

bool PluginTest::WaitForCondition(host::MediaElement* element,
                                  const std::function<bool()>& condition,
                                  base::TimeDelta timeout) {
  const base::TimeTicks deadline = base::TimeTicks::Now() + timeout;
  auto activity = [](const host::ElementStats& s) {
    return static_cast<int64_t>(s.async_calls_run) + s.paints + s.frames_read +
           s.bytes_delivered + s.streams_done + s.streams_failed;
  };
  for (;;) {
    const int64_t seen = activity(element->stats());
    if (condition())
      return true;
    const base::TimeDelta left = deadline - base::TimeTicks::Now();
    if (left <= base::TimeDelta())
      return false;
    element->WaitUntil(
        [&](const host::ElementStats& s) { return activity(s) != seen; },
        std::min(left, base::TimeDelta::FromMilliseconds(200)));
  }
}

bool PluginTest::WaitForTime(host::MediaElement* element,
                             float seconds,
                             base::TimeDelta timeout) {
  return WaitForCondition(
      element,
      [&] {
        return !element->IsSeeking() && element->GetCurrentTime() >= seconds;
      },
      timeout);
}

}  // namespace e2e
