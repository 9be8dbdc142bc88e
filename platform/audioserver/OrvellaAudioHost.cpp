// orvella-audio-host: the audio server of the virtual microphone as a user service of the PipeWire
// session. It loads the driver bundles of its plug-in folder (OrvellaMic.driver) exactly as the
// audio-server host does and publishes their devices as PipeWire nodes: "Orvella Mic" as an audio
// source every application can record, "Orvella Mic Feeder" as the hidden sink the engine plays
// into. The drivers' I/O cycles run on PipeWire's graph, driven by the drivers' own clock.
//
//   orvella-audio-host [--plugin-folder DIR] [--state-folder DIR]
//
// The plug-in folder defaults to the system's audio plug-in folder (/usr/local/lib/orvella/Plug-Ins/HAL,
// where the program's driver installation puts the driver). Recorders that asked for "Orvella Mic"
// before it was there, and those that read it when the host last ended, are moved to it once it
// is published (SourceReaderMover), but for those the user moved away, and those that followed the
// default microphone there (WirePlumber brings them back while it is the default); the host keeps
// its readers in its state folder, by default $XDG_STATE_HOME/orvella (~/.local/state/orvella), and leaves
// what WirePlumber remembers of other streams' targets ($XDG_STATE_HOME/wireplumber) as it was. SIGHUP reloads the drivers whose bundles changed
// (an update) behind the nodes they already have, so that the applications recording "Orvella Mic"
// stay linked to it, and loads new ones; an unchanged bundle's driver is left as it runs. SIGINT
// and SIGTERM end the service, removing its nodes.
// It exits with status 1 when no PipeWire session answers or the session goes away, so that the
// service manager can start it again.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/audioserver/AudioServerHost.h"
#include "platform/audioserver/AudioServerPipeWirePublisher.h"
#include "platform/audioserver/SourceReaderMover.h"
#include "platform/audioserver/SystemPlugInFolder.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace {

using orvella::audioserver::AudioServerHost;

void report(const std::string& line) {
  std::fprintf(stderr, "orvella-audio-host: %s\n", line.c_str());
  std::fflush(stderr);
}

void reportLoads(const std::vector<AudioServerHost::LoadReport>& reports, const std::filesystem::path& folder) {
  if (reports.empty()) report("no driver bundles in " + folder.string());
  for (const auto& r : reports) report(r.bundle.filename().string() + ": " + r.status);
}

// $XDG_STATE_HOME, else ~/.local/state; empty when neither is known.
std::filesystem::path userStateFolder() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state == '/') return state;
  if (const char* home = std::getenv("HOME"); home && *home == '/') return std::filesystem::path(home) / ".local" / "state";
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path folder = orvella::audioserver::kSystemPlugInFolder;
  const std::filesystem::path userState = userStateFolder();
  std::filesystem::path stateFolder = userState.empty() ? userState : userState / "orvella";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--plugin-folder" && i + 1 < argc) {
      folder = argv[++i];
    } else if (arg == "--state-folder" && i + 1 < argc) {
      stateFolder = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--plugin-folder DIR] [--state-folder DIR]\n", argv[0]);
      return 2;
    }
  }

  // Every thread made from here on leaves these signals to the wait below.
  sigset_t signals;
  sigemptyset(&signals);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&signals, s);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  std::string error;
  auto connection = orvella::pipewire::PipeWireConnection::connect("Orvella audio host", &error);
  if (!connection) {
    report(error);
    return 1;
  }
  AudioServerHost::Options options;
  options.plugInFolder = folder;
  options.ioBufferFrameSize = 8192;  // the longest PipeWire cycle it runs in one piece
  options.externalClock = true;
  auto host = std::make_shared<AudioServerHost>(options);
  reportLoads(host->loadDrivers(), folder);
  auto publisher = std::make_unique<orvella::audioserver::AudioServerPipeWirePublisher>(connection, host, &report);
  host->setListener(publisher.get());
  // The readers' mover on a connection of its own (SourceReaderMover.h says why).
  std::unique_ptr<orvella::audioserver::SourceReaderMover> mover;
  if (auto readers = orvella::pipewire::PipeWireConnection::connect("Orvella audio host readers", &error)) {
    orvella::audioserver::SourceReaderMover::Options moverOptions;
    if (!stateFolder.empty()) moverOptions.recordFile = stateFolder / orvella::audioserver::SourceReaderMover::kRecordName;
    // What WirePlumber remembers of its streams' targets, which the moves leave as they were.
    if (!userState.empty()) moverOptions.rememberedTargetsFile = userState / "wireplumber" / "restore-stream";
    moverOptions.report = &report;
    mover = std::make_unique<orvella::audioserver::SourceReaderMover>(std::move(readers), std::move(moverOptions));
  } else {
    report("the readers of its sources are not moved: " + error);
  }
  report("running");

  int status = 0;
  for (;;) {
    const timespec poll{1, 0};
    const int s = sigtimedwait(&signals, nullptr, &poll);
    if (s == SIGHUP) {
      report("reloading the drivers");
      reportLoads(host->reloadDrivers(), folder);
    } else if (s == SIGINT || s == SIGTERM) {
      break;
    } else if (!connection->isConnected()) {
      report("the PipeWire session went away");
      status = 1;
      break;
    }
  }
  // The readers stay recorded as they were while the nodes go.
  mover.reset();
  host->setListener(nullptr);
  publisher.reset();
  host.reset();
  report("stopped");
  return status;
}
