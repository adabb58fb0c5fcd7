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

        public static string Builtins()
        {
            Texture2D white = Texture2D.whiteTexture;
            return white.width + " " + white.GetPixel(0, 0).a + " " + (Texture2D.blackTexture != white);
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
