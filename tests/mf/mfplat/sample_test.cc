#include <algorithm>
#include <vector>

#include "gtest/gtest.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "tests/mf/mfplat/mfplat_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;

TEST(MediaBufferTest, Nv12FrameBufferLocksIn2D) {
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(S_OK,
            MFCreate2DMediaBuffer(640, 360, MFVideoFormat_NV12.Data1, FALSE,
                                  buffer.ReleaseAndGetAddressOf()));
  ComPtr<IMF2DBuffer> frame;
  ASSERT_EQ(S_OK, buffer->QueryInterface(
                      IID_PPV_ARGS(frame.ReleaseAndGetAddressOf())));
  BYTE* scan0 = nullptr;
  LONG pitch = 0;
  EXPECT_EQ(E_UNEXPECTED, frame->GetScanline0AndPitch(&scan0, &pitch));
  ASSERT_EQ(S_OK, frame->Lock2D(&scan0, &pitch));
  EXPECT_EQ(640, pitch);
  DWORD contiguous = 0;
  EXPECT_EQ(S_OK, frame->GetContiguousLength(&contiguous));
  EXPECT_EQ(640u * 360 * 3 / 2, contiguous);
  BOOL is_contiguous = FALSE;
  EXPECT_EQ(S_OK, frame->IsContiguousFormat(&is_contiguous));
  EXPECT_TRUE(is_contiguous);
  memset(scan0, 0x10, contiguous);
  scan0[contiguous - 1] = 0x80;  // last chroma byte, inside the buffer
  BYTE* again = nullptr;
  LONG again_pitch = 0;
  EXPECT_EQ(S_OK, frame->GetScanline0AndPitch(&again, &again_pitch));
  EXPECT_EQ(scan0, again);
  EXPECT_EQ(S_OK, frame->Unlock2D());
  EXPECT_EQ(E_UNEXPECTED, frame->Unlock2D());

  // Lock sees the same bytes, with the frame as the current length.
  BYTE* data = nullptr;
  DWORD max = 0, current = 0;
  ASSERT_EQ(S_OK, buffer->Lock(&data, &max, &current));
  EXPECT_EQ(contiguous, max);
  EXPECT_EQ(contiguous, current);
  EXPECT_EQ(0x80, data[contiguous - 1]);
  EXPECT_EQ(S_OK, buffer->Unlock());

  std::vector<BYTE> copy(contiguous);
  EXPECT_EQ(E_INVALIDARG, frame->ContiguousCopyTo(copy.data(), contiguous - 1));
  EXPECT_EQ(S_OK, frame->ContiguousCopyTo(copy.data(), contiguous));
  EXPECT_EQ(0x80, copy.back());
}

TEST(MediaBufferTest, BottomUpRgbHasNegativePitch) {
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(S_OK, MFCreate2DMediaBuffer(3, 2, MFVideoFormat_RGB32.Data1, TRUE,
                                        buffer.ReleaseAndGetAddressOf()));
  ComPtr<IMF2DBuffer> frame;
  ASSERT_EQ(S_OK, buffer->QueryInterface(
                      IID_PPV_ARGS(frame.ReleaseAndGetAddressOf())));
  BYTE* scan0 = nullptr;
  LONG pitch = 0;
  ASSERT_EQ(S_OK, frame->Lock2D(&scan0, &pitch));
  EXPECT_EQ(-12, pitch);
  BYTE* base = nullptr;
  buffer->Lock(&base, nullptr, nullptr);
  EXPECT_EQ(base + 12, scan0);  // the top row is stored last
  buffer->Unlock();
  frame->Unlock2D();
  ComPtr<IMFMediaBuffer> bad;
  EXPECT_EQ(MF_E_INVALIDMEDIATYPE,
            MFCreate2DMediaBuffer(16, 16, MFVideoFormat_H264.Data1, FALSE,
                                  bad.ReleaseAndGetAddressOf()));
}

TEST(MediaBufferTest, MemoryBufferLengthsAndNo2D) {
  ComPtr<IMFMediaBuffer> buffer;
  ASSERT_EQ(S_OK, MFCreateMemoryBuffer(100, buffer.ReleaseAndGetAddressOf()));
  DWORD length = 1;
  EXPECT_EQ(S_OK, buffer->GetCurrentLength(&length));
  EXPECT_EQ(0u, length);
  EXPECT_EQ(E_INVALIDARG, buffer->SetCurrentLength(101));
  EXPECT_EQ(S_OK, buffer->SetCurrentLength(100));
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, buffer->QueryInterface(IID_IMF2DBuffer, &out));
  EXPECT_EQ(nullptr, out);
  ComPtr<IMFMediaBuffer> aligned;
  ASSERT_EQ(S_OK, MFCreateAlignedMemoryBuffer(
                      10, 63, aligned.ReleaseAndGetAddressOf()));
  BYTE* data = nullptr;
  aligned->Lock(&data, nullptr, nullptr);
  EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(data) % 64);
  aligned->Unlock();
}

void MakeFilled(IMFMediaBuffer** buffer, std::initializer_list<BYTE> bytes) {
  ASSERT_EQ(S_OK,
            MFCreateMemoryBuffer(static_cast<DWORD>(bytes.size()), buffer));
  BYTE* data = nullptr;
  (*buffer)->Lock(&data, nullptr, nullptr);
  std::copy(bytes.begin(), bytes.end(), data);
  (*buffer)->Unlock();
  (*buffer)->SetCurrentLength(static_cast<DWORD>(bytes.size()));
}

TEST(SampleTest, TimesBuffersAndContiguousCopy) {
  ComPtr<IMFSample> sample;
  ASSERT_EQ(S_OK, MFCreateSample(sample.ReleaseAndGetAddressOf()));
  LONGLONG t = 0;
  EXPECT_EQ(MF_E_NO_SAMPLE_TIMESTAMP, sample->GetSampleTime(&t));
  EXPECT_EQ(MF_E_NO_SAMPLE_DURATION, sample->GetSampleDuration(&t));
  EXPECT_EQ(S_OK, sample->SetSampleTime(-333666));
  EXPECT_EQ(S_OK, sample->SetSampleDuration(333667));
  EXPECT_EQ(S_OK, sample->GetSampleTime(&t));
  EXPECT_EQ(-333666, t);
  EXPECT_EQ(S_OK, sample->GetSampleDuration(&t));
  EXPECT_EQ(333667, t);
  // Samples carry attributes too.
  EXPECT_EQ(S_OK, sample->SetUINT32(MFSampleExtension_CleanPoint, 1));

  ComPtr<IMFMediaBuffer> a, b, c;
  MakeFilled(a.ReleaseAndGetAddressOf(), {1, 2, 3});
  MakeFilled(b.ReleaseAndGetAddressOf(), {4, 5});
  MakeFilled(c.ReleaseAndGetAddressOf(), {6});
  EXPECT_EQ(S_OK, sample->AddBuffer(a.Get()));
  EXPECT_EQ(S_OK, sample->AddBuffer(b.Get()));
  EXPECT_EQ(S_OK, sample->AddBuffer(c.Get()));
  EXPECT_EQ(E_INVALIDARG, sample->AddBuffer(nullptr));
  DWORD count = 0, total = 0;
  EXPECT_EQ(S_OK, sample->GetBufferCount(&count));
  EXPECT_EQ(3u, count);
  EXPECT_EQ(S_OK, sample->GetTotalLength(&total));
  EXPECT_EQ(6u, total);
  ComPtr<IMFMediaBuffer> second;
  EXPECT_EQ(S_OK, sample->GetBufferByIndex(1, second.ReleaseAndGetAddressOf()));
  EXPECT_EQ(b.Get(), second.Get());
  EXPECT_EQ(E_INVALIDARG,
            sample->GetBufferByIndex(3, second.ReleaseAndGetAddressOf()));
  EXPECT_EQ(nullptr, second.Get());

  ComPtr<IMFMediaBuffer> small;
  ASSERT_EQ(S_OK, MFCreateMemoryBuffer(5, small.ReleaseAndGetAddressOf()));
  EXPECT_EQ(MF_E_BUFFERTOOSMALL, sample->CopyToBuffer(small.Get()));

  EXPECT_EQ(S_OK, sample->RemoveBufferByIndex(2));
  ComPtr<IMFMediaBuffer> joined;
  ASSERT_EQ(S_OK,
            sample->ConvertToContiguousBuffer(joined.ReleaseAndGetAddressOf()));
  BYTE* data = nullptr;
  DWORD length = 0;
  joined->Lock(&data, nullptr, &length);
  ASSERT_EQ(5u, length);
  EXPECT_EQ(0, memcmp(data, "\x01\x02\x03\x04\x05", 5));
  joined->Unlock();
  EXPECT_EQ(S_OK, sample->GetBufferCount(&count));
  EXPECT_EQ(1u, count);
  EXPECT_EQ(S_OK, sample->RemoveAllBuffers());
  EXPECT_EQ(E_UNEXPECTED,
            sample->ConvertToContiguousBuffer(joined.ReleaseAndGetAddressOf()));
}

TEST(CollectionTest, OrderedElements) {
  ComPtr<IMFCollection> collection;
  ASSERT_EQ(S_OK, MFCreateCollection(collection.ReleaseAndGetAddressOf()));
  ComPtr<IMFSample> s1, s2;
  MFCreateSample(s1.ReleaseAndGetAddressOf());
  MFCreateSample(s2.ReleaseAndGetAddressOf());
  EXPECT_EQ(S_OK, collection->AddElement(s1.Get()));
  EXPECT_EQ(S_OK, collection->InsertElementAt(0, s2.Get()));
  EXPECT_EQ(E_INVALIDARG, collection->InsertElementAt(3, s2.Get()));
  DWORD count = 0;
  collection->GetElementCount(&count);
  EXPECT_EQ(2u, count);
  ComPtr<IUnknown> first;
  EXPECT_EQ(S_OK, collection->GetElement(0, first.ReleaseAndGetAddressOf()));
  EXPECT_EQ(static_cast<IUnknown*>(s2.Get()), first.Get());
  ComPtr<IUnknown> removed;
  EXPECT_EQ(S_OK,
            collection->RemoveElement(1, removed.ReleaseAndGetAddressOf()));
  EXPECT_EQ(static_cast<IUnknown*>(s1.Get()), removed.Get());
  EXPECT_EQ(E_INVALIDARG,
            collection->GetElement(1, first.ReleaseAndGetAddressOf()));
}

TEST(DescriptorTest, StreamsSelectionAndTypeHandler) {
  ComPtr<IMFMediaType> video, audio;
  MFCreateMediaType(video.ReleaseAndGetAddressOf());
  video->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
  video->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
  MFCreateMediaType(audio.ReleaseAndGetAddressOf());
  audio->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Audio);
  audio->SetGUID(MF_MT_SUBTYPE, MFAudioFormat_AAC);
  IMFMediaType* video_types[] = {video.Get()};
  IMFMediaType* audio_types[] = {audio.Get()};
  ComPtr<IMFStreamDescriptor> sd_video, sd_audio;
  ASSERT_EQ(S_OK, MFCreateStreamDescriptor(1, 1, video_types,
                                           sd_video.ReleaseAndGetAddressOf()));
  ASSERT_EQ(S_OK, MFCreateStreamDescriptor(2, 1, audio_types,
                                           sd_audio.ReleaseAndGetAddressOf()));
  IMFStreamDescriptor* streams[] = {sd_video.Get(), sd_audio.Get()};
  ComPtr<IMFPresentationDescriptor> pd;
  ASSERT_EQ(S_OK, MFCreatePresentationDescriptor(2, streams,
                                                 pd.ReleaseAndGetAddressOf()));
  ASSERT_EQ(S_OK, pd->SetUINT64(MF_PD_DURATION, 20000000));

  EXPECT_EQ(S_OK, pd->SelectStream(1));
  EXPECT_EQ(E_INVALIDARG, pd->SelectStream(2));
  ComPtr<IMFPresentationDescriptor> clone;
  ASSERT_EQ(S_OK, pd->Clone(clone.ReleaseAndGetAddressOf()));
  EXPECT_EQ(S_OK, pd->DeselectStream(1));  // the clone keeps its own choice
  BOOL selected = TRUE;
  ComPtr<IMFStreamDescriptor> sd;
  ASSERT_EQ(S_OK, clone->GetStreamDescriptorByIndex(
                      0, &selected, sd.ReleaseAndGetAddressOf()));
  EXPECT_FALSE(selected);
  EXPECT_EQ(sd_video.Get(), sd.Get());
  ASSERT_EQ(S_OK, clone->GetStreamDescriptorByIndex(
                      1, &selected, sd.ReleaseAndGetAddressOf()));
  EXPECT_TRUE(selected);
  UINT64 duration = 0;
  EXPECT_EQ(S_OK, clone->GetUINT64(MF_PD_DURATION, &duration));
  EXPECT_EQ(20000000u, duration);
  DWORD id = 0;
  EXPECT_EQ(S_OK, sd->GetStreamIdentifier(&id));
  EXPECT_EQ(2u, id);

  ComPtr<IMFMediaTypeHandler> handler;
  ASSERT_EQ(S_OK,
            sd_video->GetMediaTypeHandler(handler.ReleaseAndGetAddressOf()));
  GUID major;
  EXPECT_EQ(S_OK, handler->GetMajorType(&major));
  EXPECT_EQ(MFMediaType_Video, major);
  ComPtr<IMFMediaType> current;
  EXPECT_EQ(MF_E_NOT_INITIALIZED,
            handler->GetCurrentMediaType(current.ReleaseAndGetAddressOf()));
  EXPECT_EQ(MF_E_INVALIDMEDIATYPE, handler->SetCurrentMediaType(audio.Get()));
  EXPECT_EQ(S_OK, handler->SetCurrentMediaType(video.Get()));
  EXPECT_EQ(S_OK,
            handler->GetCurrentMediaType(current.ReleaseAndGetAddressOf()));
  EXPECT_EQ(video.Get(), current.Get());
  DWORD types = 0;
  handler->GetMediaTypeCount(&types);
  EXPECT_EQ(1u, types);
  EXPECT_EQ(MF_E_NO_MORE_TYPES,
            handler->GetMediaTypeByIndex(1, current.ReleaseAndGetAddressOf()));
}

}  // namespace
