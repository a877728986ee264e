#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/graphics/Color.h"

// Keys of one level's dictionary in "mood.plist", and the bundled default file.
inline constexpr const char* kMoodLevelTextKey = "text";
inline constexpr const char* kMoodLevelColorKey = "color1";
inline constexpr const char* kMoodLevelsResourceName = "mood";
inline constexpr const char* kMoodLevelsResourceType = "plist";
// The diary has levels 1..10; a file with fewer is not used.
inline constexpr int kMoodLevelCount = 10;

// The caption and colour of one mood level. A level whose dictionary has no caption has none (nullopt).
class MoodLevelPresentation {
public:
    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    const graphics::Color& baseColor() const { return baseColor_; }
    void setBaseColor(const graphics::Color& color) { baseColor_ = color; }

private:
    std::optional<std::string> text_;
    graphics::Color baseColor_ = graphics::Color::black();
};

// A snapshot of the levels file: element 0 is level 10, element 9 level 1.
class MoodLevelsPresentation {
public:
    using Levels = std::vector<std::shared_ptr<MoodLevelPresentation>>;

    // Reads the user's "mood.plist" when it exists and is usable, else the bundled "mood.plist". A user
    // file that is damaged or too short is logged and the bundled levels are used instead; when the
    // bundled file cannot be used either, `levels` is empty (logged).
    MoodLevelsPresentation();
    // A fresh read of the file at every call, so callers see the levels as they are now.
    static std::shared_ptr<MoodLevelsPresentation> defaultMoodLevels();

    const Levels& levels() const { return levels_; }
    Levels& levels() { return levels_; }
    void setLevels(Levels levels) { levels_ = std::move(levels); }

    // The element (10 - level), or null when the level is above 10 or the index lies beyond the array.
    std::shared_ptr<MoodLevelPresentation> presentationForMoodLevel(long long level) const;
    // The colour between the two levels around x: levels below 1 and above 10 take the end colours and a
    // NaN takes level 1's. A level without a presentation counts as transparent black.
    graphics::Color interpolatedColorForMoodLevel(double level) const;

    // The levels of one file's root, or nullopt with the reason in `problem` when it is not usable: not a
    // list of at least ten dictionaries, a caption that is not text, or a colour that is not three
    // numbers. A dictionary without a colour is black, one without a caption has none.
    static std::optional<Levels> levelsFromPropertyList(const foundation::Value& root, std::string* problem);

private:
    Levels levels_;
};
