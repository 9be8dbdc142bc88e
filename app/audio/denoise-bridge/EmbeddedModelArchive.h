#pragma once
// The DeepFilterNet 3 model archive compiled into the program's read-only data from the file the
// build names (ORVELLA_DF_ARCHIVE); empty when the build found no such file.
#include <cstdint>
#include <span>

namespace orvella::denoise {

std::span<const std::uint8_t> embeddedModelArchive();

}  // namespace orvella::denoise
