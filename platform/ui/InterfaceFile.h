#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Error.h"
#include "platform/ui/Control.h"
#include "platform/ui/View.h"

namespace ui {

// Interface files: resources/interfaces/<Name>.json, a tree of views built through the ViewClassRegistry.
//
//   { "objects": [ <view>, ... ] }                      top-level objects, in order
//   <view> = { "class": "Label",                         required; a registered class
//              "id": "title",                            optional; what a variant refers to
//              "frame": [x, y, width, height],           optional; zero when absent
//              "properties": { "text": "Hello", ... },   setters by name, in this order
//              "outlet": "titleLabel",                   bound to the owner's outlet of that name
//              "collections": [ "levelButtons" ],        appended, in file order, to these collections
//              "actions": { "touchUpInside": "done" },   control event -> the owner's action of that name
//              "subviews": [ <view>, ... ] }
//
// A variant (the "X" files) names its base and changes what differs; ids are those of the base:
//   { "base": "MoodFooView",
//     "overrides": { "<id>": { any keys of <view> but "subviews"; properties and actions merge by key } },
//     "add": { "<id>": [ <view>, ... ] },               subviews appended to that view
//     "remove": [ "<id>", ... ] }
//
// Control events by name: touchDown, touchDownRepeat, touchDragInside, touchDragOutside, touchDragEnter,
// touchDragExit, touchUpInside, touchUpOutside, touchCancel, valueChanged, editingDidBegin, editingChanged,
// editingDidEnd, editingDidEndOnExit.

inline constexpr const char* kInterfaceFileErrorDomain = "InterfaceFileErrorDomain";
enum InterfaceFileErrorCode : long long {
    InterfaceFileNotFound = 1,
    InterfaceFileDamaged = 2,
    InterfaceFileUnknownClass = 3,
    InterfaceFileMissingOutlet = 4,
    InterfaceFileMissingAction = 5,
    InterfaceFileBadProperty = 6,
    InterfaceFileOutletTypeMismatch = 7,
};
// The user-info key of an error that names the file.
inline constexpr const char* kInterfaceFileNameKey = "InterfaceFileName";

// What an owner offers a file: outlets (typed slots), outlet collections and actions, each by name.
class InterfaceBindings {
public:
    template <class T>
    void outlet(std::string name, std::shared_ptr<T>& slot) {
        outlets_.push_back({std::move(name), accepts<T>(), [&slot](const std::shared_ptr<View>& view) {
                                slot = std::dynamic_pointer_cast<T>(view);
                            }, nullptr});
    }
    template <class T>
    void collection(std::string name, std::vector<std::shared_ptr<T>>& slot) {
        outlets_.push_back({std::move(name), accepts<T>(),
                            [&slot](const std::shared_ptr<View>& view) {
                                slot.push_back(std::dynamic_pointer_cast<T>(view));
                            },
                            [&slot] { slot.clear(); }});
    }
    void action(std::string name, Control::Action action) {
        actions_.push_back({std::move(name), std::move(action)});
    }
    void action(std::string name, Control::SimpleAction action) {
        actions_.push_back({std::move(name), [action = std::move(action)](Control& sender, const Event*) {
                                action(sender);
                            }});
    }

    struct Outlet {
        std::string name;
        std::function<bool(const std::shared_ptr<View>&)> accepts;
        std::function<void(const std::shared_ptr<View>&)> assign;
        std::function<void()> reset;  // collections only
    };
    struct Action {
        std::string name;
        Control::Action handler;
    };
    const Outlet* findOutlet(std::string_view name, bool collection) const;
    const Action* findAction(std::string_view name) const;

private:
    template <class T>
    static std::function<bool(const std::shared_ptr<View>&)> accepts() {
        return [](const std::shared_ptr<View>& view) { return std::dynamic_pointer_cast<T>(view) != nullptr; };
    }
    std::vector<Outlet> outlets_;
    std::vector<Action> actions_;
};

// The object a file is loaded for.
class InterfaceOwner {
public:
    virtual ~InterfaceOwner() = default;
    virtual void bindInterface(InterfaceBindings& bindings) = 0;
    // A top-level view of a file that owns its own parts (InterfaceNib::instantiateOwnedByObjects): called once
    // its outlets and actions are bound.
    virtual void awakeFromInterface() {}
};

class InterfaceLoader {
public:
    // Whether "<name>.json" exists among the bundle's interfaces (null: the main bundle).
    static bool exists(std::string_view name, const foundation::Bundle* bundle = nullptr);
    // Builds the file's top-level objects and binds them to the owner (may be null: nothing is bound). Any
    // fault (missing or damaged file, unknown class, a value of the wrong type, an outlet or action the
    // owner lacks, an outlet of the wrong type) fails with an error naming the file, and nothing is bound.
    static std::optional<std::vector<std::shared_ptr<View>>> load(std::string_view name, InterfaceOwner* owner,
                                                                   foundation::Error* error = nullptr,
                                                                   const foundation::Bundle* bundle = nullptr);
};

// A file read and checked once, from which the same views are built again and again (cells, headings), so
// that a list does not read and parse the file for every row. Built for the main bundle when none is given;
// a bundle given must outlive the nib.
class InterfaceNib {
public:
    // Null (with the error, logged) when the file is missing or damaged.
    static std::shared_ptr<const InterfaceNib> nibWithName(std::string_view name, foundation::Error* error = nullptr,
                                                           const foundation::Bundle* bundle = nullptr);
    // The file's top-level objects, new each time, bound to the owner as InterfaceLoader::load binds.
    std::optional<std::vector<std::shared_ptr<View>>> instantiate(InterfaceOwner* owner,
                                                                  foundation::Error* error = nullptr) const;
    // The same without an outside owner: each top-level view that is an InterfaceOwner binds the outlets and
    // actions of its own subtree (a cell's file names the cell's parts) and then hears awakeFromInterface();
    // the subtrees of other top-level views are not bound. A fault fails as instantiate does.
    std::optional<std::vector<std::shared_ptr<View>>> instantiateOwnedByObjects(foundation::Error* error = nullptr) const;
    const std::string& name() const { return name_; }
    // How many interface files were read from disk by this process (loads and nibs), for tests.
    static std::size_t filesRead();

    struct Parsed;
    InterfaceNib(std::string name, std::shared_ptr<const Parsed> parsed, std::shared_ptr<foundation::Bundle> keep,
                 const foundation::Bundle* bundle)
        : name_(std::move(name)), parsed_(std::move(parsed)), keep_(std::move(keep)), bundle_(bundle) {}

private:
    std::string name_;
    std::shared_ptr<const Parsed> parsed_;
    std::shared_ptr<foundation::Bundle> keep_;
    const foundation::Bundle* bundle_;
};

}  // namespace ui
