// The segmentation network's ONNX bytes, assembled into the read-only data when the build has
// the model (ORVELLA_SEGMENTATION_MODEL names the file).
#include "platform/segmentation/OnnxPersonSegmenter.h"

#ifdef ORVELLA_SEGMENTATION_MODEL
__asm__(
    ".section .rodata\n"
    ".balign 16\n"
    ".global orvella_segmentation_model_begin\n"
    ".hidden orvella_segmentation_model_begin\n"
    "orvella_segmentation_model_begin:\n"
    ".incbin \"" ORVELLA_SEGMENTATION_MODEL "\"\n"
    ".global orvella_segmentation_model_end\n"
    ".hidden orvella_segmentation_model_end\n"
    "orvella_segmentation_model_end:\n"
    ".previous\n");
extern "C" const char orvella_segmentation_model_begin[];
extern "C" const char orvella_segmentation_model_end[];
#endif

namespace orvella {

std::span<const char> OnnxPersonSegmenter::embeddedModel() {
#ifdef ORVELLA_SEGMENTATION_MODEL
  return {orvella_segmentation_model_begin, orvella_segmentation_model_end};
#else
  return {};
#endif
}

}  // namespace orvella
