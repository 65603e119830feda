#ifndef PLATFORM_CODEC_CODEC_CONFIG_H_
#define PLATFORM_CODEC_CODEC_CONFIG_H_

#include <memory>
#include <string>

#include "platform/codec/media_types.h"

namespace codec {

// The codec parameters of one stream (codec, extradata, dimensions, ...),
// captured by the demuxer and handed to a decoder. Opaque to callers.
class CodecConfig {
 public:
  struct Impl;

  explicit CodecConfig(std::unique_ptr<Impl> impl);
  ~CodecConfig();

  CodecConfig(const CodecConfig&) = delete;
  CodecConfig& operator=(const CodecConfig&) = delete;

  StreamKind kind() const;
  std::string codec_name() const;

  const Impl& impl() const { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace codec

#endif  // PLATFORM_CODEC_CODEC_CONFIG_H_
