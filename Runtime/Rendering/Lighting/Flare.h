#pragma once
// Flare: what a lens flare looks like. A texture divided into cells by one of
// the texture layouts, and elements: textured quads placed along the line from
// the light's screen position through the screen centre. The flare manager
// decides which flares show and how bright; Render draws one flare's elements
// as one batch of quads in the space loaded on the device (camera space with
// an identity view, as the manager draws).
//
//   flare->Render(Vector3f(x, y, z), fade * brightness, lightColor, channels);

#include "Runtime/CoreServices/Math/ColorRGBA32.h"
#include "Runtime/CoreServices/Math/ColorRGBAf.h"
#include "Runtime/CoreServices/Math/Vector2f.h"
#include "Runtime/CoreServices/Math/Vector3f.h"
#include "Runtime/ObjectModel/Names/NamedObject.h"
#include "Runtime/ObjectModel/References/PPtr.h"

#include <cstdint>
#include <vector>

class ChannelAssignments;
class Texture;

struct FlareElement
{
    uint32_t m_ImageIndex = 0;
    float m_Position = 0.0f;
    float m_Size = 0.5f;
    ColorRGBAf m_Color = ColorRGBAf(1.0f, 1.0f, 1.0f, 0.0f);
    bool m_UseLightColor = true;
    bool m_Rotate = false;
    bool m_Zoom = true;
    bool m_Fade = true;

    static const char* GetTypeString() { return "FlareElement"; }
    static constexpr bool MightContainPPtr() { return false; }
    static constexpr size_t MinimumStreamedSize() { return 32; }
    template <class TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// One cell of a texture layout in texture coordinates.
struct FlareCell
{
    float uMin, vMin, uMax, vMax;
};

// The cell of an image index in a layout, the inset applied. Indices past a
// layout's cells continue its pattern; a negative layout is read as layout 2
// (the whole texture), since a grid of no rows has no cells.
FlareCell GetFlareLayoutCell(int layout, uint32_t imageIndex, const Vector2f& inset);

// A flare quad's corner as the dynamic buffer takes it (position, colour, uv).
struct FlareVertex
{
    Vector3f position;
    ColorRGBA32 color;
    Vector2f uv;
};

class Flare : public NamedObject
{
    REGISTER_DERIVED_CLASS(Flare, NamedObject)
    DECLARE_OBJECT_SERIALIZE()
public:
    Flare(MemoryLabel label, ObjectCreationMode mode);

    void Reset() override;
    void FinishLoading(ObjectLoadMode loadMode) override;

    // Draws every element in one chunk of the device's streaming buffer; nothing
    // when the device lends none.
    void Render(const Vector3f& position, float brightness, const ColorRGBAf& lightColor,
                const ChannelAssignments& channels);
    // The four corners of each of the first maxElements elements into out;
    // brightness is already weighted by fog. Returns the vertices written.
    int BuildVertices(const Vector3f& position, float brightness, const ColorRGBAf& lightColor, bool swapRedBlue,
                      FlareVertex* out, size_t maxElements);

    Texture* GetTexture() const;
    void SetTexture(Texture* texture);
    int GetTextureLayout() const { return m_TextureLayout; }
    void SetTextureLayout(int layout) { m_TextureLayout = layout; }
    std::vector<FlareElement>& GetElements() { return m_Elements; }
    bool GetUseFog() const { return m_UseFog; }
    void SetUseFog(bool fog) { m_UseFog = fog; }
    // Half a texel of the texture in each direction (0 without one); worked
    // out on first use after loading.
    const Vector2f& GetInset();

protected:
    ~Flare() override;

private:
    PPtr<Texture> m_FlareTexture;
    int m_TextureLayout = 0;
    std::vector<FlareElement> m_Elements;
    bool m_UseFog = true;
    Vector2f m_Inset = Vector2f(0.0f, 0.0f);
};
