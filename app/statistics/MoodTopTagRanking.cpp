/*
 * Turns the stored tags into plain figures and puts those of one page in order.
 * MoodTopTagLoadFigures recounts each fetched tag, and MoodTopTagRanking then filters the figures
 * and sorts them. Everything is compared in whole numbers, so rounding cannot make or break a tie.
 */
#include "app/statistics/MoodTopTagRanking.h"

#include <algorithm>

#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodTag.h"
#include "platform/data/Context.h"
#include "platform/data/FetchRequest.h"
#include "platform/data/Predicate.h"
#include "platform/foundation/String.h"

// At equal averages above 5.5 the more frequent tag scores higher: average 7 gives 28 - 22 = 6 for
// 2 records and 140 - 110 = 30 for 10.
int64_t MoodTopTagScore(const MoodTopTagFigures& figures) { return 2 * figures.levelSum - 11 * figures.frequency; }

int64_t MoodTopTagScore(MoodTag& tag) {
    const int64_t sum = tag.cachedLevelSum();
    return MoodTopTagScore(MoodTopTagFigures{"", sum, tag.frequency()});
}

bool MoodTopTagIsNegative(const MoodTopTagFigures& figures) { return figures.levelSum <= 5 * figures.frequency; }

bool MoodTopTagRanksBefore(const MoodTopTagFigures& a, const MoodTopTagFigures& b, bool negative) {
    // Frequencies are at least 1 here, so the cross products order the averages.
    const int64_t left = a.levelSum * b.frequency, right = b.levelSum * a.frequency;
    // For sums 13 and 19 with frequencies 2 and 3 the products are 39 and 38, so the first
    // average, 6.5, is above the second, 6.33.
    if (left != right) return negative ? left < right : left > right;
    const int64_t scoreA = MoodTopTagScore(a), scoreB = MoodTopTagScore(b);
    if (scoreA != scoreB) return negative ? scoreA < scoreB : scoreA > scoreB;
    const int byName =
        foundation::compareStrings(a.tagName, b.tagName, foundation::CompareOptions::CaseAndDiacriticInsensitive);
    if (byName != 0) return byName < 0;
    return a.tagName < b.tagName;
}

std::vector<MoodTopTagFigures> MoodTopTagRanking(std::vector<MoodTopTagFigures> tags, bool negative) {
    // Must precede the sort: a tag with sum 0 and frequency 0 would make both products 0 and tie
    // with every other average.
    std::erase_if(tags, [&](const MoodTopTagFigures& tag) {
        return tag.frequency < 1 || MoodTopTagIsNegative(tag) != negative;
    });
    std::sort(tags.begin(), tags.end(),
              [&](const MoodTopTagFigures& a, const MoodTopTagFigures& b) { return MoodTopTagRanksBefore(a, b, negative); });
    return tags;
}

std::vector<MoodTopTagFigures> MoodTopTagLoadFigures(data::Context& context) {
    data::FetchRequest request(kMoodTagEntityName);
    request.predicate = data::Predicate::parse("frequency > 0");
    request.relationshipKeyPathsForPrefetching = {"moodRecords"};
    foundation::Error error;
    const auto tags = moodObjectsOfClass<MoodTag>(context.executeFetchRequest(request, &error));
    std::vector<MoodTopTagFigures> figures;
    figures.reserve(tags.size());
    for (const auto& tag : tags) {
        tag->setCachedLevelSum(std::nullopt);
        // Read before the frequency, which the recount may change, even to 0.
        const int64_t sum = tag->cachedLevelSum();
        figures.push_back({tag->tagName().value_or(""), sum, tag->frequency()});
    }
    return figures;
}
