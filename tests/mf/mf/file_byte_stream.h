// A test IMFByteStream over a file: reads complete on the standard work
// queue, and the stream can be made to end or to fail at a byte offset
// while still reporting the file's full length, the way a broken network
// transfer looks to a media source.
#ifndef TESTS_MF_MF_FILE_BYTE_STREAM_H_
#define TESTS_MF_MF_FILE_BYTE_STREAM_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/base/lock.h"
#include "platform/com/com_ptr.h"
#include "platform/mf/mf.h"

namespace mf_test {

using Microsoft::WRL::ComPtr;

class FileByteStream final : public com::RefCounted<IMFByteStream> {
 public:
  enum class Fault { kNone, kEndAt, kFailAt };

  // Null when the file cannot be opened.
  static ComPtr<FileByteStream> Open(const std::string& path,
                                     Fault fault = Fault::kNone,
                                     int64_t fault_offset = 0);

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD* caps) override;
  HRESULT STDMETHODCALLTYPE GetLength(QWORD* length) override;
  HRESULT STDMETHODCALLTYPE SetLength(QWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD* position) override;
  HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override;
  HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL* end) override;
  HRESULT STDMETHODCALLTYPE Read(BYTE* buffer,
                                 ULONG size,
                                 ULONG* read) override;
  HRESULT STDMETHODCALLTYPE BeginRead(BYTE* buffer,
                                      ULONG size,
                                      IMFAsyncCallback* callback,
                                      IUnknown* state) override;
  HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult* result,
                                    ULONG* read) override;
  HRESULT STDMETHODCALLTYPE Write(const BYTE*, ULONG, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE*,
                                       ULONG,
                                       IMFAsyncCallback*,
                                       IUnknown*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult*, ULONG*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin,
                                 LONGLONG offset,
                                 DWORD flags,
                                 QWORD* position) override;
  HRESULT STDMETHODCALLTYPE Flush() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override { return S_OK; }

  int begin_reads() const;
  int end_reads() const;

 private:
  FileByteStream(FILE* file, int64_t length, Fault fault, int64_t offset);
  ~FileByteStream();
  // Reads at position_ and advances it. Needs stream_lock_.
  HRESULT ReadLocked(BYTE* buffer, ULONG size, ULONG* read);

  FILE* const file_;
  const int64_t length_;
  const Fault fault_;
  const int64_t fault_offset_;
  mutable base::Lock stream_lock_;
  int64_t position_ = 0;
  int begin_reads_ = 0;
  int end_reads_ = 0;
};

}  // namespace mf_test

#endif  // TESTS_MF_MF_FILE_BYTE_STREAM_H_
