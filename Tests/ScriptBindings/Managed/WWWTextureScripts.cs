using System;
using ZarvoEngine;

namespace MonoTests
{
    // Downloads made into textures, and the rules around them, as scripts meet them.
    public static class WWWTextureCalls
    {
        static string Caught(Exception e) { return e.GetType().Name + (e.Message.Length > 0 ? ": " + e.Message : ""); }

        public static WWW Start(string url) { return new WWW(url); }
        public static WWW StartCached(string url) { return new WWW(url, 3, 0); }
        public static void Dispose(WWW request) { request.Dispose(); }

        // Size, readability, then every pixel as r,g,b,a from the bottom row up.
        static string Describe(Texture2D texture)
        {
            if (texture == null)
                return "null";
            string text = texture.width + "x" + texture.height + " " + texture.format + " ";
            try
            {
                foreach (Color32 c in texture.GetPixels32())
                    text += c.r + "," + c.g + "," + c.b + "," + c.a + " ";
            }
            catch (Exception e)
            {
                text += Caught(e);
            }
            return text.Trim();
        }

        public static string Texture(WWW request) { return Describe(request.texture); }
        public static string NonReadable(WWW request) { return Describe(request.textureNonReadable); }

        public static string IntoTexture(WWW request)
        {
            Texture2D given = new Texture2D(16, 16, TextureFormat.RGB24, false);
            request.LoadImageIntoTexture(given);
            string loaded = Describe(given);
            try
            {
                request.LoadImageIntoTexture(null);
                return loaded + " | no exception";
            }
            catch (Exception e)
            {
                return loaded + " | " + Caught(e);
            }
        }

        public static string Bytes(WWW request)
        {
            try
            {
                byte[] bytes = request.bytes;
                return bytes == null ? "null" : bytes.Length.ToString();
            }
            catch (Exception e)
            {
                return Caught(e);
            }
        }

        public static string Web(WWW request)
        {
            try
            {
                request.LoadZarvoWeb();
                return "loaded nothing";
            }
            catch (Exception e)
            {
                return Caught(e);
            }
        }

        public static string Disposed(WWW request)
        {
            request.Dispose();
            try
            {
                Texture2D texture = request.texture;
                return texture == null ? "null" : "texture";
            }
            catch (Exception e)
            {
                return Caught(e);
            }
        }

        public static string Index()
        {
            string text = "";
            foreach (CacheIndex cache in Caching.index)
                text += cache.name + ":" + cache.bytesUsed + ":" + (cache.expires > 0) + " ";
            return text.Trim();
        }
    }
}
