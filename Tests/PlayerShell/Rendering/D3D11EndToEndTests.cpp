// The demo played headless by the real player on the Direct3D 11 device when
// it is forced: the runtime model answers "d3d11.dll" and "dxgi.dll", the
// scripts see the device's version and shader level, and the model's record
// ends with nothing left behind. A forced feature level alone forces nothing.

#include "Tests/PlayerShell/TestSupport/PlayerEndToEnd.h"

#include <cstdlib>

namespace
{
const char* const kDirect3D11Probe = R"(using ZarvoEngine;
public class Direct3D11Probe : MonoBehaviour {
    void Start() {
        Debug.Log("D3D11 probe: version " + SystemInfo.graphicsDeviceVersion + ", shader level " +
                  SystemInfo.graphicsShaderLevel);
    }
}
)";

class Direct3D11Run : public PlayerEndToEnd
{
protected:
    std::string Description() override
    {
        return DemoWithScript(m_Folder.Path(), "Direct3D11Probe", kDirect3D11Probe, "controller", false);
    }

    // The player's output and the model's record of a run to frame 3.
    struct Outcome
    {
        int exitCode;
        std::string output;
        std::string record;
        std::string errors;
    };
    Outcome Play(const std::vector<std::string>& arguments, const char* modelSwitches = nullptr)
    {
        const std::string record = m_Folder / "d3d11-model.txt";
        std::remove(record.c_str());
        setenv("ZARVO_D3D11_MODEL_LOG", record.c_str(), 1);
        if (modelSwitches)
            setenv("ZARVO_D3D11_MODEL", modelSwitches, 1);
        std::vector<std::string> all = {"-screen-width", "320", "-screen-height", "240"};
        all.insert(all.end(), arguments.begin(), arguments.end());
        Start(all, "3");
        const int exitCode = WaitForExit();
        unsetenv("ZARVO_D3D11_MODEL_LOG");
        unsetenv("ZARVO_D3D11_MODEL");
        return {exitCode,
                ReadFile(m_Folder / "stdout.txt") + ReadFile(m_Folder / "ZarvoPlayer_Data/output_log.txt"),
                ReadFile(record), ReadFile(m_Folder / "stderr.txt")};
    }
};

bool Has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
} // namespace

TEST_F(Direct3D11Run, ForcedDirect3D11PlaysAtTheOfferedFeatureLevel)
{
    const struct
    {
        std::vector<std::string> arguments;
        const char* modelSwitches;
        const char* probe;
    } cases[] = {
        {{"-force-d3d11"}, nullptr, "D3D11 probe: version Direct3D 11.0 [level 11.0], shader level 50"},
        {{"-force-d3d11", "-force-feature-level-9-3"}, nullptr,
         "D3D11 probe: version Direct3D 11.0 [level 9.3], shader level 20"},
        // The model's environment switch lowers the adapter's highest level.
        {{"-force-d3d11"}, "level=10.1,dedicated=64", "D3D11 probe: version Direct3D 11.0 [level 10.1], shader level 41"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.arguments));
        const Outcome run = Play(c.arguments, c.modelSwitches);
        ASSERT_EQ(run.exitCode, 0) << run.errors << run.output;
        EXPECT_TRUE(Has(run.output, "asked for Direct3D 11, made Direct3D 11 (kind 2)")) << run.output;
        EXPECT_TRUE(Has(run.output, c.probe)) << run.output;
        EXPECT_TRUE(Has(run.record, "CreateSwapChainForHwnd(")) << run.record;
        EXPECT_TRUE(Has(run.record, " Present(")) << run.record;
        EXPECT_TRUE(Has(run.record, " errors, 0 objects still referenced\n")) << run.record;
        EXPECT_TRUE(Has(run.record, " 0 errors, 0 objects still referenced\n")) << run.record;
        EXPECT_FALSE(Has(run.errors, "Sanitizer")) << run.errors;
    }
}

TEST_F(Direct3D11Run, AFeatureLevelOptionAloneLeavesOpenGL)
{
    const Outcome run = Play({"-force-feature-level-9-3"});
    ASSERT_EQ(run.exitCode, 0) << run.errors << run.output;
    EXPECT_TRUE(Has(run.output, "made OpenGL (kind 0)")) << run.output;
    EXPECT_FALSE(Has(run.output, "d3d11")) << run.output;
    EXPECT_TRUE(run.record.empty()) << run.record;
}

// Without the runtime a forced Direct3D 11 says so and the game plays on OpenGL.
TEST_F(Direct3D11Run, AForcedDirect3D11WithoutItsRuntimePlaysOnOpenGL)
{
    const Outcome run = Play({"-force-d3d11"}, "off");
    ASSERT_EQ(run.exitCode, 0) << run.errors << run.output;
    const size_t missing = run.output.find("d3d11: no D3D11 installed\n");
    const size_t failed = run.output.find("D3D11 initialization failed\n");
    EXPECT_NE(missing, std::string::npos) << run.output;
    EXPECT_LT(missing, failed) << run.output;
    EXPECT_TRUE(Has(run.output, "asked for Direct3D 11, made OpenGL (kind 0)")) << run.output;
}
