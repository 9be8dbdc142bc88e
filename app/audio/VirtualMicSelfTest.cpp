/*
 * Runs the two loopback phases as a chain of delayed main-queue steps. Each phase starts a tone
 * player on the given device and a recorder of the virtual microphone; a later step logs the
 * probe's buffer count and peak, then stops both. Phase one uses the long-lived sink and schedules
 * phase two, which uses a fresh probe whose peak is reset when the player joins.
 */
#include "app/audio/VirtualMicSelfTest.h"

#include <cstdio>

#include "app/audio/TestTone.h"
#include "app/shell/DebugLog.h"
#include "platform/audio/capture/CaptureAudioDataOutput.h"
#include "platform/audio/capture/CaptureDevice.h"
#include "platform/audio/capture/CaptureDeviceInput.h"
#include "platform/runtime/Dispatch.h"

namespace orvella {
namespace {

constexpr const char* kMicrophoneUID = "OrvellaMicDevice_UID";
// Delays are in seconds. They give results at 2.5 s and at 2.5 + 1.0 + 1.5 + 2.5 = 7.5 s after
// run().
constexpr double kResultDelay = 2.5;
constexpr double kPhaseGap = 1.0;
constexpr double kWriterJoinDelay = 1.5;

std::string resultLine(const char* format, const ToneProbeSink& probe) {
  char line[192];
  // The count is cast to int and the peak to double to match the format's %d and %.4f; longer
  // lines are cut at 191 characters.
  std::snprintf(line, sizeof line, format, static_cast<int>(probe.bufferCount()), static_cast<double>(probe.maxPeak()));
  return line;
}

// Starts the recorder on a new serial queue and returns at once: the task holds the queue,
// since the last handle going away waits for the queue's work.
void startRunningOn(const char* label, const std::shared_ptr<CaptureSession>& session) {
  rt::DispatchQueue queue(label);
  queue.async([queue, session] { session->startRunning(); });
}

}  // namespace

std::shared_ptr<VirtualMicSelfTest> VirtualMicSelfTest::make(std::shared_ptr<AudioHardware> hardware) {
  // The test is built only through make(), because its steps call shared_from_this(), which needs
  // an owning shared_ptr.
  return std::shared_ptr<VirtualMicSelfTest>(new VirtualMicSelfTest(std::move(hardware)));
}

VirtualMicSelfTest::VirtualMicSelfTest(std::shared_ptr<AudioHardware> hardware)
    : hardware_(std::move(hardware)), sink_(std::make_shared<ToneProbeSink>()) {}

VirtualMicSelfTest::~VirtualMicSelfTest() = default;

std::unique_ptr<AudioEngine> VirtualMicSelfTest::startPlayer(AudioObjectID deviceID, bool logged) {
  const AudioFormat format = AudioFormat::standard(48000, 2);
  auto tone = TestTone::sourceNode(format);
  auto engine = std::make_unique<AudioEngine>(hardware_);
  engine->attach(tone);
  engine->connect(tone, engine->mainMixerNode(), format);
  // The output device is set before prepare() and start(); a failing status is only logged, not
  // treated as failure.
  if (AudioOutputUnit* unit = engine->outputNode()->audioUnit()) {
    const OSStatus status =
        unit->setProperty(kAudioOutputUnitProperty_CurrentDevice, kAudioUnitScope_Global, 0, &deviceID, sizeof deviceID);
    if (logged) DebugLog::log("selftest: writer output device set err=" + std::to_string(status));
  }
  engine->prepare();
  if (auto error = engine->start(); error && logged) {
    DebugLog::log("selftest: writer start FAILED: " + error->description());
    return nullptr;
  }
  return engine;
}

std::shared_ptr<CaptureSession> VirtualMicSelfTest::openRecorder(const std::shared_ptr<ToneProbeSink>& probe,
                                                                 const char* delegateQueue, const char* noDeviceLine,
                                                                 const char* cannotOpenLine) {
  auto device = CaptureDevice::withUniqueID(kMicrophoneUID, hardware_);
  if (!device) {
    if (noDeviceLine) DebugLog::log(noDeviceLine);
    return nullptr;
  }
  auto session = std::make_shared<CaptureSession>();
  auto input = CaptureDeviceInput::make(*device);
  // A missing input or one the session refuses is logged, whereas a refused output below returns
  // without a line.
  if (!input || !session->canAddInput(input)) {
    DebugLog::log(cannotOpenLine);
    return nullptr;
  }
  session->addInput(input);
  auto output = std::make_shared<CaptureAudioDataOutput>(AudioCaptureSettings{});
  output->setSampleBufferDelegate(probe, rt::DispatchQueue(delegateQueue));
  if (!session->canAddOutput(output)) return nullptr;
  session->addOutput(output);
  return session;
}

void VirtualMicSelfTest::stopRunning() {
  if (session_) session_->stopRunning();
  if (writer_) writer_->stop();
  session_.reset();
  writer_.reset();
}

void VirtualMicSelfTest::run(AudioObjectID deviceID) {
  DebugLog::log("selftest: starting against virtual mic device " + std::to_string(deviceID));
  // A player that fails to start ends the test here, before any recorder exists.
  auto writer = startPlayer(deviceID, true);
  if (!writer) return;
  DebugLog::log("selftest: writer running, output format " + writer->outputNode()->outputFormat(0).description());
  writer_ = std::move(writer);

  auto session = openRecorder(sink_, "orvella.selftest", "selftest: no AVCaptureDevice for OrvellaMicDevice_UID",
                              "selftest: cannot open virtual mic for capture");
  // Without a recorder, no step is scheduled and the player runs until the test is released.
  if (!session) return;
  startRunningOn("orvella.selftest.run", session);
  session_ = session;

  // The test is held weakly so that releasing it before 2.5 s turns the result step into nothing.
  std::weak_ptr<VirtualMicSelfTest> weak = shared_from_this();
  rt::DispatchQueue::main().asyncAfter(rt::seconds(kResultDelay), [weak, deviceID] {
    auto self = weak.lock();
    if (!self) return;
    DebugLog::log(resultLine("selftest RESULT (writer-first): buffers=%d peak=%.4f  (loopback OK would be ~0.25; 0.0 = "
                             "driver not passing audio)",
                             *self->sink_));
    self->stopRunning();
    // This step captures self strongly, so phase two still runs if the test is released during the
    // 1 s gap.
    rt::DispatchQueue::main().asyncAfter(rt::seconds(kPhaseGap), [self, deviceID] { self->runReaderFirst(deviceID); });
  });
}

void VirtualMicSelfTest::runReaderFirst(AudioObjectID deviceID) {
  DebugLog::log("selftest phase 2: reader first, writer joins after 1.5s");
  auto probe = std::make_shared<ToneProbeSink>();
  // The probe is held by the test until the phase-two result is logged, then dropped.
  phase2Sink_ = probe;
  auto session = openRecorder(probe, "orvella.selftest2", nullptr, "selftest phase 2: cannot open reader");
  // A failed open ends phase two without a result line.
  if (!session) return;
  session_ = session;
  startRunningOn("orvella.selftest2.run", session);

  std::weak_ptr<VirtualMicSelfTest> weak = shared_from_this();
  rt::DispatchQueue::main().asyncAfter(rt::seconds(kWriterJoinDelay), [weak, probe, deviceID] {
    auto self = weak.lock();
    if (!self) return;
    self->writer_ = self->startPlayer(deviceID, false);
    // The peak is reset after the join so that nothing heard before the player played counts; the
    // buffer count still includes the earlier buffers.
    probe->resetPeak();
    rt::DispatchQueue::main().asyncAfter(rt::seconds(kResultDelay), [weak, probe] {
      auto self = weak.lock();
      if (!self) return;
      DebugLog::log(resultLine("selftest RESULT (reader-first): buffers=%d peak=%.4f  (0.0 here = late-joining writer "
                               "is broken \u2014 the on-demand Zoom case)",
                               *probe));
      self->stopRunning();
      // This is the chain's last step: nothing further is scheduled.
      self->phase2Sink_.reset();
    });
  });
}

}  // namespace orvella
