#pragma once
// Rounds of devices over one cloud folder, for the convergence and kill tests: seeded edits with photos, merges
// until a round changes nothing, and what each device ends up holding, compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/graphics/ImageCodec.h"
#include "tests/app/sync/engine/EventFiles.h"
#include "tests/support/DiaryBuilder.h"
#include "tests/support/SyncCloud.h"
#include "tests/support/SyncSnapshot.h"

namespace cloudrounds {

using testsupport::SyncCloudDevice;

inline const char* const kTags[] = {"work", "home", "run", "sleep", "coffee"};

struct Edits {
    std::mt19937 random;
    std::vector<testsupport::DiaryEntry> plan;
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(random() % n); }
};

inline Edits editsFor(uint32_t seed) {
    Edits edits;
    edits.random.seed(seed);
    testsupport::DiaryOptions options;
    options.years = 0;
    options.extraDays = 12;
    options.lastDay = foundation::Date::fromReferenceInterval(800000000);
    options.timeZone = "Europe/Helsinki";
    options.seed = seed;
    edits.plan = testsupport::diaryEntries(options);
    return edits;
}

inline std::vector<std::shared_ptr<MoodRecord>> recordsOf(testsupport::SyncDevice& d) {
    auto request = data::FetchRequest(kMoodRecordEntityName);
    request.sortDescriptors = {{"uniqueIdentifier", true}};
    return moodObjectsOfClass<MoodRecord>(d.context->executeFetchRequest(request, nullptr));
}

inline std::shared_ptr<MoodTag> tagNamed(testsupport::SyncDevice& d, const std::string& name) {
    for (const auto& tag : moodObjectsOfClass<MoodTag>(d.context->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), nullptr)))
        if (tag->tagName() == name) return tag;
    auto tag = d.context->insert<MoodTag>(kMoodTagEntityName);
    tag->setTagName(name);
    return tag;
}

// A photo and its thumbnail, as the recording screen stores them.
inline void givePhoto(const std::shared_ptr<MoodDescription>& description, Edits& edits) {
    const int index = static_cast<int>(edits.below(1000));
    description->setPhoto(testsupport::diaryPicture(index, 40, 30));
    description->setThumb(testsupport::diaryPicture(index, 12, 12));
}

// A new entry with a photo and its thumbnail, saved.
inline bool addEntryWithPhoto(testsupport::SyncDevice& d, Edits& edits) {
    auto scope = d.use();
    auto record = d.context->insert<MoodRecord>(kMoodRecordEntityName);
    auto description = d.context->insert<MoodDescription>(kMoodDescriptionEntityName);
    record->setMoodDescription(description);
    record->setDate(edits.plan.front().date);
    record->setMoodLevel(5);
    description->setComment("the last one, with a photo");
    givePhoto(description, edits);
    return d.save();
}

// One saved edit: a new entry (with a photo one time in three), a comment, a level, a tag added or taken off,
// a photo replaced, or an entry deleted.
inline bool editOnce(testsupport::SyncDevice& d, Edits& edits, uint32_t& planned) {
    auto scope = d.use();
    auto all = recordsOf(d);
    const uint32_t kind = all.empty() ? 0 : edits.below(8);
    if (kind <= 1) {
        const auto& entry = edits.plan[planned++ % edits.plan.size()];
        auto record = d.context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = d.context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodDescription(description);
        record->setDate(entry.date);
        record->setMoodLevel(entry.level);
        description->setComment(entry.note);
        if (edits.below(3) == 0) givePhoto(description, edits);
        record->addMoodTagsObject(tagNamed(d, kTags[edits.below(5)]));
    } else {
        auto record = all[edits.below(static_cast<uint32_t>(all.size()))];
        switch (kind) {
            case 2: record->moodDescription()->setComment("edited on " + d.name() + " " + std::to_string(edits.below(1000))); break;
            case 3: record->setMoodLevel(1 + edits.below(9)); break;
            case 4: record->addMoodTagsObject(tagNamed(d, kTags[edits.below(5)])); break;
            case 5: {
                auto tags = record->moodTags();
                if (!tags.empty()) record->removeMoodTagsObject(tags[edits.below(static_cast<uint32_t>(tags.size()))]);
                break;
            }
            case 6: givePhoto(record->moodDescription(), edits); break;
            default: d.context->deleteObject(record); break;
        }
    }
    foundation::Error error;
    return d.save(&error);
}

// Everything in the cloud folder, by path and content.
inline std::map<std::string, std::string> cloudContents(const std::string& cloud) {
    std::map<std::string, std::string> out;
    for (const char* folder : {"/MainStore/stores", "/MainStore/events", "/MainStore/baselines", "/MainStore/data"})
        for (const auto& [name, digest] : testsupport::syncFolderDigests(cloud + folder)) out[std::string(folder) + "/" + name] = digest;
    return out;
}

// What a device ends up holding: the entry store, the event store's dump, the data files its events name
// (by content) and, for every entry's photo, the photo's content and whether its thumbnail decodes. The dump
// leaves the data-file names out: the device that makes a change of an object takes the data-file records off
// its earlier changes, while the copies other devices hold keep theirs; the files are compared by content
// where two devices hold one.
struct Holdings {
    std::map<std::string, std::string> entries;
    std::vector<std::string> events;
    std::map<std::string, std::string> dataFiles;
    std::map<std::string, std::string> photos;
};

inline Holdings holdingsOf(testsupport::SyncDevice& d) {
    Holdings h;
    h.entries = testsupport::syncSnapshot(d);
    auto scope = d.use();
    const auto data = testsupport::syncFolderDigests(d.eventStore->pathToDataFileDirectory());
    const auto newData = testsupport::syncFolderDigests(d.eventStore->pathToNewlyImportedDataFileDirectory());
    for (auto line : eventfiles::dump(*d.eventStore)) {
        for (size_t at = line.find(" file "); at != std::string::npos; at = line.find(" file ")) {
            const size_t end = line.find(' ', at + 6);
            const std::string name = line.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
            if (auto found = data.find(name); found != data.end()) h.dataFiles[name] = found->second;
            else if (auto fresh = newData.find(name); fresh != newData.end()) h.dataFiles[name] = fresh->second;
            line.erase(at, end == std::string::npos ? std::string::npos : end - at);
        }
        h.events.push_back(line);
    }
    std::sort(h.events.begin(), h.events.end());
    auto context = data::Context::make(data::Context::ConcurrencyType::Confinement);
    context->setPersistentStoreCoordinator(d.coordinator);
    for (const auto& description :
         moodObjectsOfClass<MoodDescription>(context->executeFetchRequest(data::FetchRequest(kMoodDescriptionEntityName), nullptr))) {
        const auto photo = description->photoName().value_or("");
        if (photo.empty()) continue;
        const std::string photoPath = d.imagePath(photo);
        const auto content = foundation::md5HexOfFile(photoPath);
        std::string text = content ? (*content == description->photoChecksum().value_or("") ? "recorded photo" : "other photo " + *content)
                                   : "no photo";
        const auto thumb = description->thumbName().value_or("");
        text += graphics::loadImageFile(d.imagePath(thumb)) ? ", thumbnail" : ", no thumbnail " + thumb;
        h.photos[photo] = text;
    }
    return h;
}

// Merges every device in turn until a whole round leaves the cloud and every event store as they were.
inline void mergeUntilQuiet(std::vector<std::unique_ptr<SyncCloudDevice>>& devices, const std::string& cloud, int seed) {
    for (int round = 0; round < 8; ++round) {
        auto before = cloudContents(cloud);
        std::vector<size_t> counts;
        for (auto& d : devices) counts.push_back((*d)->eventIdentifiers().size());
        for (auto& d : devices) {
            auto error = d->sync();
            ASSERT_FALSE(error) << (*d)->name() << " in quiet round " << round << ", step " << error->userInfo["step"] << ": "
                                << error->localizedDescription() << "; failing seed " << seed;
        }
        std::vector<size_t> after;
        for (auto& d : devices) after.push_back((*d)->eventIdentifiers().size());
        if (before == cloudContents(cloud) && counts == after) return;
    }
    FAIL() << "never quiet; failing seed " << seed;
}

inline void expectConverged(std::vector<std::unique_ptr<SyncCloudDevice>>& devices, int seed) {
    const Holdings first = holdingsOf(**devices.front());
    EXPECT_FALSE(first.entries.empty());
    for (const auto& [key, value] : first.entries) EXPECT_EQ(value.find("TWICE"), std::string::npos) << key;
    for (const auto& [name, text] : first.photos) EXPECT_EQ(text, "recorded photo, thumbnail") << name;
    for (size_t i = 1; i < devices.size(); ++i) {
        const Holdings other = holdingsOf(**devices[i]);
        const std::string who = (*devices[i])->name();
        EXPECT_EQ(other.entries.size(), first.entries.size()) << who << "'s entries differ in number";
        for (const auto& [key, text] : first.entries) {
            auto found = other.entries.find(key);
            EXPECT_EQ(found == other.entries.end() ? std::string("(none)") : found->second, text) << who << "'s " << key;
        }
        for (const auto& [key, text] : other.entries) EXPECT_TRUE(first.entries.count(key)) << who << " alone has " << key;
        EXPECT_EQ(other.events, first.events) << who << "'s events differ";
        for (const auto& [name, digest] : other.dataFiles)
            if (first.dataFiles.count(name)) {
                EXPECT_EQ(digest, first.dataFiles.at(name)) << who << "'s data file " << name;
            }
        EXPECT_EQ(other.photos, first.photos) << who << "'s photos differ";
    }
    if (testing::Test::HasFailure()) {
        std::cerr << "failing seed: " << seed << " with " << devices.size() << " devices";
        for (auto& d : devices) std::cerr << "; " << (*d)->name() << " is " << (*d)->eventStore->persistentStoreIdentifier().value_or("?");
        std::cerr << "\n";
    }
}

inline int photoCount(const Holdings& h) { return static_cast<int>(h.photos.size()); }

}  // namespace cloudrounds
