using System;
using System.Reflection;
using ZarvoEngine;

namespace MonoTests
{
    // Renderers, materials, shaders and property blocks as game scripts use them.
    public static class RenderingCalls
    {
        const string kTintShader =
            "Shader \"Test/Tint\" { Properties { _Color (\"Tint\", Color) = (1, 1, 1, 1) _Glow (\"Glow\", Float) = 0 }"
            + " SubShader { Tags { \"Quality\" = \"High\" } Pass { Color [_Color] } Pass { Color (0, 0, 0, 1) } } }";

        static string Raised(Action action)
        {
            try
            {
                action();
                return "none";
            }
            catch (Exception e)
            {
                return e.GetType().Name + (e.Message.Length > 0 ? ":" + e.Message : "");
            }
        }

        public static string PropertyBlocks()
        {
            MaterialPropertyBlock block = new MaterialPropertyBlock();
            block.SetVector("_V", new Vector4(1, 2, 3, 4));
            block.SetFloat("_V", 9f);
            block.AddFloat("_F", 1f);
            block.AddFloat("_F", 2f);
            string text = block.GetVector("_V").y + " " + block.GetFloat("_F") + " " + block.GetVector("_F").x + " "
                          + (block.GetMatrix("_M") == Matrix4x4.identity) + " " + (block.GetTexture("_T") == null);
            block.SetTexture("_T", null);
            block.Clear();
            text += " " + block.GetFloat("_F");
            // As the finalizer does it: afterwards the block is gone for every call.
            typeof(MaterialPropertyBlock).GetMethod("DestroyBlock", BindingFlags.NonPublic | BindingFlags.Instance)
                .Invoke(block, null);
            text += " " + Raised(() => block.SetTexture("_T", null)) + " " + Raised(() => block.GetFloat("_F"));
            return text;
        }

        public static string Renderers()
        {
            GameObject plate = new GameObject("plate");
            MeshRenderer renderer = plate.AddComponent<MeshRenderer>();
            Material tint = new Material(kTintShader);
            renderer.sharedMaterials = new Material[] { tint, null, tint };
            renderer.sharedMaterial = null;
            string text = renderer.sharedMaterials.Length + " " + (renderer.sharedMaterials[0] == null) + " "
                          + (renderer.sharedMaterials[2] == tint);
            renderer.sharedMaterials = new Material[0];
            Material instance = renderer.material;
            text += " " + renderer.sharedMaterials.Length + " " + instance.name + " " + (renderer.material == instance);
            text += " " + Raised(() => renderer.materials = null);
            renderer.lightmapIndex = 300;
            text += " " + renderer.lightmapIndex;
            renderer.lightmapIndex = 7;
            text += " " + renderer.lightmapIndex;

            MaterialPropertyBlock block = new MaterialPropertyBlock();
            block.SetColor("_Color", new Color(1, 0, 0, 1));
            renderer.SetPropertyBlock(block);
            block.Clear();
            MaterialPropertyBlock copy = new MaterialPropertyBlock();
            renderer.GetPropertyBlock(copy);
            text += " " + copy.GetVector("_Color").x;
            renderer.SetPropertyBlock(null);
            renderer.GetPropertyBlock(copy);
            text += " " + copy.GetVector("_Color").x + " " + Raised(() => renderer.GetPropertyBlock(null));
            text += " " + renderer.sortingLayerID + " [" + renderer.sortingLayerName + "]";
            renderer.sortingLayerName = "NoSuchLayer";
            text += " " + renderer.sortingLayerID;
            return text;
        }

        public static string RenderWithoutSetPass()
        {
            GameObject plate = new GameObject("plate");
            MeshRenderer renderer = plate.AddComponent<MeshRenderer>();
            typeof(Renderer).GetMethod("Render", BindingFlags.NonPublic | BindingFlags.Instance)
                .Invoke(renderer, new object[] { 0 });
            return "rendered";
        }

        public static string Shaders()
        {
            Material tint = new Material(kTintShader);
            string text = tint.shader.name + " " + tint.passCount + " " + tint.HasProperty("_Glow") + " "
                          + tint.GetTag("Quality", false) + " " + tint.GetTag("Missing", true, "none");
            tint.SetColor("_Color", new Color(0.5f, 0.25f, 1, 1));
            tint.SetFloat("_Glow", 2f);
            Material black = new Material(tint);
            black.SetColor("_Color", new Color(0, 0, 0, 1));
            black.SetFloat("_Glow", 4f);
            Material blend = new Material(tint);
            blend.Lerp(tint, black, 2f);
            text += " " + blend.GetFloat("_Glow") + " " + blend.GetColor("_Color").r;
            blend.Lerp(tint, black, 0.5f);
            text += " " + blend.GetFloat("_Glow");
            text += " " + tint.SetPass(tint.passCount) + " " + tint.SetPass(-1);
            int queue = tint.renderQueue;
            tint.renderQueue = 3000;
            text += " " + tint.renderQueue;
            tint.renderQueue = -1;
            text += " " + (tint.renderQueue == queue);
            text += " " + tint.shaderKeywords.Length;
            tint.EnableKeyword("TINT_ON");
            tint.EnableKeyword("TINT_ON");
            tint.EnableKeyword("GLOW_ON");
            tint.DisableKeyword("TINT_ON");
            text += " " + string.Join(",", tint.shaderKeywords);
            tint.shaderKeywords = new string[] { "A", "B" };
            text += " " + string.Join(",", tint.shaderKeywords);
            tint.CopyPropertiesFromMaterial(null);
            Shader.SetGlobalTextureMatrixName("_MainTex", "");
            Shader.SetGlobalTextureMatrixName("", "_M");
            text += " " + (Shader.PropertyToID("_Glow") == Shader.PropertyToID("_Glow")) + " " + Shader.globalMaximumLOD;
            tint.SetTextureOffset("_MainTex", new Vector2(0.5f, 0.25f));
            text += " " + tint.GetTextureOffset("_NoTexture").x + " " + Raised(() => new Material((Shader)null));
            return text;
        }

        // Keyword names past the table's 64 have no bit: enabling one changes no keyword.
        public static string GlobalKeywords()
        {
            for (int i = 0; i < 64; ++i)
                Shader.EnableKeyword("KEYWORD_" + i);
            Shader.DisableKeyword("KEYWORD_0");
            return "done";
        }

        public static string OneMoreKeyword()
        {
            Shader.EnableKeyword("ONE_MORE_KEYWORD");
            return "done";
        }
    }
}
