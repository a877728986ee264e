#include <cstdio>

#include "platform/foundation/Paths.h"

int main(int argc, char** argv) {
    (void)argc;
    (void)argv;
    std::printf("mooddiary %s\n", MOODDIARY_VERSION);
    std::printf("data root: %s\n", foundation::dataRootPath().c_str());
    return foundation::ensureDataRoot() ? 0 : 1;
}
