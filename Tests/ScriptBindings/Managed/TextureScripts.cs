using System;
using ZarvoEngine;

namespace MonoTests
{
    // Textures as scripts make and edit them.
    public static class TextureCalls
    {
        public static string CreateEditAndEncode()
        {
            Texture2D texture = new Texture2D(4, 2, TextureFormat.ARGB32, false);
            texture.SetPixels32(new Color32[8]);
            texture.SetPixel(1, 1, new Color(1, 0, 0, 1));
            Color red = texture.GetPixel(1, 1);
            Color[] all = texture.GetPixels();
            Color32[] all32 = texture.GetPixels32();
            texture.Apply();
            byte[] png = texture.EncodeToPNG();
            Texture2D loaded = new Texture2D(1, 1);
            bool accepted = loaded.LoadImage(png);
            return texture.width + "x" + texture.height + " " + texture.format + " " + texture.mipmapCount + " " +
                   (int)red.r + " " + all.Length + " " + all32[5].r + " " + accepted + " " + loaded.width + "x" +
                   loaded.height + " " + loaded.format + " " + (int)loaded.GetPixel(1, 1).r + " " +
                   (int)(loaded.GetPixel(0, 0).a * 255);
        }

        // Cube maps, volumes and sparse textures: sizes, pixels and refusals.
        public static string CubeVolumeSparse()
        {
            string text = "";
            Cubemap cube = new Cubemap(16, TextureFormat.ARGB32, true);
            Color[] face = new Color[256];
            for (int i = 0; i < face.Length; ++i)
                face[i] = new Color(0, 1, 0, 1);
            cube.SetPixels(face, CubemapFace.NegativeY);
            cube.SetPixel(CubemapFace.PositiveZ, 3, 4, Color.red);
            cube.SmoothEdges();
            text += cube.GetPixels(CubemapFace.NegativeY, 3).Length + " " + cube.GetPixels(CubemapFace.NegativeY, 10).Length +
                    " " + cube.GetPixel(CubemapFace.NegativeY, 8, 8).g + " " + cube.GetPixel(CubemapFace.PositiveZ, 3, 4).r +
                    " " + cube.format + " " + cube.width + " ";
            cube.Apply(true, true);
            try
            {
                cube.GetPixel(CubemapFace.PositiveX, 0, 0);
                text += "readable ";
            }
            catch (ZarvoException e)
            {
                text += (e.Message.IndexOf("is not readable") >= 0) + " ";
            }
            try
            {
                new Cubemap(48, TextureFormat.ARGB32, false);
            }
            catch (ZarvoException e)
            {
                text += e.Message + " ";
            }

            Texture3D volume = new Texture3D(4, 4, 4, TextureFormat.ARGB32, true);
            Color[] level1 = new Color[8];
            for (int i = 0; i < level1.Length; ++i)
                level1[i] = new Color(0, 0, 1, 1);
            volume.SetPixels(level1, 1);
            volume.SetPixels(new Color[7], 1);
            volume.Apply(false);
            text += volume.depth + " " + volume.format + " " + volume.GetPixels(1).Length + " " + volume.GetPixels(1)[7].b +
                    " " + volume.GetPixels().Length + " " + volume.GetPixels(5).Length + " ";

            try
            {
                new SparseTexture(256, 256, TextureFormat.ARGB32, -1);
                text += "sparse";
            }
            catch (ZarvoException e)
            {
                text += e.Message;
            }
            return text;
        }

        public static string Builtins()
        {
            Texture2D white = Texture2D.whiteTexture;
            return white.width + " " + white.GetPixel(0, 0).a + " " + (Texture2D.blackTexture != white);
        }

        // A sprite cut from a texture: its geometry and UV data, and what is refused.
        public static string Sprites()
        {
            Texture2D texture = new Texture2D(128, 64, TextureFormat.ARGB32, false);
            Sprite sprite = Sprite.Create(texture, new Rect(64, 0, 64, 64), new Vector2(0.5f, 0.5f), 100, 0,
                                          SpriteMeshType.FullRect, new Vector4(2, 3, 4, 5));
            string text = sprite.bounds.extents.x + " " + sprite.rect.x + " " + sprite.pixelsPerUnit + " " +
                          (sprite.texture == texture) + " " + sprite.textureRect.width + " " + sprite.packed + " " +
                          ZarvoEngine.Sprites.DataUtility.GetOuterUV(sprite).x + " " +
                          ZarvoEngine.Sprites.DataUtility.GetPadding(sprite).z + " " +
                          ZarvoEngine.Sprites.DataUtility.GetMinSize(sprite).x + "," +
                          ZarvoEngine.Sprites.DataUtility.GetMinSize(sprite).y;
            try
            {
                SpritePackingMode mode = sprite.packingMode;
                text += " " + mode;
            }
            catch (ZarvoException e)
            {
                text += " " + e.Message;
            }
            try
            {
                Sprite.Create(texture, new Rect(65, 0, 64, 64), new Vector2(0, 0));
            }
            catch (ArgumentException e)
            {
                text += " " + e.Message;
            }
            // A renderer's sprite and tint.
            SpriteRenderer renderer = new GameObject("badge").AddComponent<SpriteRenderer>();
            text += " " + (renderer.sprite == null);
            renderer.sprite = sprite;
            renderer.color = new Color(1, 0.5f, 0.25f, 1);
            text += " " + (renderer.sprite == sprite) + " " + renderer.color.g + " " + renderer.bounds.extents.x;
            renderer.sprite = null;
            text += " " + (renderer.sprite == null);
            return text;
        }

        // Four textures, a repeat and an unreadable one packed into an atlas.
        public static string Atlas()
        {
            Texture2D[] textures = new Texture2D[6];
            for (int i = 0; i < 4; ++i)
                textures[i] = new Texture2D(64, 64, TextureFormat.ARGB32, false);
            textures[4] = textures[1];
            textures[5] = new Texture2D(8, 8, TextureFormat.ARGB32, false);
            textures[5].Apply(false, true);
            Texture2D atlas = new Texture2D(1, 1);
            Rect[] rects = atlas.PackTextures(textures, 0, 1024);
            return atlas.width + "x" + atlas.height + " " + rects.Length + " " + rects[0].width + " " +
                   (rects[4].x == rects[1].x && rects[4].y == rects[1].y) + " " + rects[5].width;
        }

        public static string Refusals()
        {
            string text = "";
            try
            {
                new Texture2D(-1, 4);
                text += "created ";
            }
            catch (ZarvoException e)
            {
                text += e.Message + " ";
            }
            Texture2D texture = new Texture2D(4, 4);
            Texture2D source = new Texture2D(2, 2);
            byte[] png = source.EncodeToPNG();
            // 65536 x 65536 overflows the element count; a block past the texture reads nothing.
            text += (texture.GetPixels(0, 0, 65536, 65536) == null) + " " + texture.GetPixels(2, 2, 3000, 3000).Length + " ";
            text += (texture.GetPixels32(texture.mipmapCount) == null) + " ";
            texture.SetPixels32(new Color32[16], -1);
            // 4 x 4 ARGB32 with its mip levels holds 64 + 16 + 4 bytes.
            try
            {
                texture.LoadRawTextureData(new byte[83]);
            }
            catch (ZarvoException e)
            {
                text += e.Message + " ";
            }
            byte[] raw = new byte[100];
            raw[1] = 200;
            texture.LoadRawTextureData(raw);
            text += texture.GetPixels32()[0].r + " ";
            texture.Apply(false, true);
            foreach (Action call in new Action[] { () => texture.GetPixels32(), () => texture.SetPixel(0, 0, Color.red),
                                                   () => texture.EncodeToPNG(), () => texture.Apply() })
            {
                try
                {
                    call();
                    text += "allowed ";
                }
                catch (ZarvoException e)
                {
                    text += (e.Message.StartsWith("Texture '") && e.Message.Contains("is not readable")) ? "refused " : e.Message;
                }
            }
            text += texture.LoadImage(png) + " " + texture.width;
            return text;
        }
    }
}
