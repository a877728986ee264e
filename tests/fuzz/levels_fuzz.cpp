// A user's "mood.plist" through the levels loader: straight from the property list, and as the file in the
// Library that every read of the levels takes up, which must never be changed and never leave the diary
// without its ten levels.
#include <cmath>

#include "app/core/support/MoodLevelsPresentation.h"
#include "app/core/support/MoodPaths.h"
#include "platform/foundation/PropertyList.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const fuzz::Bounds kBounds{64 * 1024, 64 * fuzz::kMegabyte, 256 * fuzz::kMegabyte};

bool usableColor(const graphics::Color& c) {
    for (double component : {c.red(), c.green(), c.blue(), c.alpha()})
        if (!(component >= 0 && component <= 1)) return false;
    return true;
}

void checkLevels(const MoodLevelsPresentation::Levels& levels) {
    FUZZ_CHECK(levels.size() >= static_cast<std::size_t>(kMoodLevelCount));
    for (const auto& level : levels) {
        FUZZ_CHECK(level != nullptr);
        FUZZ_CHECK(usableColor(level->baseColor()));
    }
}

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto input = fuzz::asText(data, size);
    if (auto root = foundation::propertyListFromData(input)) {
        std::string problem;
        auto levels = MoodLevelsPresentation::levelsFromPropertyList(*root, &problem);
        if (levels) checkLevels(*levels);
        else FUZZ_CHECK(!problem.empty());
    }

    const std::string path = applicationNewCaptionPath();
    fuzz::writeFile(path, input);
    auto presentation = MoodLevelsPresentation::defaultMoodLevels();
    FUZZ_CHECK(presentation != nullptr);
    checkLevels(presentation->levels());
    // Every level 1..10 has one; a file of more than ten entries gives the extra ones to levels 0, -1, ...
    const auto count = static_cast<long long>(presentation->levels().size());
    for (long long level = -2; level <= 11; ++level) {
        auto one = presentation->presentationForMoodLevel(level);
        FUZZ_CHECK((one != nullptr) == (level <= 10 && 10 - level < count));
    }
    for (double level : {-3.0, 0.5, 1.0, 4.25, 10.0, 12.0, std::nan("")})
        FUZZ_CHECK(usableColor(presentation->interpolatedColorForMoodLevel(level)));
    FUZZ_CHECK(fuzz::readFile(path) == input);
    return 0;
}
