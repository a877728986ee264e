/*
 * Drives the file-backed keychain against a temporary data root, and its in-memory fake beside it.
 * The tests write through the public calls and then look underneath, at mode bits, raw file text
 * and parsed property list items, so they pin the stored form as well as the answers. Several put
 * damaged text, a symbolic link, a FIFO or a socket where the file belongs and expect an error
 * with the path left as it was. Others follow secrets through salted records, from storing to
 * checking to rehashing at a higher count, and a damaged file through being set aside.
 */
#include "platform/services/Keychain.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PropertyList.h"
#include "tests/support/TempDataRoot.h"

using namespace services;

namespace {

// Follows symbolic links, since it uses stat, and masks off the file type bits so that the result
// compares directly with values such as 0600. If stat fails the expectation is recorded and the
// zeroed struct yields 0.
mode_t modeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// An unreadable or missing file gives an empty string, so a caller that expects real text still
// fails.
std::string fileText(const std::string& path) { return foundation::stringWithContentsOfFile(path).value_or(""); }

// Every item's value as it lies in the file.
std::vector<std::string> storedValues(const std::string& path) {
    // An item whose value is not data adds an empty string, which keeps the count and positions in
    // step with the file. A file that cannot be parsed gives an empty list.
    std::vector<std::string> values;
    for (const foundation::Value& item : foundation::propertyListArrayFromFile(path).value_or(foundation::Array{})) {
        const foundation::Bytes* value = item["value"].asData();
        values.push_back(value ? std::string(value->begin(), value->end()) : "");
    }
    return values;
}

// Each test gets a fresh root and keychain. The root is declared first, so it is in place when the
// keychain is constructed and outlives it.
class KeychainTest : public ::testing::Test {
protected:
    testsupport::TempDataRoot root;
    FileKeychain keychain;  // under the temporary data root
};

}  // namespace

// The folder needs the owner's execute bit to be entered, hence 0700 for it against 0600 for the
// file.
TEST_F(KeychainTest, FileAndFolderAreKeptPrivate) {
    ASSERT_TRUE(keychain.store({"Service", "Account", "Label", "value"}));
    EXPECT_EQ(keychain.path(), root.path() + "/Library/Keychains/keychain.plist");
    EXPECT_EQ(modeOf(keychain.path()), 0600u);
    EXPECT_EQ(modeOf(foundation::deletingLastPathComponent(keychain.path())), 0700u);
    ASSERT_TRUE(keychain.store({"Service", "Other", "Label", "value"}));  // rewriting keeps the mode
    EXPECT_EQ(modeOf(keychain.path()), 0600u);
}

TEST_F(KeychainTest, StoreReplacesReadAndRemoveWorkPerServiceAndAccount) {
    foundation::Error error;
    EXPECT_FALSE(keychain.read("S", "A", &error));
    EXPECT_EQ(error.code, KeychainItemNotFound);
    // The result is an optional bool: comparing with false demands a definite "not there", which
    // an empty optional, meaning "could not tell", would not satisfy.
    EXPECT_EQ(keychain.exists("S", "A"), false);

    ASSERT_TRUE(keychain.store({"S", "A", "L", "first"}));
    ASSERT_TRUE(keychain.store({"S", "B", "L", "other"}));
    // Same service and account as the first item but another label: the label is no part of the
    // key, so this replaces the item instead of adding a third.
    ASSERT_TRUE(keychain.store({"S", "A", "L2", "second"}));
    EXPECT_EQ(keychain.read("S", "A"), "second");
    EXPECT_EQ(keychain.read("S", "B"), "other");
    // A second keychain over the same file sees one item per service and account.
    FileKeychain reopened(keychain.path());
    EXPECT_EQ(reopened.read("S", "A"), "second");
    // Replacement happens in place: "second" was written last yet stands first, where "first" had
    // been.
    EXPECT_EQ(storedValues(keychain.path()), (std::vector<std::string>{"second", "other"}));

    EXPECT_TRUE(keychain.remove("S", "A"));
    EXPECT_EQ(keychain.exists("S", "A"), false);
    EXPECT_EQ(keychain.read("S", "B"), "other");
    EXPECT_TRUE(keychain.remove("S", "A"));        // a missing item is no error
    EXPECT_TRUE(keychain.remove("Never", "Seen"));  // nor is a missing file

    // An empty service is refused before anything is stored, with a code of its own that differs
    // from the read and write failures.
    EXPECT_FALSE(keychain.store({"", "A", "L", "v"}, &error));
    EXPECT_EQ(error.code, KeychainInvalidItem);
}

// One secret is stored under two accounts, so that the two records can be compared with each other
// as well as with the clear text.
TEST_F(KeychainTest, SecretsAreKeptAsSaltedHashesOnly) {
    const std::string secret = "correct horse 8472";
    ASSERT_TRUE(keychain.storeSecret("S", "Code", "L", secret));
    ASSERT_TRUE(keychain.storeSecret("S", "Copy", "L", secret));

    std::vector<std::string> values = storedValues(keychain.path());
    ASSERT_EQ(values.size(), 2u);
    // The decoded values are searched here because an XML property list writes data as base64,
    // where a search of the raw text would miss a clear secret.
    for (const std::string& value : values) {
        EXPECT_EQ(value.find("horse"), std::string::npos);
        // Searching backwards from position 0 can match just at the start, so this is a "begins
        // with" test.
        EXPECT_EQ(value.rfind("pbkdf2-sha256$", 0), 0u);
    }
    // Searches the raw text too, which covers whatever lies outside the value fields.
    EXPECT_EQ(fileText(keychain.path()).find("horse"), std::string::npos);
    std::optional<std::string> first = keychain.read("S", "Code");
    std::optional<std::string> second = keychain.read("S", "Copy");
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->find(secret), std::string::npos);
    // Equal secrets must not give equal records, or a reader of the file could tell that two
    // accounts share a code.
    EXPECT_NE(*first, *second);  // the salt differs

    EXPECT_TRUE(keychain.verifySecret("S", "Code", secret));
    // One digit off, an empty secret and an unknown account all end in a plain false.
    EXPECT_FALSE(keychain.verifySecret("S", "Code", "correct horse 8473"));
    EXPECT_FALSE(keychain.verifySecret("S", "Code", ""));
    EXPECT_FALSE(keychain.verifySecret("S", "Missing", secret));
}

// A stored item that does not parse as a hash record must fail as corrupt, not as a wrong code, so
// that callers can tell the two apart.
TEST_F(KeychainTest, ItemsThatHoldNoHashOfOursNeverVerify) {
    foundation::Error error;
    // The first record is the very text tried below, so a fallback to comparing clear text would
    // show up as a success. The others have an iteration count of 0, a count of 999999999, and a
    // salt that starts with the non-hex digits "zz".
    for (const std::string& record : {std::string("1234"), std::string("pbkdf2-sha256$0$00112233445566778899$00"),
                                     std::string("pbkdf2-sha256$999999999$0011223344556677$") + std::string(64, 'a'),
                                     std::string("pbkdf2-sha256$10$zz11223344556677$") + std::string(64, 'a')}) {
        ASSERT_TRUE(keychain.store({"S", "Code", "L", record}));
        EXPECT_FALSE(keychain.verifySecret("S", "Code", "1234", &error)) << record;
        EXPECT_EQ(error.code, KeychainCorrupt) << record;
    }
}

// Every operation on an unparseable file has to fail. A store that took such a file for an empty
// keychain would write one item over all that might still be recovered.
TEST_F(KeychainTest, DamagedFileGivesErrorsAndIsNeverEmptied) {
    ASSERT_TRUE(keychain.storeSecret("S", "Code", "L", "1234"));
    // The text breaks off inside a key element, as a partly written file would.
    const std::string damaged = "<?xml version=\"1.0\"?><plist><array><dict><key>service";
    ASSERT_TRUE(foundation::writeFileAtomically(keychain.path(), damaged));

    foundation::Error error;
    EXPECT_FALSE(keychain.read("S", "Code", &error));
    EXPECT_EQ(error.code, KeychainCorrupt);
    // No value at all: "false" would tell the caller that the item is absent, which nobody can
    // know from this file.
    EXPECT_FALSE(keychain.exists("S", "Code", &error).has_value());
    EXPECT_FALSE(keychain.verifySecret("S", "Code", "1234", &error));
    EXPECT_FALSE(keychain.store({"S", "Other", "L", "v"}, &error));
    EXPECT_EQ(error.code, KeychainCorrupt);
    EXPECT_FALSE(keychain.remove("S", "Code", &error));
    // Compared after the failed store and remove, the two calls that could have rewritten the
    // file.
    EXPECT_EQ(fileText(keychain.path()), damaged);

    // Well-formed, but an item of the wrong shape.
    ASSERT_TRUE(foundation::writeFileAtomically(
        keychain.path(), std::string("<?xml version=\"1.0\"?><plist><array><dict><key>service</key><integer>1"
                                     "</integer></dict></array></plist>")));
    // The service is an integer here, so the parser succeeds and the keychain's own check of the
    // item's shape has to catch it.
    EXPECT_FALSE(keychain.read("S", "Code", &error));
    EXPECT_EQ(error.code, KeychainCorrupt);
}

// The fake's switches let other code meet failures that are hard to provoke with a real file.
TEST(FakeKeychainTest, CanBeToldThatReadingOrWritingFails) {
    FakeKeychain keychain;
    ASSERT_TRUE(keychain.store({"S", "A", "L", "v"}));
    keychain.setReadFails("S", "A", true);
    foundation::Error error;
    EXPECT_FALSE(keychain.read("S", "A", &error));
    EXPECT_EQ(error.code, KeychainReadFailed);
    // The read switch leaves exists alone: the item is known to be there although its value cannot
    // be had.
    EXPECT_EQ(keychain.exists("S", "A"), true);
    keychain.setReadFails("S", "A", false);
    EXPECT_EQ(keychain.read("S", "A"), "v");

    keychain.setWritesFail(true);
    EXPECT_FALSE(keychain.store({"S", "A", "L", "w"}, &error));
    EXPECT_EQ(error.code, KeychainWriteFailed);
    // The refused write must leave the former value, so "v" and not "w" comes back.
    EXPECT_EQ(keychain.read("S", "A"), "v");
}

// Passing null drops the replacement, and the next request yields a file keychain again.
TEST(DefaultKeychainTest, IsTheFileKeychainUntilReplaced) {
    testsupport::TempDataRoot root;
    auto fake = std::make_shared<FakeKeychain>();
    setDefaultKeychain(fake);
    EXPECT_EQ(defaultKeychain(), fake);
    setDefaultKeychain(nullptr);
    // The cast gives null for any other kind of keychain, so the assertion below checks the type
    // before the path is used.
    auto file = std::dynamic_pointer_cast<FileKeychain>(defaultKeychain());
    ASSERT_TRUE(file);
    EXPECT_EQ(file->path(), root.path() + "/Library/Keychains/keychain.plist");
}

// Both a read and a store must bring a loosened file back to 0600, so each is tried separately for
// each starting mode.
TEST_F(KeychainTest, AnOpenFileIsMadePrivateAndRewrittenAs0600) {
    ASSERT_TRUE(keychain.store({"s", "a", "l", "one"}));
    const std::string path = keychain.path();
    for (mode_t open : {0644, 0666}) {
        ASSERT_EQ(::chmod(path.c_str(), open), 0);
        EXPECT_EQ(keychain.read("s", "a"), "one");
        EXPECT_EQ(modeOf(path), 0600u) << std::oct << open;
        // The read above has already tightened the file, so it is opened up again; otherwise the
        // store would be tested on a file that was private to begin with.
        ASSERT_EQ(::chmod(path.c_str(), open), 0);
        ASSERT_TRUE(keychain.store({"s", "b", "l", "two"}));
        EXPECT_EQ(modeOf(path), 0600u) << std::oct << open;
    }
}

// Following the link would read or overwrite a file outside the keychain folder. The target holds
// a valid empty list, so a refusal can come from the link alone and not from bad content.
TEST_F(KeychainTest, ALinkInPlaceOfTheFileIsRefusedAndLeftAsItIs) {
    const std::string path = keychain.path();
    // Nothing has been stored yet, so the folder has to be made before a link can be placed in it.
    ASSERT_TRUE(foundation::createDirectory(foundation::deletingLastPathComponent(path), true));
    const std::string target = root.path() + "/elsewhere.plist";
    ASSERT_TRUE(foundation::writeFileAtomically(target, std::string("<plist><array/></plist>")));
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    foundation::Error error;
    EXPECT_FALSE(keychain.store({"s", "a", "l", "v"}, &error));
    EXPECT_FALSE(keychain.read("s", "a", &error));
    EXPECT_EQ(error.code, KeychainReadFailed);
    struct stat info {};
    // Looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(::lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    EXPECT_EQ(fileText(target), "<plist><array/></plist>");
}

// A FIFO or a socket in place of the file: every call fails at once (no wait for a writer) and the file
// stays what it is.
TEST_F(KeychainTest, ASpecialFileInPlaceOfTheFileFailsAtOnceAndStays) {
    const std::string path = keychain.path();
    ASSERT_TRUE(foundation::createDirectory(foundation::deletingLastPathComponent(path), true));
    // Binding a Unix domain socket creates its file at the path. Closing the descriptor does not
    // delete that file, so a socket with no listener stays behind.
    const auto makeSocket = [&] {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    };
    for (const auto& [name, make] : std::vector<std::pair<const char*, std::function<bool()>>>{
             {"FIFO", [&] { return ::mkfifo(path.c_str(), 0600) == 0; }}, {"socket", makeSocket}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(make());
        foundation::Error error;
        EXPECT_FALSE(keychain.read("s", "a", &error));
        EXPECT_EQ(error.code, KeychainReadFailed);
        EXPECT_NE(error.description.find("not a regular file"), std::string::npos) << error.description;
        // Converting an optional to bool asks whether it holds anything, so this expects no
        // answer, not the answer "false".
        EXPECT_FALSE(keychain.exists("s", "a"));
        EXPECT_FALSE(keychain.store({"s", "a", "l", "v"}));
        struct stat info {};
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_FALSE(S_ISREG(info.st_mode));
        // Clears the path for the next kind, since both mkfifo and bind fail when the name is
        // already taken.
        ASSERT_EQ(::unlink(path.c_str()), 0);
    }
}

namespace {

// A record of `secret` at a chosen count, as an older program would have written it.
std::string recordAt(const std::string& secret, int iterations) { return secretHashRecord(secret, iterations); }

// The record with one hex digit of its hash turned: at `index` counted from the front or (negative) the back.
std::string withHashDigitTurned(std::string record, int index) {
    // The hash is the last field of the record, so it begins right after the last dollar sign.
    const size_t hashStart = record.rfind('$') + 1;
    // A negative index converts to a huge unsigned number and the addition wraps round, which
    // subtracts: with -1 the result is size - 1, the last digit.
    size_t at = index >= 0 ? hashStart + static_cast<size_t>(index) : record.size() + static_cast<size_t>(index);
    // Any digit other than 0 becomes 0, and 0 becomes 1, so the result is still valid hex and
    // differs in exactly one place.
    record[at] = record[at] == '0' ? '1' : '0';
    return record;
}

}  // namespace

// Separates two kinds of failure: a well-formed record whose hash does not match, and a record
// that cannot be read as one.
TEST_F(KeychainTest, NewRecordsCostTodaysCountAndDamagedOnesNeverVerify) {
    ASSERT_TRUE(keychain.storeSecret("S", "Code", "L", "1357"));
    std::optional<SecretHashRecord> parsed = parseSecretHashRecord(keychain.read("S", "Code").value_or(""));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->iterations, kSecretHashIterations);
    // Sixteen bytes are 32 hex digits, the length of the handmade salt used in the cases below.
    EXPECT_EQ(parsed->salt.size(), 16u);

    const std::string good = recordAt("1357", 10);
    const std::string salt = std::string(32, 'a');
    // The expected code is 0 for a mismatch because a wrong code is an ordinary answer and leaves
    // the error untouched.
    struct Case {
        const char* what;
        std::string record;
        long long code;  // 0: a plain mismatch
    };
    // Each case spoils one thing. Dropping two digits loses a whole byte of the hash, dropping one
    // leaves an odd number of digits, and "zz" replaces two salt digits so that its length stays
    // 32. The first two check that a difference counts at either end of the hash.
    const std::vector<Case> cases = {
        {"hash off in its first byte", withHashDigitTurned(good, 0), 0},
        {"hash off in its last byte", withHashDigitTurned(good, -1), 0},
        {"short hash", good.substr(0, good.size() - 2), KeychainCorrupt},
        {"odd hex", good.substr(0, good.size() - 1), KeychainCorrupt},
        {"non-hex salt", "pbkdf2-sha256$10$zz" + salt.substr(2) + "$" + std::string(64, 'a'), KeychainCorrupt},
        {"iterations 0", "pbkdf2-sha256$0$" + salt + "$" + std::string(64, 'a'), KeychainCorrupt},
        {"iterations above the cap", "pbkdf2-sha256$10000001$" + salt + "$" + std::string(64, 'a'), KeychainCorrupt},
        {"another scheme", "md5$10$" + salt + "$" + std::string(64, 'a'), KeychainCorrupt},
        {"the code in the clear", "1357", KeychainCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(keychain.store({"S", "Code", "L", c.record}));
        // Declared inside the loop so that a code left by an earlier case cannot pass for this
        // one's.
        foundation::Error error;
        EXPECT_FALSE(keychain.verifySecret("S", "Code", "1357", &error));
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(keychain.read("S", "Code"), c.record);  // a failed check rewrites nothing
    }
    // The control: the unspoiled record with its count of 10 does verify, so the failures above
    // come from the damage and not from the low count.
    ASSERT_TRUE(keychain.store({"S", "Code", "L", good}));
    EXPECT_TRUE(keychain.verifySecret("S", "Code", "1357"));
}

// The clear code is at hand just when a check succeeds, so that is the moment when a record can be
// hashed again at the current count.
TEST_F(KeychainTest, AnOlderRecordVerifiesAndIsHashedAgainAtTodaysCount) {
    const std::string old = recordAt("2468", 100'000);
    ASSERT_TRUE(keychain.store({"S", "Code", "Own label", old}));
    ASSERT_TRUE(keychain.store({"S", "Other", "L", "untouched"}));

    EXPECT_FALSE(keychain.verifySecret("S", "Code", "2469"));
    EXPECT_EQ(keychain.read("S", "Code"), old);  // a wrong code raises nothing

    EXPECT_TRUE(keychain.verifySecret("S", "Code", "2468"));
    const std::string raised = keychain.read("S", "Code").value_or("");
    // Guards the rest of the test: it would prove nothing if the record had stayed at 100000
    // iterations.
    ASSERT_NE(raised, old);
    EXPECT_EQ(parseSecretHashRecord(raised)->iterations, kSecretHashIterations);
    EXPECT_TRUE(keychain.verifySecret("S", "Code", "2468"));
    EXPECT_EQ(keychain.read("S", "Code"), raised);  // once raised, left alone
    EXPECT_EQ(keychain.read("S", "Other"), "untouched");
    // Rehashing replaces the stored value, and the item's label must survive that.
    for (const foundation::Value& item : foundation::propertyListArrayFromFile(keychain.path()).value_or(foundation::Array{})) {
        if (item["account"].stringOr("") == "Code") {
            EXPECT_EQ(item["label"].stringOr(""), "Own label");
        }
    }

    // A keychain that cannot be written still lets the right code in.
    FakeKeychain fake;
    ASSERT_TRUE(fake.store({"S", "Code", "L", old}));
    fake.setWritesFail(true);
    EXPECT_TRUE(fake.verifySecret("S", "Code", "2468"));
    // The record could not be raised, so the old one remains and can serve the next check.
    EXPECT_EQ(fake.read("S", "Code"), old);
}

// Setting aside renames a damaged file within its own folder, which frees the path for a new
// keychain while the old bytes are kept.
TEST_F(KeychainTest, ADamagedFileIsSetAsideByteForByteAndTheRestIsLeftAlone) {
    // With the clock held still, the timestamp in the new name can be predicted, and two calls are
    // sure to fall in the same second.
    foundation::setProcessClock(std::make_shared<foundation::ManualClock>());
    const std::string folder = foundation::deletingLastPathComponent(keychain.path());
    ASSERT_TRUE(keychain.storeSecret("S", "Code", "L", "1234"));
    foundation::Error error;
    EXPECT_FALSE(keychain.setAsideDamaged(&error));  // a sound file stays
    EXPECT_TRUE(foundation::fileExists(keychain.path()));

    const std::string damaged = "<?xml version=\"1.0\"?><plist><array><dict><key>serv";
    ASSERT_TRUE(foundation::writeFileAtomically(keychain.path(), damaged));
    const std::string neighbour = folder + "/notes.txt";
    ASSERT_TRUE(foundation::writeFileAtomically(neighbour, std::string("left alone")));
    const std::string before = fileText(neighbour);

    ASSERT_TRUE(keychain.setAsideDamaged(&error)) << error.localizedDescription();
    // The name is the keychain's path, ".corrupt-" and whole seconds since 1970; the cast drops
    // any fraction.
    const std::string expected = keychain.path() + ".corrupt-" +
                                 std::to_string(static_cast<long long>(foundation::ManualClock::kDefaultStart.timeIntervalSince1970()));
    EXPECT_EQ(keychain.setAsidePath(), expected);
    EXPECT_EQ(fileText(expected), damaged);
    EXPECT_EQ(fileText(neighbour), before);
    EXPECT_FALSE(foundation::fileExists(keychain.path()));

    // A new keychain starts; a second damage in the same second takes another name.
    EXPECT_EQ(keychain.exists("S", "Code"), false);
    ASSERT_TRUE(foundation::writeFileAtomically(keychain.path(), std::string("not a plist")));
    ASSERT_TRUE(keychain.setAsideDamaged());
    // The taken name gets the suffix "-1", so the earlier copy is not overwritten, as the next
    // check confirms.
    EXPECT_EQ(keychain.setAsidePath(), expected + "-1");
    EXPECT_EQ(fileText(expected), damaged);
    // The clock is shared by the whole process, so the manual one is taken out again for the tests
    // that follow.
    foundation::setProcessClock(nullptr);
}

// The fake must refuse the same calls as a damaged file does, and recover in the same way once it
// is set aside.
TEST(FakeKeychainTest, CanBeDamagedUntilSetAside) {
    FakeKeychain keychain;
    ASSERT_TRUE(keychain.store({"S", "A", "L", "v"}));
    keychain.setDamaged(true);
    foundation::Error error;
    EXPECT_FALSE(keychain.read("S", "A", &error));
    EXPECT_EQ(error.code, KeychainCorrupt);
    EXPECT_FALSE(keychain.exists("S", "A").has_value());
    EXPECT_FALSE(keychain.store({"S", "B", "L", "w"}, &error));
    EXPECT_EQ(error.code, KeychainCorrupt);
    EXPECT_FALSE(keychain.remove("S", "A"));
    EXPECT_FALSE(keychain.verifySecret("S", "A", "v", &error));
    EXPECT_EQ(error.code, KeychainCorrupt);

    ASSERT_TRUE(keychain.setAsideDamaged());
    // The items move from the live list to the set-aside list, so the keychain starts empty but
    // "v" can still be found.
    EXPECT_TRUE(keychain.items().empty());
    ASSERT_EQ(keychain.setAsideItems().size(), 1u);
    EXPECT_EQ(keychain.setAsideItems()[0].value, "v");
    EXPECT_FALSE(keychain.setAsideDamaged());  // sound now
    EXPECT_TRUE(keychain.store({"S", "B", "L", "w"}));
}
