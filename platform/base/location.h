// Where a task was posted from: an origin label naming the operation
// ("media_plugin::NetworkSource::RepeatPendingRequests") plus file and line.
#ifndef PLATFORM_BASE_LOCATION_H_
#define PLATFORM_BASE_LOCATION_H_

namespace base {

class Location {
 public:
  constexpr Location() = default;
  constexpr Location(const char* label, const char* file, int line)
      : label_(label), file_(file), line_(line) {}

  constexpr const char* label() const { return label_ ? label_ : ""; }
  constexpr const char* file() const { return file_ ? file_ : ""; }
  constexpr int line() const { return line_; }

 private:
  const char* label_ = nullptr;
  const char* file_ = nullptr;
  int line_ = 0;
};

}  // namespace base

// A Location carrying an explicit origin label.
#define FROM_HERE_WITH_LABEL(label) ::base::Location(label, __FILE__, __LINE__)

#endif  // PLATFORM_BASE_LOCATION_H_
