// The stand-ins' constants against the SDK's: every name in sdk_names.inc,
// here as the mingw-w64 headers define it, beside the value the Linux
// stand-in headers give it (the generated table).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <type_traits>
#include <vector>

#include "gtest/gtest.h"
#include "platform/com/com.h"
#include "platform/dshow/dshow.h"
#include "platform/mf/mf.h"
#include "platform/win32/windows.h"

namespace {

struct StandinValue {
  const char* name;
  bool is_guid;
  GUID guid;
  uint64_t bits;  // integers: sign-extended
  unsigned size;
};

const StandinValue kStandinValues[] = {
#include "standin_values.inc"
};

const StandinValue* FindStandin(const char* name) {
  for (const StandinValue& v : kStandinValues) {
    if (strcmp(v.name, name) == 0)
      return &v;
  }
  return nullptr;
}

std::string GuidText(const GUID& g) {
  char text[64];
  snprintf(
      text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
      static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
      g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::string HexText(uint64_t bits) {
  char text[32];
  snprintf(text, sizeof(text), "0x%llX", static_cast<unsigned long long>(bits));
  return text;
}

void Check(const char* name, const GUID& sdk, std::vector<std::string>* wrong) {
  const StandinValue* standin = FindStandin(name);
  if (!standin || !standin->is_guid) {
    wrong->push_back(std::string(name) + ": not a GUID in the stand-in");
  } else if (memcmp(&standin->guid, &sdk, sizeof(GUID)) != 0) {
    wrong->push_back(std::string(name) + ": stand-in " +
                     GuidText(standin->guid) + ", SDK " + GuidText(sdk));
  }
}

// Integers compare in the SDK type's width: a stand-in may spell a DWORD
// constant as unsigned where the SDK's enumerator is an int.
template <typename T>
std::enable_if_t<std::is_integral_v<T> || std::is_enum_v<T>>
Check(const char* name, T sdk, std::vector<std::string>* wrong) {
  using U = std::conditional_t<std::is_enum_v<T>, std::underlying_type<T>,
                               std::type_identity<T>>::type;
  uint64_t bits =
      std::is_signed_v<U>
          ? static_cast<uint64_t>(static_cast<int64_t>(static_cast<U>(sdk)))
          : static_cast<uint64_t>(static_cast<U>(sdk));
  uint64_t mask = sizeof(T) >= 8 ? ~0ull : (1ull << (8 * sizeof(T))) - 1;
  const StandinValue* standin = FindStandin(name);
  if (!standin || standin->is_guid) {
    wrong->push_back(std::string(name) + ": not an integer in the stand-in");
  } else if (((standin->bits ^ bits) & mask) != 0) {
    wrong->push_back(std::string(name) + ": stand-in " +
                     HexText(standin->bits & mask) + ", SDK " +
                     HexText(bits & mask));
  }
}

TEST(SdkValuesTest, StandInConstantsAreTheSdkOnes) {
  std::vector<std::string> wrong;
  size_t checked = 0;
#define NPM_SDK_VALUE(name)   \
  Check(#name, name, &wrong); \
  ++checked;
#include "tests/windows/sdk_names.inc"
#undef NPM_SDK_VALUE
  std::string report;
  for (const std::string& line : wrong)
    report += "  " + line + "\n";
  EXPECT_TRUE(wrong.empty())
      << wrong.size() << " of " << checked << " differ:\n"
      << report;
  EXPECT_EQ(checked, sizeof(kStandinValues) / sizeof(kStandinValues[0]));
  printf("%zu stand-in constants checked against the SDK\n", checked);
}

}  // namespace
