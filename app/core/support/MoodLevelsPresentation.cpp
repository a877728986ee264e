/*
 * Loads the mood levels from a property list and answers presentations and colours by level
 * number. The constructor tries the user's file first and then the bundled one; both go through
 * readLevels, which parses the file and lets levelsFromPropertyList check it. One bad entry
 * rejects the whole file, so levels from the two files are never mixed. The interpolated colour
 * comes from two lookups by level number.
 */
#include "app/core/support/MoodLevelsPresentation.h"

#include <algorithm>
#include <cmath>

#include "app/core/support/MoodPaths.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace {

constexpr const char* kLogCategory = "MoodLevels";

// The file's levels, or nullopt after logging why the file cannot be used.
std::optional<MoodLevelsPresentation::Levels> readLevels(const std::string& path) {
    foundation::Error error;
    auto root = foundation::propertyListFromFile(path, &error);
    std::string problem;
    if (!root) {
        problem = error.localizedDescription();
    } else if (auto levels = MoodLevelsPresentation::levelsFromPropertyList(*root, &problem)) {
        return levels;
    }
    foundation::logError(kLogCategory, "Unusable levels file " + path + ": " + problem);
    return std::nullopt;
}

}  // namespace

std::optional<MoodLevelsPresentation::Levels> MoodLevelsPresentation::levelsFromPropertyList(
    const foundation::Value& root, std::string* problem) {
    auto fail = [problem](std::string why) -> std::optional<Levels> {
        if (problem) *problem = std::move(why);
        return std::nullopt;
    };
    const foundation::Array* items = root.asArray();
    if (!items) return fail(std::string("the root is ") + foundation::valueTypeName(root.type()) + ", not an array");
    // Entries beyond the tenth are kept as well: an eleventh answers to level 0.
    if (items->size() < std::size_t(kMoodLevelCount))
        return fail("only " + std::to_string(items->size()) + " levels");

    Levels levels;
    levels.reserve(items->size());
    for (std::size_t i = 0; i < items->size(); ++i) {
        const std::string where = "level entry " + std::to_string(i);
        const foundation::Dictionary* entry = (*items)[i].asDictionary();
        if (!entry) return fail(where + " is not a dictionary");
        // A new level starts black and without a caption, which is what remains when a key is
        // absent.
        auto level = std::make_shared<MoodLevelPresentation>();
        if (const foundation::Value* text = entry->find(kMoodLevelTextKey)) {
            if (!text->isString()) return fail(where + " has a caption that is not text");
            level->setText(*text->asString());
        }
        if (const foundation::Value* color = entry->find(kMoodLevelColorKey)) {
            const foundation::Array* parts = color->asArray();
            // The size is tested before begin() + 3 is formed. Parts after the third are ignored,
            // and the colour is made opaque.
            if (!parts || parts->size() < 3 || !std::all_of(parts->begin(), parts->begin() + 3,
                                                            [](const foundation::Value& v) { return v.isNumber(); }))
                return fail(where + " has a colour that is not three numbers");
            // Single precision, as the level editor's numbers were always read.
            auto unit = [&](int k) { return double(float((*parts)[k].doubleOr(0)) / 255.0f); };
            level->setBaseColor(graphics::Color(unit(0), unit(1), unit(2), 1));
        }
        levels.push_back(std::move(level));
    }
    return levels;
}

MoodLevelsPresentation::MoodLevelsPresentation() {
    const std::string userPath = applicationNewCaptionPath();
    // A missing user file is no error and is not logged; only one that exists but cannot be used
    // is.
    if (foundation::fileExists(userPath)) {
        if (auto levels = readLevels(userPath)) {
            levels_ = std::move(*levels);
            return;
        }
        foundation::logError(kLogCategory, "Using the bundled levels instead of " + userPath);
    }
    auto bundled = foundation::Bundle::main()->pathForResource(kMoodLevelsResourceName, kMoodLevelsResourceType);
    if (!bundled) {
        foundation::logError(kLogCategory, "The bundle has no levels file");
        return;
    }
    // If this fails too, levels_ stays empty and each lookup returns null.
    if (auto levels = readLevels(*bundled)) levels_ = std::move(*levels);
}

std::shared_ptr<MoodLevelsPresentation> MoodLevelsPresentation::defaultMoodLevels() {
    return std::make_shared<MoodLevelsPresentation>();
}

std::shared_ptr<MoodLevelPresentation> MoodLevelsPresentation::presentationForMoodLevel(long long level) const {
    // Level 7 gives index 3; level 0 gives index 10, past the end of a ten-element list.
    if (level > 10) return nullptr;
    // Unsigned, so that 10 - level is exact for the most negative levels too.
    const unsigned long long index = 10ULL - static_cast<unsigned long long>(level);
    return index < levels_.size() ? levels_[index] : nullptr;
}

graphics::Color MoodLevelsPresentation::interpolatedColorForMoodLevel(double level) const {
    // The lower level stops at 9 so that lo + 1 is at most 10. NaN is handled first because clamp
    // would let it through, and the limits keep the later cast to long long in range.
    double lo = std::isnan(level) ? 1 : std::clamp(std::trunc(level), 1.0, 9.0);
    double t = level - lo;
    // Level 7.25 blends levels 7 and 8 with t = 0.25; level 10 has lo = 9 and t = 1, and level 0.5
    // has lo = 1 with t raised from -0.5 to 0.
    t = std::isnan(t) ? 0 : std::clamp(t, 0.0, 1.0);
    auto colorOf = [this](double l) {
        auto p = presentationForMoodLevel(static_cast<long long>(l));
        return p ? p->baseColor() : graphics::Color::clear();
    };
    return colorOf(lo).blended(colorOf(lo + 1), t);
}
