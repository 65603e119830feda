// The media source the source resolver makes from a byte stream: the
// container is demuxed by the codec engine, one stream descriptor per audio
// or video stream (the first of each kind selected), and compressed samples
// are delivered on the streams in answer to RequestSample, from one
// demuxing thread.
#ifndef PLATFORM_MF_MF_MEDIA_SOURCE_H_
#define PLATFORM_MF_MF_MEDIA_SOURCE_H_

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/lock.h"
#include "platform/base/thread.h"
#include "platform/codec/demuxer.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "platform/mf/mf/byte_stream_reader.h"

namespace mf {

using Microsoft::WRL::ComPtr;

class MediaStream;

class MediaSource final : public com::RefCounted<IMFMediaSource> {
 public:
  // Opens the container behind |byte_stream| (blocking until the headers
  // were read). |hint| is a MIME type or file extension used when the bytes
  // alone do not tell the format.
  static HRESULT Create(IMFByteStream* byte_stream,
                        const std::string& hint,
                        MediaSource** source);

  // Called by a stream's RequestSample.
  HRESULT OnSampleRequest(int index);

  // Since the module was loaded, over all sources: how often the demuxing
  // thread ran to serve requests, and how many samples were delivered.
  static void ServeCounts(int64_t* serve_runs, int64_t* samples);

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  // IMFMediaEventGenerator
  HRESULT STDMETHODCALLTYPE GetEvent(DWORD flags,
                                     IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE BeginGetEvent(IMFAsyncCallback* callback,
                                          IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndGetEvent(IMFAsyncResult* result,
                                        IMFMediaEvent** event) override;
  HRESULT STDMETHODCALLTYPE QueueEvent(MediaEventType type,
                                       REFGUID extended_type,
                                       HRESULT status,
                                       const PROPVARIANT* value) override;
  // IMFMediaSource
  HRESULT STDMETHODCALLTYPE GetCharacteristics(DWORD* characteristics) override;
  HRESULT STDMETHODCALLTYPE
  CreatePresentationDescriptor(IMFPresentationDescriptor** descriptor) override;
  HRESULT STDMETHODCALLTYPE Start(IMFPresentationDescriptor* descriptor,
                                  const GUID* time_format,
                                  const PROPVARIANT* start_position) override;
  HRESULT STDMETHODCALLTYPE Stop() override;
  HRESULT STDMETHODCALLTYPE Pause() override;
  HRESULT STDMETHODCALLTYPE Shutdown() override;

 private:
  enum class State { kStopped, kStarted, kPaused };

  // Demuxing-thread state of one stream.
  struct StreamState {
    ComPtr<MediaStream> stream;
    int demux_index = -1;  // codec::StreamInfo::index
    bool selected = false;
    bool announced = false;  // MENewStream was sent once
    bool end_sent = false;
    std::deque<codec::Packet> packets;  // guarded by source_lock_
    int requests = 0;                   // guarded by source_lock_
  };

  MediaSource(IMFByteStream* byte_stream,
              std::unique_ptr<ByteStreamReader> reader,
              std::unique_ptr<codec::Demuxer> demuxer);
  ~MediaSource();
  HRESULT Initialize(const std::string& mime_type);
  // The steps of Initialize: a descriptor for every audio and video stream
  // the platform can describe, the presentation descriptor over them, and
  // a MediaStream for each.
  HRESULT DescribeStreams(std::vector<ComPtr<IMFStreamDescriptor>>* descriptors,
                          std::vector<int>* demux_indices);
  HRESULT DescribePresentation(
      const std::vector<ComPtr<IMFStreamDescriptor>>& descriptors,
      const std::string& mime_type);
  HRESULT CreateStreams(
      const std::vector<ComPtr<IMFStreamDescriptor>>& descriptors,
      const std::vector<int>& demux_indices);

  // Demuxing thread.
  void DoStart(std::vector<bool> selection, bool has_position, int64_t pos);
  void DoStartEvents(std::vector<bool> selection,
                     bool has_position,
                     int64_t pos);
  // A Start, Pause or Stop has been carried out.
  void CommandDone();
  void DoPause();
  void DoStop();
  void ServeRequests();
  void DeliverPacket(StreamState& stream, const codec::Packet& packet);
  void ClearStreams();
  bool PostToThread(base::OnceClosure task, const char* label);
  HRESULT QueueSourceEvent(MediaEventType type,
                           HRESULT status,
                           const PROPVARIANT* value);

  const ComPtr<IMFByteStream> byte_stream_;
  const std::unique_ptr<ByteStreamReader> reader_;
  const std::unique_ptr<codec::Demuxer> demuxer_;
  // Media time that becomes presentation time 0.
  int64_t time_base_ = 0;
  ComPtr<IMFPresentationDescriptor> descriptor_;
  ComPtr<IMFMediaEventQueue> queue_;
  base::Thread thread_{"MF media source"};

  // Held while a packet, an end or a command's events are queued on the
  // streams, so that they keep their order; before source_lock_.
  base::Lock delivery_lock_;
  base::Lock source_lock_;    // guards the fields below, requests and packets
  int commands_pending_ = 0;  // posted to the thread and not carried out
  bool shut_down_ = false;
  State state_ = State::kStopped;  // as last commanded
  bool serve_posted_ = false;
  std::vector<StreamState> streams_;  // index = descriptor index

  // Demuxing thread only.
  bool demux_ended_ = false;
  bool presentation_end_sent_ = false;
  bool read_any_packet_ = false;
  State thread_state_ = State::kStopped;
};

}  // namespace mf

#endif  // PLATFORM_MF_MF_MEDIA_SOURCE_H_
