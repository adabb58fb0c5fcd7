#pragma once
// Packs textures into one atlas texture: the atlas grows in powers of two up
// to a maximum, and images shrink when even the maximum cannot hold them all.
// DXT1 and DXT5 inputs at full size make a DXT atlas (blocks copied, DXT1
// blocks converted for a DXT5 atlas); anything else an uncompressed one.
//
//   std::vector<Rectf> rects(count);
//   if (PackTextures(*atlas, 2048, count, textures, rects.data(), 2, true, false))
//       ... rects[i] is where textures[i] went, in atlas coordinates (0..1) ...
//
// Main thread only.

#include "Runtime/CoreServices/Math/Rectf.h"

#include <memory>

class Texture2D;

// A node of the placement tree: a free or used rectangle of the atlas, split
// in two when a smaller image is placed in it.
class AtlasNode
{
public:
    AtlasNode(float x, float y, float width, float height) : x(x), y(y), width(width), height(height) {}
    // Many small images make a deep tree: it is taken apart without recursion.
    ~AtlasNode();
    AtlasNode(const AtlasNode&) = delete;
    AtlasNode& operator=(const AtlasNode&) = delete;

    // The node that now holds a width x height image (padding around it), or
    // null when none fits. align keeps the cuts on 4-pixel block bounds. The
    // tree is walked without recursion, and a padding below 0 is taken as 0:
    // it would make children no smaller than their parent, split for ever.
    AtlasNode* Insert(float imageWidth, float imageHeight, float padding, bool align);

    float x, y, width, height;
    bool used = false;
    std::unique_ptr<AtlasNode> left, right;
};

// textures may hold nulls (their rectangle is (0, 0, 0, 0)) and repeats (they
// share the first one's). The maximum size is capped at the device's. With
// upload, the atlas gets its mip chain (when uncompressed), loses its
// readability when asked, and is uploaded. False when nothing could be made to fit.
bool PackTextures(Texture2D& atlas, int maximumSize, int count, Texture2D* const* textures, Rectf* rects,
                  int padding, bool upload, bool makeNoLongerReadable);

// The packing of distinct, non-null textures. extraFlags are added to the
// atlas's creation flags (with Texture2D::kKeepPixelBlock the caller frees the
// atlas's previous block).
bool PackTexturesIntoAtlas(Texture2D& atlas, int maximumSize, int count, Texture2D* const* textures, Rectf* rects,
                           int padding, int extraFlags);
