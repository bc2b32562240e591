// The tray icon and its two-item menu ("Afficher", "Quitter"), on the
// StatusNotifier protocol through AppIndicator. AppIndicator reports no
// clicks on the icon itself (a click opens the menu), so the left-click
// action of the tray is the menu's "Afficher"; the middle click is mapped to
// it as well.
#ifndef QUARVANE_DESKTOP_SHELL_TRAY_H_
#define QUARVANE_DESKTOP_SHELL_TRAY_H_

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvane::desktop {

struct TrayMenuItem {
  std::string_view id;
  std::string_view text;
};

inline constexpr std::string_view kTrayTooltip = "Quarvane";
inline constexpr TrayMenuItem kTrayMenu[] = {{"show", "Afficher"}, {"quit", "Quitter"}};

struct TrayActions {
  std::function<void()> show_main;  // show, then focus "main"
  std::function<void(int)> exit;    // end the loop with a code
};

// The menu handler: "show" shows the window, "quit" exits with 0, any other
// id does nothing.
void handle_tray_menu(std::string_view id, const TrayActions& actions);

enum class MouseButton { kLeft, kRight, kMiddle };
enum class ButtonState { kDown, kUp };
// The icon handler: only a left button's release shows the window.
void handle_tray_click(MouseButton button, ButtonState state, const TrayActions& actions);

// Whether a StatusNotifier host is watching the session bus.
bool tray_host_available();

// Creates the tray (nothing, after a warning, without a host). `icon_rgba`
// is the 32x32 window icon. Returns an error text when the menu or icon
// cannot be made. Must run on the GTK main thread.
class Tray {
 public:
  static std::expected<Tray*, std::string> create(std::span<const std::uint8_t> icon_rgba,
                                                  TrayActions actions);
};

}  // namespace quarvane::desktop

#endif  // QUARVANE_DESKTOP_SHELL_TRAY_H_
