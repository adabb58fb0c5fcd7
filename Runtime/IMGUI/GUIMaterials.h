#pragma once
// The immediate-mode GUI's built-in materials and its clip mask. Each is made
// on first use from a built-in shader and kept; making any of them also makes
// the clip mask, the 16 x 16 alpha texture (zero on its outer texels) that the
// GUI shaders sample through `_GUIClipTextureMatrix` to hide what lies outside
// the visible rect. A material whose shader is missing is null.

class Material;
class Texture2D;

// Backgrounds, images, the cursor and selections ("Internal-GUITextureClip.shader").
Material* GetGUIBlendMaterial();
// Style text: the glyphs' alpha times the vertex colour ("Internal-GUITextureClipText.shader").
Material* GetGUITextMaterial();
// For scripts ("Internal-GUITextureBlit.shader").
Material* GetGUIBlitMaterial();
// Makes the clip mask once and sets it as the global `_GUIClipTexture`.
Texture2D* InitializeGUIClipTexture();
// Destroys the materials and the mask (the GUI's clean-up); the next use makes them again.
void CleanupGUIMaterials();
