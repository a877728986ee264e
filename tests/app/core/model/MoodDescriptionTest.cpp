/*
 * Checks that a mood description keeps its image files, their names and their checksums in step,
 * including when a file is missing, a name is malformed or a write fails. The tests change
 * descriptions made through the shared fixture and compare them with the files on disk, using an
 * MD5 computed separately and captured log lines. Saving decides when files go: one that no saved
 * row names is removed at once, one that a saved row names waits for the next save. The last test
 * covers clearing stored coordinates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodStoreQueries.h"
#include "platform/foundation/Crypto.h"
#include "platform/foundation/Log.h"
#include "platform/graphics/ImageCodec.h"
#include "tests/support/DiaryStoreFixture.h"

namespace {

using foundation::fileExists;
using graphics::Color;

// MD5 of the file's bytes, computed here rather than through the code under test.
std::string md5OfFile(const std::string& path) {
    auto bytes = foundation::contentsOfFile(path);
    // "missing" equals neither an MD5 in hex nor the empty checksum, so a lost file cannot pass a
    // comparison by accident.
    return bytes ? foundation::md5Hex(bytes->data(), bytes->size()) : "missing";
}

// Collects what is logged at error and warning level while alive.
struct LogCapture {
    LogCapture() {
        // The sink holds a pointer to this object, so a capture must stay where it was constructed
        // and not be copied or moved.
        foundation::setLogSink([this](foundation::LogLevel level, std::string_view, std::string_view message) {
            // More severe levels compare lower, so this keeps warnings and errors. The text is
            // copied into a string because the view need not outlive the call.
            if (level <= foundation::LogLevel::Warning) lines.emplace_back(message);
        });
    }
    // Installs an empty sink rather than the previous one, so captures must not be nested: the
    // inner one would end the outer one's collecting.
    ~LogCapture() { foundation::setLogSink({}); }
    std::vector<std::string> lines;
};

class MoodDescriptionTest : public DiaryStoreFixture {};

TEST_F(MoodDescriptionTest, NewImagesAreJPEGFilesUnderFreshNamesInTheImageStore) {
    EXPECT_EQ(MoodDescription::imagesURL(), foundation::joinPath(foundation::libraryDirectoryPath(), "imageStore"));
    // Asking for the path is enough to have the folder; this test has written no image yet.
    EXPECT_TRUE(foundation::isDirectory(MoodDescription::imagesURL()));
    EXPECT_EQ(MoodDescription::newNameForImage(graphics::Image()), std::nullopt);

    // Two equal images must still get different names. If they shared a file, removing one entry's
    // image would take the other's with it.
    auto first = MoodDescription::newNameForImage(solidImage(Color::white(), 12, 8));
    auto second = MoodDescription::newNameForImage(solidImage(Color::white(), 12, 8));
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& name : {*first, *second}) {
        EXPECT_TRUE(MoodDescription::isImageStoreName(name)) << name;
        auto bytes = foundation::contentsOfFile(imagePath(name));
        ASSERT_TRUE(bytes);
        // Decoding the bytes shows that the file really is a JPEG and that its size was kept,
        // which the ".jpg" in the name does not prove.
        auto decoded = graphics::decodeJPEG(*bytes);
        ASSERT_FALSE(decoded.isNull());
        EXPECT_EQ(decoded.pixelWidth(), 12);
        EXPECT_EQ(decoded.pixelHeight(), 8);
    }
    EXPECT_EQ(MoodDescription::imageURLForName(*first), imagePath(*first));
    EXPECT_EQ(MoodDescription::imageForName(*first).pixelWidth(), 12);
}

TEST_F(MoodDescriptionTest, NamesNotMadeByTheStoreAreRefusedAndTouchNoFile) {
    // A file beside the store that a crafted name would reach.
    const std::string outside = foundation::joinPath(foundation::libraryDirectoryPath(), "0123456789abcdef01234567.jpg");
    ASSERT_TRUE(foundation::writeFileAtomically(outside, std::string_view("keep")));
    auto stored = MoodDescription::newNameForImage(solidImage(Color::black()));
    ASSERT_TRUE(stored);

    // The entries break the form of 24 lowercase hex digits and ".jpg" in different ways: path
    // parts before the name, bare dots, capitals, 23 digits, another extension, a trailing slash
    // and the non-hex letter g. One of them is the name of an existing file with a slash in front.
    const std::vector<std::string> refused = {"../0123456789abcdef01234567.jpg", "a/0123456789abcdef01234567.jpg",
                                              "..", ".", "0123456789ABCDEF01234567.jpg",
                                              "0123456789abcdef0123456.jpg", "0123456789abcdef01234567.png",
                                              "0123456789abcdef01234567.jpg/", "/" + *stored,
                                              "0123456789abcdef0123456g.jpg"};
    for (const auto& name : refused) {
        // A new capture for each name, so that one name's report cannot stand in for another's.
        LogCapture log;
        EXPECT_FALSE(MoodDescription::isImageStoreName(name)) << name;
        EXPECT_EQ(MoodDescription::imageURLForName(name), std::nullopt) << name;
        EXPECT_TRUE(MoodDescription::imageForName(name).isNull()) << name;
        MoodDescription::deleteImageWithName(name);
        EXPECT_FALSE(log.lines.empty()) << name << " was not reported";
    }
    // Checked after all the delete calls: neither the file outside the folder nor the real image
    // may have been reached through a refused name.
    EXPECT_TRUE(fileExists(outside));
    EXPECT_TRUE(fileExists(imagePath(*stored)));

    // No name is no image and no complaint.
    LogCapture log;
    EXPECT_EQ(MoodDescription::imageURLForName(std::nullopt), std::nullopt);
    EXPECT_EQ(MoodDescription::imageURLForName(std::string()), std::nullopt);
    MoodDescription::deleteImageWithName(std::string());
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(MoodDescriptionTest, SettingAPhotoOrThumbnailReplacesItsFileNameAndChecksum) {
    // Member pointers for one image's accessors, so that photo and thumbnail go through the same
    // steps. The label appears in failure messages through SCOPED_TRACE.
    struct Side {
        const char* what;
        void (MoodDescription::*set)(const graphics::Image&);
        graphics::Image (MoodDescription::*get)();
        std::optional<std::string> (MoodDescription::*name)();
        std::optional<std::string> (MoodDescription::*checksum)();
    };
    const Side sides[] = {
        {"photo", &MoodDescription::setPhoto, &MoodDescription::photo, &MoodDescription::photoName,
         &MoodDescription::photoChecksum},
        {"thumb", &MoodDescription::setThumb, &MoodDescription::thumb, &MoodDescription::thumbName,
         &MoodDescription::thumbChecksum},
    };
    for (const auto& side : sides) {
        SCOPED_TRACE(side.what);
        auto description = insertRecord(5)->moodDescription();

        (description.get()->*side.set)(solidImage(Color(1, 0, 0), 16, 10));
        auto firstName = (description.get()->*side.name)();
        ASSERT_TRUE(firstName);
        const std::string firstPath = imagePath(*firstName);
        EXPECT_EQ((description.get()->*side.checksum)(), md5OfFile(firstPath));
        EXPECT_EQ((description.get()->*side.get)().pixelWidth(), 16);

        (description.get()->*side.set)(solidImage(Color(0, 0, 1), 20, 10));
        auto secondName = (description.get()->*side.name)();
        ASSERT_TRUE(secondName);
        EXPECT_NE(*secondName, *firstName);
        // Nothing has been saved, so no stored row names the first file and it can go at once.
        EXPECT_FALSE(fileExists(firstPath)) << "the replaced file stays";
        EXPECT_EQ((description.get()->*side.checksum)(), md5OfFile(imagePath(*secondName)));
        EXPECT_EQ((description.get()->*side.get)().pixelWidth(), 20);

        (description.get()->*side.set)(graphics::Image());
        EXPECT_FALSE(fileExists(imagePath(*secondName)));
        EXPECT_EQ((description.get()->*side.name)(), std::nullopt);
        // Clearing is not symmetric: the name becomes absent, while the checksum becomes an empty
        // string.
        EXPECT_EQ((description.get()->*side.checksum)(), "");
        EXPECT_TRUE((description.get()->*side.get)().isNull());
    }
    // Every file written was removed again.
    EXPECT_EQ(foundation::contentsOfDirectory(MoodDescription::imagesURL())->size(), 0u);
}

TEST_F(MoodDescriptionTest, UpdateChecksumFollowsTheFilesAndKeepsChecksumsOfEmptyNames) {
    auto description = insertRecord(5)->moodDescription();
    description->setPhoto(solidImage(Color(0, 1, 0)));
    // Set although there is no thumbnail name, to show that updateChecksum leaves a side without a
    // name alone.
    description->setThumbChecksum("kept");

    // The file changes behind the program's back, then disappears.
    const std::string path = imagePath(*description->photoName());
    ASSERT_TRUE(foundation::writeFileAtomically(path, std::string_view("other bytes")));
    description->updateChecksum();
    // Follows the new content, "other bytes" being 11 bytes long, even though the name has not
    // changed.
    EXPECT_EQ(description->photoChecksum(), foundation::md5Hex("other bytes", 11));
    EXPECT_EQ(description->thumbChecksum(), "kept");

    ASSERT_TRUE(foundation::removeItem(path));
    description->updateChecksum();
    EXPECT_TRUE(description->photo().isNull());
    // The name is still set but its file is gone, which gives an empty checksum rather than the
    // last known one.
    EXPECT_EQ(description->photoChecksum(), "");

    // An empty name must count as no name. Treated as a missing file, it would have wiped the
    // checksum.
    description->setThumbName(std::string());
    description->updateChecksum();
    EXPECT_EQ(description->thumbChecksum(), "kept");
}

TEST_F(MoodDescriptionTest, AnImageThatCannotBeWrittenLeavesNoNameBehind) {
    // A plain file where the folder should be: nothing can be written into the store.
    const std::string folder = foundation::joinPath(foundation::libraryDirectoryPath(), "imageStore");
    // Has to come before anything asks for the image folder, since that call creates the directory
    // and would take this path. For that reason the path is put together by hand.
    ASSERT_TRUE(foundation::writeFileAtomically(folder, std::string_view("not a folder")));
    auto description = insertRecord(5)->moodDescription();
    // A stale value, to show that a failed setPhoto clears the old checksum too.
    description->setPhotoChecksum("old");

    LogCapture log;
    EXPECT_EQ(MoodDescription::newNameForImage(solidImage(Color::white())), std::nullopt);
    description->setPhoto(solidImage(Color::white()));
    EXPECT_EQ(description->photoName(), std::nullopt);
    EXPECT_EQ(description->photoChecksum(), "");
    // Two writes fail, one called directly and one through setPhoto, and each should be reported.
    // More lines are allowed.
    EXPECT_GE(log.lines.size(), 2u);
}

TEST_F(MoodDescriptionTest, DeletingADescriptionOrItsRecordRemovesBothFiles) {
    // A bystander whose photo must survive the deletion of the other two.
    auto keep = insertRecord(3)->moodDescription();
    keep->setPhoto(solidImage(Color::white()));
    std::vector<std::string> doomed;
    auto byDescription = insertRecord(4)->moodDescription();
    auto byRecord = insertRecord(6);
    for (const auto& description : {byDescription, byRecord->moodDescription()}) {
        description->setPhoto(solidImage(Color::black()));
        description->setThumb(solidImage(Color::black(), 4, 4));
        // Names are noted while the descriptions are alive, as they are needed after the deletion.
        doomed.push_back(*description->photoName());
        doomed.push_back(*description->thumbName());
    }
    // Once saved, the files are named by stored rows, so their removal depends on the second save
    // below.
    save();

    context->deleteObject(byDescription);
    context->deleteObject(byRecord);  // the description goes with its record
    save();
    for (const auto& name : doomed) EXPECT_FALSE(fileExists(imagePath(name))) << name;
    EXPECT_TRUE(fileExists(imagePath(*keep->photoName())));
    // A new context reads what the store holds. Of three descriptions one is left, so the deleted
    // record took its own along.
    auto reader = newContext();
    EXPECT_EQ(fetchAll<MoodDescription>(reader, kMoodDescriptionEntityName).size(), 1u);
}

TEST_F(MoodDescriptionTest, TheFilesASavedEntryNamesGoOnlyOnceTheChangeIsSaved) {
    auto description = insertRecord(5)->moodDescription();
    description->setPhoto(solidImage(Color::white()));
    description->setThumb(solidImage(Color::black(), 4, 4));
    save();
    // Both paths are taken now because the names are about to be replaced.
    const std::string photo = imagePath(*description->photoName()), thumb = imagePath(*description->thumbName());

    description->setPhoto(solidImage(Color(1, 0, 0)));
    EXPECT_TRUE(fileExists(photo)) << "gone while the store still names it";
    // A file no saved row names goes at once when it is replaced again.
    const std::string unsaved = imagePath(*description->photoName());
    // The second replacement before a save: the red image's file goes, while the white one, still
    // named by the stored row, has to stay.
    description->setPhoto(solidImage(Color(0, 1, 0)));
    EXPECT_FALSE(fileExists(unsaved));
    save();
    // The stored row now names the green image, so nothing refers to the white one any more.
    EXPECT_FALSE(fileExists(photo));

    // Named again before the save (a change given back), a released file stays.
    const auto named = description->thumbName();
    description->setThumb(solidImage(Color(0, 0, 1), 4, 4));
    const auto replacement = description->thumbName();
    // Puts the saved name back by name, without writing a new file. The replacement was never
    // saved and so goes at once.
    description->setThumbFile(named);
    EXPECT_FALSE(fileExists(imagePath(*replacement)));
    // The save has to look at the names in use now; going only by what was released earlier would
    // delete a file the row still names.
    save();
    EXPECT_TRUE(fileExists(thumb));

    // The description goes with its record, but its files must outlast the delete until it is
    // saved, or an unsaved delete would leave the stored row naming lost files.
    context->deleteObject(description->moodRecord());
    EXPECT_TRUE(fileExists(thumb)) << "gone before the delete was saved";
    save();
    EXPECT_FALSE(fileExists(thumb));
    EXPECT_EQ(foundation::contentsOfDirectory(MoodDescription::imagesURL())->size(), 0u);
}

TEST_F(MoodDescriptionTest, RemoveCoordinatesClearsOnlyPlacesWithBothCoordinates) {
    struct Place {
        double latitude, longitude, expectedLatitude, expectedLongitude;
    };
    // -1 marks an absent coordinate. Pairs such as 48.2 and 16.4 become -1 and -1, and so do 0 and
    // 0, which count as a real place. With only one coordinate present, as in -1 and 16.4, both
    // values stay as they are.
    const std::vector<Place> places = {
        {48.2, 16.4, -1, -1}, {0, 0, -1, -1}, {-1, -1, -1, -1}, {-1, 16.4, -1, 16.4}, {48.2, -1, 48.2, -1}};
    for (const auto& place : places) {
        auto description = insertRecord(5)->moodDescription();
        description->setLatitude(place.latitude);
        description->setLongitude(place.longitude);
        // The comment carries the original pair as text, "48.200000 16.400000" for the first,
        // because the coordinates themselves may no longer identify the row afterwards.
        description->setComment(std::to_string(place.latitude) + " " + std::to_string(place.longitude));
    }
    save();

    auto main = newContext();
    int saves = 0;
    // Run on a context other than the one that inserted the rows, so it works from what was saved.
    // The callback does the saving and has to be called once for the whole run, not once per
    // place.
    MoodStoreQueries::removeCoordinates(main, [&] {
        ++saves;
        save(main);
    });
    EXPECT_EQ(saves, 1);

    // A third context, so the values come from the store and not from objects already changed in
    // memory.
    auto reader = newContext();
    auto stored = fetchAll<MoodDescription>(reader, kMoodDescriptionEntityName);
    ASSERT_EQ(stored.size(), places.size());
    for (const auto& place : places) {
        const std::string key = std::to_string(place.latitude) + " " + std::to_string(place.longitude);
        int matches = 0;
        for (const auto& description : stored) {
            if (description->comment() != key) continue;
            ++matches;
            EXPECT_EQ(description->latitude(), place.expectedLatitude) << key;
            EXPECT_EQ(description->longitude(), place.expectedLongitude) << key;
        }
        // Without this count, a place with no matching row would pass, as the loop above would
        // have compared nothing.
        EXPECT_EQ(matches, 1) << key;
    }
}

}  // namespace
