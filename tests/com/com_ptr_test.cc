// ComPtr keeps exactly one reference per holder, in WRL's shape, and the
// reference count of com::RefCounted frees the object with the last one.
#include "platform/com/com_ptr.h"

#include <utility>
#include <vector>

#include "gtest/gtest.h"
#if defined(_WIN32)
#include <initguid.h>  // the test's own identifiers are defined here
#endif

// Interfaces of the test (their identifiers must be declared globally).
DEFINE_GUID(IID_ITestCounter,
            0x2F4B1C53,
            0x7A3E,
            0x4D2B,
            0x9C,
            0x11,
            0x5E,
            0x6A,
            0x70,
            0x81,
            0x92,
            0xA3);
DEFINE_GUID(IID_ITestOther,
            0x2F4B1C54,
            0x7A3E,
            0x4D2B,
            0x9C,
            0x11,
            0x5E,
            0x6A,
            0x70,
            0x81,
            0x92,
            0xA3);

#if !defined(_WIN32)
NPM_INTERFACE_ID(ITestCounter, IID_ITestCounter);
NPM_INTERFACE_ID(ITestOther, IID_ITestOther);
#endif
struct ITestCounter : public IUnknown {
  virtual int Value() = 0;

 protected:
  ~ITestCounter() = default;
};
struct ITestOther : public IUnknown {
  virtual int Other() = 0;

 protected:
  ~ITestOther() = default;
};
#if defined(_WIN32)
// The SDK's way to give an interface its identifier for __uuidof.
__CRT_UUID_DECL(ITestCounter,
                0x2F4B1C53,
                0x7A3E,
                0x4D2B,
                0x9C,
                0x11,
                0x5E,
                0x6A,
                0x70,
                0x81,
                0x92,
                0xA3)
__CRT_UUID_DECL(ITestOther,
                0x2F4B1C54,
                0x7A3E,
                0x4D2B,
                0x9C,
                0x11,
                0x5E,
                0x6A,
                0x70,
                0x81,
                0x92,
                0xA3)
#endif

namespace {

using Microsoft::WRL::ComPtr;

int g_alive = 0;

class Counter final : public com::RefCounted<ITestCounter, ITestOther> {
 public:
  Counter() { ++g_alive; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv)
      return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ITestCounter)
      return com::QiHit(static_cast<ITestCounter*>(this), ppv);
    if (riid == IID_ITestOther)
      return com::QiHit(static_cast<ITestOther*>(this), ppv);
    return com::QiMiss(ppv);
  }
  int Value() override { return 7; }
  int Other() override { return 8; }
  // The count after one more AddRef and Release: what is held now.
  ULONG Count() {
    AddRef();
    return Release();
  }

 private:
  ~Counter() override { --g_alive; }
};

TEST(ComPtrTest, HoldsOneReferencePerHolder) {
  Counter* raw = new Counter();  // one reference, ours
  {
    ComPtr<ITestCounter> a(raw);
    EXPECT_EQ(2u, raw->Count());
    ComPtr<ITestCounter> b = a;
    EXPECT_EQ(3u, raw->Count());
    ComPtr<ITestCounter> c = std::move(b);
    EXPECT_EQ(3u, raw->Count());
    EXPECT_FALSE(b);
    EXPECT_EQ(nullptr, b);
    // Assigning by moving hands the reference over too.
    b = std::move(c);
    EXPECT_EQ(3u, raw->Count());
    EXPECT_FALSE(c);
    c = std::move(b);
    EXPECT_EQ(a, c);
    EXPECT_EQ(7, c->Value());
    c.Reset();
    EXPECT_EQ(2u, raw->Count());
    a.swap(c);
    EXPECT_FALSE(a);
    EXPECT_EQ(raw, c.Get());
  }
  EXPECT_EQ(1u, raw->Count());
  raw->Release();
  EXPECT_EQ(0, g_alive);
}

TEST(ComPtrTest, AttachDetachCopyToAndOutParameters) {
  ComPtr<ITestCounter> p;
  p.Attach(new Counter());  // takes over the creator's reference
  EXPECT_EQ(1u, static_cast<Counter*>(p.Get())->Count());
  ITestCounter* out = nullptr;
  EXPECT_EQ(S_OK, p.CopyTo(&out));
  EXPECT_EQ(out, p.Get());
  out->Release();
  EXPECT_EQ(E_POINTER, p.CopyTo(static_cast<ITestCounter**>(nullptr)));
  ComPtr<ITestCounter> other;
  // ReleaseAndGetAddressOf drops what was held first.
  EXPECT_EQ(S_OK, p->QueryInterface(IID_ITestCounter,
                                    reinterpret_cast<void**>(
                                        other.ReleaseAndGetAddressOf())));
  EXPECT_EQ(S_OK, p->QueryInterface(IID_ITestCounter,
                                    reinterpret_cast<void**>(
                                        other.ReleaseAndGetAddressOf())));
  EXPECT_EQ(2u, static_cast<Counter*>(p.Get())->Count());
  other.Reset();
  ITestCounter* detached = p.Detach();
  EXPECT_FALSE(p);
  EXPECT_EQ(0u, detached->Release());
  EXPECT_EQ(0, g_alive);
}

TEST(ComPtrTest, AsQueriesForTheOtherInterface) {
  ComPtr<ITestCounter> p = com::Adopt<ITestCounter>(new Counter());
  ComPtr<ITestOther> o;
  EXPECT_EQ(S_OK, p.As(&o));
  ASSERT_TRUE(o);
  EXPECT_EQ(8, o->Other());
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(S_OK, p.As(&unknown));
  ComPtr<IClassFactory> none;
  EXPECT_EQ(E_NOINTERFACE, p.As(&none));
  EXPECT_FALSE(none);
  ComPtr<ITestCounter> empty;
  EXPECT_EQ(E_POINTER, empty.As(&o));
  EXPECT_FALSE(o);
  // Conversion to a base interface adds a reference.
  ComPtr<IUnknown> base = p;
  EXPECT_EQ(base.Get(), static_cast<IUnknown*>(p.Get()));
  p.Reset();
  base.Reset();
  unknown.Reset();
  EXPECT_EQ(0, g_alive);
}

TEST(ComPtrTest, ReleasesOnDestructionInContainers) {
  {
    std::vector<ComPtr<ITestCounter>> v;
    for (int i = 0; i < 10; ++i)
      v.push_back(com::Adopt<ITestCounter>(new Counter()));
    std::vector<ComPtr<ITestCounter>> w = v;
    EXPECT_EQ(10, g_alive);
  }
  EXPECT_EQ(0, g_alive);
}

}  // namespace
