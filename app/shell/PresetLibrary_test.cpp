/*
 * Tests the preset file's JSON form. Each test builds PresetLibrary values, encodes them with
 * PresetFile::encode and decodes the text with json::decode<PresetLibrary>. The written() helper
 * parses the encoded text back with its key order intact, so tests can check key sorting,
 * upper-case ids, short float forms and left-out optionals. A table of hand-written documents
 * fixes which inputs decode and which fail. Further tests check that missing nested keys take
 * their defaults and that non-finite numbers make encoding fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/shell/PresetFile.h"
#include "app/shell/PresetLibrary.h"

namespace orvella {
namespace {

// The id is parsed from lower-case text. The id test expects the upper-case form of this same
// value, so the encoder must change the case.
const QUuid kCameraID = QUuid::fromString(QStringLiteral("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
const QUuid kMicID = QUuid::fromString(QStringLiteral("0e1d2c3b-4a59-6877-8695-a4b3c2d1e0f0"));

// Sets a value in each kind of camera field: three UVC controls (one of them negative), two
// adjustments, a background style and a device id. A round trip then passes through each field's
// encoder.
CameraPreset fullCameraPreset() {
  CameraPreset p;
  p.id = kCameraID;
  p.name = "Studio Daylight";
  p.uvcControls = {{"exposureTime", 156}, {"autoExposureMode", 1}, {"panAbsolute", -3600}};
  p.adjustments.temperature = 7700;
  p.adjustments.backgroundStyle = BackgroundStyle::bokeh;
  p.deviceID = "0x1420000046d0825";
  return p;
}

// 0.7f has no exact decimal form, so it tests the shortest-form writer. The noise record is filled
// so the optional is present.
MicPreset fullMicPreset() {
  MicPreset p;
  p.id = kMicID;
  p.name = "Deep Booth";
  p.gain = 0.7f;
  p.eq = EQSettings{5, 2, 1, -1};
  p.compressorEnabled = true;
  p.noise = NoiseSettings{};
  p.noise->gateEnabled = true;
  p.makeupGainDB = 4.5f;
  p.deviceUID = "BuiltInMicrophoneDevice";
  return p;
}

// Collects the keys in the object's iteration order. On a value returned by written(), that is the
// order the keys had in the file text.
std::vector<std::string> keysInOrder(const json::Value& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  return keys;
}

// The document as it would land in the file, parsed back keeping the written key order.
json::Value written(const PresetLibrary& library) {
  auto text = PresetFile::encode(library);
  // A failed encode is recorded as a test failure, but the helper still returns. It parses "null"
  // and falls back to a default json::Value, so the calling test keeps running.
  EXPECT_TRUE(text.has_value());
  return json::parse(text.value_or("null")).value_or(json::Value());
}

TEST(PresetLibraryJson, RoundTripsEveryFieldOfBothRecords) {
  PresetLibrary library;
  library.camera = {fullCameraPreset()};
  library.mic = {fullMicPreset()};
  library.selectedCamera = kCameraID;
  library.selectedMic = kMicID;

  // Decodes the text that encode produced rather than a toJson value. The round trip therefore
  // also covers the string forms of floats and UUIDs.
  auto decoded = json::decode<PresetLibrary>(*PresetFile::encode(library));
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->camera.size(), 1u);
  const CameraPreset& camera = decoded->camera[0];
  EXPECT_EQ(camera.id, kCameraID);
  EXPECT_EQ(camera.name, "Studio Daylight");
  EXPECT_EQ(camera.uvcControls, fullCameraPreset().uvcControls);
  EXPECT_EQ(camera.adjustments, fullCameraPreset().adjustments);
  EXPECT_EQ(camera.deviceID, fullCameraPreset().deviceID);
  ASSERT_EQ(decoded->mic.size(), 1u);
  const MicPreset& mic = decoded->mic[0];
  EXPECT_EQ(mic.id, kMicID);
  EXPECT_EQ(mic.name, "Deep Booth");
  EXPECT_EQ(mic.gain, 0.7f);
  EXPECT_EQ(mic.eq, (EQSettings{5, 2, 1, -1}));
  EXPECT_TRUE(mic.compressorEnabled);
  EXPECT_EQ(mic.noise, fullMicPreset().noise);
  EXPECT_EQ(mic.makeupGainDB, 4.5f);
  EXPECT_EQ(mic.deviceUID, "BuiltInMicrophoneDevice");
  EXPECT_EQ(decoded->selectedCamera, kCameraID);
  EXPECT_EQ(decoded->selectedMic, kMicID);
}

TEST(PresetLibraryJson, WritesKeysInAscendingOrderAtEveryDepth) {
  PresetLibrary library;
  library.camera = {fullCameraPreset()};
  library.mic = {fullMicPreset()};
  library.selectedCamera = kCameraID;
  library.selectedMic = kMicID;
  const json::Value doc = written(library);

  // Keys are sorted in byte order, so "camera" < "mic" < "selectedCamera" < "selectedMic".
  EXPECT_EQ(keysInOrder(doc), (std::vector<std::string>{"camera", "mic", "selectedCamera", "selectedMic"}));
  EXPECT_EQ(keysInOrder(doc["camera"][0]),
            (std::vector<std::string>{"adjustments", "deviceID", "id", "name", "uvcControls"}));
  EXPECT_EQ(keysInOrder(doc["mic"][0]), (std::vector<std::string>{"compressorEnabled", "deviceUID", "eq", "gain", "id",
                                                                   "makeupGainDB", "name", "noise"}));
  // The bands come out as air, body, depth, presence. This differs from the depth, body, presence,
  // air order that kMic writes them in, so sorting reaches nested objects.
  EXPECT_EQ(keysInOrder(doc["mic"][0]["eq"]), (std::vector<std::string>{"air", "body", "depth", "presence"}));
  EXPECT_EQ(keysInOrder(doc["camera"][0]["uvcControls"]),
            (std::vector<std::string>{"autoExposureMode", "exposureTime", "panAbsolute"}));
  // Adjustments are checked only for sortedness and a count of 16 written keys. A change in how
  // many keys VideoAdjustments writes must update that number.
  const auto adjustmentKeys = keysInOrder(doc["camera"][0]["adjustments"]);
  EXPECT_TRUE(std::is_sorted(adjustmentKeys.begin(), adjustmentKeys.end()));
  EXPECT_EQ(adjustmentKeys.size(), 16u);
}

TEST(PresetLibraryJson, WritesIDsInUpperCaseAndSinglePrecisionValuesInShortForm) {
  PresetLibrary library;
  library.mic = {fullMicPreset()};
  library.selectedMic = kMicID;
  const json::Value doc = written(library);
  // The preset's id and the selection both come out upper case, although kMicID was made from
  // lower-case text.
  EXPECT_EQ(doc["mic"][0]["id"], "0E1D2C3B-4A59-6877-8695-A4B3C2D1E0F0");
  EXPECT_EQ(doc["selectedMic"], "0E1D2C3B-4A59-6877-8695-A4B3C2D1E0F0");
  // 0.7f is not 0.7; the file shows the float's own shortest form and reads back the same float.
  EXPECT_NE(PresetFile::encode(library)->find("\"gain\": 0.7,"), std::string::npos);
}

// Empty optionals are left out. The cleared uvcControls map is not optional, so it is still
// written, as {}.
TEST(PresetLibraryJson, LeavesEmptyOptionalsOutInsteadOfWritingNull) {
  CameraPreset camera = fullCameraPreset();
  camera.deviceID.reset();
  camera.uvcControls.clear();
  MicPreset mic = fullMicPreset();
  mic.gain.reset();
  mic.deviceUID.reset();
  PresetLibrary library;
  library.camera = {camera};
  library.mic = {mic};
  const json::Value doc = written(library);

  EXPECT_EQ(keysInOrder(doc), (std::vector<std::string>{"camera", "mic"}));
  EXPECT_FALSE(doc["camera"][0].contains("deviceID"));
  EXPECT_TRUE(doc["camera"][0]["uvcControls"].is_object());
  EXPECT_TRUE(doc["camera"][0]["uvcControls"].empty());
  EXPECT_FALSE(doc["mic"][0].contains("gain"));
  EXPECT_FALSE(doc["mic"][0].contains("deviceUID"));
  EXPECT_TRUE(doc["mic"][0].contains("noise"));
  EXPECT_TRUE(doc["mic"][0].contains("makeupGainDB"));

  // dump() prints the parsed value in compact form. This checks the content of an empty library,
  // not the spacing of the file text.
  const json::Value empty = written(PresetLibrary{});
  EXPECT_EQ(empty.dump(), R"({"camera":[],"mic":[]})");
}

// The ids are in the order 3, 1, 2, so any sort by id would fail the comparison. Three equal names
// check that names need not be unique.
TEST(PresetLibraryJson, KeepsOrderAndDuplicateNames) {
  PresetLibrary library;
  for (const char* id : {"00000000-0000-0000-0000-000000000003", "00000000-0000-0000-0000-000000000001",
                         "00000000-0000-0000-0000-000000000002"}) {
    MicPreset p = fullMicPreset();
    p.id = QUuid::fromString(QLatin1String(id));
    p.name = "Warm";
    library.mic.push_back(p);
  }
  auto decoded = json::decode<PresetLibrary>(*PresetFile::encode(library));
  ASSERT_TRUE(decoded.has_value());
  ASSERT_EQ(decoded->mic.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(decoded->mic[i].id, library.mic[i].id);
    EXPECT_EQ(decoded->mic[i].name, "Warm");
  }
}

// kCam is the minimum a camera preset needs: an upper-case id, a name and empty uvcControls and
// adjustments objects. kMic uses a lower-case id, which must also decode, and gives all four eq
// bands.
constexpr const char* kCam = R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"C","uvcControls":{},"adjustments":{})";
constexpr const char* kMic =
    R"("id":"0e1d2c3b-4a59-6877-8695-a4b3c2d1e0f0","name":"M","eq":{"depth":1,"body":2,"presence":3,"air":4},"compressorEnabled":false)";

// Wraps one camera body and one mic body in their lists. The extra text is placed inside the root
// object after the mic array, so it must begin with a comma.
std::string doc(const std::string& camera, const std::string& mic, const std::string& extra = "") {
  return R"({"camera":[{)" + camera + R"(}],"mic":[{)" + mic + "}]" + extra + "}";
}

// The cases that decode show three rules. Unknown keys are ignored at every level, null stands for
// an absent optional, and a selection naming no preset is accepted. Failures include a non-integer
// UVC value (1.5), a string where a number belongs, a missing eq band or compressor switch, and
// 1e300, which is finite but beyond a float's range. Braces, missing hyphens, a non-hex digit, a
// number or an empty string in place of a UUID also fail.
TEST(PresetLibraryJson, ReadsOnlyDocumentsThatFollowEveryRule) {
  struct Case {
    std::string text;
    bool decodes;
  } cases[] = {
      {doc(kCam, kMic), true},
      {R"({"camera":[],"mic":[]})", true},
      {doc(kCam, kMic, R"(,"selectedCamera":null,"selectedMic":null)"), true},
      {doc(kCam, kMic, R"(,"selectedCamera":"00000000-0000-0000-0000-0000000000AA","extra":[1,2])"), true},
      {doc(kCam + std::string(R"(,"deviceID":null,"future":true)"), kMic + std::string(R"(,"gain":null,"noise":null)")),
       true},
      {doc(kCam, kMic + std::string(R"(,"noise":{"gateEnabled":true})")), true},
      {doc(kCam + std::string(R"(,"uvcControls2":1)"), kMic), true},
      // Not JSON, or missing a list.
      {"", false},
      {"{\"camera\":[]", false},
      {R"({"camera":[]})", false},
      {R"({"mic":[]})", false},
      {R"({"camera":{},"mic":[]})", false},
      {R"([])", false},
      // A preset without a required key, or a value of the wrong type.
      {doc(R"("name":"C","uvcControls":{},"adjustments":{})", kMic), false},
      {doc(R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","uvcControls":{},"adjustments":{})", kMic), false},
      {doc(R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"C","adjustments":{})", kMic), false},
      {doc(R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"C","uvcControls":{})", kMic), false},
      {doc(kCam + std::string(R"(,"deviceID":7)"), kMic), false},
      {doc(R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"C","uvcControls":{"gain":1.5},"adjustments":{})", kMic),
       false},
      {doc(R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"C","uvcControls":{"gain":null},"adjustments":{})", kMic),
       false},
      {doc(R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"C","uvcControls":{},"adjustments":{"tint":"0"}})",
           kMic),
       false},
      {doc(kCam, R"("id":"0e1d2c3b-4a59-6877-8695-a4b3c2d1e0f0","name":"M","eq":{"depth":1,"body":2,"presence":3},"compressorEnabled":false)"),
       false},
      {doc(kCam, R"("id":"0e1d2c3b-4a59-6877-8695-a4b3c2d1e0f0","name":"M","eq":{"depth":1,"body":2,"presence":3,"air":4})"),
       false},
      {doc(kCam, kMic + std::string(R"(,"gain":"0.5")")), false},
      {doc(kCam, kMic + std::string(R"(,"gain":1e300)")), false},
      {doc(kCam, kMic + std::string(R"(,"noise":[])")), false},
      {doc(kCam, kMic + std::string(R"(,"noise":{"gateEnabled":1})")), false},
      // Ids and selections that are not UUIDs in the plain 36-character form.
      {doc(R"("id":"{6F9619FF-8B86-D011-B42D-00C04FC964FF}","name":"C","uvcControls":{},"adjustments":{})", kMic), false},
      {doc(R"("id":"6F9619FF8B86D011B42D00C04FC964FF","name":"C","uvcControls":{},"adjustments":{})", kMic), false},
      {doc(R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FG","name":"C","uvcControls":{},"adjustments":{})", kMic), false},
      {doc(R"("id":42,"name":"C","uvcControls":{},"adjustments":{})", kMic), false},
      {doc(kCam, kMic, R"(,"selectedMic":"mic-1")"), false},
      {doc(kCam, kMic, R"(,"selectedCamera":"")"), false},
  };
  // A failed decode shows up as an empty optional, not an exception, so every case runs. The
  // document text is printed with any mismatch.
  for (const auto& c : cases) {
    EXPECT_EQ(json::decode<PresetLibrary>(c.text).has_value(), c.decodes) << c.text;
  }
}

// Fields missing from adjustments and noise take their default-constructed values. uvcControls is
// a free map of names to integers, so an unknown name such as "bogus" is kept as an entry. Missing
// gain and makeupGainDB stay empty.
TEST(PresetLibraryJson, MissingNestedKeysTakeTheirDefaults) {
  auto decoded = json::decode<PresetLibrary>(
      doc(R"("id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","name":"C","uvcControls":{"gain":3,"bogus":9},"adjustments":{"tint":4})",
          kMic + std::string(R"(,"noise":{"gateEnabled":true})"),
          R"(,"selectedCamera":"00000000-0000-0000-0000-0000000000aa")"));
  ASSERT_TRUE(decoded.has_value());
  VideoAdjustments expected;
  expected.tint = 4;
  EXPECT_EQ(decoded->camera[0].adjustments, expected);
  // std::map keeps its keys sorted, so this comparison does not depend on the order the keys had
  // in the document.
  EXPECT_EQ(decoded->camera[0].uvcControls, (std::map<std::string, std::int64_t>{{"bogus", 9}, {"gain", 3}}));
  NoiseSettings noise;
  noise.gateEnabled = true;
  EXPECT_EQ(decoded->mic[0].noise, noise);
  EXPECT_FALSE(decoded->mic[0].gain.has_value());
  EXPECT_FALSE(decoded->mic[0].makeupGainDB.has_value());
  // A selection that names no preset loads unchanged.
  EXPECT_EQ(decoded->selectedCamera, QUuid::fromString(QStringLiteral("00000000-0000-0000-0000-0000000000AA")));
  EXPECT_FALSE(decoded->selectedMic.has_value());
}

// A NaN equaliser band and an infinite makeupGainDB are tested one at a time. Each makes encode
// return an empty optional instead of text.
TEST(PresetLibraryJson, NonFiniteValuesFailToEncode) {
  PresetLibrary library;
  library.mic = {fullMicPreset()};
  library.mic[0].eq.air = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(PresetFile::encode(library).has_value());
  library.mic[0].eq.air = 0;
  library.mic[0].makeupGainDB = std::numeric_limits<float>::infinity();
  EXPECT_FALSE(PresetFile::encode(library).has_value());
}

}  // namespace
}  // namespace orvella
