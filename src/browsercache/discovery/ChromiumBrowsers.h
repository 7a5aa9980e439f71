#pragma once

namespace tessarine::browsercache {

// The Chromium-family browsers' folders under ~/.cache and ~/.config (a
// vendor folder included), and the names their users know them by.
struct ChromiumBrowser {
  const char* folder;
  const char* name;
};

inline constexpr ChromiumBrowser kChromiumBrowsers[] = {
    {"chromium", "Chromium"},
    {"google-chrome", "Google Chrome"},
    {"google-chrome-beta", "Google Chrome Beta"},
    {"google-chrome-unstable", "Google Chrome Unstable"},
    {"BraveSoftware/Brave-Browser", "Brave"},
    {"microsoft-edge", "Microsoft Edge"},
    {"microsoft-edge-beta", "Microsoft Edge Beta"},
    {"microsoft-edge-dev", "Microsoft Edge Dev"},
    {"vivaldi", "Vivaldi"},
    {"opera", "Opera"}};

}  // namespace tessarine::browsercache
