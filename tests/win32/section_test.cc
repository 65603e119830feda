/*
 * Tests sections backed by memory instead of a file. CreateSection makes one, MapViewOfFile opens
 * views on it, VirtualQuery describes a view and UnmapViewOfFile ends it. A view keeps the memory
 * alive by itself, so a section handle may be closed while views are still in use. Offsets follow
 * a 64 KiB unit, while region sizes follow the host's page size.
 */
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"

namespace {

// Read at run time because hosts differ in page size; the expected region sizes are rounded with
// it.
const size_t kPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));

// INVALID_HANDLE_VALUE asks for memory with no file behind it. The high half of the size is 0, so
// |size| is the full byte count.
HANDLE CreateSection(DWORD size, DWORD protect = PAGE_READWRITE) {
  return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, protect, 0, size,
                            nullptr);
}

TEST(Win32SectionTest, ViewsShareBytesAndOutliveTheHandle) {
  HANDLE section = CreateSection(10000);
  ASSERT_NE(section, nullptr);
  // A size of 0 maps from the offset to the end of the section.
  char* first =
      static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  char* second =
      static_cast<char*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 10000));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The addresses differ, so bytes seen through both views must come from shared memory.
  EXPECT_NE(first, second);
  EXPECT_TRUE(CloseHandle(section));

  // Six bytes with the terminator, at 9990 to 9995, so the string stays inside the 10000 bytes.
  strcpy(first + 9990, "frame");
  EXPECT_STREQ(second + 9990, "frame");
  second[0] = 'Y';
  EXPECT_EQ(first[0], 'Y');
  EXPECT_TRUE(UnmapViewOfFile(first));
  EXPECT_EQ(second[0], 'Y');
  EXPECT_TRUE(UnmapViewOfFile(second));
  SetLastError(0);
  // The address no longer belongs to a view, so a second unmap is an error.
  EXPECT_FALSE(UnmapViewOfFile(second));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
}

TEST(Win32SectionTest, VirtualQueryDescribesAView) {
  HANDLE section = CreateSection(10000);
  char* view =
      static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // Rounds up to whole pages: with 4096-byte pages, 14095 / 4096 is 3, which gives 12288.
  size_t whole = (10000 + kPage - 1) / kPage * kPage;
  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(view, &info, sizeof(info)), sizeof(info));
  EXPECT_EQ(info.BaseAddress, view);
  EXPECT_EQ(info.AllocationBase, view);
  EXPECT_EQ(info.RegionSize, whole);
  EXPECT_EQ(info.State, MEM_COMMIT);
  EXPECT_EQ(info.Type, MEM_MAPPED);
  EXPECT_EQ(info.Protect, PAGE_READWRITE);
  // From inside: the rest of the view from the enclosing page.
  ASSERT_EQ(VirtualQuery(view + kPage + 5, &info, sizeof(info)), sizeof(info));
  // The queried address is rounded down to its page. With 4096-byte pages the region starts at
  // 4096 and has 12288 - 4096 = 8192 bytes left.
  EXPECT_EQ(info.BaseAddress, view + kPage);
  EXPECT_EQ(info.AllocationBase, view);
  EXPECT_EQ(info.RegionSize, whole - kPage);
  // The whole region is backed, up to its last byte.
  view[whole - 1] = 1;

  // One past the end lies outside the view, so nothing is reported.
  EXPECT_EQ(VirtualQuery(view + whole, &info, sizeof(info)), 0u);
  // A buffer one byte too short is refused, not partly filled.
  EXPECT_EQ(VirtualQuery(view, &info, sizeof(info) - 1), 0u);
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  UnmapViewOfFile(view);
  EXPECT_EQ(VirtualQuery(view, &info, sizeof(info)), 0u);
  CloseHandle(section);
}

TEST(Win32SectionTest, ViewOffsetsAndSizes) {
  // Two units of 64 KiB, so that one nonzero offset is valid.
  const DWORD kSection = 128 * 1024;
  HANDLE section = CreateSection(kSection);
  char* whole =
      static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(whole, nullptr);
  whole[64 * 1024] = 'h';
  char* half = static_cast<char*>(
      MapViewOfFile(section, FILE_MAP_READ, 0, 64 * 1024, 0));
  ASSERT_NE(half, nullptr);
  EXPECT_EQ(half[0], 'h');
  MEMORY_BASIC_INFORMATION info;
  ASSERT_EQ(VirtualQuery(half, &info, sizeof(info)), sizeof(info));
  // Size 0 from offset 65536 covers the remaining 131072 - 65536 bytes.
  EXPECT_EQ(info.RegionSize, 64u * 1024);
  EXPECT_EQ(info.Protect, PAGE_READONLY);

  // Requests that must fail: an offset off the 64 KiB grid, an aligned offset with nothing left
  // behind it, and two sizes that pass the end by one byte. In the last, 65536 + 65537 is 131073,
  // against a section of 131072.
  struct Bad {
    DWORD offset;
    SIZE_T size;
    DWORD error;
  } bad[] = {
      {4096, 0, ERROR_MAPPED_ALIGNMENT},
      {kSection, 0, ERROR_ACCESS_DENIED},
      {0, kSection + 1, ERROR_ACCESS_DENIED},
      {64 * 1024, 64 * 1024 + 1, ERROR_ACCESS_DENIED},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(testing::Message() << b.offset << "+" << b.size);
    SetLastError(0);
    EXPECT_EQ(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, b.offset, b.size),
              nullptr);
    EXPECT_EQ(GetLastError(), b.error);
  }
  UnmapViewOfFile(half);
  UnmapViewOfFile(whole);
  CloseHandle(section);
}

TEST(Win32SectionTest, DuplicateMapsTheSameSection) {
  HANDLE section = CreateSection(4096);
  HANDLE duplicate = nullptr;
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(),
                              &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS));
  char* view =
      static_cast<char*>(MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // Closed before the second view is made, so that mapping depends on the duplicate alone.
  CloseHandle(section);
  char* other = static_cast<char*>(
      MapViewOfFile(duplicate, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  ASSERT_NE(other, nullptr);
  view[7] = 'd';
  EXPECT_EQ(other[7], 'd');
  UnmapViewOfFile(view);
  UnmapViewOfFile(other);
  CloseHandle(duplicate);
}

TEST(Win32SectionTest, CreationAndAccessRules) {
  HANDLE read_only = CreateSection(4096, PAGE_READONLY);
  ASSERT_NE(read_only, nullptr);
  // The section's protection limits its views: writing is refused, reading is allowed.
  EXPECT_EQ(MapViewOfFile(read_only, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  void* view = MapViewOfFile(read_only, FILE_MAP_READ, 0, 0, 0);
  EXPECT_NE(view, nullptr);
  UnmapViewOfFile(view);
  CloseHandle(read_only);

  // With no file to take a length from, a section needs a nonzero size.
  EXPECT_EQ(CreateSection(0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateSection(4096, 0x40 /* PAGE_EXECUTE_READWRITE */), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                               4096, L"named"),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // An open handle of the wrong kind is reported like an invalid one.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EXPECT_EQ(MapViewOfFile(event, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(event);
}

}  // namespace
