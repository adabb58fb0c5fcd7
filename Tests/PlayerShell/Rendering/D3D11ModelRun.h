#pragma once

// A player run on the forced Direct3D 11 device whose model writes its
// record, read back with the player's log once the run has ended.

#include "Tests/PlayerShell/TestSupport/RenderedFrame.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

class D3D11ModelRun : public RenderedRun
{
protected:
    struct Outcome
    {
        int exitCode;
        std::string log;
        std::string record;
    };

    // `model` is the model's switches ("no-tiled"...), empty for none.
    Outcome PlayForced(const std::vector<std::string>& arguments, const char* frames,
                       const std::string& model = "")
    {
        m_KeepDisplay = false;
        const std::string record = m_Folder / "d3d11-model.txt";
        std::remove(record.c_str());
        setenv("ZARVO_D3D11_MODEL_LOG", record.c_str(), 1);
        if (!model.empty())
            setenv("ZARVO_D3D11_MODEL", model.c_str(), 1);
        std::vector<std::string> all = {"-screen-width", "320", "-screen-height", "240"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        Start(all, frames);
        const int exitCode = WaitForExit();
        unsetenv("ZARVO_D3D11_MODEL_LOG");
        unsetenv("ZARVO_D3D11_MODEL");
        return {exitCode, ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt") + ReadFile(m_Folder / "stderr.txt"),
                ReadFile(record)};
    }

    static int Occurrences(const std::string& text, const std::string& part)
    {
        int count = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++count;
        return count;
    }
};
