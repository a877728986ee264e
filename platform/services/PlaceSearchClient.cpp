/*
 * Answers place searches and place lookups from the shared gazetteer. Both methods post their work
 * to the main queue and call the completion there, so no result comes back from the call itself. A
 * search hands out IDs made of the gazetteer's data version and the place's index, and a lookup
 * takes such an ID apart again, so the two sides must keep the same format.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>

#include "platform/foundation/Locale.h"
#include "platform/foundation/Queue.h"
#include "platform/foundation/String.h"
#include "platform/services/GeoData.h"
#include "platform/services/ServiceSettings.h"

namespace services {

namespace {

// The empty language leaves a locale with nothing but a region, which ICU then names in the
// current locale's language. If no name comes back, the code itself is shown.
std::string countryName(std::string_view code) {
    const icu::Locale region("", std::string(code).c_str());
    const icu::Locale current(foundation::Locale::current().identifier().c_str());
    icu::UnicodeString name;
    region.getDisplayCountry(current, name);
    std::string out;
    name.toUTF8String(out);
    return out.empty() ? std::string(code) : out;
}

// "admin1, country", the admin1 part only when the gazetteer knows it.
std::string regionText(const GazetteerPlace& place) {
    const std::string country = countryName(place.country);
    return place.admin1.empty() ? country : place.admin1 + ", " + country;
}

// Turns an ID back into an index: "3:42" gives 42 while the data version is 3. An ID from another
// version is refused, because the same index may belong to a different place in this data.
std::optional<std::uint32_t> placeIndex(const Gazetteer& gazetteer, std::string_view id) {
    const std::string prefix = std::to_string(gazetteer.dataVersion()) + ":";
    if (id.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::string_view digits = id.substr(prefix.size());
    std::uint32_t index = 0;
    const auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    // The whole rest must be one number: "3:42x" stops early, "3:" has no digits and a value
    // beyond 32 bits fails to parse. The last test keeps place() to indexes the gazetteer has.
    if (failure != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        index >= gazetteer.placeCount())
        return std::nullopt;
    return index;
}

}  // namespace

void PlaceSearchClient::findAutocompletePredictions(const std::string& text, const AutocompleteFilter& filter,
                                                    PredictionsCompletion completion) {
    foundation::Queue::main()->async([text, filter, completion = std::move(completion)] {
        std::vector<AutocompletePrediction> predictions;
        const auto gazetteer = Gazetteer::shared();
        if (!gazetteer) {
            if (completion) completion({}, foundation::Error(kPlaceSearchErrorDomain, kPlaceSearchNoData, "No gazetteer"));
            return;
        }
        // The search is limited to an area only when both corners are given; one corner alone is
        // ignored.
        std::optional<Gazetteer::Bounds> bounds;
        if (filter.boundsSouthWest && filter.boundsNorthEast)
            bounds = Gazetteer::Bounds{*filter.boundsSouthWest, *filter.boundsNorthEast};
        for (std::uint32_t index : gazetteer->search(foundation::foldedForSearch(text), bounds, kMaximumPredictions)) {
            const GazetteerPlace place = gazetteer->place(index);
            predictions.push_back(
                {place.name, regionText(place), std::to_string(gazetteer->dataVersion()) + ":" + std::to_string(index)});
        }
        if (completion) completion(std::move(predictions), std::nullopt);
    });
}

void PlaceSearchClient::fetchPlace(const std::string& placeID, PlaceCompletion completion) {
    foundation::Queue::main()->async([placeID, completion = std::move(completion)] {
        const auto gazetteer = Gazetteer::shared();
        // A missing gazetteer and an unusable ID both end as an unknown place, whereas the search
        // reports missing data with an error of its own.
        const auto index = gazetteer ? placeIndex(*gazetteer, placeID) : std::nullopt;
        if (!index) {
            if (completion)
                completion(std::nullopt, foundation::Error(kPlaceSearchErrorDomain, kPlaceSearchUnknownPlace,
                                                           "No place has the ID \"" + placeID + "\""));
            return;
        }
        const GazetteerPlace place = gazetteer->place(*index);
        if (completion) completion(Place{place.name, place.coordinate, place.name + ", " + regionText(place)}, std::nullopt);
    });
}

}  // namespace services
