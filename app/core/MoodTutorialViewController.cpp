/*
 * Builds a sideways-paging tutorial from bundled files and records when the reader has reached its
 * end. Loading follows a fixed order: the frame is set to the screen, the buttons are shown or
 * hidden, then buildPages reads the style and page list, lays out the cards and adds the page
 * dots. After that, scroll callbacks move the dots and, on the last page, store the completion
 * settings and fade in Done. pagesCount_ ties these together, as it sizes the scroll content and
 * the dots and decides which page is last.
 */
#include "app/core/MoodTutorialViewController.h"

#include <algorithm>
#include <cmath>
#include <regex>

#include "app/core/support/MobileUsableDevice.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Animation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Screen.h"

namespace {

struct CardSize {
    double width;
    double t;  // the card's height on the notched phones is t - 68; t also places the page dots
    double height;
};

// Card sizes by screen family; family 7 takes the card file's own size.
CardSize cardSize(int family, graphics::Size fileSize) {
    switch (family) {
        case 0: return {406, 834, 834 - 68};
        case 1: return {368, 752, 752 - 68};
        case 2: return {392, 784, 784 - 68};
        case 3: return {353, 700, 700 - 68};
        case 4: return {300, 581, 581 - 68};
        case 5: return {392, 624, 624};
        case 6: return {353, 555, 555};
        // Takes every number outside 0 to 6. On a four-inch screen the height is fixed at 456,
        // while the width still comes from the file.
        default: {
            const double t = MoodIsFourInchScreen() ? 456 : fileSize.height;
            return {fileSize.width, t, t};
        }
    }
}

// Must cover the same families whose cards lose 68 in cardSize, because the dots are raised for
// them too.
bool isNotchedFamily(int family) { return family >= 0 && family <= 4; }

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, or the loop would never end.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// The template's two "%@" in order.
std::string fillTemplate(std::string_view format, const std::string& first, const std::string& second) {
    std::string result(format);
    std::size_t at = result.find("%@");
    if (at == std::string::npos) return result;
    result.replace(at, 2, first);
    // Searching on from behind the inserted text keeps a "%@" inside the first value from being
    // taken for the second slot: "%@<p>%@" with "a%@" and "b" gives "a%@<p>b".
    at = result.find("%@", at + first.size());
    if (at != std::string::npos) result.replace(at, 2, second);
    return result;
}

// A picture file's scale is the "@<n>x" at the end of its name, else 1.
double scaleOfPictureName(const std::string& name) {
    // Expects the name without its extension and reads one digit: "card@2x" gives 2, while
    // "card@10x" and "card" give 1.
    static const std::regex suffix("@([1-9])x$");
    std::smatch match;
    return std::regex_search(name, match, suffix) ? std::stod(match[1].str()) : 1.0;
}

// A refused name, a missing file and a failed load all end in a null image, so callers need one
// test. Only the failed load is logged.
graphics::Image loadPicture(const foundation::Bundle& bundle, const std::string& name) {
    // Names come from our own bundle, but a path must not escape its folder all the same.
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return {};
    auto path = bundle.pathForResource(name, "png", "images");
    if (!path) return {};
    foundation::Error error;
    auto image = graphics::loadImageFile(*path, &error);
    if (image.isNull()) {
        foundation::logWarning("tutorial", "picture " + name + ": " + error.localizedDescription());
        return {};
    }
    return image.withScale(scaleOfPictureName(name));
}

// An unreadable file gives the same empty string as an empty one, so the pages are then built
// without a style.
std::string readText(const std::string& path) {
    auto bytes = foundation::contentsOfFile(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace

// The base is initialised first, so it has its copy of the pointer before the move empties the
// parameter. The base gets a null bundle as it is, while bundle_ falls back to the main one, which
// resources() dereferences untested.
MoodTutorialViewController::MoodTutorialViewController(std::shared_ptr<foundation::Bundle> bundle)
    : MoodViewController("MoodTutorialViewController", bundle),
      bundle_(bundle ? std::move(bundle) : foundation::Bundle::main()) {}

const foundation::Bundle& MoodTutorialViewController::resources() const { return *bundle_; }

// The names must match those used in the interface file. The closures hold a plain this and are
// valid only while the controller lives.
void MoodTutorialViewController::bindInterface(ui::InterfaceBindings& bindings) {
    MoodViewController::bindInterface(bindings);
    bindings.outlet("tutorialScrollView", tutorialScrollView_);
    bindings.outlet("backButton", backButton_);
    bindings.outlet("doneButton", doneButton_);
    bindings.action("back", [this](ui::Control&) { back(); });
    bindings.action("done", [this](ui::Control&) { done(); });
}

std::string MoodTutorialViewController::styleForScreen(const std::string& style) {
    const bool large = isNotchedFamily(MoodDeviceClass()) || MobileUsableDevice::isPhone6() ||
                       MobileUsableDevice::isPhone6Plus();
    std::string result = style;
    replaceAll(result, "kTextFontSize", large ? "17px" : "15px");
    return result;
}

// With name "intro", name7 "intro7" and scale 3, this tries "intro7" and then "intro@3x", not
// plain "intro". The scale is cut to a whole number, and a page with neither key gives a null
// image.
graphics::Image MoodTutorialViewController::pictureForPage(const foundation::Dictionary& page,
                                                           const foundation::Bundle& bundle, double screenScale) {
    const auto* name = page.get("name").asString();
    const auto* preferred = page.get("name7").asString();
    graphics::Image image = loadPicture(bundle, preferred ? *preferred : name ? *name : std::string());
    if (image.isNull() && name) {
        image = loadPicture(bundle, *name + "@" + std::to_string(static_cast<long>(screenScale)) + "x");
    }
    return image;
}

bool MoodTutorialViewController::isInNavigationController() const { return navigationController() != nullptr; }

void MoodTutorialViewController::viewDidLoad() {
    MoodViewController::viewDidLoad();
    // Lay the file out for this screen before anything is measured against it.
    view()->setFrame(MobileUsableDevice::mainScreenBounds());
    setUpButtons();
    if (tutorialScrollView_) {
        // shared_from_this needs an owning shared_ptr, so this cannot move to the constructor.
        // Callbacks that arrive before buildPages has made the dots are covered by the null test
        // in scrollViewDidScroll.
        tutorialScrollView_->setDelegate(
            std::static_pointer_cast<MoodTutorialViewController>(shared_from_this()));
    }
    buildPages();
    view()->setClipsToBounds(true);
    // The flag is read here, so it has to be set before the view loads. The cards must already
    // have their frames.
    if (showSyncPage_ && !cards_.empty() && tutorialScrollView_) {
        graphics::Rect last = cards_.back()->frame();
        // A card 298 wide on the third page spans 651 to 949; the shift moves its right edge to
        // 960, the end of that page.
        if (MoodDeviceClass() == 7) last.origin.x += 11;
        tutorialScrollView_->scrollRectToVisible(last, false);
    }
}

// A pushed controller offers Back, any other one Done. Whether Done is hidden also matters later:
// scrollViewDidScroll takes a hidden Done as a last page not yet handled.
void MoodTutorialViewController::setUpButtons() {
    if (isInNavigationController()) {
        if (doneButton_) doneButton_->setHidden(true);
        if (backButton_) backButton_->setHidden(false);
    } else {
        if (backButton_) backButton_->setHidden(true);
        if (doneButton_) {
            doneButton_->setHidden(!foundation::UserDefaults::standard()->boolForKey(kMoodTutorialCompletedKey));
        }
    }
}

void MoodTutorialViewController::buildPages() {
    const auto& bundle = resources();
    std::string style;
    if (auto path = bundle.pathForResource("style", "css")) style = readText(*path);
    style = styleForScreen(style);

    foundation::Array pages;
    if (auto path = bundle.pathForResource("tutorial", "plist")) {
        foundation::Error error;
        if (auto read = foundation::propertyListArrayFromFile(*path, &error)) {
            pages = std::move(*read);
        } else {
            foundation::logError("tutorial", "tutorial.plist: " + error.localizedDescription());
        }
    }
    pagesCount_ = static_cast<long>(pages.size());

    const int family = MoodDeviceClass();
    const double screenWidth = MobileUsableDevice::mainScreenBounds().size.width;
    const double scale = ui::Screen::main().scale();
    if (tutorialScrollView_) {
        tutorialScrollView_->setContentSize({screenWidth * double(pagesCount_), MoodIsFourInchScreen() ? 450.0 : 380.0});
    }
    double t = 0;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto card = MoodTutorialContent::loadFromInterfaceFile(bundle_);
        if (!card) break;
        // The card's frame must be read before setFrame below, as family 7 keeps the size from the
        // file.
        const CardSize size = cardSize(family, card->frame().size);
        t = size.t;
        card->setBackgroundPatternImage(ui::imageNamed("moodTexturePaper"));
        card->layer()->setCornerRadius(4);
        // A width of 353 gives steps of 375, so cards start at 11, 386 and 761. Family 7 centres
        // each card in a 320-wide page instead.
        const double x = family == 7 ? (320 - size.width) / 2 + 320 * double(i) : (size.width + 22) * double(i) + 11;
        card->setFrame({x, 11, size.width, size.height});

        // An entry that is not a dictionary still gets a card, without picture or text, so later
        // cards keep their positions.
        static const foundation::Dictionary empty;
        const auto* page = pages[i].asDictionary();
        const auto& entry = page ? *page : empty;
        if (auto imageView = card->contentImage()) {
            graphics::Image picture = pictureForPage(entry, bundle, scale);
            imageView->setImage(picture);
            if (!picture.isNull()) {
                const auto pictureSize = picture.size(), viewSize = imageView->bounds().size;
                // Only a picture too large in either direction is fitted; a smaller one keeps the
                // content mode the view already has.
                if (pictureSize.width > viewSize.width || pictureSize.height > viewSize.height) {
                    imageView->setContentMode(ui::ContentMode::ScaleAspectFit);
                }
            }
        }
        std::string text;
        if (const auto* raw = entry.get("text").asString()) text = *raw;
        // The list stores its markup escaped: "&lt;b&gt;Hi&lt;/b&gt;" becomes "<b>Hi</b>" and acts
        // as a tag. Other entities are left as they are.
        replaceAll(text, "&lt;", "<");
        replaceAll(text, "&gt;", ">");
        card->setContentText(fillTemplate(kPageTemplate, style, text));
        if (tutorialScrollView_) tutorialScrollView_->addSubview(card);
        cards_.push_back(card);
    }
    // The loop did not set t, so the dots take their height from the family alone.
    if (cards_.empty()) t = cardSize(family, {}).t;

    // Family 3 gives 700 + 92 - 38 = 754, family 5 gives 624 + 92 = 716. The dots are added to the
    // controller's view, not the scroll view, so they stay put while the cards move.
    const double dotsY = t + 92 - (isNotchedFamily(family) ? 38 : 0);
    pageControl_ = CustomPageControl::initWithCenter({screenWidth / 2, dotsY}, static_cast<unsigned>(pagesCount_));
    view()->addSubview(pageControl_);
}

void MoodTutorialViewController::scrollViewDidScroll(ui::ScrollView& scrollView) {
    // The page is the nearest one: at a width of 375, offset 560 is page 1 and 563 is page 2. A
    // zero width would make the division meaningless.
    const double width = scrollView.frame().size.width;
    if (width <= 0) return;
    // Pulling past the first page must not read as a page before it.
    const long page = std::max(0L, std::lround(scrollView.contentOffset().x / width));
    if (pageControl_) pageControl_->setCurrentPage(static_cast<unsigned>(page));
    // Once Done is visible nothing more is stored or animated. With no pages the last index is -1,
    // which page never equals, so an empty tutorial is not marked completed.
    if (!doneButton_ || !doneButton_->isHidden() || page != pagesCount_ - 1) return;
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool(kMoodTutorialCompletedKey, true);
    defaults->setBool(kMoodTutorialSyncCompletedKey, true);
    // Saved before the navigation test, so a pushed tutorial counts as completed too, although its
    // Done stays hidden.
    defaults->synchronize();
    if (isInNavigationController()) return;
    doneButton_->setHidden(false);
    // Made transparent before the animation so that there is something to fade from. The closure
    // shares ownership of the button.
    doneButton_->setAlpha(0);
    ui::animate(kDoneFadeDuration, [button = doneButton_] { button->setAlpha(1); });
}

void MoodTutorialViewController::done() {
    // Cleared before the delegate is called, because closing the screen leads to
    // viewWillDisappear, which tests it to turn clipping back on.
    shouldKeepStatusBarBackground_ = false;
    auto defaults = foundation::UserDefaults::standard();
    defaults->setBool(kMoodTutorialSyncCompletedKey, true);
    defaults->synchronize();
    if (auto receiver = delegate()) {
        receiver->viewControllerDone(std::static_pointer_cast<ui::ViewController>(shared_from_this()));
    }
}

// Leaves shouldKeepStatusBarBackground_ set, so clipping stays off while the screen is popped.
void MoodTutorialViewController::back() {
    if (auto navigation = navigationController()) navigation->popViewController(true);
}

// Clipping is on from loading until the screen has appeared, then off so that content may draw
// outside the view's bounds.
void MoodTutorialViewController::viewDidAppear(bool animated) {
    MoodViewController::viewDidAppear(animated);
    view()->setClipsToBounds(false);
    shouldKeepStatusBarBackground_ = true;
}

void MoodTutorialViewController::viewWillDisappear(bool animated) {
    MoodViewController::viewWillDisappear(animated);
    if (!shouldKeepStatusBarBackground_) view()->setClipsToBounds(true);
}
