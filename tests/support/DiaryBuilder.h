#pragma once
// A deterministic diary for the app's tests and benchmarks: days of entries at chosen local times, levels
// that drift, notes with bare and valued tags, photos with thumbnails. Header only; the caller links the app's
// libraries (it needs the recording's tag scanner and the image store).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/recording/MoodRecordState.h"
#include "platform/data/Context.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/String.h"
#include "platform/foundation/TimeZone.h"
#include "platform/graphics/Image.h"

namespace testsupport {

struct DiaryEntry {
    foundation::Date date;
    int64_t level = 5;
    std::string note;
    // Index into the builder's pictures, or none.
    std::optional<int> picture;
};

struct DiaryOptions {
    // Whole local days ending with the day of `lastDay` (the last one included).
    int years = 1;
    int extraDays = 0;
    foundation::Date lastDay;
    // Empty: the current time zone at build time.
    std::string timeZone;
    // Entries on a day: from min to max, chosen per day; the i-th entry of a day at localTimes[i] (minutes
    // after local midnight; a time skipped by a daylight-saving change moves forward).
    int minPerDay = 1;
    int maxPerDay = 3;
    std::vector<int> localTimes = {9 * 60 + 30, 13 * 60 + 15, 20 * 60 + 45};
    // Bare tags drawn from this many names ("tag0"...), one to three per tagged note; a tenth of the notes
    // have none, a fifth are empty.
    int tagCount = 8;
    // Also writes the five valued tags (sleep h, run km, water unitless, weight kg, coffee unitless), some
    // at a line end.
    bool valuedTags = false;
    // Every k-th entry gets a photo and a thumbnail (0: none).
    int photoEvery = 0;
    uint32_t seed = 1;
};

// The plan of a diary, oldest first; the same options give the same entries on every machine.
inline std::vector<DiaryEntry> diaryEntries(const DiaryOptions& options) {
    foundation::Calendar calendar = foundation::Calendar::current();
    if (!options.timeZone.empty()) calendar.setTimeZone(foundation::TimeZone::named(options.timeZone).value());
    // Raw engine output only: the distributions differ between standard libraries.
    std::mt19937 random(options.seed);
    auto below = [&random](uint32_t n) { return n == 0 ? 0u : static_cast<uint32_t>(random() % n); };

    const foundation::Date lastStart = calendar.startOfDay(options.lastDay);
    foundation::DateComponents back;
    back.year = -options.years;
    back.day = -options.extraDays;
    foundation::Date day = calendar.dateByAdding(back, lastStart).value();

    static const char* const kValued[] = {"#sleep:7,5h", "#run:5km", "#water:2", "#weight:72.5kg", "#coffee:3"};
    static const char* const kWords[] = {"Slept well", "Long day at work", "Quiet evening", "Met friends",
                                         "Rainy", "Went for a walk"};
    std::vector<DiaryEntry> entries;
    int64_t level = 6;
    int index = 0;
    while (day <= lastStart) {
        const int span = std::max(0, options.maxPerDay - options.minPerDay);
        const int count = std::min<int>(options.minPerDay + static_cast<int>(below(static_cast<uint32_t>(span) + 1)),
                                        static_cast<int>(options.localTimes.size()));
        const auto ymd = calendar.components(foundation::CalendarUnit::Year | foundation::CalendarUnit::Month |
                                                 foundation::CalendarUnit::Day,
                                             day);
        for (int i = 0; i < count; ++i, ++index) {
            foundation::DateComponents at = ymd;
            at.hour = options.localTimes[static_cast<size_t>(i)] / 60;
            at.minute = options.localTimes[static_cast<size_t>(i)] % 60;
            DiaryEntry entry;
            entry.date = calendar.date(at).value();
            // A walk between 1 and 10 that stays a while near its values.
            level = std::clamp<int64_t>(level + static_cast<int64_t>(below(5)) - 2, 1, 10);
            entry.level = level;
            const uint32_t kind = below(10);
            if (kind >= 2) {
                std::string note = kWords[below(std::size(kWords))];
                if (kind >= 3 && options.tagCount > 0) {
                    // Distinct names: a note names a tag once.
                    const uint32_t first = below(static_cast<uint32_t>(options.tagCount));
                    const uint32_t tags = std::min<uint32_t>(1 + below(3), static_cast<uint32_t>(options.tagCount));
                    for (uint32_t t = 0; t < tags; ++t)
                        note += " #tag" + std::to_string((first + t) % static_cast<uint32_t>(options.tagCount));
                }
                if (options.valuedTags && below(3) == 0) {
                    note += below(2) ? "\n" : " ";
                    note += kValued[below(std::size(kValued))];
                }
                entry.note = std::move(note);
            }
            if (options.photoEvery > 0 && index % options.photoEvery == 0) entry.picture = index / options.photoEvery;
            entries.push_back(std::move(entry));
        }
        day = calendar.dateByAdding(foundation::CalendarUnit::Day, 1, day).value();
    }
    return entries;
}

// A picture of its own colours for each index, so a test can tell which entry's photo shows.
inline graphics::Image diaryPicture(int index, int width = 160, int height = 120) {
    const auto r = static_cast<double>((index * 67) % 256) / 255.0;
    const auto g = static_cast<double>((index * 131 + 80) % 256) / 255.0;
    const auto b = static_cast<double>((index * 29 + 160) % 256) / 255.0;
    return graphics::Image::filled(width, height, graphics::Color(r, g, b, 1));
}

// Inserts the entries into the context, tags linked by name (folded as the editor folds them), and writes
// their photos and thumbnails through the image store. Saves nothing. Pictures cycle over `distinctPictures`
// images, each written under its own store name.
inline std::vector<std::shared_ptr<MoodRecord>> insertDiary(data::Context& context,
                                                            const std::vector<DiaryEntry>& entries,
                                                            int distinctPictures = 4) {
    std::unordered_map<std::u16string, std::shared_ptr<MoodTag>> tags;
    std::vector<graphics::Image> photos, thumbs;
    for (int i = 0; i < distinctPictures; ++i) {
        photos.push_back(diaryPicture(i));
        thumbs.push_back(diaryPicture(i, 64, 64));
    }
    std::vector<std::shared_ptr<MoodRecord>> records;
    records.reserve(entries.size());
    for (const DiaryEntry& entry : entries) {
        auto record = context.insert<MoodRecord>(kMoodRecordEntityName);
        auto description = context.insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodDescription(description);
        record->setDate(entry.date);
        record->setMoodLevel(entry.level);
        if (!entry.note.empty()) description->setComment(entry.note);
        for (const MoodPreTag& token : MoodRecordState::findTagsInText(entry.note)) {
            auto& tag = tags[foundation::foldedForComparison(
                foundation::toUTF16(token.tagName), foundation::CompareOptions::CaseAndDiacriticInsensitive)];
            if (!tag) {
                tag = context.insert<MoodTag>(kMoodTagEntityName);
                tag->setTagName(token.tagName);
                tag->setTagUnit(token.tagUnit);
            }
            record->addMoodTagsObject(tag);
        }
        if (entry.picture && !photos.empty()) {
            const size_t k = static_cast<size_t>(*entry.picture) % photos.size();
            description->setPhoto(photos[k]);
            description->setThumb(thumbs[k]);
        }
        records.push_back(std::move(record));
    }
    return records;
}

}  // namespace testsupport
