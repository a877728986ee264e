/*
 * Checks that property lists survive writing and reading in XML and binary form, and that damaged
 * or unwritable data is refused with an error. Some input is built in memory and sent through
 * dataFromPropertyList and propertyListFromData; other input is put together byte by byte by
 * helpers, for layouts and damage the writer does not produce. Seeded random trees then compare
 * the own binary writer with the library's output, and the in-place view with the ordinary reader.
 * A change in how randomTree draws from its generator gives those tests other trees.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/PropertyListBinaryReader.h"
#include "platform/foundation/PropertyListBinaryWriter.h"
#include "tests/support/TempDataRoot.h"

using namespace foundation;

namespace {

// The values are chosen to show loss. 9007199254740993 is 2^53 + 1, which a double cannot hold, so
// a detour through double would change it. The text mixes characters that XML escapes with a
// non-ASCII letter, a newline and a tab. The bytes begin with a NUL and so need an explicit
// length, and "z" stands before "a" to reveal sorting of keys.
Value everyKind() {
    return Value(Dictionary{
        {"flag", true},
        {"off", false},
        {"count", -42},
        {"large", int64_t{9007199254740993}},
        {"ratio", 0.1},
        {"text", "a<&>\"é\n\ttab"},
        {"empty", ""},
        {"when", Date::fromReferenceInterval(600000000.0)},
        {"bytes", Value::data("\x00\x01\xff", 3)},
        {"list", Value::array({1, "two", Value::array({}), Value(Dictionary{})})},
        {"nested", Value(Dictionary{{"z", 1}, {"a", 2}})},
    });
}

// Opens the plist element without closing it; callers append the content and "</plist>", or leave
// the end off to make damaged input.
std::string header() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n";
}

}  // namespace

TEST(PropertyList, RoundTripsEveryKindInBothFormats) {
    for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
        Value original = everyKind();
        Error error;
        auto bytes = dataFromPropertyList(original, format, &error);
        ASSERT_TRUE(bytes) << error.localizedDescription();
        PropertyListFormat detected{};
        // No format is passed in: the reader works it out from the bytes and reports it in
        // `detected`.
        auto back = propertyListFromData(*bytes, &error, &detected);
        ASSERT_TRUE(back) << error.localizedDescription();
        EXPECT_EQ(detected, format);
        EXPECT_EQ(*back, original);
        // Kinds survive, not only values: an integer stays an integer, a real a real.
        EXPECT_TRUE((*back)["count"].isInteger());
        EXPECT_TRUE((*back)["ratio"].isDouble());
        EXPECT_TRUE((*back)["flag"].isBool());
        EXPECT_EQ((*back)["large"].integerValue(), int64_t{9007199254740993});
        // Dictionaries keep their key order.
        EXPECT_EQ(back->asDictionary()->keys(), original.asDictionary()->keys());
        EXPECT_EQ((*back)["nested"].asDictionary()->keys(), (std::vector<std::string>{"z", "a"}));
    }
}

TEST(PropertyList, DatesKeepWholeSecondsInXmlAndFractionsInBinary) {
    for (double seconds : {100.75, -12.25, -0.5, 0.000001, Date::distantFuture().timeIntervalSinceReferenceDate(),
                           Date::distantPast().timeIntervalSinceReferenceDate()}) {
        Value date(Date::fromReferenceInterval(seconds));
        auto xml = propertyListFromData(*dataFromPropertyList(date, PropertyListFormat::XML));
        auto binary = propertyListFromData(*dataFromPropertyList(date, PropertyListFormat::Binary));
        ASSERT_TRUE(xml && binary) << seconds;
        // The XML form cuts toward zero, not down: 100.75 becomes 100 and -12.25 becomes -12, not
        // -13. The binary form keeps the fraction, so the exact comparison below holds even for
        // 0.000001.
        EXPECT_EQ(xml->dateValue()->timeIntervalSinceReferenceDate(), std::trunc(seconds)) << seconds;
        EXPECT_EQ(binary->dateValue()->timeIntervalSinceReferenceDate(), seconds) << seconds;
    }
}

// The XML form holds the years 0-9999 only (the library would read anything else back as another date).
TEST(PropertyList, XmlDatesHoldTheYearsZeroToNineThousandNineHundredNinetyNine) {
    // Seconds count from 2001-01-01T00:00:00Z. Noon on 2000-02-29 lies 306.5 days before that, and
    // 306.5 * 86400 gives 26481600, hence the negative value. The first row shows that a year may
    // be written with fewer than four digits.
    const std::vector<std::pair<std::string, double>> readable = {
        {"0-12-30T00:00:00Z", Date::distantPast().timeIntervalSinceReferenceDate()},
        {"0001-01-01T00:00:00Z", -63113904000.0},
        {"2000-02-29T12:00:00Z", -26481600.0},
        {"9999-12-31T23:59:59Z", 252423993599.0},
    };
    for (const auto& [text, seconds] : readable) {
        auto value = propertyListFromData(header() + "<date>" + text + "</date></plist>");
        ASSERT_TRUE(value) << text;
        EXPECT_EQ(value->dateValue()->timeIntervalSinceReferenceDate(), seconds) << text;
    }
    // The first two values lie one second outside the range: 252423993600 follows
    // 9999-12-31T23:59:59Z, and -63145526401 precedes the start of year 0. The binary form has no
    // such limit and must return them unchanged.
    for (double seconds : {252423993600.0, -63145526401.0, 1e13, -1e13}) {
        Value date(Date::fromReferenceInterval(seconds));
        Error error;
        EXPECT_FALSE(dataFromPropertyList(date, PropertyListFormat::XML, &error)) << seconds;
        EXPECT_EQ(error.code, PropertyListWriteInvalid) << seconds;
        auto binary = propertyListFromData(*dataFromPropertyList(date, PropertyListFormat::Binary));
        ASSERT_TRUE(binary) << seconds;
        EXPECT_EQ(binary->dateValue()->timeIntervalSinceReferenceDate(), seconds);
    }
}

TEST(PropertyList, ReadsHandWrittenXml) {
    std::string text = header() +
                       "<array><dict><key>text</key><string>Great</string><key>color1</key>"
                       "<array><integer>233</integer><real>55.5</real><integer>0</integer></array></dict>"
                       "<!-- a <dict> in a comment --></array></plist>";
    auto value = propertyListFromData(text);
    ASSERT_TRUE(value);
    EXPECT_EQ((*value)[0]["text"].stringValue(), "Great");
    EXPECT_EQ((*value)[0]["color1"][1].doubleValue(), 55.5);
    EXPECT_EQ((*value)[0]["color1"][0].integerValue(), 233);
}

TEST(PropertyList, DamagedInputFailsWithError) {
    Bytes binary = *dataFromPropertyList(everyKind(), PropertyListFormat::Binary);
    // This nesting is well formed, with as many closing tags as opening ones, so depth is the
    // reason to refuse it.
    std::string deepXml = header();
    for (int i = 0; i < 100000; ++i) deepXml += "<array>";
    for (int i = 0; i < 100000; ++i) deepXml += "</array>";
    deepXml += "</plist>";
    auto keyed = dataFromPropertyList(Value(Dictionary{{"ab", true}}), PropertyListFormat::Binary);
    std::string keyWithNul(keyed->begin(), keyed->end());
    // 0x52 marks an ASCII string of two characters. The literal is split because "\x52ab" would be
    // read as one long hex escape. Overwriting the "b" at keyAt + 2 turns the key into "a" and a
    // NUL while lengths and offsets stay right, so the content alone is at fault.
    size_t keyAt = keyWithNul.find("\x52" "ab");
    ASSERT_NE(keyAt, std::string::npos);
    keyWithNul[keyAt + 2] = '\0';
    auto text = dataFromPropertyList(Value::array({"abcd"}), PropertyListFormat::Binary);
    std::string valueWithNul(text->begin(), text->end());
    // Same method with marker 0x54, a string of four characters: textAt + 3 is the "c", so the
    // value becomes "ab", a NUL and "d".
    size_t textAt = valueWithNul.find("\x54" "abcd");
    ASSERT_NE(textAt, std::string::npos);
    valueWithNul[textAt + 3] = '\0';

    auto dated = dataFromPropertyList(Value(Date::fromReferenceInterval(1.0)), PropertyListFormat::Binary);
    std::string nanDate(dated->begin(), dated->end());
    // 0x33 marks a date and is followed by a big-endian double of eight bytes. It is also the
    // character "3", which the signature "bplist00" does not contain, so the first match is the
    // marker. The replacement bytes 7F F8 and six zeros form a NaN; they need a counted string
    // because of the zeros.
    size_t dateAt = nanDate.find('\x33');
    ASSERT_NE(dateAt, std::string::npos);
    nanDate.replace(dateAt + 1, 8, std::string("\x7f\xf8\0\0\0\0\0\0", 8));

    // Rows with a raw NUL use counted strings, since a plain literal would end there. 2001 is not
    // a leap year, which makes 29 February impossible.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"text", "hello"},
        {"json", "{\"a\":1}"},
        {"unterminated xml", header() + "<dict><key>a</key><string>b"},
        {"bad tag", header() + "<dict><key>a</key><banana/></dict></plist>"},
        {"deep xml", deepXml},
        {"signature only", "bplist00"},
        {"truncated binary", std::string(binary.begin(), binary.begin() + static_cast<long>(binary.size() / 2))},
        {"binary garbage", "bplist00" + std::string(200, '\xff')},
        {"invalid utf-8", header() + "<string>\xC3\x28</string></plist>"},
        {"NUL in key", header() + "<dict><key>a&#0;b</key><true/></dict></plist>"},
        {"raw NUL", header() + "<dict><key>a" + std::string(1, '\0') + "b</key><true/></dict></plist>"},
        {"NUL in binary key", keyWithNul},
        {"NUL in binary string", valueWithNul},
        {"date that is no number", nanDate},
        {"date of no form", header() + "<date>garbage</date></plist>"},
        {"impossible day", header() + "<date>2001-02-29T00:00:00Z</date></plist>"},
        {"date without zone", header() + "<date>2001-01-01T00:00:00</date></plist>"},
        {"negative year", header() + "<date>-41-06-21T22:57:39Z</date></plist>"},
        {"five-digit year", header() + "<date>10000-01-01T00:00:00Z</date></plist>"},
        {"empty date", header() + "<array><date/></array></plist>"},
    };
    for (const auto& [name, data] : cases) {
        Error error;
        EXPECT_FALSE(propertyListFromData(data, &error)) << name;
        EXPECT_EQ(error.domain, kFoundationErrorDomain) << name;
        EXPECT_EQ(error.code, PropertyListReadCorrupt) << name;
    }
}

// Builds a binary plist by hand: objects are arrays each holding the next (`references` times), the last
// holding the first (a cycle) or a string (a chain of the given length).
std::string chainedBinary(uint32_t count, bool cycle, int references = 1) {
    std::string out = "bplist00";
    std::vector<uint32_t> offsets;
    for (uint32_t i = 0; i < count; ++i) {
        offsets.push_back(static_cast<uint32_t>(out.size()));
        // With count 3 the arrays are objects 0, 1 and 2, and the string is object 3. Object 0
        // refers to 1, 1 to 2, and 2 either back to 0 for a cycle or on to 3, the string's index.
        uint32_t next = i + 1 < count ? i + 1 : (cycle ? 0 : count);
        // The low half of an array marker holds the length, and the value 15 there means that the
        // length follows separately, so `references` must not exceed 14.
        out += static_cast<char>(0xA0 + references);
        // References are written as four bytes, highest first, to match the reference size put
        // into the trailer.
        for (int r = 0; r < references; ++r)
            for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((next >> shift) & 0xFF);
    }
    offsets.push_back(static_cast<uint32_t>(out.size()));
    out += "\x51x";  // a one-character ASCII string
    // The position has to be taken before the offsets are appended, because the trailer points at
    // the start of the table.
    uint64_t table = out.size();
    for (uint32_t offset : offsets)
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((offset >> shift) & 0xFF);
    // Byte 6 is the size of an offset and byte 7 the size of a reference. Bytes 8 to 15 hold the
    // object count, 16 to 23 the top object and 24 to 31 the table's position, highest byte first.
    // The top object stays 0, the first array.
    std::string trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 4;
    uint64_t objects = offsets.size();
    for (int k = 0; k < 8; ++k) {
        trailer[8 + k] = static_cast<char>((objects >> (56 - 8 * k)) & 0xFF);
        trailer[24 + k] = static_cast<char>((table >> (56 - 8 * k)) & 0xFF);
    }
    return out + trailer;
}

TEST(PropertyList, BinaryCyclesAndDeepChainsAreRefused) {
    auto shallow = propertyListFromData(chainedBinary(3, false));
    ASSERT_TRUE(shallow) << "the hand-made encoding itself is sound";
    EXPECT_EQ((*shallow)[0][0][0].stringValue(), "x");

    Error error;
    EXPECT_FALSE(propertyListFromData(chainedBinary(3, true), &error));
    EXPECT_EQ(error.code, PropertyListReadCorrupt);
    // There is no cycle here, so a check for repeated objects alone would let this chain through;
    // its depth has to be limited as well.
    EXPECT_FALSE(propertyListFromData(chainedBinary(200000, false), &error));
    EXPECT_EQ(error.code, PropertyListReadCorrupt);
}

// Each reference to a shared object is read as a copy: 40 levels of two references would be 2^40 values.
TEST(PropertyList, SharedObjectsThatExpandBeyondTheBoundAreRefused) {
    auto shared = propertyListFromData(chainedBinary(10, false, 2));
    ASSERT_TRUE(shared);
    // Ten levels of two references give 2^10 = 1024 paths, and whichever index is taken at each
    // level, the tenth step arrives at the same string.
    EXPECT_EQ((*shared)[1][0][1][0][0][1][0][0][1][0].stringValue(), "x");

    Error error;
    EXPECT_FALSE(propertyListFromData(chainedBinary(40, false, 2), &error));
    EXPECT_EQ(error.code, PropertyListReadCorrupt);
}

TEST(PropertyList, UidsReadAsReferenceDictionariesAndWriteBack) {
    Value reference(Dictionary{{kPropertyListUIDKey, 7}});
    Value archive(Dictionary{{"$top", Value(Dictionary{{"root", reference}})}});
    auto binary = dataFromPropertyList(archive, PropertyListFormat::Binary);
    ASSERT_TRUE(binary);
    // The binary form stores a UID object (marker 0x8n), not a dictionary.
    EXPECT_NE(std::string(binary->begin(), binary->end()).find('\x80'), std::string::npos);
    auto back = propertyListFromData(*binary);
    ASSERT_TRUE(back);
    // The stored kind differs from what was passed in, yet the reader turns the UID back into the
    // one-key dictionary, so the round trip compares equal.
    EXPECT_EQ((*back)["$top"]["root"], reference);
}

TEST(PropertyList, UnwritableValuesFail) {
    // The nested null and the bad keys show that the check goes into containers and covers keys as
    // well as values. Strings holding a NUL are given a length, or they would end at it.
    const std::vector<std::pair<const char*, Value>> cases = {
        {"null", Value()},
        {"null inside", Value::array({1, Value()})},
        {"bad utf-8", Value(std::string("\xff"))},
        {"NUL in string", Value(std::string("a\0b", 3))},
        {"bad utf-8 key", Value(Dictionary{{"a\xc3", 1}})},
        {"NUL in key", Value(Dictionary{{std::string("a\0b", 3), 1}})},
    };
    for (const auto& [name, value] : cases) {
        for (auto format : {PropertyListFormat::XML, PropertyListFormat::Binary}) {
            Error error;
            EXPECT_FALSE(dataFromPropertyList(value, format, &error)) << name;
            EXPECT_EQ(error.code, PropertyListWriteInvalid) << name;
        }
    }
}

TEST(PropertyList, FilesWithWrongRootOrDamageFailAndKeepTheFile) {
    testsupport::TempDataRoot root;
    std::string path = joinPath(root.path(), "mood.plist");
    ASSERT_TRUE(writePropertyListToFile(Value(Dictionary{{"a", 1}}), path));
    Error error;
    // The root is a dictionary, so asking for an array fails with the same code as damage does.
    // The dictionary read further down shows that the file was left in place and readable.
    EXPECT_FALSE(propertyListArrayFromFile(path, &error));
    EXPECT_EQ(error.code, PropertyListReadCorrupt);
    EXPECT_EQ(error.userInfo[kFilePathErrorKey], path);
    EXPECT_TRUE(propertyListDictionaryFromFile(path));

    EXPECT_FALSE(propertyListFromFile(joinPath(root.path(), "missing.plist"), &error));
    // A missing file has its own code, so a caller can tell it from a damaged one.
    EXPECT_EQ(error.code, FileNoSuchFile);
}

namespace {

// A binary plist of hand-encoded objects (object 0 the top), one-byte references and offsets.
std::string binaryOf(const std::vector<std::string>& objects) {
    std::string out = "bplist00";
    std::string table;
    for (const auto& object : objects) {
        // The offset is noted before the object is appended, so it points at the object's marker.
        // Offsets, the object count and the table's position get one byte here, so the objects
        // together must stay below 256 bytes.
        table += static_cast<char>(out.size());
        out += object;
    }
    const size_t tableOffset = out.size();
    out += table;
    std::string trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = static_cast<char>(objects.size());
    trailer[31] = static_cast<char>(tableOffset);
    return out + trailer;
}

// Narrows each number to one byte. This allows zero bytes, which would end a literal, and avoids
// hex escapes that swallow the characters after them.
std::string bytesOf(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out += static_cast<char>(v);
    return out;
}

}  // namespace

// Forms other writers use that ours never makes, and the damage a reader of the object table itself must catch.
TEST(PropertyList, BinaryFormsOfOtherWritersAndTheirDamage) {
    // The low half of 0x64 counts UTF-16 units, not characters: four units for three characters,
    // because D83D DE00 is a surrogate pair.
    const std::string utf16 = bytesOf({0x64, 0x00, 0x41, 0xD8, 0x3D, 0xDE, 0x00, 0x00, 0xE9});  // "A😀é"
    // The low half of an integer marker is a power of two, so 0x14 announces 2^4 = 16 bytes. The
    // value in the last two is 0x0102, or 258.
    const std::string wide = bytesOf({0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0x02});
    const std::string single = bytesOf({0x22, 0x3F, 0xC0, 0x00, 0x00});  // 1.5f
    // The low half of a UID marker is the byte count less one, so 0x81 is followed by two bytes.
    const std::string uid2 = bytesOf({0x81, 0x01, 0x02});
    // A low half of F means that the length comes next as an integer object: 0x10 announces one
    // byte and the second 0x10 is its value, 16.
    const std::string longText = "\x5F\x10\x10" + std::string(16, 'q');  // length in a following integer
    const std::string set = bytesOf({0xC2, 0x01, 0x02});
    struct Case {
        const char* name;
        std::vector<std::string> objects;
        std::optional<Value> expected;  // nullopt: refused
    };
    // References in the first object are indexes into the row's list. In the row with a repeated
    // key, D2 is followed by the key references 1, 1 and then the value references 2, 3: "k" is
    // given 1 and then 2, and the later value stands.
    const std::vector<Case> cases = {
        {"UTF-16 with a surrogate pair", {utf16}, Value("A\xF0\x9F\x98\x80\xC3\xA9")},
        {"16-byte integer keeps the low half", {wide}, Value(int64_t{0x0102})},
        {"4-byte real", {single}, Value(1.5)},
        {"two-byte UID", {uid2}, Value(Dictionary{{kPropertyListUIDKey, 0x0102}})},
        {"extended length", {longText}, Value(std::string(16, 'q'))},
        {"set reads as an array", {set, "\x10\x07", "\x09"}, Value::array({7, true})},
        {"dictionary with a key written twice", {bytesOf({0xD2, 1, 1, 2, 3}), "\x51k", "\x10\x01", "\x10\x02"},
         Value(Dictionary{{"k", 2}})},
        {"unpaired high surrogate", {bytesOf({0x61, 0xD8, 0x3D})}, std::nullopt},
        {"lone low surrogate", {bytesOf({0x62, 0x00, 0x41, 0xDE, 0x00})}, std::nullopt},
        {"UTF-16 NUL", {bytesOf({0x61, 0x00, 0x00})}, std::nullopt},
        {"invalid UTF-8 in an ASCII string", {"\x52\xC3\x28"}, std::nullopt},
        {"null marker", {std::string(1, '\0')}, std::nullopt},
        {"fill marker", {"\x0F"}, std::nullopt},
        {"3-byte real", {"\x21\x00\x00"}, std::nullopt},
        {"date of four bytes", {"\x32\x00\x00\x00\x00"}, std::nullopt},
        {"integer of 32 bytes", {"\x15" + std::string(32, '\x01')}, std::nullopt},
        {"three-byte UID", {bytesOf({0x82, 1, 2, 3})}, std::nullopt},
        {"data running into the offset table", {"\x4F\x10\x40" "abc"}, std::nullopt},
        {"integer cut short", {"\x13\x01\x02"}, std::nullopt},
        {"unknown marker", {"\x70"}, std::nullopt},
        {"key that is no string", {bytesOf({0xD1, 1, 1}), "\x10\x01"}, std::nullopt},
    };
    for (const auto& c : cases) {
        Error error;
        PropertyListFormat format{};
        const std::string list = binaryOf(c.objects);
        // Read in place: every form the reader takes, alike, and none it refuses.
        BinaryPropertyListView view;
        const bool opened = view.open(list);
        EXPECT_EQ(opened, c.expected.has_value()) << c.name;
        // The view's content is read only after open() succeeded; a wrong result of open() has
        // already been reported above.
        if (c.expected && opened) {
            EXPECT_EQ(view.value(view.top()), *c.expected) << c.name;
        }
        auto value = propertyListFromData(list, &error, &format);
        if (!c.expected) {
            EXPECT_FALSE(value) << c.name;
            EXPECT_EQ(error.code, PropertyListReadCorrupt) << c.name;
            continue;
        }
        ASSERT_TRUE(value) << c.name << ": " << error.localizedDescription();
        EXPECT_EQ(format, PropertyListFormat::Binary) << c.name;
        EXPECT_EQ(*value, *c.expected) << c.name;
        // Kinds are compared as well, so an integer read as a real is caught whatever equality
        // makes of the pair.
        EXPECT_EQ(value->type(), c.expected->type()) << c.name;
    }
}

namespace {

// Seeded trees of every kind, with the repeats that make a writer share objects: equal strings, keys, numbers,
// dates and references, non-ASCII text, reals a float holds and ones it does not.
Value randomTree(std::mt19937& random, int depth) {
    static const std::vector<std::string> words = {"a", "$class", "é", "日本", "😀x", "", "NS.objects",
                                                   std::string(20, 'w'), "CF$UID"};
    static const std::vector<double> reals = {0.0, -0.0, 1.5, 0.1, 1e40, 3.0, -2.75, 1e-40,
                                              std::numeric_limits<double>::infinity(), std::nan("")};
    // The numbers sit on both sides of the limits of one, two and four bytes, such as 255 and 256,
    // where the width of a written integer may change.
    static const std::vector<int64_t> integers = {0, 1, 255, 256, 65535, 65536, 4294967295, 4294967296, -1,
                                                  std::numeric_limits<int64_t>::min(),
                                                  std::numeric_limits<int64_t>::max()};
    // Kinds 8 and 9 are the containers. From depth 4 on only 0 to 7 are drawn, so the recursion
    // ends: arrays and dictionaries occur at depths 0 to 3.
    const int kind = static_cast<int>(random() % (depth > 3 ? 8 : 10));
    auto pick = [&](const auto& list) { return list[random() % list.size()]; };
    switch (kind) {
        case 0: return Value(random() % 2 == 0);
        case 1: return Value(pick(integers));
        case 2: return Value(pick(reals));
        case 3: return Value(pick(words));
        // Only two different dates can come out, so larger trees are likely to repeat one and give
        // the writer something to share.
        case 4: return Value(Date::fromReferenceInterval(pick(reals) == 0.1 ? 0.1 : 600000000.5));
        case 5: {
            // Each blob differs: the library shared equal ones only when their buffers' addresses happened to
            // hash alike, so its bytes for repeated data varied from run to run.
            static uint32_t serial = 0;
            // The shorter blobs have 4 to 23 bytes. The minimum of 4 is needed because the serial
            // number copied in below takes four bytes.
            Bytes bytes(random() % 3 == 0 ? 300 : 4 + random() % 20, static_cast<uint8_t>(random()));
            std::memcpy(bytes.data(), &++serial, sizeof serial);
            return Value(std::move(bytes));
        }
        // The mask keeps the number within 32 bits without a sign: -1 becomes 4294967295.
        case 6: return Value(Dictionary{{kPropertyListUIDKey, Value(pick(integers) & 0xFFFFFFFF)}});
        case 7: return Value(pick(words) + std::to_string(random() % 4));
        case 8: {
            Array items;
            // About one array in five gets 300 elements, a length that does not fit into one byte.
            const size_t count = random() % 5 == 0 ? 300 : random() % 6;
            for (size_t i = 0; i < count; ++i) items.push_back(randomTree(random, depth + 1));
            return Value(std::move(items));
        }
        default: {
            Dictionary entries;
            const size_t count = random() % 7;
            // The suffix repeats after three entries, so i = 0 and i = 3 can produce the same key,
            // and equal key strings turn up across dictionaries too.
            for (size_t i = 0; i < count; ++i) entries.set(pick(words) + std::to_string(i % 3), randomTree(random, depth + 1));
            return Value(std::move(entries));
        }
    }
}

}  // namespace

// Archives travel between devices and are compared by their bytes, so the own binary writer must lay a list
// out exactly as the library it replaced: shared objects, their order, and the widths of numbers and offsets.
TEST(PropertyList, BinaryWriterMatchesTheLibraryByteForByte) {
    // The blob sizes cross limits of width: 70000 is above 2^16 = 65536 and 16777300 above 2^24 =
    // 16777216, so lengths and the table's position need more bytes than in small lists.
    std::vector<Value> values = {everyKind(), Value(Bytes(70000, 7)), Value(Bytes(16777300, 1))};
    Array many;
    // The integers differ from one another while the empty arrays are equal, so it shows in the
    // bytes which of the two writers shares what.
    for (int i = 0; i < 70000; ++i) many.push_back(Value(i % 3 == 0 ? Value(i) : Value(Array{})));
    values.push_back(Value(many));
    std::mt19937 random(20261216);
    for (int i = 0; i < 400; ++i) values.push_back(randomTree(random, 0));
    for (size_t i = 0; i < values.size(); ++i) {
        Error error;
        auto library = libraryPropertyList(values[i], PropertyListFormat::Binary, &error);
        ASSERT_TRUE(library) << i << ": " << error.localizedDescription();
        auto own = dataFromPropertyList(values[i], PropertyListFormat::Binary, &error);
        ASSERT_TRUE(own) << i << ": " << error.localizedDescription();
        ASSERT_EQ(*own, *library) << "tree " << i;
    }

    // Equal data is never shared, so a list of it has the same bytes on every run.
    Value blobs(Array(3000, Value(Bytes{1, 2})));
    auto first = dataFromPropertyList(blobs, PropertyListFormat::Binary);
    ASSERT_TRUE(first);
    // The count is 3000 blobs plus the array around them. Had equal blobs been shared it would be
    // 2. Bytes 14 and 15 are the low end of the trailer's object count and suffice below 65536.
    const uint8_t* trailer = first->data() + first->size() - 32;
    EXPECT_EQ((trailer[14] << 8) | trailer[15], 3001);
    EXPECT_EQ(*propertyListFromData(*first), blobs);
}

// The view reads lists in place for readers of one layout; whatever it opens, the reader must read to the same
// value, so damage anywhere in a list either closes the view or changes both alike.
TEST(PropertyList, TheInPlaceViewOpensOnlyWhatTheReaderReadsAndReadsItAlike) {
    // Trees are compared by their written bytes because they may hold a NaN, which as a double is
    // not equal to itself. Bytes also tell -0.0 from 0.0.
    auto bytesOfList = [](const Value& value) { return dataFromPropertyList(value, PropertyListFormat::Binary); };
    auto asText = [](const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); };
    std::mt19937 random(20261217);
    int opened = 0;
    for (int i = 0; i < 40; ++i) {
        const Value tree = randomTree(random, 0);
        auto written = bytesOfList(tree);
        ASSERT_TRUE(written);
        const std::string list = asText(*written);
        BinaryPropertyListView view;
        ASSERT_TRUE(view.open(list)) << "tree " << i;
        EXPECT_EQ(bytesOfList(view.value(view.top())), written) << "tree " << i;
        // The step limits the work to about 60 positions per list: 600 bytes give a step of 11 and
        // 55 positions. Lists shorter than 60 bytes are damaged at each byte in turn.
        for (size_t at = 0; at < list.size(); at += 1 + list.size() / 60) {
            // These masks flip the lowest bit, a middle bit, the highest bit or the whole byte, so
            // both halves of a marker are hit.
            for (int change : {0x01, 0x10, 0x80, 0xFF}) {
                std::string damaged = list;
                damaged[at] = static_cast<char>(damaged[at] ^ change);
                BinaryPropertyListView damagedView;
                // A refusal needs no comparison, since the view may turn down lists the reader
                // accepts. The opposite case, a list the view opens and the reader refuses, fails
                // below.
                if (!damagedView.open(damaged)) continue;
                ++opened;
                auto read = propertyListFromData(damaged);
                ASSERT_TRUE(read) << "tree " << i << ", byte " << at << " ^ " << change;
                EXPECT_EQ(bytesOfList(damagedView.value(damagedView.top())), bytesOfList(*read))
                    << "tree " << i << ", byte " << at << " ^ " << change;
            }
        }
    }
    // Without this check the comparisons above could pass by not being reached, if the view
    // refused each damaged list.
    EXPECT_GT(opened, 0) << "some damage leaves a sound list, read alike";

    // Lists the reader takes that the view leaves to it: an array reached twice, deep nesting.
    const std::string sharedArray = binaryOf({bytesOf({0xA2, 1, 1}), bytesOf({0xA1, 2}), "\x10\x07"});
    ASSERT_TRUE(propertyListFromData(sharedArray));
    EXPECT_FALSE(BinaryPropertyListView().open(sharedArray));
    // Forty arrays inside one another are within the reader's depth limit, unlike the 200000
    // refused earlier, but beyond what the view opens. Callers of the view therefore need the
    // reader to fall back on.
    const std::string deep = chainedBinary(40, false);
    ASSERT_TRUE(propertyListFromData(deep));
    EXPECT_FALSE(BinaryPropertyListView().open(deep));
}
