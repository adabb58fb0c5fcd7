// The humanoid tables as a game's script reads them in the real player.

#include "Tests/AnimationClips/AnimationGameSupport.h"

#include <gtest/gtest.h>

namespace
{
// Builds a game with one scripted object, plays it in batch mode and looks in the log for the
// lines its script prints from the humanoid tables, covering counts, names, lookups and limits.
TEST(HumanTraitEndToEnd, AScriptReadsTheHumanoidTables)
{
    nlohmann::json game = ProbeGame(HUMAN_TRAIT_PROBE_SOURCE, {{"humanTraitProbeScript", "HumanTraitProbe"}});
    AddScriptedGameObject(game, "mainData", "probe", "HumanTraitProbe",
                          {{"m_Enabled", 1}, {"m_Script", "@humanTraitProbeScript"}, {"m_Name", ""}});
    TempFolder folder;
    std::string log;
    // A fatal failure inside the helper merely leaves the helper; this wrapper ends the test too.
    ASSERT_NO_FATAL_FAILURE(PlayInBatchMode(folder, game, log));
    const char* lines[] = {
        "HumanTraitProbe counts 54 92 names 54 92 required 15",
        "HumanTraitProbe bone 40 Right Thumb Intermediate;",
        "HumanTraitProbe muscle 53 Left Thumb Spread;",
        "HumanTraitProbe lookups 53 -1 53 -1 True False",
        "HumanTraitProbe limits -90.0 50.0 0.0",
        "HumanTraitProbe fresh Hips",
    };
    for (const char* line : lines)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}
} // namespace
