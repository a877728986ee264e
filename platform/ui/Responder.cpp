/*
 * Keeps a single process-wide record of the first responder and passes unhandled touches and
 * motions along the chain, one nextResponder at a time, until there is none. A change of first
 * responder asks the old one to resign before the new one is recorded. A forced resign takes the
 * same path with a flag raised that overrides canResignFirstResponder.
 */
#include "platform/ui/Responder.h"

#include "platform/ui/Keyboard.h"

namespace ui {

namespace {
// A weak pointer, so being first keeps no object alive: once the responder is destroyed, lock()
// gives null and the place counts as free.
std::weak_ptr<Responder>& current() {
    static std::weak_ptr<Responder> responder;
    return responder;
}

bool forcing = false;
}  // namespace

Responder::~Responder() = default;

bool Responder::becomeFirstResponder() {
    if (isFirstResponder()) return true;
    if (!canBecomeFirstResponder()) return false;
    // Empty when no shared_ptr holds this object. It must be checked before the old responder
    // resigns, or a failure here would leave nobody first.
    auto self = weak_from_this().lock();
    if (!self) return false;
    if (auto old = current().lock()) {
        if (!old->resignFirstResponder()) return false;
    }
    current() = self;
    return true;
}

bool Responder::resignFirstResponder() {
    if (!isFirstResponder()) return true;
    if (!canResignFirstResponder() && !forcing) return false;
    current().reset();
    return true;
}

bool Responder::isFirstResponder() const {
    auto first = current().lock();
    return first && first.get() == this;
}

std::shared_ptr<Responder> Responder::firstResponder() { return current().lock(); }

void Responder::resetFirstResponder() { current().reset(); }

bool Responder::isResignForced() { return forcing; }

bool Responder::forceResignFirstResponder() {
    auto first = current().lock();
    if (!first) return true;
    // The earlier value is put back afterwards, so a forced resign nested inside another does not
    // end the outer one's force.
    const bool outer = forcing;
    forcing = true;
    first->resignFirstResponder();
    forcing = outer;
    // A resignFirstResponder of its own that still refuses loses the place anyway.
    if (first->isFirstResponder()) {
        current().reset();
        Keyboard::shared().inputDidEnd();
    }
    return true;
}

void Responder::touchesBegan(const TouchSet& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesBegan(touches, event);
}
void Responder::touchesMoved(const TouchSet& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesMoved(touches, event);
}
void Responder::touchesEnded(const TouchSet& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesEnded(touches, event);
}
void Responder::touchesCancelled(const TouchSet& touches, const Event& event) {
    if (auto next = nextResponder()) next->touchesCancelled(touches, event);
}
void Responder::motionBegan(MotionType motion, const Event& event) {
    if (auto next = nextResponder()) next->motionBegan(motion, event);
}
void Responder::motionEnded(MotionType motion, const Event& event) {
    if (auto next = nextResponder()) next->motionEnded(motion, event);
}
void Responder::motionCancelled(MotionType motion, const Event& event) {
    if (auto next = nextResponder()) next->motionCancelled(motion, event);
}

}  // namespace ui
