/*
 * Exercises the capture stack against simulated cameras whose time moves only when `loop` is
 * advanced, so frame counts and timestamps can be checked exactly. Each test gets its own
 * VideoCaptureSystem fed by one SimulatedCameras provider, keeping it apart from the process's
 * shared system. The `attach` helper wires a device input and a data output into a session, and
 * the output hands frames to a Recorder on the capture queue. The tests cover discovery order and
 * lookup, frame delivery at a preset's size, format choice, unplug and replug, ownership of inputs
 * and outputs, and the permission prompt.
 */
#include "platform/videocapture/VideoCaptureSession.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/runtime/DeterministicLoop.h"
#include "platform/videocapture/SimulatedCameras.h"
#include "platform/videocapture/VideoCaptureAuthorization.h"
#include "platform/videocapture/VideoCaptureDataOutput.h"
#include "platform/videocapture/VideoCaptureDeviceDiscoverySession.h"

namespace orvella {
namespace {

using Preset = VideoCaptureSessionPreset;

// Keeps what it saw of each frame (not the frames: their pool buffers go back).
class Recorder final : public VideoSampleBufferDelegate {
 public:
  // The queue is kept so each callback can check that it runs on the queue the output was given.
  explicit Recorder(rt::DispatchQueue queue) : queue_(std::move(queue)) {}
  void captureOutput(const VideoSampleBuffer& sample) override {
    // Sticky: one callback off the queue leaves it false for the final check.
    onQueue = onQueue && queue_.isCurrent();
    // Only the size, format and time are copied out, because the sample's buffer goes back to its
    // pool after the call.
    sizes.emplace_back(sample.imageBuffer->width(), sample.imageBuffer->height());
    formats.push_back(sample.imageBuffer->format());
    times.push_back(sample.presentationTimeStamp.seconds());
  }
  std::vector<std::pair<int, int>> sizes;
  std::vector<PixelFormat> formats;
  std::vector<double> times;
  bool onQueue = true;

 private:
  rt::DispatchQueue queue_;
};

struct VideoCaptureTest : ::testing::Test {
  rt::DeterministicLoop loop;
  // A fresh system per test, so devices plugged here never show up in
  // VideoCaptureSystem::shared().
  std::shared_ptr<VideoCaptureSystem> system = VideoCaptureSystem::create();
  std::shared_ptr<SimulatedCameras> cameras = std::make_shared<SimulatedCameras>();
  rt::DispatchQueue captureQueue{"orvella.capture"};

  // Registering the provider is what makes cameras plugged through `cameras` appear in `system`'s
  // device lists and events.
  VideoCaptureTest() { system->addProvider(cameras); }

  // The location ends up in the webcam's unique ID (see the discovery test).
  static usb::SimulatedUvcCamera::Config webcam(std::uint32_t location, std::string name) {
    usb::SimulatedUvcCamera::Config c;
    c.locationID = location;
    c.name = std::move(name);
    return c;
  }
  // The default 10 fps puts frames 0.1 s apart, which the timing checks below rely on.
  static SimulatedCamera::Config sized(std::vector<std::pair<int, int>> sizes, double fps = 10) {
    SimulatedCamera::Config c;
    c.sizes = std::move(sizes);
    c.frameRate = fps;
    return c;
  }

  // A session with the device as input and a data output delivering to a new recorder.
  std::shared_ptr<Recorder> attach(VideoCaptureSession& session, const VideoCaptureDevice& device,
                                   PixelFormat format = PixelFormat::yuv420BiPlanarVideoRange) {
    // Each step is checked with EXPECT rather than ASSERT, so a refused input or output is
    // reported and the test goes on.
    auto input = VideoCaptureDeviceInput::make(device);
    EXPECT_TRUE(session.canAddInput(input));
    session.addInput(input);
    auto output = VideoCaptureDataOutput::create();
    output->setPixelFormat(format);
    // The recorder checks against the same queue it is registered with, so `onQueue` shows whether
    // delivery really happened there.
    auto recorder = std::make_shared<Recorder>(captureQueue);
    output->setSampleBufferDelegate(recorder, captureQueue);
    EXPECT_TRUE(session.canAddOutput(output));
    session.addOutput(output);
    return recorder;
  }
};

// The devices are plugged as external, built-in, external. Both queries list them in that plug
// order, even though the second query names the built-in type first.
TEST_F(VideoCaptureTest, DiscoveryListsTheAskedKindsInTheSystemsOrderAndFindsDevicesByUniqueID) {
  auto a = cameras->plugWebcam(webcam(0x14100000, "Desk Cam"));
  SimulatedCamera::Config builtIn;
  builtIn.uniqueID = "BuiltInCamera";
  builtIn.name = "Built-in Camera";
  builtIn.deviceType = VideoCaptureDeviceType::builtInWideAngleCamera;
  auto b = cameras->plug(builtIn);
  auto c = cameras->plugWebcam(webcam(0x14200000, "Side Cam"));

  auto names = [](const std::vector<VideoCaptureDevice>& devices) {
    std::vector<std::string> n;
    for (const auto& d : devices) n.push_back(d.localizedName());
    return n;
  };
  using Types = std::vector<VideoCaptureDeviceType>;
  // Asking only for external devices leaves the built-in camera out.
  EXPECT_EQ(names(VideoCaptureDeviceDiscoverySession(Types{VideoCaptureDeviceType::external}, system).devices()),
            (std::vector<std::string>{"Desk Cam", "Side Cam"}));
  EXPECT_EQ(names(VideoCaptureDeviceDiscoverySession(
                      Types{VideoCaptureDeviceType::builtInWideAngleCamera, VideoCaptureDeviceType::external}, system)
                      .devices()),
            (std::vector<std::string>{"Desk Cam", "Built-in Camera", "Side Cam"}));

  // A webcam's unique ID is its USB location, vendor and product in lower-case hexadecimal.
  EXPECT_EQ(c->uniqueID(), "0x142000001e4e0110");
  auto found = VideoCaptureDevice::withUniqueID("0x142000001e4e0110", system);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->localizedName(), "Side Cam");
  // Lookup compares the IDs as exact strings, so the upper-case spelling of the same hex finds
  // nothing.
  EXPECT_FALSE(VideoCaptureDevice::withUniqueID("0x142000001E4E0110", system));

  cameras->unplug(a);
  // An unplugged device can no longer be found, while the other devices stay listed.
  EXPECT_FALSE(VideoCaptureDevice::withUniqueID(a->uniqueID(), system));
  EXPECT_TRUE(VideoCaptureDevice::withUniqueID(b->uniqueID(), system));
}

TEST_F(VideoCaptureTest, RunningSessionDeliversFramesOfThePresetSizeOnTheDelegatesQueueUntilItStops) {
  // The camera offers 720p and 1080p, so the 720p preset has an exact match.
  auto camera = cameras->plugWebcam(webcam(0x14100000, "Desk Cam"), sized({{1280, 720}, {1920, 1080}}, 10));
  VideoCaptureSession session;
  session.setSessionPreset(Preset::hd1280x720);
  auto recorder = attach(session, VideoCaptureDevice(camera));
  EXPECT_FALSE(session.isRunning());
  // Half a second of loop time before startRunning must yield no frames.
  loop.advanceSeconds(0.5);
  EXPECT_TRUE(recorder->sizes.empty()) << "nothing is captured before the session runs";

  session.startRunning();
  EXPECT_TRUE(session.isRunning());
  // At 10 fps, 0.35 s yields exactly three frames.
  loop.advanceSeconds(0.35);
  ASSERT_EQ(recorder->sizes.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(recorder->sizes[i], (std::pair{1280, 720}));
    EXPECT_EQ(recorder->formats[i], PixelFormat::yuv420BiPlanarVideoRange);
    if (i > 0) {
      EXPECT_NEAR(recorder->times[i] - recorder->times[i - 1], 0.1, 1e-6) << "stamped by the host clock";
    }
  }
  EXPECT_TRUE(recorder->onQueue);
  // Running at the preset switches the camera's active format to 1280x720.
  EXPECT_EQ(camera->activeFormat()->width, 1280);

  session.stopRunning();
  EXPECT_FALSE(session.isRunning());
  // Stopping closes the camera's stream right away, not on a later turn of the loop.
  EXPECT_EQ(camera->openStreamCount(), 0);
  loop.advanceSeconds(1);
  // A further second of time adds no frames after the stop.
  EXPECT_EQ(recorder->sizes.size(), 3u);
  EXPECT_EQ(session.inputs().size(), 1u) << "stopping keeps the input";
}

// Case by case: a preset takes the device's largest format that fits it, so 4K on the 1080p webcam
// gives 1920x1080. When nothing fits, it takes the smallest format, so 720p on the 4K-only camera
// gives 3840x2160. `high` takes the active format.
TEST_F(VideoCaptureTest, PresetsPickTheDevicesFormatOfTheirSize) {
  auto webcam1080 = VideoCaptureDevice(cameras->plugWebcam(webcam(0x14100000, "HD"), sized({{1280, 720}, {1920, 1080}})));
  auto vga = VideoCaptureDevice(cameras->plugWebcam(webcam(0x14200000, "VGA"), sized({{640, 480}})));
  auto only4K = VideoCaptureDevice(cameras->plugWebcam(webcam(0x14300000, "4K"), sized({{3840, 2160}})));
  struct Case {
    const VideoCaptureDevice* device;
    Preset preset;
    std::pair<int, int> size;
  } cases[] = {
      {&webcam1080, Preset::hd1280x720, {1280, 720}},   {&webcam1080, Preset::hd1920x1080, {1920, 1080}},
      {&webcam1080, Preset::hd4K3840x2160, {1920, 1080}},  // the largest that fits
      {&webcam1080, Preset::high, {1920, 1080}},        // the active format
      {&vga, Preset::hd1280x720, {640, 480}},           {&only4K, Preset::hd1280x720, {3840, 2160}},  // the smallest
  };
  for (const auto& c : cases) {
    // formatFor is static, so the choice can be checked without building a session.
    auto f = VideoCaptureSession::formatFor(*c.device, c.preset);
    ASSERT_TRUE(f);
    EXPECT_EQ((std::pair{f->width, f->height}), c.size) << c.device->localizedName() << " " << presetString(c.preset);
  }

  VideoCaptureSession session;
  // With no input there is no device to measure the preset against.
  EXPECT_TRUE(session.canSetSessionPreset(Preset::hd4K3840x2160)) << "any preset without an input";
  auto recorder = attach(session, webcam1080);
  EXPECT_TRUE(session.canSetSessionPreset(Preset::hd1920x1080));
  EXPECT_TRUE(session.canSetSessionPreset(Preset::hd1280x720));
  // 4K is refused for the 1080p webcam, even though formatFor would fall back to 1920x1080 for it.
  EXPECT_FALSE(session.canSetSessionPreset(Preset::hd4K3840x2160));

  // A preset change while running restarts the stream at the new size.
  session.setSessionPreset(Preset::hd1920x1080);
  session.startRunning();
  // 0.15 s at 10 fps gives one frame at 1920x1080.
  loop.advanceSeconds(0.15);
  session.beginConfiguration();
  session.setSessionPreset(Preset::hd1280x720);
  // Between beginConfiguration and commitConfiguration the new preset is held back, and the stream
  // keeps its old size.
  EXPECT_EQ(session.streamingFormat()->width, 1920) << "not before the commit";
  session.commitConfiguration();
  EXPECT_EQ(session.streamingFormat()->width, 1280);
  loop.advanceSeconds(0.15);
  // One frame came before the commit and one after it, each at its own size.
  ASSERT_EQ(recorder->sizes.size(), 2u);
  EXPECT_EQ(recorder->sizes.front(), (std::pair{1920, 1080}));
  EXPECT_EQ(recorder->sizes.back(), (std::pair{1280, 720}));
}

TEST_F(VideoCaptureTest, UnpluggingTheRunningCameraStopsTheSessionAndItRunsAgainOncePluggedBack) {
  auto camera = cameras->plugWebcam(webcam(0x14100000, "Desk Cam"), sized({{320, 180}}));
  std::vector<std::string> events;
  // Both observers post to the main queue, so their events are seen only when `loop` runs.
  system->addObserver(VideoCaptureDeviceEvent::connected, rt::DispatchQueue::main(),
                      [&](const VideoCaptureDevice& d) { events.push_back("+" + d.localizedName()); });
  system->addObserver(VideoCaptureDeviceEvent::disconnected, rt::DispatchQueue::main(),
                      [&](const VideoCaptureDevice& d) { events.push_back("-" + d.localizedName()); });
  VideoCaptureSession session;
  auto recorder = attach(session, VideoCaptureDevice(camera));
  session.startRunning();
  loop.advanceSeconds(0.25);
  // 0.25 s at the default 10 fps gives two frames before the unplug.
  ASSERT_EQ(recorder->sizes.size(), 2u);
  ASSERT_EQ(cameras->usbHost()->pluggedDevices().size(), 1u);

  cameras->unplug(camera);
  // The unplug stops the session at once, during the unplug call itself.
  EXPECT_FALSE(session.isRunning());
  EXPECT_TRUE(cameras->usbHost()->pluggedDevices().empty()) << "the USB side goes too";
  // The system posts each notification with async, so nothing lands until the loop turns.
  EXPECT_TRUE(events.empty()) << "notifications arrive on the observer's queue";
  loop.advanceSeconds(1);
  EXPECT_EQ(events, (std::vector<std::string>{"-Desk Cam"}));
  EXPECT_EQ(recorder->sizes.size(), 2u);
  std::string error;
  // Making an input fails for an absent device, and the reason goes into `error`.
  EXPECT_FALSE(VideoCaptureDeviceInput::make(VideoCaptureDevice(camera), &error));
  EXPECT_EQ(error, "Cannot use Desk Cam: the device is not connected");
  session.startRunning();
  // The session keeps its input but refuses to run while that input's device is gone.
  EXPECT_FALSE(session.isRunning()) << "an absent device cannot run";

  // The same camera object comes back, and the session's existing input works again without being
  // re-added.
  cameras->plugBack(camera);
  ASSERT_EQ(cameras->usbHost()->pluggedDevices().size(), 1u);
  EXPECT_NE(cameras->usbCamera(camera), nullptr);
  session.startRunning();
  EXPECT_TRUE(session.isRunning());
  loop.advanceSeconds(0.25);
  // Another 0.25 s adds two more frames, four in all.
  EXPECT_EQ(recorder->sizes.size(), 4u);
  EXPECT_EQ(events, (std::vector<std::string>{"-Desk Cam", "+Desk Cam"}));
}

TEST_F(VideoCaptureTest, AnOutputBelongsToOneSessionAndASessionTakesOneInput) {
  auto a = VideoCaptureDevice(cameras->plugWebcam(webcam(0x14100000, "A"), sized({{320, 180}})));
  auto b = VideoCaptureDevice(cameras->plugWebcam(webcam(0x14200000, "B"), sized({{320, 180}})));
  VideoCaptureSession first, second;
  auto output = VideoCaptureDataOutput::create();
  first.addOutput(output);
  // Once an output belongs to a session, neither that session nor another can add it again.
  EXPECT_FALSE(first.canAddOutput(output));
  EXPECT_FALSE(second.canAddOutput(output));
  EXPECT_TRUE(output->connections().empty()) << "no input, no connection";

  auto inputA = VideoCaptureDeviceInput::make(a);
  first.addInput(inputA);
  EXPECT_FALSE(first.canAddInput(VideoCaptureDeviceInput::make(b)));
  // The connection appears once an input joins a session that already has the output, and it
  // starts enabled and active.
  auto connections = output->connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_TRUE(connections[0].enabled);
  EXPECT_TRUE(connections[0].active);
  ASSERT_EQ(connections[0].inputPorts.size(), 1u);
  // The port reports the media type and format subtype exactly as compared here.
  EXPECT_EQ(connections[0].inputPorts[0].mediaType, "vide");
  EXPECT_EQ(connections[0].inputPorts[0].formatSubtype, 0x34323076u);

  first.removeInput(inputA);
  // Removing the input frees the session's single input slot.
  EXPECT_TRUE(first.canAddInput(VideoCaptureDeviceInput::make(b)));
  first.removeOutput(output);
  // Removing the output from its session lets another session take it.
  EXPECT_TRUE(second.canAddOutput(output));
}

TEST_F(VideoCaptureTest, CameraPermissionIsAskedOnceAndTheAnswerArrivesOnAGlobalQueue) {
  // Authorization is process-wide state, so the test sets the status and the simulated answer
  // first. The prompt count is then measured against a starting value rather than zero.
  VideoCaptureAuthorization::setSimulatedStatus(VideoCaptureAuthorizationStatus::notDetermined);
  VideoCaptureAuthorization::setSimulatedAnswer(false);
  const int promptsBefore = VideoCaptureAuthorization::promptCount();
  std::vector<bool> answers;
  VideoCaptureAuthorization::requestAccess([&](bool granted) { answers.push_back(granted); });
  // The first request prompts and records the refusal at once. The callback itself is deferred
  // until the loop runs.
  EXPECT_EQ(VideoCaptureAuthorization::status(), VideoCaptureAuthorizationStatus::denied);
  EXPECT_TRUE(answers.empty());
  loop.runUntilIdle();
  VideoCaptureAuthorization::setSimulatedAnswer(true);
  // After a refusal, a request is answered false without a prompt, even though the simulated
  // answer is now true.
  VideoCaptureAuthorization::requestAccess([&](bool granted) { answers.push_back(granted); });
  loop.runUntilIdle();
  EXPECT_EQ(answers, (std::vector<bool>{false, false})) << "a refusal stands";
  EXPECT_EQ(VideoCaptureAuthorization::promptCount(), promptsBefore + 1);

  // Resetting the status to notDetermined lets the next request prompt again, and this time the
  // true answer is taken.
  VideoCaptureAuthorization::setSimulatedStatus(VideoCaptureAuthorizationStatus::notDetermined);
  VideoCaptureAuthorization::requestAccess([&](bool granted) { answers.push_back(granted); });
  loop.runUntilIdle();
  EXPECT_EQ(answers.back(), true);
  EXPECT_EQ(VideoCaptureAuthorization::status(), VideoCaptureAuthorizationStatus::authorized);
}

}  // namespace
}  // namespace orvella
