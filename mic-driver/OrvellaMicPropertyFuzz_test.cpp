// Random calls of the property entry points, directly and through the host: random objects,
// addresses, sizes, qualifiers and data, within what the interface lets a caller pass (a string
// value or qualifier is a string reference or null). Bounded and seeded, so CI runs it in every
// build, under AddressSanitizer and UndefinedBehaviorSanitizer too; what counts is that nothing
// crashes, reads or writes out of bounds, leaks, or breaks the driver's answers afterwards.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "mic-driver/FreshDriver.h"
#include "platform/audioserver/AudioServerHost.h"
#include "platform/audioserver/PlugInFolder.h"
#include "platform/audioserver/RuntimeSystemBackend.h"
#include "platform/runtime/DeterministicLoop.h"

namespace orvella::hal {
namespace {

// Number of random calls made directly on the driver; the host test makes half as many, so both
// runs stay bounded in every build.
constexpr int kCalls = 200000;

// Four-character selector codes, each stored with its terminating null so make() can view it as a
// char[5] for fourCC; selectors of every object kind are mixed, so a random object gets both its
// own and foreign ones.
const char* const kSelectors[] = {"bcls", "clas", "stdv", "lnam", "lmod", "lmak", "ownd", "iden", "snum", "fwvn",
                                  "ctrl", "box#", "dev#", "uidb", "uidd", "rsrc", "buid", "tran", "bhau", "bhvi",
                                  "bhmi", "bpro", "bxon", "bxof", "bdv#", "uid ", "muid", "akin", "clkd", "livn",
                                  "goin", "gone", "dflt", "sflt", "hidn", "ltnc", "saft", "ring", "stm#", "nsrt",
                                  "nsr#", "dch2", "srnd", "sact", "sdir", "term", "schn", "sfmt", "pft ", "sfma",
                                  "pfta"};

// One random call, described so that the driver and the host can both be asked it.
struct Call {
  // Which entry point the call goes to; make() draws it with pick(5), so each of the five kinds is
  // equally likely.
  enum Kind { has, settable, size, get, set } kind;
  AudioObjectID object;
  AudioObjectPropertyAddress address;
  // qualifierSize and qualifier are chosen together in make(): nothing, 8 bytes pointing at a
  // string-reference slot, 8 bytes with a null pointer, or 0 to 7 bytes of small_.
  std::uint32_t qualifierSize;
  const void* qualifier;
  // Claimed size of the data buffer; data holds exactly this many bytes, so any read or write past
  // inSize leaves the vector's allocation, where AddressSanitizer sees it.
  std::uint32_t inSize;
  // When set, a null data pointer is passed while inSize stays as drawn, so the callee must check
  // the pointer and not trust the size alone.
  bool nullData;
  std::vector<unsigned char> data;
};

// Seeded generator of calls; it owns the string references that qualifiers and name sets point at,
// so they outlive every call made from it and are released only when it is destroyed.
class CallMaker {
 public:
  // References for the three UIDs the driver answers to, plus an empty string and a one-letter
  // string that match nothing.
  explicit CallMaker(std::uint32_t seed) : random_(seed) {
    for (const char* text : {"OrvellaMicDevice_UID", "OrvellaMicFeeder_UID", "OrvellaMicBox_UID", "", "x"}) {
      strings_.push_back(PlugInStringCreate(text));
    }
    // A null slot, so a qualifier or a set name can be a null reference, as the interface allows.
    strings_.push_back(nullptr);
  }
  ~CallMaker() {
    for (auto s : strings_) PlugInStringRelease(s);
  }

  // objects must not be empty, since pick(objects.size()) takes a modulo by its size.
  Call make(const std::vector<AudioObjectID>& objects) {
    Call c{};
    c.kind = Call::Kind(pick(5));
    // One call in eight names a random id, most of which match no object; the rest pick from the
    // caller's list.
    c.object = pick(8) == 0 ? AudioObjectID(random_()) : objects[pick(objects.size())];
    const char* s = kSelectors[pick(std::size(kSelectors))];
    // One selector in sixteen is random bits; the rest come from the table.
    c.address.mSelector = pick(16) == 0 ? std::uint32_t(random_()) : fourCC(*reinterpret_cast<const char(*)[5]>(s));
    // The fourth scope is random, so one call in four uses a scope that is none of the three.
    const AudioObjectPropertyScope scopes[] = {kAudioObjectPropertyScopeGlobal, kAudioObjectPropertyScopeInput,
                                               kAudioObjectPropertyScopeOutput, std::uint32_t(random_())};
    c.address.mScope = scopes[pick(4)];
    c.address.mElement = pick(4) == 0 ? std::uint32_t(random_()) : 0;
    // A qualifier is a string reference (the UID translations read one) or something short.
    switch (pick(4)) {
      case 0: c.qualifierSize = 0, c.qualifier = nullptr; break;
      // The qualifier is the address of a slot in strings_, so a callee that reads a reference
      // through it finds a real one or null.
      case 1: c.qualifierSize = 8, c.qualifier = &strings_[pick(strings_.size())]; break;
      case 2: c.qualifierSize = 8, c.qualifier = nullptr; break;
      // Sizes 0 to 7 point into small_, which has 8 bytes, so even a read of the full claimed size
      // stays inside it.
      default: c.qualifierSize = std::uint32_t(pick(8)), c.qualifier = &small_; break;
    }
    // Sizes on both sides of those the driver reports: 3/4, 7/8, 31/32, 39/40, 51/52 and 111/112
    // fall one byte short of and exactly on a fixed value or list, 56 holds one ranged format, 200
    // anything.
    const std::uint32_t sizes[] = {0, 1, 2, 3, 4, 7, 8, 12, 16, 31, 32, 39, 40, 51, 52, 56, 111, 112, 200};
    c.inSize = pick(6) == 0 ? std::uint32_t(pick(300)) : sizes[pick(std::size(sizes))];
    c.nullData = pick(10) == 0;
    // Filled with random bytes, which a set hands over as its value and a get overwrites.
    c.data.resize(c.inSize);
    for (auto& b : c.data) b = static_cast<unsigned char>(random_());
    // An 8-byte name set must carry a real reference or null, since the driver retains what it
    // receives; random bytes there would be taken for a pointer.
    const bool setsString = c.kind == Call::set && c.address.mSelector == kAudioObjectPropertyName && c.inSize == 8;
    if (setsString) std::memcpy(c.data.data(), &strings_[pick(strings_.size())], 8);
    // Half of the other 8-byte sets carry a rate: the two the driver lists, one it does not, zero
    // and a negative one.
    if (c.kind == Call::set && c.inSize == 8 && pick(2) == 0) {
      const double rates[] = {44100, 48000, 96000, 0, -1};
      if (!setsString) std::memcpy(c.data.data(), &rates[pick(5)], 8);
    }
    return c;
  }

 private:
  // Modulo of a 32-bit draw; n must be nonzero.
  std::size_t pick(std::size_t n) { return std::size_t(random_() % n); }

  std::mt19937 random_;
  std::vector<PlugInStringRef> strings_;
  unsigned char small_[8] = {};
};

// Whether a successful get handed out a string reference (to be released by the caller).
bool returnsString(const Call& c, std::uint32_t outSize) {
  // A get of one of these selectors that wrote exactly 8 bytes is taken to have handed out a
  // retained reference, which the caller must release or it leaks.
  return outSize == 8 && (c.address.mSelector == kAudioObjectPropertyName ||
                          c.address.mSelector == kAudioObjectPropertyManufacturer ||
                          c.address.mSelector == kAudioObjectPropertyModelName ||
                          c.address.mSelector == kAudioObjectPropertySerialNumber ||
                          c.address.mSelector == kAudioObjectPropertyFirmwareVersion ||
                          c.address.mSelector == kAudioBoxPropertyBoxUID ||
                          c.address.mSelector == kAudioDevicePropertyDeviceUID ||
                          c.address.mSelector == kAudioDevicePropertyModelUID ||
                          c.address.mSelector == kAudioPlugInPropertyResourceBundle);
}

// After a successful get: the value fits the buffer, and a string handed out is released.
void checkGot(const Call& c, std::uint32_t outSize, const void* data) {
  // A successful get must never report more bytes than the caller offered.
  ASSERT_LE(outSize, c.inSize);
  if (returnsString(c, outSize)) {
    // Copied out with memcpy because the byte buffer need not be aligned for a pointer; the
    // release balances the retain the get made.
    PlugInStringRef s;
    std::memcpy(&s, data, 8);
    PlugInStringRelease(s);
  }
}

TEST(OrvellaMicPropertyFuzz, RandomCallsOfTheDriverNeitherCrashNorCorruptIt) {
  rt::DeterministicLoop loop;
  audioserver::RuntimeSystemBackend system;
  auto driver = testing::FreshDriver::load();
  ASSERT_NE(driver.ref, nullptr);
  auto& t = driver.table();
  testing::RecordingHost host;
  // With the recording host installed, the notices and configuration requests the random calls
  // cause are recorded, not dropped.
  ASSERT_EQ(t.Initialize(driver.ref, &host.interface), 0);

  // Fixed seed, so a failure replays the same sequence of calls.
  CallMaker maker(20240611);
  const std::vector<AudioObjectID> objects = {0, 1, 2, 3, 4, 5, 6, 7};
  for (int i = 0; i < kCalls; ++i) {
    Call c = maker.make(objects);
    void* data = c.nullData ? nullptr : c.data.data();
    std::uint32_t outSize = 0;
    Boolean settable = 0;
    switch (c.kind) {
      case Call::has: t.HasProperty(driver.ref, c.object, 0, &c.address); break;
      case Call::settable: t.IsPropertySettable(driver.ref, c.object, 0, &c.address, &settable); break;
      case Call::size:
        t.GetPropertyDataSize(driver.ref, c.object, 0, &c.address, c.qualifierSize, c.qualifier, &outSize);
        break;
      case Call::get:
        if (t.GetPropertyData(driver.ref, c.object, 0, &c.address, c.qualifierSize, c.qualifier, c.inSize, &outSize,
                              data) == 0) {
          checkGot(c, outSize, data);
        }
        break;
      case Call::set:
        t.SetPropertyData(driver.ref, c.object, 0, &c.address, c.qualifierSize, c.qualifier, c.inSize, data);
        break;
    }
    // Every 512 calls the queued work runs and each rate request the driver made is applied as a
    // host would, so configuration changes are exercised too; clearing the records keeps memory
    // bounded.
    if (i % 512 == 0) {
      loop.runUntilIdle();
      for (const auto& r : host.requests) t.PerformDeviceConfigurationChange(driver.ref, r.device, r.action, nullptr);
      host.requests.clear();
      host.notices.clear();
    }
  }
  loop.runUntilIdle();

  // Still answering as before.
  const AudioObjectPropertyAddress clas{kAudioObjectPropertyClass, kAudioObjectPropertyScopeGlobal, 0};
  std::uint32_t v = 0, size = 0;
  // Object 3 must still report the device class after all the random sets.
  EXPECT_EQ(t.GetPropertyData(driver.ref, 3, 0, &clas, 0, nullptr, 4, &size, &v), 0);
  EXPECT_EQ(v, kAudioDeviceClassID);
  const PlugInStringRef none = nullptr;
  const AudioObjectPropertyAddress name{kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0};
  // A null name makes the driver let go of any name a random set left with it, so nothing it holds
  // remains at exit.
  EXPECT_EQ(t.SetPropertyData(driver.ref, 2, 0, &name, 0, nullptr, 8, &none), 0);  // lets a held name go
  loop.runUntilIdle();
}

TEST(OrvellaMicPropertyFuzz, RandomCallsThroughTheHostNeitherCrashNorLeak) {
  rt::DeterministicLoop loop;
  audioserver::PlugInFolder folder{testing::micDriverBundle()};
  audioserver::AudioServerHost host(audioserver::AudioServerHost::Options{folder.path(), 512, {}});
  ASSERT_TRUE(host.loadDrivers().at(0).loaded);
  // Raw driver ids next to every id the host lists, so calls reach both known and unknown objects
  // through the host.
  std::vector<AudioObjectID> objects = {0, 1, 3};
  for (const auto& o : host.objects()) objects.push_back(o.id);

  CallMaker maker(7);
  for (int i = 0; i < kCalls / 2; ++i) {
    Call c = maker.make(objects);
    void* data = c.nullData ? nullptr : c.data.data();
    std::uint32_t outSize = 0;
    bool settable = false;
    switch (c.kind) {
      case Call::has: host.hasProperty(c.object, c.address); break;
      case Call::settable: host.isPropertySettable(c.object, c.address, settable); break;
      case Call::size: host.getPropertyDataSize(c.object, c.address, c.qualifierSize, c.qualifier, outSize); break;
      case Call::get:
        if (host.getPropertyData(c.object, c.address, c.qualifierSize, c.qualifier, c.inSize, outSize, data) == 0) {
          checkGot(c, outSize, data);
        }
        break;
      case Call::set: host.setPropertyData(c.object, c.address, c.qualifierSize, c.qualifier, c.inSize, data); break;
    }
    if (i % 512 == 0) loop.runUntilIdle();
  }
  loop.runUntilIdle();
  // Takes the host's second listed object as the box that the name set below addresses.
  const AudioObjectID box = host.objects().at(1).id;
  const PlugInStringRef none = nullptr;
  EXPECT_EQ(host.setPropertyData(box, {kAudioObjectPropertyName, kAudioObjectPropertyScopeGlobal, 0}, 0, nullptr, 8,
                                 &none),
            0);
  // The host still lists exactly two devices after the random calls.
  EXPECT_EQ(host.deviceIDs().size(), 2u);
}

}  // namespace
}  // namespace orvella::hal
