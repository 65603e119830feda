// The byte stream Media Foundation reads the resource through: read-only,
// seekable and remote, its bytes served by the instance's NetworkSource.
// Every read becomes a ReadRequest of the source; asynchronous completions
// reach the caller through Media Foundation's standard work queue.
#ifndef NPAPI_MEDIA_WMF_NETWORK_BYTE_STREAM_H_
#define NPAPI_MEDIA_WMF_NETWORK_BYTE_STREAM_H_

#include <stdint.h>

#include <atomic>

#include "platform/base/lock.h"
#include "platform/base/thread_annotations.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace media_plugin {

class MfLibrary;
class NetworkSource;

// Lock order: byte stream lock, then the network source's lock. The lock is
// held while a synchronous Read waits in the source.
class NetworkByteStream final
    : public com::PluginRefCounted<IMFByteStream, IMFAttributes> {
 public:
  // The creator holds the first reference.
  NetworkByteStream(NetworkSource* source, MfLibrary* library);

  // Forgets the network source: reads fail or report the end from now on.
  void Detach() LOCKS_EXCLUDED(stream_lock_);

  // IUnknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;

  // IMFByteStream.
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* capabilities) override
      LOCKS_EXCLUDED(stream_lock_);
  HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) override
      LOCKS_EXCLUDED(stream_lock_);
  HRESULT STDMETHODCALLTYPE SetLength(QWORD length) override;
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) override
      LOCKS_EXCLUDED(stream_lock_);
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override
      LOCKS_EXCLUDED(stream_lock_);
  HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* end_of_stream) override
      LOCKS_EXCLUDED(stream_lock_);
  HRESULT STDMETHODCALLTYPE Read(BYTE* buffer,
                                 ULONG size,
                                 ULONG* bytes_read) override
      LOCKS_EXCLUDED(stream_lock_);
  HRESULT STDMETHODCALLTYPE BeginRead(BYTE* buffer,
                                      ULONG size,
                                      IMFAsyncCallback* callback,
                                      IUnknown* state) override
      LOCKS_EXCLUDED(stream_lock_);
  HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* result,
                                    ULONG* bytes_read) override
      LOCKS_EXCLUDED(stream_lock_);
  HRESULT STDMETHODCALLTYPE Write(const BYTE* buffer,
                                  ULONG size,
                                  ULONG* written) override;
  HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE* buffer,
                                       ULONG size,
                                       IMFAsyncCallback* callback,
                                       IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult* result,
                                     ULONG* written) override;
  HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin,
                                 LONGLONG offset,
                                 DWORD flags,
                                 QWORD* position) override
      LOCKS_EXCLUDED(stream_lock_);
  HRESULT STDMETHODCALLTYPE Flush() override;
  HRESULT STDMETHODCALLTYPE Close() override;

  // IMFAttributes: each forwards to the inner attribute store.
  HRESULT STDMETHODCALLTYPE GetItem(REFGUID key, PROPVARIANT* value) override;
  HRESULT STDMETHODCALLTYPE GetItemType(REFGUID key,
                                        MF_ATTRIBUTE_TYPE* type) override;
  HRESULT STDMETHODCALLTYPE CompareItem(REFGUID key,
                                        REFPROPVARIANT value,
                                        BOOL* result) override;
  HRESULT STDMETHODCALLTYPE Compare(IMFAttributes* theirs,
                                    MF_ATTRIBUTES_MATCH_TYPE match_type,
                                    BOOL* result) override;
  HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID key, UINT32* value) override;
  HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID key, UINT64* value) override;
  HRESULT STDMETHODCALLTYPE GetDouble(REFGUID key, double* value) override;
  HRESULT STDMETHODCALLTYPE GetGUID(REFGUID key, GUID* value) override;
  HRESULT STDMETHODCALLTYPE GetStringLength(REFGUID key,
                                            UINT32* length) override;
  HRESULT STDMETHODCALLTYPE GetString(REFGUID key,
                                      LPWSTR value,
                                      UINT32 buffer_size,
                                      UINT32* length) override;
  HRESULT STDMETHODCALLTYPE GetAllocatedString(REFGUID key,
                                               LPWSTR* value,
                                               UINT32* length) override;
  HRESULT STDMETHODCALLTYPE GetBlobSize(REFGUID key, UINT32* size) override;
  HRESULT STDMETHODCALLTYPE GetBlob(REFGUID key,
                                    UINT8* buffer,
                                    UINT32 buffer_size,
                                    UINT32* size) override;
  HRESULT STDMETHODCALLTYPE GetAllocatedBlob(REFGUID key,
                                             UINT8** buffer,
                                             UINT32* size) override;
  HRESULT STDMETHODCALLTYPE GetUnknown(REFGUID key,
                                       REFIID iid,
                                       LPVOID* out) override;
  HRESULT STDMETHODCALLTYPE SetItem(REFGUID key, REFPROPVARIANT value) override;
  HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID key) override;
  HRESULT STDMETHODCALLTYPE DeleteAllItems() override;
  HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID key, UINT32 value) override;
  HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID key, UINT64 value) override;
  HRESULT STDMETHODCALLTYPE SetDouble(REFGUID key, double value) override;
  HRESULT STDMETHODCALLTYPE SetGUID(REFGUID key, REFGUID value) override;
  HRESULT STDMETHODCALLTYPE SetString(REFGUID key, LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE SetBlob(REFGUID key,
                                    const UINT8* buffer,
                                    UINT32 size) override;
  HRESULT STDMETHODCALLTYPE SetUnknown(REFGUID key, IUnknown* value) override;
  HRESULT STDMETHODCALLTYPE LockStore() override;
  HRESULT STDMETHODCALLTYPE UnlockStore() override;
  HRESULT STDMETHODCALLTYPE GetCount(UINT32* count) override;
  HRESULT STDMETHODCALLTYPE GetItemByIndex(UINT32 index,
                                           GUID* key,
                                           PROPVARIANT* value) override;
  HRESULT STDMETHODCALLTYPE CopyAllItems(IMFAttributes* destination) override;

 private:
  // What clamping a read at the current position leaves.
  enum class Clamp { kRead, kNothingLeft, kBadPosition };

  ~NetworkByteStream() override;

  Clamp ClampLocked(ULONG requested, int32_t* size)
      EXCLUSIVE_LOCKS_REQUIRED(stream_lock_);
  // Completes a read of 0 bytes through the work queue.
  void CompleteEmptyRead(IMFAsyncCallback* callback, IUnknown* state);

  base::Lock stream_lock_;
  // Not owned; null once detached. Atomic so that Close can reach it while a
  // synchronous read holds the stream lock; written only under the lock.
  std::atomic<NetworkSource*> network_source_;
  int64_t position_ GUARDED_BY(stream_lock_) = 0;
  MfLibrary* const library_;  // not owned
  // Written only by the constructor.
  Microsoft::WRL::ComPtr<IMFAttributes> attributes_;
};

}  // namespace media_plugin

#endif  // NPAPI_MEDIA_WMF_NETWORK_BYTE_STREAM_H_
