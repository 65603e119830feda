#include "tests/mf/mf/file_byte_stream.h"

#include <algorithm>

namespace mf_test {
namespace {

DEFINE_GUID(kIidReadDone,
            0x5B1E7C2A,
            0x33D4,
            0x4F0B,
            0x9A,
            0x61,
            0x2E,
            0x7D,
            0x40,
            0x18,
            0xC5,
            0x9F);

// The outcome of one BeginRead, carried by its async result.
class ReadDone final : public com::RefCounted<IUnknown> {
 public:
  ReadDone(HRESULT hr, ULONG bytes) : hr_(hr), bytes_(bytes) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == kIidReadDone)
      return com::QiHit(this, ppv);
    return com::QiMiss(ppv);
  }
  const HRESULT hr_;
  const ULONG bytes_;

 private:
  ~ReadDone() = default;
};

}  // namespace

ComPtr<FileByteStream> FileByteStream::Open(const std::string& path,
                                            Fault fault,
                                            int64_t fault_offset) {
  FILE* file = fopen(path.c_str(), "rb");
  if (!file)
    return {};
  fseek(file, 0, SEEK_END);
  int64_t length = ftell(file);
  return com::Adopt<FileByteStream>(
      new FileByteStream(file, length, fault, fault_offset));
}

FileByteStream::FileByteStream(FILE* file,
                               int64_t length,
                               Fault fault,
                               int64_t offset)
    : file_(file), length_(length), fault_(fault), fault_offset_(offset) {}

FileByteStream::~FileByteStream() {
  fclose(file_);
}

HRESULT FileByteStream::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv)
    return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMFByteStream)
    return com::QiHit(this, ppv);
  return com::QiMiss(ppv);
}

HRESULT FileByteStream::GetCapabilities(DWORD* caps) {
  *caps = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
  return S_OK;
}

HRESULT FileByteStream::GetLength(QWORD* length) {
  *length = static_cast<QWORD>(length_);
  return S_OK;
}

HRESULT FileByteStream::GetCurrentPosition(QWORD* position) {
  base::AutoLock lock(stream_lock_);
  *position = static_cast<QWORD>(position_);
  return S_OK;
}

HRESULT FileByteStream::SetCurrentPosition(QWORD position) {
  base::AutoLock lock(stream_lock_);
  if (position > static_cast<QWORD>(length_))
    return E_INVALIDARG;
  position_ = static_cast<int64_t>(position);
  return S_OK;
}

HRESULT FileByteStream::IsEndOfStream(BOOL* end) {
  base::AutoLock lock(stream_lock_);
  *end = position_ >= length_;
  return S_OK;
}

HRESULT FileByteStream::ReadLocked(BYTE* buffer, ULONG size, ULONG* read) {
  *read = 0;
  int64_t limit = length_;
  if (fault_ != Fault::kNone && position_ + size > fault_offset_) {
    if (fault_ == Fault::kFailAt)
      return E_FAIL;
    limit = std::min(limit, fault_offset_);
  }
  int64_t want =
      std::min<int64_t>(size, std::max<int64_t>(0, limit - position_));
  if (want > 0) {
    fseek(file_, static_cast<long>(position_), SEEK_SET);
    *read =
        static_cast<ULONG>(fread(buffer, 1, static_cast<size_t>(want), file_));
  }
  position_ += *read;
  return S_OK;
}

HRESULT FileByteStream::Read(BYTE* buffer, ULONG size, ULONG* read) {
  base::AutoLock lock(stream_lock_);
  return ReadLocked(buffer, size, read);
}

HRESULT FileByteStream::BeginRead(BYTE* buffer,
                                  ULONG size,
                                  IMFAsyncCallback* callback,
                                  IUnknown* state) {
  if (!buffer || !callback)
    return E_POINTER;
  ULONG read = 0;
  HRESULT hr;
  {
    base::AutoLock lock(stream_lock_);
    ++begin_reads_;
    hr = ReadLocked(buffer, size, &read);
  }
  auto done = com::Adopt<ReadDone>(new ReadDone(hr, read));
  ComPtr<IMFAsyncResult> result;
  HRESULT created = MFCreateAsyncResult(done.Get(), callback, state,
                                        result.ReleaseAndGetAddressOf());
  if (FAILED(created))
    return created;
  return MFPutWorkItemEx(MFASYNC_CALLBACK_QUEUE_STANDARD, result.Get());
}

HRESULT FileByteStream::EndRead(IMFAsyncResult* result, ULONG* read) {
  *read = 0;
  {
    base::AutoLock lock(stream_lock_);
    ++end_reads_;
  }
  ComPtr<IUnknown> object;
  if (FAILED(result->GetObject(object.ReleaseAndGetAddressOf())) || !object)
    return E_INVALIDARG;
  ComPtr<ReadDone> done;
  if (FAILED(object->QueryInterface(
          kIidReadDone,
          reinterpret_cast<void**>(done.ReleaseAndGetAddressOf()))))
    return E_INVALIDARG;
  *read = done->bytes_;
  return done->hr_;
}

HRESULT FileByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin,
                             LONGLONG offset,
                             DWORD,
                             QWORD* position) {
  base::AutoLock lock(stream_lock_);
  int64_t target = origin == msoBegin ? offset : position_ + offset;
  if (target < 0 || target > length_)
    return E_INVALIDARG;
  position_ = target;
  if (position)
    *position = static_cast<QWORD>(position_);
  return S_OK;
}

int FileByteStream::begin_reads() const {
  base::AutoLock lock(stream_lock_);
  return begin_reads_;
}

int FileByteStream::end_reads() const {
  base::AutoLock lock(stream_lock_);
  return end_reads_;
}

}  // namespace mf_test
