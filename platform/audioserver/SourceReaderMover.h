#pragma once
// Lands the readers of the host's sources on them: the capture streams that asked for a source
// ("Orvella Mic") before it existed, and those that read it when it went away (the host ended,
// was killed or restarted), are moved to it once it is there, as a user's volume control moves a
// stream: the source becomes the stream's "target.object" in the session manager's "default"
// metadata, which WirePlumber follows at once, or as soon as it has taken the source in (a target
// it does not know yet stays set, where merely dropping the mark by which it made a stream follow
// the default microphone would be overruled by the mark set anew). WirePlumber remembers every
// such target for all streams of the moved one's media role (or application), so that each later
// recorder of that role would land on the source too: each move is followed at once by the
// stream's "target.node", set to what WirePlumber remembered for them before (read from its state
// file `rememberedTargetsFile` at the start, then followed through the metadata), which it
// remembers instead, while the stream stays where "target.object" put it; a state file that cannot
// be read is logged, and then a stream whose kind's target is not known is left where it is. Each move is logged
// (`report`), and so is every stream left where the user put it. SourceReaders makes the
// decisions; this follows the session's registry for it and keeps its record of readers in
// `recordFile` (rewritten whenever it changes), so that a host started again knows whom to bring
// back and whom the user moved away.
//
// Its sources are the Audio/Source nodes made by this process's own clients of the session. It
// needs a connection of its own, never the one that made those nodes: PipeWire holds back every
// request of a client that binds the session manager's metadata until the session manager has
// answered, and the session manager may at that moment be waiting for the nodes of that very client
// (configuring "Orvella Mic"): with PipeWire 0.3.65 and WirePlumber 0.4.13 that stalled the whole
// session, now and then, when both happened at once.
//
// The targets are also read afresh every second (`rereadInterval`), from a new binding of the
// metadata that then takes the old one's place, as PipeWireDefaultNodes reads the defaults:
// PipeWire 0.3.65 stops passing a metadata's changes to the clients bound to it, for the rest of
// the session, once any client went away while its own binding still waited for the session
// manager's answer (a killed program, a short-lived pw-metadata at load). A target the old binding
// did not hear (WirePlumber's mark that a stream follows the default microphone, a user's move)
// reaches the decisions within a second or so, instead of never.
//
// Threads: made and destroyed off the connection's loop and data threads, with no loop lock held.
// Its events run on the loop thread with the lock held; so do `report` and the record's writes.
#include <pipewire/extensions/metadata.h>
#include <pipewire/pipewire.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/audioserver/SourceReaders.h"
#include "platform/pipewire/PipeWireConnection.h"

namespace orvella::audioserver {

class SourceReaderMover {
 public:
  static constexpr const char* kRecordName = "audio-host-readers";

  struct Options {
    // Where the readers are kept between runs (its folder is made when missing); empty: nowhere.
    std::filesystem::path recordFile;
    // WirePlumber's state of its streams' targets ("restore-stream"; RememberedTargets.h); empty or
    // missing: nothing remembered.
    std::filesystem::path rememberedTargetsFile;
    std::function<void(const std::string&)> report;
    // How often the targets are read afresh (see above).
    std::chrono::milliseconds rereadInterval{1000};
  };

  // `connection`: its own (see above).
  SourceReaderMover(std::shared_ptr<pipewire::PipeWireConnection> connection, Options options);
  ~SourceReaderMover();
  SourceReaderMover(const SourceReaderMover&) = delete;
  SourceReaderMover& operator=(const SourceReaderMover&) = delete;

 private:
  struct Stream;
  static void onGlobal(void* data, std::uint32_t id, std::uint32_t permissions, const char* type,
                       std::uint32_t version, const spa_dict* props);
  static void onGlobalRemove(void* data, std::uint32_t id);
  static void onDone(void* data, std::uint32_t id, int seq);
  static int onProperty(void* data, std::uint32_t subject, const char* key, const char* type, const char* value);
  static const pw_metadata_events& metadataEvents();  // of the binding whose targets are followed
  static int onRereadProperty(void* data, std::uint32_t subject, const char* key, const char* type, const char* value);
  static void onRereadTimer(void* data, std::uint64_t expirations);
  void startReread();
  void finishReread();
  void dropReread();
  void bindStream(std::uint32_t id, std::uint32_t client);
  void bindMetadata(std::uint32_t id);
  void unbindMetadata();
  // Asks for the moves decided now, logs, and rewrites the record when it changed.
  void apply();
  void report(const std::string& line) const;

  const std::shared_ptr<pipewire::PipeWireConnection> connection_;
  const Options options_;

  // Loop thread, lock held.
  SourceReaders readers_;
  pw_registry* registry_ = nullptr;
  spa_hook registryListener_{};
  spa_hook coreListener_{};
  std::map<std::uint32_t, std::uint32_t> clientPids_;
  std::map<std::uint32_t, std::unique_ptr<Stream>> streams_;
  pw_metadata* metadata_ = nullptr;
  std::uint32_t metadataID_ = SPA_ID_INVALID;
  spa_hook metadataListener_{};
  int metadataSeq_ = -1;  // until its answer, the bound metadata is still telling its targets
  // The new binding reading the targets afresh, and what it has heard, until the server's answer
  // (`rereadSeq_`).
  spa_source* rereadTimer_ = nullptr;
  pw_metadata* reread_ = nullptr;
  spa_hook rereadListener_{};
  SourceReaders::Targets rereadTargets_;
  int rereadSeq_ = -1;
  int syncSeq_ = -1;
  int syncs_ = 0;  // the first two round trips: the registry's globals, then the streams' properties
  std::string written_;  // the record as last written
};

}  // namespace orvella::audioserver
