#include "platform/mf/mf/media_type_util.h"

#include <cstring>
#include <string>

#include "platform/com/com_ptr.h"
#include "platform/mf/mf/private_guids.h"

namespace mf {

using Microsoft::WRL::ComPtr;

namespace {

// Private interface through which the codec parameters are read back.
DEFINE_GUID(kIidCodecStreamHolder,
            0x02709731,
            0x4D02,
            0x4D90,
            0xB3,
            0x61,
            0xD2,
            0x45,
            0xD8,
            0xE4,
            0x5B,
            0xA0);

class CodecStreamHolder final : public com::RefCounted<IUnknown> {
 public:
  explicit CodecStreamHolder(const codec::StreamInfo& stream)
      : stream_(stream) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == kIidCodecStreamHolder)
      return com::QiHit(this, ppv);
    return com::QiMiss(ppv);
  }

  const codec::StreamInfo& stream() const { return stream_; }

 private:
  ~CodecStreamHolder() = default;
  const codec::StreamInfo stream_;
};

struct CodecSubtype {
  const char* codec;
  const GUID* subtype;
};

// The codecs the platform's decoders take. A stream of any other codec has
// no subtype, and no decoder is found for it.
constexpr CodecSubtype kSubtypes[] = {
    {"h264", &MFVideoFormat_H264},
    {"hevc", &MFVideoFormat_HEVC},
    {"vp8", &MFVideoFormat_VP80},
    {"vp9", &MFVideoFormat_VP90},
    {"mpeg4", &MFVideoFormat_MP4V},
    {"msmpeg4v3", &MFVideoFormat_MP43},
    {"mjpeg", &MFVideoFormat_MJPG},
    {"mpeg1video", &MFVideoFormat_MPG1},
    {"mpeg2video", &MFVideoFormat_MPEG2},
    {"wmv1", &MFVideoFormat_WMV1},
    {"wmv2", &MFVideoFormat_WMV2},
    {"wmv3", &MFVideoFormat_WMV3},
    {"vc1", &MFVideoFormat_WVC1},
    {"aac", &MFAudioFormat_AAC},
    {"mp3", &MFAudioFormat_MP3},
    {"mp2", &MFAudioFormat_MPEG},
    {"mp1", &MFAudioFormat_MPEG},
    {"opus", &MFAudioFormat_Opus},
    {"vorbis", &MFAudioFormat_Vorbis},
    {"flac", &MFAudioFormat_FLAC},
    {"alac", &MFAudioFormat_ALAC},
    {"ac3", &MFAudioFormat_Dolby_AC3},
    {"eac3", &MFAudioFormat_Dolby_DDPlus},
    {"wmav2", &MFAudioFormat_WMAudioV8},
    {"wmapro", &MFAudioFormat_WMAudioV9},
    {"wmalossless", &MFAudioFormat_WMAudio_Lossless},
    {"pcm_f32le", &MFAudioFormat_Float},
};

}  // namespace

GUID SubtypeForCodec(const codec::StreamInfo& stream) {
  for (const CodecSubtype& entry : kSubtypes) {
    if (stream.codec_name == entry.codec)
      return *entry.subtype;
  }
  if (stream.codec_name.rfind("pcm_", 0) == 0)
    return MFAudioFormat_PCM;
  return GUID_NULL;
}

HRESULT CreateStreamMediaType(const codec::StreamInfo& stream,
                              IMFMediaType** type) {
  if (!type)
    return E_POINTER;
  *type = nullptr;
  const bool video = stream.kind == codec::StreamKind::kVideo;
  if (!video && stream.kind != codec::StreamKind::kAudio)
    return MF_E_INVALIDMEDIATYPE;
  ComPtr<IMFMediaType> t;
  HRESULT hr = MFCreateMediaType(t.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  t->SetGUID(MF_MT_MAJOR_TYPE, video ? MFMediaType_Video : MFMediaType_Audio);
  t->SetGUID(MF_MT_SUBTYPE, SubtypeForCodec(stream));
  t->SetUINT32(MF_MT_COMPRESSED, 1);
  if (video) {
    if (stream.width > 0 && stream.height > 0)
      MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, stream.width,
                         stream.height);
    if (stream.frame_rate_num > 0 && stream.frame_rate_den > 0)
      MFSetAttributeRatio(t.Get(), MF_MT_FRAME_RATE, stream.frame_rate_num,
                          stream.frame_rate_den);
    MFSetAttributeRatio(t.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
    t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  } else {
    if (stream.channels > 0)
      t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, stream.channels);
    if (stream.sample_rate > 0)
      t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, stream.sample_rate);
  }
  if (stream.bit_rate > 0 && stream.bit_rate <= 0xFFFFFFFFll) {
    if (video)
      t->SetUINT32(MF_MT_AVG_BITRATE, static_cast<UINT32>(stream.bit_rate));
    else
      t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND,
                   static_cast<UINT32>(stream.bit_rate / 8));
  }
  auto holder = com::Adopt<CodecStreamHolder>(new CodecStreamHolder(stream));
  hr = t->SetUnknown(kMediaTypeCodecStream, holder.Get());
  if (FAILED(hr))
    return hr;
  *type = t.Detach();
  return S_OK;
}

bool GetCodecStream(IMFMediaType* type, codec::StreamInfo* stream) {
  if (!type)
    return false;
  ComPtr<CodecStreamHolder> holder;
  if (FAILED(type->GetUnknown(
          kMediaTypeCodecStream, kIidCodecStreamHolder,
          reinterpret_cast<void**>(holder.ReleaseAndGetAddressOf()))) ||
      !holder)
    return false;
  *stream = holder->stream();
  return true;
}

uint64_t Nv12Layout::FrameBytes() const {
  const uint64_t rows = static_cast<uint64_t>(coded_height);
  return static_cast<uint64_t>(pitch) * (rows + (rows + 1) / 2);
}

HRESULT CreateNv12MediaType(const Nv12Layout& layout,
                            int frame_rate_num,
                            int frame_rate_den,
                            IMFMediaType** type) {
  if (!type)
    return E_POINTER;
  *type = nullptr;
  // Both planes share the pitch, so it holds a whole row of chroma pairs.
  if (layout.width <= 0 || layout.height <= 0 ||
      layout.coded_width < layout.width ||
      layout.coded_height < layout.height ||
      layout.pitch < layout.coded_width || layout.pitch % 2 != 0 ||
      layout.coded_width > 0x7FFF || layout.coded_height > 0x7FFF) {
    return MF_E_INVALIDMEDIATYPE;
  }
  ComPtr<IMFMediaType> t;
  HRESULT hr = MFCreateMediaType(t.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12);
  MFSetAttributeSize(t.Get(), MF_MT_FRAME_SIZE, layout.coded_width,
                     layout.coded_height);
  MFVideoArea visible = {};
  visible.Area.cx = layout.width;
  visible.Area.cy = layout.height;
  t->SetBlob(MF_MT_MINIMUM_DISPLAY_APERTURE,
             reinterpret_cast<const UINT8*>(&visible), sizeof(visible));
  t->SetBlob(MF_MT_GEOMETRIC_APERTURE, reinterpret_cast<const UINT8*>(&visible),
             sizeof(visible));
  if (frame_rate_num > 0 && frame_rate_den > 0)
    MFSetAttributeRatio(t.Get(), MF_MT_FRAME_RATE, frame_rate_num,
                        frame_rate_den);
  MFSetAttributeRatio(t.Get(), MF_MT_PIXEL_ASPECT_RATIO, 1, 1);
  t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
  t->SetUINT32(MF_MT_DEFAULT_STRIDE, static_cast<UINT32>(layout.pitch));
  t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  t->SetUINT32(MF_MT_FIXED_SIZE_SAMPLES, 1);
  const uint64_t size = layout.FrameBytes();
  if (size <= 0xFFFFFFFFu)
    t->SetUINT32(MF_MT_SAMPLE_SIZE, static_cast<UINT32>(size));
  *type = t.Detach();
  return S_OK;
}

HRESULT CreateFloatAudioMediaType(int sample_rate,
                                  int channels,
                                  IMFMediaType** type) {
  if (!type)
    return E_POINTER;
  *type = nullptr;
  if (sample_rate <= 0 || channels <= 0)
    return MF_E_INVALIDMEDIATYPE;
  ComPtr<IMFMediaType> t;
  HRESULT hr = MFCreateMediaType(t.ReleaseAndGetAddressOf());
  if (FAILED(hr))
    return hr;
  const UINT32 block = static_cast<UINT32>(channels) * 4;
  t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  t->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_Float);
  t->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, channels);
  t->SetUINT32(MF_MT_AUDIO_SAMPLES_PER_SECOND, sample_rate);
  t->SetUINT32(MF_MT_AUDIO_BITS_PER_SAMPLE, 32);
  t->SetUINT32(MF_MT_AUDIO_BLOCK_ALIGNMENT, block);
  t->SetUINT32(MF_MT_AUDIO_AVG_BYTES_PER_SECOND, block * sample_rate);
  t->SetUINT32(MF_MT_ALL_SAMPLES_INDEPENDENT, 1);
  *type = t.Detach();
  return S_OK;
}

}  // namespace mf
