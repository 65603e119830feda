#include "npapi/media/byte_cache.h"

#include <algorithm>

#include "npapi/media/read_request.h"

namespace media_plugin {

ByteCache::ByteCache() = default;

// Each block closes its file, which removes it.
ByteCache::~ByteCache() = default;

void ByteCache::SetTotalLength(int64_t length) {
  if (total_length_ != 0 || length <= 0 || length > kMaxResourceEnd)
    return;
  total_length_ = length;
  for (auto& block : blocks_)
    block->SetLimit(length);
}

void ByteCache::Write(const ByteRange& range, const uint8_t* data) {
  // An empty write stores nothing; as a block of its own it could cut an
  // existing block's window down to nothing.
  if (!range.IsValidResourceRange() || range.length == 0 || !data)
    return;

  // A write that meets no window starts a block of its own. So does one that
  // begins before the first block whose window it meets: no window covers
  // its head, which would otherwise be dropped.
  bool needs_block = true;
  for (const auto& block : blocks_) {
    if (block->Window().Overlaps(range)) {
      needs_block = block->start() > range.offset;
      break;
    }
  }
  if (needs_block)
    AddBlock(range);

  // Each block whose window meets the range takes its own part.
  for (auto& block : blocks_) {
    if (block->Window().Overlaps(range))
      block->Write(range, data);
  }
}

void ByteCache::AddBlock(const ByteRange& range) {
  int64_t boundary = total_length_;
  for (const auto& block : blocks_) {
    if (block->start() >= range.offset)
      boundary =
          boundary == 0 ? block->start() : std::min(boundary, block->start());
  }
  // At or past the announced end (or at the start of a block that can take
  // nothing more) a new block could hold no byte; do not make a file for it.
  if (boundary != 0 && boundary <= range.offset)
    return;

  for (auto& block : blocks_)
    block->SetLimit(range.offset);
  auto block = std::make_unique<ByteCacheBlock>(range.offset);
  block->SetLimit(boundary);
  auto position = std::find_if(blocks_.begin(), blocks_.end(),
                               [&](const std::unique_ptr<ByteCacheBlock>& b) {
                                 return b->start() >= range.offset;
                               });
  blocks_.insert(position, std::move(block));
}

int32_t ByteCache::Read(ReadRequest* request) {
  const ByteRange& range = request->range();
  if (!range.IsValidResourceRange())
    return kNothingAvailable;

  int32_t result = kNothingAvailable;
  int64_t sum = 0;
  for (const auto& block : blocks_) {
    if (!block->extent().Overlaps(range))
      continue;
    const ByteRange part = range.Intersect(block->Window());
    switch (block->Classify(part)) {
      case kNone:
        return result;
      case kPartial:
        return kPartlyAvailable;
      case kFull:
        sum += part.length;
        result = kPartlyAvailable;
        break;
    }
  }
  if (result == kNothingAvailable)
    return kNothingAvailable;
  if (sum != range.length)
    return kPartlyAvailable;  // A hole between blocks.

  request->ResetTransferred();
  for (const auto& block : blocks_) {
    if (!block->extent().Overlaps(range))
      continue;
    block->Read(request);
    if (request->IsComplete())
      return kFilled;
  }
  return kPartlyAvailable;  // A file read fell short.
}

bool ByteCache::IsFullyPresent(const ByteRange& range) const {
  if (!range.IsValidResourceRange())
    return false;
  ByteRangeSet scratch;
  for (const auto& block : blocks_) {
    const ByteRange window = block->Window();
    if (!window.Overlaps(range))
      continue;
    if (window.ContainsRange(range))
      return block->Classify(range) == kFull;
    scratch.InsertAll(block->present());
  }
  return scratch.ContainsRange(range);
}

int64_t ByteCache::FirstMissing(int32_t position) const {
  int64_t p = position;
  // Data that runs up to the next block's start carries p into that block,
  // whose window begins there.
  for (const auto& block : blocks_) {
    if (block->Window().Contains(p))
      p = block->FirstMissing(p);
  }
  return p == total_length_ ? -1 : p;
}

int64_t ByteCache::PresentBytes() const {
  int64_t total = 0;
  for (const auto& block : blocks_)
    total += block->present().TotalLength();
  return total;
}

int64_t ByteCache::PresentBytesIn(const ByteRange& range) const {
  if (!range.IsValidResourceRange())
    return 0;
  int64_t total = 0;
  for (const auto& block : blocks_) {
    if (block->extent().Overlaps(range))
      total += block->PresentBytesIn(range);
  }
  return total;
}

void ByteCache::CollectPresent(ByteRangeSet* out) const {
  for (const auto& block : blocks_)
    out->InsertAll(block->present());
}

int64_t ByteCache::DataEnd() const {
  return blocks_.empty() ? 0 : blocks_.back()->extent().End();
}

}  // namespace media_plugin
