// A stream over a local file: sequential reads from the start, and the
// ranges of NPN_RequestRead read at their offsets, first come first served
// ahead of the sequential bytes. Only regular files are opened, so a FIFO or
// a device cannot stall or flood the reader.
#ifndef HOST_FILE_STREAM_LOADER_H_
#define HOST_FILE_STREAM_LOADER_H_

#include <string>

#include "host/stream_loader.h"

namespace host {

class ReadOnlyFile;

class FileStreamLoader : public StreamLoader {
 public:
  FileStreamLoader(Params params, std::string path);

 private:
  ~FileStreamLoader() override;
  void Run() override;
  // Reads and queues [offset, offset + length) in pieces. False when the
  // stream must end (stop, or a read error already reported).
  bool Serve(ReadOnlyFile* file,
             int64_t offset,
             int64_t length,
             int64_t file_length);

  const std::string path_;
};

}  // namespace host

#endif  // HOST_FILE_STREAM_LOADER_H_
