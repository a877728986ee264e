/*
 * Turns JSON interface files into trees of views and connects them to the outlets and actions of
 * an owner. The work has two stages: readFile() parses a file, with its base chain when it is a
 * variant, into plain Node trees, and Builder then makes the views through the ViewClassRegistry.
 * While views are being built, outlets and actions are only queued; commit() applies them once the
 * last top-level object has succeeded. InterfaceLoader::load() runs both stages in one call,
 * whereas InterfaceNib keeps the parsed nodes and repeats the second stage for each instantiation.
 * A Failure from either stage ends in reportFailure(), which logs it and fills the caller's error.
 */
#include "platform/ui/InterfaceFile.h"

#include <atomic>

#include <algorithm>
#include <map>
#include <utility>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/ui/ViewClassRegistry.h"

namespace ui {

namespace {

constexpr const char* kInterfacesFolder = "interfaces";
// Bounds the recursion of readNode(). A top-level view has depth 0 and depth 128 still passes, so
// "objects" may nest 129 levels.
constexpr int kMaxDepth = 128;
// Counts the files of a chain, the requested one included: a variant may stand on up to seven
// further files, and the ninth file is refused.
constexpr int kMaxVariantChain = 8;

// The parsed description of one view, with no live View behind it. Variants edit these nodes in
// place before anything is built. Properties are a vector rather than a map because build() runs
// the setters in this order.
struct Node {
    std::string className;
    std::string id;
    graphics::Rect frame;
    std::vector<std::pair<std::string, foundation::Value>> properties;
    std::string outlet;
    std::vector<std::string> collections;
    std::vector<std::pair<std::string, std::string>> actions;
    std::vector<Node> subviews;
};

// Passed around as std::optional<Failure>, where nullopt means success; the code is one of
// InterfaceFileErrorCode.
struct Failure {
    long long code;
    std::string message;
};

const std::map<std::string, unsigned, std::less<>>& controlEvents() {
    static const std::map<std::string, unsigned, std::less<>> events = {
        {"touchDown", ControlEventTouchDown},
        {"touchDownRepeat", ControlEventTouchDownRepeat},
        {"touchDragInside", ControlEventTouchDragInside},
        {"touchDragOutside", ControlEventTouchDragOutside},
        {"touchDragEnter", ControlEventTouchDragEnter},
        {"touchDragExit", ControlEventTouchDragExit},
        {"touchUpInside", ControlEventTouchUpInside},
        {"touchUpOutside", ControlEventTouchUpOutside},
        {"touchCancel", ControlEventTouchCancel},
        {"valueChanged", ControlEventValueChanged},
        {"editingDidBegin", ControlEventEditingDidBegin},
        {"editingChanged", ControlEventEditingChanged},
        {"editingDidEnd", ControlEventEditingDidEnd},
        {"editingDidEndOnExit", ControlEventEditingDidEndOnExit},
    };
    return events;
}

// The reference returned for a null `bundle` is owned by `keep`, so the caller must hold `keep`
// for as long as it uses the reference. When a bundle is given, `keep` stays untouched and the
// caller answers for the bundle's lifetime.
const foundation::Bundle& bundleOrMain(const foundation::Bundle* bundle, std::shared_ptr<foundation::Bundle>& keep) {
    if (bundle) return *bundle;
    keep = foundation::Bundle::main();
    return *keep;
}

// Returns the problem text, or nullopt on success. Items are appended to `out` as they are
// checked, so a failure can leave some of them there; the callers give up on the whole file in
// that case.
std::optional<std::string> stringList(const foundation::Value& value, std::vector<std::string>& out) {
    const auto* items = value.asArray();
    if (!items) return "must be an array of strings";
    for (const auto& item : *items) {
        const auto* text = item.asString();
        if (!text) return "must be an array of strings";
        out.push_back(*text);
    }
    return std::nullopt;
}

// Applies the keys of `object` to `node`; `partial` (a variant's override) leaves absent keys alone and
// refuses subviews.
std::optional<Failure> readNode(const foundation::Value& value, Node& node, bool partial, int depth) {
    const auto* object = value.asDictionary();
    if (!object) return Failure{InterfaceFileDamaged, "a view must be an object"};
    if (depth > kMaxDepth) return Failure{InterfaceFileDamaged, "views nested too deeply"};
    auto damaged = [&](const std::string& what) {
        return Failure{InterfaceFileDamaged, (node.id.empty() ? "a view" : "view \"" + node.id + "\"") + ": " + what};
    };
    // Read before the other keys so that later messages can name the view. In an override the node
    // already carries its id from the base.
    if (const auto* id = object->find("id")) {
        if (!id->isString()) return damaged("\"id\" must be a string");
        node.id = *id->asString();
    }
    if (const auto* cls = object->find("class")) {
        if (!cls->isString() || cls->asString()->empty()) return damaged("\"class\" must be a class name");
        // An override may change the class, but the properties collected so far stay. One that the
        // new class does not have makes build() fail.
        node.className = *cls->asString();
    } else if (!partial) {
        return damaged("\"class\" is missing");
    }
    if (const auto* frame = object->find("frame")) {
        auto rect = rectFromValue(*frame);
        if (!rect) return damaged("\"frame\" must be [x, y, width, height]");
        node.frame = *rect;
    }
    if (const auto* properties = object->find("properties")) {
        const auto* entries = properties->asDictionary();
        if (!entries) return damaged("\"properties\" must be an object");
        for (const auto& [key, v] : *entries) {
            // A known key keeps its position and takes the new value, and a new key goes to the
            // end. With keys a, b in the base and b, c in the override, the setters run as a, b,
            // c, with b holding the override's value.
            bool replaced = false;
            for (auto& existing : node.properties) {
                if (existing.first == key) {
                    existing.second = v;
                    replaced = true;
                }
            }
            if (!replaced) node.properties.emplace_back(key, v);
        }
    }
    if (const auto* outlet = object->find("outlet")) {
        if (!outlet->isString()) return damaged("\"outlet\" must be a string");
        node.outlet = *outlet->asString();
    }
    if (const auto* collections = object->find("collections")) {
        // Collections are replaced, not merged: stringList() only appends, so the inherited names
        // have to go first. An override with an empty array therefore takes the view out of all
        // its collections.
        node.collections.clear();
        if (auto problem = stringList(*collections, node.collections)) return damaged("\"collections\" " + *problem);
    }
    if (const auto* actions = object->find("actions")) {
        const auto* entries = actions->asDictionary();
        if (!entries) return damaged("\"actions\" must be an object");
        for (const auto& [event, name] : *entries) {
            // Checking the name here is what lets bind() look the event up again and dereference
            // the result without a test.
            if (!controlEvents().contains(event)) return damaged("unknown control event \"" + event + "\"");
            if (!name.isString()) return damaged("the action of \"" + event + "\" must be a name");
            // Keeps one action per event. Unlike an overridden property, an overridden action
            // moves to the end of the list.
            std::erase_if(node.actions, [&](const auto& a) { return a.first == event; });
            node.actions.emplace_back(event, *name.asString());
        }
    }
    if (const auto* subviews = object->find("subviews")) {
        if (partial) return damaged("an override cannot replace \"subviews\"; use \"add\"");
        const auto* items = subviews->asArray();
        if (!items) return damaged("\"subviews\" must be an array");
        for (const auto& item : *items) {
            Node child;
            if (auto failure = readNode(item, child, false, depth + 1)) return failure;
            node.subviews.push_back(std::move(child));
        }
    }
    return std::nullopt;
}

// Searches depth first and returns the first match, or null. The pointer leads into the vectors of
// the tree, so it must be used before an edit that could move or erase that node.
Node* findNode(std::vector<Node>& nodes, std::string_view id) {
    for (auto& node : nodes) {
        if (node.id == id) return &node;
        if (auto* found = findNode(node.subviews, id)) return found;
    }
    return nullptr;
}

// Erases the first match together with its subviews. It returns right after the erase because the
// loop's iterator is no longer valid then.
bool removeNode(std::vector<Node>& nodes, std::string_view id) {
    for (auto it = nodes.begin(); it != nodes.end(); ++it) {
        if (it->id == id) {
            nodes.erase(it);
            return true;
        }
        if (removeNode(it->subviews, id)) return true;
    }
    return false;
}

struct Loaded {
    std::vector<Node> objects;
};

// Only a tally that orders no other data, so relaxed atomics are enough. Each file of a chain
// counts: loading a variant with one base adds 2, and a file that is found but then fails to read
// or parse counts as well.
std::atomic<std::size_t> filesReadCount{0};

// Reads a file and, for a variant, its base chain. Failures name the file where they occurred.
std::optional<Failure> readFile(const foundation::Bundle& bundle, const std::string& name, Loaded& out,
                                std::vector<std::string>& chain) {
    auto where = [&](const std::string& what) { return name + ".json: " + what; };
    // The chain holds the names already entered. If A names B as its base and B names A, the third
    // call finds A in the list and stops instead of recursing on.
    if (chain.size() >= static_cast<std::size_t>(kMaxVariantChain) ||
        std::find(chain.begin(), chain.end(), name) != chain.end()) {
        return Failure{InterfaceFileDamaged, where("variant chain loops or is too long")};
    }
    chain.push_back(name);
    auto path = bundle.pathForResource(name, "json", kInterfacesFolder);
    if (!path) return Failure{InterfaceFileNotFound, where("no such interface file")};
    filesReadCount.fetch_add(1, std::memory_order_relaxed);
    foundation::Error readError;
    auto text = foundation::stringWithContentsOfFile(*path, &readError);
    if (!text) return Failure{InterfaceFileDamaged, where("cannot be read: " + readError.description)};
    foundation::Error parseError;
    auto document = foundation::jsonObjectWithData(*text, &parseError);
    if (!document || !document->isDictionary()) {
        return Failure{InterfaceFileDamaged, where("not a JSON object: " + parseError.description)};
    }
    const auto& root = *document->asDictionary();
    if (const auto* base = root.find("base")) {
        if (!base->isString()) return Failure{InterfaceFileDamaged, where("\"base\" must be a file name")};
        // The base fills `out` first, so the edits below work on a finished tree. For C based on B
        // based on A, the objects of A are read, then changed by B, then by C. The failure is
        // passed on as it is because its message already names the file it came from.
        if (auto failure = readFile(bundle, *base->asString(), out, chain)) return failure;
    } else {
        const auto* objects = root.get("objects").asArray();
        if (!objects) return Failure{InterfaceFileDamaged, where("\"objects\" must be an array")};
        for (const auto& item : *objects) {
            Node node;
            if (auto failure = readNode(item, node, false, 0)) return Failure{failure->code, where(failure->message)};
            out.objects.push_back(std::move(node));
        }
        return std::nullopt;
    }
    // The order is overrides, additions, removals. An override therefore cannot refer to a view
    // that the same file adds, while a removal can take out such a view.
    if (const auto* overrides = root.find("overrides")) {
        const auto* entries = overrides->asDictionary();
        if (!entries) return Failure{InterfaceFileDamaged, where("\"overrides\" must be an object")};
        for (const auto& [id, change] : *entries) {
            auto* node = findNode(out.objects, id);
            if (!node) return Failure{InterfaceFileDamaged, where("override of unknown id \"" + id + "\"")};
            if (auto failure = readNode(change, *node, true, 0)) return Failure{failure->code, where(failure->message)};
            node->id = id;  // an override cannot rename what it refers to
        }
    }
    if (const auto* additions = root.find("add")) {
        const auto* entries = additions->asDictionary();
        if (!entries) return Failure{InterfaceFileDamaged, where("\"add\" must be an object")};
        for (const auto& [id, views] : *entries) {
            // Looked up afresh for each entry, so an entry handled later can add to a view that an
            // earlier one brought in.
            auto* node = findNode(out.objects, id);
            const auto* items = views.asArray();
            if (!node) return Failure{InterfaceFileDamaged, where("addition to unknown id \"" + id + "\"")};
            if (!items) return Failure{InterfaceFileDamaged, where("additions must be arrays of views")};
            for (const auto& item : *items) {
                Node child;
                // Added views count from depth 1 whatever the real depth of the view they join.
                if (auto failure = readNode(item, child, false, 1)) return Failure{failure->code, where(failure->message)};
                node->subviews.push_back(std::move(child));
            }
        }
    }
    if (const auto* removals = root.find("remove")) {
        std::vector<std::string> ids;
        if (auto problem = stringList(*removals, ids)) return Failure{InterfaceFileDamaged, where("\"remove\" " + *problem)};
        for (const auto& id : ids) {
            // An id that matches nothing is a fault rather than a no-op, so a variant that no
            // longer fits its base fails to load.
            if (!removeNode(out.objects, id)) return Failure{InterfaceFileDamaged, where("removal of unknown id \"" + id + "\"")};
        }
    }
    return std::nullopt;
}

// Holds a raw pointer into the vector of an InterfaceBindings. Those bindings must outlive
// commit() and must gain no outlets after building has begun, or the pointer would dangle.
// PendingAction depends on its bindings in the same way.
struct PendingOutlet {
    const InterfaceBindings::Outlet* outlet;
    std::shared_ptr<View> view;
};
struct PendingAction {
    std::shared_ptr<Control> control;
    unsigned events;
    const InterfaceBindings::Action* action;
};

// Serves one instantiation: build() or buildOwned() for each top-level node, then commit() once if
// all of them succeeded. Dropping the builder without commit() discards the queued bindings and
// leaves the owner's slots as they were.
class Builder {
public:
    Builder(const foundation::Bundle& bundle, const std::string& file, const InterfaceBindings* bindings)
        : bundle_(bundle), file_(file), bindings_(bindings) {}

    // A top-level object that owns its subtree (bindings of its own), or an unbound one when it owns nothing.
    std::optional<Failure> buildOwned(const Node& node, std::shared_ptr<View>& out) {
        const InterfaceBindings* outer = bindings_;
        // Runs as soon as the top-level view exists, before its properties and subviews, so the
        // view and its whole subtree bind to the view's own bindings. At that point
        // bindInterface() sees a view without subviews from the file.
        auto built = build(node, out, [this](const std::shared_ptr<View>& view) {
            auto* owner = dynamic_cast<InterfaceOwner*>(view.get());
            if (!owner) return;
            owned_.push_back({std::make_unique<InterfaceBindings>(), view});
            owner->bindInterface(*owned_.back().bindings);
            bindings_ = owned_.back().bindings.get();
        });
        // Restores the outer bindings on failure too, so the next top-level object does not bind
        // to this one's outlets.
        bindings_ = outer;
        return built;
    }

    // Works from the leaves up: the subviews are finished, bound and awakened before the view
    // itself. A view and its descendant in the same collection are thus queued with the descendant
    // first. The awake call of the registry comes before commit(), when the owner's outlets are
    // not yet assigned.
    std::optional<Failure> build(const Node& node, std::shared_ptr<View>& out,
                                 const std::function<void(const std::shared_ptr<View>&)>& made = {}) {
        const auto& registry = ViewClassRegistry::shared();
        auto view = registry.make(node.className, node.frame);
        if (!view) return fail(InterfaceFileUnknownClass, "unknown view class \"" + node.className + "\"");
        if (made) made(view);
        for (const auto& [key, value] : node.properties) {
            const auto* property = registry.findProperty(node.className, key);
            if (!property) return fail(InterfaceFileBadProperty, node.className + " has no property \"" + key + "\"");
            bool applied;
            // Text is translated during building, not parsing, so a nib keeps the strings as
            // written and looks them up again for each instantiation.
            if (property->localizable && value.isString()) {
                applied = property->setter(*view, foundation::Value(bundle_.localizedString(*value.asString())));
            } else if (property->localizable && value.isArray()) {
                // Translates a copy, since the node is const and a nib builds from it again. Items
                // that are not strings go through unchanged.
                foundation::Array translated = *value.asArray();
                for (auto& item : translated)
                    if (item.isString()) item = foundation::Value(bundle_.localizedString(*item.asString()));
                applied = property->setter(*view, foundation::Value(std::move(translated)));
            } else {
                applied = property->setter(*view, value);
            }
            if (!applied) return fail(InterfaceFileBadProperty, "bad value for " + node.className + "." + key);
        }
        for (const auto& child : node.subviews) {
            std::shared_ptr<View> subview;
            if (auto failure = build(child, subview)) return failure;
            view->addSubview(subview);
        }
        if (auto failure = bind(node, view)) return failure;
        registry.awake(node.className, *view);
        out = std::move(view);
        return std::nullopt;
    }

    void commit() {
        // Resets are done in a pass of their own, once per collection; a reset between assignments
        // would wipe views already stored. If three views name one collection, it is cleared once
        // and then receives all three. A collection that no view names is not cleared.
        for (const auto& pending : outlets_) {
            if (pending.outlet->reset && !resetDone_.contains(pending.outlet)) {
                pending.outlet->reset();
                resetDone_.insert({pending.outlet, true});
            }
        }
        for (const auto& pending : outlets_) pending.outlet->assign(pending.view);
        for (const auto& pending : actions_) pending.control->addAction(pending.events, pending.action->handler);
        // Comes last, so each owner finds its outlets and actions in place. The cast cannot throw,
        // because buildOwned() records a view only after the same cast has succeeded.
        for (const auto& owned : owned_) dynamic_cast<InterfaceOwner&>(*owned.view).awakeFromInterface();
    }

private:
    std::optional<Failure> fail(long long code, const std::string& what) const {
        return Failure{code, file_ + ".json: " + what};
    }

    std::optional<Failure> bind(const Node& node, const std::shared_ptr<View>& view) {
        // Without bindings the outlet, collection and action names are not even looked up, so a
        // file that names them still builds when there is no owner.
        if (!bindings_) return std::nullopt;
        auto bindOutlet = [&](const std::string& name, bool collection) -> std::optional<Failure> {
            const auto* outlet = bindings_->findOutlet(name, collection);
            if (!outlet) {
                return fail(InterfaceFileMissingOutlet,
                            std::string(collection ? "outlet collection" : "outlet") + " \"" + name +
                                "\" does not exist in the owner");
            }
            // Makes the same cast that assign() will make later, so a mismatch is reported while
            // nothing has been stored yet, and commit() never puts a null into a slot.
            if (!outlet->accepts(view)) {
                return fail(InterfaceFileOutletTypeMismatch,
                            "outlet \"" + name + "\" cannot hold a " + node.className);
            }
            outlets_.push_back({outlet, view});
            return std::nullopt;
        };
        if (!node.outlet.empty()) {
            if (auto failure = bindOutlet(node.outlet, false)) return failure;
        }
        for (const auto& name : node.collections) {
            if (auto failure = bindOutlet(name, true)) return failure;
        }
        if (!node.actions.empty()) {
            // Only views with actions need to be controls; the shared pointer also keeps the
            // control alive until commit().
            auto control = std::dynamic_pointer_cast<Control>(view);
            if (!control) return fail(InterfaceFileBadProperty, node.className + " is not a control and takes no actions");
            for (const auto& [event, name] : node.actions) {
                const auto* action = bindings_->findAction(name);
                if (!action) return fail(InterfaceFileMissingAction, "action \"" + name + "\" does not exist in the owner");
                actions_.push_back({control, controlEvents().find(event)->second, action});
            }
        }
        return std::nullopt;
    }

    const foundation::Bundle& bundle_;
    // Held by reference, like the bundle, so both must outlive the builder; buildObjects() creates
    // the builder on its stack from its own parameters.
    const std::string& file_;
    // The bindings in force for the node being built, or null to bind nothing. buildOwned() swaps
    // them for the length of one subtree.
    const InterfaceBindings* bindings_;
    std::vector<PendingOutlet> outlets_;
    std::vector<PendingAction> actions_;
    // Held until the end: pending outlets and actions point into them.
    struct Owned {
        // Allocated on its own so that its address stays the same when owned_ grows; bindings_ and
        // the pending entries keep raw pointers to it or into it.
        std::unique_ptr<InterfaceBindings> bindings;
        std::shared_ptr<View> view;
    };
    std::vector<Owned> owned_;
    std::map<const InterfaceBindings::Outlet*, bool> resetDone_;
};

}  // namespace

// The presence of a reset function tells a collection from a single outlet, so one name can serve
// for both kinds. Among duplicates of a kind, the first one declared is found.
const InterfaceBindings::Outlet* InterfaceBindings::findOutlet(std::string_view name, bool collection) const {
    for (const auto& outlet : outlets_) {
        if (outlet.name == name && (outlet.reset != nullptr) == collection) return &outlet;
    }
    return nullptr;
}

const InterfaceBindings::Action* InterfaceBindings::findAction(std::string_view name) const {
    for (const auto& action : actions_) {
        if (action.name == name) return &action;
    }
    return nullptr;
}

bool InterfaceLoader::exists(std::string_view name, const foundation::Bundle* bundle) {
    std::shared_ptr<foundation::Bundle> keep;
    // Only looks for the file and does not parse it, so a damaged file still counts as existing.
    return !name.empty() && bundleOrMain(bundle, keep).pathForResource(name, "json", kInterfacesFolder).has_value();
}

namespace {

// Returns nullopt so that callers can return its result directly. The user info names the file
// that was asked for, while the message names the one at fault: if the base B of X is damaged, the
// key holds X and the message begins with "B.json".
std::optional<std::vector<std::shared_ptr<View>>> reportFailure(const Failure& failure, const std::string& file,
                                                                 foundation::Error* error) {
    foundation::logError("interface", failure.message);
    if (error) *error = foundation::Error(kInterfaceFileErrorDomain, failure.code, failure.message, {{kInterfaceFileNameKey, file}});
    return std::nullopt;
}

std::optional<std::vector<std::shared_ptr<View>>> buildObjects(const foundation::Bundle& source, const std::string& file,
                                                               const Loaded& loaded, InterfaceOwner* owner,
                                                               foundation::Error* error, bool ownedByObjects = false) {
    // Declared before the builder, whose pending entries point into it, and filled completely
    // before the first node is built.
    InterfaceBindings bindings;
    if (owner) owner->bindInterface(bindings);
    Builder builder(source, file, owner ? &bindings : nullptr);
    std::vector<std::shared_ptr<View>> objects;
    for (const auto& node : loaded.objects) {
        std::shared_ptr<View> view;
        auto failure = ownedByObjects ? builder.buildOwned(node, view) : builder.build(node, view);
        // Leaves before commit(), so one bad node means that no slot is assigned, no collection
        // cleared and no action added, even for the objects already built.
        if (failure) return reportFailure(*failure, file, error);
        objects.push_back(std::move(view));
    }
    builder.commit();
    return objects;
}

}  // namespace

std::optional<std::vector<std::shared_ptr<View>>> InterfaceLoader::load(std::string_view name, InterfaceOwner* owner,
                                                                        foundation::Error* error,
                                                                        const foundation::Bundle* bundle) {
    std::shared_ptr<foundation::Bundle> keep;
    const auto& source = bundleOrMain(bundle, keep);
    std::string file(name);
    Loaded loaded;
    std::vector<std::string> chain;
    if (auto failure = readFile(source, file, loaded, chain)) return reportFailure(*failure, file, error);
    return buildObjects(source, file, loaded, owner, error);
}

// Defined here so that the header needs no more than the name and the node types stay private to
// the implementation.
struct InterfaceNib::Parsed {
    Loaded loaded;
};

std::shared_ptr<const InterfaceNib> InterfaceNib::nibWithName(std::string_view name, foundation::Error* error,
                                                              const foundation::Bundle* bundle) {
    std::shared_ptr<foundation::Bundle> keep;
    const auto& source = bundleOrMain(bundle, keep);
    std::string file(name);
    auto parsed = std::make_shared<Parsed>();
    std::vector<std::string> chain;
    if (auto failure = readFile(source, file, parsed->loaded, chain)) {
        reportFailure(*failure, file, error);
        return nullptr;
    }
    // Either `bundle` is set and `keep` is null, or the other way round. The instantiate methods
    // rely on this when they choose between bundle_ and *keep_.
    return std::make_shared<InterfaceNib>(file, std::move(parsed), std::move(keep), bundle);
}

// Builds from the const parsed nodes without touching the file again. Reading checks only the form
// of the file, so an unknown class, a bad property or a missing outlet shows up here and not in
// nibWithName().
std::optional<std::vector<std::shared_ptr<View>>> InterfaceNib::instantiate(InterfaceOwner* owner,
                                                                            foundation::Error* error) const {
    const foundation::Bundle& source = bundle_ ? *bundle_ : *keep_;
    return buildObjects(source, name_, parsed_->loaded, owner, error);
}

std::optional<std::vector<std::shared_ptr<View>>> InterfaceNib::instantiateOwnedByObjects(foundation::Error* error) const {
    const foundation::Bundle& source = bundle_ ? *bundle_ : *keep_;
    // The null owner leaves the outer bindings empty, so only subtrees under a top-level
    // InterfaceOwner get bound.
    return buildObjects(source, name_, parsed_->loaded, nullptr, error, true);
}

std::size_t InterfaceNib::filesRead() { return filesReadCount.load(std::memory_order_relaxed); }

}  // namespace ui
