/*
 * Checks that base::SharedMemoryMapping maps a whole section and owns the handle passed to it,
 * closing it on destruction. A second handle and view on the same section let the test watch the
 * memory before, during and after the mapping's life. Handles that cannot be mapped must leave the
 * object invalid.
 */
#include "platform/base/shared_memory_mapping.h"

#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/win32/windows.h"

namespace {

TEST(SharedMemoryMappingTest, MapsTheWholeSectionAndOwnsTheHandle) {
  HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr,
                                      PAGE_READWRITE, 0, 10000, nullptr);
  ASSERT_NE(section, nullptr);
  HANDLE peer = nullptr;  // The other side of the section.
  // Taken before the mapping exists, because the mapping will close |section|; the peer does not
  // depend on that handle.
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), section, GetCurrentProcess(),
                              &peer, 0, FALSE, DUPLICATE_SAME_ACCESS));
  char* peer_view =
      static_cast<char*>(MapViewOfFile(peer, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(peer_view, nullptr);
  strcpy(peer_view + 40, "header");
  {
    base::SharedMemoryMapping mapping(section);
    ASSERT_TRUE(mapping.IsValid());
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The size is that of the view, not the requested 10000: with 4096-byte pages it is 12288.
    EXPECT_EQ(mapping.size(), (10000 + page - 1) / page * page);
    char* memory = static_cast<char*>(mapping.memory());
    EXPECT_STREQ(memory + 40, "header");
    // The last byte that was asked for, checked through the peer's view.
    memory[9999] = 'z';
    EXPECT_EQ(peer_view[9999], 'z');
    MEMORY_BASIC_INFORMATION info;
    EXPECT_EQ(VirtualQuery(memory, &info, sizeof(info)), sizeof(info));
  }
  // Gone with the mapping: its view and the handle it was given.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(section));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(peer_view[9999], 'z');
  UnmapViewOfFile(peer_view);
  CloseHandle(peer);
}

TEST(SharedMemoryMappingTest, WhatIsNotASectionGivesNoMapping) {
  // With no handle at all, the accessors must still answer: null memory and size 0.
  base::SharedMemoryMapping none(nullptr);
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.memory(), nullptr);
  EXPECT_EQ(none.size(), 0u);

  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  {
    base::SharedMemoryMapping wrong(event);
    EXPECT_FALSE(wrong.IsValid());
  }
  EXPECT_FALSE(CloseHandle(event));  // Owned, so closed all the same.
}

}  // namespace
