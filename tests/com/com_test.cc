#include <wchar.h>

#include <atomic>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/thread.h"
#include "platform/base/waitable_event.h"
#include "platform/com/class_registry.h"
#include "platform/com/com.h"
#include "platform/com/test_controls.h"
#include "tests/com/test_classes.h"

namespace {

DEFINE_GUID(kUnregistered,
            0x11111111,
            0x2222,
            0x3333,
            0x44,
            0x44,
            0x55,
            0x55,
            0x55,
            0x55,
            0x55,
            0x55);
DEFINE_GUID(kMissingModule,
            0x11111111,
            0x2222,
            0x3333,
            0x44,
            0x44,
            0x55,
            0x55,
            0x55,
            0x55,
            0x55,
            0x56);
DEFINE_GUID(kLocal,
            0x11111111,
            0x2222,
            0x3333,
            0x44,
            0x44,
            0x55,
            0x55,
            0x55,
            0x55,
            0x55,
            0x57);

// Runs fn on a new thread, so each case starts outside any apartment.
template <typename Fn>
void OnFreshThread(Fn fn) {
  std::thread thread(fn);
  thread.join();
}

std::wstring ModulePath() {
  std::string narrow = COM_TEST_CLASSES_MODULE;
  return std::wstring(narrow.begin(), narrow.end());
}

TEST(ComApartmentTest, ModelIsRecordedPerThread) {
  struct Step {
    enum { kInit, kUninit } op;
    DWORD model;
    HRESULT expected;
  };
  const std::vector<std::vector<Step>> cases = {
      {{Step::kInit, COINIT_APARTMENTTHREADED, S_OK},
       {Step::kInit, COINIT_APARTMENTTHREADED, S_FALSE},
       {Step::kInit, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE},
       {Step::kUninit, 0, S_OK},
       {Step::kInit, COINIT_MULTITHREADED, RPC_E_CHANGED_MODE},
       {Step::kUninit, 0, S_OK},
       // Fully left: the other model is allowed now.
       {Step::kInit, COINIT_MULTITHREADED, S_OK},
       {Step::kInit, COINIT_APARTMENTTHREADED, RPC_E_CHANGED_MODE},
       {Step::kUninit, 0, S_OK}},
      {{Step::kInit, COINIT_MULTITHREADED, S_OK},
       {Step::kInit, COINIT_MULTITHREADED | COINIT_DISABLE_OLE1DDE, S_FALSE},
       {Step::kUninit, 0, S_OK},
       {Step::kUninit, 0, S_OK},
       // An unpaired CoUninitialize is harmless.
       {Step::kUninit, 0, S_OK},
       {Step::kInit, COINIT_APARTMENTTHREADED, S_OK},
       {Step::kUninit, 0, S_OK}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    OnFreshThread([&] {
      for (size_t i = 0; i < cases[c].size(); ++i) {
        const Step& step = cases[c][i];
        if (step.op == Step::kUninit) {
          CoUninitialize();
          continue;
        }
        EXPECT_EQ(step.expected, CoInitializeEx(nullptr, step.model))
            << "case " << c << " step " << i;
      }
    });
  }
}

TEST(ComApartmentTest, ApartmentsOfOtherThreadsAreIndependent) {
  ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  OnFreshThread([] {
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_MULTITHREADED));
    CoUninitialize();
  });
  CoUninitialize();
}

TEST(ComApartmentTest, ArmedFailureHitsOnlyItsThreadOnce) {
  base::WaitableEvent armed;
  base::WaitableEvent done;
  HRESULT first = S_OK, second = S_OK, bystander = S_OK;
  std::thread target([&] {
    armed.Wait();
    first = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    second = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(second))
      CoUninitialize();
    done.Signal();
  });
  CoFailNextInitializeOnThread(target.get_id(), E_OUTOFMEMORY);
  OnFreshThread([&] {
    bystander = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (SUCCEEDED(bystander))
      CoUninitialize();
  });
  armed.Signal();
  done.Wait();
  target.join();
  EXPECT_EQ(S_OK, bystander);
  EXPECT_EQ(E_OUTOFMEMORY, first);
  // The failed call left the thread outside any apartment.
  EXPECT_EQ(S_OK, second);
}

TEST(ComApartmentTest, ArmedFailureByThreadName) {
  CoFailNextInitializeOnThreadNamed("Media plugin thread", E_FAIL);
  OnFreshThread([] {
    // An unnamed thread is not the one aimed at.
    EXPECT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    CoUninitialize();
  });
  base::Thread media("Media plugin thread");
  ASSERT_TRUE(media.Start());
  std::vector<HRESULT> results;
  base::WaitableEvent done;
  media.task_runner()->PostTask(FROM_HERE_WITH_LABEL("com_test::Init"), [&] {
    results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    results.push_back(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    CoUninitialize();
    done.Signal();
  });
  done.Wait();
  media.Stop();
  EXPECT_EQ((std::vector<HRESULT>{E_FAIL, S_OK}), results);
  CoClearInitializeFailures();
}

class ComCreateTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
    ASSERT_EQ(S_OK,
              CoRegisterClassModule(CLSID_ComTestValue, ModulePath().c_str()));
    ASSERT_EQ(S_OK, CoRegisterClassModule(CLSID_ComTestUnserved,
                                          ModulePath().c_str()));
  }
  void TearDown() override {
    CoUnregisterClassModule(CLSID_ComTestValue);
    CoUnregisterClassModule(CLSID_ComTestUnserved);
    CoUninitialize();
  }
};

TEST_F(ComCreateTest, CreatesFromModuleThroughDllGetClassObject) {
  IComTestValue* value = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ComTestValue, nullptr,
                                   CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&value)));
  ASSERT_NE(nullptr, value);
  LONG n = 0;
  EXPECT_EQ(S_OK, value->GetValue(&n));
  EXPECT_EQ(42, n);
  // A failed QueryInterface nulls the out pointer.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, value->QueryInterface(IID_IClassFactory, &other));
  EXPECT_EQ(nullptr, other);
  EXPECT_EQ(0u, value->Release());
}

TEST_F(ComCreateTest, FailuresLeaveOutPointerNull) {
  ASSERT_EQ(S_OK, CoRegisterClassModule(kMissingModule, L"no_such_module.dll"));
  struct Case {
    const CLSID* clsid;
    IUnknown* outer;
    DWORD context;
    HRESULT expected;
  };
  IUnknown* some_outer = nullptr;
  ASSERT_EQ(S_OK, CoCreateInstance(CLSID_ComTestValue, nullptr,
                                   CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&some_outer)));
  const Case cases[] = {
      {&kUnregistered, nullptr, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {&kMissingModule, nullptr, CLSCTX_INPROC_SERVER,
       HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
      {&CLSID_ComTestUnserved, nullptr, CLSCTX_INPROC_SERVER,
       CLASS_E_CLASSNOTAVAILABLE},
      {&CLSID_ComTestValue, some_outer, CLSCTX_INPROC_SERVER,
       CLASS_E_NOAGGREGATION},
      {&CLSID_ComTestValue, nullptr, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
  };
  for (const Case& c : cases) {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.expected, CoCreateInstance(*c.clsid, c.outer, c.context,
                                           IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
  }
  some_outer->Release();
  CoUnregisterClassModule(kMissingModule);
}

TEST_F(ComCreateTest, ThreadOutsideAnyApartmentCannotCreate) {
  OnFreshThread([] {
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CO_E_NOTINITIALIZED,
              CoCreateInstance(CLSID_ComTestValue, nullptr,
                               CLSCTX_INPROC_SERVER, IID_IUnknown, &out));
    EXPECT_EQ(nullptr, out);
  });
  // While another thread is in the MTA, the implicit MTA allows it.
  base::WaitableEvent in_mta, leave;
  std::thread mta([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    in_mta.Signal();
    leave.Wait();
    CoUninitialize();
  });
  in_mta.Wait();
  OnFreshThread([] {
    IUnknown* out = nullptr;
    EXPECT_EQ(S_OK, CoCreateInstance(CLSID_ComTestValue, nullptr,
                                     CLSCTX_INPROC_SERVER, IID_IUnknown,
                                     reinterpret_cast<void**>(&out)));
    if (out)
      out->Release();
  });
  leave.Signal();
  mta.join();
}

TEST_F(ComCreateTest, ConcurrentCreationSharesTheModule) {
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 6; ++i) {
    threads.emplace_back([&, i] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int k = 0; k < 20; ++k) {
        IComTestValue* value = nullptr;
        if (SUCCEEDED(CoCreateInstance(CLSID_ComTestValue, nullptr,
                                       CLSCTX_INPROC_SERVER,
                                       IID_PPV_ARGS(&value)))) {
          value->SetValue(i);
          LONG n = -1;
          value->GetValue(&n);
          if (n == i)
            created.fetch_add(1);
          value->Release();
        }
      }
      CoUninitialize();
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(120, created.load());
}

// An in-process class object registered with CoRegisterClassObject.
class LocalFactory final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*,
                                           REFIID riid,
                                           void** ppv) override {
    ++instances;
    return QueryInterface(riid, ppv);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  std::atomic<ULONG> refs{1};
  int instances = 0;
};

TEST_F(ComCreateTest, RegisteredClassObjectUntilRevoked) {
  LocalFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(S_OK, CoRegisterClassObject(kLocal, &factory, CLSCTX_INPROC_SERVER,
                                        REGCLS_MULTIPLEUSE, &cookie));
  EXPECT_EQ(2u, factory.refs.load());  // the registry holds one
  IUnknown* out = nullptr;
  ASSERT_EQ(S_OK,
            CoCreateInstance(kLocal, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, reinterpret_cast<void**>(&out)));
  EXPECT_EQ(static_cast<IUnknown*>(&factory), out);
  EXPECT_EQ(1, factory.instances);
  out->Release();
  EXPECT_EQ(S_OK, CoRevokeClassObject(cookie));
  EXPECT_EQ(1u, factory.refs.load());
  EXPECT_EQ(E_INVALIDARG, CoRevokeClassObject(cookie));
  EXPECT_EQ(REGDB_E_CLASSNOTREG,
            CoCreateInstance(kLocal, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IUnknown, reinterpret_cast<void**>(&out)));
}

// Counts its references, to see PROPVARIANT copies AddRef and Release.
class Counted final : public IUnknown {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  std::atomic<ULONG> refs{1};
};

TEST(PropVariantTest, CopyIsDeepAndClearFreesEveryType) {
  Counted unknown;
  static const wchar_t kText[] = L"video/mp4";
  static const uint8_t kBlob[] = {1, 2, 3, 250};
  CLSID clsid = CLSID_ComTestValue;
  std::vector<PROPVARIANT> values;
  auto add = [&](VARTYPE vt, auto fill) {
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = vt;
    fill(v);
    values.push_back(v);
  };
  add(VT_EMPTY, [](PROPVARIANT&) {});
  add(VT_I8, [](PROPVARIANT& v) { v.hVal.QuadPart = -1234567890123ll; });
  add(VT_UI8, [](PROPVARIANT& v) { v.uhVal.QuadPart = 0xFEDCBA9876543210ull; });
  add(VT_R4, [](PROPVARIANT& v) { v.fltVal = -0.5f; });
  add(VT_R8, [](PROPVARIANT& v) { v.dblVal = 1e300; });
  add(VT_UI4, [](PROPVARIANT& v) { v.ulVal = 0xFFFFFFFEu; });
  add(VT_LPWSTR, [&](PROPVARIANT& v) {
    v.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof(kText)));
    memcpy(v.pwszVal, kText, sizeof(kText));
  });
  add(VT_UNKNOWN, [&](PROPVARIANT& v) {
    v.punkVal = &unknown;
    unknown.AddRef();
  });
  add(VT_CLSID, [&](PROPVARIANT& v) {
    v.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    *v.puuid = clsid;
  });
  add(VT_VECTOR | VT_UI1, [&](PROPVARIANT& v) {
    v.caub.cElems = sizeof(kBlob);
    v.caub.pElems = static_cast<uint8_t*>(CoTaskMemAlloc(sizeof(kBlob)));
    memcpy(v.caub.pElems, kBlob, sizeof(kBlob));
  });

  for (PROPVARIANT& src : values) {
    SCOPED_TRACE(src.vt);
    PROPVARIANT copy;
    ASSERT_EQ(S_OK, PropVariantCopy(&copy, &src));
    ASSERT_EQ(src.vt, copy.vt);
    switch (src.vt) {
      case VT_I8:
        EXPECT_EQ(src.hVal.QuadPart, copy.hVal.QuadPart);
        break;
      case VT_UI8:
        EXPECT_EQ(src.uhVal.QuadPart, copy.uhVal.QuadPart);
        break;
      case VT_R4:
        EXPECT_EQ(src.fltVal, copy.fltVal);
        break;
      case VT_R8:
        EXPECT_EQ(src.dblVal, copy.dblVal);
        break;
      case VT_UI4:
        EXPECT_EQ(src.ulVal, copy.ulVal);
        break;
      case VT_LPWSTR:
        EXPECT_NE(src.pwszVal, copy.pwszVal);
        EXPECT_STREQ(kText, copy.pwszVal);
        break;
      case VT_UNKNOWN:
        EXPECT_EQ(src.punkVal, copy.punkVal);
        EXPECT_EQ(3u, unknown.refs.load());
        break;
      case VT_CLSID:
        EXPECT_NE(src.puuid, copy.puuid);
        EXPECT_EQ(clsid, *copy.puuid);
        break;
      case VT_VECTOR | VT_UI1:
        EXPECT_NE(src.caub.pElems, copy.caub.pElems);
        ASSERT_EQ(sizeof(kBlob), copy.caub.cElems);
        EXPECT_EQ(0, memcmp(kBlob, copy.caub.pElems, sizeof(kBlob)));
        break;
    }
    EXPECT_EQ(S_OK, PropVariantClear(&copy));
    EXPECT_EQ(VT_EMPTY, copy.vt);
    EXPECT_EQ(S_OK, PropVariantClear(&src));
    EXPECT_EQ(VT_EMPTY, src.vt);
  }
  EXPECT_EQ(1u, unknown.refs.load());
}

TEST(PropVariantTest, UnknownTypeIsRefused) {
  PROPVARIANT v, copy;
  PropVariantInit(&v);
  v.vt = VT_ARRAY | VT_I4;
  copy.vt = VT_UI4;
  EXPECT_EQ(DISP_E_BADVARTYPE, PropVariantCopy(&copy, &v));
  EXPECT_EQ(VT_EMPTY, copy.vt);
  EXPECT_EQ(DISP_E_BADVARTYPE, PropVariantClear(&v));
  EXPECT_EQ(VT_ARRAY | VT_I4, v.vt);
}

TEST(GuidTest, ComparesHashesAndFormats) {
  std::unordered_set<GUID> set = {CLSID_ComTestValue, CLSID_ComTestUnserved,
                                  IID_IUnknown};
  EXPECT_EQ(3u, set.size());
  EXPECT_TRUE(set.count(IID_IUnknown));
  EXPECT_FALSE(set.count(IID_IClassFactory));
  EXPECT_TRUE(IsEqualGUID(IID_IUnknown, IID_IUnknown));
  EXPECT_NE(CLSID_ComTestValue, CLSID_ComTestUnserved);
  wchar_t text[39];
  EXPECT_EQ(0, StringFromGUID2(IID_IUnknown, text, 38));
  EXPECT_EQ(39, StringFromGUID2(IID_IUnknown, text, 39));
  EXPECT_STREQ(L"{00000000-0000-0000-C000-000000000046}", text);
  EXPECT_LT(E_FAIL, 0);
  EXPECT_TRUE(FAILED(E_NOINTERFACE));
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  EXPECT_EQ(static_cast<HRESULT>(0x8007007Au),
            HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER));
}

TEST(TaskMemoryTest, AllocReallocFree) {
  auto* p = static_cast<uint8_t*>(CoTaskMemAlloc(0));
  ASSERT_NE(nullptr, p);
  p = static_cast<uint8_t*>(CoTaskMemRealloc(p, 4096));
  ASSERT_NE(nullptr, p);
  memset(p, 0xAB, 4096);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
}

}  // namespace
