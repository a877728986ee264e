// Keyed archives of a class that uses every kind of field, with colours among them, and archives of one
// colour. What decodes is archived again and must decode to the same objects, shared where they were shared.
#include <cstdio>
#include <map>
#include <memory>

#include "platform/foundation/KeyedArchive.h"
#include "platform/graphics/ColorArchive.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using foundation::KeyedDecoder;
using foundation::KeyedEncoder;

const fuzz::Bounds kBounds{64 * 1024, 64 * fuzz::kMegabyte, 256 * fuzz::kMegabyte};

// Declared ahead because Node holds pointers to its own kind. NodePtr points to const, so neither
// archiving nor comparing can alter a node once the decoder has handed it out.
struct Node;
using NodePtr = std::shared_ptr<const Node>;

// Each field is optional so that a key that was missing stays distinct from one holding a default:
// an absent count is not written again, while a count of 0 is written as 0.
struct Node : foundation::KeyedArchivable {
    std::optional<bool> flag;
    std::optional<int64_t> count;
    std::optional<double> ratio;
    std::optional<foundation::Value> value;
    NodePtr child;
    std::optional<std::vector<NodePtr>> children;
    std::optional<graphics::ArchivedColor> colorObject;  // lives as long as the node: the archiver keys by address
    // This copy is what the comparison reads, while colorObject is what gets written. The decoder
    // fills both from one value; a node with only this one set would lose its colour when
    // archived.
    std::optional<graphics::Color> color;

    std::string archiveClassName() const override { return "Node"; }
    void encodeWithCoder(KeyedEncoder& coder) const override {
        if (flag) coder.encodeBool("flag", *flag);
        if (count) coder.encodeInteger("count", *count);
        if (ratio) coder.encodeDouble("ratio", *ratio);
        if (value) coder.encodeValue("value", *value);
        if (child) coder.encodeObject("child", child);
        // Tests for presence, not size: an empty list is written too, or it would come back as no
        // list at all.
        if (children) {
            std::vector<const foundation::KeyedArchivable*> items;
            // The pointers are borrowed from children. A node listed twice gives the same address
            // twice, which is how its sharing reaches the archive.
            for (const auto& item : *children) items.push_back(item.get());
            coder.encodeObjects("children", items);
        }
        if (colorObject) coder.encodeObject("color", &*colorObject);
    }
};

foundation::KeyedClassSet classSet() {
    foundation::KeyedClassSet classes;
    // The name here and the keys below must match archiveClassName and encodeWithCoder; a key
    // changed on one side only would read back as absent.
    classes.add<NodePtr>("Node", [](KeyedDecoder& decoder) -> std::optional<NodePtr> {
        auto node = std::make_shared<Node>();
        if (decoder.containsValueForKey("flag")) node->flag = decoder.decodeBool("flag");
        if (decoder.containsValueForKey("count")) node->count = decoder.decodeInteger("count");
        if (decoder.containsValueForKey("ratio")) node->ratio = decoder.decodeDouble("ratio");
        node->value = decoder.decodeValue("value");
        // An empty result becomes a null child here; whether it was empty because of an error is
        // asked once for all fields, by failed() below.
        node->child = decoder.decodeObject<NodePtr>("child").value_or(nullptr);
        node->children = decoder.decodeObjects<NodePtr>("children");
        node->color = decoder.decodeObject<graphics::Color>("color");
        if (node->color) node->colorObject.emplace(*node->color);
        if (decoder.failed()) return std::nullopt;
        return NodePtr(node);
    });
    graphics::addColorClass(classes);
    return classes;
}

bool sameColor(const graphics::Color& a, const graphics::Color& b) {
    return a.red() == b.red() && a.green() == b.green() && a.blue() == b.blue() && a.alpha() == b.alpha();
}

bool colorInRange(const graphics::Color& c) {
    // The condition is negated as a whole for the sake of NaN: both comparisons are false for it,
    // so it is refused, whereas testing for below 0 or above 1 would let it pass.
    for (double component : {c.red(), c.green(), c.blue(), c.alpha()})
        if (!(component >= 0 && component <= 1)) return false;
    return true;
}

// Compares two decoded graphs; every node of the first must stand for exactly one node of the second, so
// sharing is kept as well, and a shared node is compared once.
class GraphComparison {
public:
    // The maps keep their pairs from call to call, so one object serves one pair of graphs.
    bool same(const NodePtr& a, const NodePtr& b) {
        if (!a || !b) return !a && !b;
        // The pair is entered before its fields are looked at, so a cycle ends at the next line
        // but one instead of recursing forever. emplace keeps an existing entry: if X was met with
        // Y and now comes with Z, forward_ still says Y and the answer is false. backward_ catches
        // the reverse, two nodes of the first graph merged into one of the second.
        auto [forward, isNew] = forward_.emplace(a.get(), b.get());
        auto [backward, isNewBack] = backward_.emplace(b.get(), a.get());
        if (!isNew || !isNewBack) return forward->second == b.get() && backward->second == a.get();
        if (a->flag != b->flag || a->count != b->count) return false;
        if (a->ratio.has_value() != b->ratio.has_value() || (a->ratio && !fuzz::sameValue(*a->ratio, *b->ratio))) return false;
        if (a->value.has_value() != b->value.has_value() || (a->value && !fuzz::sameValue(*a->value, *b->value))) return false;
        if (a->color.has_value() != b->color.has_value() || (a->color && !sameColor(*a->color, *b->color))) return false;
        // Looking at one side is enough, since the two colours have just compared equal.
        if (a->color && !colorInRange(*a->color)) return false;
        if (!same(a->child, b->child)) return false;
        if (a->children.has_value() != b->children.has_value()) return false;
        if (a->children) {
            if (a->children->size() != b->children->size()) return false;
            // A null entry in the first list fails the comparison even if the second has null
            // there too, unlike a null child, which may match a null child.
            for (std::size_t i = 0; i < a->children->size(); ++i)
                if (!(*a->children)[i] || !same((*a->children)[i], (*b->children)[i])) return false;
        }
        return true;
    }

private:
    // Plain addresses that own nothing, so both graphs must outlive the comparison.
    std::map<const Node*, const Node*> forward_, backward_;
};

}  // namespace

MOOD_FUZZ_BOUNDS(kBounds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const foundation::KeyedClassSet classes = classSet();
    const foundation::Bytes bytes(data, data + size);
    foundation::Error error;

    auto root = foundation::KeyedUnarchiver::unarchivedObject<NodePtr>(bytes, classes, &error);
    if (!root) {
        FUZZ_CHECK(error.code == foundation::KeyedArchiveCorrupt);
    } else {
        FUZZ_CHECK(*root != nullptr);
        // The first star opens the optional and the second the pointer, which is why the null
        // check has to come before.
        auto archived = foundation::KeyedArchiver::archivedData(**root, &error);
        if (!archived) std::fprintf(stderr, "archiving what was read failed: %s\n", error.description.c_str());
        FUZZ_CHECK(archived.has_value());
        auto again = foundation::KeyedUnarchiver::unarchivedObject<NodePtr>(*archived, classes, &error);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(GraphComparison().same(*root, *again));
    }

    // The same bytes are tried again as the archive of a single colour, whatever came of the node
    // reading above.
    if (auto color = graphics::unarchivedColor(bytes, &error)) {
        FUZZ_CHECK(colorInRange(*color));
        auto archived = graphics::archivedColor(*color, &error);
        FUZZ_CHECK(archived.has_value());
        auto again = graphics::unarchivedColor(*archived, &error);
        FUZZ_CHECK(again.has_value() && sameColor(*again, *color));
    }
    return 0;
}
