/*
 * Tests that WAV files survive a round trip and that bad ones are refused. A 32-bit float write
 * reads back exactly, and a PCM16 write reads back within quantization error. A file with only a
 * header is rejected. A shared speech clip reads with its known rate, channel count and length.
 */
#include "platform/audio/buffers/WavFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/SharedFixtures.h"

namespace orvella {
namespace {

TEST(WavFile, FloatAndPcm16RoundTripAndMalformedFilesFail) {
  // The process ID in the file name keeps test processes that run at the same time from sharing
  // one temporary file.
  auto path = std::filesystem::temp_directory_path() / ("orvella-wav-" + std::to_string(::getpid()) + ".wav");
  WavData data;
  data.sampleRate = 44100;
  data.channels = {{0.0f, 0.5f, -1.0f}, {0.25f, -0.25f, 0.125f}};
  ASSERT_TRUE(writeWav(path, data));
  auto back = readWav(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sampleRate, 44100);
  EXPECT_EQ(back->channels, data.channels);

  ASSERT_TRUE(writeWav(path, data, /*pcm16=*/true));
  back = readWav(path);
  ASSERT_TRUE(back);
  EXPECT_NEAR(back->channels[0][1], 0.5f, 1e-4);
  EXPECT_NEAR(back->channels[1][2], 0.125f, 1e-4);

  // Twelve bytes of RIFF/WAVE header with no chunks after them, so readWav has to reject the file
  // as truncated.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "RIFF....WAVE";
  EXPECT_FALSE(readWav(path));
  std::filesystem::remove(path);
}

TEST(WavFile, TheSharedSpeechClipReads) {
  auto clip = std::filesystem::path(ORVELLA_AUDIO_DIR) / "clean" / "p232_274_M.wav";
  if (!std::filesystem::exists(clip)) ORVELLA_SHARED_FIXTURE_MISSING("test audio not found at " << clip);
  auto speech = readWav(clip);
  ASSERT_TRUE(speech);
  EXPECT_EQ(speech->sampleRate, 48000);
  EXPECT_EQ(speech->channels.size(), 1u);
  // 3.16 s at 48 kHz is about 151680 frames, and the 0.01 s tolerance allows 480 frames either
  // way.
  EXPECT_NEAR(speech->frames() / 48000.0, 3.16, 0.01);
}

}  // namespace
}  // namespace orvella
