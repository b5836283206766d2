// The metadata probe helper program: reads one media file and writes its description to standard
// output (see GStreamerMetadataProbeHelper).
#include "media/GStreamerMetadataProbeHelper.h"

int main(int argc, char** argv) {
    quillmoor::GStreamerMetadataProbeHelper::runAndExit(argc, argv);
}
