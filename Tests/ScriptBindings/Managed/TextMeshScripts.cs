using System;
using ZarvoEngine;

namespace MonoTests
{
    // Text meshes as scripts set them.
    public static class TextMeshCalls
    {
        public static string Properties()
        {
            GameObject label = new GameObject("label");
            TextMesh text = label.AddComponent<TextMesh>();
            string defaults = text.richText + " " + text.characterSize + " " + text.lineSpacing + " " + text.tabSize +
                              " " + text.color.r + " " + text.anchor + " [" + text.text + "]";
            text.text = "Freighter";
            text.text = null;
            text.color = new Color(1.2f, 0.5f, -1f, 1f);
            Color c = text.color;
            text.alignment = (TextAlignment)65537;
            text.anchor = TextAnchor.MiddleCenter;
            text.fontSize = 24;
            text.fontStyle = FontStyle.Bold;
            text.offsetZ = 0.5f;
            string set = "[" + text.text + "] " + c.r + " " + (c.g * 255f) + " " + c.b + " " + c.a + " " +
                         text.alignment + " " + text.anchor + " " + text.fontSize + " " + text.fontStyle + " " +
                         text.offsetZ + " " + (label.GetComponent<MeshRenderer>() != null);
            ZarvoEngine.Object.DestroyImmediate(text);
            string raised = "none";
            try
            {
                text.text = "gone";
            }
            catch (NullReferenceException)
            {
                raised = "NullReferenceException";
            }
            return defaults + " | " + set + " | " + raised;
        }
    }
}
