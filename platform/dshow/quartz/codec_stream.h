// How the module's splitter hands a stream's codec parameters to its
// decoders: an object in the media type's pUnk, found through a private
// interface. Types from other splitters lack it, and the decoders refuse
// them, as a decoder refuses parameters it cannot read.
#ifndef PLATFORM_DSHOW_QUARTZ_CODEC_STREAM_H_
#define PLATFORM_DSHOW_QUARTZ_CODEC_STREAM_H_

#include "platform/codec/media_types.h"
#include "platform/com/com_ptr.h"
#include "platform/dshow/dshow.h"

// {6E0C2B9A-4B7D-4E51-9A3F-1C2D7B8E5F40}
DEFINE_GUID(IID_IQuartzCodecStream,
            0x6E0C2B9A,
            0x4B7D,
            0x4E51,
            0x9A,
            0x3F,
            0x1C,
            0x2D,
            0x7B,
            0x8E,
            0x5F,
            0x40);

struct IQuartzCodecStream : public IUnknown {
  virtual const codec::StreamInfo& Stream() = 0;

 protected:
  ~IQuartzCodecStream() = default;
};
NPM_INTERFACE_ID(IQuartzCodecStream, IID_IQuartzCodecStream);

namespace quartz {

class CodecStream final : public com::RefCounted<IQuartzCodecStream> {
 public:
  explicit CodecStream(const codec::StreamInfo& stream) : stream_(stream) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IQuartzCodecStream)
      return com::QiHit(static_cast<IQuartzCodecStream*>(this), ppv);
    return com::QiMiss(ppv);
  }
  const codec::StreamInfo& Stream() override { return stream_; }

 private:
  const codec::StreamInfo stream_;
};

// The stream carried by |mt|'s pUnk, or null.
inline ComPtr<IQuartzCodecStream> CodecStreamOf(const AM_MEDIA_TYPE* mt) {
  ComPtr<IQuartzCodecStream> s;
  if (mt && mt->pUnk) {
    mt->pUnk->QueryInterface(IID_IQuartzCodecStream,
                             reinterpret_cast<void**>(s.GetAddressOf()));
  }
  return s;
}

}  // namespace quartz

#endif  // PLATFORM_DSHOW_QUARTZ_CODEC_STREAM_H_
