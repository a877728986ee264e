/*
 * Drives the diary's watch link with good and bad messages, then checks the reply and the records
 * and tags left in the diary's object context. WatchLinkTest goes over the socket in the data
 * root, through a peer tool in its own process or a raw client that can send broken bytes.
 * WatchHelperFakeTest puts an in-process session in place before launch, to look at message
 * content and failed saves alone. The diary must be launched before a test uses the delegate or
 * the helper's session. Answers are made on the main queue, so the waits pump the run loop.
 */
#include "app/recording/MoodWatchHelper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/core/MoodAppDelegate.h"
#include "app/core/MoodTutorialViewController.h"
#include "app/core/model/MoodDescription.h"
#include "app/core/model/MoodModel.h"
#include "app/core/model/MoodRecord.h"
#include "app/core/model/MoodTag.h"
#include "app/core/support/MoodUserDefaultsOperator.h"
#include "app/recording/LocationHelper.h"
#include "app/recording/MoodLevelsFile.h"
#include "app/recording/MoodRecordState.h"
#include "platform/data/FetchRequest.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/shell/HeadlessDriver.h"
#include "tests/support/HeadlessDiaryTest.h"
#include "tests/support/TempDataRoot.h"
#include "tests/support/WatchPeerProcess.h"
#include "tests/support/WatchRawClient.h"

using foundation::Dictionary;
using foundation::Value;

namespace {

// The diary launched headless; the watch link activates over the data root's socket.
class WatchLinkTest : public HeadlessDiaryTest {
protected:
    // Hides the base launch to add a check that the link came up. A failed ASSERT leaves only this
    // function, so the calling test goes on after it.
    void launch() {
        HeadlessDiaryTest::launch();
        auto session = MoodWatchHelper::sharedHelper()->session();
        ASSERT_TRUE(session);
        ASSERT_EQ(session->activationState(), services::WatchActivationState::Activated);
    }
    // An entry with this note, saved, its tags made as the record editor makes them.
    void addEntry(const std::string& note, int64_t level = 5) {
        auto context = delegate->managedObjectContext();
        auto record = context->insert<MoodRecord>(kMoodRecordEntityName);
        auto description = context->insert<MoodDescription>(kMoodDescriptionEntityName);
        record->setMoodDescription(description);
        record->setMoodLevel(level);
        record->setDate(foundation::Date::now());
        description->setComment(note);
        // The tags are read out of the note itself: "#work #home" puts two tags on the entry
        // without the caller listing them.
        MoodRecordState::applyTagsOfNote(*record, note);
        delegate->saveContext();
    }
    std::vector<std::shared_ptr<MoodRecord>> records() {
        foundation::Error error;
        data::FetchRequest request(kMoodRecordEntityName);
        // Oldest first, so records().back() is the entry made last; the tests count on this after
        // a saveMood.
        request.sortDescriptors = {{"date", true}};
        return moodObjectsOfClass<MoodRecord>(delegate->managedObjectContext()->executeFetchRequest(request, &error));
    }
    std::vector<std::shared_ptr<MoodTag>> tags() {
        foundation::Error error;
        return moodObjectsOfClass<MoodTag>(
            delegate->managedObjectContext()->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error));
    }
    // Reads the last line of the tool's output, so anything printed before it is ignored. Text
    // that does not parse, or is not a dictionary, gives an empty dictionary, and the caller's
    // comparison fails instead of the program.
    static Dictionary lastJson(const std::string& output) {
        std::string line = output;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        // With "log\n{}" the last newline is at 3 and the line starts at 4; with no newline at all
        // the whole text is the line.
        line = line.substr(line.rfind('\n') == std::string::npos ? 0 : line.rfind('\n') + 1);
        auto value = foundation::jsonObjectWithData(line);
        return value && value->asDictionary() ? *value->asDictionary() : Dictionary{};
    }
    // A set, because the order of the tags is not part of what is checked. The list must be an
    // array of strings: both are dereferenced without a test.
    static std::set<std::string> names(const Value& list) {
        std::set<std::string> out;
        for (const auto& v : *list.asArray()) out.insert(*v.asString());
        return out;
    }
};

}  // namespace

TEST_F(WatchLinkTest, TheWatchRequestsAndSavesAMoodFromAnotherProcess) {
    launch();
    addEntry("#work #home");

    auto first = testsupport::runWatchPeer(root.path(), {"request"});
    ASSERT_EQ(first.status, 0) << first.output;
    auto response = lastJson(first.output);
    EXPECT_EQ(response.get("command"), Value("response"));
    ASSERT_TRUE(response.get("moods").asArray());
    EXPECT_EQ(*response.get("moods").asArray(), moodLevelsArrayInUse());
    EXPECT_EQ(response.get("moods").asArray()->size(), 10u);
    EXPECT_EQ(names(response.get("tags")), (std::set<std::string>{"work", "home"}));
    EXPECT_EQ(response.get("skipDictation"), Value(false));
    EXPECT_EQ(response.get("skipHashtags"), Value(false));

    // One message with several things to sort out: a hashtag with a value and unit, a newline
    // written as backslash and n that has to arrive as a real one, and four listed names of which
    // only "work" is a tag the diary has.
    auto saved = testsupport::runWatchPeer(
        root.path(), {"saveMood", "--level", "7", "--text", "#run:5km up\\nhill", "--tag", "work", "--tag", "nosuch",
                      "--tag", "*", "--tag", "a b"});
    ASSERT_EQ(saved.status, 0) << saved.output;
    EXPECT_EQ(lastJson(saved.output), (Dictionary{{"result", Value("OK")}}));
    // The reply came after the save: the store holds the entry now, without pumping any further.
    foundation::Error error;
    data::FetchRequest stored(kMoodRecordEntityName);
    // Counts only what has reached the store. With pending changes included, an entry inserted but
    // not yet saved would pass as well.
    stored.includesPendingChanges = false;
    ASSERT_EQ(delegate->managedObjectContext()->executeFetchRequest(stored, &error).size(), 2u);
    auto entry = records().back();
    EXPECT_EQ(entry->moodLevel(), 7);
    // The text stays as sent and the one known name is added behind it as a hashtag; the three
    // dropped names leave nothing.
    EXPECT_EQ(entry->moodDescription()->comment(), std::optional<std::string>("#run:5km up\nhill #work"));
    // No place has been found for the entry, which reads as -1.
    EXPECT_EQ(entry->moodDescription()->latitude(), -1);
    EXPECT_FALSE(entry->moodDescription()->wasEdited());
    std::set<std::string> entryTags;
    for (auto& tag : entry->moodTags()) {
        entryTags.insert(tag->tagName().value_or(""));
        if (tag->tagName() == std::optional<std::string>("run")) {
            // From "#run:5km" the tag takes the name and the unit; the 5 is in neither.
            EXPECT_EQ(tag->tagUnit(), std::optional<std::string>("km"));
        }
    }
    EXPECT_EQ(entryTags, (std::set<std::string>{"run", "work"}));
    // The three are work and home from the first entry and run from the text.
    EXPECT_EQ(tags().size(), 3u) << "unknown names make no tag";

    auto second = testsupport::runWatchPeer(root.path(), {"request"});
    ASSERT_EQ(second.status, 0);
    // The tag made by the saved text is offered to the next peer that asks, so the list is made
    // afresh and not kept from the first request.
    EXPECT_TRUE(names(lastJson(second.output).get("tags")).count("run"));
}

TEST_F(WatchLinkTest, BadMessagesChangeNothing) {
    launch();
    addEntry("#work");
    // Taken once, before the cases, and compared after each of them, so a case that leaves
    // something behind fails under its own name.
    const std::size_t recordCount = records().size(), tagCount = tags().size();
    // Has the id and body that a frame needs, so it is the XML encoding that must be turned down,
    // at the transport, before the empty body is looked at.
    const std::string xml = *foundation::xmlStringFromPropertyList(
        Value(Dictionary{{"id", Value(int64_t(1))}, {"wantsReply", Value(true)}, {"body", Value(Dictionary{})}}));
    // Takes loose values so that a case can put the wrong type in any field. A text that is not
    // given is left out of the body altogether, which is different from a text of the wrong type.
    auto save = [](Value level, Value tags, std::optional<Value> text = std::nullopt) {
        Dictionary body{{"command", Value("saveMood")}, {"level", std::move(level)}, {"tags", std::move(tags)}};
        if (text) body.set("text", *text);
        return body;
    };
    const foundation::Array one{Value("work")};
    // One name over the limit of 64. They are all the same name and could make only one tag, so it
    // is the length of the list that counts, not the distinct names.
    foundation::Array many(65, Value("work"));
    std::string hashtags;  // the finding's message: every hashtag of the text would have made a tag
    for (int i = 0; i < 8000; ++i) hashtags += "#t" + std::to_string(i) + " ";
    struct Case {
        const char* name;
        std::function<void(testsupport::WatchRawClient&)> send;
        // Closed means an error frame and then the end of the connection. TransportError is an
        // error frame with "error" at its top level. Refused is an ordinary reply to the message,
        // with the error inside its body.
        enum { Closed, TransportError, Refused } answer;
    };
    // The id 3 is the one the reply must name in "replyTo". The body is captured by copy because
    // the sender runs later, in the loop.
    auto message = [](Dictionary body) {
        return [body](testsupport::WatchRawClient& c) { c.sendMessage(3, body); };
    };
    // The cases go from the outside in: framing, property list, fields of the message, then their
    // values. A frame opens with four length bytes, highest first: "oversized" announces 1048576
    // bytes, and "cut short" announces 64 but sends five. The explicit count of 4 is needed
    // because a string made from the bare literal would stop at its first zero byte.
    const Case cases[] = {
        {"oversized", [](auto& c) { c.sendRaw(std::string("\x00\x10\x00\x00", 4)); }, Case::Closed},
        {"cut short", [](auto& c) { c.sendRaw(std::string("\x00\x00\x00\x40", 4) + "short"); }, Case::Closed},
        {"not a plist", [](auto& c) { c.sendPayload("{\"id\": 1}"); }, Case::TransportError},
        {"xml", [&](auto& c) { c.sendPayload(xml); }, Case::TransportError},
        {"array root",
         [](auto& c) {
             // Encoded in the binary format, so that the root being an array is what is wrong with
             // it.
             auto bytes = *foundation::dataFromPropertyList(Value(foundation::Array{}), foundation::PropertyListFormat::Binary);
             c.sendPayload(std::string(bytes.begin(), bytes.end()));
         },
         Case::TransportError},
        {"no id", [](auto& c) { c.sendFrame({{"wantsReply", Value(true)}, {"body", Value(Dictionary{{"command", Value("request")}})}}); },
         Case::TransportError},
        {"no command", message({{"level", Value(int64_t(7))}}), Case::Refused},
        {"unknown command", message({{"command", Value("deleteAll")}}), Case::Refused},
        {"level 0", message(save(Value(int64_t(0)), Value(one))), Case::Refused},
        {"level 11", message(save(Value(int64_t(11)), Value(one))), Case::Refused},
        {"level \"7\"", message(save(Value("7"), Value(one))), Case::Refused},
        {"level 7.5", message(save(Value(7.5), Value(one))), Case::Refused},
        {"level true", message(save(Value(true), Value(one))), Case::Refused},
        {"no tags", message({{"command", Value("saveMood")}, {"level", Value(int64_t(7))}}), Case::Refused},
        {"tags not a list", message(save(Value(int64_t(7)), Value("work"))), Case::Refused},
        {"a tag that is a number", message(save(Value(int64_t(7)), Value(foundation::Array{Value(int64_t(1))}))), Case::Refused},
        {"65 names", message(save(Value(int64_t(7)), Value(many))), Case::Refused},
        {"8000 tags in the text", message(save(Value(int64_t(7)), Value(foundation::Array{}), Value(hashtags))), Case::Refused},
        {"text not text", message(save(Value(int64_t(7)), Value(one), Value(int64_t(5)))), Case::Refused},
    };
    const std::string socket = services::watchSocketPath(root.path());
    auto session = MoodWatchHelper::sharedHelper()->session();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Held in an optional so that the connection can be ended in the middle of the loop body,
        // by reset().
        std::optional<testsupport::WatchRawClient> client(std::in_place, socket);
        // Sending waits until the session has taken this peer; the wait for the peer to go,
        // further down, would otherwise pass before it had even come.
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return session->isReachable(); }, 10));
        c.send(*client);
        // No answer is awaited for a frame that is still incomplete. It ends when the client hangs
        // up below, and what matters is that the session lets go of the peer and changes nothing.
        if (std::string(c.name) != "cut short") {
            // Pumps the main queue until the answer is there to read, since a refusal is made on
            // that queue.
            ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return client->readable(); }, 10));
            bool closed = false;
            auto frame = client->receive(10, &closed);
            if (c.answer == Case::Refused) {
                ASSERT_TRUE(frame);
                EXPECT_EQ(frame->get("replyTo"), Value(int64_t(3)));
                EXPECT_EQ(frame->get("body")["result"], Value("error"));
                // The reason is only required to be a string; its wording is left free.
                EXPECT_TRUE(frame->get("body")["error"].asString());
            } else {
                ASSERT_TRUE(frame);
                EXPECT_TRUE(frame->get("error").asString());
                if (c.answer == Case::Closed) {
                    EXPECT_TRUE(client->closedByPeer());
                }
            }
        }
        // There is room for one peer at a time, so the next case must not connect before the
        // session has seen this one leave, or it would be turned away as busy.
        client.reset();
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !session->isReachable(); }, 10));
        // Lets work that the message may have queued run before counting, so that a late save is
        // caught too.
        driver->runUntilIdle();
        EXPECT_EQ(records().size(), recordCount);
        EXPECT_EQ(tags().size(), tagCount);
    }

    // Names that cannot be tags are dropped from an entry that is otherwise fine: no tag, nothing in the note.
    auto saved = testsupport::runWatchPeer(root.path(), {"saveMood", "--level", "3", "--text", "x", "--tag", "*", "--tag", "a b"});
    ASSERT_EQ(saved.status, 0);
    EXPECT_EQ(records().back()->moodDescription()->comment(), std::optional<std::string>("x"));
    EXPECT_TRUE(records().back()->moodTags().empty());
    EXPECT_EQ(tags().size(), tagCount);
}

TEST_F(WatchLinkTest, ASecondPeerIsBusyAndErrorRepliesFailTheTool) {
    launch();
    // Staying connected is enough to hold the one slot; this client sends nothing.
    testsupport::WatchRawClient first(services::watchSocketPath(root.path()));
    auto session = MoodWatchHelper::sharedHelper()->session();
    // Without this wait the tool could connect first and get the slot itself.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return session->isReachable(); }, 10));
    auto busy = testsupport::runWatchPeer(root.path(), {"request"});
    // Being turned away has its own exit status, 3, apart from the 1 of a message that was
    // answered with an error.
    EXPECT_EQ(busy.status, 3);
    EXPECT_NE(busy.output.find("busy"), std::string::npos);
}

// A peer that begins a frame and never ends it is closed 5 s of the process clock later, so the one slot is free
// for the watch again; a slow frame that does end in time is answered and keeps its peer.
TEST_F(WatchLinkTest, AFrameNotCompleteWithinFiveSecondsClosesThePeer) {
    launch();
    // Reading state and queue are asked of the socket session itself, so the cast also makes sure
    // that the diary runs on that one.
    auto session = std::dynamic_pointer_cast<services::LocalWatchSession>(MoodWatchHelper::sharedHelper()->session());
    ASSERT_TRUE(session);
    const std::string socket = services::watchSocketPath(root.path());

    testsupport::WatchRawClient stalled(socket);
    // Half of the four length bytes: the frame has begun, but its size is not known yet.
    ASSERT_TRUE(stalled.sendRaw(std::string("\x00\x00", 2)));
    // The clock may only be moved once the session has started on the frame, as the 5 s are
    // measured from there.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return session->isReadingFrame(); }, 10));
    driver->advance(4.9);
    session->queue()->sync([] {});  // whatever fell due on the session's queue has run
    EXPECT_TRUE(session->isReachable());
    EXPECT_FALSE(stalled.readable());
    // 4.9 s and 0.2 s make 5.1 s, so the two checks lie close on either side of the limit.
    driver->advance(0.2);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return !session->isReachable(); }, 10));
    // The peer is told why before the connection ends: an error frame comes first, then the close.
    auto error = stalled.receive(10);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->get("error").asString());
    EXPECT_TRUE(stalled.closedByPeer());

    // Connecting at once after the stalled peer also shows that its slot was given back.
    testsupport::WatchRawClient slow(socket);
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return session->isReachable(); }, 10));
    auto frame = *services::encodeWatchFrame({{"id", Value(int64_t(1))}, {"wantsReply", Value(true)},
                                              {"body", Value(Dictionary{{"command", Value("request")}})}});
    const std::string bytes(frame.begin(), frame.end());
    // Ten bytes start the frame and the remainder follows 4 s later, inside the limit.
    ASSERT_TRUE(slow.sendRaw(bytes.substr(0, 10)));
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return session->isReadingFrame(); }, 10));
    driver->advance(4);
    ASSERT_TRUE(slow.sendRaw(bytes.substr(10)));
    // The answer is made on the main queue once the session's queue has handed the message over.
    ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return slow.readable(); }, 10));
    EXPECT_FALSE(session->isReadingFrame());
    auto reply = slow.receive(10);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->get("body")["command"], Value("response"));
    // 4 s and 4 s make 8 s since the slow frame began. A deadline still running after its frame
    // was complete would close the peer here.
    driver->advance(4);  // past the first frame's deadline
    session->queue()->sync([] {});
    EXPECT_TRUE(session->isReachable());
    EXPECT_FALSE(slow.readable());
}

TEST_F(WatchLinkTest, ErrorRepliesFailTheTool) {
    launch();
    auto refused = testsupport::runWatchPeer(root.path(), {"saveMood", "--level", "11"});
    // The tool did get an answer, which it prints, but the answer is an error and so the status is
    // 1.
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(lastJson(refused.output).get("result"), Value("error"));
    EXPECT_TRUE(records().empty());
}

// In one process, over the fake session ------------------------------------------------------------------------

namespace {

// Keeps the helpers of WatchLinkTest but changes what is under the diary: messages are handed to
// the fake directly, with no socket, frames or second process. Tests call start() instead of
// launch().
class WatchHelperFakeTest : public WatchLinkTest {
protected:
    // With waitForPushes false it returns without waiting for messages to the watch, for a diary
    // that comes up without its store.
    void start(bool paired, bool waitForPushes = true) {
        fake = std::make_shared<services::FakeWatchSession>();
        fake->setPaired(paired);
        fake->setReachable(true);
        // Has to come before launch(), because the session is activated during the launch and
        // launch() checks that it was.
        services::WatchSession::setDefaultSession(fake);
        launch();
        driver->runUntilIdle();
        if (!waitForPushes) return;
        // A paired watch is sent three messages at launch; without one, a single message is waited
        // for. Waiting here keeps them from arriving in the middle of a test.
        ASSERT_TRUE(foundation::RunLoop::runUntil([&] { return fake->sentMessages().size() >= (paired ? 3u : 1u); }, 10));
    }
    // A message from the watch and its reply, the main queue pumped meanwhile.
    Dictionary ask(const Dictionary& message) {
        // The reply may be handed over on another thread than the one waiting, so it is written
        // and read under the lock.
        std::mutex mutex;
        std::optional<Dictionary> reply;
        fake->receive(message, [&](const Dictionary& r) {
            std::lock_guard<std::mutex> lock(mutex);
            reply = r;
        });
        foundation::RunLoop::runUntil([&] {
            std::lock_guard<std::mutex> lock(mutex);
            return reply.has_value();
        }, 10);
        std::lock_guard<std::mutex> lock(mutex);
        // When no reply came within 10 s this is an empty dictionary, which fails the caller's
        // comparison.
        return reply.value_or(Dictionary{});
    }
    std::shared_ptr<services::FakeWatchSession> fake;
};

}  // namespace

TEST_F(WatchHelperFakeTest, APairedWatchGetsDataAndStepsAtActivation) {
    // Set before the launch so that the steps sent at activation already carry it; the other
    // switch is left alone and goes out as false.
    MoodWatchHelper::setSkipDictation(true);
    start(true);
    EXPECT_TRUE(MoodWatchHelper::sharedHelper()->isPaired());
    auto sent = fake->sentMessages();
    // The tab bar's push, then the two of the activation.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[1].get("command"), Value("data"));
    EXPECT_EQ(sent[2], (Dictionary{{"command", Value("steps")}, {"skipDictation", Value(true)}, {"skipHashtags", Value(false)}}));
}

TEST_F(WatchHelperFakeTest, FifteenMostFrequentTagsAndNotesMadeOfTags) {
    start(false);
    EXPECT_FALSE(MoodWatchHelper::sharedHelper()->isPaired());
    // Tag tN is on N entries; the most frequent has an empty name and still takes one of the fifteen places.
    std::string notes[21];
    for (int n = 1; n <= 20; ++n)
        for (int k = 0; k < n; ++k) notes[k] += " #t" + std::to_string(n);
    for (int k = 0; k < 20; ++k) addEntry(notes[k]);
    auto context = delegate->managedObjectContext();
    auto blank = context->insert<MoodTag>(kMoodTagEntityName);
    blank->setTagName(std::string());
    // On all twenty entries the blank tag is as frequent as t20, so it is sure of a place.
    for (auto& record : records()) record->addMoodTagsObject(blank);
    delegate->saveContext();

    auto data = MoodWatchHelper::sharedHelper()->dictForWatch();
    std::set<std::string> expected;
    // From 20 down to 7 is fourteen names; with the blank tag that fills the fifteen places, and
    // t6 is the first left out. The blank one is not sent.
    for (int n = 20; n > 6; --n) expected.insert("t" + std::to_string(n));
    EXPECT_EQ(names(data.get("tags")), expected);

    EXPECT_EQ(ask({{"command", Value("saveMood")}, {"level", Value(int64_t(4))},
                   {"tags", Value(foundation::Array{Value("t1"), Value("t2")})}}),
              (Dictionary{{"result", Value("OK")}}));
    EXPECT_EQ(records().back()->moodDescription()->comment(), std::optional<std::string>("#t1 #t2")) << "no text: the tags alone";
    ask({{"command", Value("saveMood")}, {"level", Value(int64_t(4))}, {"text", Value("")},
         {"tags", Value(foundation::Array{Value("t1"), Value("t2")})}});
    // An empty text is still a text: the tags are joined to it with a space, which leaves one in
    // front. Without the text field there is nothing to join to.
    EXPECT_EQ(records().back()->moodDescription()->comment(), std::optional<std::string>(" #t1 #t2"));
    EXPECT_EQ(ask({{"command", Value("request")}}).get("command"), Value("response"));
}

TEST_F(WatchHelperFakeTest, AStoreThatIsNotAvailableRefusesTheMood) {
    ASSERT_TRUE(foundation::createDirectory(root.path() + "/Library", true));
    // Written before the launch, so that the diary finds a file it cannot open where its store
    // should be.
    ASSERT_TRUE(foundation::writeFileAtomically(root.path() + "/Library/Model.sqlite", std::string_view("not a store")));
    start(false, false);
    ASSERT_FALSE(delegate->isStoreAvailable());
    auto reply = ask({{"command", Value("saveMood")}, {"level", Value(int64_t(4))}, {"tags", Value(foundation::Array{})}});
    EXPECT_EQ(reply.get("result"), Value("error"));
    // Either there is no context at all or it has nothing waiting to be saved; both mean the
    // refused mood left no trace.
    EXPECT_FALSE(delegate->managedObjectContext() && delegate->managedObjectContext()->hasChanges());
}

TEST_F(WatchHelperFakeTest, AMoodFromTheWatchGetsItsPlaceWithAutomaticPlaceOffAndTheNextSaveStoresIt) {
    auto location = std::make_shared<services::FakeLocationService>();
    // Goes in through the launch hook, so the fake is what the diary finds when start() launches
    // it.
    beforeLaunch = [&] { services::LocationService::setCurrent(location); };
    start(false);
    ASSERT_TRUE(LocationHelper::isEnabled());
    // Turned off to show that the setting does not keep an entry from the watch from getting a
    // place.
    delegate->setIsMapAutomaticSelectLocation(false);

    // The reply is OK although no position has been delivered yet: the mood is saved first and its
    // place comes later.
    ASSERT_EQ(ask({{"command", Value("saveMood")}, {"level", Value(int64_t(6))}, {"text", Value("out")},
                   {"tags", Value(foundation::Array{})}}),
              (Dictionary{{"result", Value("OK")}}));
    auto entry = records().back();
    // The location helper holds on to the entry until a position arrives, and lets go of it once
    // the place is set.
    EXPECT_EQ(LocationHelper::sharedInstance()->record(), entry);
    driver->runUntilIdle();
    EXPECT_TRUE(location->isUpdating());
    location->deliver({60.16952, 24.93545}, 12, 3);
    driver->runUntilIdle();
    EXPECT_DOUBLE_EQ(entry->moodDescription()->latitude(), 60.16952);
    EXPECT_DOUBLE_EQ(entry->moodDescription()->longitude(), 24.93545);
    EXPECT_FALSE(LocationHelper::sharedInstance()->record()) << "the attempt settled";

    // The file still holds no place until the main context saves again.
    const auto storedLatitude = [&] {
        // A context of its own reads what the store holds, without the main context's unsaved
        // place. A missing entry gives 0.0, which is neither of the two values expected below, so
        // it cannot pass for either.
        auto reader = data::Context::make();
        reader->setPersistentStoreCoordinator(delegate->persistentStoreCoordinator());
        foundation::Error error;
        auto stored = std::dynamic_pointer_cast<MoodRecord>(reader->existingObjectWithID(entry->objectID(), &error));
        return stored && stored->moodDescription() ? stored->moodDescription()->latitude() : 0.0;
    };
    EXPECT_EQ(storedLatitude(), -1);
    delegate->saveContext();
    EXPECT_DOUBLE_EQ(storedLatitude(), 60.16952);
}

TEST_F(WatchHelperFakeTest, TheTextsTagsCountAgainstTheSameLimitAsTheList) {
    start(false);
    addEntry("#work");
    std::string text;
    // t0 to t62, which with the listed "work" comes to exactly 64.
    for (int i = 0; i < 63; ++i) text += "#t" + std::to_string(i) + " ";
    auto save = [&](const std::string& note) {
        return ask({{"command", Value("saveMood")}, {"level", Value(int64_t(5))}, {"text", Value(note)},
                    {"tags", Value(foundation::Array{Value("work")})}});
    };
    // One more hashtag makes 64 in the text and one in the list, 65 together. Neither part is over
    // the limit alone, so this is refused only if they are added up.
    EXPECT_EQ(save(text + "#t63").get("result"), Value("error"));
    EXPECT_EQ(tags().size(), 1u);
    EXPECT_EQ(save(text), (Dictionary{{"result", Value("OK")}}));  // 63 and the one sent
    EXPECT_EQ(records().back()->moodTags().size(), 64u);
}

// A save that fails takes back everything the message changed: the new objects and the respelling of a tag
// the text names in another case, so the next save of the diary writes none of it.
TEST_F(WatchHelperFakeTest, AFailedSaveLeavesNothingForTheNextSave) {
    start(false);
    addEntry("#Work");
    auto context = delegate->managedObjectContext();
    // Another context gives the tag a unit and saves; the main context has not taken that in, so its write
    // of the tag is stale and the save fails.
    auto other = data::Context::make();
    other->setPersistentStoreCoordinator(delegate->persistentStoreCoordinator());
    std::optional<data::SaveInfo> saved;
    // Registered before the save, and for that context alone, to keep what its save changed; the
    // main context is given it further down.
    auto observer = foundation::NotificationCenter::defaultCenter()->addObserver(
        data::kContextDidSaveNotification, other.get(),
        [&](const foundation::Notification& n) { saved = data::Context::saveInfoFromNotification(n); });
    foundation::Error error;
    auto theirs = moodObjectsOfClass<MoodTag>(other->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error));
    ASSERT_EQ(theirs.size(), 1u);
    theirs.front()->setTagUnit(std::string("h"));
    ASSERT_TRUE(other->save(&error));
    ASSERT_TRUE(saved);

    // Touches the stored tag "Work" in two other spellings and names a new one, gym, so a failed
    // save has both a change and new objects to take back.
    const auto reply = ask({{"command", Value("saveMood")}, {"level", Value(int64_t(6))}, {"text", Value("#work:3 #gym")},
                            {"tags", Value(foundation::Array{Value("WORK")})}});
    EXPECT_EQ(reply.get("result"), Value("error"));
    // The helper must clear the context before it replies; anything left would go out with the
    // diary's next save.
    EXPECT_FALSE(context->hasChanges());

    // The main context catches up (as a sync merge does) and saves: the store keeps what it had.
    context->mergeChangesFromContextDidSave(*saved);
    delegate->saveContext();
    auto reader = data::Context::make();
    reader->setPersistentStoreCoordinator(delegate->persistentStoreCoordinator());
    auto stored = moodObjectsOfClass<MoodTag>(reader->executeFetchRequest(data::FetchRequest(kMoodTagEntityName), &error));
    // One tag means that gym was not stored; the name, unit and frequency below show that Work
    // kept its spelling, the other context's unit and its single entry.
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.front()->tagName(), std::optional<std::string>("Work"));
    EXPECT_EQ(stored.front()->tagUnit(), std::optional<std::string>("h"));
    EXPECT_EQ(stored.front()->frequency(), 1);
    EXPECT_EQ(reader->countForFetchRequest(data::FetchRequest(kMoodRecordEntityName), &error), 1u);

    // The same mood once the diary is in step is stored whole.
    EXPECT_EQ(ask({{"command", Value("saveMood")}, {"level", Value(int64_t(6))}, {"text", Value("#work:3 #gym")},
                   {"tags", Value(foundation::Array{Value("WORK")})}}),
              (Dictionary{{"result", Value("OK")}}));
    // The listed name is added in the spelling the watch sent, even though the text already has
    // the same tag in lower case.
    EXPECT_EQ(records().back()->moodDescription()->comment(), std::optional<std::string>("#work:3 #gym #WORK"));
}
