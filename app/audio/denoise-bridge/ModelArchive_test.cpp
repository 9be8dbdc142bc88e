/*
 * Checks ModelArchive::read on archives built in memory with the fixture: matching by last path
 * components, skipping of near-miss names, rejection of damaged gzip members and tars, the UTF-8
 * rule for version.txt, and both size bounds. The fixture's network files are single bytes, so
 * none of these tests needs the real model.
 */
#include "app/audio/denoise-bridge/ModelArchive.h"

#include <gtest/gtest.h>

#include "app/audio/denoise-bridge/ArchiveFixture.h"

namespace orvella::denoise {
namespace {

using testing::bytesOf;
using testing::makeArchive;

// One entry of each kind; index 0 is enc.onnx, index 3 is config.ini and the last entry is
// version.txt, the positions the tests below edit.
std::vector<testing::FixtureEntry> smallModel(const std::string& prefix) {
  return {{prefix + "enc.onnx", bytesOf("E")},
          {prefix + "erb_dec.onnx", bytesOf("R")},
          {prefix + "df_dec.onnx", bytesOf("D")},
          {prefix + "config.ini", bytesOf("[df]\nsr = 48000\n")},
          {prefix + "version.txt", bytesOf("DeepFilterNet3_epoch_120")}};
}

TEST(ModelArchive, FindsEachFileByItsLastPathComponents) {
  for (const std::string prefix : {"", "tmp/export/", "models/a/b/c/"}) {
    std::string error;
    const auto m = ModelArchive::read(makeArchive(smallModel(prefix)), &error);
    ASSERT_TRUE(m) << prefix << ": " << error;
    EXPECT_EQ(m->encoder, bytesOf("E")) << prefix;
    EXPECT_EQ(m->erbDecoder, bytesOf("R")) << prefix;
    EXPECT_EQ(m->dfDecoder, bytesOf("D")) << prefix;
    EXPECT_EQ(m->config, "[df]\nsr = 48000\n") << prefix;
    EXPECT_EQ(m->version, "DeepFilterNet3_epoch_120") << prefix;
  }
}

TEST(ModelArchive, NamesThatOnlyEndAlikeAndOtherEntriesAreSkipped) {
  // "enc.onnx/readme" lies under a directory of that name and "config.ini.bak" only begins with
  // it, so neither matches; the read still succeeds and leaves encoder and config empty.
  const auto m = ModelArchive::read(makeArchive({{"xenc.onnx", bytesOf("X")},
                                                 {"enc.onnx/readme", bytesOf("Y")},
                                                 {"notes/config.ini.bak", bytesOf("Z")},
                                                 {"LICENSE", bytesOf("L")},
                                                 {"a/erb_dec.onnx", bytesOf("R")}}));
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->encoder.empty());
  EXPECT_TRUE(m->config.empty());  // the runtime then refuses to build
  EXPECT_EQ(m->erbDecoder, bytesOf("R"));
}

TEST(ModelArchive, DamagedArchivesAreRejected) {
  const std::vector<std::uint8_t> good = makeArchive(smallModel("tmp/export/"));
  std::vector<std::uint8_t> badMagic = good;
  // Byte 0 is the first gzip magic byte and byte 2 is the compression method, so both of these
  // members are refused before inflation.
  badMagic[0] = 0x1e;
  std::vector<std::uint8_t> badMethod = good;
  badMethod[2] = 7;
  std::vector<std::uint8_t> badCrc = good;
  badCrc[good.size() - 6] ^= 0xff;  // the trailer's CRC-32
  std::vector<std::uint8_t> badLength = good;
  badLength[good.size() - 2] ^= 0x01;  // the trailer's length
  std::vector<std::uint8_t> badData = good;
  // Flips 30 bytes inside the compressed stream, past the gzip header.
  for (std::size_t i = 30; i < 60 && i < badData.size(); ++i) badData[i] ^= 0x5a;
  // A valid archive with no entries.
  const std::vector<std::uint8_t> emptyTar = makeArchive({}, true);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"empty input", {}},
      {"not gzip", bytesOf("just some text, not an archive")},
      {"bad magic", badMagic},
      {"bad method", badMethod},
      {"cut in the header", {good.begin(), good.begin() + 6}},
      {"cut in the middle", {good.begin(), good.begin() + std::ptrdiff_t(good.size() / 2)}},
      {"cut before the trailer", {good.begin(), good.end() - 4}},
      {"damaged CRC", badCrc},
      {"damaged length", badLength},
      {"damaged data", badData},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ModelArchive::read(c.bytes, &error)) << c.name;
    // Each rejection must also report why.
    EXPECT_FALSE(error.empty()) << c.name;
  }
  // An intact archive without entries reads; the runtime then finds no model in it.
  EXPECT_TRUE(ModelArchive::read(emptyTar));
}

TEST(ModelArchive, DamagedTarsInsideIntactGzipAreRejected) {
  const std::vector<std::uint8_t> tar = makeArchive(smallModel(""), false);
  // gzipOf compresses the tar as it is, so the damage below reaches the tar reader instead of the
  // gzip layer.
  const auto gz = testing::gzipOf;
  ASSERT_TRUE(ModelArchive::read(gz(tar)));  // intact, it reads
  std::vector<std::uint8_t> badHeader = tar;
  badHeader[148] ^= 0x11;  // the first header's checksum field
  // Ends one byte into the fourth 512-byte block, so the archive stops partway through an entry's
  // record.
  const std::vector<std::uint8_t> cutEntry(tar.begin(), tar.begin() + 512 * 3 + 1);
  EXPECT_FALSE(ModelArchive::read(gz(badHeader))) << "bad header checksum";
  EXPECT_FALSE(ModelArchive::read(gz(cutEntry))) << "tar cut inside an entry";
  EXPECT_FALSE(ModelArchive::read(gz(bytesOf(std::string(3000, 'x'))))) << "not a tar";
}

TEST(ModelArchive, VersionTextMustBeUtf8) {
  const auto withVersion = [](std::string text) {
    auto entries = smallModel("");
    entries.back().data = bytesOf(text);
    return ModelArchive::read(makeArchive(entries));
  };
  EXPECT_TRUE(withVersion("Modell \xc3\xa4\xe2\x82\xac \xf0\x9f\x8e\xa4"));
  for (const std::string bad : {"\xc3\x28", "\xff", "\xe2\x82", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    // Only the length is printed, because the bytes themselves would garble the message.
    EXPECT_FALSE(withVersion("v" + bad)) << "bytes " << bad.size();
  }
}

TEST(ModelArchive, EntriesBeyondTheBoundAreRejectedWithoutReadingThem) {
  auto entries = smallModel("");
  entries[0].zeroBytes = 2000;  // enc.onnx of 2001 bytes
  const auto bytes = makeArchive(entries);
  // enc.onnx is 2001 bytes: an entry limit of 4096 admits it and 2000 refuses it, while a
  // 2048-byte tar limit is below the inflated archive's size.
  EXPECT_TRUE(ModelArchive::read(bytes, {1 << 20, 4096}));
  EXPECT_FALSE(ModelArchive::read(bytes, {1 << 20, 2000}));
  EXPECT_FALSE(ModelArchive::read(bytes, {2048, 1 << 20})) << "the inflated tar beyond its bound";
  // An unmatched large entry costs nothing.
  entries[0].zeroBytes = 0;
  entries.push_back({"padding.bin", {}, 100000});
  // padding.bin's 100000 bytes exceed the 4096 entry limit, yet the read succeeds because
  // unmatched entries are skipped unread; the whole tar stays under 1 MiB.
  EXPECT_TRUE(ModelArchive::read(makeArchive(entries), {1 << 20, 4096}));
}

TEST(ModelArchive, TheDefaultBoundRefusesAnOversizedEntry) {
  auto entries = smallModel("");
  entries[3].zeroBytes = ModelArchive::Limits{}.entryBytes;  // config.ini one byte too large
  // The inflated tar, at about 32 MiB, stays inside the 64 MiB tar bound, so the entry bound is
  // the one that refuses it.
  EXPECT_FALSE(ModelArchive::read(makeArchive(entries)));
}

TEST(ModelArchive, PathMatching) {
  EXPECT_TRUE(pathEndsWith("enc.onnx", "enc.onnx"));
  EXPECT_TRUE(pathEndsWith("x/enc.onnx", "enc.onnx"));
  EXPECT_TRUE(pathEndsWith("./a/b/enc.onnx", "enc.onnx"));
  EXPECT_FALSE(pathEndsWith("xenc.onnx", "enc.onnx"));
  EXPECT_FALSE(pathEndsWith("enc.onnx/", "enc.onnx"));
  EXPECT_FALSE(pathEndsWith("nc.onnx", "enc.onnx"));
  EXPECT_TRUE(pathEndsWith("m/tmp/export/enc.onnx", "export/enc.onnx"));
  // The character before "export/enc.onnx" is 'p', not '/', so a multi-component name must also
  // start on a component boundary.
  EXPECT_FALSE(pathEndsWith("m/tmpexport/enc.onnx", "export/enc.onnx"));
}

}  // namespace
}  // namespace orvella::denoise
