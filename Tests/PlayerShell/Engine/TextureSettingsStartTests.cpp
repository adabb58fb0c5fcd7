// The game's quality level reaches the texture settings while the engine starts.

#include "Runtime/PlayerShell/Engine/EngineInitialization.h"
#include "Runtime/Textures/Texture.h"
#include "Tests/PlayerShell/Engine/EngineTestSupport.h"

TEST_F(EngineTest, QualityLevelSetsTheMasterTextureLimitAndAnisotropicMode)
{
    databuilder::DataBuilder builder;
    // Quality 0 picks the one level listed, whose textureQuality 1 becomes the master texture
    // limit and whose anisotropicTextures 2 becomes the force-enable mode.
    AddMainData(builder, {{"m_CurrentQuality", 0},
                          {"m_QualitySettings", {{{"name", "Sharp"}, {"textureQuality", 1}, {"anisotropicTextures", 2}}}}});
    ASSERT_TRUE(WriteAndStart(builder)) << CapturedLog().back().text;
    EXPECT_EQ(Texture::GetMasterTextureLimit(), 1);
    EXPECT_EQ(Texture::GetAnisotropicFiltering(), kAnisotropicForceEnable);
    int minimum = 0, maximum = 0;
    // Forcing anisotropic filtering also shows in the global limits, which become 9 to 16.
    GetGlobalAnisoLimits(minimum, maximum);
    EXPECT_EQ(minimum, 9);
    EXPECT_EQ(maximum, 16);
}
