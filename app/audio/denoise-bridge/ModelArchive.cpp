/*
 * Reads the model archive in two bounded steps: the whole gzip member is inflated into a tar
 * image, then the tar's regular-file entries are walked once, and only those whose paths end in
 * one of the five model names are read and stored. The first failure ends the read with its
 * reason.
 */
#include "app/audio/denoise-bridge/ModelArchive.h"

#include "platform/archive/Gzip.h"
#include "platform/archive/TarReader.h"
#include "platform/text/Utf8.h"

namespace orvella::denoise {

bool pathEndsWith(std::string_view path, std::string_view name) {
  // Example: "x/enc.onnx" against "enc.onnx" matches its last 8 bytes and has '/' just before
  // them, so it matches; "xenc.onnx" has 'x' there and does not; an empty name never matches.
  if (name.empty() || path.size() < name.size() || path.substr(path.size() - name.size()) != name) return false;
  return path.size() == name.size() || path[path.size() - name.size() - 1] == '/';
}

std::optional<ModelArchive> ModelArchive::read(std::span<const std::uint8_t> gzip, const Limits& limits,
                                               std::string* error) {
  const auto fail = [&](std::string why) -> std::optional<ModelArchive> {
    if (error) *error = std::move(why);
    return std::nullopt;
  };
  std::string why;
  const auto tar = archive::gunzip(gzip, limits.tarBytes, &why);
  if (!tar) return fail(why);

  ModelArchive model;
  archive::TarReader reader(*tar);
  while (reader.next()) {
    if (!reader.isRegularFile()) continue;
    const std::string& path = reader.path();
    enum { kConfig, kVersion, kNetwork, kSkip } kind = kSkip;
    std::vector<std::uint8_t>* network = nullptr;
    if (pathEndsWith(path, "enc.onnx")) {
      kind = kNetwork, network = &model.encoder;
    } else if (pathEndsWith(path, "erb_dec.onnx")) {
      kind = kNetwork, network = &model.erbDecoder;
    } else if (pathEndsWith(path, "df_dec.onnx")) {
      kind = kNetwork, network = &model.dfDecoder;
    } else if (pathEndsWith(path, "config.ini")) {
      kind = kConfig;
    } else if (pathEndsWith(path, "version.txt")) {
      kind = kVersion;
    }
    if (kind == kSkip) continue;
    // Unmatched entries are never read, so a large unrelated file costs no memory; a second
    // matching entry replaces the first.
    auto data = reader.read(limits.entryBytes);
    if (!data) return fail(reader.error());
    if (kind == kNetwork) {
      *network = std::move(*data);
    } else {
      std::string text(data->begin(), data->end());
      if (kind == kVersion && !utf8::isValid(text)) return fail(path + " is not UTF-8 text");
      (kind == kConfig ? model.config : model.version) = std::move(text);
    }
  }
  // next() stops both at the end and on damage, so failed() is needed to tell the two apart.
  if (reader.failed()) return fail(reader.error());
  return model;
}

}  // namespace orvella::denoise
