#ifndef PLATFORM_CODEC_DEMUXER_H_
#define PLATFORM_CODEC_DEMUXER_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/codec/byte_reader.h"
#include "platform/codec/media_types.h"

namespace codec {

// Splits a container (MP4, WebM/Matroska, MP3, Ogg, WAV, ...) read through a
// ByteReader into compressed packets. One thread drives it; only Abort may
// be called from another.
class Demuxer {
 public:
  // Probes and opens the container. |hint| is a MIME type ("video/mp4") or a
  // file extension ("webm", ".mp3") used only when the content alone does not
  // tell the format. |reader| is not owned and must outlive the demuxer.
  // Returns null with |error| set when the data is not a playable container.
  static std::unique_ptr<Demuxer> Open(ByteReader* reader,
                                       const std::string& hint,
                                       std::string* error);
  ~Demuxer();

  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  const std::vector<StreamInfo>& streams() const { return streams_; }
  // The container's format name ("mov,mp4,m4a,3gp,3g2,mj2", "matroska,webm").
  const std::string& format_name() const { return format_name_; }
  // Whole presentation in 100-ns units, -1 when unknown.
  int64_t duration() const { return duration_; }
  // First presentation time, kNoTimestamp when unknown.
  int64_t start_time() const { return start_time_; }
  // Index of the first video (or audio) stream, -1 when none.
  int FirstStream(StreamKind kind) const;

  // The next packet of an audio or video stream, in file order. kEnd at the
  // end of the data, kError when the data is corrupt or the reader failed.
  Status ReadPacket(Packet* packet);

  // Moves every stream to the keyframe at or before |time| (100 ns, in the
  // streams' own time line). False when the resource cannot seek there; the
  // position is then unspecified and the caller should stop or seek again.
  bool Seek(int64_t time);

  // Makes a blocked or future Open/ReadPacket/Seek return an error soon.
  // Safe from any thread; the reader itself must also be woken by its owner.
  void Abort() { aborted_.store(true); }

  const std::string& last_error() const { return last_error_; }

 private:
  struct Io;

  Demuxer();
  bool OpenInternal(ByteReader* reader, const std::string& hint);
  void CollectStreams();

  std::unique_ptr<Io> io_;
  std::vector<StreamInfo> streams_;
  std::string format_name_;
  int64_t duration_ = -1;
  int64_t start_time_ = kNoTimestamp;
  std::atomic<bool> aborted_{false};
  std::string last_error_;
};

}  // namespace codec

#endif  // PLATFORM_CODEC_DEMUXER_H_
