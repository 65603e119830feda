/*
 * Exercises the attribute store that MFCreateAttributes returns: typed values and their order,
 * buffer lengths, comparison, copying and locking between threads. The fixture gives each test a
 * new, empty store, so the tests share nothing but three constant keys and can run in any order. A
 * test fills the store through the setters, then reads it back through getters or a comparison and
 * checks both the HRESULT and the value. Output variables often start with a value the call must
 * overwrite, so that an untouched output shows up as a failure.
 */
#include <wchar.h>

#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "platform/base/waitable_event.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"
#include "tests/mf/mfplat/mfplat_test_util.h"

namespace {

using Microsoft::WRL::ComPtr;

// Keys without a predefined meaning, free to hold a value of any type. They differ only in their
// first field, so lookups must compare that part of the GUID too.
DEFINE_GUID(kKeyA, 0xA0000001, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8);
DEFINE_GUID(kKeyB, 0xA0000002, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8);
DEFINE_GUID(kKeyC, 0xA0000003, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8);

class AttributesTest : public testing::Test {
 protected:
  void SetUp() override {
    // The size of 1 is only an initial allocation; the first test stores seven items, so the store
    // has to grow.
    ASSERT_EQ(S_OK, MFCreateAttributes(attrs_.ReleaseAndGetAddressOf(), 1));
  }
  ComPtr<IMFAttributes> attrs_;
};

TEST_F(AttributesTest, RoundTripEveryType) {
  ComPtr<IMFAttributes> unknown;
  // Any COM object would do as the IUnknown value; an empty second store is simply easy to make.
  ASSERT_EQ(S_OK, MFCreateAttributes(unknown.ReleaseAndGetAddressOf(), 0));
  const uint8_t blob[] = {9, 8, 7, 0, 6};
  ASSERT_EQ(S_OK, attrs_->SetUINT32(MF_MT_AUDIO_NUM_CHANNELS, 0xFFFFFFFFu));
  // A frame size packs the width into the high 32 bits and the height into the low 32: 0x280 is
  // 640 and 0x168 is 360, which MFGetAttributeSize unpacks below.
  ASSERT_EQ(S_OK, attrs_->SetUINT64(MF_MT_FRAME_SIZE, 0x0000028000000168ull));
  ASSERT_EQ(S_OK, attrs_->SetDouble(kKeyA, -2.5e-7));
  ASSERT_EQ(S_OK, attrs_->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_NV12));
  ASSERT_EQ(S_OK, attrs_->SetString(MF_BYTESTREAM_CONTENT_TYPE, L"video/mp4"));
  ASSERT_EQ(S_OK, attrs_->SetBlob(MF_MT_USER_DATA, blob, sizeof(blob)));
  ASSERT_EQ(S_OK, attrs_->SetUnknown(kKeyB, unknown.Get()));

  struct Expect {
    const GUID* key;
    MF_ATTRIBUTE_TYPE type;
  };
  // Listed in the order of the setter calls above, because the loop matches entries to the store
  // by index.
  const Expect items[] = {
      {&MF_MT_AUDIO_NUM_CHANNELS, MF_ATTRIBUTE_UINT32},
      {&MF_MT_FRAME_SIZE, MF_ATTRIBUTE_UINT64},
      {&kKeyA, MF_ATTRIBUTE_DOUBLE},
      {&MF_MT_SUBTYPE, MF_ATTRIBUTE_GUID},
      {&MF_BYTESTREAM_CONTENT_TYPE, MF_ATTRIBUTE_STRING},
      {&MF_MT_USER_DATA, MF_ATTRIBUTE_BLOB},
      {&kKeyB, MF_ATTRIBUTE_IUNKNOWN},
  };
  UINT32 count = 0;
  ASSERT_EQ(S_OK, attrs_->GetCount(&count));
  ASSERT_EQ(7u, count);
  for (UINT32 i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    GUID key;
    PROPVARIANT value;
    // The value receives its own string, blob or reference, so it is initialised before the call
    // and cleared at the end of each round.
    PropVariantInit(&value);
    ASSERT_EQ(S_OK, attrs_->GetItemByIndex(i, &key, &value));
    EXPECT_EQ(*items[i].key, key);  // insertion order
    // The attribute type constants have the same numbers as the matching VARTYPE codes, so vt can
    // be compared with them directly.
    EXPECT_EQ(items[i].type, value.vt);
    MF_ATTRIBUTE_TYPE type;
    EXPECT_EQ(S_OK, attrs_->GetItemType(key, &type));
    EXPECT_EQ(items[i].type, type);
    BOOL same = FALSE;
    EXPECT_EQ(S_OK, attrs_->CompareItem(key, value, &same));
    EXPECT_TRUE(same);
    PropVariantClear(&value);
  }

  UINT32 u32;
  UINT64 u64;
  double d;
  GUID g;
  EXPECT_EQ(S_OK, attrs_->GetUINT32(MF_MT_AUDIO_NUM_CHANNELS, &u32));
  EXPECT_EQ(0xFFFFFFFFu, u32);
  EXPECT_EQ(S_OK, attrs_->GetUINT64(MF_MT_FRAME_SIZE, &u64));
  EXPECT_EQ(0x0000028000000168ull, u64);
  UINT32 w, h;
  EXPECT_EQ(S_OK, MFGetAttributeSize(attrs_.Get(), MF_MT_FRAME_SIZE, &w, &h));
  EXPECT_EQ(640u, w);
  EXPECT_EQ(360u, h);
  EXPECT_EQ(S_OK, attrs_->GetDouble(kKeyA, &d));
  EXPECT_EQ(-2.5e-7, d);
  EXPECT_EQ(S_OK, attrs_->GetGUID(MF_MT_SUBTYPE, &g));
  EXPECT_EQ(MFVideoFormat_NV12, g);
  ComPtr<IMFAttributes> back;
  EXPECT_EQ(S_OK, attrs_->GetUnknown(
                      kKeyB, IID_PPV_ARGS(back.ReleaseAndGetAddressOf())));
  EXPECT_EQ(unknown.Get(), back.Get());
  // Starts as a non-null dummy, so the null below proves that the failed call cleared the pointer.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, attrs_->GetUnknown(kKeyB, IID_IMFMediaType, &none));
  EXPECT_EQ(nullptr, none);

  // Wrong type and missing key.
  EXPECT_EQ(MF_E_INVALIDTYPE,
            attrs_->GetUINT64(MF_MT_AUDIO_NUM_CHANNELS, &u64));
  // Getters do not convert: neither the UINT32 read as 64 bits above nor this GUID read as a
  // UINT32 is accepted.
  EXPECT_EQ(MF_E_INVALIDTYPE, attrs_->GetUINT32(MF_MT_SUBTYPE, &u32));
  EXPECT_EQ(MF_E_ATTRIBUTENOTFOUND, attrs_->GetUINT32(kKeyC, &u32));
  // With a null value pointer GetItem only tells whether the key exists.
  EXPECT_EQ(MF_E_ATTRIBUTENOTFOUND, attrs_->GetItem(kKeyC, nullptr));
  EXPECT_EQ(S_OK, attrs_->GetItem(kKeyA, nullptr));

  // Replacing keeps the position; deleting closes the gap.
  EXPECT_EQ(S_OK, attrs_->SetUINT32(MF_MT_FRAME_SIZE, 3));
  GUID key;
  EXPECT_EQ(S_OK, attrs_->GetItemByIndex(1, &key, nullptr));
  EXPECT_EQ(MF_MT_FRAME_SIZE, key);
  EXPECT_EQ(S_OK, attrs_->DeleteItem(MF_MT_FRAME_SIZE));
  EXPECT_EQ(S_OK, attrs_->GetItemByIndex(1, &key, nullptr));
  // kKeyA was at index 2 and moved down to 1 when the frame size before it was deleted.
  EXPECT_EQ(kKeyA, key);
  // Six of the seven items are left, at indexes 0 to 5, so 6 is the first one past the end.
  EXPECT_EQ(E_INVALIDARG, attrs_->GetItemByIndex(6, &key, nullptr));

  PROPVARIANT bad;
  PropVariantInit(&bad);
  // VT_I4 is a valid PROPVARIANT type but none of the seven attribute types.
  bad.vt = VT_I4;
  EXPECT_EQ(MF_E_INVALIDTYPE, attrs_->SetItem(kKeyC, bad));
  EXPECT_EQ(S_OK, attrs_->DeleteAllItems());
  EXPECT_EQ(S_OK, attrs_->GetCount(&count));
  EXPECT_EQ(0u, count);
}

TEST_F(AttributesTest, StringAndBlobLengthRules) {
  ASSERT_EQ(S_OK, attrs_->SetString(kKeyA, L"abcd"));
  UINT32 length = 99;
  EXPECT_EQ(S_OK, attrs_->GetStringLength(kKeyA, &length));
  EXPECT_EQ(4u, length);  // without the terminator
  wchar_t buf[8];
  // The buffer size counts the terminator.
  EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER),
            attrs_->GetString(kKeyA, buf, 4, &length));
  length = 0;
  // Five is the exact fit for four characters and the terminator, while the reported length stays
  // at four.
  EXPECT_EQ(S_OK, attrs_->GetString(kKeyA, buf, 5, &length));
  EXPECT_STREQ(L"abcd", buf);
  EXPECT_EQ(4u, length);
  LPWSTR allocated = nullptr;
  EXPECT_EQ(S_OK, attrs_->GetAllocatedString(kKeyA, &allocated, &length));
  EXPECT_STREQ(L"abcd", allocated);
  EXPECT_EQ(4u, length);
  // The store allocates this copy with the COM task allocator, and the caller has to free it.
  CoTaskMemFree(allocated);
  EXPECT_EQ(E_POINTER, attrs_->SetString(kKeyB, nullptr));

  const uint8_t blob[] = {1, 2, 3};
  ASSERT_EQ(S_OK, attrs_->SetBlob(kKeyB, blob, 3));
  UINT32 size = 0;
  EXPECT_EQ(S_OK, attrs_->GetBlobSize(kKeyB, &size));
  EXPECT_EQ(3u, size);
  uint8_t out[3] = {};
  // A blob has no terminator, so three bytes fit exactly and two are too few.
  EXPECT_EQ(E_NOT_SUFFICIENT_BUFFER, attrs_->GetBlob(kKeyB, out, 2, &size));
  EXPECT_EQ(S_OK, attrs_->GetBlob(kKeyB, out, 3, &size));
  EXPECT_EQ(0, memcmp(blob, out, 3));
  UINT8* copy = nullptr;
  EXPECT_EQ(S_OK, attrs_->GetAllocatedBlob(kKeyB, &copy, &size));
  EXPECT_EQ(3u, size);
  EXPECT_EQ(0, memcmp(blob, copy, 3));
  CoTaskMemFree(copy);
  // An empty blob is a value too.
  ASSERT_EQ(S_OK, attrs_->SetBlob(kKeyC, nullptr, 0));
  EXPECT_EQ(S_OK, attrs_->GetBlobSize(kKeyC, &size));
  EXPECT_EQ(0u, size);
  EXPECT_EQ(MF_E_INVALIDTYPE, attrs_->GetStringLength(kKeyB, &length));
}

TEST_F(AttributesTest, CompareMatchTypes) {
  // ours {A=1, B=2}; each case sets theirs and the expected answers for
  // OUR_ITEMS, THEIR_ITEMS, ALL_ITEMS, INTERSECTION, SMALLER.
  ASSERT_EQ(S_OK, attrs_->SetUINT32(kKeyA, 1));
  ASSERT_EQ(S_OK, attrs_->SetUINT32(kKeyB, 2));
  struct Case {
    const char* name;
    std::vector<std::pair<const GUID*, UINT32>> theirs;
    // Indexed by the numeric match type, 0 to 4, in the order given above.
    BOOL expected[5];
  };
  // Taking "superset" as an example: A and B are both in theirs, so OUR_ITEMS holds; C is missing
  // from ours, so THEIR_ITEMS and ALL_ITEMS fail; the shared keys agree; and SMALLER checks our
  // two items against their three. In "disjoint" no key is shared, so INTERSECTION holds with
  // nothing to compare, but SMALLER looks for C in ours and fails. "same" lists its keys in
  // reverse to show that order does not matter.
  const Case cases[] = {
      {"same", {{&kKeyB, 2}, {&kKeyA, 1}}, {1, 1, 1, 1, 1}},
      {"superset", {{&kKeyA, 1}, {&kKeyB, 2}, {&kKeyC, 3}}, {1, 0, 0, 1, 1}},
      {"subset", {{&kKeyA, 1}}, {0, 1, 0, 1, 1}},
      {"differs", {{&kKeyA, 1}, {&kKeyB, 5}}, {0, 0, 0, 0, 0}},
      {"disjoint", {{&kKeyC, 3}}, {0, 0, 0, 1, 0}},
      {"empty", {}, {0, 1, 0, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<IMFAttributes> theirs;
    ASSERT_EQ(S_OK, MFCreateAttributes(theirs.ReleaseAndGetAddressOf(), 0));
    for (const auto& [key, value] : c.theirs)
      theirs->SetUINT32(*key, value);
    for (int type = 0; type < 5; ++type) {
      // Neither TRUE nor FALSE, so a call that leaves the result unset fails both expectations.
      BOOL result = 7;
      EXPECT_EQ(S_OK,
                attrs_->Compare(theirs.Get(),
                                static_cast<MF_ATTRIBUTES_MATCH_TYPE>(type),
                                &result));
      EXPECT_EQ(c.expected[type], result) << "match type " << type;
    }
  }
  // A different type under the same key is not equal.
  ComPtr<IMFAttributes> other;
  ASSERT_EQ(S_OK, MFCreateAttributes(other.ReleaseAndGetAddressOf(), 0));
  // The number is the same as ours and B matches in full, so only the type of A can make the
  // comparison fail.
  other->SetUINT64(kKeyA, 1);
  other->SetUINT32(kKeyB, 2);
  BOOL result = TRUE;
  EXPECT_EQ(S_OK, attrs_->Compare(other.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS,
                                  &result));
  EXPECT_FALSE(result);
  // The match types end at 4, which makes 5 the first invalid one.
  EXPECT_EQ(E_INVALIDARG,
            attrs_->Compare(other.Get(),
                            static_cast<MF_ATTRIBUTES_MATCH_TYPE>(5), &result));
}

TEST_F(AttributesTest, CopyAllItemsReplacesTheDestination) {
  attrs_->SetUINT32(kKeyA, 1);
  attrs_->SetString(kKeyB, L"x");
  ComPtr<IMFAttributes> dest;
  ASSERT_EQ(S_OK, MFCreateAttributes(dest.ReleaseAndGetAddressOf(), 0));
  // Only the destination has this key. It must be gone after the copy, which tells replacing from
  // merging.
  dest->SetUINT32(kKeyC, 3);
  ASSERT_EQ(S_OK, attrs_->CopyAllItems(dest.Get()));
  BOOL same = FALSE;
  EXPECT_EQ(S_OK,
            attrs_->Compare(dest.Get(), MF_ATTRIBUTES_MATCH_ALL_ITEMS, &same));
  EXPECT_TRUE(same);
  EXPECT_EQ(MF_E_ATTRIBUTENOTFOUND, dest->GetItem(kKeyC, nullptr));
}

TEST_F(AttributesTest, LockStoreHoldsOtherThreadsOff) {
  ASSERT_EQ(S_OK, attrs_->LockStore());
  // The owner may go on using the store.
  ASSERT_EQ(S_OK, attrs_->SetUINT32(kKeyA, 1));
  base::WaitableEvent started, finished;
  std::thread other([&] {
    // Signalled just before the blocking call, so that the time the thread takes to start does not
    // count towards the wait below.
    started.Signal();
    attrs_->SetUINT32(kKeyA, 2);  // waits for UnlockStore
    finished.Signal();
  });
  started.Wait();
  // This wait is expected to run out, so its 50 ms are spent on every run. The ten seconds further
  // down are only an upper limit, since that wait ends as soon as the other thread has written.
  EXPECT_FALSE(finished.TimedWait(base::TimeDelta::FromMilliseconds(50)));
  UINT32 value = 0;
  // Still 1: the other thread's write has not got through while the lock is held.
  EXPECT_EQ(S_OK, attrs_->GetUINT32(kKeyA, &value));
  EXPECT_EQ(1u, value);
  EXPECT_EQ(S_OK, attrs_->UnlockStore());
  EXPECT_TRUE(finished.TimedWait(base::TimeDelta::FromSeconds(10)));
  other.join();
  EXPECT_EQ(S_OK, attrs_->GetUINT32(kKeyA, &value));
  EXPECT_EQ(2u, value);
  // The single LockStore is already paired with an UnlockStore, so another unlock has nothing to
  // release and is refused.
  EXPECT_EQ(E_UNEXPECTED, attrs_->UnlockStore());
}

TEST_F(AttributesTest, QueryInterfaceNullsOnFailure) {
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, attrs_->QueryInterface(IID_IMFMediaType, &out));
  EXPECT_EQ(nullptr, out);
}

}  // namespace
