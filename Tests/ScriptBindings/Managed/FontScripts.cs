using System;
using ZarvoEngine;

namespace MonoTests
{
    // Fonts as scripts make and query them.
    public static class FontCalls
    {
        public static string StaticFont()
        {
            Font font = new Font("Pixels");
            CharacterInfo a = new CharacterInfo();
            a.index = 'A';
            a.width = 7f;
            a.vert = new Rect(0, 0, 7, -9);
            a.uv = new Rect(0.5f, 0.25f, 0.125f, -0.25f);
            a.flipped = true;
            font.characterInfo = new CharacterInfo[] { a };
            CharacterInfo[] back = font.characterInfo;
            CharacterInfo found;
            bool has = font.GetCharacterInfo('A', out found);
            font.fontNames = new string[] { "Other" };
            return font.name + " " + font.dynamic + " " + font.fontNames.Length + " " + back.Length + " " +
                   back[0].index + " " + back[0].uv.x + " " + back[0].flipped + " " + has + " " + found.width + " " +
                   found.vert.height + " " + font.HasCharacter('A') + " " + font.HasCharacter('B') + " " +
                   (font.material == null);
        }

        public static string DynamicFont(Font font)
        {
            CharacterInfo info = new CharacterInfo();
            info.width = -1f;
            bool before = font.GetCharacterInfo('Z', out info, 32);
            float untouched = info.width;
            font.RequestCharactersInTexture("Zarvo", 32);
            bool after = font.GetCharacterInfo('Z', out info, 32);
            return font.dynamic + " " + font.fontSize + " " + font.fontNames[0] + " " + before + " " + untouched + " " +
                   after + " " + info.index + " " + info.size + " " + (info.width > 0) + " " + (info.vert.width > 0) +
                   " " + (info.uv.width > 0) + " " + font.HasCharacter((char)31) + " " + font.HasCharacter(' ');
        }

        public static string Rebuilt(Font font)
        {
            int everyFont = 0;
            int own = 0;
            Action<Font> counter = f => { if (f == font) everyFont++; };
            Font.textureRebuilt += counter;
            font.textureRebuildCallback = () => own++;
            font.RequestCharactersInTexture("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 90);
            Font.textureRebuilt -= counter;
            CharacterInfo info;
            return everyFont + " " + own + " " + font.GetCharacterInfo('q', out info, 90);
        }
    }
}
