/*
 * Stores one stretch of the resource in a temporary file that Windows deletes when its handle
 * closes. Writes are clipped to the stretch, put in the file at their distance from the start, and
 * recorded in present_, which alone decides what can be read back. The extent and the limit
 * together shape the window by which the owning cache routes writes here. Reads and byte counts
 * share the scratch vector pieces_, so even the const count must not run alongside another call.
 */
#include "npapi/media/byte_cache_block.h"

#include <algorithm>

#include "npapi/media/read_request.h"

namespace media_plugin {

namespace {

// GetTempFileNameW with a zero number creates an empty file to reserve a unique name;
// CREATE_ALWAYS then reopens that same file with delete-on-close.
HANDLE CreateBackingFile() {
  WCHAR directory[MAX_PATH];
  const DWORD directory_length = GetTempPathW(MAX_PATH, directory);
  if (directory_length == 0 || directory_length >= MAX_PATH)
    return INVALID_HANDLE_VALUE;
  WCHAR name[MAX_PATH];
  if (GetTempFileNameW(directory, L"", 0, name) == 0)
    return INVALID_HANDLE_VALUE;
  WCHAR long_name[MAX_PATH];
  const DWORD long_length = GetLongPathNameW(name, long_name, MAX_PATH);
  const WCHAR* path =
      (long_length == 0 || long_length >= MAX_PATH) ? name : long_name;
  return CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE,
                     nullptr);
}

OVERLAPPED OverlappedAt(int64_t file_position) {
  OVERLAPPED overlapped = {};
  const uint64_t position = static_cast<uint64_t>(file_position);
  overlapped.Offset = static_cast<DWORD>(position);
  overlapped.OffsetHigh = static_cast<DWORD>(position >> 32);
  return overlapped;
}

}  // namespace

ByteCacheBlock::ByteCacheBlock(int64_t start)
    : file_(CreateBackingFile()), extent_(start, 0) {}

ByteCacheBlock::~ByteCacheBlock() {
  present_.Clear();
  if (file_ != INVALID_HANDLE_VALUE)
    CloseHandle(file_);
}

ByteRange ByteCacheBlock::Window() const {
  // No resource reaches 2^31 bytes: a window past that would not fit a
  // 32-bit length, and wrapped it would hide the block's data.
  int64_t end = std::min(extent_.End() + kWindowSlack, kMaxResourceEnd);
  if (limit_ != 0)
    end = std::min(end, limit_);
  // With start 1000, data up to 1500 and limit 2000, the slack is cut at 2000 and the window is
  // 1000 bytes long.
  return ByteRange(start(), LengthBetween(start(), end));
}

void ByteCacheBlock::SetLimit(int64_t x) {
  // A limit of 0 would read as "no limit" and undo an earlier one.
  if (x <= 0 || start() > x)
    return;
  limit_ = limit_ == 0 ? x : std::min(limit_, x);
}

void ByteCacheBlock::Write(const ByteRange& range, const uint8_t* data) {
  int64_t relative = range.offset - start();
  if (relative < 0) {
    // The head of the data lies before this block.
    data += -relative;
    relative = 0;
  }
  int64_t end = range.End();
  if (limit_ != 0)
    end = std::min(end, limit_);
  // For start 100, limit 150 and a range of 100 bytes at 90, data skips 10 bytes, end drops from
  // 190 to 150, and n is 50.
  const int64_t n = end - start() - relative;
  if (n <= 0)
    return;
  const int32_t written = WriteAt(relative, data, static_cast<int32_t>(n));
  // A failed write stores nothing, so it must not count as present.
  if (written > 0)
    present_.Insert(ByteRange(start() + relative, written));
  if (end > extent_.End())
    extent_ = extent_.WithMinLength(LengthBetween(start(), end));
}

void ByteCacheBlock::Read(ReadRequest* request) {
  present_.Split(request->range(), &pieces_, nullptr);
  if (pieces_.empty())
    return;
  // Only the first piece is copied, placed by its distance from the request's start;
  // ByteCache::Read calls this once the range is known to be fully present.
  const ByteRange& piece = pieces_.front();
  const int32_t got =
      ReadAt(piece.offset - start(),
             request->buffer() + (piece.offset - request->range().offset),
             piece.length);
  // A failed read adds nothing: the request stays incomplete.
  if (got > 0)
    request->AddTransferred(got);
}

int64_t ByteCacheBlock::PresentBytesIn(const ByteRange& range) const {
  if (!extent_.Overlaps(range))
    return 0;
  present_.Split(range, &pieces_, nullptr);
  int64_t total = 0;
  for (const ByteRange& piece : pieces_)
    total += piece.length;
  return total;
}

int64_t ByteCacheBlock::FirstMissing(int64_t position) const {
  int64_t gap_start = 0;
  int32_t gap_length = 0;
  present_.FindGap(position, &gap_start, &gap_length);
  // A position that is itself absent comes back unchanged; one inside a present range yields that
  // range's end.
  return gap_start;
}

Coverage ByteCacheBlock::Classify(const ByteRange& range) const {
  return present_.Classify(range);
}

int32_t ByteCacheBlock::WriteAt(int64_t file_position,
                                const uint8_t* data,
                                int32_t n) {
  if (file_ == INVALID_HANDLE_VALUE)
    return -1;
  // The handle is not opened for overlapped I/O, so the call finishes before returning and the
  // structure merely supplies the file position.
  OVERLAPPED overlapped = OverlappedAt(file_position);
  DWORD written = 0;
  if (!WriteFile(file_, data, static_cast<DWORD>(n), &written, &overlapped))
    return -1;
  return static_cast<int32_t>(written);
}

int32_t ByteCacheBlock::ReadAt(int64_t file_position,
                               uint8_t* data,
                               int32_t n) {
  if (file_ == INVALID_HANDLE_VALUE)
    return -1;
  OVERLAPPED overlapped = OverlappedAt(file_position);
  DWORD got = 0;
  if (!ReadFile(file_, data, static_cast<DWORD>(n), &got, &overlapped))
    return GetLastError() == ERROR_HANDLE_EOF ? 0 : -1;
  return static_cast<int32_t>(got);
}

}  // namespace media_plugin
