/*
 * Stands in for a real provider source in tests. The constructor builds the provider around itself
 * and publishes two devices: a camera holding a source stream and a feeder holding a sink stream.
 * Each device and stream is backed by a TestDeviceSource or TestStreamSource member, so the calls
 * the layer makes land there. Counters, the authorize flag and the running list then let a test
 * see and steer what happened.
 */
#pragma once
// Test provider: one camera-like device with a source stream and one feeder-like device with a
// sink stream, counting what the layer asks of them.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/mediaio/MediaIOProvider.h"

namespace orvella::testing {

class TestStreamSource final : public MediaIOStreamSource {
 public:
  std::vector<MediaIOStreamFormat> formats() const override {
    return {MediaIOStreamFormat{{PixelFormat::yuv420BiPlanarVideoRange, 64, 48}, {1, 30}, {1, 30}, {}}};
  }
  MediaIOPropertySet availableProperties() const override {
    return {MediaIOProperty::streamFrameDuration, MediaIOProperty::streamSinkBufferQueueSize};
  }
  // Answers only the requested properties it knows; anything else asked for is simply absent from
  // the result.
  MediaIOPropertyValues streamProperties(const MediaIOPropertySet& p) override {
    MediaIOPropertyValues v;
    if (p.count(MediaIOProperty::streamFrameDuration)) v[MediaIOProperty::streamFrameDuration] = MediaTime{1, 30};
    if (p.count(MediaIOProperty::streamSinkBufferQueueSize)) v[MediaIOProperty::streamSinkBufferQueueSize] = queueSize;
    return v;
  }
  MediaIOStatus setStreamProperties(const MediaIOPropertyValues&) override { return {}; }
  // Tests set authorize to false to have a start refused.
  bool authorizedToStartStream(const MediaIOClientRef&) override { return authorize; }
  MediaIOStatus startStream(const MediaIOClientRef& c) override {
    // Every call counts and appends, so a client started twice appears twice in the list;
    // stopStream's std::erase then removes all of its entries at once.
    ++starts;
    std::lock_guard lock(mutex);
    running.push_back(c);
    return {};
  }
  MediaIOStatus stopStream(const MediaIOClientRef& c) override {
    ++stops;
    std::lock_guard lock(mutex);
    std::erase(running, c);
    return {};
  }
  // Hands back a copy taken under the lock, so a test can inspect it while starts and stops
  // happen.
  std::vector<MediaIOClientRef> runningClients() {
    std::lock_guard lock(mutex);
    return running;
  }

  std::atomic<int> starts{0}, stops{0};
  std::atomic<bool> authorize{true};
  std::int64_t queueSize = 4;
  std::mutex mutex;
  std::vector<MediaIOClientRef> running;
};

class TestDeviceSource final : public MediaIODeviceSource {
 public:
  MediaIOPropertySet availableProperties() const override { return {MediaIOProperty::deviceModel}; }
  MediaIOPropertyValues deviceProperties(const MediaIOPropertySet& p) override {
    MediaIOPropertyValues v;
    if (p.count(MediaIOProperty::deviceModel)) v[MediaIOProperty::deviceModel] = std::string("Test Model");
    return v;
  }
  MediaIOStatus setDeviceProperties(const MediaIOPropertyValues&) override { return {}; }
};

class TestProvider final : public MediaIOProviderSource {
 public:
  // By default the camera gets a UID and the feeder gets none; both streams are backed by
  // TestStreamSource members with the same defaults.
  explicit TestProvider(std::optional<std::string> cameraUID = std::string("TestCamera_UID"),
                        std::optional<std::string> feederUID = std::nullopt) {
    provider = MediaIOProvider::create(*this);
    camera = std::make_shared<MediaIODevice>("Test Camera", "CAM-ID", cameraUID, cameraSource);
    feeder = std::make_shared<MediaIODevice>("Test Feeder", "FEED-ID", feederUID, feederSource);
    source = std::make_shared<MediaIOStream>("Video", "S1", MediaIOStreamDirection::source, MediaIOClockType::hostTime, sourceStream);
    sink = std::make_shared<MediaIOStream>("Sink", "S2", MediaIOStreamDirection::sink, MediaIOClockType::hostTime, sinkStream);
    camera->addStream(source);
    feeder->addStream(sink);
    provider->addDevice(camera);
    provider->addDevice(feeder);
  }
  // Always succeeds; connects and disconnects only count calls.
  MediaIOStatus connect(const MediaIOClientRef&) override {
    ++connects;
    return {};
  }
  void disconnect(const MediaIOClientRef&) override { ++disconnects; }
  MediaIOPropertySet availableProperties() const override { return {MediaIOProperty::providerManufacturer}; }
  MediaIOPropertyValues providerProperties(const MediaIOPropertySet&) override {
    return {{MediaIOProperty::providerManufacturer, std::string("Tests")}};
  }
  MediaIOStatus setProviderProperties(const MediaIOPropertyValues&) override { return {}; }

  // Declared before provider and the shared objects, so they exist before the constructor body
  // hands them over and are destroyed after those members.
  TestStreamSource sourceStream, sinkStream;
  TestDeviceSource cameraSource, feederSource;
  std::shared_ptr<MediaIOProvider> provider;
  std::shared_ptr<MediaIODevice> camera, feeder;
  std::shared_ptr<MediaIOStream> source, sink;
  std::atomic<int> connects{0}, disconnects{0};
};

}  // namespace orvella::testing
