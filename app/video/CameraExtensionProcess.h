#pragma once
// Tests: the camera extension as its own process, as the program runs it. A private application
// bundle carries the built extension, a system-extension host activates it and keeps it running,
// and its socket lives in a private runtime folder that the extension inherits through the
// environment (kept out of any PipeWire session of the desktop the test runs on). Everything goes
// when the object does.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/mediaio/RuntimeFolder.h"
#include "platform/sysext/SystemExtensionHost.h"

namespace orvella::testing {

class CameraExtensionProcess {
 public:
  static constexpr const char* kIdentifier = "dev.tessaly.orvella.cameraext";

  // Waits (in real time) until `done` holds; false when `limit` passed first.
  static bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
  }

  explicit CameraExtensionProcess(const std::string& name)
      : root_(std::filesystem::temp_directory_path() / ("orvella-" + name + "-" + std::to_string(::getpid()))),
        mediaio_(root_ / "runtime" / "orvella-mediaio") {
    std::filesystem::remove_all(root_);
    prepared_ = RuntimeFolder::ensurePrivateFolder(root_) && RuntimeFolder::ensurePrivateFolder(root_ / "runtime") &&
                RuntimeFolder::ensurePrivateFolder(mediaio_) &&
                ::setenv(RuntimeFolder::kOverrideVariable, (root_ / "runtime").c_str(), 1) == 0 &&
                ::setenv("PIPEWIRE_REMOTE", "orvella-test-no-pipewire", 1) == 0;
    const auto app = root_ / "Orvella.app";
    std::filesystem::create_directories(app / "Contents" / "Library" / "SystemExtensions");
    std::filesystem::copy(ORVELLA_CAMERA_EXTENSION_BUNDLE,
                          app / "Contents" / "Library" / "SystemExtensions" / (std::string(kIdentifier) + ".systemextension"),
                          std::filesystem::copy_options::recursive);
    host_ = SystemExtensionHost::create({app, root_ / "extensions", {std::chrono::milliseconds(20), 0.05, 0.5, 10}});
  }
  ~CameraExtensionProcess() {
    host_->supervisor().terminateAll();
    host_.reset();
    ::unsetenv(RuntimeFolder::kOverrideVariable);
    ::unsetenv("PIPEWIRE_REMOTE");
    std::filesystem::remove_all(root_);
  }
  CameraExtensionProcess(const CameraExtensionProcess&) = delete;
  CameraExtensionProcess& operator=(const CameraExtensionProcess&) = delete;

  // Submits the activation request and waits for its answer; empty on success, else the reason.
  std::string activate() {
    if (!prepared_) return "the private folders could not be made";
    auto approve = std::make_shared<Approve>();
    auto request = SystemExtensionRequest::activationRequest(kIdentifier, rt::DispatchQueue("test.answers"));
    request->setDelegate(approve);
    host_->submitRequest(request);
    if (!waitFor([&] { return approve->answered.load(); }, std::chrono::seconds(5))) {
      return "no answer to the activation request";
    }
    return approve->failure;
  }

  const std::filesystem::path& root() const { return root_; }
  // Where the extension's socket is.
  const std::filesystem::path& mediaioFolder() const { return mediaio_; }
  const std::shared_ptr<SystemExtensionHost>& host() const { return host_; }

 private:
  class Approve final : public SystemExtensionRequestDelegate {
   public:
    SystemExtensionReplacementAction actionForReplacingExtension(const SystemExtensionRequest&,
                                                                 const SystemExtensionProperties&,
                                                                 const SystemExtensionProperties&) override {
      return SystemExtensionReplacementAction::replace;
    }
    void requestNeedsUserApproval(const SystemExtensionRequest&) override {}
    void requestDidFinish(const SystemExtensionRequest&, SystemExtensionRequestResult) override { answered = true; }
    void requestDidFail(const SystemExtensionRequest&, const SystemExtensionError& e) override {
      failure = e.localizedDescription.empty() ? "the activation failed" : e.localizedDescription;
      answered = true;
    }
    // Written on the request's queue before `answered` is set, read after.
    std::string failure;
    std::atomic<bool> answered{false};
  };

  std::filesystem::path root_;
  std::filesystem::path mediaio_;
  bool prepared_ = false;
  std::shared_ptr<SystemExtensionHost> host_;
};

}  // namespace orvella::testing
