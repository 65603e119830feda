/*
 * Presents the network source to Media Foundation as a seekable, read-only byte stream with an
 * attribute store attached. Read and BeginRead clip their range with ClampLocked, wrap it in an
 * MfReadRequest and pass it to the source; an asynchronous request returns through the work queue
 * to EndRead, which deletes it. The position and the calls into the source are covered by
 * stream_lock_, except in Close. The source is not owned, so Detach has to run before it is
 * destroyed; later calls are answered without it.
 */
#include "npapi/media/wmf/network_byte_stream.h"

#include "npapi/media/byte_range.h"
#include "npapi/media/network_source.h"
#include "npapi/media/wmf/mf_library.h"
#include "npapi/media/wmf/mf_read_request.h"
#include "npapi/media/wmf/read_result.h"
#include "platform/base/logging.h"

namespace media_plugin {

namespace {

using Microsoft::WRL::ComPtr;

// These flags hold whatever the state of the download; GetCapabilities adds the one that changes.
// No writable flag is among them, in line with the write methods, which all answer E_NOTIMPL.
constexpr DWORD kBaseCapabilities = MFBYTESTREAM_IS_READABLE |
                                    MFBYTESTREAM_IS_SEEKABLE |
                                    MFBYTESTREAM_IS_REMOTE;

}  // namespace

// Calls through library_ without testing the pointer, so the library must have MFCreateAttributes
// bound by now. A constructor cannot return the failure, and reading does not need the store, so
// the stream stays usable without it.
NetworkByteStream::NetworkByteStream(NetworkSource* source, MfLibrary* library)
    : network_source_(source), library_(library) {
  // Without a store every attribute method answers E_FAIL.
  if (HRESULT hr = library_->MFCreateAttributes(attributes_.GetAddressOf(), 1);
      FAILED(hr)) {
    // A null pointer is the one sign of a missing store that the attribute methods test for.
    attributes_ = nullptr;
    NPM_LOG_ERROR("byte stream: MFCreateAttributes failed (hr=0x%08x)",
                  static_cast<unsigned>(hr));
  }
}

NetworkByteStream::~NetworkByteStream() = default;

void NetworkByteStream::Detach() {
  // A synchronous Read keeps this lock for as long as it waits, so Detach cannot go on until that
  // read has been filled, cancelled or ended.
  base::AutoLock held(stream_lock_);
  // Reads of this stream must not stay listed in the source once the stream
  // can no longer remove them: queued ones are dropped (their callbacks never
  // run), completed ones are left to EndRead.
  if (NetworkSource* source = network_source_.load())
    source->Flush();
  // Cleared only after the flush, and under the lock, so a method holding the lock sees the source
  // either for its whole run or not at all. From here on Read fails, BeginRead completes with 0
  // bytes and IsEndOfStream answers TRUE.
  network_source_ = nullptr;
}

HRESULT STDMETHODCALLTYPE NetworkByteStream::QueryInterface(REFIID iid,
                                                            void** out) {
  if (!out)
    return E_POINTER;
  // IUnknown can be reached through both the byte stream and the attributes base. COM compares
  // objects by their IUnknown pointer, so it has to come from the same base each time.
  if (iid == IID_IUnknown || iid == IID_IMFByteStream)
    return com::QiHit(static_cast<IMFByteStream*>(this), out);
  if (iid == IID_IMFAttributes)
    return com::QiHit(static_cast<IMFAttributes*>(this), out);
  return com::QiMiss(out);
}

HRESULT STDMETHODCALLTYPE
NetworkByteStream::GetCapabilities(DWORD* capabilities) {
  if (!capabilities)
    return E_POINTER;
  base::AutoLock held(stream_lock_);
  DWORD value = kBaseCapabilities;
  // The stream counts as partial while the two numbers differ: 300 of 1000 bytes sets the flag,
  // 1000 of 1000 does not. With an unannounced length (0) it is set as soon as a byte has arrived.
  if (network_source_ && network_source_.load()->GetDownloadedBytes() !=
                             network_source_.load()->GetTotalLength()) {
    value |= MFBYTESTREAM_IS_PARTIALLY_DOWNLOADED;
  }
  *capabilities = value;
  return S_OK;
}

// The source reports an unknown length as 0, while Media Foundation expects all bits set for it.
// The 0 is translated here, since passing it on would describe an empty resource. A detached
// stream gives the same answer.
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetLength(QWORD* length) {
  if (!length)
    return E_POINTER;
  base::AutoLock held(stream_lock_);
  const int64_t total =
      network_source_ ? network_source_.load()->GetTotalLength() : 0;
  *length = total != 0 ? static_cast<QWORD>(total) : static_cast<QWORD>(-1);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE NetworkByteStream::SetLength(QWORD length) {
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE
NetworkByteStream::GetCurrentPosition(QWORD* position) {
  if (!position)
    return E_POINTER;
  base::AutoLock held(stream_lock_);
  *position = static_cast<QWORD>(position_);
  return S_OK;
}

// No range check is made here: a value above the signed 64-bit maximum turns negative and is
// refused by the next read. Reads already accepted carry their own offset, so a move affects only
// later ones.
HRESULT STDMETHODCALLTYPE
NetworkByteStream::SetCurrentPosition(QWORD position) {
  base::AutoLock held(stream_lock_);
  position_ = static_cast<int64_t>(position);
  return S_OK;
}

HRESULT STDMETHODCALLTYPE
NetworkByteStream::IsEndOfStream(BOOL* end_of_stream) {
  if (!end_of_stream)
    return E_POINTER;
  base::AutoLock held(stream_lock_);
  // TRUE makes a caller that loops until the end stop once the stream is detached.
  if (!network_source_) {
    *end_of_stream = TRUE;
    return S_OK;
  }
  int64_t end = network_source_.load()->GetTotalLength();
  if (end == 0) {
    // Without a length the end is known only once the stream has ended.
    if (!network_source_.load()->IsEnded()) {
      *end_of_stream = FALSE;
      return S_OK;
    }
    // Once the stream has ended, the downloaded count takes the place of the missing length. If
    // 500 bytes came, position 499 is not yet the end and position 500 is.
    end = network_source_.load()->GetDownloadedBytes();
  }
  *end_of_stream = position_ >= end ? TRUE : FALSE;
  return S_OK;
}

// Decides what a read at the current position may ask for, and writes size only for kRead. The
// caller holds the stream lock and has checked that the source is set. With a total of 1000,
// position 900 and a request for 4096 bytes, the size becomes 100; at position 1000 the answer is
// kNothingLeft. A request for 0 bytes before the end is still kRead, with size 0.
NetworkByteStream::Clamp NetworkByteStream::ClampLocked(ULONG requested,
                                                        int32_t* size) {
  // A position moved before the start names no byte; a read there could
  // never be filled and would wait for good.
  if (position_ < 0)
    return Clamp::kBadPosition;
  // Widened to 64 bits because a ULONG may exceed what the int32_t result can hold; the limits
  // below bring it into range before the cast.
  int64_t length = requested;
  NetworkSource* source = network_source_.load();
  int64_t total = source->GetTotalLength();
  // Without a length the end is known once the stream has ended: reads
  // there are clipped as at a known end, so a short read at the end is a
  // short read and not a failure.
  if (total == 0 && source->IsEnded())
    total = source->GetDownloadedBytes();
  if (total > 0) {
    if (position_ >= total)
      return Clamp::kNothingLeft;
    // The position is known to be below total here, so adding a 32-bit length cannot overflow.
    if (position_ + length > total)
      length = total - position_;
  }
  // No resource reaches 2^31 bytes, so nothing past that can arrive either.
  if (position_ >= kMaxResourceEnd)
    return Clamp::kNothingLeft;
  // The room left is found by subtraction, which stays positive because the position was just
  // tested against the same limit. This bound applies even when no total is known.
  if (length > kMaxResourceEnd - position_)
    length = kMaxResourceEnd - position_;
  *size = static_cast<int32_t>(length);
  return Clamp::kRead;
}

HRESULT STDMETHODCALLTYPE NetworkByteStream::Read(BYTE* buffer,
                                                  ULONG size,
                                                  ULONG* bytes_read) {
  if (!bytes_read)
    return E_POINTER;
  // Held until the method returns, including the wait in SyncRead. Other calls that take this lock
  // block meanwhile, and the position cannot move between the clipping and the update at the end.
  base::AutoLock held(stream_lock_);
  *bytes_read = 0;
  if (!network_source_) {
    // Detached by its instance's teardown: nobody waits for these bytes.
    NPM_LOG(kInfo, "byte stream Read: detached from its source (hr=0x%08x)",
            static_cast<unsigned>(E_FAIL));
    return E_FAIL;
  }
  int32_t length = 0;
  switch (ClampLocked(size, &length)) {
    case Clamp::kBadPosition:
      NPM_LOG_ERROR(
          "byte stream Read: position %lld is before the start (hr=0x%08x)",
          static_cast<long long>(position_),
          static_cast<unsigned>(E_INVALIDARG));
      return E_INVALIDARG;
    case Clamp::kNothingLeft:
      // Success with 0 bytes, already stored above, is how a synchronous caller learns of the end.
      return S_OK;
    case Clamp::kRead:
      break;
  }
  // A null buffer is tolerated for a read of 0 bytes, as nothing will be written to it.
  if (!buffer && length > 0)
    return E_POINTER;
  // The request lives on this stack frame and has no callback, so its OnReadComplete returns at
  // once and queues nothing. Its result is read directly from it after SyncRead.
  MfReadRequest request(position_, length, buffer, /*synchronous=*/true,
                        nullptr, nullptr, library_);
  // Both failures below return before the position changes, so a retry asks for the same bytes,
  // and bytes_read keeps its 0.
  const int32_t result = network_source_.load()->SyncRead(&request);
  if (result == NetworkSource::kReadCancelled) {
    // Asked for by a seek or a close.
    NPM_LOG(kInfo, "byte stream Read: %d bytes at %lld cancelled (hr=0x%08x)",
            length, static_cast<long long>(position_),
            static_cast<unsigned>(E_FAIL));
    return E_FAIL;
  }
  if (result == NetworkSource::kReadEnded) {
    NPM_LOG_ERROR(
        "byte stream Read: %d bytes at %lld: the network source has ended "
        "(hr=0x%08x)",
        length, static_cast<long long>(position_),
        static_cast<unsigned>(E_FAIL));
    return E_FAIL;
  }
  *bytes_read = static_cast<ULONG>(request.transferred());
  // A read cut short by the end of a stream without a length moves on by
  // what it read.
  position_ += request.IsComplete() ? length : request.transferred();
  return S_OK;
}

// Delivers the end of the stream through the work queue and not by a direct call: the caller of
// this method holds the stream lock, which EndRead needs when it is called from the callback. The
// read result carries a null request, so EndRead has nothing to remove or delete.
void NetworkByteStream::CompleteEmptyRead(IMFAsyncCallback* callback,
                                          IUnknown* state) {
  ComPtr<IMFAsyncResult> async_result;
  // The async result keeps the read result alive from here on.
  HRESULT hr = library_->MFCreateAsyncResult(
      com::Adopt(new ReadResult(0, nullptr)).Get(), callback, state,
      async_result.GetAddressOf());
  if (FAILED(hr)) {
    NPM_LOG_ERROR(
        "byte stream BeginRead at the end: MFCreateAsyncResult failed "
        "(hr=0x%08x)",
        static_cast<unsigned>(hr));
    return;
  }
  hr = library_->MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD,
                                 async_result.Get());
  if (FAILED(hr)) {
    NPM_LOG_ERROR(
        "byte stream BeginRead at the end: MFPutWorkItemEx failed "
        "(hr=0x%08x)",
        static_cast<unsigned>(hr));
  }
}

// Starts a read whose outcome arrives through the callback, which is expected to call EndRead. The
// lock is held only while the request is handed over, not until the bytes arrive, so several reads
// can be pending at once.
HRESULT STDMETHODCALLTYPE
NetworkByteStream::BeginRead(BYTE* buffer,
                             ULONG size,
                             IMFAsyncCallback* callback,
                             IUnknown* state) {
  if (!callback)
    return E_POINTER;
  base::AutoLock held(stream_lock_);
  int32_t length = 0;
  // A detached stream is treated as being at its end, unlike in Read, which fails. The callback is
  // still queued, so a caller waiting for it is not left hanging by the teardown.
  const Clamp clamp =
      network_source_ ? ClampLocked(size, &length) : Clamp::kNothingLeft;
  if (clamp == Clamp::kBadPosition) {
    NPM_LOG_ERROR(
        "byte stream BeginRead: position %lld is before the start "
        "(hr=0x%08x)",
        static_cast<long long>(position_), static_cast<unsigned>(E_INVALIDARG));
    return E_INVALIDARG;
  }
  if (clamp == Clamp::kNothingLeft) {
    // The caller sees a read of 0 bytes: its end-of-stream signal.
    CompleteEmptyRead(callback, state);
    return S_OK;
  }
  if (!buffer && length > 0)
    return E_POINTER;
  // Allocated on the heap because it outlives this call. Exactly one side deletes it: the source
  // when it cancels a request without a queued completion, EndRead after the callback, or the
  // failure path below.
  MfReadRequest* request =
      new MfReadRequest(position_, length, buffer, /*synchronous=*/false, state,
                        callback, library_);
  const int32_t result = network_source_.load()->BeginRead(request);
  if (result == NetworkSource::kReadOk) {
    // The position moves by the whole length now, not when the bytes arrive, so the next BeginRead
    // asks for the following range: two reads of 4096 from 0 cover offsets 0 and 4096. EndRead
    // does not adjust it. The request itself is not touched after acceptance, since a flush from
    // Close needs no stream lock and may already have destroyed it.
    position_ += length;
    return S_OK;
  }
  if (result == NetworkSource::kReadCancelled) {
    NPM_LOG(kInfo,
            "byte stream BeginRead: %d bytes at %lld cancelled (hr=0x%08x)",
            length, static_cast<long long>(position_),
            static_cast<unsigned>(E_FAIL));
  } else {
    NPM_LOG_ERROR(
        "byte stream BeginRead: %d bytes at %lld: the network source has "
        "ended (hr=0x%08x)",
        length, static_cast<long long>(position_),
        static_cast<unsigned>(E_FAIL));
  }
  // Not accepted (ended or cancelled): the callback still runs once, and
  // its EndRead collects the request. If it could not be queued, nothing
  // will.
  request->OnReadComplete();
  // The flag can still be read after the callback was queued, because the EndRead that deletes the
  // request has to wait for the stream lock held here.
  if (!request->completion_queued())
    delete request;
  // The position was not advanced, so a later read starts from the same byte.
  return E_FAIL;
}

// Finishes an asynchronous read: takes the read result out of the async result, frees the request
// behind it and reports the count. It also works after Detach, which leaves completed requests for
// this method to delete.
HRESULT STDMETHODCALLTYPE NetworkByteStream::EndRead(IMFAsyncResult* result,
                                                     ULONG* bytes_read) {
  if (!result || !bytes_read)
    return E_POINTER;
  base::AutoLock held(stream_lock_);
  ComPtr<ReadResult> read_result;
  HRESULT hr;
  {
    ComPtr<IUnknown> object;
    hr = result->GetObject(object.GetAddressOf());
    // A result can report success and yet carry no object; turning that into a failure protects
    // the QueryInterface call below from a null pointer.
    if (SUCCEEDED(hr) && !object)
      hr = E_FAIL;
    if (FAILED(hr)) {
      NPM_LOG_ERROR(
          "byte stream EndRead: the result holds no object "
          "(hr=0x%08x)",
          static_cast<unsigned>(hr));
      return hr;
    }
    // The private interface ID serves as a type check: an object that is not a ReadResult does not
    // answer to it, and the call fails before anything is cast to the wrong type.
    hr = object->QueryInterface(
        IID_MfReadResult,
        reinterpret_cast<void**>(read_result.ReleaseAndGetAddressOf()));
  }
  if (SUCCEEDED(hr) && !read_result)
    hr = E_FAIL;
  if (FAILED(hr)) {
    NPM_LOG_ERROR(
        "byte stream EndRead: not a result of this stream "
        "(hr=0x%08x)",
        static_cast<unsigned>(hr));
    return hr;
  }
  // The request is null for a read completed at the end of the stream.
  if (MfReadRequest* request = read_result->GetRequest()) {
    // Has to come before the delete, or the source could keep a pointer to freed memory. After
    // Detach there is no list to remove it from.
    if (network_source_)
      network_source_.load()->RemoveRequest(request);
    delete request;
    // Clears the pointer to the deleted request, so a second EndRead with the same result does not
    // free it again.
    read_result->ClearRequest();
  }
  // Starts at 0 so that a failing GetBytesRead that stores nothing does not hand the caller an
  // undefined count.
  int32_t count = 0;
  hr = read_result->GetBytesRead(&count);
  *bytes_read = static_cast<ULONG>(count);
  return hr;
}

HRESULT STDMETHODCALLTYPE NetworkByteStream::Write(const BYTE* buffer,
                                                   ULONG size,
                                                   ULONG* written) {
  return E_NOTIMPL;
}

HRESULT STDMETHODCALLTYPE
NetworkByteStream::BeginWrite(const BYTE* buffer,
                              ULONG size,
                              IMFAsyncCallback* callback,
                              IUnknown* state) {
  return E_NOTIMPL;
}

// BeginWrite never queues a callback, so no result of this stream can belong here.
HRESULT STDMETHODCALLTYPE NetworkByteStream::EndWrite(IMFAsyncResult* result,
                                                      ULONG* written) {
  return E_NOTIMPL;
}

// Moves the position without checking it against either end. From position 10, msoCurrent with -30
// gives -20 and S_OK; it is the next read that answers E_INVALIDARG. An unknown origin returns
// before anything has changed.
HRESULT STDMETHODCALLTYPE
NetworkByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin,
                        LONGLONG offset,
                        DWORD flags,
                        QWORD* position) {
  base::AutoLock held(stream_lock_);
  switch (origin) {
    case msoBegin:
      position_ = offset;
      break;
    case msoCurrent:
      position_ += offset;
      break;
    default:
      return E_INVALIDARG;
  }
  // The reads of this stream that can be pending here are asynchronous ones, as a synchronous Read
  // would still hold the lock. Queued requests are dropped without a callback.
  if ((flags & MFBYTESTREAM_SEEK_FLAG_CANCEL_PENDING_IO) && network_source_)
    network_source_.load()->Flush();
  if (position)
    *position = static_cast<QWORD>(position_);
  return S_OK;
}

// Concerns written data, of which a read-only stream has none. It must not be confused with the
// source's Flush, which cancels reads.
HRESULT STDMETHODCALLTYPE NetworkByteStream::Flush() {
  return S_OK;
}

// Without the stream lock: a synchronous read holds it while it waits, and
// this flush is what wakes it.
HRESULT STDMETHODCALLTYPE NetworkByteStream::Close() {
  // One load serves both the test and the call, since Detach may store null from another thread
  // between two separate loads. The pointer is left set; only Detach clears it.
  if (NetworkSource* source = network_source_.load())
    source->Flush();
  return S_OK;
}

// IMFAttributes: the inner store, or E_FAIL without one.
#define FORWARD_TO_STORE(call) \
  if (!attributes_)            \
    return E_FAIL;             \
  return attributes_->call

// The macro ends in a return, so it has to be the last statement of each method. These methods
// take no stream lock and do not involve the source, so they go on answering after Detach and
// while a Read is waiting.
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetItem(REFGUID key,
                                                     PROPVARIANT* value) {
  FORWARD_TO_STORE(GetItem(key, value));
}
HRESULT STDMETHODCALLTYPE
NetworkByteStream::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) {
  FORWARD_TO_STORE(GetItemType(key, type));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::CompareItem(REFGUID key,
                                                         REFPROPVARIANT value,
                                                         BOOL* result) {
  FORWARD_TO_STORE(CompareItem(key, value, result));
}
HRESULT STDMETHODCALLTYPE
NetworkByteStream::Compare(IMFAttributes* theirs,
                           MF_ATTRIBUTES_MATCH_TYPE match_type,
                           BOOL* result) {
  FORWARD_TO_STORE(Compare(theirs, match_type, result));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetUINT32(REFGUID key,
                                                       UINT32* value) {
  FORWARD_TO_STORE(GetUINT32(key, value));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetUINT64(REFGUID key,
                                                       UINT64* value) {
  FORWARD_TO_STORE(GetUINT64(key, value));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetDouble(REFGUID key,
                                                       double* value) {
  FORWARD_TO_STORE(GetDouble(key, value));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetGUID(REFGUID key, GUID* value) {
  FORWARD_TO_STORE(GetGUID(key, value));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetStringLength(REFGUID key,
                                                             UINT32* length) {
  FORWARD_TO_STORE(GetStringLength(key, length));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetString(REFGUID key,
                                                       LPWSTR value,
                                                       UINT32 buffer_size,
                                                       UINT32* length) {
  FORWARD_TO_STORE(GetString(key, value, buffer_size, length));
}
// The string is allocated by the store and passed through as it is, so freeing it is up to the
// caller; the same holds for GetAllocatedBlob.
HRESULT STDMETHODCALLTYPE
NetworkByteStream::GetAllocatedString(REFGUID key,
                                      LPWSTR* value,
                                      UINT32* length) {
  FORWARD_TO_STORE(GetAllocatedString(key, value, length));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetBlobSize(REFGUID key,
                                                         UINT32* size) {
  FORWARD_TO_STORE(GetBlobSize(key, size));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetBlob(REFGUID key,
                                                     UINT8* buffer,
                                                     UINT32 buffer_size,
                                                     UINT32* size) {
  FORWARD_TO_STORE(GetBlob(key, buffer, buffer_size, size));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetAllocatedBlob(REFGUID key,
                                                              UINT8** buffer,
                                                              UINT32* size) {
  FORWARD_TO_STORE(GetAllocatedBlob(key, buffer, size));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetUnknown(REFGUID key,
                                                        REFIID iid,
                                                        LPVOID* out) {
  FORWARD_TO_STORE(GetUnknown(key, iid, out));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::SetItem(REFGUID key,
                                                     REFPROPVARIANT value) {
  FORWARD_TO_STORE(SetItem(key, value));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::DeleteItem(REFGUID key) {
  FORWARD_TO_STORE(DeleteItem(key));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::DeleteAllItems() {
  FORWARD_TO_STORE(DeleteAllItems());
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::SetUINT32(REFGUID key,
                                                       UINT32 value) {
  FORWARD_TO_STORE(SetUINT32(key, value));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::SetUINT64(REFGUID key,
                                                       UINT64 value) {
  FORWARD_TO_STORE(SetUINT64(key, value));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::SetDouble(REFGUID key,
                                                       double value) {
  FORWARD_TO_STORE(SetDouble(key, value));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::SetGUID(REFGUID key,
                                                     REFGUID value) {
  FORWARD_TO_STORE(SetGUID(key, value));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::SetString(REFGUID key,
                                                       LPCWSTR value) {
  FORWARD_TO_STORE(SetString(key, value));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::SetBlob(REFGUID key,
                                                     const UINT8* buffer,
                                                     UINT32 size) {
  FORWARD_TO_STORE(SetBlob(key, buffer, size));
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::SetUnknown(REFGUID key,
                                                        IUnknown* value) {
  FORWARD_TO_STORE(SetUnknown(key, value));
}
// Locks the inner store only, not stream_lock_, so reads and seeks carry on. Each successful call
// needs a matching UnlockStore.
HRESULT STDMETHODCALLTYPE NetworkByteStream::LockStore() {
  FORWARD_TO_STORE(LockStore());
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::UnlockStore() {
  FORWARD_TO_STORE(UnlockStore());
}
HRESULT STDMETHODCALLTYPE NetworkByteStream::GetCount(UINT32* count) {
  FORWARD_TO_STORE(GetCount(count));
}
// An index taken from GetCount is reliable only while nobody changes the store; LockStore around
// both calls keeps other threads out.
HRESULT STDMETHODCALLTYPE
NetworkByteStream::GetItemByIndex(UINT32 index, GUID* key, PROPVARIANT* value) {
  FORWARD_TO_STORE(GetItemByIndex(index, key, value));
}
// Copies the attributes alone; the position and the link to the source stay with this stream.
HRESULT STDMETHODCALLTYPE
NetworkByteStream::CopyAllItems(IMFAttributes* destination) {
  FORWARD_TO_STORE(CopyAllItems(destination));
}

#undef FORWARD_TO_STORE

}  // namespace media_plugin
