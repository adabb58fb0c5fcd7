using System;
using System.Collections.Generic;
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

        // A generator's record, lists and arrays as scripts read them.
        public static string TextGeneration(Font font)
        {
            TextGenerator generator = new TextGenerator();
            string empty = generator.GetLinesArray().Length + " " + generator.vertexCount;
            string raised = "none";
            try
            {
                generator.GetVertices(null);
            }
            catch (ArgumentException e)
            {
                raised = e.Message;
            }
            TextGenerationSettings settings = new TextGenerationSettings();
            settings.font = font;
            settings.color = Color.white;
            settings.lineSpacing = 1f;
            settings.richText = true;
            settings.horizontalOverflow = HorizontalWrapMode.Overflow;
            settings.generationExtents = new Vector2(200f, 50f);
            settings.pivot = new Vector2(0f, 1f);
            bool populated = generator.Populate("Hi", settings);
            List<UIVertex> vertices = new List<UIVertex>(new UIVertex[100]);
            generator.GetVertices(vertices);
            string kept = vertices.Count + " " + vertices.Capacity + " " + generator.vertexCount;
            UILineInfo[] lines = generator.GetLinesArray();
            UICharInfo[] chars = generator.GetCharactersArray();
            string read = lines.Length + " " + lines[0].startCharIdx + " " + chars.Length + " " + (chars[1].cursorPos.x > 0) +
                          " " + generator.lineCount + " " + generator.characterCount + " " + generator.rectExtents.width;
            bool noFont = new TextGenerator().Populate("x", new TextGenerationSettings());
            generator.Dispose();
            string disposed = "none";
            try
            {
                int count = generator.vertexCount;
                disposed = count.ToString();
            }
            catch (NullReferenceException)
            {
                disposed = "NullReferenceException";
            }
            return empty + " | " + raised + " | " + populated + " " + kept + " | " + read + " | " + noFont + " " + disposed;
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
