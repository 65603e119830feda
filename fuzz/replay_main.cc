// Replay driver for the fuzz targets in builds without libFuzzer: runs
// LLVMFuzzerTestOneInput over every file named on the command line (a
// directory stands for the files in it, recursively), then over a fixed
// number of pseudo-random inputs, so that every ordinary sanitizer build
// keeps the targets and their checks alive.
//
//   fuzz_<name> [--random=N] [--seed=S] [--max-len=L] [path...]
//
// Half of the generated inputs are pure noise; the other half are mutations
// of the corpus files (byte flips, truncations, splices), which get past the
// first checks of structured formats. The same seed gives the same inputs.
#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Optional, as with libFuzzer.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc,
                                                          char*** argv);

namespace {

// SplitMix64: small, fast, and the same on every platform.
class Random {
 public:
  explicit Random(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform enough in [0, n) for n > 0.
  size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

 private:
  uint64_t state_;
};

using Input = std::vector<uint8_t>;

bool ReadWholeFile(const std::filesystem::path& path, Input* out) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return false;
  out->assign(std::istreambuf_iterator<char>(file),
              std::istreambuf_iterator<char>());
  return !file.bad();
}

bool CollectFiles(const std::string& arg,
                  std::vector<std::filesystem::path>* out) {
  std::error_code error;
  const std::filesystem::path path(arg);
  if (std::filesystem::is_directory(path, error)) {
    std::vector<std::filesystem::path> found;
    for (auto it = std::filesystem::recursive_directory_iterator(path, error);
         !error && it != std::filesystem::recursive_directory_iterator();
         it.increment(error)) {
      if (it->is_regular_file(error))
        found.push_back(it->path());
    }
    if (error)
      return false;
    // Directory order is arbitrary; replay in a stable one.
    std::sort(found.begin(), found.end());
    out->insert(out->end(), found.begin(), found.end());
    return true;
  }
  if (std::filesystem::is_regular_file(path, error)) {
    out->push_back(path);
    return true;
  }
  return false;
}

Input Mutate(const Input& base,
             const std::vector<Input>& corpus,
             size_t max_len,
             Random* random) {
  Input out = base;
  const size_t edits = 1 + random->Below(8);
  for (size_t i = 0; i < edits; ++i) {
    switch (random->Below(6)) {
      case 0:  // flip bits of one byte
        if (!out.empty())
          out[random->Below(out.size())] ^=
              static_cast<uint8_t>(1u << random->Below(8));
        break;
      case 1:  // set one byte to an interesting value
        if (!out.empty()) {
          static const uint8_t kValues[] = {0x00, 0x01, 0x7F, 0x80, 0xFF};
          out[random->Below(out.size())] = kValues[random->Below(5)];
        }
        break;
      case 2:  // truncate
        if (!out.empty())
          out.resize(random->Below(out.size() + 1));
        break;
      case 3:  // overwrite a run with noise
        if (!out.empty()) {
          const size_t at = random->Below(out.size());
          const size_t n = std::min(out.size() - at, 1 + random->Below(16));
          for (size_t j = 0; j < n; ++j)
            out[at + j] = static_cast<uint8_t>(random->Next());
        }
        break;
      case 4: {  // splice in a piece of another input
        const Input& other = corpus[random->Below(corpus.size())];
        if (other.empty())
          break;
        const size_t from = random->Below(other.size());
        const size_t n = std::min(other.size() - from, 1 + random->Below(64));
        const size_t at = random->Below(out.size() + 1);
        out.insert(out.begin() + static_cast<ptrdiff_t>(at),
                   other.begin() + static_cast<ptrdiff_t>(from),
                   other.begin() + static_cast<ptrdiff_t>(from + n));
        break;
      }
      case 5: {  // duplicate a run in place
        if (out.empty())
          break;
        const size_t from = random->Below(out.size());
        const size_t n = std::min(out.size() - from, 1 + random->Below(32));
        const Input piece(out.begin() + static_cast<ptrdiff_t>(from),
                          out.begin() + static_cast<ptrdiff_t>(from + n));
        out.insert(out.begin() + static_cast<ptrdiff_t>(from), piece.begin(),
                   piece.end());
        break;
      }
    }
  }
  if (out.size() > max_len)
    out.resize(max_len);
  return out;
}

bool ParseNumber(std::string_view text, uint64_t* out) {
  if (text.empty())
    return false;
  char* end = nullptr;
  const std::string copy(text);
  *out = strtoull(copy.c_str(), &end, 10);
  return end && *end == '\0';
}

// The input being run, saved by the abort handler so that a failure on a
// generated input can be reproduced: `fuzz_<name> replay-failure-input`.
const Input* g_current = nullptr;
constexpr char kFailureFile[] = "replay-failure-input";

void SaveCurrentInput(int signal_number) {
  if (g_current) {
    const int fd = open(kFailureFile, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      size_t done = 0;
      while (done < g_current->size()) {
        const ssize_t n =
            write(fd, g_current->data() + done, g_current->size() - done);
        if (n <= 0)
          break;
        done += static_cast<size_t>(n);
      }
      close(fd);
      static const char kMessage[] =
          "replay: failing input saved as replay-failure-input\n";
      [[maybe_unused]] ssize_t ignored =
          write(STDERR_FILENO, kMessage, sizeof(kMessage) - 1);
    }
  }
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void Run(const Input& input) {
  // An exact-size heap copy, so reading one byte too far is caught.
  uint8_t* copy =
      static_cast<uint8_t*>(malloc(input.empty() ? 1 : input.size()));
  if (!input.empty())
    memcpy(copy, input.data(), input.size());
  g_current = &input;
  LLVMFuzzerTestOneInput(copy, input.size());
  g_current = nullptr;
  free(copy);
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize)
    LLVMFuzzerInitialize(&argc, &argv);
  signal(SIGABRT, SaveCurrentInput);
  signal(SIGSEGV, SaveCurrentInput);

  uint64_t random_count = 0;
  uint64_t seed = 1;
  uint64_t max_len = 4096;
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg(argv[i]);
    bool ok = true;
    if (arg.starts_with("--random="))
      ok = ParseNumber(arg.substr(9), &random_count);
    else if (arg.starts_with("--seed="))
      ok = ParseNumber(arg.substr(7), &seed);
    else if (arg.starts_with("--max-len="))
      ok = ParseNumber(arg.substr(10), &max_len) && max_len > 0;
    else
      ok = CollectFiles(std::string(arg), &files);
    if (!ok) {
      fprintf(stderr, "%s: bad argument or unreadable path: %s\n", argv[0],
              argv[i]);
      return 2;
    }
  }

  std::vector<Input> corpus;
  for (const auto& path : files) {
    Input input;
    if (!ReadWholeFile(path, &input)) {
      fprintf(stderr, "%s: cannot read %s\n", argv[0], path.c_str());
      return 2;
    }
    Run(input);
    corpus.push_back(std::move(input));
  }

  Random random(seed);
  for (uint64_t i = 0; i < random_count; ++i) {
    Input input;
    if (corpus.empty() || i % 2 == 0) {
      input.resize(random.Below(static_cast<size_t>(max_len) + 1));
      for (uint8_t& byte : input)
        byte = static_cast<uint8_t>(random.Next());
    } else {
      input = Mutate(corpus[random.Below(corpus.size())], corpus,
                     static_cast<size_t>(max_len), &random);
    }
    Run(input);
  }
  printf("%s: %zu corpus files, %llu generated inputs: no failure\n", argv[0],
         corpus.size(), static_cast<unsigned long long>(random_count));
  return 0;
}
