/*
 * Tests a record store kept as plist files in a folder, where several owners opening the same
 * folder play several homes. The store answers through closures, so the helpers block on a promise
 * until the reply is in; this works only because replies do not need the main run loop, which
 * stands still meanwhile. In the watching test, a file saved by one owner comes to another as a
 * remote notification, and there the loop is run. A separate test covers the device identifier
 * kept in each data root.
 */
#include "platform/services/CloudRecords.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "tests/support/TempDataRoot.h"

namespace {

using services::CloudRecord;
using services::FolderCloudRecords;

class CloudRecordsTest : public testing::Test {
protected:
    std::shared_ptr<FolderCloudRecords> open(const std::string& owner) {
        return std::make_shared<FolderCloudRecords>(folder, owner);
    }
    // Returns no value on success, so a false result in the tests means the record was saved. The
    // closure refers to the local promise, which stays alive because get blocks until the reply
    // has set it.
    static std::optional<foundation::Error> save(FolderCloudRecords& db, CloudRecord record) {
        std::promise<std::optional<foundation::Error>> done;
        db.saveRecord(std::move(record), [&](auto, auto error) { done.set_value(error); });
        return done.get_future().get();
    }
    // Hands back both sides of the reply, so a caller can check for a missing record or look at
    // the error's code.
    static std::pair<std::optional<CloudRecord>, std::optional<foundation::Error>> fetch(FolderCloudRecords& db,
                                                                                         const std::string& name) {
        std::promise<std::pair<std::optional<CloudRecord>, std::optional<foundation::Error>>> done;
        db.fetchRecord(name, [&](auto record, auto error) { done.set_value({record, error}); });
        return done.get_future().get();
    }
    static CloudRecord ping(const std::string& name) {
        return {"MoodSync", name, foundation::Dictionary{{"Device", "DEV-1"}}, {}};
    }

    // Has to come before folder, which is initialised from its path; members are set up in the
    // order they are declared.
    testsupport::TempDataRoot root;
    std::string folder = root.path() + "/container";
};

TEST_F(CloudRecordsTest, RecordsAreSavedFetchedQueriedInPagesAndDeleted) {
    auto db = open("OWNER-A");
    EXPECT_FALSE(save(*db, ping("AAAA-0001")));
    EXPECT_TRUE(std::filesystem::exists(folder + "/CloudRecords/MoodSync/AAAA-0001.plist"));
    auto [record, error] = fetch(*db, "AAAA-0001");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->fields.get("Device").stringValue(), "DEV-1");
    EXPECT_EQ(fetch(*db, "NONE-1").second->code, services::kCloudRecordsUnknownItemError);

    // Adds 149 records, P-1001 to P-1149, which with AAAA-0001 makes the 150 expected below.
    for (int i = 1; i < 150; ++i) ASSERT_FALSE(save(*db, ping("P-" + std::to_string(1000 + i))));
    std::set<std::string> seen;
    std::optional<services::CloudQueryCursor> cursor;
    int pages = 0;
    do {
        std::promise<std::optional<services::CloudQueryCursor>> done;
        // The record closure has run for the whole page before the completion does, so the names
        // are in the set when get returns. An empty next cursor ends the loop.
        db->performQuery("MoodSync", cursor, [&](const CloudRecord& r) { seen.insert(r.recordName); },
                         [&](auto next, auto) { done.set_value(next); });
        cursor = done.get_future().get();
        ++pages;
    } while (cursor);
    EXPECT_EQ(pages, 2);
    EXPECT_EQ(seen.size(), 150u);

    std::promise<std::optional<foundation::Error>> removed;
    db->deleteRecord("AAAA-0001", [&](auto e) { removed.set_value(e); });
    EXPECT_FALSE(removed.get_future().get());
    EXPECT_TRUE(fetch(*db, "AAAA-0001").second);
}

TEST_F(CloudRecordsTest, OutsideFilesAndNamesThatAreNotRecordsAreRefusedOrIgnored) {
    auto db = open("OWNER-A");
    // Names that could leave the folder, odd types and fields of other kinds are refused at save.
    for (const auto& bad : {CloudRecord{"MoodSync", "../evil", {}, {}}, CloudRecord{"Mood/Sync", "A-1", {}, {}},
                            CloudRecord{"subscriptions", "A-1", {}, {}},
                            CloudRecord{"MoodSync", "A-2", foundation::Dictionary{{"Nested", foundation::Dictionary{}}}, {}}})
        EXPECT_EQ(save(*db, bad)->code, services::kCloudRecordsInvalidArgumentsError) << bad.recordName;
    // Fetching refuses such a name too, so the check does not rest on saving alone.
    EXPECT_TRUE(fetch(*db, "../evil").second);

    const std::string dir = folder + "/CloudRecords/MoodSync";
    // Made by hand, since each save so far was refused and the files below need the folder.
    std::filesystem::create_directories(dir);
    // Damaged, too large, binary, posing as another name, and a link: none is a record.
    std::ofstream(dir + "/BAD-1.plist") << "<plist><dict><key>recordType</key>";
    // One byte over the limit, the smallest size that must be refused.
    std::ofstream(dir + "/BIG-1.plist") << std::string(services::kCloudRecordMaxFileSize + 1, ' ');
    ASSERT_FALSE(save(*db, ping("REAL-1")));
    // A sound record under the wrong file name: its content still says REAL-1, so asking for
    // POSE-1 must not return it. The link below leads to the same sound file and is refused for
    // being a link.
    std::filesystem::copy_file(dir + "/REAL-1.plist", dir + "/POSE-1.plist");
    std::filesystem::create_symlink(dir + "/REAL-1.plist", dir + "/LINK-1.plist");
    for (const char* name : {"BAD-1", "BIG-1", "POSE-1", "LINK-1"}) EXPECT_FALSE(fetch(*db, name).first) << name;
    std::promise<int> counted;
    int n = 0;
    db->performQuery("MoodSync", std::nullopt, [&](const CloudRecord&) { ++n; }, [&](auto, auto) { counted.set_value(n); });
    // Only REAL-1 counts, so a query skips the bad files and still completes without them.
    EXPECT_EQ(counted.get_future().get(), 1);
}

TEST_F(CloudRecordsTest, SubscriptionsBelongToTheHomeThatSavedThem) {
    auto a = open("OWNER-A");
    auto b = open("OWNER-B");
    services::CloudQuerySubscription s;
    s.subscriptionID = "SUB-1";
    s.recordType = "MoodSync";
    std::promise<std::size_t> saved;
    a->modifySubscriptions({s}, {}, [&](auto list, auto, auto) { saved.set_value(list.size()); });
    EXPECT_EQ(saved.get_future().get(), 1u);
    auto list = [](FolderCloudRecords& db) {
        std::promise<std::vector<services::CloudQuerySubscription>> done;
        db.fetchAllSubscriptions([&](auto subscriptions, auto) { done.set_value(subscriptions); });
        return done.get_future().get();
    };
    ASSERT_EQ(list(*a).size(), 1u);
    // The options were not set above, so 3 is what an untouched subscription comes back with.
    EXPECT_EQ(list(*a)[0].options, 3);
    EXPECT_TRUE(list(*b).empty());
    std::promise<void> deleted;
    // Owner B names A's subscription here. The request gets its reply, but A's list still holds
    // one entry afterwards.
    b->modifySubscriptions({}, {"SUB-1"}, [&](auto, auto, auto) { deleted.set_value(); });
    deleted.get_future().get();
    EXPECT_EQ(list(*a).size(), 1u);
}

TEST_F(CloudRecordsTest, ARecordFileArrivingOfASubscribedTypeBecomesARemoteNotification) {
    // The run loop and the application are shared by the whole process, so anything left by an
    // earlier test is dropped first.
    foundation::RunLoop::reset();
    ui::Application::resetShared();
    auto& application = ui::Application::shared();
    application.registerForRemoteNotifications();
    struct Delegate : ui::ApplicationDelegate {
        std::vector<std::string> names;
        void didReceiveRemoteNotification(ui::Application&, const foundation::Dictionary& info,
                                          std::function<void(ui::BackgroundFetchResult)> completion) override {
            // A notice without the ck dictionary is passed over, while one without a record name
            // adds an empty string, which would break the comparison at the end.
            if (const auto* ck = info.get("ck").asDictionary()) names.push_back(ck->get("rid").stringValue().value_or(""));
            completion(ui::BackgroundFetchResult::NewData);
        }
    };
    auto delegate = std::make_shared<Delegate>();
    application.setDelegate(delegate);
    auto watcher = open("OWNER-A");
    auto writer = open("OWNER-B");
    services::CloudQuerySubscription s;
    s.subscriptionID = "SUB-1";
    s.recordType = "MoodSync";
    std::promise<void> subscribed;
    watcher->modifySubscriptions({s}, {}, [&](auto, auto, auto) { subscribed.set_value(); });
    // Waits until the subscription is stored before watching starts, so the first record cannot
    // arrive ahead of it.
    subscribed.get_future().get();
    watcher->startWatching();
    ASSERT_FALSE(save(*writer, ping("FROM-B-1")));
    // No subscription covers this type, so it must not add a name to the delegate's list.
    ASSERT_FALSE(save(*writer, CloudRecord{"Other", "OTHER-1", {}, {}}));
    EXPECT_TRUE(foundation::RunLoop::runUntil([&] { return !delegate->names.empty(); }, 10));
    // The condition is never true, so the loop runs for the full time and a wrong or repeated
    // notice gets its chance to show.
    foundation::RunLoop::runUntil([] { return false; }, 0.3);
    watcher->stopWatching();
    EXPECT_EQ(delegate->names, std::vector<std::string>{"FROM-B-1"});
    ui::Application::resetShared();
}

TEST(DeviceIdentifierTest, OnePerDataRootKeptAcrossAsksAndAnotherInAnotherHome) {
    std::string first;
    {
        // Scoped so that this data root is gone before the second one takes its place.
        testsupport::TempDataRoot root;
        foundation::ensureDataRoot();
        first = ui::Device::current().identifierForVendor();
        // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
        EXPECT_EQ(first.size(), 36u);
        EXPECT_EQ(ui::Device::current().identifierForVendor(), first);
        EXPECT_TRUE(std::filesystem::exists(foundation::libraryDirectoryPath() + "/identifierForVendor"));
        // A damaged file gives way to a fresh identifier.
        std::ofstream(foundation::libraryDirectoryPath() + "/identifierForVendor") << "not a uuid";
        // Asked in the same process, so an identifier merely held in memory would come back as the
        // first one and fail here.
        const auto fresh = ui::Device::current().identifierForVendor();
        EXPECT_NE(fresh, first);
        EXPECT_EQ(fresh.size(), 36u);
    }
    testsupport::TempDataRoot other;
    foundation::ensureDataRoot();
    EXPECT_NE(ui::Device::current().identifierForVendor(), first);
}

}  // namespace
