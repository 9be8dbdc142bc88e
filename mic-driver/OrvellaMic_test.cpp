// The driver through its interface table, called directly as the audio server would: a fresh copy
// of the built plug-in per test, the system services on the test's virtual clock.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <variant>
#include <vector>

#include "mic-driver/FreshDriver.h"
#include "platform/audioserver/RuntimeSystemBackend.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella::hal {
namespace {

using testing::FreshDriver;
using testing::RecordingHost;

// Fixed ids the driver gives its objects; the tests use 0 and 7 as ids on either side that name
// nothing.
constexpr AudioObjectID kPlugIn = 1, kBox = 2, kMic = 3, kMicStream = 4, kFeeder = 5, kFeederStream = 6;
constexpr AudioObjectPropertyScope kGlobal = kAudioObjectPropertyScopeGlobal;
constexpr AudioObjectPropertyScope kInput = kAudioObjectPropertyScopeInput;
constexpr AudioObjectPropertyScope kOutput = kAudioObjectPropertyScopeOutput;

// Addresses default to the global scope and element 0, which most property rows use.
AudioObjectPropertyAddress address(AudioObjectPropertySelector s, AudioObjectPropertyScope scope = kGlobal,
                                   AudioObjectPropertyElement element = 0) {
  return {s, scope, element};
}

// Turns a four-character code back into text for failure messages, most significant byte first:
// shifts of 24, 16, 8 and 0 take the characters in order.
std::string codeText(std::uint32_t code) {
  std::string s(4, ' ');
  for (int i = 0; i < 4; ++i) s[i] = char(code >> (24 - 8 * i));
  return s;
}

// Each test loads a fresh copy of the built driver, so reference counts, rates, names and ring
// contents do not carry over; the recording host keeps the notices and configuration requests the
// driver sends once Initialize has given it the host's interface.
class OrvellaMicTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = FreshDriver::load();
    // On a failed load, dlerror() puts the loader's reason into the failure message.
    ASSERT_NE(driver_.ref, nullptr) << dlerror();
  }

  AudioServerPlugInDriverInterface& t() { return driver_.table(); }
  AudioServerPlugInDriverRef d() { return driver_.ref; }

  // Tests that skip this leave the driver without a host, which NoNoticeBeforeTheHostIsKnown
  // relies on.
  void initialize() { ASSERT_EQ(t().Initialize(d(), &host_.interface), 0); }

  // Every call passes client id 0; the status is returned so callers can expect errors as well as
  // success.
  OSStatus get(AudioObjectID object, AudioObjectPropertyAddress a, std::uint32_t inSize, void* out,
               std::uint32_t& outSize, std::uint32_t qualifierSize = 0, const void* qualifier = nullptr) {
    return t().GetPropertyData(d(), object, 0, &a, qualifierSize, qualifier, inSize, &outSize, out);
  }
  // Preset so that a call which succeeds without writing leaves a value the expectations reject.
  std::uint32_t getU32(AudioObjectID object, AudioObjectPropertySelector s, AudioObjectPropertyScope scope = kGlobal) {
    std::uint32_t v = 0xDEADBEEF, size = 0;
    EXPECT_EQ(get(object, address(s, scope), sizeof v, &v, size), 0) << codeText(s);
    return v;
  }
  // Reads up to 16 ids (64 bytes by default) and keeps only the size/4 entries the driver says it
  // wrote; a smaller inSize shows how lists are cut.
  std::vector<std::uint32_t> getList(AudioObjectID object, AudioObjectPropertySelector s,
                                     AudioObjectPropertyScope scope = kGlobal, std::uint32_t inSize = 64) {
    std::uint32_t buffer[16] = {}, size = 0;
    EXPECT_EQ(get(object, address(s, scope), inSize, buffer, size), 0) << codeText(s);
    return std::vector<std::uint32_t>(buffer, buffer + size / 4);
  }
  double getRate(AudioObjectID object) {
    double v = 0;
    std::uint32_t size = 0;
    EXPECT_EQ(get(object, address(kAudioDevicePropertyNominalSampleRate), sizeof v, &v, size), 0);
    return v;
  }
  OSStatus set(AudioObjectID object, AudioObjectPropertyAddress a, std::uint32_t size, const void* data) {
    return t().SetPropertyData(d(), object, 0, &a, 0, nullptr, size, data);
  }
  OSStatus setU32(AudioObjectID object, AudioObjectPropertySelector s, std::uint32_t v) {
    return set(object, address(s), sizeof v, &v);
  }
  // The qualifier is the address of the reference, the way the plug-in receives a UID; id starts
  // at 99 so a translation that writes nothing shows, and expected lets a test check a refused
  // call.
  AudioObjectID translate(AudioObjectPropertySelector s, PlugInStringRef uid, std::uint32_t qualifierSize = 8,
                          OSStatus expected = 0) {
    AudioObjectID id = 99;
    std::uint32_t size = 0;
    EXPECT_EQ(get(kPlugIn, address(s), sizeof id, &id, size, qualifierSize, &uid), expected);
    return id;
  }
  std::uint64_t now() { return audioserver::RuntimeSystemBackend::hostTimeNow(); }
  // The three outputs of GetZeroTimeStamp: the sample time of the current period boundary, its
  // host time, and a seed that moves on whenever the time line is re-anchored or its rate changes.
  struct ZeroTimeStamp {
    double sample;
    std::uint64_t host, seed;
  };
  ZeroTimeStamp zero(AudioObjectID device = kMic) {
    ZeroTimeStamp z{};
    EXPECT_EQ(t().GetZeroTimeStamp(d(), device, 0, &z.sample, &z.host, &z.seed), 0);
    return z;
  }
  // Input and output sample times are both set to time, so either operation works there; frames
  // are interleaved stereo, so the frame count is half the vector's size.
  OSStatus io(AudioObjectID device, AudioObjectID stream, std::uint32_t op, double time, std::vector<float>& frames) {
    AudioServerPlugInIOCycleInfo info{};
    info.mInputTime.mSampleTime = time;
    info.mOutputTime.mSampleTime = time;
    return t().DoIOOperation(d(), device, stream, 0, op, std::uint32_t(frames.size() / 2), &info, frames.data(),
                             nullptr);
  }
  // Mixes the frames into the ring at the given sample time through the feeder's output stream.
  OSStatus write(double time, std::vector<float> frames) {
    return io(kFeeder, kFeederStream, kAudioServerPlugInIOOperationWriteMix, time, frames);
  }
  // Prefilled with -1 so frames the driver leaves untouched show; the read itself must succeed.
  std::vector<float> read(double time, std::size_t count) {
    std::vector<float> frames(count * 2, -1.0f);
    EXPECT_EQ(io(kMic, kMicStream, kAudioServerPlugInIOOperationReadInput, time, frames), 0);
    return frames;
  }

  rt::DeterministicLoop loop_;
  audioserver::RuntimeSystemBackend system_;
  FreshDriver driver_;
  RecordingHost host_;
};

// Entry, reference counting, basic operations -------------------------------------------------

TEST_F(OrvellaMicTest, FactoryAnswersOnlyThePlugInType) {
  // A null type UUID gets no driver, nor does an unknown one.
  EXPECT_EQ(driver_.factory(nullptr, nullptr), nullptr);
  const PlugInUUID other{{1, 2, 3}};
  EXPECT_EQ(driver_.factory(nullptr, &other), nullptr);
  // Only the plug-in type gives a driver; the driver interface's own UUID is refused here, though
  // QueryInterface accepts it.
  EXPECT_EQ(driver_.factory(nullptr, &kAudioServerPlugInDriverInterfaceUUID), nullptr);
  // Asked twice, the factory returns the same reference both times.
  EXPECT_EQ(driver_.factory(nullptr, &kAudioServerPlugInTypeUUID), d());
  EXPECT_EQ(driver_.factory(nullptr, &kAudioServerPlugInTypeUUID), d());
}

// None of these names can be looked up in the loaded copy, so its interface table is reachable
// through the factory alone.
TEST_F(OrvellaMicTest, TheFactoryIsTheOnlyExport) {
  for (const char* name : {"OrvellaMic_QueryInterface", "OrvellaMic_Initialize", "OrvellaMic_GetPropertyData",
                           "OrvellaMic_DoIOOperation", "gAudioServerPlugInDriverInterface"}) {
    EXPECT_EQ(dlsym(driver_.handle, name), nullptr) << name;
  }
}

// A successful QueryInterface puts the driver reference in out and takes a reference; a fresh copy
// starts at zero, so after two successes AddRef reports 3.
TEST_F(OrvellaMicTest, QueryInterfaceCountsReferencesForKnownInterfacesOnly) {
  void* out = nullptr;
  EXPECT_EQ(t().QueryInterface(d(), IUnknownUUID, &out), S_OK);
  EXPECT_EQ(out, d());
  out = nullptr;
  EXPECT_EQ(t().QueryInterface(d(), kAudioServerPlugInDriverInterfaceUUID, &out), S_OK);
  EXPECT_EQ(out, d());
  // A refused interface must leave the caller's pointer as it was.
  void* untouched = &out;
  EXPECT_EQ(t().QueryInterface(d(), kAudioServerPlugInTypeUUID, &untouched), E_NOINTERFACE);
  EXPECT_EQ(untouched, &out);
  EXPECT_EQ(t().AddRef(d()), 3u);  // two from QueryInterface, none from the refused one
  // A null output pointer, and a reference that is not the driver, are both illegal operations.
  EXPECT_EQ(t().QueryInterface(d(), IUnknownUUID, nullptr), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(t().QueryInterface(&out, IUnknownUUID, &out), kAudioHardwareIllegalOperationError);
}

// A release at zero stays at zero instead of wrapping, and counting resumes from there.
TEST_F(OrvellaMicTest, ReleaseStopsAtZero) {
  EXPECT_EQ(t().AddRef(d()), 1u);
  EXPECT_EQ(t().Release(d()), 0u);
  EXPECT_EQ(t().Release(d()), 0u);
  EXPECT_EQ(t().AddRef(d()), 1u);
}

// wrong has the shape of a driver reference, a pointer to a pointer to the table, but another
// address, so each entry point must compare the reference itself; counting calls answer 0,
// HasProperty false, the rest an error.
TEST_F(OrvellaMicTest, AWrongDriverReferenceIsRefusedByEveryOperation) {
  AudioServerPlugInDriverInterface* other = &t();
  const AudioServerPlugInDriverRef wrong = &other;
  const auto a = address(kAudioObjectPropertyName);
  Boolean b = 0;
  std::uint32_t size = 0;
  double sample = 0;
  std::uint64_t host = 0, seed = 0;
  AudioServerPlugInIOCycleInfo info{};
  float buffer[2] = {};
  void* out = nullptr;
  EXPECT_EQ(t().QueryInterface(wrong, IUnknownUUID, &out), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(t().AddRef(wrong), 0u);
  EXPECT_EQ(t().Release(wrong), 0u);
  EXPECT_FALSE(t().HasProperty(wrong, kMic, 0, &a));
  // Creating and destroying devices is unsupported whatever the reference.
  EXPECT_EQ(t().CreateDevice(wrong, nullptr, nullptr, nullptr), kAudioHardwareUnsupportedOperationError);
  EXPECT_EQ(t().DestroyDevice(wrong, kMic), kAudioHardwareUnsupportedOperationError);
  const OSStatus bad = kAudioHardwareBadObjectError;
  EXPECT_EQ(t().Initialize(wrong, &host_.interface), bad);
  EXPECT_EQ(t().AddDeviceClient(wrong, kMic, nullptr), bad);
  EXPECT_EQ(t().RemoveDeviceClient(wrong, kMic, nullptr), bad);
  EXPECT_EQ(t().PerformDeviceConfigurationChange(wrong, kMic, 44100, nullptr), bad);
  EXPECT_EQ(t().AbortDeviceConfigurationChange(wrong, kMic, 44100, nullptr), bad);
  EXPECT_EQ(t().IsPropertySettable(wrong, kMic, 0, &a, &b), bad);
  EXPECT_EQ(t().GetPropertyDataSize(wrong, kMic, 0, &a, 0, nullptr, &size), bad);
  EXPECT_EQ(t().GetPropertyData(wrong, kMic, 0, &a, 0, nullptr, 8, &size, buffer), bad);
  EXPECT_EQ(t().SetPropertyData(wrong, kMic, 0, &a, 0, nullptr, 8, buffer), bad);
  EXPECT_EQ(t().StartIO(wrong, kMic, 0), bad);
  EXPECT_EQ(t().StopIO(wrong, kMic, 0), bad);
  EXPECT_EQ(t().GetZeroTimeStamp(wrong, kMic, 0, &sample, &host, &seed), bad);
  EXPECT_EQ(t().WillDoIOOperation(wrong, kMic, 0, kAudioServerPlugInIOOperationReadInput, &b, &b), bad);
  EXPECT_EQ(t().BeginIOOperation(wrong, kMic, 0, kAudioServerPlugInIOOperationReadInput, 1, &info), bad);
  EXPECT_EQ(t().DoIOOperation(wrong, kMic, kMicStream, 0, kAudioServerPlugInIOOperationReadInput, 1, &info, buffer,
                              nullptr),
            bad);
  EXPECT_EQ(t().EndIOOperation(wrong, kMic, 0, kAudioServerPlugInIOOperationReadInput, 1, &info), bad);
}

// Ids 0 to 7 cover the plug-in, box and streams as well as ids with no object; only the microphone
// (3) and the feeder (5) accept device operations.
TEST_F(OrvellaMicTest, DeviceOperationsAcceptOnlyTheTwoDevices) {
  for (AudioObjectID id = 0; id <= 7; ++id) {
    const OSStatus expected = (id == kMic || id == kFeeder) ? 0 : kAudioHardwareBadObjectError;
    EXPECT_EQ(t().AddDeviceClient(d(), id, nullptr), expected) << id;
    EXPECT_EQ(t().RemoveDeviceClient(d(), id, nullptr), expected) << id;
    EXPECT_EQ(t().AbortDeviceConfigurationChange(d(), id, 48000, nullptr), expected) << id;
    EXPECT_EQ(t().StartIO(d(), id, 0), expected) << id;
  }
  AudioObjectID created = 0;
  // CreateDevice is unsupported even with the right reference.
  EXPECT_EQ(t().CreateDevice(d(), nullptr, nullptr, &created), kAudioHardwareUnsupportedOperationError);
}

// Properties: every selector of every object ------------------------------------------------------

struct Str {
  // Expected text of a string reference the get hands out.
  const char* text;
};
// Expected bytes of a value compared whole, for structs and arrays.
struct Raw {
  std::vector<unsigned char> bytes;
};
using Value = std::variant<std::uint32_t, std::vector<std::uint32_t>, Str, double, Raw>;

// One expected property: its size from GetPropertyDataSize, whether it is settable, its value, and
// the scope it lives in; a global-scope row is also found through the input and output scopes.
struct PropertyRow {
  AudioObjectID object;
  const char* selector;
  std::uint32_t size;
  bool settable;
  Value value;
  AudioObjectPropertyScope scope = kGlobal;
};

// Copies a value's object bytes, so an expected struct compares byte for byte with what the driver
// wrote.
template <class T>
Raw raw(const T& v) {
  Raw r;
  r.bytes.resize(sizeof v);
  std::memcpy(r.bytes.data(), &v, sizeof v);
  return r;
}

// The one stream format the driver offers: linear PCM, 8 bytes per packet, 1 frame per packet, 8
// bytes per frame, 2 channels of 32 bits; only the rate varies.
AudioStreamBasicDescription format(double rate) {
  return {rate, kAudioFormatLinearPCM, 9, 8, 1, 8, 2, 32, 0};
}

// Two ranged descriptions, each pinned to a single rate; at 56 bytes each (a 40-byte format plus a
// 16-byte range) they make the 112 bytes the format lists report.
Raw rangedFormats() {
  AudioStreamRangedDescription f[2] = {{format(44100), {44100, 44100}}, {format(48000), {48000, 48000}}};
  return raw(f);
}

// Thirteen 32-bit words, 52 bytes, the size the preferred-layout rows report.
Raw stereoLayout() {
  std::uint32_t words[13] = {0, 0, 2, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0};
  return raw(words);
}

// Views a four-character literal with its null as char[5] for fourCC.
std::uint32_t cc(const char* s) { return fourCC(*reinterpret_cast<const char(*)[5]>(s)); }

// Every property of every object as the driver must answer it;
// ObjectsHaveNoPropertiesBeyondTheirTables treats it as the complete list, so a property added to
// the driver needs a row here.
std::vector<PropertyRow> propertyTable() {
  using V = std::vector<std::uint32_t>;
  std::vector<PropertyRow> rows = {
      {kPlugIn, "bcls", 4, false, cc("aobj")},
      {kPlugIn, "clas", 4, false, cc("aplg")},
      {kPlugIn, "stdv", 4, false, 0u},
      {kPlugIn, "lmak", 8, false, Str{"Orvella"}},
      {kPlugIn, "ownd", 12, false, V{2, 3, 5}},
      {kPlugIn, "box#", 4, false, V{2}},
      {kPlugIn, "dev#", 8, false, V{3, 5}},
      {kPlugIn, "uidb", 4, false, 0u},  // no qualifier here: see the translation test
      {kPlugIn, "uidd", 4, false, 0u},
      {kPlugIn, "rsrc", 8, false, Str{""}},

      {kBox, "bcls", 4, false, cc("aobj")},
      {kBox, "clas", 4, false, cc("abox")},
      {kBox, "stdv", 4, false, 1u},
      {kBox, "lnam", 8, true, Str{"Orvella Mic Box"}},
      {kBox, "lmod", 8, false, Str{"Orvella Mic"}},
      {kBox, "lmak", 8, false, Str{"Orvella"}},
      {kBox, "ownd", 0, false, V{}},
      {kBox, "iden", 4, true, 0u},
      {kBox, "snum", 8, false, Str{"0001"}},
      {kBox, "fwvn", 8, false, Str{"1.0"}},
      {kBox, "buid", 8, false, Str{"OrvellaMicBox_UID"}},
      {kBox, "tran", 4, false, cc("virt")},
      {kBox, "bhau", 4, false, 1u},
      {kBox, "bhvi", 4, false, 0u},
      {kBox, "bhmi", 4, false, 0u},
      {kBox, "bpro", 4, false, 0u},
      {kBox, "bxon", 4, true, 1u},
      {kBox, "bxof", 4, false, 0u},
      {kBox, "bdv#", 8, false, V{3, 5}},
  };
  // Both devices share one set of rows; they differ in name, UID, owned stream, default and hidden
  // flags, and the scope of their channel properties.
  for (AudioObjectID device : {kMic, kFeeder}) {
    const bool mic = device == kMic;
    // The direction the device works in; the stereo pair and the layout exist only in this scope.
    const AudioObjectPropertyScope own = mic ? kInput : kOutput;
    const std::vector<PropertyRow> deviceRows = {
        {device, "bcls", 4, false, cc("aobj")},
        {device, "clas", 4, false, cc("adev")},
        {device, "stdv", 4, false, 1u},
        {device, "lnam", 8, false, Str{mic ? "Orvella Mic" : "Orvella Mic Feeder"}},
        {device, "lmak", 8, false, Str{"Orvella"}},
        {device, "ownd", 4, false, V{mic ? 4u : 6u}},
        {device, "ctrl", 0, false, V{}},
        {device, "uid ", 8, false, Str{mic ? "OrvellaMicDevice_UID" : "OrvellaMicFeeder_UID"}},
        {device, "muid", 8, false, Str{"OrvellaMicModel_UID"}},
        {device, "tran", 4, false, cc("virt")},
        {device, "akin", 8, false, V{3, 5}},
        {device, "clkd", 4, false, cc("OVMc")},
        {device, "livn", 4, false, 1u},
        {device, "goin", 4, false, 0u},
        {device, "dflt", 4, false, mic ? 1u : 0u},
        {device, "sflt", 4, false, 0u},
        {device, "hidn", 4, false, mic ? 0u : 1u},
        {device, "ltnc", 4, false, 0u},
        {device, "saft", 4, false, 256u},
        {device, "ring", 4, false, 4096u},
        {device, "stm#", 4, false, V{mic ? 4u : 6u}},
        {device, "nsrt", 8, true, 48000.0},
        {device, "nsr#", 32, false, raw(std::array<double, 4>{44100, 44100, 48000, 48000})},
        {device, "dch2", 8, false, V{1, 2}, own},
        {device, "srnd", 52, false, stereoLayout(), own},
    };
    rows.insert(rows.end(), deviceRows.begin(), deviceRows.end());
  }
  // The streams differ in id, name, direction and terminal type, and share the one format and its
  // ranged list.
  for (AudioObjectID stream : {kMicStream, kFeederStream}) {
    const bool input = stream == kMicStream;
    const std::vector<PropertyRow> streamRows = {
        {stream, "bcls", 4, false, cc("aobj")},
        {stream, "clas", 4, false, cc("astr")},
        {stream, "stdv", 4, false, input ? 3u : 5u},
        {stream, "lnam", 8, false, Str{input ? "Orvella Mic Input" : "Orvella Mic Feeder Output"}},
        {stream, "sact", 4, true, 1u},
        {stream, "sdir", 4, false, input ? 1u : 0u},
        {stream, "term", 4, false, input ? cc("micr") : cc("spkr")},
        {stream, "schn", 4, false, 1u},
        {stream, "ltnc", 4, false, 0u},
        {stream, "sfmt", 40, true, raw(format(48000))},
        {stream, "pft ", 40, true, raw(format(48000))},
        {stream, "sfma", 112, false, rangedFormats()},
        {stream, "pfta", 112, false, rangedFormats()},
    };
    rows.insert(rows.end(), streamRows.begin(), streamRows.end());
  }
  return rows;
}

// For each row: the property is present, settable as listed and sized as listed; then its value is
// read into an oversized buffer and compared by kind.
TEST_F(OrvellaMicTest, EveryPropertyAnswersWithItsSizeValueAndSettableFlag) {
  initialize();
  for (const auto& row : propertyTable()) {
    const auto a = address(cc(row.selector), row.scope);
    SCOPED_TRACE(std::to_string(row.object) + " '" + row.selector + "'");
    EXPECT_TRUE(t().HasProperty(d(), row.object, 0, &a));
    // Preset to 2 so the comparison sees what the call wrote, not a leftover.
    Boolean settable = 2;
    EXPECT_EQ(t().IsPropertySettable(d(), row.object, 0, &a, &settable), 0);
    EXPECT_EQ(settable != 0, row.settable);
    std::uint32_t size = 0;
    ASSERT_EQ(t().GetPropertyDataSize(d(), row.object, 0, &a, 0, nullptr, &size), 0);
    EXPECT_EQ(size, row.size);
    // The translations need a UID qualifier, so their values are checked in TranslatesUIDsExactly.
    if (cc(row.selector) == kAudioPlugInPropertyTranslateUIDToBox ||
        cc(row.selector) == kAudioPlugInPropertyTranslateUIDToDevice) {
      continue;
    }
    unsigned char buffer[256];
    // Filled so that bytes the driver leaves alone cannot pass for zeros it wrote.
    std::memset(buffer, 0xAB, sizeof buffer);
    std::uint32_t written = 0;
    ASSERT_EQ(get(row.object, a, sizeof buffer, buffer, written), 0);
    // The bytes written must equal the size reported, so the driver writes no more than it
    // announced.
    EXPECT_EQ(written, row.size);
    std::visit(
        [&](const auto& expected) {
          using T = std::decay_t<decltype(expected)>;
          // A string value comes back as a reference with its own retain, so it is released after
          // its text is compared.
          if constexpr (std::is_same_v<T, Str>) {
            PlugInStringRef s = nullptr;
            std::memcpy(&s, buffer, sizeof s);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->view(), expected.text);
            PlugInStringRelease(s);
          } else if constexpr (std::is_same_v<T, std::vector<std::uint32_t>>) {
            // written/4 entries; with nothing written the copy is skipped, since data() of an
            // empty vector may be null.
            std::vector<std::uint32_t> got(written / 4);
            if (written) std::memcpy(got.data(), buffer, written);
            EXPECT_EQ(got, expected);
          } else if constexpr (std::is_same_v<T, Raw>) {
            EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + written), expected.bytes);
          } else {
            // Scalars, a uint32 or a double, are copied out of the byte buffer and compared
            // exactly.
            T got;
            std::memcpy(&got, buffer, sizeof got);
            EXPECT_EQ(got, expected);
          }
        },
        row.value);
  }
}

// Checks each combination of object 0 to 7, selector and scope against the table: present only
// where a row lists it, and GetPropertyDataSize answers bad object outside ids 1 to 6 and unknown
// property where no row lists it.
TEST_F(OrvellaMicTest, ObjectsHaveNoPropertiesBeyondTheirTables) {
  // Every selector any object knows, and a few that none does.
  std::vector<std::uint32_t> selectors = {cc("gone"), cc("xxxx"), 0u, cc("dnam")};
  for (const auto& row : propertyTable()) selectors.push_back(cc(row.selector));
  const auto rows = propertyTable();
  for (AudioObjectID object = 0; object <= 7; ++object) {
    for (auto selector : selectors) {
      for (auto scope : {kGlobal, kInput, kOutput}) {
        const bool listed = std::any_of(rows.begin(), rows.end(), [&](const PropertyRow& r) {
          // A global-scope row matches every scope asked; a scoped row matches only its own.
          return r.object == object && cc(r.selector) == selector && (r.scope == kGlobal || r.scope == scope);
        });
        const auto a = address(selector, scope);
        EXPECT_EQ(t().HasProperty(d(), object, 0, &a) != 0, listed) << object << " '" << codeText(selector) << "'";
        std::uint32_t size = 0;
        const OSStatus expected = object < 1 || object > 6 ? kAudioHardwareBadObjectError
                                  : listed                 ? 0
                                                           : kAudioHardwareUnknownPropertyError;
        EXPECT_EQ(t().GetPropertyDataSize(d(), object, 0, &a, 0, nullptr, &size), expected)
            << object << " '" << codeText(selector) << "'";
      }
    }
  }
}

// Element 1 makes HasProperty say no, yet GetPropertyData still returns the main element's value.
TEST_F(OrvellaMicTest, ElementOtherThanMainIsNotHadButStillAnswered) {
  const auto a = address(kAudioObjectPropertyClass, kGlobal, 1);
  EXPECT_FALSE(t().HasProperty(d(), kMic, 0, &a));
  std::uint32_t v = 0, size = 0;
  EXPECT_EQ(get(kMic, a, 4, &v, size), 0);
  EXPECT_EQ(v, kAudioDeviceClassID);
}

TEST_F(OrvellaMicTest, StereoPairAndStreamsFollowTheDeviceScope) {
  const auto has = [&](AudioObjectID o, AudioObjectPropertySelector s, AudioObjectPropertyScope scope) {
    const auto a = address(s, scope);
    return t().HasProperty(d(), o, 0, &a) != 0;
  };
  EXPECT_TRUE(has(kMic, kAudioDevicePropertyPreferredChannelsForStereo, kInput));
  EXPECT_FALSE(has(kMic, kAudioDevicePropertyPreferredChannelsForStereo, kOutput));
  // A property listed only in the input scope is not found through the global scope.
  EXPECT_FALSE(has(kMic, kAudioDevicePropertyPreferredChannelsForStereo, kGlobal));
  EXPECT_TRUE(has(kFeeder, kAudioDevicePropertyPreferredChannelLayout, kOutput));
  EXPECT_FALSE(has(kFeeder, kAudioDevicePropertyPreferredChannelLayout, kInput));
  Boolean settable = 0;
  const auto wrongScope = address(kAudioDevicePropertyPreferredChannelsForStereo, kOutput);
  // Settability asked in a scope where the property does not exist is an unknown-property error,
  // not a false flag.
  EXPECT_EQ(t().IsPropertySettable(d(), kMic, 0, &wrongScope, &settable), kAudioHardwareUnknownPropertyError);

  EXPECT_EQ(getList(kMic, kAudioDevicePropertyStreams, kOutput), std::vector<std::uint32_t>{});
  EXPECT_EQ(getList(kMic, kAudioDevicePropertyStreams, kInput), std::vector<std::uint32_t>{4});
  EXPECT_EQ(getList(kMic, kAudioObjectPropertyOwnedObjects, kGlobal), std::vector<std::uint32_t>{4});
  EXPECT_EQ(getList(kFeeder, kAudioDevicePropertyStreams, kInput), std::vector<std::uint32_t>{});
  EXPECT_EQ(getList(kFeeder, kAudioDevicePropertyStreams, kOutput), std::vector<std::uint32_t>{6});
  // Preset to 9 so a zero shows that the driver wrote the size.
  std::uint32_t size = 9;
  const auto ownedOutput = address(kAudioObjectPropertyOwnedObjects, kOutput);
  EXPECT_EQ(t().GetPropertyDataSize(d(), kMic, 0, &ownedOutput, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 0u);
}

// Translation compares UIDs exactly: case matters, a box UID is no device and a device UID no box;
// a null reference answers 0 with success, and a 4-byte qualifier is refused.
TEST_F(OrvellaMicTest, TranslatesUIDsExactly) {
  ORVELLA_PLUGIN_STRING(feeder, "OrvellaMicFeeder_UID");
  ORVELLA_PLUGIN_STRING(mic, "OrvellaMicDevice_UID");
  ORVELLA_PLUGIN_STRING(lower, "orvellamicdevice_uid");
  ORVELLA_PLUGIN_STRING(box, "OrvellaMicBox_UID");
  EXPECT_EQ(translate(kAudioPlugInPropertyTranslateUIDToDevice, &feeder), kFeeder);
  EXPECT_EQ(translate(kAudioPlugInPropertyTranslateUIDToDevice, &mic), kMic);
  EXPECT_EQ(translate(kAudioPlugInPropertyTranslateUIDToDevice, &lower), 0u);
  EXPECT_EQ(translate(kAudioPlugInPropertyTranslateUIDToDevice, &box), 0u);
  EXPECT_EQ(translate(kAudioPlugInPropertyTranslateUIDToDevice, nullptr), 0u);
  EXPECT_EQ(translate(kAudioPlugInPropertyTranslateUIDToBox, &box), kBox);
  EXPECT_EQ(translate(kAudioPlugInPropertyTranslateUIDToBox, &mic), 0u);
  translate(kAudioPlugInPropertyTranslateUIDToDevice, &mic, 4, kAudioHardwareBadPropertySizeError);
  // A counted string made by the caller works the same and stays the caller's.
  PlugInStringRef made = PlugInStringCreate("OrvellaMicFeeder_UID");
  EXPECT_EQ(translate(kAudioPlugInPropertyTranslateUIDToDevice, made), kFeeder);
  EXPECT_EQ(made->retainCount.load(), 1);
  PlugInStringRelease(made);
}

// Lists return as many whole entries as inSize holds: 4 bytes give one device, 3 bytes none, 11
// bytes two owned objects (8 bytes); 16 bytes give the first two doubles of the rate list, 100
// bytes one 56-byte ranged format.
TEST_F(OrvellaMicTest, ListsAreCutToWholeEntriesAndFixedValuesNeedRoom) {
  EXPECT_EQ(getList(kPlugIn, kAudioPlugInPropertyDeviceList, kGlobal, 4), std::vector<std::uint32_t>{3});
  EXPECT_EQ(getList(kPlugIn, kAudioPlugInPropertyBoxList, kGlobal, 3), std::vector<std::uint32_t>{});
  EXPECT_EQ(getList(kPlugIn, kAudioObjectPropertyOwnedObjects, kGlobal, 11), (std::vector<std::uint32_t>{2, 3}));
  double rates[4] = {};
  std::uint32_t size = 0;
  EXPECT_EQ(get(kMic, address(kAudioDevicePropertyAvailableNominalSampleRates), 16, rates, size), 0);
  EXPECT_EQ(size, 16u);
  EXPECT_EQ(rates[0], 44100.0);
  EXPECT_EQ(rates[1], 44100.0);
  AudioStreamRangedDescription formats[2] = {};
  EXPECT_EQ(get(kMicStream, address(kAudioStreamPropertyAvailableVirtualFormats), 100, formats, size), 0);
  EXPECT_EQ(size, 56u);

  struct Short {
    AudioObjectID object;
    AudioObjectPropertySelector selector;
    std::uint32_t inSize;
  };
  // Fixed-size values need their whole size: each case offers too few bytes (2 of 4, 7 of 8, 4 of
  // 8, 39 of 40, 51 of 52, 4 of 8) and must get a bad-size error.
  for (const Short& s : {Short{kMic, kAudioObjectPropertyClass, 2}, Short{kBox, kAudioObjectPropertyName, 7},
                         Short{kMic, kAudioDevicePropertyNominalSampleRate, 4},
                         Short{kFeederStream, kAudioStreamPropertyVirtualFormat, 39},
                         Short{kFeeder, kAudioDevicePropertyPreferredChannelLayout, 51},
                         Short{kMic, kAudioDevicePropertyPreferredChannelsForStereo, 4}}) {
    unsigned char buffer[64];
    // The layout lives in the feeder's output scope; every other case is either a global property
    // or the microphone's input-scoped stereo pair, both reached through the input scope.
    const auto a = address(s.selector, s.selector == kAudioDevicePropertyPreferredChannelLayout ? kOutput : kInput);
    EXPECT_EQ(get(s.object, a, s.inSize, buffer, size), kAudioHardwareBadPropertySizeError) << codeText(s.selector);
  }
  const auto a = address(kAudioObjectPropertyClass);
  // A null data pointer, null size pointer or null address is illegal; id 7 is a bad object; an
  // unknown selector on a real object is an unknown property.
  EXPECT_EQ(t().GetPropertyData(d(), kMic, 0, &a, 0, nullptr, 4, &size, nullptr), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(t().GetPropertyData(d(), kMic, 0, &a, 0, nullptr, 4, nullptr, &size),
            kAudioHardwareIllegalOperationError);
  EXPECT_EQ(t().GetPropertyData(d(), kMic, 0, nullptr, 0, nullptr, 4, &size, &size),
            kAudioHardwareIllegalOperationError);
  EXPECT_EQ(t().GetPropertyData(d(), 7, 0, &a, 0, nullptr, 4, &size, &size), kAudioHardwareBadObjectError);
  const auto unknown = address(cc("xxxx"));
  EXPECT_EQ(t().GetPropertyData(d(), kMic, 0, &unknown, 0, nullptr, 4, &size, &size),
            kAudioHardwareUnknownPropertyError);
}

// Settable properties and their notices ------------------------------------------------------------

TEST_F(OrvellaMicTest, UnacquiringTheBoxEmptiesItsDeviceListAndNotifiesOnChangeOnly) {
  initialize();
  // Unacquiring returns at once; its notices are queued on the loop and sent only when it runs.
  ASSERT_EQ(setU32(kBox, kAudioBoxPropertyAcquired, 0), 0);
  EXPECT_TRUE(host_.notices.empty()) << "notices are sent later, never inside the call";
  loop_.runUntilIdle();
  EXPECT_EQ(getU32(kBox, kAudioBoxPropertyAcquired), 0u);
  std::uint32_t size = 9;
  const auto boxDevices = address(kAudioBoxPropertyDeviceList);
  // With the box unacquired its device list is empty, while the plug-in still lists both devices.
  EXPECT_EQ(t().GetPropertyDataSize(d(), kBox, 0, &boxDevices, 0, nullptr, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(getList(kBox, kAudioBoxPropertyDeviceList), std::vector<std::uint32_t>{});
  EXPECT_EQ(getList(kPlugIn, kAudioPlugInPropertyDeviceList), (std::vector<std::uint32_t>{3, 5}));
  // Two notices: the box announces both its changed properties in one, then the plug-in its device
  // list.
  ASSERT_EQ(host_.notices.size(), 2u);
  EXPECT_EQ(host_.notices[0].object, kBox);
  EXPECT_EQ(host_.notices[0].addresses,
            (std::vector{address(kAudioBoxPropertyAcquired), address(kAudioBoxPropertyDeviceList)}));
  EXPECT_EQ(host_.notices[1].object, kPlugIn);
  EXPECT_EQ(host_.notices[1].addresses, std::vector{address(kAudioPlugInPropertyDeviceList)});

  ASSERT_EQ(setU32(kBox, kAudioBoxPropertyAcquired, 0), 0);
  loop_.runUntilIdle();
  EXPECT_EQ(host_.notices.size(), 2u) << "no change, no notice";
  // Any nonzero value acquires and reads back as 1; that change sends the same two notices again.
  ASSERT_EQ(setU32(kBox, kAudioBoxPropertyAcquired, 7), 0);
  loop_.runUntilIdle();
  EXPECT_EQ(getU32(kBox, kAudioBoxPropertyAcquired), 1u);
  EXPECT_EQ(host_.notices.size(), 4u);
}

TEST_F(OrvellaMicTest, BoxNameIsKeptRetainedAndHandedOutRetained) {
  initialize();
  PlugInStringRef name = PlugInStringCreate("Studio Box");
  // The same reference set twice leaves the driver holding one retain, not two: the count is the
  // caller's one plus the driver's one.
  ASSERT_EQ(set(kBox, address(kAudioObjectPropertyName), 8, &name), 0);
  ASSERT_EQ(set(kBox, address(kAudioObjectPropertyName), 8, &name), 0);
  EXPECT_EQ(name->retainCount.load(), 2) << "the caller's reference and the driver's";
  loop_.runUntilIdle();
  // Each set sends a name notice, even when the name is unchanged.
  ASSERT_EQ(host_.notices.size(), 2u) << "one name notice per set, changed or not";
  for (const auto& n : host_.notices) {
    EXPECT_EQ(n.object, kBox);
    EXPECT_EQ(n.addresses, std::vector{address(kAudioObjectPropertyName)});
  }
  PlugInStringRef got = nullptr;
  std::uint32_t size = 0;
  // The get returns the very reference with an added retain, so the count is 3 until the caller
  // releases it.
  ASSERT_EQ(get(kBox, address(kAudioObjectPropertyName), 8, &got, size), 0);
  EXPECT_EQ(got, name);
  EXPECT_EQ(name->retainCount.load(), 3);
  PlugInStringRelease(got);

  PlugInStringRef none = nullptr;
  // Setting a null reference drops the driver's retain, and the box answers with its default name
  // again.
  ASSERT_EQ(set(kBox, address(kAudioObjectPropertyName), 8, &none), 0);
  EXPECT_EQ(name->retainCount.load(), 1) << "the driver let its reference go";
  ASSERT_EQ(get(kBox, address(kAudioObjectPropertyName), 8, &got, size), 0);
  EXPECT_EQ(got->view(), "Orvella Mic Box");
  PlugInStringRelease(name);

  // A name set needs 8 bytes and non-null data.
  EXPECT_EQ(set(kBox, address(kAudioObjectPropertyName), 4, &none), kAudioHardwareBadPropertySizeError);
  EXPECT_EQ(set(kBox, address(kAudioObjectPropertyName), 8, nullptr), kAudioHardwareBadPropertySizeError);
}

TEST_F(OrvellaMicTest, StreamActiveFlagChangesWhatItReadsAndNotifies) {
  initialize();
  // Making the feeder stream inactive changes only that stream's flag and sends one notice for it.
  ASSERT_EQ(setU32(kFeederStream, kAudioStreamPropertyIsActive, 0), 0);
  loop_.runUntilIdle();
  EXPECT_EQ(getU32(kFeederStream, kAudioStreamPropertyIsActive), 0u);
  EXPECT_EQ(getU32(kMicStream, kAudioStreamPropertyIsActive), 1u);
  ASSERT_EQ(host_.notices.size(), 1u);
  EXPECT_EQ(host_.notices[0].object, kFeederStream);
  EXPECT_EQ(host_.notices[0].addresses, std::vector{address(kAudioStreamPropertyIsActive)});
  // The flag has no effect on I/O.
  ASSERT_EQ(t().StartIO(d(), kFeeder, 1), 0);
  ASSERT_EQ(write(100, {0.5f, -0.5f}), 0);
  EXPECT_EQ(read(100, 1), (std::vector<float>{0.5f, -0.5f}));
}

// Without Initialize there is no host: setters still succeed and change the values, but
// runUntilIdle returns 0, so no notice was queued.
TEST_F(OrvellaMicTest, NoNoticeBeforeTheHostIsKnown) {
  ASSERT_EQ(setU32(kBox, kAudioBoxPropertyAcquired, 0), 0);
  ASSERT_EQ(setU32(kMicStream, kAudioStreamPropertyIsActive, 0), 0);
  EXPECT_EQ(loop_.runUntilIdle(), 0u);
  EXPECT_EQ(getU32(kBox, kAudioBoxPropertyAcquired), 0u);
}

// Each case sets one property and expects a status; the checks after the loop show that the
// refused sets changed neither the acquired flag nor the rate.
TEST_F(OrvellaMicTest, SettersCheckSizesAndRefuseWhatIsNotSettable) {
  initialize();
  const std::uint32_t one = 1;
  const double rate = 44100;
  struct Case {
    AudioObjectID object;
    AudioObjectPropertySelector selector;
    std::uint32_t size;
    const void* data;
    OSStatus expected;
  };
  // Read-only properties answer unsupported operation, properties an object lacks answer unknown
  // property, and a wrong size or null data answers bad size.
  const Case cases[] = {
      {kPlugIn, kAudioObjectPropertyManufacturer, 8, &one, kAudioHardwareUnsupportedOperationError},
      {kPlugIn, kAudioPlugInPropertyDeviceList, 8, &one, kAudioHardwareUnsupportedOperationError},
      {kPlugIn, cc("xxxx"), 4, &one, kAudioHardwareUnknownPropertyError},
      {kBox, kAudioBoxPropertyAcquired, 2, &one, kAudioHardwareBadPropertySizeError},
      {kBox, kAudioBoxPropertyAcquired, 4, nullptr, kAudioHardwareBadPropertySizeError},
      {kBox, kAudioObjectPropertyIdentify, 4, &one, 0},
      {kBox, kAudioObjectPropertyIdentify, 8, &one, kAudioHardwareBadPropertySizeError},
      {kBox, kAudioObjectPropertyModelName, 8, &one, kAudioHardwareUnknownPropertyError},
      {kMic, kAudioDevicePropertyNominalSampleRate, 4, &one, kAudioHardwareBadPropertySizeError},
      {kMic, kAudioDevicePropertyNominalSampleRate, 8, nullptr, kAudioHardwareBadPropertySizeError},
      {kMic, kAudioDevicePropertyDeviceUID, 8, &rate, kAudioHardwareUnknownPropertyError},
      {kMicStream, kAudioStreamPropertyIsActive, 8, &rate, kAudioHardwareBadPropertySizeError},
      {kMicStream, kAudioStreamPropertyVirtualFormat, 8, &rate, kAudioHardwareBadPropertySizeError},
      {kMicStream, kAudioStreamPropertyDirection, 4, &one, kAudioHardwareUnknownPropertyError},
      {0, kAudioObjectPropertyName, 8, &one, kAudioHardwareBadObjectError},
      {7, kAudioObjectPropertyName, 8, &one, kAudioHardwareBadObjectError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set(c.object, address(c.selector), c.size, c.data), c.expected) << c.object << " '" << codeText(c.selector);
  }
  // A null address is an illegal operation.
  EXPECT_EQ(t().SetPropertyData(d(), kBox, 0, nullptr, 0, nullptr, 4, &one), kAudioHardwareIllegalOperationError);
  EXPECT_EQ(getU32(kBox, kAudioBoxPropertyAcquired), 1u) << "a failed set changes nothing";
  EXPECT_EQ(getRate(kMic), 48000.0);
}

TEST_F(OrvellaMicTest, RateRequestsGoThroughTheHostForBothDevices) {
  initialize();
  const double bad = 96000;
  // Only the listed rates 44100 and 48000 may be requested; 96000 is refused at once.
  EXPECT_EQ(set(kMic, address(kAudioDevicePropertyNominalSampleRate), 8, &bad), kAudioHardwareIllegalOperationError);
  const double current = 48000;
  // Requesting the current rate succeeds and queues nothing.
  EXPECT_EQ(set(kMic, address(kAudioDevicePropertyNominalSampleRate), 8, &current), 0);
  loop_.runUntilIdle();
  EXPECT_TRUE(host_.requests.empty()) << "the current rate queues nothing";

  const double rate = 44100;
  // A new rate set on either device is accepted at once but changes nothing until the host
  // performs the configuration change; the requests come from the loop, one per device with the
  // rate as action, microphone first.
  EXPECT_EQ(set(kFeeder, address(kAudioDevicePropertyNominalSampleRate), 8, &rate), 0);
  EXPECT_TRUE(host_.requests.empty()) << "requested later, from the queue";
  EXPECT_EQ(getRate(kMic), 48000.0) << "nothing changes until the host applies it";
  loop_.runUntilIdle();
  ASSERT_EQ(host_.requests.size(), 2u);
  EXPECT_EQ(host_.requests[0].device, kMic);
  EXPECT_EQ(host_.requests[0].action, 44100u);
  EXPECT_EQ(host_.requests[1].device, kFeeder);
  EXPECT_EQ(host_.requests[1].action, 44100u);
}

TEST_F(OrvellaMicTest, StreamFormatSetterAcceptsOnlyTheFixedFormatAtAKnownRate) {
  initialize();
  auto f = format(44100);
  // A physical format at a listed rate is handled like a rate request and queues the two device
  // requests.
  EXPECT_EQ(set(kMicStream, address(kAudioStreamPropertyPhysicalFormat), 40, &f), 0);
  loop_.runUntilIdle();
  ASSERT_EQ(host_.requests.size(), 2u);
  auto int16 = format(48000);
  int16.mFormatFlags = 12;  // signed integer, packed
  int16.mBitsPerChannel = 16;
  int16.mBytesPerFrame = int16.mBytesPerPacket = 4;
  // Another sample format, channel count or rate is refused as unsupported, and no further request
  // is queued.
  EXPECT_EQ(set(kMicStream, address(kAudioStreamPropertyVirtualFormat), 40, &int16), kAudioDeviceUnsupportedFormatError);
  auto mono = format(48000);
  mono.mChannelsPerFrame = 1;
  EXPECT_EQ(set(kFeederStream, address(kAudioStreamPropertyVirtualFormat), 40, &mono),
            kAudioDeviceUnsupportedFormatError);
  auto odd = format(32000);
  EXPECT_EQ(set(kFeederStream, address(kAudioStreamPropertyVirtualFormat), 40, &odd),
            kAudioDeviceUnsupportedFormatError);
  loop_.runUntilIdle();
  EXPECT_EQ(host_.requests.size(), 2u);
}

// Clock and loopback ------------------------------------------------------------------------------

TEST_F(OrvellaMicTest, ZeroTimeStampsFollowTheAnchorOnePeriodPerCall) {
  initialize();
  // Nanoseconds per frame at 48000, about 20833.33.
  const double T = 1e9 / 48000;
  // The host time at the start becomes the anchor.
  const std::uint64_t H = now();
  ASSERT_EQ(t().StartIO(d(), kMic, 1), 0);
  const auto first = zero();
  EXPECT_EQ(first.sample, 0.0);
  EXPECT_EQ(first.host, H);
  EXPECT_EQ(first.seed, 2u) << "the seed starts at 1 and the first start re-anchors";

  // One period of 4096 frames, truncated: 4096 × 20833.33 ns gives 85333333 ns.
  const auto P = std::uint64_t(4096 * T);
  // One nanosecond short of the period, the time stamp is still the anchor.
  loop_.advance(std::chrono::nanoseconds(P - 1));
  EXPECT_EQ(zero().sample, 0.0);
  loop_.advance(std::chrono::nanoseconds(1));
  // At the period boundary the feeder reports sample 4096 as the microphone would, since both run
  // on one clock.
  const auto z = zero(kFeeder);  // the same clock for both devices
  EXPECT_EQ(z.sample, 4096.0);
  EXPECT_EQ(z.host, H + P);

  // Three periods and 10 ns late, each call advances only one period, so the driver catches up one
  // call at a time.
  loop_.advance(std::chrono::nanoseconds(3 * P + 10));  // three periods late
  EXPECT_EQ(zero().sample, 8192.0);
  EXPECT_EQ(zero().sample, 12288.0);
  EXPECT_EQ(zero().sample, 16384.0);
  // The host time comes from the anchor and the period count: 4 × 4096 × T truncates to 341333333
  // ns, one more than four truncated periods (341333332), so summing truncated periods would not
  // match.
  EXPECT_EQ(zero().host, H + std::uint64_t(4 * 4096 * T));
  EXPECT_EQ(zero().sample, 16384.0) << "caught up";
}

TEST_F(OrvellaMicTest, OnlyTheFirstStartReanchorsAndOnlyTheFeedersLastStopClearsTheRing) {
  initialize();
  // The feeder starts first and anchors the clock.
  ASSERT_EQ(t().StartIO(d(), kFeeder, 1), 0);
  const auto anchored = zero();
  loop_.advanceSeconds(0.5);
  // Half a second later the microphone starts while the feeder runs.
  ASSERT_EQ(t().StartIO(d(), kMic, 2), 0);
  EXPECT_EQ(getU32(kMic, kAudioDevicePropertyDeviceIsRunning), 1u);
  EXPECT_EQ(getU32(kFeeder, kAudioDevicePropertyDeviceIsRunning), 1u);
  const auto joined = zero();
  EXPECT_EQ(joined.seed, anchored.seed) << "the microphone joined the running clock";
  EXPECT_GT(joined.sample, 0.0);

  ASSERT_EQ(write(1000, {0.25f, 0.75f}), 0);
  ASSERT_EQ(t().StopIO(d(), kMic, 2), 0);
  EXPECT_EQ(getU32(kMic, kAudioDevicePropertyDeviceIsRunning), 0u);
  EXPECT_EQ(read(1000, 1), (std::vector<float>{0.25f, 0.75f})) << "stopping the microphone clears nothing";

  // This frame is written while only the feeder runs; the feeder's stop then leaves no client on
  // either device.
  ASSERT_EQ(write(2000, {0.25f, 0.75f}), 0);
  ASSERT_EQ(t().StopIO(d(), kFeeder, 1), 0);
  EXPECT_EQ(read(2000, 1), (std::vector<float>{0.0f, 0.0f})) << "the feeder's last stop clears the ring";
  // Stopping a device with no client left is an illegal operation.
  EXPECT_EQ(t().StopIO(d(), kFeeder, 1), kAudioHardwareIllegalOperationError);

  // With nothing running, the microphone's start re-anchors: a new seed and sample time 0.
  ASSERT_EQ(t().StartIO(d(), kMic, 3), 0);
  EXPECT_EQ(zero().seed, anchored.seed + 1) << "a start with nothing running re-anchors";
  EXPECT_EQ(zero().sample, 0.0);
}

// Whichever device starts first anchors the clock; a client of either device that joins a running
// one keeps it (same seed, the sample time running on).
TEST_F(OrvellaMicTest, AClientJoiningARunningDeviceKeepsTheClock) {
  // Each case names the device that starts first and the one that joins; the joiner may be a
  // second client of the same device.
  struct Case {
    const char* name;
    AudioObjectID first, second;
  } cases[] = {{"the microphone joins the feeder", kFeeder, kMic},
               {"the feeder joins the microphone", kMic, kFeeder},
               {"a second feeder client", kFeeder, kFeeder},
               {"a second microphone client", kMic, kMic}};
  // Every case stops both clients, so the next case begins with nothing running and re-anchors.
  initialize();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(t().StartIO(d(), c.first, 1), 0);
    const auto anchored = zero();
    loop_.advanceSeconds(0.5);
    ASSERT_EQ(t().StartIO(d(), c.second, 2), 0);
    const auto joined = zero();
    EXPECT_EQ(joined.seed, anchored.seed);
    // The join keeps the seed while the sample time has run past the anchor.
    EXPECT_GT(joined.sample, anchored.sample);
    ASSERT_EQ(t().StopIO(d(), c.second, 2), 0);
    ASSERT_EQ(t().StopIO(d(), c.first, 1), 0);
  }
}

// The ring is cleared when the feeder's last client stops, not when one of two does.
TEST_F(OrvellaMicTest, OneOfTwoFeederClientsStoppingKeepsTheRing) {
  initialize();
  ASSERT_EQ(t().StartIO(d(), kFeeder, 1), 0);
  ASSERT_EQ(t().StartIO(d(), kFeeder, 2), 0);
  ASSERT_EQ(write(3000, {0.5f, -0.5f}), 0);
  // Client 2 stops while client 1 still runs, so the ring keeps the frame.
  ASSERT_EQ(t().StopIO(d(), kFeeder, 2), 0);
  EXPECT_EQ(read(3000, 1), (std::vector<float>{0.5f, -0.5f}));
  // Written again because the read consumed it; client 1 is the last to stop, and that stop clears
  // the ring.
  ASSERT_EQ(write(3000, {0.5f, -0.5f}), 0);
  ASSERT_EQ(t().StopIO(d(), kFeeder, 1), 0);
  EXPECT_EQ(read(3000, 1), (std::vector<float>{0.0f, 0.0f}));
}

// The feeder writes what is played at the cycle's output time; the microphone reads at its input
// time; an operation a device does not do (WillDoIOOperation says no) changes nothing.
TEST_F(OrvellaMicTest, EachDeviceDoesItsOwnOperationAtItsOwnTime) {
  initialize();
  ASSERT_EQ(t().StartIO(d(), kFeeder, 1), 0);
  AudioServerPlugInIOCycleInfo info{};
  // Input and output times differ here, so the test shows which of the two each operation uses.
  info.mInputTime.mSampleTime = 100;
  info.mOutputTime.mSampleTime = 900;
  std::vector<float> played{0.25f, 0.75f};
  ASSERT_EQ(t().DoIOOperation(d(), kFeeder, kFeederStream, 0, kAudioServerPlugInIOOperationWriteMix, 1, &info,
                              played.data(), nullptr),
            0);
  // The feeder wrote at output time 900, so sample 100 holds nothing.
  EXPECT_EQ(read(100, 1), (std::vector<float>{0.0f, 0.0f})) << "not at the input time";
  std::vector<float> recorded(2, -1.0f);
  info.mInputTime.mSampleTime = 900;
  info.mOutputTime.mSampleTime = 5000;
  ASSERT_EQ(t().DoIOOperation(d(), kMic, kMicStream, 0, kAudioServerPlugInIOOperationReadInput, 1, &info,
                              recorded.data(), nullptr),
            0);
  EXPECT_EQ(recorded, (std::vector<float>{0.25f, 0.75f})) << "read at the microphone's input time";

  struct Case {
    const char* name;
    AudioObjectID device, stream;
    std::uint32_t operation;
  } others[] = {{"the microphone's WriteMix", kMic, kMicStream, kAudioServerPlugInIOOperationWriteMix},
                {"the feeder's ReadInput", kFeeder, kFeederStream, kAudioServerPlugInIOOperationReadInput}};
  // Each device's other operation succeeds but does nothing, so the read at 2000 finds silence.
  for (const Case& c : others) {
    std::vector<float> frames{1.0f, 1.0f};
    EXPECT_EQ(io(c.device, c.stream, c.operation, 2000, frames), 0) << c.name;
    EXPECT_EQ(read(2000, 1), (std::vector<float>{0.0f, 0.0f})) << c.name << " writes nothing";
  }
}

TEST_F(OrvellaMicTest, RingMixesRecentWritesOverwritesOldOnesAndDeliversEachFrameOnce) {
  initialize();
  ASSERT_EQ(t().StartIO(d(), kFeeder, 1), 0);
  // Two frames, at 100 and 101.
  ASSERT_EQ(write(100, {0.5f, 0.25f, 1.0f, 2.0f}), 0);
  ASSERT_EQ(write(101, {0.5f, 0.25f}), 0);  // lands on a slot written one frame earlier: mixes
  // Frame 101 holds both writes summed: 1.0 + 0.5 and 2.0 + 0.25.
  EXPECT_EQ(read(100, 2), (std::vector<float>{0.5f, 0.25f, 1.5f, 2.25f}));
  EXPECT_EQ(read(100, 2), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f})) << "each frame is delivered once";

  ASSERT_EQ(write(500, {1.0f, 1.0f}), 0);
  // 16384 frames later is the same slot; a write from a later lap replaces what was there.
  ASSERT_EQ(write(500 + 16384, {3.0f, -3.0f}), 0);  // same slot, a ring later: overwrites
  EXPECT_EQ(read(500 + 16384, 1), (std::vector<float>{3.0f, -3.0f}));
  ASSERT_EQ(write(600 + 16384, {1.0f, 1.0f}), 0);
  ASSERT_EQ(write(600, {2.0f, 2.0f}), 0);  // the slot was written later, not earlier: mixes
  // The earlier-time write was mixed onto the later lap's frame: 1.0 + 2.0 in each channel.
  EXPECT_EQ(read(600, 1), (std::vector<float>{3.0f, 3.0f}));

  // -768 + 16384 = 15616, so a read at -768 lands on the slot written here.
  ASSERT_EQ(write(15616, {0.125f, -0.125f}), 0);
  EXPECT_EQ(read(-768, 1), (std::vector<float>{0.125f, -0.125f})) << "negative times wrap to slot 15616";

  ASSERT_EQ(write(20000.9, {1.0f, 1.0f}), 0);  // sample times are truncated toward zero
  EXPECT_EQ(read(20000, 1), (std::vector<float>{1.0f, 1.0f}));
}

TEST_F(OrvellaMicTest, WillDoIOOperationTable) {
  struct Case {
    AudioObjectID device;
    std::uint32_t operation;
    bool willDo;
  };
  const Case cases[] = {
      {kMic, kAudioServerPlugInIOOperationReadInput, true},   {kMic, kAudioServerPlugInIOOperationWriteMix, false},
      {kFeeder, kAudioServerPlugInIOOperationWriteMix, true}, {kFeeder, kAudioServerPlugInIOOperationReadInput, false},
      {kMic, kAudioServerPlugInIOOperationMixOutput, false},  {kFeeder, kAudioServerPlugInIOOperationCycle, false},
  };
  for (const Case& c : cases) {
    Boolean willDo = 2, inPlace = 2;
    EXPECT_EQ(t().WillDoIOOperation(d(), c.device, 0, c.operation, &willDo, &inPlace), 0);
    EXPECT_EQ(willDo != 0, c.willDo) << c.device << " '" << codeText(c.operation) << "'";
    // inPlace comes back 1 in every case, including operations the device does not do.
    EXPECT_EQ(inPlace, 1);
  }
  // A null willDo pointer is illegal.
  Boolean b = 0;
  EXPECT_EQ(t().WillDoIOOperation(d(), kMic, 0, kAudioServerPlugInIOOperationReadInput, nullptr, &b),
            kAudioHardwareIllegalOperationError);
}

TEST_F(OrvellaMicTest, DoIOOperationChecksStreamAndPointers) {
  AudioServerPlugInIOCycleInfo info{};
  float buffer[4] = {};
  const auto read = kAudioServerPlugInIOOperationReadInput;
  // Stream 7 names nothing and 2 is the box; both are bad streams.
  EXPECT_EQ(t().DoIOOperation(d(), kMic, 7, 0, read, 2, &info, buffer, nullptr), kAudioHardwareBadStreamError);
  EXPECT_EQ(t().DoIOOperation(d(), kMic, 2, 0, read, 2, &info, buffer, nullptr), kAudioHardwareBadStreamError);
  EXPECT_EQ(t().DoIOOperation(d(), kMic, kFeederStream, 0, read, 2, &info, buffer, nullptr), 0)
      << "the stream is not matched against the device";
  EXPECT_EQ(t().DoIOOperation(d(), kMic, kMicStream, 0, read, 2, nullptr, buffer, nullptr),
            kAudioHardwareIllegalOperationError);
  EXPECT_EQ(t().DoIOOperation(d(), kMic, kMicStream, 0, read, 2, &info, nullptr, nullptr),
            kAudioHardwareIllegalOperationError);
  // The feeder's ReadInput passes the checks and does nothing.
  EXPECT_EQ(t().DoIOOperation(d(), kFeeder, kFeederStream, 0, read, 2, &info, buffer, nullptr), 0);
  // Non-finite times, and magnitudes like 1e300 and -1e19 beyond the about ±9.2e18 a 64-bit
  // integer holds, are illegal.
  for (double time : {std::nan(""), std::numeric_limits<double>::infinity(), 1e300, -1e19}) {
    info.mInputTime.mSampleTime = time;
    EXPECT_EQ(t().DoIOOperation(d(), kMic, kMicStream, 0, read, 2, &info, buffer, nullptr),
              kAudioHardwareIllegalOperationError)
        << time;
  }
}

TEST_F(OrvellaMicTest, ConfigurationChangeKeepsTheTimeLineContinuous) {
  initialize();
  ASSERT_EQ(t().StartIO(d(), kMic, 1), 0);
  const double T48 = 1e9 / 48000, T44 = 1e9 / 44100;
  // Two periods at 48000 plus 100 ns.
  loop_.advance(std::chrono::nanoseconds(std::uint64_t(2 * 4096 * T48) + 100));
  // The first call catches up one period to 4096; the second reaches 8192.
  zero();
  const auto before = zero();
  ASSERT_EQ(before.sample, 8192.0);

  // A rate the driver does not list is refused with a bad-object error.
  EXPECT_EQ(t().PerformDeviceConfigurationChange(d(), kMic, 96000, nullptr), kAudioHardwareBadObjectError);
  // Applying 44100 for the microphone changes the rate of both devices and the feeder stream's
  // format.
  ASSERT_EQ(t().PerformDeviceConfigurationChange(d(), kMic, 44100, nullptr), 0);
  EXPECT_EQ(getRate(kMic), 44100.0);
  EXPECT_EQ(getRate(kFeeder), 44100.0);
  auto f = AudioStreamBasicDescription{};
  std::uint32_t size = 0;
  ASSERT_EQ(get(kFeederStream, address(kAudioStreamPropertyVirtualFormat), 40, &f, size), 0);
  EXPECT_EQ(f.mSampleRate, 44100.0);
  // The time stamp keeps its sample and host time, so the time line continues, while the seed
  // moves on to mark the change.
  const auto after = zero();
  EXPECT_EQ(after.sample, before.sample);
  EXPECT_EQ(after.host, before.host);
  EXPECT_EQ(after.seed, before.seed + 1);

  // Applying the same change for the feeder finds the rate already set and leaves the seed alone.
  ASSERT_EQ(t().PerformDeviceConfigurationChange(d(), kFeeder, 44100, nullptr), 0);
  EXPECT_EQ(zero().seed, after.seed) << "the second device finds the rate already changed";

  // One period at 44100: 4096 × 1e9 / 44100 truncates to 92879818 ns.
  const auto P44 = std::uint64_t(4096 * T44);
  loop_.advance(std::chrono::nanoseconds(P44));
  const auto next = zero();
  // After one 44100 period the next boundary is 8192 + 4096 = 12288, at the previous boundary's
  // host time plus that period.
  EXPECT_EQ(next.sample, 12288.0);
  EXPECT_EQ(next.host, after.host + P44);
}

}  // namespace
}  // namespace orvella::hal
