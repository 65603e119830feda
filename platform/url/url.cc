/*
 * Parses absolute or relative URL text into a Url and writes a Url back out as text. Parse cleans
 * the input, then Run hands it byte by byte to Step, which acts on the current state. A state
 * either consumes its byte or steps pointer_ back so that the next state sees the same byte again.
 * buffer_ gathers the component being read and is emptied once that is stored, except when a drive
 * letter passes from the file-host state to the path state. A false from Step ends the parse with
 * no result; the serializers join the stored components, which are already encoded.
 */
#include "platform/url/url.h"

#include "platform/url/percent_encoding.h"

namespace url {

namespace {

// Lies outside the 0 to 255 that At returns for real bytes, so an input byte of 0xFF is not
// mistaken for the end.
constexpr int kEof = -1;

bool IsAsciiAlpha(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(int c) {
  return c >= '0' && c <= '9';
}

char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ToLowerAscii(a[i]) != ToLowerAscii(b[i]))
      return false;
  }
  return true;
}

// Escaped dots have to be matched here because path segments are not decoded: "%2E" reaches this
// test with its escape intact.
bool IsSingleDotSegment(std::string_view s) {
  return s == "." || EqualsIgnoreCase(s, "%2e");
}

bool IsDoubleDotSegment(std::string_view s) {
  return s == ".." || EqualsIgnoreCase(s, ".%2e") ||
         EqualsIgnoreCase(s, "%2e.") || EqualsIgnoreCase(s, "%2e%2e");
}

// Accepts the older "C|" spelling as well as "C:". PathState rewrites '|' to ':' when it stores a
// leading drive in a file URL.
bool IsWindowsDriveLetter(std::string_view s) {
  return s.size() == 2 && IsAsciiAlpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool IsNormalizedWindowsDriveLetter(std::string_view s) {
  return IsWindowsDriveLetter(s) && s[1] == ':';
}

// The letter must fill a whole segment: "C:" and "C|/x" match, "C:x" does not.
bool StartsWithWindowsDriveLetter(std::string_view s) {
  if (s.size() < 2 || !IsWindowsDriveLetter(s.substr(0, 2)))
    return false;
  if (s.size() == 2)
    return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Leading and trailing C0 controls and spaces go; tabs and newlines go
// everywhere; ill-formed UTF-8 becomes U+FFFD.
std::string Preprocess(std::string_view input) {
  size_t begin = 0, end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20)
    ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20)
    --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r')
      cleaned.push_back(c);
  }
  return ToValidUtf8(cleaned);
}

}  // namespace

// The parser's state machine. It walks the input byte by byte: every
// delimiter is ASCII and every non-ASCII byte is percent-encoded on its own,
// so bytes stand in for code points without changing any result.
class Url::Parser {
 public:
  // Keeps only a view of the input and a pointer to the base, so both must outlive the parser. Run
  // moves the result out, so a parser serves for one run.
  Parser(std::string_view input, const Url* base)
      : input_(input), base_(base) {}

  std::optional<Url> Run();

 private:
  enum class State {
    kSchemeStart,
    kScheme,
    kNoScheme,
    kSpecialRelativeOrAuthority,
    kPathOrAuthority,
    kRelative,
    kRelativeSlash,
    kSpecialAuthoritySlashes,
    kSpecialAuthorityIgnoreSlashes,
    kAuthority,
    kHost,
    kPort,
    kFile,
    kFileSlash,
    kFileHost,
    kPathStart,
    kPath,
    kOpaquePath,
    kQuery,
    kFragment,
  };

  int At(ptrdiff_t i) const {
    return i >= 0 && static_cast<size_t>(i) < input_.size()
               ? static_cast<unsigned char>(input_[i])
               : kEof;
  }
  // The input after the current byte.
  std::string_view Remaining() const {
    size_t next = static_cast<size_t>(pointer_ + 1);
    return next < input_.size() ? input_.substr(next) : std::string_view();
  }
  // Includes the current byte. pointer_ must not be negative here, since the cast to size_t would
  // turn -1 into a huge offset and give an empty view.
  std::string_view FromPointer() const {
    size_t at = static_cast<size_t>(pointer_);
    return at < input_.size() ? input_.substr(at) : std::string_view();
  }
  // Depends on url_.scheme_, so a state must set the scheme before it relies on this or on
  // IsSlash.
  bool IsSpecial() const { return url_.IsSpecial(); }
  // '/' always ends a component; '\' does too in special URLs.
  bool IsSlash(int c) const { return c == '/' || (c == '\\' && IsSpecial()); }
  bool EndsAuthority(int c) const {
    return c == kEof || c == '?' || c == '#' || IsSlash(c);
  }
  void CopyAuthority(const Url& from) {
    url_.username_ = from.username_;
    url_.password_ = from.password_;
    url_.host_ = from.host_;
    url_.port_ = from.port_;
  }
  void CopyPath(const Url& from) {
    url_.has_opaque_path_ = from.has_opaque_path_;
    url_.opaque_path_ = from.opaque_path_;
    url_.path_ = from.path_;
  }

  // Each returns false when the input is not a valid URL.
  bool Step(int c);
  bool SchemeState(int c);
  bool AuthorityState(int c);
  bool HostState(int c);
  bool PortState(int c);
  bool FileState(int c);
  bool FileHostState(int c);
  void PathState(int c);

  std::string_view input_;
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  ptrdiff_t pointer_ = 0;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  // Stays set across later '@' signs, so once a ':' has started the password, everything after it
  // in the credentials belongs to the password.
  bool password_token_seen_ = false;
};

std::optional<Url> Url::Parser::Run() {
  // Step also runs once with kEof, which lets a state flush what it has gathered. The end test
  // comes after Step, so a state that steps back at the end gets another round with kEof. The size
  // is cast to signed because pointer_ can be -1 at this point.
  for (;; ++pointer_) {
    int c = At(pointer_);
    if (!Step(c))
      return std::nullopt;
    if (pointer_ >= static_cast<ptrdiff_t>(input_.size()))
      break;
  }
  return std::move(url_);
}

bool Url::Parser::Step(int c) {
  switch (state_) {
    case State::kSchemeStart:
      if (IsAsciiAlpha(c)) {
        buffer_.push_back(ToLowerAscii(static_cast<char>(c)));
        state_ = State::kScheme;
      } else {
        state_ = State::kNoScheme;
        --pointer_;
      }
      return true;

    case State::kScheme:
      return SchemeState(c);

    case State::kNoScheme:
      // A relative reference needs a base, and a base with an opaque path has no segments to
      // resolve against, so it accepts nothing but a fragment.
      if (!base_ || (base_->has_opaque_path_ && c != '#'))
        return false;
      if (base_->has_opaque_path_ && c == '#') {
        url_.scheme_ = base_->scheme_;
        CopyPath(*base_);
        url_.query_ = base_->query_;
        url_.fragment_ = "";
        state_ = State::kFragment;
      } else if (base_->scheme_ != "file") {
        state_ = State::kRelative;
        --pointer_;
      } else {
        state_ = State::kFile;
        --pointer_;
      }
      return true;

    case State::kSpecialRelativeOrAuthority:
      if (c == '/' && At(pointer_ + 1) == '/') {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
        ++pointer_;
      } else {
        state_ = State::kRelative;
        --pointer_;
      }
      return true;

    case State::kPathOrAuthority:
      if (c == '/') {
        state_ = State::kAuthority;
      } else {
        state_ = State::kPath;
        --pointer_;
      }
      return true;

    case State::kRelative:
      // Set first because IsSlash below needs the scheme to know whether '\' counts as a slash.
      url_.scheme_ = base_->scheme_;
      if (IsSlash(c)) {
        state_ = State::kRelativeSlash;
      } else {
        CopyAuthority(*base_);
        CopyPath(*base_);
        url_.query_ = base_->query_;
        // What is kept of the base depends on the first byte. '?' keeps the path, '#' keeps path
        // and query, and an empty reference keeps both but not the fragment. Otherwise the last
        // segment is replaced: "c" against "/a/b?q" gives "/a/c".
        if (c == '?') {
          url_.query_ = "";
          state_ = State::kQuery;
        } else if (c == '#') {
          url_.fragment_ = "";
          state_ = State::kFragment;
        } else if (c != kEof) {
          url_.query_.reset();
          url_.ShortenPath();
          state_ = State::kPath;
          --pointer_;
        }
      }
      return true;

    case State::kRelativeSlash:
      // Two slashes name a new host under the base's scheme. A single slash, below, keeps the
      // base's authority but none of its path.
      if (IsSpecial() && (c == '/' || c == '\\')) {
        state_ = State::kSpecialAuthorityIgnoreSlashes;
      } else if (c == '/') {
        state_ = State::kAuthority;
      } else {
        CopyAuthority(*base_);
        state_ = State::kPath;
        --pointer_;
      }
      return true;

    case State::kSpecialAuthoritySlashes:
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      if (c == '/' && At(pointer_ + 1) == '/')
        ++pointer_;
      else
        --pointer_;
      return true;

    case State::kSpecialAuthorityIgnoreSlashes:
      if (c != '/' && c != '\\') {
        state_ = State::kAuthority;
        --pointer_;
      }
      return true;

    case State::kAuthority:
      return AuthorityState(c);

    case State::kHost:
      return HostState(c);

    case State::kPort:
      return PortState(c);

    case State::kFile:
      return FileState(c);

    case State::kFileSlash:
      if (c == '/' || c == '\\') {
        state_ = State::kFileHost;
      } else {
        if (base_ && base_->scheme_ == "file") {
          url_.host_ = base_->host_;
          if (!StartsWithWindowsDriveLetter(FromPointer()) &&
              !base_->path_.empty() &&
              IsNormalizedWindowsDriveLetter(base_->path_[0])) {
            url_.path_.push_back(base_->path_[0]);
          }
        }
        state_ = State::kPath;
        --pointer_;
      }
      return true;

    case State::kFileHost:
      return FileHostState(c);

    case State::kPathStart:
      if (IsSpecial()) {
        state_ = State::kPath;
        if (c != '/' && c != '\\')
          --pointer_;
      } else if (c == '?') {
        url_.query_ = "";
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::kFragment;
      } else if (c != kEof) {
        state_ = State::kPath;
        if (c != '/')
          --pointer_;
      }
      return true;

    case State::kPath:
      PathState(c);
      return true;

    case State::kOpaquePath:
      if (c == '?') {
        url_.query_ = "";
        state_ = State::kQuery;
      } else if (c == '#') {
        url_.fragment_ = "";
        state_ = State::kFragment;
      } else if (c != kEof) {
        AppendPercentEncoded(static_cast<unsigned char>(c),
                             EncodeSet::kC0Control, &url_.opaque_path_);
      }
      return true;

    case State::kQuery:
      if (c == '#' || c == kEof) {
        // The dereference relies on whoever enters kQuery having set query_ to "" first; kFragment
        // relies on fragment_ in the same way. Setting "" also tells "/?" with an empty query from
        // "/" with none.
        AppendPercentEncoded(
            buffer_, IsSpecial() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery,
            &*url_.query_);
        buffer_.clear();
        if (c == '#') {
          url_.fragment_ = "";
          state_ = State::kFragment;
        }
      } else {
        buffer_.push_back(static_cast<char>(c));
      }
      return true;

    case State::kFragment:
      if (c != kEof) {
        AppendPercentEncoded(static_cast<unsigned char>(c),
                             EncodeSet::kFragment, &*url_.fragment_);
      }
      return true;
  }
  return false;
}

bool Url::Parser::SchemeState(int c) {
  if (IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
    buffer_.push_back(ToLowerAscii(static_cast<char>(c)));
    return true;
  }
  if (c != ':') {
    // Not a scheme after all: start over as a relative reference.
    buffer_.clear();
    state_ = State::kNoScheme;
    // Run's increment brings this to 0. The whole input is read again, as for "a/b", where the '/'
    // shows that "a" was no scheme.
    pointer_ = -1;
    return true;
  }
  url_.scheme_ = std::move(buffer_);
  buffer_.clear();
  // Tested first because "file" is special too, and the branches below would send it to the wrong
  // state.
  if (url_.scheme_ == "file") {
    state_ = State::kFile;
  } else if (IsSpecial() && base_ && base_->scheme_ == url_.scheme_) {
    state_ = State::kSpecialRelativeOrAuthority;
  } else if (IsSpecial()) {
    state_ = State::kSpecialAuthoritySlashes;
  } else if (At(pointer_ + 1) == '/') {
    state_ = State::kPathOrAuthority;
    ++pointer_;
  } else {
    url_.has_opaque_path_ = true;
    state_ = State::kOpaquePath;
  }
  return true;
}

bool Url::Parser::AuthorityState(int c) {
  if (c == '@') {
    // A further '@' means the previous one was part of the credentials. For "a@b@c" the username
    // becomes "a", then "a%40b", and the host is "c". The added "%40" survives the encoding below
    // because '%' is not escaped.
    if (at_sign_seen_)
      buffer_.insert(0, "%40");
    at_sign_seen_ = true;
    for (char b : buffer_) {
      if (b == ':' && !password_token_seen_) {
        password_token_seen_ = true;
        continue;
      }
      AppendPercentEncoded(
          static_cast<unsigned char>(b), EncodeSet::kUserinfo,
          password_token_seen_ ? &url_.password_ : &url_.username_);
    }
    buffer_.clear();
    return true;
  }
  if (EndsAuthority(c)) {
    if (at_sign_seen_ && buffer_.empty())
      return false;  // credentials without a host
    pointer_ -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
    buffer_.clear();
    state_ = State::kHost;
    return true;
  }
  buffer_.push_back(static_cast<char>(c));
  return true;
}

bool Url::Parser::HostState(int c) {
  // Colons inside brackets belong to an IPv6 address, so in "[::1]:80" only the last one starts
  // the port.
  if (c == ':' && !inside_brackets_) {
    if (buffer_.empty())
      return false;
    url_.host_ = Host::Parse(buffer_, IsSpecial());
    if (!url_.host_)
      return false;
    buffer_.clear();
    state_ = State::kPort;
    return true;
  }
  if (EndsAuthority(c)) {
    --pointer_;
    // Only special schemes reject an empty host at this point. For the others the empty text goes
    // to Host::Parse.
    if (IsSpecial() && buffer_.empty())
      return false;
    url_.host_ = Host::Parse(buffer_, IsSpecial());
    if (!url_.host_)
      return false;
    buffer_.clear();
    state_ = State::kPathStart;
    return true;
  }
  if (c == '[')
    inside_brackets_ = true;
  else if (c == ']')
    inside_brackets_ = false;
  buffer_.push_back(static_cast<char>(c));
  return true;
}

bool Url::Parser::PortState(int c) {
  if (IsAsciiDigit(c)) {
    buffer_.push_back(static_cast<char>(c));
    return true;
  }
  if (!EndsAuthority(c))
    return false;
  if (!buffer_.empty()) {
    uint32_t port = 0;
    for (char d : buffer_) {
      port = port * 10 + static_cast<uint32_t>(d - '0');
      // Checked after each digit, so port is at most 65535 before the next multiplication and
      // cannot overflow, however long the digits run. Leading zeros are harmless: "00080" is 80.
      if (port > 65535)
        return false;
    }
    if (DefaultPort(url_.scheme_) == port)
      url_.port_.reset();
    else
      url_.port_ = static_cast<uint16_t>(port);
    buffer_.clear();
  }
  state_ = State::kPathStart;
  --pointer_;
  return true;
}

bool Url::Parser::FileState(int c) {
  // Needed because a relative reference against a file base arrives here without a scheme. The
  // empty host, unlike a missing one, makes Serialize write the "//".
  url_.scheme_ = "file";
  url_.host_ = Host::Empty();
  if (c == '/' || c == '\\') {
    state_ = State::kFileSlash;
  } else if (base_ && base_->scheme_ == "file") {
    url_.host_ = base_->host_;
    CopyPath(*base_);
    url_.query_ = base_->query_;
    if (c == '?') {
      url_.query_ = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment_ = "";
      state_ = State::kFragment;
    } else if (c != kEof) {
      url_.query_.reset();
      // Normally the base's last segment gives way to the new path. An input that starts with a
      // drive, such as "D|/x", replaces the whole path, and the empty list lets PathState
      // recognise the drive as the first segment.
      if (!StartsWithWindowsDriveLetter(FromPointer()))
        url_.ShortenPath();
      else
        url_.path_.clear();
      state_ = State::kPath;
      --pointer_;
    }
  } else {
    state_ = State::kPath;
    --pointer_;
  }
  return true;
}

bool Url::Parser::FileHostState(int c) {
  if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
    --pointer_;
    if (IsWindowsDriveLetter(buffer_)) {
      // "file://C:/" names a drive, not a host; the path state takes the
      // buffer over.
      state_ = State::kPath;
    } else if (buffer_.empty()) {
      url_.host_ = Host::Empty();
      state_ = State::kPathStart;
    } else {
      std::optional<Host> host = Host::Parse(buffer_, /*special=*/true);
      if (!host)
        return false;
      if (host->serialized() == "localhost")
        host = Host::Empty();
      url_.host_ = std::move(host);
      buffer_.clear();
      state_ = State::kPathStart;
    }
    return true;
  }
  buffer_.push_back(static_cast<char>(c));
  return true;
}

void Url::Parser::PathState(int c) {
  if (c == kEof || IsSlash(c) || c == '?' || c == '#') {
    bool slash = IsSlash(c);
    // A dot segment at the end leaves an empty segment, which keeps the trailing slash: "/a/b/.."
    // becomes "/a/" and "/a/." becomes "/a/". When a slash follows, the next segment takes that
    // place, so "/a/b/../c" is "/a/c".
    if (IsDoubleDotSegment(buffer_)) {
      url_.ShortenPath();
      if (!slash)
        url_.path_.emplace_back();
    } else if (IsSingleDotSegment(buffer_) && !slash) {
      url_.path_.emplace_back();
    } else if (!IsSingleDotSegment(buffer_)) {
      if (url_.scheme_ == "file" && url_.path_.empty() &&
          IsWindowsDriveLetter(buffer_)) {
        buffer_[1] = ':';
      }
      url_.path_.push_back(buffer_);
    }
    buffer_.clear();
    if (c == '?') {
      url_.query_ = "";
      state_ = State::kQuery;
    } else if (c == '#') {
      url_.fragment_ = "";
      state_ = State::kFragment;
    }
    return;
  }
  // Segments are encoded as they are gathered. kPath leaves '%', '.' and '|' alone, which the
  // dot-segment and drive-letter tests above depend on.
  AppendPercentEncoded(static_cast<unsigned char>(c), EncodeSet::kPath,
                       &buffer_);
}

std::optional<Url> Url::Parse(std::string_view input, const Url* base) {
  // Held in a local because the parser only views it; it has to live until Run returns.
  std::string text = Preprocess(input);
  return Parser(text, base).Run();
}

std::optional<uint16_t> Url::DefaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

bool Url::IsSpecialScheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" ||
         scheme == "wss" || scheme == "ftp" || scheme == "file";
}

void Url::ShortenPath() {
  if (scheme_ == "file" && path_.size() == 1 &&
      IsNormalizedWindowsDriveLetter(path_[0])) {
    return;
  }
  if (!path_.empty())
    path_.pop_back();
}

std::string Url::SerializePath() const {
  if (has_opaque_path_)
    return opaque_path_;
  std::string out;
  // Each segment brings its own leading slash: {"a", ""} gives "/a/", and an empty list gives "".
  for (const std::string& segment : path_) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

std::string Url::Serialize() const {
  std::string out = scheme_ + ":";
  if (host_) {
    out += "//";
    if (!username_.empty() || !password_.empty()) {
      out += username_;
      if (!password_.empty()) {
        out.push_back(':');
        out += password_;
      }
      out += "@";
    }
    out += host_->serialized();
    if (port_) {
      out.push_back(':');
      out += std::to_string(*port_);
    }
  } else if (!has_opaque_path_ && path_.size() > 1 && path_[0].empty()) {
    // Keeps "//" at the start of a host-less path from reading as a host.
    out += "/.";
  }
  out += SerializePath();
  if (query_) {
    out.push_back('?');
    out += *query_;
  }
  if (fragment_) {
    out.push_back('#');
    out += *fragment_;
  }
  return out;
}

}  // namespace url
