#pragma once
#include <string>

// The user's level captions and colours, "mood.plist" in the Library directory. The application
// delegate's applicationNewCaptionURL answers this path; until the delegate exists, readers and
// writers of the file call it directly.
inline constexpr const char* kMoodCaptionFileName = "mood.plist";
std::string applicationNewCaptionPath();
