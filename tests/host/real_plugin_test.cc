// The host with the real plug-in library: the tables must be accepted as
// they are sized, and an instance must come and go cleanly whatever NPP_New
// answers.
#include "gtest/gtest.h"
#include "host/browser.h"
#include "host/media_element.h"

namespace {

TEST(RealPluginTest, AcceptsTheTablesAndCreatesAndEndsAnInstance) {
  std::string error;
  std::unique_ptr<host::Browser> browser =
      host::Browser::Load(NPMEDIA_PLUGIN_PATH, {}, &error);
  ASSERT_TRUE(browser) << error;
  EXPECT_NE(browser->plugin_funcs().newp, nullptr);
  EXPECT_NE(browser->media_funcs().setsharedsurfaces, nullptr);
  host::Browser::ElementParams params;
  params.mime_type = "video/mp4";
  params.src = "missing.mp4";
  NPError result = NPERR_NO_ERROR;
  host::MediaElement* element = browser->CreateElement(params, &result);
  EXPECT_EQ(element != nullptr, result == NPERR_NO_ERROR);
  if (element) {
    EXPECT_TRUE(element->windowless());
    element->Destroy();
  }
  browser.reset();
}

}  // namespace
