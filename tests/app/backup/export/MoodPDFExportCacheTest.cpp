#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/backup/export/MoodPDFExportCache.h"
#include "app/core/MoodAppDelegate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/ColorArchive.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/app/backup/export/ExportFixture.h"

namespace {

class MoodPDFExportCacheTest : public ExportFixture {
protected:
    void SetUp() override {
        ExportFixture::SetUp();
        foundation::UserDefaults::resetStandard();
        path = documents() + "/mood.pdf";
        watcher = std::make_unique<MoodPDFExportCache::Watcher>();
    }
    void TearDown() override {
        watcher.reset();
        foundation::UserDefaults::resetStandard();
        ExportFixture::TearDown();
    }
    // Asserts validity right after storing, so a later false result comes from the change under
    // test and not from a report that was never accepted.
    void storeReport() {
        ASSERT_TRUE(foundation::writeFileAtomically(path, std::string("%PDF-1.5\n...\n%%EOF\n")));
        MoodPDFExportCache::store(from, to);
        ASSERT_TRUE(MoodPDFExportCache::isValid(path, from, to));
    }

    std::string path;
    foundation::Date from = local(2024, 1, 1), to = local(2024, 11, 20, 23, 59, 59);
    std::unique_ptr<MoodPDFExportCache::Watcher> watcher;
};

TEST_F(MoodPDFExportCacheTest, EachChangeAsksForANewReport) {
    entry(local(2024, 5, 1, 9, 0), 5, "x");
    save();
    auto post = [](const char* name) {
        return [name] { foundation::NotificationCenter::defaultCenter()->post(name); };
    };
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"another coordinator's save (merge)",
         [&] {
             // A second coordinator on the same store file, so the save does not pass through the
             // fixture's own context.
             auto other = data::PersistentStoreCoordinator::make(model);
             foundation::Error error;
             ASSERT_TRUE(other->addPersistentStore(data::kSQLiteStoreType, storePath(), {}, &error));
             auto c = data::Context::make(data::Context::ConcurrencyType::MainQueue);
             c->setPersistentStoreCoordinator(other);
             auto r = c->insert<MoodRecord>(kMoodRecordEntityName);
             r->setDate(local(2024, 5, 2));
             r->setMoodLevel(3);
             ASSERT_TRUE(c->save(&error));
         }},
        {"the restore's notification", post("MoodBackupWasLoadedNotification")},
        {"the model's change", post(kMoodModelHasChangedNotification)},
        {"an image written", post("MVNImageSaved")},
        {"a caption edit", [&] { useCaptionWithCommaAndQuote(); }},
        {"a gradient colour",
         [] {
             foundation::UserDefaults::standard()->setObject(
                 kMoodGradientFromColorKey, foundation::Value(*graphics::archivedColor(graphics::Color(1, 0, 0))));
         }},
        {"a zone change", [] { foundation::TimeZone::setCurrent(foundation::TimeZone::named("Asia/Tokyo").value()); }},
        {"mood.pdf deleted", [&] { foundation::removeItem(path); }},
        {"mood.pdf cut short", [&] { foundation::writeFileAtomically(path, std::string("%PDF-1.5\n")); }},
        {"another period", [&] { to = to.addingTimeInterval(86400); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        storeReport();
        const auto generation = MoodPDFExportCache::generation();
        change();
        EXPECT_FALSE(MoodPDFExportCache::isValid(path, from, to));
        // Only the first entry has "save" in its name, so the generation is compared for that one
        // alone.
        if (std::string(what).find("save") != std::string::npos) {
            EXPECT_NE(MoodPDFExportCache::generation(), generation);
        }
        // Undo what a change may have left behind, so the next round starts from the same zone,
        // colour, captions and period; storeReport rewrites the file itself.
        foundation::TimeZone::setCurrent(foundation::TimeZone::named("Europe/Berlin").value());
        foundation::UserDefaults::standard()->removeObjectForKey(kMoodGradientFromColorKey);
        foundation::removeItem(applicationNewCaptionPath());
        to = local(2024, 11, 20, 23, 59, 59);
    }
    // Unchanged: the report stands.
    storeReport();
    EXPECT_TRUE(MoodPDFExportCache::isValid(path, from, to));
    // A save counts as a change for a build running meanwhile.
    const auto generation = MoodPDFExportCache::generation();
    entry(local(2024, 5, 3, 9, 0), 5);
    save();
    EXPECT_NE(MoodPDFExportCache::generation(), generation);
}

}  // namespace
