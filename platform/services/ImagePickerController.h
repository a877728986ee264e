#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/services/ImagePickerThumbnailLoader.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace services {

enum class ImagePickerSourceType { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };

inline constexpr const char* kMediaTypeImage = "public.image";
inline constexpr const char* kMediaTypeMovie = "public.movie";

// What a pick hands the delegate.
struct ImagePickerInfo {
    std::string mediaType;          // kMediaTypeImage or kMediaTypeMovie
    graphics::Image originalImage;  // an image's whole picture, with its orientation
    std::string path;               // the file picked
};

class ImagePickerController;

class ImagePickerControllerDelegate {
public:
    virtual ~ImagePickerControllerDelegate() = default;
    // The user picked something (didFinishPickingMediaWithInfo). The delegate dismisses the picker.
    virtual void imagePickerController(ImagePickerController& picker, const ImagePickerInfo& info) = 0;
    virtual void imagePickerControllerDidCancel(ImagePickerController& picker) = 0;
};

// The photo library as a full-screen grid of the JPEG and PNG files under the user's pictures folder
// (foundation::userPicturesDirectory(), read when the view loads), newest first; a cell's accessibility
// label is its file name. Thumbnails load on the process's loader, visible cells first; a cell scrolled
// away cancels its work. A tap picks: the whole file is read as it was listed and decoded within
// decodeLimits() on the loader, and the delegate hears of it on the main queue; a file that does not decode
// or is no longer a regular file of the folder changes nothing (logged). There is no camera. Main queue only.
class ImagePickerController : public ui::ViewController {
public:
    static constexpr int kColumns = 4;
    static constexpr double kSpacing = 2;
    static constexpr double kBarHeight = 64;

    using Factory = std::function<std::shared_ptr<ImagePickerController>()>;

    ImagePickerController();
    ~ImagePickerController() override;

    // The library and the saved-photos album (the same folder) are; the camera is not.
    static bool isSourceTypeAvailable(ImagePickerSourceType type);
    static std::vector<std::string> availableMediaTypesForSourceType(ImagePickerSourceType type);

    // A new picker through the factory (tests install one that makes fakes; null restores the real one).
    static std::shared_ptr<ImagePickerController> make();
    static void setFactory(Factory factory);

    // The process's thumbnail loader and cache.
    static ImagePickerThumbnailLoader& thumbnailLoader();

    ImagePickerSourceType sourceType() const { return sourceType_; }
    // An unavailable type is refused (logged); the picker keeps its type.
    void setSourceType(ImagePickerSourceType type);
    const std::vector<std::string>& mediaTypes() const { return mediaTypes_; }
    void setMediaTypes(std::vector<std::string> types) { mediaTypes_ = std::move(types); }
    bool allowsEditing() const { return allowsEditing_; }
    void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
    const graphics::DecodeLimits& decodeLimits() const { return decodeLimits_; }
    void setDecodeLimits(const graphics::DecodeLimits& limits) { decodeLimits_ = limits; }

    void setDelegate(std::weak_ptr<ImagePickerControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    std::shared_ptr<ImagePickerControllerDelegate> delegate() const { return delegate_.lock(); }

    // The files listed (after the view loaded).
    const std::vector<LibraryItem>& items() const { return items_; }
    // A tap on the item's cell: starts reading the whole picture, which the delegate gets when it is there
    // (nothing happens for a file that does not decode, logged). False for no such item or while an earlier
    // pick is still being read.
    bool pickItemAtIndex(std::size_t index);
    bool isPicking() const { return picking_ != nullptr; }
    // The Cancel button; a pick still being read is dropped.
    void cancelPicking();

    const std::shared_ptr<ui::ScrollView>& gridView() const { return grid_; }
    // The cell that shows the item now; null while it is out of sight.
    std::shared_ptr<ui::Control> cellForItemAtIndex(std::size_t index) const;
    // The tile's size in points; thumbnails are this times the screen's scale in pixels.
    graphics::Size cellSize() const;
    graphics::Size thumbnailPixelSize() const;

    void loadView() override;
    void viewDidLoad() override;
    ui::StatusBarStyle preferredStatusBarStyle() const override { return ui::StatusBarStyle::LightContent; }

protected:
    // Hands the delegate a pick.
    void finishPicking(const ImagePickerInfo& info);
    // Builds the grid from the library; fakes list nothing.
    virtual std::vector<LibraryItem> listItems() const;

private:
    class Cell;
    class Grid;
    void layoutCells();
    void recycle(std::size_t index);
    void stopPicking();

    ImagePickerSourceType sourceType_ = ImagePickerSourceType::PhotoLibrary;
    std::vector<std::string> mediaTypes_{kMediaTypeImage};
    bool allowsEditing_ = false;
    graphics::DecodeLimits decodeLimits_;
    std::weak_ptr<ImagePickerControllerDelegate> delegate_;
    std::vector<LibraryItem> items_;
    std::shared_ptr<ui::View> bar_;
    std::shared_ptr<ui::Label> titleLabel_;
    std::shared_ptr<ui::Button> cancelButton_;
    std::shared_ptr<ui::ScrollView> grid_;
    std::map<std::size_t, std::shared_ptr<Cell>> shown_;
    std::vector<std::shared_ptr<Cell>> pool_;
    std::shared_ptr<foundation::Operation> picking_;
    unsigned pickGeneration_ = 0;
};

// For tests: lists nothing and hands its delegate whatever it is told to, as a pick or a cancel would.
class FakeImagePickerController : public ImagePickerController {
public:
    void pick(const ImagePickerInfo& info) { finishPicking(info); }
    void cancel() { cancelPicking(); }

protected:
    std::vector<LibraryItem> listItems() const override { return {}; }
};

}  // namespace services
