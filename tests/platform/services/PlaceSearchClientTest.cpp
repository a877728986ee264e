/*
 * Checks the shared place search client and the binary geographic files, with expected names,
 * order and coordinates written out as literals. The fixture makes the asynchronous search look
 * like a plain call: it starts the query, checks that nothing was answered inline, runs the driver
 * until idle and returns the predictions. Place IDs found that way are then used to fetch whole
 * places, and one real ID supplies the version for a set of bad ones. The last test needs no
 * client: it copies the bundled files, damages one thing in each copy and expects the open to
 * refuse it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/Bundle.h"

#include "platform/foundation/Locale.h"
#include "platform/services/GeoData.h"
#include "platform/services/ServiceSettings.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/ScreenTestReset.h"

using services::AutocompleteFilter;
using services::AutocompletePrediction;
using services::Coordinate;
using services::PlaceSearchClient;

namespace {

class PlaceSearchClientTest : public ::testing::Test {
protected:
    // The expected texts are English, such as "Finland", so the language must not depend on the
    // machine. Clearing the override afterwards keeps it from reaching other tests.
    void SetUp() override { foundation::Locale::setCurrent(foundation::Locale("en_US")); }
    void TearDown() override { foundation::Locale::setCurrent(std::nullopt); }

    std::vector<AutocompletePrediction> search(const std::string& text, std::optional<Coordinate> fix = {}) {
        AutocompleteFilter filter;
        filter.type = services::kPlaceSearchTypeAddress;
        // The fix becomes a box reaching half a degree each way. For 38.75, -9.2 it runs from
        // 38.25, -9.7 to 39.25, -8.7.
        if (fix) {
            filter.boundsSouthWest = Coordinate{fix->latitude - 0.5, fix->longitude - 0.5};
            filter.boundsNorthEast = Coordinate{fix->latitude + 0.5, fix->longitude + 0.5};
        }
        // Optional, so that no answer at all can be told from an answer with no predictions.
        std::optional<std::vector<AutocompletePrediction>> answer;
        PlaceSearchClient::shared().findAutocompletePredictions(
            text, filter, [&](std::vector<AutocompletePrediction> predictions, std::optional<foundation::Error> error) {
                EXPECT_FALSE(error);
                answer = std::move(predictions);
            });
        // The client promises a later answer even when it could reply at once, so callers may
        // finish their own setup after the call.
        EXPECT_FALSE(answer) << "answered inline";
        driver.runUntilIdle();
        EXPECT_TRUE(answer) << "no answer";
        return answer.value_or(std::vector<AutocompletePrediction>{});
    }

    testsupport::ScreenTestReset reset;
    shell::HeadlessDriver driver;
};

// Joins the leading predictions as "name (secondary) | name (secondary)". A list shorter than
// count gives a shorter text, and an empty one gives an empty text.
std::string describe(const std::vector<AutocompletePrediction>& predictions, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < std::min(count, predictions.size()); ++i)
        text += (i ? " | " : "") + predictions[i].primaryText + " (" + predictions[i].secondaryText + ")";
    return text;
}

TEST_F(PlaceSearchClientTest, SearchTable) {
    // With no fix the São Paulo near Lisbon ranks third. With nearLisbon the same query must put
    // it first, so the bounds change the order.
    const Coordinate inBrazil{-23.3, -46.5}, nearLisbon{38.75, -9.2};
    struct Case {
        const char* text;
        std::optional<Coordinate> fix;
        std::size_t count;     // first predictions compared
        const char* expected;  // "name (secondary)" joined by " | "
    } cases[] = {
        {"Helsinki", {}, 2, "Helsinki (Uusimaa, Finland) | East Helsinki (Uusimaa, Finland)"},
        {"S\u00e3o Paulo", {}, 3, "S\u00e3o Paulo (S\u00e3o Paulo, Brazil) | S\u00e3o Paulo (Sal, Cape Verde) | S\u00e3o Paulo (Lisbon, Portugal)"},
        {"sao paulo", {}, 3, "S\u00e3o Paulo (S\u00e3o Paulo, Brazil) | S\u00e3o Paulo (Sal, Cape Verde) | S\u00e3o Paulo (Lisbon, Portugal)"},
        {"SAO PAULO", inBrazil, 1, "S\u00e3o Paulo (S\u00e3o Paulo, Brazil)"},
        {"sao paulo", nearLisbon, 1, "S\u00e3o Paulo (Lisbon, Portugal)"},
        {"lodz", {}, 1, "\u0141\u00f3d\u017a (\u0141\u00f3d\u017a Voivodeship, Poland)"},
        {"xqzwv", {}, 10, ""},
        {"", {}, 10, ""},
        {"  ", {}, 10, ""},
    };
    for (const Case& c : cases) {
        const auto predictions = search(c.text, c.fix);
        // For the rows that expect an empty text, describe must have found no prediction at all,
        // since even one would add brackets.
        EXPECT_EQ(describe(predictions, c.count), c.expected) << c.text;
    }

    // Name prefixes and word prefixes; never more than ten.
    const auto hels = search("Hels");
    auto names = [](const std::vector<AutocompletePrediction>& predictions) {
        std::vector<std::string> out;
        for (const auto& p : predictions) out.push_back(p.primaryText);
        return out;
    };
    {
        // Only presence is checked here, as other names also begin with "Hels" and their order is
        // not the point.
        const auto found = names(hels);
        EXPECT_NE(std::find(found.begin(), found.end(), "Helsinki"), found.end());
        EXPECT_NE(std::find(found.begin(), found.end(), "Helsingborg"), found.end());
    }
    // The query has a space where the name has a hyphen, so the two must count as the same word
    // break.
    const auto saint = search("saint denis");
    ASSERT_FALSE(saint.empty());
    EXPECT_EQ(saint[0].primaryText, "Saint-Denis");
    // So short a prefix has more matches than the limit, and the result must stop at exactly that
    // limit.
    EXPECT_EQ(search("sa").size(), PlaceSearchClient::kMaximumPredictions);
}

TEST_F(PlaceSearchClientTest, FetchPlaceByIDAndBadIDs) {
    const auto helsinki = search("Helsinki");
    ASSERT_FALSE(helsinki.empty());
    // Returns the place and the error together, so a caller can check that one is set and the
    // other is not. As with search, an inline answer is a failure.
    auto fetch = [&](const std::string& id) {
        std::optional<services::Place> place;
        std::optional<foundation::Error> failure;
        bool answered = false;
        PlaceSearchClient::shared().fetchPlace(id, [&](std::optional<services::Place> p, std::optional<foundation::Error> e) {
            answered = true;
            place = std::move(p);
            failure = std::move(e);
        });
        EXPECT_FALSE(answered);
        driver.runUntilIdle();
        EXPECT_TRUE(answered);
        return std::pair{place, failure};
    };
    const auto [place, error] = fetch(helsinki[0].placeID);
    ASSERT_TRUE(place);
    EXPECT_FALSE(error);
    EXPECT_EQ(place->name, "Helsinki");
    // The comparison allows only a few units in the last place of a double, so a coordinate that
    // passed through a float would fail.
    EXPECT_DOUBLE_EQ(place->coordinate.latitude, 60.16952);
    EXPECT_DOUBLE_EQ(place->coordinate.longitude, 24.93545);
    EXPECT_EQ(place->formattedAddress, "Helsinki, Uusimaa, Finland");

    // An ID is a version, a colon and a number. Borrowing the real version lets the bad IDs built
    // on it fail for their own fault: no number, one out of range, trailing letters, or a minus
    // sign.
    const std::string version = helsinki[0].placeID.substr(0, helsinki[0].placeID.find(':'));
    for (const std::string& bad : {std::string("1:0"), version + ":", version + ":99999999", version + ":12x",
                                  version + ":-1", std::string("nonsense"), std::string()}) {
        const auto [none, failure] = fetch(bad);
        EXPECT_FALSE(none) << bad;
        ASSERT_TRUE(failure) << bad;
        EXPECT_EQ(failure->domain, services::kPlaceSearchErrorDomain);
    }
}

TEST(GazetteerTest, DamagedOrMissingFilesAreRefused) {
    const std::string dir = std::filesystem::temp_directory_path() / "geo-damaged";
    std::filesystem::create_directories(dir);
    const auto good = foundation::Bundle::main()->pathForResource("places", "bin", "geo");
    ASSERT_TRUE(good);
    std::ifstream in(*good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto write = [&](const std::string& name, const std::string& content) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before it is opened.
        std::ofstream(dir + "/" + name, std::ios::binary) << content;
        return dir + "/" + name;
    };
    // The unchanged copy must open first. Otherwise the refusals below could come from the copying
    // and not from the damage.
    EXPECT_TRUE(services::Gazetteer::open(write("good.bin", bytes)));
    EXPECT_FALSE(services::Gazetteer::open(dir + "/missing.bin"));
    EXPECT_FALSE(services::Gazetteer::open(write("short.bin", bytes.substr(0, bytes.size() / 2))));
    std::string magic = bytes;
    magic[0] = 'X';
    EXPECT_FALSE(services::Gazetteer::open(write("magic.bin", magic)));
    std::string offsets = bytes;
    // The magic and the file's length stay right, so only a check of the offset against the size
    // can catch this one.
    offsets[16] = '\xff';  // the places' offset points past the end
    offsets[17] = '\xff';
    offsets[18] = '\xff';
    EXPECT_FALSE(services::Gazetteer::open(write("offsets.bin", offsets)));
    std::string world = foundation::Bundle::main()->pathForResource("world", "bin", "geo").value_or("");
    std::ifstream worldIn(world, std::ios::binary);
    std::string worldBytes((std::istreambuf_iterator<char>(worldIn)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(services::WorldMap::open(write("world.bin", worldBytes)));
    // substr stops at the end of the data, so this is a cut only while the real file is longer
    // than 100000 bytes.
    EXPECT_FALSE(services::WorldMap::open(write("world-short.bin", worldBytes.substr(0, 100000))));
    // A sound file of the other kind must be refused too, not only a damaged one.
    EXPECT_FALSE(services::WorldMap::open(write("places-as-world.bin", bytes)));
    std::filesystem::remove_all(dir);
}

}  // namespace
