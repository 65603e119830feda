// Builds and drives a playback pipeline the way the plug-in does: a source
// from a byte stream through the source resolver, one topology branch per
// selected stream (video to a RecordingVideoSink, audio to the audio
// renderer), a media session, and a recorder of the session's events.
#ifndef TESTS_MF_MF_PIPELINE_H_
#define TESTS_MF_MF_PIPELINE_H_

#include <string>
#include <vector>

#include "platform/base/condition_variable.h"
#include "platform/base/lock.h"
#include "platform/base/time.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "tests/mf/mf/file_byte_stream.h"
#include "tests/mf/mf/recording_video_sink.h"

namespace mf_test {

using Microsoft::WRL::ComPtr;

std::string FixturePath(const std::string& name);

struct SessionEvent {
  MediaEventType type = MEUnknown;
  HRESULT status = S_OK;
  bool has_offset = false;
  UINT64 offset = 0;  // MF_EVENT_PRESENTATION_TIME_OFFSET
  float rate = 0;     // a VT_R4 value
  UINT32 topology_status = 0;
};

// Collects a generator's events through BeginGetEvent until it shuts down.
class EventRecorder final : public com::RefCounted<IMFAsyncCallback> {
 public:
  static ComPtr<EventRecorder> Listen(IMFMediaEventGenerator* generator);

  // Waits for the |n|-th event (1-based) of |type|; false on timeout.
  bool WaitFor(MediaEventType type,
               int n = 1,
               base::TimeDelta timeout = base::TimeDelta::FromSeconds(30));
  // Waits until the generator answered MF_E_SHUTDOWN.
  bool WaitForShutdown(
      base::TimeDelta timeout = base::TimeDelta::FromSeconds(30));
  std::vector<SessionEvent> events();
  std::vector<MediaEventType> types();

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetParameters(DWORD*, DWORD*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult* result) override;

 private:
  explicit EventRecorder(IMFMediaEventGenerator* generator)
      : generator_(generator) {}
  ~EventRecorder() = default;

  ComPtr<IMFMediaEventGenerator> generator_;
  base::Lock events_lock_;
  base::ConditionVariable changed_{&events_lock_};
  std::vector<SessionEvent> events_;
  bool shut_down_ = false;
};

struct PipelineOptions {
  FileByteStream::Fault fault = FileByteStream::Fault::kNone;
  double fault_at = 0.5;          // fraction of the file
  bool stop_after_first = false;  // MF_TOPONODE_MEDIASTOP = 1
  bool refuse_video = false;
  bool video_prerolls = false;  // the video sink asks for preroll
  // The video sink's SetCurrentMediaType waits until ReleaseMediaType.
  bool hold_media_type = false;
  std::string audio_output = "null";
};

class Pipeline {
 public:
  Pipeline() = default;
  ~Pipeline();

  // Resolves the file, builds the topology, creates the session and sets
  // the topology; the resolver's or session's failure code otherwise.
  HRESULT Build(const std::string& file, const PipelineOptions& options = {});
  HRESULT StartAt(LONGLONG position);  // VT_I8
  HRESULT Resume();                    // VT_EMPTY
  // Close (waiting for MESessionClosed), then source and session shutdown.
  void CloseAndShutdown();
  // Deletes the stop points and sets the topology again, as the plug-in
  // re-arms a session that ended at one.
  HRESULT ClearStopPoints();

  IMFMediaSession* session() const { return session_.Get(); }
  IMFMediaSource* source() const { return source_.Get(); }
  RecordingVideoSink* video() const { return video_.Get(); }
  IMFMediaSink* audio() const { return audio_.Get(); }
  EventRecorder* events() const { return events_.Get(); }
  FileByteStream* byte_stream() const { return byte_stream_.Get(); }
  IMFPresentationDescriptor* descriptor() const { return descriptor_.Get(); }
  IMFTopology* topology() const { return topology_.Get(); }

 private:
  HRESULT AddBranch(IMFStreamDescriptor* sd, IMFStreamSink* sink, bool stop);

  ComPtr<FileByteStream> byte_stream_;
  ComPtr<IMFMediaSource> source_;
  ComPtr<IMFPresentationDescriptor> descriptor_;
  ComPtr<IMFTopology> topology_;
  ComPtr<IMFMediaSession> session_;
  ComPtr<RecordingVideoSink> video_;
  ComPtr<IMFMediaSink> audio_;
  ComPtr<EventRecorder> events_;
  bool shut_down_ = false;
};

}  // namespace mf_test

#endif  // TESTS_MF_MF_PIPELINE_H_
