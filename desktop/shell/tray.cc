/*
 * Puts an icon with a menu in the desktop's tray, provided the session has a host for it. Creation
 * first asks the session bus for that host, then writes the icon file and builds the menu. GTK
 * later calls back on the main loop, where the id stored on the chosen item is turned into a show
 * or exit action. One heap-allocated TrayState ties those callbacks to the caller's actions. The
 * handlers for menu ids and clicks take plain values, so they run without a display.
 */
#include "desktop/shell/tray.h"

#include <filesystem>

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "common/atomic_file.h"
#include "common/log.h"
#include "desktop/shell/app_context.h"
#include "desktop/shell/log_targets.h"

namespace quarvane::desktop {

namespace {

struct TrayState {
  TrayActions actions;
  AppIndicator* indicator = nullptr;
};

// AppIndicator takes icons by file: the window icon as a PNG in the cache.
std::expected<std::filesystem::path, std::string> write_icon(std::span<const std::uint8_t> rgba) {
  std::filesystem::path dir = std::filesystem::path(g_get_user_cache_dir()) / "quarvane" / "tray";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec)
    return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  // The pixbuf borrows the pixels without copying, so rgba must outlive it and hold kIconSize *
  // kIconSize * 4 bytes.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                               kIconSize, kIconSize * 4, nullptr, nullptr);
  gchar* png = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", &error, nullptr);
  g_object_unref(pixbuf);
  if (!ok) {
    std::string message = error ? error->message : "cannot encode the icon";
    g_clear_error(&error);
    return std::unexpected(message);
  }
  std::filesystem::path file = dir / "quarvane.png";
  auto written = common::replace_file_atomic(file, std::string_view(png, size),
                                             common::default_temp_name(file));
  // Freed only after the write, which reads this buffer through the string_view.
  g_free(png);
  if (!written)
    return std::unexpected(written.error().message());
  return file;
}

void on_item(GtkMenuItem* item, gpointer data) {
  auto* state = static_cast<TrayState*>(data);
  const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "quarvane-id"));
  // An item without a stored id gives empty text, which matches no action.
  handle_tray_menu(id ? id : "", state->actions);
}

}  // namespace

void handle_tray_menu(std::string_view id, const TrayActions& actions) {
  if (id == "show") {
    if (actions.show_main)
      actions.show_main();
  } else if (id == "quit") {
    if (actions.exit)
      actions.exit(0);
  }
}

void handle_tray_click(MouseButton button, ButtonState state, const TrayActions& actions) {
  if (button == MouseButton::kLeft && state == ButtonState::kUp && actions.show_main)
    actions.show_main();
}

bool tray_host_available() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  // Waits at most 1000 ms for the bus. A failed call counts as no host, the same as a name without
  // an owner.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"),
      G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

std::expected<Tray*, std::string> Tray::create(std::span<const std::uint8_t> icon_rgba,
                                               TrayActions actions) {
  if (!tray_host_available()) {
    log::warn(kDesktopLogTarget,
              "no tray host is running; the program runs on without a tray icon");
    // Null here is a success value, so callers must test for it apart from the error case.
    return nullptr;
  }
  auto icon = write_icon(icon_rgba);
  if (!icon)
    return std::unexpected("cannot create the tray icon: " + icon.error());

  // Lives as long as the process, as the tray does.
  auto* state = new TrayState{std::move(actions), nullptr};
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show_item = nullptr;
  for (const TrayMenuItem& entry : kTrayMenu) {
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(entry.text).c_str());
    // Only the pointer is stored, and on_item reads it as a C string, so ids in kTrayMenu must be
    // null-terminated and last as long as the menu.
    g_object_set_data(G_OBJECT(item), "quarvane-id", const_cast<char*>(entry.id.data()));
    g_signal_connect(item, "activate", G_CALLBACK(on_item), state);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    if (entry.id == "show")
      show_item = item;
  }
  gtk_widget_show_all(menu);

  // The name "quarvane" plus this folder leads to the quarvane.png that write_icon made, so the
  // two names must change together.
  state->indicator = app_indicator_new_with_path(std::string(kAppIdentifier).c_str(), "quarvane",
                                                 APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                 icon->parent_path().c_str());
  if (state->indicator == nullptr)
    return std::unexpected("cannot create the tray icon");
  app_indicator_set_title(state->indicator, std::string(kTrayTooltip).c_str());
  app_indicator_set_menu(state->indicator, GTK_MENU(menu));
  // A middle click on the icon activates this item, and so shows the window by the same on_item
  // path.
  app_indicator_set_secondary_activate_target(state->indicator, show_item);
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Tray is only a handle for the TrayState; it must not be dereferenced or deleted as a Tray.
  return reinterpret_cast<Tray*>(state);
}

}  // namespace quarvane::desktop
