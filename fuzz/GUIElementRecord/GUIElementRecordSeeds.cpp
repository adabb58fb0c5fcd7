// Seeds: a centred, pixel-offset text and a bordered, inset texture, written
// by the engine's own writer, behind each selector byte the target reads.

#include "Runtime/TextAndUI/GUI/GUIText.h"
#include "Runtime/TextAndUI/GUI/GUITexture.h"
#include "fuzz/FuzzSupport/FuzzEngine.h"

#include <string>

// Starts the engine, then builds one text and one texture element in turn, sets their fields
// through the setters, stores each as seeds and destroys it. The exit code is 1 when a write
// failed.
int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    StartFuzzEngine();
    const std::string folder = argv[1];
    bool ok = true;

    GUIText* text = static_cast<GUIText*>(Object::CreateByClassID(ClassID(GUIText), 0, kMemBaseObject, kCreateObjectDefault));
    text->Reset();
    text->SetText("Score <b>10</b>");
    text->SetAlignment(1);
    text->SetAnchor(4);
    text->SetPixelOffset(Vector2f(0.6f, -3.0f));
    ok &= WriteStoredRecordSeeds(folder, "text", *text, 0);
    // Only this flag differs from the previous seeds; the offset and anchor carry over.
    text->SetPixelCorrect(false);
    ok &= WriteStoredRecordSeeds(folder, "scaledText", *text, 0);
    DestroyOneObject(text);

    GUITexture* texture =
        static_cast<GUITexture*>(Object::CreateByClassID(ClassID(GUITexture), 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    texture->SetPixelInset(Rectf(-32.0f, -32.0f, 64.0f, 64.0f));
    const int border[4] = {4, 4, 2, 2};
    texture->SetBorder(border);
    // Selector 4 sets bit 2, which picks GUITexture in the target, and leaves the two reader bits
    // at 0.
    ok &= WriteStoredRecordSeeds(folder, "texture", *texture, 4);
    DestroyOneObject(texture);
    return ok ? 0 : 1;
}
