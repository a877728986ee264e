#pragma once
#include <memory>
#include <vector>

namespace ui {

class Touch;
class Event;
using TouchSet = std::vector<std::shared_ptr<Touch>>;

enum class MotionType { None = 0, Shake = 1 };

// Something in the responder chain: view -> superview (or its view controller) -> window -> application.
// The default handlers pass every touch and motion on to the next responder. Held by std::shared_ptr.
class Responder : public std::enable_shared_from_this<Responder> {
public:
    virtual ~Responder();

    virtual std::shared_ptr<Responder> nextResponder() const { return nullptr; }

    // One first responder per process: it receives motion events (shake) and, later, typing.
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    // False when this responder cannot become first, or the current one refuses to resign.
    virtual bool becomeFirstResponder();
    // False when it refuses; true also when it was not first.
    virtual bool resignFirstResponder();
    bool isFirstResponder() const;
    static std::shared_ptr<Responder> firstResponder();
    // Forgets the first responder without asking it (tests).
    static void resetFirstResponder();
    // Makes the first responder resign whatever it and its delegate answer, through its own
    // resignFirstResponder so that its end-of-editing steps run. True when none is left.
    static bool forceResignFirstResponder();

    virtual void touchesBegan(const TouchSet& touches, const Event& event);
    virtual void touchesMoved(const TouchSet& touches, const Event& event);
    virtual void touchesEnded(const TouchSet& touches, const Event& event);
    virtual void touchesCancelled(const TouchSet& touches, const Event& event);

    virtual void motionBegan(MotionType motion, const Event& event);
    virtual void motionEnded(MotionType motion, const Event& event);
    virtual void motionCancelled(MotionType motion, const Event& event);

protected:
    Responder() = default;
    // True inside forceResignFirstResponder: a responder must not refuse then.
    static bool isResignForced();
    // This object as a shared_ptr of its own class (empty when it is not held by one).
    template <class T>
    std::shared_ptr<T> sharedAs() {
        return std::static_pointer_cast<T>(weak_from_this().lock());
    }
    template <class T>
    std::shared_ptr<const T> sharedAs() const {
        return std::static_pointer_cast<const T>(weak_from_this().lock());
    }
};

}  // namespace ui
