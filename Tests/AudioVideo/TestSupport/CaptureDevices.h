#pragma once
// File-backed capture devices for tests: writes each device's file into a
// folder and lists them in ZARVO_CAPTURE_DEVICES for as long as the helper
// lives (Platform/Capture/CaptureSource.h describes the file).
//
//   TestCameras cameras(folder, {"name Cam\nsize 320 640 320 240 480 240\nframe 255 0 0"});

#include "Tests/TestSupport/TempFolder.h"

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

class TestCameras
{
public:
    TestCameras(const TempFolder& folder, const std::vector<std::string>& devices)
    {
        std::string list;
        for (size_t i = 0; i < devices.size(); ++i)
        {
            const std::string path = folder / ("camera" + std::to_string(i) + ".cam");
            std::ofstream(path, std::ios::binary) << devices[i];
            paths.push_back(path);
            list += (i ? ":" : "") + path;
        }
        setenv("ZARVO_CAPTURE_DEVICES", list.c_str(), 1);
    }
    ~TestCameras() { unsetenv("ZARVO_CAPTURE_DEVICES"); }
    TestCameras(const TestCameras&) = delete;
    TestCameras& operator=(const TestCameras&) = delete;

    std::vector<std::string> paths;
};
