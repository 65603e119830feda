#include "tests/url/json_value.h"

#include <cstdlib>

namespace url_test {

class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::optional<JsonValue> ReadDocument() {
    JsonValue value;
    if (!ReadValue(&value, 0))
      return std::nullopt;
    SkipSpace();
    if (pos_ != text_.size())
      return std::nullopt;
    return value;
  }

 private:
  static constexpr int kMaxDepth = 64;

  void SkipSpace() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' ||
            text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Consume(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word)
      return false;
    pos_ += word.size();
    return true;
  }

  bool ReadValue(JsonValue* out, int depth) {
    if (depth > kMaxDepth)
      return false;
    SkipSpace();
    if (pos_ >= text_.size())
      return false;
    char c = text_[pos_];
    if (c == '{')
      return ReadObject(out, depth);
    if (c == '[')
      return ReadArray(out, depth);
    if (c == '"') {
      out->type_ = JsonValue::Type::kString;
      return ReadString(&out->string_);
    }
    if (Consume("null")) {
      out->type_ = JsonValue::Type::kNull;
      return true;
    }
    if (Consume("true") || Consume("false")) {
      out->type_ = JsonValue::Type::kBool;
      out->bool_ = c == 't';
      return true;
    }
    return ReadNumber(out);
  }

  bool ReadNumber(JsonValue* out) {
    size_t start = pos_;
    while (pos_ < text_.size() &&
           std::string_view("+-0123456789.eE").find(text_[pos_]) !=
               std::string_view::npos) {
      ++pos_;
    }
    if (pos_ == start)
      return false;
    std::string digits(text_.substr(start, pos_ - start));
    char* end = nullptr;
    out->type_ = JsonValue::Type::kNumber;
    out->number_ = std::strtod(digits.c_str(), &end);
    return end == digits.c_str() + digits.size();
  }

  bool ReadArray(JsonValue* out, int depth) {
    out->type_ = JsonValue::Type::kArray;
    ++pos_;
    SkipSpace();
    if (Consume("]"))
      return true;
    while (true) {
      JsonValue item;
      if (!ReadValue(&item, depth + 1))
        return false;
      out->items_.push_back(std::move(item));
      SkipSpace();
      if (Consume("]"))
        return true;
      if (!Consume(","))
        return false;
    }
  }

  bool ReadObject(JsonValue* out, int depth) {
    out->type_ = JsonValue::Type::kObject;
    ++pos_;
    SkipSpace();
    if (Consume("}"))
      return true;
    while (true) {
      SkipSpace();
      std::string key;
      if (pos_ >= text_.size() || text_[pos_] != '"' || !ReadString(&key))
        return false;
      SkipSpace();
      if (!Consume(":"))
        return false;
      JsonValue value;
      if (!ReadValue(&value, depth + 1))
        return false;
      out->members_[key] = std::move(value);
      SkipSpace();
      if (Consume("}"))
        return true;
      if (!Consume(","))
        return false;
    }
  }

  bool ReadHex4(uint32_t* out) {
    if (pos_ + 4 > text_.size())
      return false;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0)
        return false;
      v = v * 16 + static_cast<uint32_t>(d);
    }
    *out = v;
    return true;
  }

  static void AppendUtf8(uint32_t cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool ReadString(std::string* out) {
    ++pos_;  // opening quote
    while (pos_ < text_.size()) {
      char c = text_[pos_++];
      if (c == '"')
        return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos_ >= text_.size())
        return false;
      char e = text_[pos_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out->push_back(e);
          break;
        case 'b':
          out->push_back('\b');
          break;
        case 'f':
          out->push_back('\f');
          break;
        case 'n':
          out->push_back('\n');
          break;
        case 'r':
          out->push_back('\r');
          break;
        case 't':
          out->push_back('\t');
          break;
        case 'u': {
          uint32_t cp;
          if (!ReadHex4(&cp))
            return false;
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            size_t saved = pos_;
            pos_ += 2;
            uint32_t low;
            if (ReadHex4(&low) && low >= 0xDC00 && low <= 0xDFFF)
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            else
              pos_ = saved;  // the next escape stands on its own
          }
          if (cp >= 0xD800 && cp <= 0xDFFF)
            cp = 0xFFFD;  // a lone surrogate, as a USVString would read it
          AppendUtf8(cp, out);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  std::string_view text_;
  size_t pos_ = 0;
};

std::optional<JsonValue> JsonValue::Parse(std::string_view text) {
  return JsonReader(text).ReadDocument();
}

const JsonValue* JsonValue::Find(const std::string& key) const {
  auto it = members_.find(key);
  return it == members_.end() ? nullptr : &it->second;
}

}  // namespace url_test
