#pragma once
#include <cstdint>
#include <string>
#include <vector>

class MoodTag;

namespace data {
class Context;
}

// What a top-tags page keeps of one tag once it is loaded: the name with the level sum s and the frequency f
// of the recount, so that drawing and ranking never read a store object again.
struct MoodTopTagFigures {
    std::string tagName;
    int64_t levelSum = 0;
    int64_t frequency = 0;

    double averageMoodLevel() const { return frequency < 1 ? 0 : double(levelSum) / double(frequency); }
    bool operator==(const MoodTopTagFigures&) const = default;
};

// 2 x level sum - 11 x frequency.
int64_t MoodTopTagScore(MoodTag& tag);
int64_t MoodTopTagScore(const MoodTopTagFigures& figures);

// Average 5 and below belongs to the negative page, above 5 to the positive one (compared without division).
bool MoodTopTagIsNegative(const MoodTopTagFigures& figures);

// The one ranking order of a page: by average (highest first on the positive page, lowest first on the
// negative one, compared as s x f' against s' x f), then by score (the same direction), then by name folded
// for case and diacritics, then by the name as stored, so equal figures still come in one order.
bool MoodTopTagRanksBefore(const MoodTopTagFigures& a, const MoodTopTagFigures& b, bool negative);

// The tags of the page's kind in ranked order, without limit. Tags whose recount found no record (f < 1) are
// left out: their average means nothing and would break the order.
std::vector<MoodTopTagFigures> MoodTopTagRanking(std::vector<MoodTopTagFigures> tags, bool negative);

// The figures of every tag of the context with "frequency > 0", each recounted (its level sum cleared first, so
// the sum and the frequency are read afresh from its records, which are fetched with the tags). A failed fetch
// gives none.
std::vector<MoodTopTagFigures> MoodTopTagLoadFigures(data::Context& context);
