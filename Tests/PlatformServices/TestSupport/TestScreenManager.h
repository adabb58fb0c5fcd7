/*
 * Answers display queries from plain public fields and logs each request in a vector, so a test
 * sets the fields by hand, runs the code under test and then reads the logs. Asking for a
 * resolution or a mode does not change width, height, fullScreen or refreshRate; a test that wants
 * the change to take effect writes those fields itself.
 */
#pragma once
// A screen manager for tests: a windowed 1280 x 720 display at 60 Hz until told
// otherwise, recording what it is asked. Construct one to install it; its
// destructor uninstalls it.

#include "Runtime/PlatformServices/Screen/ScreenManagerInterface.h"

#include <string>
#include <vector>

class TestScreenManager : public ScreenManagerInterface
{
public:
    // Filled by brace initialisation, so the order of the members must stay that of the request's
    // arguments.
    struct Request
    {
        int width;
        int height;
        bool fullScreen;
        int refreshRate;
    };

    TestScreenManager() { Install(this); }
    ~TestScreenManager() override { Install(nullptr); }

    ResolutionRequest GetRequestedResolution() const override { return pending; }
    int GetWidth() const override { return width; }
    int GetHeight() const override { return height; }
    bool IsFullScreen() const override { return fullScreen; }
    Resolution GetCurrentResolution() const override { return {width, height, refreshRate}; }
    void RequestResolution(int w, int h, bool fs, int refresh) override
    {
        requests.push_back({w, h, fs, refresh});
        // The flag is stored as 1 or 0: asking for 800 x 600, full screen, 60 Hz leaves {800, 600,
        // 1, 60} pending until the next request replaces it.
        pending = {w, h, fs ? 1 : 0, refresh};
    }
    // Logged apart from the deferred requests and left out of pending, so a test can tell which of
    // the two paths was taken.
    bool SetResolutionImmediate(int w, int h, bool fs, int refresh) override
    {
        immediate.push_back({w, h, fs, refresh});
        return true;
    }
    bool SetWindow(HWND__* newWindow) override
    {
        window = newWindow;
        return true;
    }
    HWND__* GetWindow() const override { return window; }
    void SetFullscreen(bool fs) override { events.push_back(fs ? "full screen" : "windowed"); }
    void OnWindowResized(int w, int h) override { events.push_back("resized " + std::to_string(w) + "x" + std::to_string(h)); }
    void SetCursor(Object* texture, float x, float y) override { cursors.push_back({texture, x, y}); }

    int width = 1280;
    int height = 720;
    bool fullScreen = false;
    int refreshRate = 60;
    ResolutionRequest pending;
    std::vector<Request> requests;
    std::vector<Request> immediate;
    HWND__* window = nullptr;
    std::vector<std::string> events;
    struct Cursor
    {
        Object* texture;
        float hotSpotX;
        float hotSpotY;
    };
    std::vector<Cursor> cursors;
};
