#pragma once
// A binding that caches values of a texture (a material's texture entry). The
// texture keeps its users in one list and tells them when its mip bias or UV
// scale changes; a destroyed texture clears their texture pointer.

class Texture;

class TextureUser
{
public:
    virtual void SetMipBias(float bias) = 0;
    virtual void SetUVScale(float x, float y) = 0;

    // Kept by the texture's user list: the texture bound, and this user's index in its list.
    Texture* m_Texture = nullptr;
    int m_TextureUserIndex = -1;

protected:
    ~TextureUser() = default;
};
