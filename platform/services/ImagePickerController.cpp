/*
 * Shows the pictures of the user's pictures directory as a scrolling grid and hands the chosen one
 * to the delegate. Scrolling or laying out the grid runs layoutCells, which keeps tiles just for
 * the rows in view and reuses the rest from a pool. Thumbnails and the picked picture come from
 * one shared loader, and their results hop to the main queue before they touch a tile or the
 * controller. Cancelling cannot recall a result already queued there, so tiles and picks each
 * carry a generation number, and a result whose number is out of date is dropped.
 */
#include "platform/services/ImagePickerController.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Queue.h"
#include "platform/ui/Screen.h"

namespace services {

namespace {

constexpr const char* kLogCategory = "ImagePicker";

// A function-local static is built on first use, so a factory can be set during another file's
// static initialisation. Until one is set it is empty, and make() builds the plain controller.
ImagePickerController::Factory& factory() {
    static ImagePickerController::Factory instance;
    return instance;
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// One tile: the thumbnail over grey, a tap picks. While shown it may have work on the loader.
class ImagePickerController::Cell : public ui::Control {
public:
    Cell() {
        imageView_ = std::make_shared<ui::ImageView>();
        imageView_->setContentMode(ui::ContentMode::ScaleAspectFill);
        imageView_->setClipsToBounds(true);
        imageView_->setUserInteractionEnabled(false);
        addSubview(imageView_);
        setBackgroundColor(graphics::Color::gray(0.25));
        setClipsToBounds(true);
    }

    // The new generation turns away a thumbnail still on its way for the tile's earlier item.
    // Clearing the image keeps a reused tile from showing the old picture while the new one loads.
    void show(std::size_t index, const LibraryItem& item) {
        index_ = index;
        ++generation_;
        setAccessibilityLabel(item.fileName);
        imageView_->setImage({});
    }
    void setThumbnail(const graphics::Image& image) { imageView_->setImage(image); }
    const graphics::Image& thumbnail() const { return imageView_->image(); }

    void layoutSubviews() override { imageView_->setFrame(bounds()); }

    // Drops the work of the item shown so far.
    void stopLoading() {
        if (operation_) operation_->cancel();
        operation_.reset();
        ++generation_;
    }

    // Read when the tap comes, not when the action is added, so a reused tile picks the item it
    // shows now.
    std::size_t index_ = 0;
    unsigned generation_ = 0;
    std::shared_ptr<foundation::Operation> operation_;
    ui::Control::ActionToken tap_{};

private:
    std::shared_ptr<ui::ImageView> imageView_;
};

// The scroll view that lays the cells out for what shows.
class ImagePickerController::Grid : public ui::ScrollView {
public:
    explicit Grid(std::function<void()> onChange) : onChange_(std::move(onChange)) {}
    void layoutSubviews() override {
        // The base class lays out first, so the callback places tiles against the settled scroll
        // view.
        ui::ScrollView::layoutSubviews();
        if (onChange_) onChange_();
    }

protected:
    void contentOffsetDidChange() override {
        if (onChange_) onChange_();
    }

private:
    std::function<void()> onChange_;
};

ImagePickerController::ImagePickerController() : ui::ViewController(std::string()) {}

ImagePickerController::~ImagePickerController() {
    // Tiles in the pool need no stop here, since recycle() stopped them on their way in.
    for (auto& [index, cell] : shown_) cell->stopLoading();
    if (picking_) picking_->cancel();
}

bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType type) {
    return type == ImagePickerSourceType::PhotoLibrary || type == ImagePickerSourceType::SavedPhotosAlbum;
}

std::vector<std::string> ImagePickerController::availableMediaTypesForSourceType(ImagePickerSourceType type) {
    if (!isSourceTypeAvailable(type)) return {};
    return {kMediaTypeImage};
}

std::shared_ptr<ImagePickerController> ImagePickerController::make() {
    if (factory()) return factory()();
    return std::make_shared<ImagePickerController>();
}

void ImagePickerController::setFactory(Factory newFactory) { factory() = std::move(newFactory); }

// Shared by every picker and kept until the program ends, so a thumbnail the loader holds can
// serve a picker opened later.
ImagePickerThumbnailLoader& ImagePickerController::thumbnailLoader() {
    static ImagePickerThumbnailLoader loader;
    return loader;
}

// An unavailable type leaves the current one in place, with a warning in the log.
void ImagePickerController::setSourceType(ImagePickerSourceType type) {
    if (!isSourceTypeAvailable(type)) {
        foundation::logWarning(kLogCategory, "source type " + std::to_string(int(type)) + " is not available");
        return;
    }
    sourceType_ = type;
}

std::vector<LibraryItem> ImagePickerController::listItems() const {
    if (!contains(mediaTypes_, kMediaTypeImage)) return {};
    return listLibraryImages(foundation::userPicturesDirectory());
}

void ImagePickerController::loadView() {
    const graphics::Rect screen = ui::Screen::main().bounds();
    auto root = std::make_shared<ui::View>(screen);
    root->setBackgroundColor(graphics::Color::black());
    root->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);

    bar_ = std::make_shared<ui::View>(graphics::Rect{0, 0, screen.size.width, kBarHeight});
    bar_->setBackgroundColor(graphics::Color::gray(0.12));
    bar_->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    // The inset of 80 on each side keeps the title centred and clear of the cancel button, which
    // ends at 4 + 76 = 80.
    titleLabel_ = std::make_shared<ui::Label>(graphics::Rect{80, 20, screen.size.width - 160, 44});
    titleLabel_->setText(foundation::localizedString("Photos"));
    titleLabel_->setTextColor(graphics::Color::white());
    titleLabel_->setFont(graphics::Font::boldSystemFont(17));
    titleLabel_->setTextAlignment(graphics::TextAlignment::Center);
    titleLabel_->setAutoresizingMask(ui::AutoresizingFlexibleWidth);
    bar_->addSubview(titleLabel_);
    cancelButton_ = std::make_shared<ui::Button>(graphics::Rect{4, 20, 76, 44});
    cancelButton_->setTitle(foundation::localizedString("Cancel"));
    cancelButton_->setAccessibilityIdentifier("imagePickerCancel");
    cancelButton_->addAction(ui::ControlEventTouchUpInside, [this](ui::Control&) { cancelPicking(); });
    bar_->addSubview(cancelButton_);

    grid_ = std::make_shared<Grid>([this] { layoutCells(); });
    grid_->setFrame({0, kBarHeight, screen.size.width, screen.size.height - kBarHeight});
    grid_->setAutoresizingMask(ui::AutoresizingFlexibleWidth | ui::AutoresizingFlexibleHeight);
    grid_->setAlwaysBounceVertical(true);
    grid_->setAccessibilityIdentifier("imagePickerGrid");
    // The grid goes in before the bar, so the bar lies on top where they meet.
    root->addSubview(grid_);
    root->addSubview(bar_);
    setView(root);
}

void ImagePickerController::viewDidLoad() {
    ui::ViewController::viewDidLoad();
    items_ = listItems();
    layoutCells();
}

// There is one gap before each column and one after the last. If there were 4 columns with gaps of
// 2, a width of 320 would give (320 - 10) / 4 = 77.5, floored to 77 so the row still fits. The
// minimum of 1 keeps the side positive in a grid with no width yet.
graphics::Size ImagePickerController::cellSize() const {
    const double width = grid_ ? grid_->bounds().size.width : ui::Screen::main().bounds().size.width;
    const double side = std::floor((width - kSpacing * (kColumns + 1)) / kColumns);
    return {std::max(side, 1.0), std::max(side, 1.0)};
}

// Rounded up so the thumbnail is not smaller than its tile on screen: a side of 77 at scale 1.5 is
// 115.5, so 116 pixels.
graphics::Size ImagePickerController::thumbnailPixelSize() const {
    const double scale = ui::Screen::main().scale();
    const graphics::Size cell = cellSize();
    return {std::ceil(cell.width * scale), std::ceil(cell.height * scale)};
}

std::shared_ptr<ui::Control> ImagePickerController::cellForItemAtIndex(std::size_t index) const {
    auto found = shown_.find(index);
    return found == shown_.end() ? nullptr : found->second;
}

void ImagePickerController::recycle(std::size_t index) {
    auto found = shown_.find(index);
    if (found == shown_.end()) return;
    // This copy keeps the tile alive once it is erased from the map and taken out of its
    // superview.
    std::shared_ptr<Cell> cell = found->second;
    shown_.erase(found);
    cell->stopLoading();
    cell->setThumbnail({});
    cell->removeFromSuperview();
    pool_.push_back(cell);
}

void ImagePickerController::layoutCells() {
    if (!grid_) return;
    const graphics::Size cell = cellSize();
    const double pitch = cell.height + kSpacing;
    // Rounds up, so a partly filled last row counts: with 4 columns, 9 items make (9 + 3) / 4 = 3
    // rows, and no items make 0.
    const std::size_t rows = (items_.size() + kColumns - 1) / kColumns;
    grid_->setContentSize({grid_->bounds().size.width, kSpacing + double(rows) * pitch});

    // Rows that show now, top to bottom, so the loader gets the visible cells in order.
    const graphics::Rect visible = grid_->bounds();
    // The origin of the bounds is the scroll offset. With a pitch of 79 and a gap of 2, an offset
    // of 200 and a height of 400 give rows 198 / 79 = 2 to 600 / 79 = 7. The clamps hold the range
    // to real rows when the grid bounces past either end.
    const long first = std::max(0L, long(std::floor((visible.origin.y - kSpacing) / pitch)));
    const long last = std::min(long(rows) - 1, long(std::floor((visible.origin.y + visible.size.height) / pitch)));
    const std::size_t begin = std::size_t(first) * kColumns;
    // With no items last is -1, so the range is empty and every tile is recycled. The minimum
    // stops at the last item when its row is not full.
    const std::size_t end = last < first ? begin : std::min(items_.size(), std::size_t(last + 1) * kColumns);

    // Gathered first because recycle() erases from shown_, which must not happen while the loop
    // walks it. Recycling before the loop below also lets the freed tiles serve the rows coming
    // into view.
    std::vector<std::size_t> gone;
    for (const auto& [index, shown] : shown_)
        if (index < begin || index >= end) gone.push_back(index);
    for (std::size_t index : gone) recycle(index);

    const graphics::Size pixels = thumbnailPixelSize();
    ImagePickerThumbnailLoader& loader = thumbnailLoader();
    for (std::size_t index = begin; index < end; ++index) {
        const double x = kSpacing + double(index % kColumns) * (cell.width + kSpacing);
        const double y = kSpacing + double(index / kColumns) * pitch;
        if (auto found = shown_.find(index); found != shown_.end()) {
            found->second->setFrame({x, y, cell.width, cell.height});
            continue;
        }
        std::shared_ptr<Cell> tile;
        if (!pool_.empty()) {
            tile = pool_.back();
            pool_.pop_back();
        } else {
            tile = std::make_shared<Cell>();
            // The tile owns this action, so a strong pointer in it would keep the tile alive for
            // good. The action is added only when a tile is made, so reuse does not stack up a
            // second pick per tap.
            std::weak_ptr<Cell> weakTile = tile;
            tile->tap_ = tile->addAction(ui::ControlEventTouchUpInside, [this, weakTile](ui::Control&) {
                if (auto me = weakTile.lock()) pickItemAtIndex(me->index_);
            });
        }
        const LibraryItem& item = items_[index];
        tile->show(index, item);
        tile->setFrame({x, y, cell.width, cell.height});
        grid_->addSubview(tile);
        shown_[index] = tile;
        if (std::optional<graphics::Image> hit = loader.cached(item, pixels)) {
            tile->setThumbnail(*hit);
            continue;
        }
        std::weak_ptr<Cell> weakTile = tile;
        // Must be read after show(), which changes it; an earlier value would make the tile reject
        // its own thumbnail.
        const unsigned generation = tile->generation_;
        tile->operation_ = loader.load(item, pixels, [weakTile, generation](const graphics::Image& image) {
            // Queued even if the loader answers at once, so operation_ is assigned before the
            // block resets it.
            foundation::Queue::main()->async([weakTile, generation, image] {
                auto me = weakTile.lock();
                if (!me || me->generation_ != generation) return;
                me->setThumbnail(image);
                me->operation_.reset();
            });
        });
    }
}

// True means only that loading began; the picture reaches the delegate later. An index out of
// range, or a pick still under way, gives false and changes nothing.
bool ImagePickerController::pickItemAtIndex(std::size_t index) {
    if (index >= items_.size() || picking_) return false;
    const LibraryItem item = items_[index];
    std::weak_ptr<ui::Responder> weakSelf = weak_from_this();
    const unsigned generation = ++pickGeneration_;
    picking_ = thumbnailLoader().loadPicture(
        item, decodeLimits_, [weakSelf, generation, item](const graphics::Image& picture, const foundation::Error& error) {
            foundation::Queue::main()->async([weakSelf, generation, item, picture, error] {
                // The weak pointer was taken from this controller as a Responder, so the static
                // cast back is exact, and a controller already gone gives null.
                auto me = std::static_pointer_cast<ImagePickerController>(weakSelf.lock());
                if (!me || me->pickGeneration_ != generation) return;
                // Cleared before the outcome is handled, so another pick can start after a failure
                // or from within the delegate's call. A failure is only logged: the delegate hears
                // nothing and the grid stays usable.
                me->picking_.reset();
                if (picture.isNull()) {
                    foundation::logWarning(kLogCategory, "cannot pick " + item.fileName + ": " + error.localizedDescription());
                    return;
                }
                me->finishPicking({kMediaTypeImage, picture, item.path});
            });
        });
    return true;
}

void ImagePickerController::stopPicking() {
    ++pickGeneration_;
    if (picking_) picking_->cancel();
    picking_.reset();
}

void ImagePickerController::finishPicking(const ImagePickerInfo& info) {
    if (auto receiver = delegate()) receiver->imagePickerController(*this, info);
}

// Stops the pick before telling the delegate, so no picture can follow the cancel.
void ImagePickerController::cancelPicking() {
    stopPicking();
    if (auto receiver = delegate()) receiver->imagePickerControllerDidCancel(*this);
}

}  // namespace services
