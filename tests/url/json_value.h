// A small JSON reader for the URL test data: objects, arrays, strings
// (with \u escapes, surrogate pairs joined and lone surrogates read as
// U+FFFD), numbers, booleans and null.
#ifndef TESTS_URL_JSON_VALUE_H_
#define TESTS_URL_JSON_VALUE_H_

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace url_test {

class JsonValue {
 public:
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };

  // Nothing when `text` is not one well-formed JSON value.
  static std::optional<JsonValue> Parse(std::string_view text);

  Type type() const { return type_; }
  bool IsNull() const { return type_ == Type::kNull; }
  bool IsString() const { return type_ == Type::kString; }
  bool IsObject() const { return type_ == Type::kObject; }
  bool IsArray() const { return type_ == Type::kArray; }
  bool AsBool() const { return type_ == Type::kBool && bool_; }
  double AsNumber() const { return number_; }
  const std::string& AsString() const { return string_; }
  const std::vector<JsonValue>& items() const { return items_; }
  // Nullptr when this is not an object or has no such member.
  const JsonValue* Find(const std::string& key) const;

 private:
  friend class JsonReader;

  Type type_ = Type::kNull;
  bool bool_ = false;
  double number_ = 0;
  std::string string_;
  std::vector<JsonValue> items_;
  std::map<std::string, JsonValue> members_;
};

}  // namespace url_test

#endif  // TESTS_URL_JSON_VALUE_H_
