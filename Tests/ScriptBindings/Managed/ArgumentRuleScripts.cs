using System;
using System.Reflection;
using ZarvoEngine;

namespace MonoTests
{
    // What the bindings make of arguments no game means: sizes no allocation
    // serves, rectangles past the int range, a negative atlas padding; and
    // value-type results read through reflection as serializers read them.
    public static class ArgumentRuleCalls
    {
        const string kColorShader =
            "Shader \"Test/Plain\" { Properties { _Color (\"Color\", Color) = (1, 1, 1, 1) } SubShader { Pass { } } }";

        static string Kind(Action action)
        {
            try
            {
                action();
                return "none";
            }
            catch (Exception e)
            {
                return e.GetType().Name;
            }
        }

        static object Call(object target, Type type, string name, Type[] parameters, params object[] arguments)
        {
            return type.GetMethod(name, parameters).Invoke(target, arguments);
        }

        public static string ValueResults()
        {
            Texture2D texture = new Texture2D(2, 2);
            texture.SetPixel(1, 0, new Color(0.25f, 0.5f, 0.75f, 1));
            Color pixel = texture.GetPixel(1, 0);
            Color pixelReflected = (Color)Call(texture, typeof(Texture2D), "GetPixel", new[] { typeof(int), typeof(int) }, 1, 0);

            Material material = new Material(kColorShader);
            int color = Shader.PropertyToID("_Color");
            material.SetColor(color, new Color(0.5f, 0.25f, 1, 0.5f));
            Color tint = material.GetColor(color);
            Color tintReflected = (Color)Call(material, typeof(Material), "GetColor", new[] { typeof(int) }, color);

            Vector3 mouse = Input.mousePosition;
            Vector3 mouseReflected = (Vector3)typeof(Input).GetProperty("mousePosition").GetGetMethod().Invoke(null, null);
            Resolution resolution = Screen.currentResolution;
            Resolution resolutionReflected = (Resolution)typeof(Screen).GetProperty("currentResolution").GetValue(null, null);
            Func<int, Color> getColor = material.GetColor;

            return (pixel == pixelReflected) + " " + tint + " " + (tint == tintReflected) + " " + (getColor(color) == tint) +
                   " " + (mouse == mouseReflected) + " " + (resolution.width == resolutionReflected.width);
        }

        public static string Sizes()
        {
            Mesh mesh = new Mesh();
            mesh.vertices = new Vector3[] { Vector3.zero, Vector3.up, Vector3.right };
            mesh.subMeshCount = 2;
            string text = Kind(() => mesh.subMeshCount = int.MaxValue) + " " + mesh.subMeshCount;
            mesh.subMeshCount = 3;
            text += " " + mesh.subMeshCount;

            Texture2D[] parts = new Texture2D[4];
            for (int i = 0; i < parts.Length; ++i)
                parts[i] = new Texture2D(16, 16);
            Texture2D atlas = new Texture2D(1, 1);
            Rect[] rects = atlas.PackTextures(parts, -1);
            text += " " + rects.Length + " " + atlas.width + "x" + atlas.height + " " + rects[3].width;

            GL.Viewport(new Rect(float.NegativeInfinity, -2147483648f, float.PositiveInfinity, 2147483648f));
            GL.Viewport(new Rect(0, 2147483647f, 1, -2147483648f));

            text += " " + GradientAlphas();
            // The gradient's record goes with its finalizer, before the test ends.
            GC.Collect();
            GC.WaitForPendingFinalizers();
            return text;
        }

        static string GradientAlphas()
        {
            Gradient gradient = new Gradient();
            GradientColorKey[] keys = gradient.colorKeys;
            gradient.colorKeys = keys;
            return keys[0].color.a + " " + gradient.colorKeys[1].color.a;
        }
    }
}
