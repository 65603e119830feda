// The Wine prefix tools/wine runs programs in has an audio output device (a
// null one where the machine has no sound card), so an audio renderer can
// open one and the media clock it drives runs.
#include <windows.h>
// windows.h first: mmsystem.h uses its types.
#include <mmsystem.h>

#include "gtest/gtest.h"

namespace {

TEST(AudioDeviceTest, AnOutputDeviceOpensForStereoPcm) {
  ASSERT_GE(waveOutGetNumDevs(), 1u);
  WAVEFORMATEX format = {};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = 2;
  format.nSamplesPerSec = 48000;
  format.wBitsPerSample = 16;
  format.nBlockAlign = 4;
  format.nAvgBytesPerSec = 48000 * 4;
  HWAVEOUT device = nullptr;
  ASSERT_EQ(waveOutOpen(&device, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL),
            static_cast<MMRESULT>(MMSYSERR_NOERROR));
  EXPECT_EQ(waveOutClose(device), static_cast<MMRESULT>(MMSYSERR_NOERROR));
}

}  // namespace
