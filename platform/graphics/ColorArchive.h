#pragma once
#include <optional>

#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Color.h"

namespace graphics {

// The class name under which a colour is archived, with the fields "red", "green", "blue" and "alpha"
// (reals in 0..1).
inline constexpr const char* kColorArchiveClassName = "MoodColor";

// A colour as an archivable object, for archives that hold colours among other objects.
class ArchivedColor : public foundation::KeyedArchivable {
public:
    explicit ArchivedColor(const Color& color) : color_(color) {}
    std::string archiveClassName() const override { return kColorArchiveClassName; }
    void encodeWithCoder(foundation::KeyedEncoder& coder) const override;

private:
    Color color_;
};

// Lets an unarchiver build colours (as graphics::Color). A component that is missing, not a number or
// outside 0..1 fails the archive.
void addColorClass(foundation::KeyedClassSet& classes);

// A keyed archive whose root is the colour, and back. Anything but such an archive gives nullopt and an error.
std::optional<foundation::Bytes> archivedColor(const Color& color, foundation::Error* error = nullptr);
std::optional<Color> unarchivedColor(const foundation::Bytes& data, foundation::Error* error = nullptr);

}  // namespace graphics
