// The filter and pin base, through the two filters' COM interfaces and, where
// an answer of the derived pin must be forced, through a scripted pin.
#include <deque>
#include <memory>

#include "gtest/gtest.h"
#include "npapi/media/dshow/filter_base.h"
#include "npapi/media/dshow/network_source_filter.h"
#include "npapi/media/dshow/video_renderer.h"
#include "npapi/media/network_source.h"
#include "platform/base/thread.h"
#include "tests/media/dshow/dshow_test_support.h"

namespace media_plugin {
namespace {

class FilterBaseTest : public ComTest {
 protected:
  void SetUp() override {
    ComTest::SetUp();
    ASSERT_TRUE(media_thread_.Start());
    source_ = std::make_unique<NetworkSource>(media_thread_.task_runner());
    source_filter_ = new NetworkSourceFilter(source_.get());
    renderer_ = new VideoRenderer(&listener_);
  }
  void TearDown() override {
    source_filter_.Reset();
    renderer_.Reset();
    source_.reset();
    media_thread_.Stop();
    ComTest::TearDown();
  }

  base::Thread media_thread_{"Media plugin thread"};
  std::unique_ptr<NetworkSource> source_;
  RecordingListener listener_;
  ComPtr<NetworkSourceFilter> source_filter_;
  ComPtr<VideoRenderer> renderer_;
};

// A pin whose Receive answers from a script, for what the base does with it.
class ScriptedPin final : public PinBase {
 public:
  ScriptedPin() : PinBase(nullptr) {}
  HRESULT STDMETHODCALLTYPE Receive(IMediaSample*) override {
    ++receives_;
    if (answers_.empty())
      return S_OK;
    HRESULT hr = answers_.front();
    answers_.pop_front();
    return hr;
  }
  bool CheckMediaType(const AM_MEDIA_TYPE&) override { return true; }
  bool GetMediaType(int32_t, AM_MEDIA_TYPE&) override { return false; }

  std::deque<HRESULT> answers_;
  int receives_ = 0;

 private:
  ~ScriptedPin() override = default;
};

TEST_F(FilterBaseTest, FiltersAnswerTheirBaseInterfacesButNotIBaseFilter) {
  IBaseFilter* filters[] = {source_filter_.Get(), renderer_.Get()};
  for (IBaseFilter* filter : filters) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(E_NOINTERFACE, filter->QueryInterface(IID_IBaseFilter, &out));
    EXPECT_EQ(nullptr, out);
    for (const IID* iid : {&IID_IMediaFilter, &IID_IPersist, &IID_IUnknown}) {
      ComPtr<IUnknown> got;
      ASSERT_EQ(S_OK, filter->QueryInterface(
                          *iid, reinterpret_cast<void**>(got.GetAddressOf())));
      EXPECT_EQ(static_cast<IUnknown*>(filter), got.Get());
    }
    CLSID clsid;
    EXPECT_EQ(E_NOTIMPL, filter->GetClassID(&clsid));
    ComPtr<IReferenceClock> clock;
    EXPECT_EQ(E_POINTER, filter->GetSyncSource(nullptr));
    EXPECT_EQ(S_OK, filter->GetSyncSource(clock.GetAddressOf()));
    EXPECT_EQ(nullptr, clock);
  }
  // Without a peer the renderer has no seeking to pass on.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, renderer_->QueryInterface(IID_IMediaSeeking, &out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(FilterBaseTest, PinsReportTheirFilterAndDirection) {
  struct Case {
    IBaseFilter* filter;
    IPin* pin;
    PIN_DIRECTION direction;
  } cases[] = {
      {source_filter_.Get(), source_filter_->GetPin(0), PINDIR_OUTPUT},
      {renderer_.Get(), renderer_->GetPin(0), PINDIR_INPUT},
  };
  for (const Case& c : cases) {
    PIN_INFO info = {};
    ASSERT_EQ(S_OK, c.pin->QueryPinInfo(&info));
    EXPECT_EQ(c.filter, info.pFilter);
    EXPECT_EQ(c.direction, info.dir);
    EXPECT_EQ(0, info.achName[0]);
    info.pFilter->Release();
    PIN_DIRECTION direction;
    EXPECT_EQ(S_OK, c.pin->QueryDirection(&direction));
    EXPECT_EQ(c.direction, direction);
    ComPtr<IPin> peer;
    EXPECT_EQ(VFW_E_NOT_CONNECTED, c.pin->ConnectedTo(peer.GetAddressOf()));
    EXPECT_EQ(nullptr, peer);
    AM_MEDIA_TYPE type = {};
    EXPECT_EQ(VFW_E_NOT_CONNECTED, c.pin->ConnectionMediaType(&type));
    LPWSTR id = nullptr;
    EXPECT_EQ(E_OUTOFMEMORY, c.pin->QueryId(&id));
    EXPECT_EQ(S_FALSE, c.pin->QueryAccept(&type));
  }
  EXPECT_EQ(nullptr, source_filter_->GetPin(1));
  EXPECT_EQ(nullptr, renderer_->GetPin(-1));
}

TEST_F(FilterBaseTest,
       ReceiveConnectionKeepsTheFirstConnectionAndDisconnectIsIdempotent) {
  IPin* pin = renderer_->GetPin(0);
  ComPtr<UpstreamPin> first = com::Adopt(new UpstreamPin());
  ComPtr<UpstreamPin> second = com::Adopt(new UpstreamPin());
  AM_MEDIA_TYPE nv12 = MakeVideoType(MEDIASUBTYPE_NV12, 64, 32);
  ASSERT_EQ(S_OK, pin->ReceiveConnection(first.Get(), &nv12));
  EXPECT_EQ(VFW_E_ALREADY_CONNECTED,
            pin->ReceiveConnection(second.Get(), &nv12));
  ComPtr<IPin> peer;
  ASSERT_EQ(S_OK, pin->ConnectedTo(peer.GetAddressOf()));
  EXPECT_EQ(static_cast<IPin*>(first.Get()), peer.Get());
  AM_MEDIA_TYPE got = {};
  ASSERT_EQ(S_OK, pin->ConnectionMediaType(&got));
  EXPECT_EQ(MEDIASUBTYPE_NV12, got.subtype);
  ASSERT_EQ(sizeof(VIDEOINFOHEADER), got.cbFormat);
  EXPECT_NE(nv12.pbFormat, got.pbFormat);  // a copy the caller frees
  EXPECT_EQ(0, memcmp(nv12.pbFormat, got.pbFormat, got.cbFormat));
  ClearMediaType(&got);
  EXPECT_EQ(S_OK, pin->Disconnect());
  EXPECT_EQ(S_FALSE, pin->Disconnect());
  EXPECT_EQ(VFW_E_NOT_CONNECTED,
            pin->ConnectedTo(peer.ReleaseAndGetAddressOf()));
  FreeTypeBlock(&nv12);
}

TEST_F(FilterBaseTest, PinEnumeratorOverOnePin) {
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(S_OK, renderer_->EnumPins(pins.GetAddressOf()));
  IPin* got[2] = {};
  ULONG fetched = 9;
  EXPECT_EQ(S_FALSE, pins->Next(2, got, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(static_cast<IPin*>(renderer_->GetPin(0)), got[0]);
  got[0]->Release();
  EXPECT_EQ(S_FALSE, pins->Next(1, got, &fetched));
  EXPECT_EQ(0u, fetched);
  // Skip(1) at position 0: 1 is not less than 1 - 0, so back to 0.
  ASSERT_EQ(S_OK, pins->Reset());
  EXPECT_EQ(S_FALSE, pins->Skip(1));
  ComPtr<IEnumPins> clone;
  ASSERT_EQ(S_OK, pins->Clone(clone.GetAddressOf()));
  for (IEnumPins* e : {pins.Get(), clone.Get()}) {
    EXPECT_EQ(S_OK, e->Next(1, got, &fetched));
    EXPECT_EQ(1u, fetched);
    got[0]->Release();
  }
  // At the end even Skip(0) restarts: 0 is not less than 1 - 1.
  EXPECT_EQ(S_FALSE, pins->Skip(0));
  EXPECT_EQ(S_OK, pins->Next(1, got, &fetched));
  got[0]->Release();
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, pins->QueryInterface(IID_IPin, &out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(FilterBaseTest, MediaTypeEnumeratorOverTheSourcePin) {
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(S_OK,
            source_filter_->GetPin(0)->EnumMediaTypes(types.GetAddressOf()));
  AM_MEDIA_TYPE* type = nullptr;
  ULONG fetched = 0;
  ASSERT_EQ(S_OK, types->Next(1, &type, &fetched));
  ASSERT_EQ(1u, fetched);
  EXPECT_EQ(MEDIATYPE_Stream, type->majortype);
  EXPECT_EQ(GUID_NULL, type->subtype);
  EXPECT_EQ(TRUE, type->bFixedSizeSamples);
  EXPECT_EQ(1u, type->lSampleSize);
  EXPECT_EQ(0u, type->cbFormat);
  EXPECT_EQ(nullptr, type->pbFormat);
  CoTaskMemFree(type);
  type = nullptr;
  EXPECT_EQ(S_FALSE, types->Next(1, &type, &fetched));
  EXPECT_EQ(0u, fetched);
  EXPECT_EQ(S_OK, types->Skip(100));  // no bound
  ASSERT_EQ(S_OK, types->Reset());
  ComPtr<IEnumMediaTypes> clone;
  ASSERT_EQ(S_OK, types->Clone(clone.GetAddressOf()));
  AM_MEDIA_TYPE* two[2] = {};
  EXPECT_EQ(S_FALSE, clone->Next(2, two, &fetched));
  ASSERT_EQ(1u, fetched);
  CoTaskMemFree(two[0]);
  // The renderer's pin proposes nothing.
  ComPtr<IEnumMediaTypes> none;
  ASSERT_EQ(S_OK, renderer_->GetPin(0)->EnumMediaTypes(none.GetAddressOf()));
  EXPECT_EQ(S_FALSE, none->Next(1, &type, &fetched));
  EXPECT_EQ(0u, fetched);
}

TEST_F(FilterBaseTest, ReceiveMultipleStopsAtTheFirstAnswerThatIsNotOk) {
  ComPtr<ScriptedPin> pin(new ScriptedPin());
  ComPtr<TestSample> samples[3] = {com::Adopt(new TestSample(16)),
                                   com::Adopt(new TestSample(16)),
                                   com::Adopt(new TestSample(16))};
  IMediaSample* list[3] = {samples[0].Get(), samples[1].Get(),
                           samples[2].Get()};
  struct Case {
    std::deque<HRESULT> answers;
    LONG count;
    HRESULT result;
    LONG done;
    int receives;
  } cases[] = {
      {{S_OK, S_FALSE, S_OK}, 3, S_FALSE, 1, 2},
      {{E_FAIL}, 3, E_FAIL, 0, 1},
      {{}, 3, S_OK, 3, 3},
      {{}, 0, S_OK, 0, 0},
  };
  for (const Case& c : cases) {
    pin->answers_ = c.answers;
    pin->receives_ = 0;
    LONG done = -1;
    EXPECT_EQ(c.result, pin->ReceiveMultiple(list, c.count, &done));
    EXPECT_EQ(c.done, done);
    EXPECT_EQ(c.receives, pin->receives_);
  }
  ComPtr<IMemAllocator> allocator;
  EXPECT_EQ(VFW_E_NO_ALLOCATOR, pin->GetAllocator(allocator.GetAddressOf()));
  EXPECT_EQ(S_FALSE, pin->ReceiveCanBlock());
  EXPECT_EQ(
      S_OK,
      static_cast<IMemInputPin*>(renderer_->GetPin(0))->ReceiveCanBlock());
  EXPECT_EQ(E_NOTIMPL, pin->NewSegment(0, 0, 1.0));
}

}  // namespace
}  // namespace media_plugin
