/*
 * Writes a colour to a keyed archive as four doubles and reads it back strictly. The encoder and
 * the decoding function registered by addColorClass() share one key table, and the two free
 * functions wrap them for an archive with a single colour as its root.
 */
#include "platform/graphics/ColorArchive.h"

#include <cmath>

namespace graphics {

namespace {
// The order must match both the array in encodeWithCoder() and the arguments of Color's
// constructor; swapping two keys would make existing archives read back with those components
// exchanged.
constexpr const char* kComponentKeys[] = {"red", "green", "blue", "alpha"};
}

void ArchivedColor::encodeWithCoder(foundation::KeyedEncoder& coder) const {
    const double components[] = {color_.red(), color_.green(), color_.blue(), color_.alpha()};
    for (size_t i = 0; i < 4; ++i) coder.encodeDouble(kComponentKeys[i], components[i]);
}

void addColorClass(foundation::KeyedClassSet& classes) {
    classes.add<Color>(kColorArchiveClassName, [](foundation::KeyedDecoder& decoder) -> std::optional<Color> {
        double components[4] = {};
        for (size_t i = 0; i < 4; ++i) {
            if (!decoder.containsValueForKey(kComponentKeys[i])) {
                decoder.fail(std::string("colour lacks its ") + kComponentKeys[i] + " component");
                return std::nullopt;
            }
            components[i] = decoder.decodeDouble(kComponentKeys[i]);
            // Stops at the decoder's own error before the range test can report another.
            if (decoder.failed()) return std::nullopt;
            // A colour is never clamped into shape here: a value out of range means a damaged archive.
            if (!(components[i] >= 0 && components[i] <= 1)) {
                // The negated test also brings NaN here, as both of its comparisons are false.
                decoder.fail(std::string("colour component ") + kComponentKeys[i] + " is outside 0..1");
                return std::nullopt;
            }
        }
        return Color(components[0], components[1], components[2], components[3]);
    });
}

std::optional<foundation::Bytes> archivedColor(const Color& color, foundation::Error* error) {
    return foundation::KeyedArchiver::archivedData(ArchivedColor(color), error);
}

std::optional<Color> unarchivedColor(const foundation::Bytes& data, foundation::Error* error) {
    foundation::KeyedClassSet classes;
    addColorClass(classes);
    return foundation::KeyedUnarchiver::unarchivedObject<Color>(data, classes, error);
}

}  // namespace graphics
