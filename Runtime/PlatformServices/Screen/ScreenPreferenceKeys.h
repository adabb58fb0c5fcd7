#pragma once
// The player preferences in which the screen manager keeps the chosen window
// size and mode between runs. The player's launch options and the window write
// them too, so the keys live here, once.

constexpr const char* kScreenWidthPreference = "Screenmanager Resolution Width";
constexpr const char* kScreenHeightPreference = "Screenmanager Resolution Height";
constexpr const char* kScreenFullscreenPreference = "Screenmanager Is Fullscreen mode";
// The display the player opens on (index into the displays sorted left to right; negative: the default one).
constexpr const char* kSelectMonitorPreference = "ZarvoSelectMonitor";
