#include "app/audio/denoise-bridge/EmbeddedModelArchive.h"

#ifdef ORVELLA_DF_ARCHIVE_PATH
// The assembler copies the file in at build time, so no file is read at run time.
__asm__(
    ".section .rodata.orvella_df_archive,\"a\",@progbits\n"
    ".balign 16\n"
    ".globl orvella_df_archive_begin\n"
    ".hidden orvella_df_archive_begin\n"
    "orvella_df_archive_begin:\n"
    ".incbin \"" ORVELLA_DF_ARCHIVE_PATH "\"\n"
    ".globl orvella_df_archive_end\n"
    ".hidden orvella_df_archive_end\n"
    "orvella_df_archive_end:\n"
    ".previous\n");

extern "C" const std::uint8_t orvella_df_archive_begin[];
extern "C" const std::uint8_t orvella_df_archive_end[];
#endif

namespace orvella::denoise {

std::span<const std::uint8_t> embeddedModelArchive() {
#ifdef ORVELLA_DF_ARCHIVE_PATH
  return {orvella_df_archive_begin, orvella_df_archive_end};
#else
  return {};
#endif
}

}  // namespace orvella::denoise
