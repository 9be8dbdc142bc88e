#include "app/audio/denoise-bridge/ModelArchive.h"

#include "platform/archive/Gzip.h"
#include "platform/archive/TarReader.h"

namespace orvella::denoise {

bool pathEndsWith(std::string_view path, std::string_view name) {
  if (name.empty() || path.size() < name.size() || path.substr(path.size() - name.size()) != name) return false;
  return path.size() == name.size() || path[path.size() - name.size() - 1] == '/';
}

bool isValidUtf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    int length = 0;
    std::uint32_t code = 0, min = 0;
    if (b0 < 0x80) {
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      length = 2, code = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      length = 3, code = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      length = 4, code = b0 & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + std::size_t(length) > bytes.size()) return false;
    for (int k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(bytes[i + std::size_t(k)]);
      if ((b & 0xC0) != 0x80) return false;
      code = (code << 6) | (b & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += std::size_t(length);
  }
  return true;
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
    auto data = reader.read(limits.entryBytes);
    if (!data) return fail(reader.error());
    if (kind == kNetwork) {
      *network = std::move(*data);
    } else {
      std::string text(data->begin(), data->end());
      if (kind == kVersion && !isValidUtf8(text)) return fail(path + " is not UTF-8 text");
      (kind == kConfig ? model.config : model.version) = std::move(text);
    }
  }
  if (reader.failed()) return fail(reader.error());
  return model;
}

}  // namespace orvella::denoise
