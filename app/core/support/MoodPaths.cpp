/*
 * Joins the path afresh on every call and keeps no copy.
 */
#include "app/core/support/MoodPaths.h"

#include "platform/foundation/Paths.h"

std::string applicationNewCaptionPath() {
    return foundation::joinPath(foundation::libraryDirectoryPath(), kMoodCaptionFileName);
}
