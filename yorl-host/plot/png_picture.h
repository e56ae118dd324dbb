// An SVG picture rendered into a PNG by librsvg and cairo, at the picture's own size.
#pragma once

#include <string>

namespace yorl::plot {

// The PNG file's bytes; fails with one line when librsvg cannot read the picture.
std::string SvgToPng(const std::string& svg);

}  // namespace yorl::plot
