#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/AttributedString.h"
#include "platform/graphics/Image.h"
#include "platform/services/HtmlDocument.h"
#include "platform/ui/ScrollView.h"

namespace services {

class WebView;

enum class NavigationActionPolicy { Cancel = 0, Allow = 1 };

// A link the user (or the code) is about to follow.
struct NavigationAction {
    std::string url;          // the link's href as written
    std::string absoluteURL;  // resolved against the page: "#x" is this document's URL plus "#x"
};

// Asked before a link is followed; the handler must be called once (later calls are ignored).
class WebViewNavigationDelegate {
public:
    virtual ~WebViewNavigationDelegate() = default;
    virtual void decidePolicyForNavigationAction(WebView& webView, const NavigationAction& action,
                                                 std::function<void(NavigationActionPolicy)> decisionHandler) = 0;
};

// Bundled HTML drawn by a small renderer: headings h1-h3, paragraphs, bold, italic, line breaks, links and
// images resolved against a base directory, styled by the page's <style> rules for body, p and h1-h3. The
// page is laid out to the view's width and scrolls like any scroll view (setScrollEnabled(false) keeps it
// still). Without a delegate every link is allowed; an allowed link to a local HTML file loads that file,
// anything else is only logged (there is no browser to hand it to). A link's fragment names an element by
// id: an allowed "#x" scrolls to it on this page, another page loads and then scrolls. Main queue only.
class WebView : public ui::ScrollView {
public:
    WebView();
    explicit WebView(const graphics::Rect& frame);

    // Replaces the page. Relative image sources and links resolve against `baseDirectory`.
    void loadHTMLString(const std::string& html, const std::string& baseDirectory);
    const std::string& baseDirectory() const { return baseDirectory_; }
    // "file://" and the page's file, or the base directory with "/" for a page loaded from a string.
    const std::string& documentURL() const { return documentURL_; }
    // The link as an absolute URL against this page.
    std::string absoluteURL(const std::string& href) const;

    // Scrolls so that the block the id leads to is at the top, as far as the content allows; false (and
    // nothing moves) when no block has that id. The id is matched exactly.
    bool scrollToElement(const std::string& id);

    void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) {
        navigationDelegate_ = std::move(delegate);
    }
    std::shared_ptr<WebViewNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }

    // One block of the laid-out page, in content coordinates.
    struct Block {
        std::string tag;
        graphics::Rect frame;
        graphics::AttributedString text;  // empty for an image
        graphics::Image image;            // null for text (or an image that could not be read)
        bool isImage = false;
        std::vector<std::string> ids;
    };
    // The page laid out to the current width (laid out now when needed).
    const std::vector<Block>& blocks();

    // The href of the link under a point of the content, if any.
    std::optional<std::string> linkAtPoint(graphics::Point point);
    // Asks the delegate, then follows the link when allowed.
    void activateLink(const std::string& href);

    void layoutSubviews() override;
    void draw(graphics::Canvas& canvas, const graphics::Rect& rect) override;
    void touchesEnded(const ui::TouchSet& touches, const ui::Event& event) override;

private:
    void layOut();
    void follow(const std::string& href);
    void scrollToFragment(const std::string& href);
    graphics::Image imageAt(const std::string& source);

    HtmlDocument document_;
    std::string baseDirectory_;
    std::string documentURL_;
    std::weak_ptr<WebViewNavigationDelegate> navigationDelegate_;
    std::vector<Block> blocks_;
    std::map<std::string, graphics::Image> images_;
    std::optional<double> laidOutWidth_;
};

}  // namespace services
