// quarvane-desktop: the desktop client with its window and tray.
#include "desktop/app/desktop_app.h"

int main(int argc, char** argv) {
  return quarvane::desktop::run_desktop_app(argc, argv);
}
