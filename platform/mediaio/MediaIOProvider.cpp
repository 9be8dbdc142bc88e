/*
 * Keeps a provider's devices and open sessions, and publishes the provider on a socket. Devices
 * are each added once. Lookups by object ID walk a copy that devices() takes under the mutex, so
 * describe() and the find functions never hold the lock while calling into devices or streams.
 * Sessions are held weakly: openSession lets the source accept or refuse the client before a
 * session exists, broadcastPropertiesChanged reaches every session still alive, and dead entries
 * are pruned by sessionClosed and by each openSession. startService takes a service name from the
 * running bundle, checks it and starts a server that lives until the process ends.
 */
#include "platform/mediaio/MediaIOProvider.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/bundle/Bundle.h"
#include "platform/mediaio/MediaIOServer.h"
#include "platform/mediaio/MediaIOSession.h"
#include "platform/mediaio/MediaIOSocketConnector.h"

namespace orvella {

MediaIOProvider::MediaIOProvider(MediaIOProviderSource& source, std::optional<rt::DispatchQueue> clientQueue)
    : source_(source), clientQueue_(std::move(clientQueue)) {}

std::shared_ptr<MediaIOProvider> MediaIOProvider::create(MediaIOProviderSource& source,
                                                         std::optional<rt::DispatchQueue> clientQueue) {
  // The constructor is private, so every provider is owned by a shared_ptr, as weak_from_this() in
  // addDevice and openSession requires.
  return std::shared_ptr<MediaIOProvider>(new MediaIOProvider(source, std::move(clientQueue)));
}

MediaIOStatus MediaIOProvider::addDevice(const std::shared_ptr<MediaIODevice>& device) {
  if (!device) return mediaIOError(kMediaIOBadObjectError, "no device");
  {
    std::lock_guard lock(mutex_);
    for (const auto& d : devices_) {
      // A device is refused when it is the same object as one already added, or shares its
      // deviceID with one.
      if (d == device || d->deviceID() == device->deviceID()) {
        return mediaIOError(kMediaIOIllegalOperationError, "the device was already added");
      }
    }
    devices_.push_back(device);
  }
  // This is called after the lock is released, keeping the rule that mutex_ is never held while
  // calling out.
  device->setProvider(weak_from_this());
  return MediaIOStatus::success();
}

std::vector<std::shared_ptr<MediaIODevice>> MediaIOProvider::devices() const {
  std::lock_guard lock(mutex_);
  return devices_;
}

std::pair<MediaIOStatus, std::shared_ptr<MediaIOSession>> MediaIOProvider::openSession(
    std::int32_t processID, std::string description, std::shared_ptr<MediaIOSessionEvents> events) {
  std::uint64_t clientID;
  {
    std::lock_guard lock(mutex_);
    // The ID is taken before the source is asked, so a refused client still uses one up and no ID
    // is handed out twice.
    clientID = nextClientID_++;
  }
  auto client = std::make_shared<MediaIOClient>(clientID, processID, std::move(description));
  // The source is called without the lock held. A refusal returns its status and creates no
  // session.
  MediaIOStatus status = source_.connect(client);
  if (!status.ok()) return {status, nullptr};
  auto session = std::make_shared<MediaIOSession>(weak_from_this(), client, std::move(events));
  std::lock_guard lock(mutex_);
  // Expired entries are pruned here as well as in sessionClosed, so sessions that ended without
  // closing don't pile up.
  std::erase_if(sessions_, [](const std::weak_ptr<MediaIOSession>& s) { return s.expired(); });
  sessions_.push_back(session);
  return {MediaIOStatus::success(), session};
}

MediaIOProviderDescription MediaIOProvider::describe() const {
  MediaIOProviderDescription description;
  for (const auto& d : devices()) {
    MediaIODeviceDescription dd{d->objectID(), d->deviceID(), d->uid(), d->localizedName(), {}};
    for (const auto& s : d->streams()) {
      dd.streams.push_back(MediaIOStreamDescription{s->objectID(), s->streamID(), s->localizedName(), s->direction(),
                                                    s->clockType(), s->source().formats()});
    }
    description.devices.push_back(std::move(dd));
  }
  return description;
}

// A linear search over a snapshot of the devices; it returns null when no device has this object
// ID.
std::shared_ptr<MediaIODevice> MediaIOProvider::findDevice(std::uint32_t objectID) const {
  for (auto& d : devices()) {
    if (d->objectID() == objectID) return d;
  }
  return nullptr;
}

std::shared_ptr<MediaIOStream> MediaIOProvider::findStream(std::uint32_t objectID) const {
  for (auto& d : devices()) {
    for (auto& s : d->streams()) {
      if (s->objectID() == objectID) return s;
    }
  }
  return nullptr;
}

// Returns the device whose streams include this stream object ID, or null when none does.
std::shared_ptr<MediaIODevice> MediaIOProvider::deviceOwning(std::uint32_t streamObjectID) const {
  for (auto& d : devices()) {
    for (auto& s : d->streams()) {
      if (s->objectID() == streamObjectID) return d;
    }
  }
  return nullptr;
}

void MediaIOProvider::broadcastPropertiesChanged(std::uint32_t objectID, const MediaIOPropertyValues& values) {
  std::vector<std::shared_ptr<MediaIOSession>> sessions;
  {
    std::lock_guard lock(mutex_);
    for (auto& w : sessions_) {
      if (auto s = w.lock()) sessions.push_back(std::move(s));
    }
  }
  // The strong references taken under the lock keep each session alive while it is notified after
  // the lock is released.
  for (auto& s : sessions) s->deliverPropertiesChanged(objectID, values);
}

void MediaIOProvider::sessionClosed(const MediaIOSession& session) {
  std::lock_guard lock(mutex_);
  std::erase_if(sessions_, [&](const std::weak_ptr<MediaIOSession>& w) {
    auto s = w.lock();
    // Removes the closing session and any that have already expired in the same pass.
    return !s || s.get() == &session;
  });
}

std::size_t MediaIOProvider::sessionCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(sessions_.begin(), sessions_.end(), [](const auto& w) { return !w.expired(); }));
}

}  // namespace orvella

namespace orvella {
namespace {

// Accepts 1 to 128 letters, digits, '.', '-' and '_', not starting with '.'. A valid name is never
// empty, hidden, or contains a '/', which matters because the name is passed on to build the
// socket path.
bool isServiceName(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (char c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') return false;
  }
  return true;
}

// The name the running extension bundle publishes its provider under: the Info.plist's
// CMIOExtension/CMIOExtensionMachServiceName, else its bundle identifier, else the executable's name.
std::string serviceName() {
  std::string name;
  if (auto bundle = Bundle::main()) {
    if (auto info = bundle->infoDictionary()) {
      if (const PropertyList* cmio = info->find("CMIOExtension")) {
        if (const PropertyList* s = cmio->find("CMIOExtensionMachServiceName"); s && s->asString()) name = *s->asString();
      }
      if (name.empty()) {
        if (const PropertyList* s = info->find("CFBundleIdentifier"); s && s->asString()) name = *s->asString();
      }
    }
  }
  if (name.empty()) {
    std::error_code ec;
    // On failure the error code is set and the path is empty. The name then stays empty, and
    // startService rejects it through isServiceName.
    name = std::filesystem::read_symlink("/proc/self/exe", ec).filename().string();
  }
  return name;
}

}  // namespace

MediaIOStatus MediaIOProvider::startService(const std::shared_ptr<MediaIOProvider>& provider) {
  static std::mutex mutex;
  // Allocated and never freed, so the servers are not destroyed during static destruction at exit.
  // The mutex orders pushes from concurrent calls.
  static auto* servers = new std::vector<std::shared_ptr<MediaIOServer>>;  // for the life of the process
  const std::string name = serviceName();
  if (!isServiceName(name)) return mediaIOError(kMediaIOIllegalOperationError, "bad service name \"" + name + "\"");
  std::string error;
  auto path = MediaIOSocketConnector::socketPath(name, &error);
  if (!path) return mediaIOError(kMediaIOUnspecifiedError, "no runtime folder: " + error);
  // MediaIOServer::start returns at once with its own thread running, so keeping the pointer in
  // servers is all that keeps the service alive.
  auto server = MediaIOServer::start(provider, *path, &error);
  if (!server) return mediaIOError(kMediaIOUnspecifiedError, error);
  std::lock_guard lock(mutex);
  servers->push_back(std::move(server));
  return MediaIOStatus::success();
}

}  // namespace orvella
