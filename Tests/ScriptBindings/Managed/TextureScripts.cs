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
                new Texture2D(10001, 1);
                text += "created ";
            }
            catch (ZarvoException e)
            {
                text += e.Message + " ";
            }
            Texture2D texture = new Texture2D(4, 4);
            try
            {
                texture.GetPixels(0, 0, -1, 2);
            }
            catch (ArgumentException)
            {
                text += "ArgumentException ";
            }
            text += texture.GetPixels(2, 2, 3000, 3000).Length + " ";
            texture.Apply(false, true);
            text += (texture.GetPixels32() == null) + " " + (texture.EncodeToPNG() == null);
            return text;
        }
    }
}
