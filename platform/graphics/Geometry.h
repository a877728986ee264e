#pragma once

namespace graphics {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

}  // namespace graphics
