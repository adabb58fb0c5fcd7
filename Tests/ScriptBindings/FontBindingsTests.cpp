// Fonts driven by scripts: static fonts they make, and a dynamic font of
// fonts-dejavu's DejaVu Sans whose glyphs they request.

#include "Runtime/GraphicsDevice/DeviceCapabilities.h"
#include "Runtime/GraphicsDevice/GfxDeviceNull.h"
#include "Runtime/Mono/Scripting/ScriptingWrappers.h"
#include "Runtime/TextAndUI/Fonts/Font.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TextureModule.h"
#include "Tests/ScriptBindings/TestSupport/BindingTestFixtures.h"

#include <fstream>
#include <iterator>
#include <vector>

namespace
{
// Runs script calls against real Font and Texture2D objects on a null graphics device. The texture
// module and the device are in place before the script runtime starts and outlast it in TearDown.
class FontBindings : public BindingScriptsTest
{
protected:
    void SetUp() override
    {
        CreateTextureModule();
        SetGfxDevice(&device);
        // The capabilities are global, so they are saved before the change and put back at the end
        // of TearDown. The limit of 4096 leaves a font's texture room to grow.
        saved = GetGraphicsCaps();
        GetGraphicsCaps().maxTextureSize = 4096;
        BindingScriptsTest::SetUp();
    }
    void TearDown() override
    {
        // The native objects go first, while the runtime, the device and the texture module they
        // may use still exist.
        for (Object* object : made)
            DestroyOneObject(object);
        BindingScriptsTest::TearDown();
        SetGfxDevice(nullptr);
        DestroyTextureModule();
        GetGraphicsCaps() = saved;
    }
    // Without an argument the method is invoked with none at all, not with a null. The result is
    // cast unchecked, so the script method must return a string.
    std::string Call(const char* method, Object* argument = nullptr)
    {
        void* arguments[1] = {argument ? Scripting::ScriptingWrapperFor(argument) : nullptr};
        MonoObject* result = InvokeStatic(manager->GetAssemblyImage(2), "FontCalls", method,
                                          argument ? arguments : nullptr, argument ? 1 : 0);
        return Scripting::StringToEngineString(reinterpret_cast<MonoString*>(result)).c_str();
    }
    // Builds a dynamic font by hand: the file's bytes, size, texture and name are set first, and
    // FinishLoading comes last so that it sees them all.
    Font* MakeDejaVu(int fontSize)
    {
        Texture2D* texture = static_cast<Texture2D*>(
            Object::CreateByClassID(ClassID(Texture2D), 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        Font* font = static_cast<Font*>(Object::CreateByClassID(ClassID(Font), 0, kMemBaseObject, kCreateObjectDefault));
        font->Reset();
        // Assigns the list instead of adding to it, so a test may call this only once; a second
        // call would lose the first pair for TearDown.
        made = {font, texture};
        // The tests need the font installed at this path.
        std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
        const std::vector<char> data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        font->GetFontData().assign(data.data(), data.data() + data.size());
        font->SetConvertCase(kDynamicFont);
        font->SetFontSize(fontSize);
        font->SetTexture(texture);
        font->GetFontNamesForWriting().push_back("DejaVu Sans");
        font->FinishLoading(kDidLoadFromDisk);
        return font;
    }

    GfxDeviceNull device;
    DeviceCapabilities saved;
    std::vector<Object*> made;
};
} // namespace

TEST_F(FontBindings, ScriptsMakeStaticFontsAndReadTheirRecords)
{
    EXPECT_EQ(Call("StaticFont"), "Pixels False 0 1 65 0.5 True True 7 -9 True False True");
    EXPECT_TRUE(LogContains("Font.names can only be set for dynamic fonts."));
}

TEST_F(FontBindings, ADynamicFontHasACharacterInItsTextureOnlyOnceRequested)
{
    Font* font = MakeDejaVu(16);
    // 16 and DejaVu Sans are the size and name given in MakeDejaVu, read back by the script.
    EXPECT_EQ(Call("DynamicFont", font), "True 16 DejaVu Sans False -1 True 90 32 True True True False True");
}

TEST_F(FontBindings, ARebuildTellsTheScriptsOnce)
{
    Font* font = MakeDejaVu(16);
    EXPECT_EQ(Call("Rebuilt", font), "1 1 True");
    // A height above 256 shows that the rebuild really enlarged the texture.
    EXPECT_GT(font->GetTextureHeight(), 256u);
}

TEST_F(FontBindings, ATextGeneratorFillsTheScriptsListsAndArrays)
{
    Font* font = MakeDejaVu(16);
    // The list's longer array is kept and its size set; a disposed generator's record is gone.
    EXPECT_EQ(Call("TextGeneration", font),
              "0 0 | The results list cannot be null | True 12 100 12 | 1 0 3 True 1 3 200 | False NullReferenceException");
}
