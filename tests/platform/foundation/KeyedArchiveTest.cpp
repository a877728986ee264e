/*
 * Tests archives that store a graph of objects as a flat table, in which objects name each other
 * by index. Node writes its fields through an encoder, and the class set from testClasses turns
 * table entries back into Nodes. Some tests go through both directions and compare pointers to see
 * that sharing survives. Others build the table by hand with uid, node and archiveBytes, either to
 * compare the writer's exact bytes or to feed the reader damage that the writer would not produce.
 * Entry 0 is the nil entry in each valid table, and a single root object sits at entry 1.
 */
#include "platform/foundation/KeyedArchive.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "platform/foundation/PropertyList.h"

using namespace foundation;

namespace {

// A test object with a field for each kind the coder handles. The two separate links, next and
// other, let a test point both at one object and see whether it comes back as one or as two.
struct Node : KeyedArchivable {
    std::string name;
    int64_t count = 0;
    bool flag = false;
    double ratio = 0;
    std::optional<Value> extra;
    std::shared_ptr<Node> next;
    std::shared_ptr<Node> other;
    std::vector<std::shared_ptr<Node>> children;

    std::string archiveClassName() const override { return "Node"; }
    // The order of these calls is the order of keys in the archive, so changing it breaks the byte
    // comparison further down. An unset extra and an empty children list leave no key at all,
    // while a null next or other is still written, as a reference to entry 0.
    void encodeWithCoder(KeyedEncoder& coder) const override {
        coder.encodeValue("name", Value(name));
        coder.encodeInteger("count", count);
        coder.encodeBool("flag", flag);
        coder.encodeDouble("ratio", ratio);
        if (extra) coder.encodeValue("extra", *extra);
        coder.encodeObject("next", next.get());
        coder.encodeObject("other", other.get());
        // The coder takes plain pointers; the shared pointers in children keep the objects alive
        // during the call.
        std::vector<const KeyedArchivable*> items;
        for (const auto& child : children) items.push_back(child.get());
        if (!children.empty()) coder.encodeObjects("children", items);
    }
};

using NodePtr = std::shared_ptr<Node>;

// Another class, decoding to another type, to show that a known class in the wrong place is refused.
struct Tag : KeyedArchivable {
    std::string archiveClassName() const override { return "Tag"; }
    void encodeWithCoder(KeyedEncoder& coder) const override { coder.encodeInteger("id", 7); }
};

// Pairs each class name with the function that rebuilds it and the type it yields. Node yields a
// NodePtr and Tag an integer, so a Tag found where a NodePtr is asked for can be told apart and
// refused.
KeyedClassSet testClasses() {
    KeyedClassSet classes;
    classes.add<NodePtr>("Node", [](KeyedDecoder& decoder) -> std::optional<NodePtr> {
        auto node = std::make_shared<Node>();
        // decodeValue hands back a plain value of whatever kind was stored, so the string check
        // must come before asString is dereferenced. An absent name is accepted and becomes the
        // empty string.
        std::optional<Value> name = decoder.decodeValue("name");
        if (name && !name->isString()) {
            decoder.fail("name is not a string");
            return std::nullopt;
        }
        node->name = name ? *name->asString() : "";
        node->count = decoder.decodeInteger("count");
        node->flag = decoder.decodeBool("flag");
        node->ratio = decoder.decodeDouble("ratio");
        node->extra = decoder.decodeValue("extra");
        // The fallbacks cover nil and absent fields, and they do not hide damage. When next names
        // a Tag, this function still goes on and returns a node, yet the read as a whole fails, as
        // the table of damaged archives expects.
        node->next = decoder.decodeObject<NodePtr>("next").value_or(nullptr);
        node->other = decoder.decodeObject<NodePtr>("other").value_or(nullptr);
        node->children = decoder.decodeObjects<NodePtr>("children").value_or(std::vector<NodePtr>{});
        return node;
    });
    classes.add<int64_t>("Tag", [](KeyedDecoder& decoder) -> std::optional<int64_t> {
        return decoder.decodeInteger("id");
    });
    return classes;
}

// A reference is a dictionary with one special key that holds the table index: uid(2) names the
// third entry, since counting starts at 0.
Value uid(int64_t index) { return Value(Dictionary{{kPropertyListUIDKey, Value(index)}}); }

// Wraps a hand-made table in the outer archive dictionary. The root defaults to entry 1, the first
// one after nil. The result is dereferenced unchecked, so the table must be one that the binary
// format can hold, even when it makes no sense as an archive.
Bytes archiveBytes(Array objects, Value root = uid(1)) {
    Dictionary archive{{"$archiver", Value(kKeyedArchiverName)},
                       {"$version", Value(kKeyedArchiveVersion)},
                       {"$top", Value(Dictionary{{"root", root}})},
                       {"$objects", Value(std::move(objects))}};
    return *dataFromPropertyList(Value(std::move(archive)), PropertyListFormat::Binary);
}

// Puts the class key first and then the fields in the order given, which is also the writer's
// order, so hand-made entries can match its bytes.
Value node(Dictionary fields) {
    Dictionary entry{{"$class", Value("Node")}};
    for (const auto& [key, value] : fields) entry.set(key, value);
    return Value(std::move(entry));
}

}  // namespace

TEST(KeyedArchiveTest, ObjectGraphRoundTripsWithSharedObjectsKeptShared) {
    auto shared = std::make_shared<Node>();
    shared->name = "shared";
    auto root = std::make_shared<Node>();
    root->name = "root ✓";
    // Outside the 32-bit range, which ends at -2147483648, so a cut to 32 bits would show.
    root->count = -9'000'000'000;
    root->flag = true;
    root->ratio = 0.125;
    root->extra = Value(Dictionary{{"list", Value::array({Value(1), Value("two"), Value(Bytes{0, 255})})},
                                   {"when", Value(Date::fromReferenceInterval(12.5))}});
    root->next = shared;
    root->other = shared;
    auto child = std::make_shared<Node>();
    child->name = "child";
    // The third reference to shared. The pointer comparisons at the end check that next, other and
    // the second child are one object, not equal copies.
    root->children = {child, shared};

    Error error;
    std::optional<Bytes> data = KeyedArchiver::archivedData(*root, &error);
    ASSERT_TRUE(data) << error.description;
    std::optional<NodePtr> back = KeyedUnarchiver::unarchivedObject<NodePtr>(*data, testClasses(), &error);
    ASSERT_TRUE(back) << error.description;
    const Node& decoded = **back;
    EXPECT_EQ(decoded.name, "root ✓");
    EXPECT_EQ(decoded.count, -9'000'000'000);
    EXPECT_TRUE(decoded.flag);
    EXPECT_EQ(decoded.ratio, 0.125);
    EXPECT_EQ(decoded.extra, root->extra);
    ASSERT_TRUE(decoded.next);
    EXPECT_EQ(decoded.next->name, "shared");
    EXPECT_EQ(decoded.next, decoded.other);
    ASSERT_EQ(decoded.children.size(), 2u);
    EXPECT_EQ(decoded.children[0]->name, "child");
    EXPECT_EQ(decoded.children[1], decoded.next);
    EXPECT_FALSE(decoded.next->next);  // nil reads back as nil
}

// The archiver writes its object table straight to bytes: they must be the bytes of the table as one property
// list, so that every device writes the same archive (object order, shared strings, keys and numbers).
TEST(KeyedArchiveTest, ArchiveIsTheBinaryPropertyListOfItsObjectTable) {
    // Writes the key a twice, first as an integer and then as an object. The later value wins but
    // the key stays ahead of b, as entry 1 of the expected table shows.
    struct Twice : KeyedArchivable {
        NodePtr target;
        std::string archiveClassName() const override { return "Twice"; }
        void encodeWithCoder(KeyedEncoder& coder) const override {
            coder.encodeInteger("a", 1);
            coder.encodeValue("b", Value("Node"));
            coder.encodeObject("a", target.get());  // keeps its place, now a reference
        }
    };
    auto shared = std::make_shared<Node>();
    shared->name = "shared";
    auto child = std::make_shared<Node>();
    // The strings repeat on purpose: name is a key, a child's name and a key inside extra, while
    // Node is a class name and a plain value. The byte comparison therefore also covers how equal
    // strings are shared.
    child->name = "name";
    auto root = std::make_shared<Node>();
    root->name = "root ✓";
    // Too large for 16 bits, which end at 65535, so the binary form needs its four-byte integer
    // here.
    root->count = 70000;
    root->flag = true;
    root->ratio = 0.1;
    root->extra = Value(Dictionary{{"name", Value("Node")}, {"n", Value(1)}, {"d", Value(Bytes{1, 2})}});
    root->next = shared;
    root->other = shared;
    root->children = {child, shared};
    Twice twice;
    twice.target = root;

    // The name starts as a placeholder reference. Setting it later replaces the index and keeps
    // the key in front, where the writer has it.
    auto fields = [](int64_t count, bool flag, double ratio) {
        return Dictionary{{"name", uid(0)}, {"count", Value(count)}, {"flag", Value(flag)}, {"ratio", Value(ratio)}};
    };
    auto stored = [](Value value) { return Value(Dictionary{{"$class", Value("$value")}, {"$value", std::move(value)}}); };
    Dictionary rootFields = fields(70000, true, 0.1);
    rootFields.set("name", uid(4));
    rootFields.set("extra", uid(5));
    rootFields.set("next", uid(6));
    rootFields.set("other", uid(6));
    rootFields.set("children", uid(10));
    Dictionary sharedFields = fields(0, false, 0);
    sharedFields.set("name", uid(7));
    sharedFields.set("next", uid(0));
    sharedFields.set("other", uid(0));
    Dictionary childFields = sharedFields;
    childFields.set("name", uid(9));
    // Entries are numbered as the writer first meets them. Twice is 1, its value b is 2, and the
    // target is 3. The target's name and extra take 4 and 5, then next brings in shared as 6 with
    // its name as 7. The link other adds nothing, as it reuses 6. The children list first writes
    // child as 8 and its name as 9, and the array itself comes last as 10, after its items.
    Array table{Value("$null"),
                Value(Dictionary{{"$class", Value("Twice")}, {"a", uid(3)}, {"b", uid(2)}}),
                stored(Value("Node")),
                node(rootFields),
                stored(Value("root ✓")),
                stored(*root->extra),
                node(sharedFields),
                stored(Value("shared")),
                node(childFields),
                stored(Value("name")),
                Value(Dictionary{{"$class", Value("$array")}, {"$items", Value::array({uid(8), uid(6)})}})};
    Error error;
    std::optional<Bytes> data = KeyedArchiver::archivedData(twice, &error);
    ASSERT_TRUE(data) << error.description;
    EXPECT_EQ(*data, archiveBytes(table));

    std::vector<const KeyedArchivable*> roots{shared.get(), child.get()};
    // With several roots there is no object above them, so the numbering starts at shared. It
    // takes 1 and its name 2, child takes 3 and its name 4, and the array that serves as root is
    // 5. The field sets still carry the indexes of the first table, so entries 1, 3 and 4 are
    // filled in once the names are renumbered.
    Array rootsTable{Value("$null"), node(sharedFields), stored(Value("shared")), Value(), Value(),
                     Value(Dictionary{{"$class", Value("$array")}, {"$items", Value::array({uid(1), uid(3)})}})};
    sharedFields.set("name", uid(2));
    childFields.set("name", uid(4));
    rootsTable[1] = node(sharedFields);
    rootsTable[3] = node(childFields);
    rootsTable[4] = stored(Value("name"));
    EXPECT_EQ(KeyedArchiver::archivedDataWithRootObjects(roots), archiveBytes(rootsTable, uid(5)));
    EXPECT_EQ(KeyedArchiver::archivedDataWithRootValue(Value::array({Value(1.5), Value("x")})),
              archiveBytes({Value("$null"), stored(Value::array({Value(1.5), Value("x")}))}));
}

TEST(KeyedArchiveTest, WriterRefusesCyclesReservedKeysAndValuesThatLookLikeReferences) {
    auto loop = std::make_shared<Node>();
    loop->next = loop;
    Error error;
    EXPECT_FALSE(KeyedArchiver::archivedData(*loop, &error));
    EXPECT_EQ(error.code, KeyedArchiveCorrupt);
    loop->next = nullptr;  // no leak from the cycle

    Node lookalike;
    // This value is an ordinary dictionary to the caller, but stored as it is it would read back
    // as a reference to entry 1. The writer refuses it instead of changing its meaning.
    lookalike.extra = uid(1);
    EXPECT_FALSE(KeyedArchiver::archivedData(lookalike, &error));

    struct Reserved : KeyedArchivable {
        std::string archiveClassName() const override { return "Reserved"; }
        // The key $class holds the class name of each entry, so a field of that name would clash
        // with it.
        void encodeWithCoder(KeyedEncoder& coder) const override { coder.encodeInteger("$class", 1); }
    };
    EXPECT_FALSE(KeyedArchiver::archivedData(Reserved(), &error));
}

// Past a few dozen objects the archiver finds the ones it wrote through a table instead of a list: sharing and
// the cycle check must hold there alike.
TEST(KeyedArchiveTest, ManyObjectsStaySharedAndACycleAmongThemIsRefused) {
    auto root = std::make_shared<Node>();
    for (int i = 0; i < 100; ++i) {
        auto child = std::make_shared<Node>();
        child->name = "child " + std::to_string(i);
        // Each child points back at one that is already written, so nesting stays shallow while
        // the number of objects grows. Child 5, for example, refers to child 4, which was finished
        // just before it.
        if (!root->children.empty()) child->other = root->children.back();
        root->children.push_back(child);
    }
    Error error;
    auto data = KeyedArchiver::archivedData(*root, &error);
    ASSERT_TRUE(data) << error.description;
    auto back = KeyedUnarchiver::unarchivedObject<NodePtr>(*data, testClasses(), &error);
    ASSERT_TRUE(back) << error.description;
    ASSERT_EQ((*back)->children.size(), 100u);
    for (size_t i = 1; i < 100; ++i) {
        EXPECT_EQ((*back)->children[i]->name, "child " + std::to_string(i));
        EXPECT_EQ((*back)->children[i]->other, (*back)->children[i - 1]);
    }

    // Root is still being written when child 80 refers to it, which makes this a cycle. The links
    // between the children go to finished objects and are allowed.
    root->children[80]->next = root;
    EXPECT_FALSE(KeyedArchiver::archivedData(*root, &error));
    EXPECT_EQ(error.code, KeyedArchiveCorrupt);
    // Root owns child 80 and child 80 now owns root, so neither would be freed unless this link is
    // cut.
    root->children[80]->next = nullptr;
}

TEST(KeyedArchiveTest, DamagedAndHostileArchivesFailWithAnError) {
    // Both entries are well formed. The cases that use them fail because of where they are placed,
    // not because of what they contain.
    Value tag = Value(Dictionary{{"$class", Value("Tag")}, {"id", Value(1)}});
    Value plain = Value(Dictionary{{"$class", Value("$value")}, {"$value", Value("text")}});
    // A Node entry without fields reads well, so each row fails for the reason it names. Most rows
    // keep a plain Node at entry 1 and put the trouble in one of its fields or in entry 2. The XML
    // row holds a table that would be accepted in binary form, so the format alone is refused. In
    // the last row entry 2 is a proper stored value, but it is the number 5, and the Node function
    // itself rejects it as a name.
    std::vector<std::pair<const char*, Bytes>> cases = {
        {"not a property list", Bytes{'n', 'o', 'p', 'e'}},
        {"a property list that is no archive", *dataFromPropertyList(Value("x"), PropertyListFormat::Binary)},
        {"XML form", *dataFromPropertyList(*propertyListFromData(archiveBytes({Value("$null"), node({})})),
                                           PropertyListFormat::XML)},
        {"class outside the set", archiveBytes({Value("$null"), Value(Dictionary{{"$class", Value("Shell")}})})},
        {"known class of the wrong type at the root", archiveBytes({Value("$null"), tag})},
        {"known class of the wrong type in a field", archiveBytes({Value("$null"), node({{"next", uid(2)}}), tag})},
        {"object refers to itself", archiveBytes({Value("$null"), node({{"next", uid(1)}})})},
        {"two objects refer to each other",
         archiveBytes({Value("$null"), node({{"next", uid(2)}}), node({{"other", uid(1)}})})},
        {"reference outside the table", archiveBytes({Value("$null"), node({{"next", uid(9)}})})},
        {"nil root", archiveBytes({Value("$null"), node({})}, uid(0))},
        {"root that is no reference", archiveBytes({Value("$null"), node({})}, Value(1))},
        {"table without the nil entry", archiveBytes({node({}), node({})})},
        {"reference to an entry that is no object", archiveBytes({Value("$null"), node({{"next", uid(2)}}), Value(3)})},
        {"integer field holding a string", archiveBytes({Value("$null"), node({{"count", Value("3")}})})},
        {"boolean field holding an integer", archiveBytes({Value("$null"), node({{"flag", Value(1)}})})},
        // The writer never writes a non-finite number: one read would fail to be written back.
        {"number field holding infinity",
         archiveBytes({Value("$null"), node({{"ratio", Value(-std::numeric_limits<double>::infinity())}})})},
        {"number field holding NaN",
         archiveBytes({Value("$null"), node({{"ratio", Value(std::numeric_limits<double>::quiet_NaN())}})})},
        {"value field holding an inline string", archiveBytes({Value("$null"), node({{"name", Value("inline")}})})},
        {"value field naming an object", archiveBytes({Value("$null"), node({{"name", uid(2)}}), node({})})},
        {"object field naming a plain value", archiveBytes({Value("$null"), node({{"next", uid(2)}}), plain})},
        {"plain value holding a reference",
         archiveBytes({Value("$null"), node({{"extra", uid(2)}}),
                       Value(Dictionary{{"$class", Value("$value")}, {"$value", Value::array({uid(1)})}})})},
        {"array field naming a single object", archiveBytes({Value("$null"), node({{"children", uid(2)}}), node({})})},
        {"array holding nil",
         archiveBytes({Value("$null"), node({{"children", uid(2)}}),
                       Value(Dictionary{{"$class", Value("$array")}, {"$items", Value::array({uid(0)})}})})},
        {"class refuses its content", archiveBytes({Value("$null"), node({{"name", uid(2)}}),
                                                    Value(Dictionary{{"$class", Value("$value")},
                                                                     {"$value", Value(5)}})})},
    };
    for (const auto& [name, data] : cases) {
        Error error;
        EXPECT_FALSE(KeyedUnarchiver::unarchivedObject<NodePtr>(data, testClasses(), &error)) << name;
        EXPECT_EQ(error.domain, kFoundationErrorDomain) << name;
        EXPECT_EQ(error.code, KeyedArchiveCorrupt) << name;
    }
}

TEST(KeyedArchiveTest, LongChainsAreRefusedWithoutExhaustingTheStack) {
    // Builds a line of nodes in which each names the following entry. For length 3 the table is
    // nil, a node with next 2, a node with next 3, and an empty node. There is no cycle in it, so
    // depth is the one thing left to refuse.
    auto chainOf = [](int length) {
        Array objects{Value("$null")};
        for (int i = 1; i <= length; ++i)
            objects.push_back(i < length ? node({{"next", uid(i + 1)}}) : node({}));
        return archiveBytes(std::move(objects));
    };
    // The limit itself is still accepted: a chain of exactly that many objects reads back.
    EXPECT_TRUE(KeyedUnarchiver::unarchivedObject<NodePtr>(chainOf(kKeyedArchiveMaxDepth), testClasses()));
    Error error;
    EXPECT_FALSE(
        KeyedUnarchiver::unarchivedObject<NodePtr>(chainOf(kKeyedArchiveMaxDepth * 4), testClasses(), &error));
    EXPECT_EQ(error.code, KeyedArchiveCorrupt);
}

TEST(KeyedArchiveTest, RootValuesAndRootArraysRoundTripAndRefuseOtherRoots) {
    auto valueArchive = KeyedArchiver::archivedDataWithRootValue(Value("token"));
    ASSERT_TRUE(valueArchive);
    EXPECT_EQ(KeyedUnarchiver::unarchivedValue(*valueArchive), Value("token"));
    // A nil value can be written as a root but is refused on reading, so a caller can tell a
    // stored value from none by the result alone.
    auto nilArchive = KeyedArchiver::archivedDataWithRootValue(Value());
    ASSERT_TRUE(nilArchive);
    Error error;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedValue(*nilArchive, &error));
    EXPECT_EQ(error.code, KeyedArchiveCorrupt);

    auto a = std::make_shared<Node>(), b = std::make_shared<Node>();
    a->name = "a";
    b->name = "b";
    b->next = a;
    auto arrayArchive = KeyedArchiver::archivedDataWithRootObjects({a.get(), b.get()});
    ASSERT_TRUE(arrayArchive);
    auto nodes = KeyedUnarchiver::unarchivedObjects<NodePtr>(*arrayArchive, testClasses());
    ASSERT_TRUE(nodes);
    ASSERT_EQ(nodes->size(), 2u);
    EXPECT_EQ((*nodes)[0]->name, "a");
    EXPECT_EQ((*nodes)[1]->next, (*nodes)[0]);  // one object, reached twice
    // A null item already fails in the writer, matching the reader, which refuses an array that
    // holds nil.
    EXPECT_FALSE(KeyedArchiver::archivedDataWithRootObjects({a.get(), nullptr}));

    // Each reader takes its own kind of root only.
    auto objectArchive = KeyedArchiver::archivedData(*a);
    EXPECT_FALSE(KeyedUnarchiver::unarchivedValue(*objectArchive));
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjects<NodePtr>(*objectArchive, testClasses()));
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjects<NodePtr>(*valueArchive, testClasses()));
    EXPECT_FALSE(KeyedUnarchiver::unarchivedValue(*arrayArchive));
    // The array is sound, but its items are Nodes, which yield NodePtr and not the integer type
    // asked for.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjects<int64_t>(*arrayArchive, testClasses()));
    // Hand-made: a nil item, an item outside the table.
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjects<NodePtr>(
        archiveBytes({Value("$null"), Value(Dictionary{{"$class", Value("$array")}, {"$items", Value(Array{uid(0)})}})}),
        testClasses()));
    EXPECT_FALSE(KeyedUnarchiver::unarchivedObjects<NodePtr>(
        archiveBytes({Value("$null"), Value(Dictionary{{"$class", Value("$array")}, {"$items", Value(Array{uid(9)})}})}),
        testClasses()));
}
