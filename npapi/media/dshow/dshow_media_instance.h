// The DirectShow back end, used when Media Foundation cannot be bound: a
// filter graph of the plug-in's own network source filter and video
// renderer, the system's DirectSound audio renderer, and whatever splitter
// and decoders the graph's intelligent connect puts between them.
//
// Every operation runs on the media thread, which is in a single-threaded
// apartment; the graph's filters stream on threads of their own.
#ifndef NPAPI_MEDIA_DSHOW_DSHOW_MEDIA_INSTANCE_H_
#define NPAPI_MEDIA_DSHOW_DSHOW_MEDIA_INSTANCE_H_

#include <string>

#include "npapi/media/media_instance_base.h"
#include "platform/base/sequence_checker.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

namespace media_plugin {

class NetworkSourceFilter;
class VideoRenderer;

class DShowMediaInstance : public MediaInstanceBase {
 public:
  DShowMediaInstance(MediaInstanceClient* client,
                     base::scoped_refptr<base::TaskRunner> media_task_runner);
  ~DShowMediaInstance() override;

  // MediaInstanceBase
  bool DoInitialize() override;
  void DoShutdown() override;
  FrameSurface* GetFrameSurface() override;
  void ApplyVolume() override;
  bool IsSeekPending() override;
  float GetBackEndTime() override;
  bool BuildPipeline(const std::string& stream_mime_type,
                     bool start_paused) override;
  float GetBackEndDuration() override;
  void CueFirstFrame() override;
  void DoPlay() override;
  void DoPause() override;
  void DoSeek(float seconds) override;
  void DoSetRate(float rate) override;
  // Reads the graph's events first, so the end of the stream is seen.
  void TimeTick() override;
  // FrameListener. The renderer reports a finished seek from its Run with
  // its own lock and the surface's listener lock held; the seeking state is
  // cleared on the media thread after that, outside both.
  void SeekDone() override;

  // The first pin of |filter| in |direction| that has no peer, or null.
  static Microsoft::WRL::ComPtr<IPin> FindPin(IBaseFilter* filter,
                                              PIN_DIRECTION direction);
  // Hundredths of a decibel for a volume, -10000 (silence) at the lowest.
  static LONG VolumeToLevel(float volume, bool muted);

 private:
  HRESULT ConnectAudio();
  void ReadGraphEvents();

  Microsoft::WRL::ComPtr<IGraphBuilder> graph_;
  Microsoft::WRL::ComPtr<IMediaSeeking> seeking_;
  Microsoft::WRL::ComPtr<IMediaControl> control_;
  Microsoft::WRL::ComPtr<IBasicAudio> basic_audio_;
  Microsoft::WRL::ComPtr<VideoRenderer> video_renderer_;
  Microsoft::WRL::ComPtr<IBaseFilter> audio_renderer_;
  Microsoft::WRL::ComPtr<NetworkSourceFilter> source_filter_;
  Microsoft::WRL::ComPtr<IMediaEventEx> events_;
  // The graph reported the end of the stream; cleared by a seek or a play.
  bool ended_ = false;
  // A filter aborted the stream: the end-of-stream that follows it is no end
  // of the media. Cleared by a seek or a play, which stream again.
  bool aborted_ = false;
  SEQUENCE_CHECKER(media_sequence_);
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_DSHOW_DSHOW_MEDIA_INSTANCE_H_
