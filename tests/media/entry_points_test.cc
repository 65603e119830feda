// The plug-in library as a host sees it: loaded with dlopen (LoadLibraryW on
// Windows), reached only through its four exports and the tables they fill.

#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <set>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "platform/npapi/np_media.h"

namespace {

// Filler for host tables before a call. A slot the plug-in never wrote still reads as 0xA5 bytes,
// which differs from both null and a real entry, so "not set" and "set to null" can be told apart.
constexpr unsigned char kPattern = 0xA5;

#if defined(_WIN32)
using Library = HMODULE;

Library OpenLibrary(const char* path, std::string* error) {
  // MAX_PATH counts the terminator, and the length of -1 passed below makes the conversion include
  // it. A path that does not fit makes the conversion return 0, and the load is not attempted.
  wchar_t wide[MAX_PATH];
  if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH)) {
    *error = std::string("path too long: ") + path;
    return nullptr;
  }
  Library library = LoadLibraryW(wide);
  if (!library) {
    *error = "LoadLibraryW(" + std::string(path) + ") failed, error " +
             std::to_string(GetLastError());
  }
  return library;
}

void* FindSymbol(Library library, const char* name) {
  // GetProcAddress returns a function pointer type. The cast gives both platforms the same void*
  // signature, and the fixture casts the result to the real function type.
  return reinterpret_cast<void*>(GetProcAddress(library, name));
}

void CloseLibrary(Library library) {
  FreeLibrary(library);
}
#else
using Library = void*;

Library OpenLibrary(const char* path, std::string* error) {
  // RTLD_NOW resolves the functions the library needs at load time, so a missing one fails here
  // with a message and not later in the middle of a test. RTLD_LOCAL keeps its symbols out of the
  // global scope, so the tests reach them through FindSymbol.
  Library library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!library)
    *error = dlerror();
  return library;
}

void* FindSymbol(Library library, const char* name) {
  return dlsym(library, name);
}

void CloseLibrary(Library library) {
  dlclose(library);
}
#endif

// A host table followed by spare bytes, all preset to kPattern, so a test can
// announce a larger size than the type and see any byte the plug-in writes.
template <typename Table>
struct PaddedTable {
  // Fills the whole object, including the tail and any padding, so that Equals can compare raw
  // bytes. This needs a Table of plain data, since the fill would destroy a member with a
  // constructor of its own.
  PaddedTable() { memset(this, kPattern, sizeof(*this)); }
  // Delegates first and sets the size afterwards. In the other order the fill would turn the size
  // into 0xA5A5.
  explicit PaddedTable(uint16_t size) : PaddedTable() { table.size = size; }

  // Compares padding and tail as well as the fields, so a write that belongs to no named member
  // still shows. The snapshot to compare with must be copied after the last change the test itself
  // makes.
  bool Equals(const PaddedTable& other) const {
    return memcmp(this, &other, sizeof(*this)) == 0;
  }
  // The pointer-sized slot at byte offset `offset`, read as raw bytes.
  const void* SlotAt(size_t offset) const {
    const void* slot;
    // Copying the bytes avoids reading a function pointer member through a pointer of another
    // type.
    memcpy(&slot, reinterpret_cast<const unsigned char*>(this) + offset,
           sizeof(slot));
    return slot;
  }

  // Must stay the first member: SlotAt counts from the start of the object, and its offsets are
  // meant as offsets into the table.
  Table table;
  // Room for at least two pointers, so a plug-in that fills a slot or two beyond the announced
  // type writes here and not over other stack data.
  unsigned char tail[16];
};

// The value an unwritten pointer slot holds: 0xA5A5A5A5 on a 32-bit build, and the same byte eight
// times on a 64-bit one. It is for comparison and must not be dereferenced.
const void* PatternPointer() {
  const void* p;
  memset(&p, kPattern, sizeof(p));
  return p;
}

// Loads the library once for the whole suite and looks the exports up again for each test.
// Anything the plug-in keeps in its own globals therefore lasts from one test to the next, so a
// test must not count on a freshly loaded library.
class EntryPointsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A failed load is only recorded here. SetUp reports it, so each test fails with the loader's
    // own message.
    library_ = OpenLibrary(NPMEDIA_PLUGIN_PATH, &load_error_);
  }

  static void TearDownTestSuite() {
    if (library_)
      CloseLibrary(library_);
    library_ = nullptr;
  }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running. It must come before the lookups,
    // because dlsym on Linux takes a null handle as a request to search the default scope and
    // could find an unrelated symbol.
    ASSERT_NE(library_, nullptr) << load_error_;
    get_entry_points_ = reinterpret_cast<NP_GetEntryPointsFunc>(
        FindSymbol(library_, "NP_GetEntryPoints"));
    initialize_ = reinterpret_cast<NP_InitializeFunc>(
        FindSymbol(library_, "NP_Initialize"));
    shutdown_ =
        reinterpret_cast<NP_ShutdownFunc>(FindSymbol(library_, "NP_Shutdown"));
    get_media_extension_ = reinterpret_cast<NP_GetMediaExtensionFunc>(
        FindSymbol(library_, "NP_GetMediaExtension"));
    // The tests call these four pointers without checking them, so a missing export has to stop
    // the test here.
    ASSERT_NE(get_entry_points_, nullptr);
    ASSERT_NE(initialize_, nullptr);
    ASSERT_NE(shutdown_, nullptr);
    ASSERT_NE(get_media_extension_, nullptr);
  }

  // Returns a filled table for tests that are about the entries and not about the filling. The
  // size must be set before the call, as any other value is refused. EXPECT is used since ASSERT
  // cannot appear in a function that returns a value; after a failure the caller gets the table as
  // the call left it.
  NPPluginFuncs EntryPoints() {
    NPPluginFuncs funcs = {};
    funcs.size = kNPPluginFuncsSize;
    EXPECT_EQ(get_entry_points_(&funcs), NPERR_NO_ERROR);
    return funcs;
  }

  // Does the same for the media table, which needs a correctly sized browser table beside it. That
  // browser table is a local, so its address is no longer valid when the caller uses the returned
  // functions.
  NPMediaPluginFuncs MediaFunctions() {
    NPMediaBrowserFuncs browser = {};
    browser.size = kNPMediaBrowserFuncsSize;
    NPMediaPluginFuncs funcs = {};
    funcs.size = kNPMediaPluginFuncsSize;
    EXPECT_EQ(get_media_extension_(&browser, &funcs), NPERR_NO_ERROR);
    return funcs;
  }

  static Library library_;
  // Static because SetUpTestSuite writes it before any fixture object exists.
  static std::string load_error_;

  NP_GetEntryPointsFunc get_entry_points_ = nullptr;
  NP_InitializeFunc initialize_ = nullptr;
  NP_ShutdownFunc shutdown_ = nullptr;
  NP_GetMediaExtensionFunc get_media_extension_ = nullptr;

  // An instance for which NPP_New never stored anything in pdata.
  NPP_t instance_ = {nullptr, nullptr};
};

Library EntryPointsTest::library_ = nullptr;
std::string EntryPointsTest::load_error_;

// The size must match exactly; it is not a minimum. On a 32-bit build the type has 80 bytes (two
// 16-bit fields and 19 pointers), so 84, 81, 79 and 0 are all refused, and refused before a single
// slot is written.
TEST_F(EntryPointsTest, PluginTableOfAnyOtherSizeIsRefusedAndUntouched) {
  // +4 is a table from a newer header (84 bytes on a 32-bit build).
  for (int size : {kNPPluginFuncsSize + 4, kNPPluginFuncsSize + 1,
                   kNPPluginFuncsSize - 1, 0}) {
    SCOPED_TRACE(size);
    PaddedTable<NPPluginFuncs> host(static_cast<uint16_t>(size));
    // Taken after the constructor has set the size, so the only differences Equals can find are
    // the plug-in's writes.
    const PaddedTable<NPPluginFuncs> before = host;
    EXPECT_EQ(get_entry_points_(&host.table), NPERR_INCOMPATIBLE_VERSION_ERROR);
    EXPECT_TRUE(host.Equals(before));
  }
}

TEST_F(EntryPointsTest, FillsPluginTableAndLeavesSizeAndVersion) {
  PaddedTable<NPPluginFuncs> host(kNPPluginFuncsSize);
  // Differs from both zero and the fill pattern, so clearing the version or putting in another
  // number would be noticed.
  host.table.version = 0x1B2C;
  const PaddedTable<NPPluginFuncs> before = host;
  ASSERT_EQ(get_entry_points_(&host.table), NPERR_NO_ERROR);

  EXPECT_EQ(host.table.size, kNPPluginFuncsSize);
  EXPECT_EQ(host.table.version, 0x1B2C);
  // This slot held the pattern before the call, so null here proves that the plug-in wrote it. It
  // is left out of the list below, where null counts as a failure.
  EXPECT_EQ(host.table.javaClass, nullptr);
  EXPECT_EQ(memcmp(host.tail, before.tail, sizeof(host.tail)), 0);

  // The 18 function slots. A slot added to the table must be added here too, or nothing checks
  // that it is filled.
  const std::vector<const void*> entries = {
      reinterpret_cast<const void*>(host.table.newp),
      reinterpret_cast<const void*>(host.table.destroy),
      reinterpret_cast<const void*>(host.table.setwindow),
      reinterpret_cast<const void*>(host.table.newstream),
      reinterpret_cast<const void*>(host.table.destroystream),
      reinterpret_cast<const void*>(host.table.asfile),
      reinterpret_cast<const void*>(host.table.writeready),
      reinterpret_cast<const void*>(host.table.write),
      reinterpret_cast<const void*>(host.table.print),
      reinterpret_cast<const void*>(host.table.event),
      reinterpret_cast<const void*>(host.table.urlnotify),
      reinterpret_cast<const void*>(host.table.getvalue),
      reinterpret_cast<const void*>(host.table.setvalue),
      reinterpret_cast<const void*>(host.table.gotfocus),
      reinterpret_cast<const void*>(host.table.lostfocus),
      reinterpret_cast<const void*>(host.table.urlredirectnotify),
      reinterpret_cast<const void*>(host.table.clearsitedata),
      reinterpret_cast<const void*>(host.table.getsiteswithdata),
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NE(entries[i], nullptr);
    EXPECT_NE(entries[i], PatternPointer());
  }
  // A set drops duplicates, so fewer than 18 elements means two slots share one function, as a
  // copy and paste slip would cause. A linker that folds identical functions into one address
  // would fail this as well.
  EXPECT_EQ(std::set<const void*>(entries.begin(), entries.end()).size(),
            entries.size());
}

TEST_F(EntryPointsTest, GetValueRefusesEveryVariableWithoutWriting) {
  const NPPluginFuncs funcs = EntryPoints();
  for (NPPVariable variable :
       {NPPVpluginNameString, NPPVpluginDescriptionString, NPPVpluginWindowBool,
        NPPVpluginTransparentBool, NPPVpluginScriptableNPObject,
        NPPVpluginNeedsXEmbed, NPPVpluginWantsAllNetworkStreams,
        static_cast<NPPVariable>(8), static_cast<NPPVariable>(23)}) {
    SCOPED_TRACE(variable);
    // Set again for each variable, so a write made for one cannot hide or imitate a write for the
    // next.
    void* value = const_cast<void*>(PatternPointer());
    EXPECT_EQ(funcs.getvalue(&instance_, variable, &value),
              NPERR_INVALID_PARAM);
    EXPECT_EQ(value, PatternPointer());
    // With neither an instance nor a place for the result, the refusal has to come before either
    // pointer is used.
    EXPECT_EQ(funcs.getvalue(nullptr, variable, nullptr), NPERR_INVALID_PARAM);
  }
}

TEST_F(EntryPointsTest, EntriesWithoutUseAnswerFixedValues) {
  const NPPluginFuncs funcs = EntryPoints();
  // Neither 0 nor 1, so storing a boolean of either kind through the pointer would change it.
  int value = 7;
  EXPECT_EQ(funcs.setvalue(&instance_, NPNVprivateModeBool, &value),
            NPERR_NO_ERROR);
  EXPECT_EQ(value, 7);
  EXPECT_EQ(funcs.gotfocus(&instance_, NPFocusNext), 0);
  EXPECT_EQ(funcs.gotfocus(&instance_, NPFocusPrevious), 0);
  EXPECT_EQ(funcs.clearsitedata("example.org", NP_CLEAR_ALL, ~0ull),
            NPERR_NO_ERROR);
  EXPECT_EQ(funcs.clearsitedata(nullptr, NP_CLEAR_CACHE, 0), NPERR_NO_ERROR);
  EXPECT_EQ(funcs.getsiteswithdata(), nullptr);

  // The no-op entries touch nothing they are given.
  const NPStream empty_stream = {};
  NPStream stream = {};
  NPPrint print = {};
  funcs.asfile(&instance_, &stream, "/tmp/file");
  funcs.print(&instance_, &print);
  funcs.urlnotify(&instance_, "http://example.org/", NPRES_DONE, &value);
  funcs.lostfocus(&instance_);
  EXPECT_EQ(memcmp(&stream, &empty_stream, sizeof(stream)), 0);
  EXPECT_EQ(print.mode, 0);
  EXPECT_EQ(instance_.pdata, nullptr);
}

// With no object in pdata, a stream is refused on opening and on closing, while writeready and
// write both return 1. The lengths lie on both sides of 0x80000000, where a signed 32-bit reading
// turns negative, and the answers must not depend on them.
TEST_F(EntryPointsTest, StreamCallbacksWithoutBridgeAnswerOne) {
  const NPPluginFuncs funcs = EntryPoints();
  char mime[] = "video/mp4";
  for (uint32_t end : {0u, 1000u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(end);
    NPStream stream = {};
    stream.url = "http://example.org/a.mp4";
    stream.end = end;
    // The refused newstream must leave the caller's stream type alone, so it starts from a
    // recognisable value.
    uint16_t stype = 0xBEEF;
    EXPECT_EQ(funcs.newstream(&instance_, mime, &stream, 1, &stype),
              NPERR_GENERIC_ERROR);
    EXPECT_EQ(stype, 0xBEEF);
    EXPECT_EQ(funcs.writeready(&instance_, &stream), 1);
    char bytes[64] = {};
    // The answer stays 1 although 64 bytes are offered.
    EXPECT_EQ(funcs.write(&instance_, &stream, 0, sizeof(bytes), bytes), 1);
    EXPECT_EQ(funcs.destroystream(&instance_, &stream, NPRES_DONE),
              NPERR_GENERIC_ERROR);
  }
  EXPECT_EQ(instance_.pdata, nullptr);
}

TEST_F(EntryPointsTest, DestroyAndSetWindowWithoutInstanceSucceed) {
  const NPPluginFuncs funcs = EntryPoints();
  // A made-up address that is only compared. It shows that destroy neither stores saved data nor
  // clears the caller's pointer.
  NPSavedData* saved = reinterpret_cast<NPSavedData*>(0x1234);
  EXPECT_EQ(funcs.destroy(&instance_, &saved), NPERR_NO_ERROR);
  EXPECT_EQ(saved, reinterpret_cast<NPSavedData*>(0x1234));
  NPWindow window = {};
  window.width = 320;
  window.height = 240;
  EXPECT_EQ(funcs.setwindow(&instance_, &window), NPERR_NO_ERROR);
  // Returns nothing to check, so the test is that the call comes back and leaves pdata null.
  funcs.urlredirectnotify(&instance_, "http://example.org/b.mp4", 302, nullptr);
  EXPECT_EQ(instance_.pdata, nullptr);
}

// The answer depends on the event type alone: a paint is reported as handled even though there is
// no instance to draw.
TEST_F(EntryPointsTest, HandleEventAnswersPaintOnly) {
  const NPPluginFuncs funcs = EntryPoints();
  struct Case {
    uint16_t event;
    int16_t handled;
  };
  for (const Case& c :
       {Case{WM_PAINT, 1}, Case{0x0200 /* mouse move */, 0},
        Case{0x0201 /* button down */, 0}, Case{0, 0}, Case{0x010F, 0}}) {
    SCOPED_TRACE(c.event);
    NPEvent event = {c.event, 0, 0};
    EXPECT_EQ(funcs.event(&instance_, &event), c.handled);
  }
  EXPECT_EQ(funcs.event(&instance_, nullptr), 0);
}

TEST_F(EntryPointsTest, BrowserTableOfAnyOtherSizeIsRefused) {
  for (int size : {kNPNetscapeFuncsSize - 1, kNPNetscapeFuncsSize + 1,
                   kNPNetscapeFuncsSize + 4, 0}) {
    SCOPED_TRACE(size);
    PaddedTable<NPNetscapeFuncs> host(static_cast<uint16_t>(size));
    const PaddedTable<NPNetscapeFuncs> before = host;
    EXPECT_EQ(initialize_(&host.table), NPERR_INCOMPATIBLE_VERSION_ERROR);
    EXPECT_TRUE(host.Equals(before));
  }
  // The accepted table still has the pattern in every function slot, so NP_Initialize passes only
  // if it calls none of the browser's functions.
  PaddedTable<NPNetscapeFuncs> host(kNPNetscapeFuncsSize);
  const PaddedTable<NPNetscapeFuncs> before = host;
  EXPECT_EQ(initialize_(&host.table), NPERR_NO_ERROR);
  EXPECT_TRUE(host.Equals(before));
}

// Either size being wrong refuses the whole call. The cases with a correct browser size and a
// wrong plug-in size matter most: both sizes have to be checked before the first slot is filled.
TEST_F(EntryPointsTest, MediaExtensionWithAnyWrongSizeWritesNothing) {
  struct Case {
    int browser_size;
    int plugin_size;
  };
  const Case cases[] = {
      {kNPMediaBrowserFuncsSize - 1, kNPMediaPluginFuncsSize},
      {kNPMediaBrowserFuncsSize + 1, kNPMediaPluginFuncsSize},
      {0, kNPMediaPluginFuncsSize},
      // +4 is a 96-byte plug-in table on a 32-bit build.
      {kNPMediaBrowserFuncsSize, kNPMediaPluginFuncsSize + 4},
      {kNPMediaBrowserFuncsSize, kNPMediaPluginFuncsSize - 1},
      {kNPMediaBrowserFuncsSize, 0},
      {kNPMediaBrowserFuncsSize + 4, kNPMediaPluginFuncsSize + 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.browser_size << "/" << c.plugin_size);
    PaddedTable<NPMediaBrowserFuncs> browser(
        static_cast<uint16_t>(c.browser_size));
    PaddedTable<NPMediaPluginFuncs> plugin(
        static_cast<uint16_t>(c.plugin_size));
    const PaddedTable<NPMediaBrowserFuncs> browser_before = browser;
    const PaddedTable<NPMediaPluginFuncs> plugin_before = plugin;
    EXPECT_EQ(get_media_extension_(&browser.table, &plugin.table),
              NPERR_INCOMPATIBLE_VERSION_ERROR);
    EXPECT_TRUE(browser.Equals(browser_before));
    EXPECT_TRUE(plugin.Equals(plugin_before));
  }
}

TEST_F(EntryPointsTest, FillsTheTwentyTwoMediaSlotsInOrder) {
  PaddedTable<NPMediaBrowserFuncs> browser(kNPMediaBrowserFuncsSize);
  const PaddedTable<NPMediaBrowserFuncs> browser_before = browser;
  PaddedTable<NPMediaPluginFuncs> plugin(kNPMediaPluginFuncsSize);
  plugin.table.version = 0x0102;
  const PaddedTable<NPMediaPluginFuncs> plugin_before = plugin;
  ASSERT_EQ(get_media_extension_(&browser.table, &plugin.table),
            NPERR_NO_ERROR);

  EXPECT_TRUE(browser.Equals(browser_before));
  EXPECT_EQ(plugin.table.size, kNPMediaPluginFuncsSize);
  EXPECT_EQ(plugin.table.version, 0x0102);
  EXPECT_EQ(memcmp(plugin.tail, plugin_before.tail, sizeof(plugin.tail)), 0);

  // The host's view is raw offsets: slot i sits i pointers after the first
  // (offsets 4 to 88 on a 32-bit build).
  const NPMediaPluginFuncs& t = plugin.table;
  const std::vector<const void*> by_name = {
      reinterpret_cast<const void*>(t.getvideosize),
      reinterpret_cast<const void*>(t.hasvideo),
      reinterpret_cast<const void*>(t.hasaudio),
      reinterpret_cast<const void*>(t.getduration),
      reinterpret_cast<const void*>(t.getcurrenttime),
      reinterpret_cast<const void*>(t.getbufferedranges),
      reinterpret_cast<const void*>(t.play),
      reinterpret_cast<const void*>(t.pause),
      reinterpret_cast<const void*>(t.seektosecond),
      reinterpret_cast<const void*>(t.isseeking),
      reinterpret_cast<const void*>(t.setautostart),
      reinterpret_cast<const void*>(t.setrate),
      reinterpret_cast<const void*>(t.setvolume),
      reinterpret_cast<const void*>(t.setmuted),
      reinterpret_cast<const void*>(t.cancelload),
      reinterpret_cast<const void*>(t.getbytesloaded),
      reinterpret_cast<const void*>(t.gettotalbytes),
      reinterpret_cast<const void*>(t.setpreload),
      reinterpret_cast<const void*>(t.hassingleorigin),
      reinterpret_cast<const void*>(t.hasrequestmode),
      reinterpret_cast<const void*>(t.setrequestmode),
      reinterpret_cast<const void*>(t.setsharedsurfaces),
  };
  ASSERT_EQ(by_name.size(), 22u);
  // The two 16-bit fields take 4 bytes. A 64-bit build adds 4 bytes of padding to align the
  // pointers, so the last slot, i = 21, is at 4 + 21 * 4 = 88 or at 8 + 21 * 8 = 176.
  const size_t first = sizeof(void*) == 4 ? 4 : 8;
  for (size_t i = 0; i < by_name.size(); ++i) {
    SCOPED_TRACE(i);
    const void* slot = plugin.SlotAt(first + i * sizeof(void*));
    // Ties the member name to its raw position. Swapping two members in the header would still
    // compile, but would fail here.
    EXPECT_EQ(slot, by_name[i]);
    EXPECT_NE(slot, nullptr);
    EXPECT_NE(slot, PatternPointer());
  }
  EXPECT_EQ(std::set<const void*>(by_name.begin(), by_name.end()).size(),
            by_name.size());
}

TEST_F(EntryPointsTest, MediaQueriesWithoutInstanceAnswerInitialValues) {
  const NPMediaPluginFuncs funcs = MediaFunctions();
  // Starts at -1 so that the zeros below must have been written by the call.
  int32_t width = -1, height = -1;
  funcs.getvideosize(&instance_, &width, &height);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(height, 0);
  EXPECT_EQ(funcs.hasvideo(&instance_), 0);
  EXPECT_EQ(funcs.hasaudio(&instance_), 0);
  EXPECT_EQ(funcs.getduration(&instance_), 0.0f);
  EXPECT_EQ(funcs.getcurrenttime(&instance_), 0.0f);
  NPMediaTimeRange dummy = {1.0f, 2.0f};
  // Starts at a real range, so the null expected below has to come from the plug-in.
  NPMediaTimeRange* ranges = &dummy;
  int32_t count = -1;
  funcs.getbufferedranges(&instance_, &ranges, &count);
  EXPECT_EQ(ranges, nullptr);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(funcs.isseeking(&instance_), 0);
  EXPECT_EQ(funcs.getbytesloaded(&instance_), 0);
  EXPECT_EQ(funcs.gettotalbytes(&instance_), 0);
  // The one query here whose answer without an instance is 1 and not zero.
  EXPECT_EQ(funcs.hassingleorigin(&instance_), 1);
  EXPECT_EQ(funcs.hasrequestmode(&instance_), 0);

  // Control calls have nothing to reach and leave the instance alone.
  funcs.play(&instance_);
  funcs.pause(&instance_);
  funcs.seektosecond(&instance_, 30.0f);
  funcs.setautostart(&instance_, 2);
  funcs.setrate(&instance_, 2.0f);
  funcs.setvolume(&instance_, 0.5f);
  funcs.setmuted(&instance_, 1);
  funcs.cancelload(&instance_);
  funcs.setpreload(&instance_, 0);
  funcs.setrequestmode(&instance_, 3);
  funcs.setsharedsurfaces(&instance_, nullptr, nullptr);
  EXPECT_EQ(instance_.pdata, nullptr);
}

// The library stays loaded throughout, so its functions keep their addresses and both rounds must
// yield identical tables. The calls through the second set show that the entries still work after
// a shutdown.
TEST_F(EntryPointsTest, ShutdownThenInitializeAgainWithoutReloading) {
  NPNetscapeFuncs browser = {};
  browser.size = kNPNetscapeFuncsSize;
  ASSERT_EQ(initialize_(&browser), NPERR_NO_ERROR);
  const NPPluginFuncs first = EntryPoints();
  const NPMediaPluginFuncs first_media = MediaFunctions();

  EXPECT_EQ(shutdown_(), NPERR_NO_ERROR);

  ASSERT_EQ(initialize_(&browser), NPERR_NO_ERROR);
  const NPPluginFuncs second = EntryPoints();
  const NPMediaPluginFuncs second_media = MediaFunctions();
  // Comparing raw bytes works because both tables start zeroed and carry the same size.
  EXPECT_EQ(memcmp(&first, &second, sizeof(first)), 0);
  EXPECT_EQ(memcmp(&first_media, &second_media, sizeof(first_media)), 0);
  NPStream stream = {};
  EXPECT_EQ(second.writeready(&instance_, &stream), 1);
  EXPECT_EQ(second_media.hassingleorigin(&instance_), 1);
  EXPECT_EQ(shutdown_(), NPERR_NO_ERROR);
}

TEST_F(EntryPointsTest, NullTablesAreRefused) {
  NPMediaBrowserFuncs browser = {};
  browser.size = kNPMediaBrowserFuncsSize;
  NPMediaPluginFuncs plugin = {};
  plugin.size = kNPMediaPluginFuncsSize;
  EXPECT_EQ(get_entry_points_(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(initialize_(nullptr), NPERR_INVALID_FUNCTABLE_ERROR);
  // The other table is valid in each of these two calls, so the null one alone must cause the
  // refusal. The error also differs from the one for a wrong size.
  EXPECT_EQ(get_media_extension_(nullptr, &plugin),
            NPERR_INVALID_FUNCTABLE_ERROR);
  EXPECT_EQ(get_media_extension_(&browser, nullptr),
            NPERR_INVALID_FUNCTABLE_ERROR);
  // The table was zeroed above, so a null first slot shows that filling had not begun when the
  // missing browser table was noticed.
  EXPECT_EQ(plugin.getvideosize, nullptr);
}

#if defined(_WIN32)
// A host asks GetProcAddress for the plain names; the stdcall decoration
// (NP_GetEntryPoints@4) must not be what the DLL exports, and nothing else
// may be exported.
TEST_F(EntryPointsTest, DllExportsExactlyTheFourPlainNames) {
  // The number after @ is the size of the arguments in bytes: 4 for one 32-bit pointer, 8 for the
  // two that NP_GetMediaExtension takes, 0 for none.
  for (const char* decorated :
       {"NP_GetEntryPoints@4", "_NP_GetEntryPoints@4", "NP_Initialize@4",
        "NP_Shutdown@0", "NP_GetMediaExtension@8"}) {
    EXPECT_EQ(FindSymbol(library_, decorated), nullptr) << decorated;
  }
  // An HMODULE is the address the DLL is mapped at, so the offsets in its headers can be added to
  // it directly.
  const auto* base = reinterpret_cast<const unsigned char*>(library_);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  ASSERT_EQ(dos->e_magic, IMAGE_DOS_SIGNATURE);
  const auto* nt =
      reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  ASSERT_EQ(nt->Signature, IMAGE_NT_SIGNATURE);
  // Must come before the optional header is read: the 64-bit form has wider fields, which would
  // put the data directory at another offset.
  ASSERT_EQ(nt->FileHeader.Machine, IMAGE_FILE_MACHINE_I386);
  const IMAGE_DATA_DIRECTORY& dir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // Zero means there is no export directory, and the next step would then read the DOS header as
  // one.
  ASSERT_NE(dir.VirtualAddress, 0u);
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
      base + dir.VirtualAddress);
  // Counts the address table, which also covers functions exported by ordinal alone. The loop over
  // names below could not see those.
  EXPECT_EQ(exports->NumberOfFunctions, 4u);
  std::set<std::string> names;
  const auto* name_rvas =
      reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.insert(reinterpret_cast<const char*>(base + name_rvas[i]));
  EXPECT_EQ(names,
            (std::set<std::string>{"NP_GetEntryPoints", "NP_Initialize",
                                   "NP_Shutdown", "NP_GetMediaExtension"}));
}
#endif

}  // namespace
