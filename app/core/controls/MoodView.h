#pragma once
#include <memory>
#include <string>

#include "platform/graphics/Geometry.h"
#include "platform/ui/InterfaceFile.h"
#include "platform/ui/View.h"

// The base of composite views that bring their own interface file, named after their class ("X" appended
// on notched phones when such a file exists). The file's first top-level object fills the view; the file's
// outlets connect to the view. Make one with MoodView::make<T>(frame); from an interface file the view
// loads its own file once its decoded subviews are in place, and only when it has none.
class MoodView : public ui::View, public ui::InterfaceOwner {
public:
    explicit MoodView(const graphics::Rect& frame = {});

    template <class T>
    static std::shared_ptr<T> make(const graphics::Rect& frame) {
        auto view = std::make_shared<T>(frame);
        view->loadInterfaceIfEmpty();
        return view;
    }

    // The class name that names the interface file; subclasses return theirs.
    virtual std::string interfaceName() const { return "MoodView"; }
    void bindInterface(ui::InterfaceBindings& bindings) override { (void)bindings; }

    // Loads the interface file when the view has no subviews; false when nothing was loaded.
    bool loadInterfaceIfEmpty();
};
