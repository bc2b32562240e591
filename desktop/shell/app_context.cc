/*
 * Builds the start-up configuration and draws its icon in code, pixel by pixel, with no image file
 * involved.
 */
#include "desktop/shell/app_context.h"

#include <algorithm>
#include <cmath>

namespace quarvane::desktop {

std::vector<std::uint8_t> default_window_icon() {
  std::vector<std::uint8_t> rgba(kIconSize * kIconSize * 4, 0);
  constexpr double kRadius = 7.0;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      // Distance outside the rounded square's inner rectangle.
      double dx = std::max({kRadius - x - 0.5, x + 0.5 - (kIconSize - kRadius), 0.0});
      double dy = std::max({kRadius - y - 0.5, y + 0.5 - (kIconSize - kRadius), 0.0});
      // Fades the edge over one pixel. At (0,0) both distances are 6.5, their hypotenuse is about
      // 9.19 and coverage clamps to 0; at (0,16) only dx is 6.5, so coverage is 1.
      double coverage = std::clamp(kRadius + 0.5 - std::hypot(dx, dy), 0.0, 1.0);
      std::uint8_t* p = &rgba[(y * kIconSize + x) * 4];
      double t = (x + y) / (2.0 * kIconSize);  // accent to dim accent, top left to bottom right
      p[0] = 0;
      p[1] = static_cast<std::uint8_t>(255 - t * 117);
      p[2] = static_cast<std::uint8_t>(224 - t * 102);
      p[3] = static_cast<std::uint8_t>(coverage * 255);
    }
  }
  return rgba;
}

AppContext build_app_context(const AssetTable& assets) {
  AppContext context;
  // Only the address is kept, so the table must outlive the context.
  context.assets = &assets;
  context.icon_rgba = default_window_icon();
  return context;
}

}  // namespace quarvane::desktop
