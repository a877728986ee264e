/*
 * Checks that a colour survives being archived and read back, and that damaged archives are
 * refused with an error. The damaged ones are built by hand as property lists, since archivedColor
 * takes a finished Color and cannot leave a component out.
 */
#include "platform/graphics/ColorArchive.h"

#include <gtest/gtest.h>

#include "platform/foundation/PropertyList.h"

using namespace foundation;

namespace {

// Lays out a keyed archive: $top points by UID to index 1 of $objects, where the entry with the
// class name and the fields sits behind the $null at index 0.
Bytes colorArchive(Dictionary fields, const char* className = graphics::kColorArchiveClassName) {
    Dictionary entry{{"$class", Value(className)}};
    for (const auto& [key, value] : fields) entry.set(key, value);
    Dictionary archive{{"$archiver", Value(kKeyedArchiverName)},
                       {"$version", Value(kKeyedArchiveVersion)},
                       {"$top", Value(Dictionary{{"root", Value(Dictionary{{kPropertyListUIDKey, Value(1)}})}})},
                       {"$objects", Value::array({Value("$null"), Value(std::move(entry))})}};
    return *dataFromPropertyList(Value(std::move(archive)), PropertyListFormat::Binary);
}

}  // namespace

TEST(ColorArchiveTest, ColourRoundTripsExactly) {
    // 233/255 has no exact binary form, so the exact comparison below fails if the archive rounds
    // components.
    graphics::Color color(233.0 / 255, 55.0 / 255, 0, 0.5);
    std::optional<Bytes> data = graphics::archivedColor(color);
    ASSERT_TRUE(data);
    EXPECT_EQ(graphics::unarchivedColor(*data), color);
}

TEST(ColorArchiveTest, MissingOrImpossibleComponentsAreRefused) {
    Dictionary complete{{"red", Value(0.1)}, {"green", Value(0.2)}, {"blue", Value(0.3)}, {"alpha", Value(1)}};
    // Shows that the unchanged fields are accepted, so each refusal below is due to its single
    // change.
    ASSERT_TRUE(graphics::unarchivedColor(colorArchive(complete)));  // integers count as reals

    Dictionary noAlpha = complete;
    noAlpha.remove("alpha");
    Dictionary tooRed = complete;
    tooRed.set("red", Value(1.5));
    Dictionary textBlue = complete;
    textBlue.set("blue", Value("0.3"));
    for (const Bytes& data : {colorArchive(noAlpha), colorArchive(tooRed), colorArchive(textBlue),
                              colorArchive(complete, "OtherColor")}) {
        Error error;
        EXPECT_FALSE(graphics::unarchivedColor(data, &error));
        EXPECT_EQ(error.code, KeyedArchiveCorrupt);
    }
}
