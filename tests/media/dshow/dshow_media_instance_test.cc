// The DirectShow media instance's own arithmetic. Its graph building runs
// through the plug-in in plugin_instance_test.cc, over the quartz module.
#include "npapi/media/dshow/dshow_media_instance.h"
#include "gtest/gtest.h"

namespace media_plugin {
namespace {

TEST(DShowMediaInstanceTest, VolumeIsHundredthsOfADecibel) {
  struct Case {
    float volume;
    bool muted;
    LONG level;
  } cases[] = {
      {1.0f, false, 0},         {0.5f, false, -752},    {0.1f, false, -2500},
      {0.0001f, false, -10000}, {1e-6f, false, -10000}, {0.0f, false, -10000},
      {2.0f, false, 752},       {1.0f, true, -10000},   {0.5f, true, -10000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.level, DShowMediaInstance::VolumeToLevel(c.volume, c.muted))
        << c.volume << (c.muted ? " muted" : "");
  }
}

}  // namespace
}  // namespace media_plugin
