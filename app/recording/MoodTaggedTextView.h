#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Typesetter.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

class MoodTaggedTextView;

class MoodTaggedTextViewDelegate {
public:
    virtual ~MoodTaggedTextViewDelegate() = default;
    // The tag's name alone, without "#", value or unit.
    virtual void taggedTextView(MoodTaggedTextView& view, const std::string& tag) = 0;
};

// A note shown read-only, its tags drawn as tappable tag labels: the text is drawn once per layout into an
// image that lies in front of the tag buttons (taking no touches), so the buttons' backgrounds show behind
// the text and taps reach them. Lines are 20 points apart, their baselines 20 x (i + 1) from the top.
class MoodTaggedTextView : public ui::View {
public:
    static constexpr const char* kTagAttributeName = "TaggedTextViewTagAttributeName";
    static constexpr double kLineHeight = 20;

    MoodTaggedTextView();
    explicit MoodTaggedTextView(const graphics::Rect& frame);

    const std::optional<std::string>& taggedText() const { return taggedText_; }
    void setTaggedText(std::optional<std::string> text);
    int64_t maxLinesCount() const { return maxLinesCount_; }
    void setMaxLinesCount(int64_t count);
    int64_t shortLinesCount() const { return shortLinesCount_; }
    void setShortLinesCount(int64_t count);
    double shortLinesIndent() const { return shortLinesIndent_; }
    void setShortLinesIndent(double indent);
    const graphics::Color& textColor() const { return textColor_; }
    void setTextColor(const graphics::Color& color) { textColor_ = color; }
    std::shared_ptr<MoodTaggedTextViewDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<MoodTaggedTextViewDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<ui::ScrollView> scrollView() const { return scrollView_.lock(); }
    void setScrollView(std::weak_ptr<ui::ScrollView> scrollView) { scrollView_ = std::move(scrollView); }

    const std::shared_ptr<ui::ImageView>& imageView();
    const std::vector<std::string>& visibleTags() const { return visibleTags_; }
    const std::vector<std::shared_ptr<ui::Button>>& visibleButtons() const { return visibleButtons_; }
    const std::vector<std::shared_ptr<ui::Button>>& reusableButtons() const { return reusableButtons_; }

    // The note in the text colour and the 15-point system font, each token coloured and marked with its name.
    graphics::AttributedString attributeTaggedText(const std::string& text) const;
    graphics::TypesetLine createEllipsis() const;
    void layoutSubviews() override;
    void addButtonForTag(const std::string& tag, const graphics::Rect& rect);
    void removeVisibleTags();
    void tagButtonPressed(ui::Button& button);

private:
    std::optional<std::string> taggedText_;
    int64_t maxLinesCount_ = 0;
    int64_t shortLinesCount_ = 0;
    double shortLinesIndent_ = 0;
    graphics::Color textColor_ = graphics::Color::black();
    std::weak_ptr<MoodTaggedTextViewDelegate> delegate_;
    std::weak_ptr<ui::ScrollView> scrollView_;
    std::shared_ptr<ui::ImageView> imageView_;
    std::vector<std::string> visibleTags_;
    std::vector<std::shared_ptr<ui::Button>> visibleButtons_;
    std::vector<std::shared_ptr<ui::Button>> reusableButtons_;
};
