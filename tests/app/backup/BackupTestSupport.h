/*
 * Builds a small diary for the backup tests and turns its state into text that can be compared
 * with ==. addEntry inserts an entry into the delegate's managed object context without saving it,
 * so a test calls saveContext itself before anything has to be on disk. storeDump reads the
 * entries back through that same context, dataRootFiles looks at the disk alone, and sideDump
 * joins settings, the delegate's colours and two library files. A test takes a dump before a
 * backup or restore and another after it; a value that is absent is written as a fixed word or a
 * default, so its loss shows as a difference.
 */
#pragma once
// A diary to back up and the ways to look at one: the store as text, the data root's files by checksum.
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/backup/MoodDropboxHelper.h"
#include "app/backup/MoodJSONUtil.h"
#include "app/core/MoodAppDelegate.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/recording/MoodRecordState.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Calendar.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Image.h"

namespace backuptest {

// Two lower-case hex digits for each byte, high half first: 0x3f gives 3 (0x3f >> 4) and f (0x3f &
// 15). The result is 64 characters long, for empty input too.
inline std::string sha256(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    static const char* hex = "0123456789abcdef";
    std::string text;
    for (unsigned char c : digest) { text += hex[c >> 4]; text += hex[c & 15]; }
    return text;
}

// Every file of the data root but the temporary folder, by path, with its checksum.
inline std::map<std::string, std::string> dataRootFiles() {
    std::map<std::string, std::string> files;
    const auto root = foundation::dataRootPath();
    for (const auto& relative : foundation::subpathsOfDirectory(root).value_or(std::vector<std::string>{})) {
        // rfind with position 0 matches only at the start, so it is a prefix test: "tmp/a" is
        // skipped, while "tmpfile" or "x/tmp/a" stays in.
        if (relative == "tmp" || relative.rfind("tmp/", 0) == 0) continue;
        const auto path = foundation::joinPath(root, relative);
        struct stat st {};
        // lstat does not follow a link, so a symbolic link is recorded as "other" and its target
        // is not read. Folders get an entry of their own, which makes an empty folder that appears
        // or vanishes a difference as well. When lstat fails, st is still all zeros and the path
        // also becomes "other".
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
            files[relative] = S_ISDIR(st.st_mode) ? "folder" : "other";
            continue;
        }
        // An unreadable file becomes "?", which no 64-digit checksum can equal.
        files[relative] = sha256(foundation::stringWithContentsOfFile(path).value_or("?"));
    }
    return files;
}

// The diary as text: every entry in date order with everything a backup carries, tags with their figures
// and units, photos by checksum.
inline std::string storeDump(MoodAppDelegate& delegate) {
    foundation::Error error;
    auto records = moodObjectsOfClass<MoodRecord>(
        delegate.managedObjectContext()->executeFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error));
    std::vector<std::string> lines;
    for (auto& record : records) {
        // The time goes first in the line because the sort at the end works on the text.
        std::string line = std::to_string(record->date().value_or(foundation::Date()).timeIntervalSinceReferenceDate());
        line += " L" + std::to_string(record->moodLevel());
        auto description = record->moodDescription();
        if (description) {
            line += " note[" + description->comment().value_or("-") + "]";
            line += " at " + MoodJSONUtil::shortestText(description->latitude()) + "," +
                    MoodJSONUtil::shortestText(description->longitude());
            line += " edited " + std::to_string(description->wasEdited());
            for (auto name : {description->photoName(), description->thumbName()}) {
                if (!name) continue;
                // The bytes are read from the file the name leads to. A record that kept its
                // picture's name but lost the file dumps as "missing" and so differs from the
                // intact one.
                const auto bytes = foundation::stringWithContentsOfFile(*MoodDescription::imageURLForName(name));
                line += " img " + *name + "=" + (bytes ? sha256(*bytes) : std::string("missing"));
            }
            // The checksums stored with the description are dumped beside those just worked out
            // from the files, so a change on either side shows.
            line += " sums " + description->photoChecksum().value_or("-") + "/" + description->thumbChecksum().value_or("-");
        }
        std::vector<std::string> tags;
        for (auto& tag : record->moodTags())
            tags.push_back(tag->tagName().value_or("") + ":" + std::to_string(tag->frequency()) + ":" +
                           tag->tagUnit().value_or(""));
        // Sorted so that the order in which moodTags hands out the tags cannot make two equal
        // diaries differ.
        std::sort(tags.begin(), tags.end());
        for (auto& tag : tags) line += " #" + tag;
        lines.push_back(line);
    }
    // The fetch request sets no order here. Sorting the text gives date order as long as the times
    // have the same number of digits before the point.
    std::sort(lines.begin(), lines.end());
    std::string text;
    for (auto& line : lines) text += line + "\n";
    return text;
}

// The settings and side files a restore writes.
inline std::string sideDump(MoodAppDelegate& delegate) {
    std::string text;
    auto alarms = MoodUserDefaultsOperator::sharedOperator()->remindersAlarms().value_or(foundation::Array{});
    text += "alarm " + foundation::xmlStringFromPropertyList(foundation::Value(alarms)).value_or("none") + "\n";
    text += "gradient " + std::to_string(delegate.gradientColorEnabled());
    for (auto color : {delegate.fromColor(), delegate.middleColor(), delegate.toColor()})
        text += " " + MoodJSONUtil::shortestText(color.red()) + "/" + MoodJSONUtil::shortestText(color.green()) + "/" +
                MoodJSONUtil::shortestText(color.blue());
    text += "\n";
    // The levels shown: the user's file, else the bundled one.
    auto levels = foundation::propertyListFromFile(foundation::joinPath(foundation::libraryDirectoryPath(), "mood.plist"));
    // The levels are parsed and written again as JSON, so a mood.plist that differs only in its
    // layout dumps the same. emotions.plist below is taken as raw text, where a changed space
    // counts.
    if (!levels) levels = foundation::propertyListFromFile(foundation::Bundle::main()->pathForResource("mood", "plist").value_or(""));
    text += "levels " + foundation::jsonStringWithObject(levels.value_or(foundation::Value())).value_or("none") + "\n";
    text += "emotions.plist " +
            foundation::stringWithContentsOfFile(foundation::joinPath(foundation::libraryDirectoryPath(), "emotions.plist"))
                .value_or("none") + "\n";
    return text;
}

// A square picture that depends only on seed and size. Colour bytes are (i * 31 + seed * 97) &
// 0xff and each fourth byte is 255: seed 3 starts with 291 & 0xff = 35, seed 4 with 388 & 0xff =
// 132. Different small seeds therefore give different pixels, and checksums can tell the pictures
// apart.
inline graphics::Image photo(uint32_t seed, int size = 40) {
    std::vector<std::uint8_t> pixels(static_cast<size_t>(size) * size * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = (i % 4 == 3) ? 255 : static_cast<std::uint8_t>((i * 31 + seed * 97) & 0xff);
    return graphics::Image::fromPixels(size, size, size * 4, pixels);
}

// An entry through the app's own rules for tags in notes.
inline std::shared_ptr<MoodRecord> addEntry(MoodAppDelegate& delegate, foundation::Date date, int64_t level,
                                            const std::string& note, std::optional<double> latitude = std::nullopt,
                                            std::optional<uint32_t> picture = std::nullopt) {
    auto context = delegate.managedObjectContext();
    auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
    auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
    record->setDate(date);
    record->setMoodLevel(level);
    description->setComment(note);
    if (latitude) {
        description->setLatitude(*latitude);
        // The longitude is fixed and set only together with a latitude, so an entry has both
        // coordinates from here or neither.
        description->setLongitude(24.9384);
    }
    if (picture) {
        description->setPhoto(photo(*picture, 64));
        // The next seed and a smaller size keep the thumbnail's content apart from the photo's, so
        // a mix-up of the two files shows in storeDump.
        description->setThumb(photo(*picture + 1, 20));
    }
    record->setMoodDescription(description);
    MoodRecordState::applyTagsOfNote(*record, note);
    return record;
}

}  // namespace backuptest
