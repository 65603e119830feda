// Controls that let tests arrange the environment npm_win32 sees.
#ifndef PLATFORM_WIN32_TEST_CONTROLS_H_
#define PLATFORM_WIN32_TEST_CONTROLS_H_

// Makes LoadLibraryW resolve bare module names in |dir| instead of
// $NPMEDIA_MODULE_DIR or "modules" beside the win32 library; nullptr clears it.
// A test can point it at a directory without a module to make that module
// missing.
void SetModuleDirectoryForTesting(const wchar_t* dir);

#endif  // PLATFORM_WIN32_TEST_CONTROLS_H_
