#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/foundation/Queue.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Event.h"

namespace ui {

class GestureRecognizer;

// Discrete gestures go Possible -> Ended (recognised) or Failed; continuous ones Possible -> Began ->
// Changed... -> Ended or Cancelled, or Possible -> Failed.
enum class GestureState { Possible, Began, Changed, Ended, Cancelled, Failed };
constexpr GestureState GestureStateRecognized = GestureState::Ended;

// Lets an owner veto or combine gestures. Every answer has a default.
class GestureRecognizerDelegate {
public:
    virtual ~GestureRecognizerDelegate() = default;
    // Asked when the recogniser is about to leave Possible; false makes it fail.
    virtual bool shouldBegin(GestureRecognizer& recognizer) {
        (void)recognizer;
        return true;
    }
    // Asked for each new touch; a refused touch is never seen by the recogniser.
    virtual bool shouldReceiveTouch(GestureRecognizer& recognizer, const Touch& touch) {
        (void)recognizer;
        (void)touch;
        return true;
    }
    // Two recognisers that share a touch exclude each other unless one of their delegates allows both.
    virtual bool shouldRecognizeSimultaneously(GestureRecognizer& recognizer, GestureRecognizer& other) {
        (void)recognizer;
        (void)other;
        return false;
    }
};

// Keeps the last moments of a moving quantity and answers its rate per second.
class VelocityTracker {
public:
    void clear() { samples_.clear(); }
    void add(double time, graphics::Point value);
    // Change per second over the last kWindow seconds (and the sample just before them); zero without two
    // samples apart in time.
    graphics::Point velocity() const;

    static constexpr double kWindow = 0.1;

private:
    struct Sample {
        double time;
        graphics::Point value;
    };
    std::deque<Sample> samples_;
};

// The base of the gesture recognisers: it follows the touches that reach it (TouchRecognizer), keeps the
// state, resolves conflicts with the other recognisers of the same touches and calls its actions.
//
// Exclusion: when a recogniser begins (or recognises a discrete gesture), every other recogniser that shares
// one of its touches and is still possible fails, and one that shares a touch with a recogniser already
// under way cannot begin, unless a delegate allows both. The window offers touches to the innermost view's
// recognisers first, so they win a tie. requireToFail(other) holds this recogniser back until the other
// fails, and makes it fail if the other recognises.
//
// With cancelsTouchesInView (the default) the touched view gets touchesCancelled as soon as the gesture is
// recognised, and nothing more of those touches.
//
// The state stays as it ended (Ended, Cancelled, Failed) until a new gesture starts, so it can be read
// afterwards; it is Possible again when the next first touch arrives.
class GestureRecognizer : public TouchRecognizer {
public:
    using Action = std::function<void(GestureRecognizer& recognizer)>;
    using ActionToken = std::uint64_t;

    explicit GestureRecognizer(Action action = {});
    ~GestureRecognizer() override;

    // Actions run, in the order added, at Began, Changed, Ended (a discrete gesture: once, when recognised)
    // and Cancelled; never at Failed.
    ActionToken addTarget(Action action);
    void removeTarget(ActionToken token);

    GestureState state() const { return state_; }
    std::shared_ptr<View> view() const;

    bool isEnabled() const override { return enabled_; }
    // Disabling it cancels a gesture under way.
    void setEnabled(bool enabled);
    bool cancelsTouchesInView() const { return cancelsTouchesInView_; }
    void setCancelsTouchesInView(bool cancels) { cancelsTouchesInView_ = cancels; }

    void setDelegate(std::weak_ptr<GestureRecognizerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<GestureRecognizerDelegate> delegate() const { return delegate_.lock(); }

    void requireToFail(const std::shared_ptr<GestureRecognizer>& other);

    // The centroid of the touches followed now (the last one known once they have lifted), in a view's
    // coordinates (null: the window's).
    graphics::Point locationInView(const View* view) const;
    std::size_t numberOfTouches() const { return touches_.size(); }
    graphics::Point locationOfTouch(std::size_t index, const View* view) const;

    // TouchRecognizer.
    void didAttachToView(View* view) override;
    void touchesBegan(const TouchSet& touches, const Event& event) override;
    void touchesMoved(const TouchSet& touches, const Event& event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void touchesCancelled(const TouchSet& touches, const Event& event) override;
    bool claimsTouches() const override;

protected:
    // Subclasses see only the touches they follow. During ended, the lifting touches are still followed.
    virtual void handleTouchesBegan(const TouchSet& touches, const Event& event) = 0;
    virtual void handleTouchesMoved(const TouchSet& touches, const Event& event) = 0;
    virtual void handleTouchesEnded(const TouchSet& touches, const Event& event) = 0;
    // Default: a gesture under way is cancelled, a possible one fails.
    virtual void handleTouchesCancelled(const TouchSet& touches, const Event& event);
    // Clears the subclass's own state when a new gesture starts (or the recogniser is taken off its view).
    virtual void reset() {}
    // Whether it takes part in the current touches: following one, or waiting for more (a double tap).
    virtual bool isInProgress() const { return !touches_.empty(); }

    // The transitions; the base applies the delegate, the exclusion and requireToFail rules.
    void setState(GestureState state);

    // Touches are held weakly (each touch holds its recognisers); the window keeps them while they last.
    struct Followed {
        std::weak_ptr<Touch> touch;
        const Touch* identity;
        graphics::Point startInWindow;
        graphics::Point location() const;
    };
    const std::vector<Followed>& followed() const { return touches_; }
    // Whether a followed touch lies more than `points` from where it touched down.
    bool anyTouchMovedFarther(double points) const;
    // Stops following a touch (a finger more than the gesture wants).
    void unfollow(const Touch* touch);
    // The centroid of the followed touches in window coordinates, leaving out some (those lifting).
    graphics::Point centroidInWindow(const TouchSet& excluding = {}) const;
    // A window point in a view's coordinates (null: unchanged), and back.
    graphics::Point fromWindow(graphics::Point point, const View* view) const;
    graphics::Point toWindow(graphics::Point point, const View* view) const;
    // Runs `block` on the main queue after `seconds` of the process clock, unless the gesture starts over
    // or the recogniser goes away first. One timer at a time: a new one replaces the old.
    void startTimer(double seconds, std::function<void(GestureRecognizer&)> block);
    void cancelTimer();
    static bool isActive(GestureState state) { return state == GestureState::Began || state == GestureState::Changed; }

private:
    TouchSet followedAmong(const TouchSet& touches) const;
    void startOver();
    void abandon();
    bool recognizesWith(GestureRecognizer& other);
    std::vector<GestureRecognizer*> sharingRecognizers() const;
    void commit(GestureState state);
    void resolvePending();
    void cancelTouchesInView();
    void sendActions();

    struct Target {
        ActionToken token;
        Action action;
    };
    std::vector<Target> targets_;
    ActionToken nextToken_ = 1;
    std::weak_ptr<Responder> view_;
    std::weak_ptr<GestureRecognizerDelegate> delegate_;
    std::vector<std::weak_ptr<GestureRecognizer>> required_;
    std::vector<std::weak_ptr<GestureRecognizer>> dependents_;
    std::vector<Followed> touches_;
    std::weak_ptr<Window> window_;
    graphics::Point lastLocation_;
    std::optional<GestureState> pending_;
    foundation::DelayedBlock timer_;
    GestureState state_ = GestureState::Possible;
    bool enabled_ = true;
    bool cancelsTouchesInView_ = true;
};

}  // namespace ui
