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

        static string Join<T>(T[] values)
        {
            string[] texts = new string[values.Length];
            for (int i = 0; i < values.Length; ++i)
                texts[i] = values[i].ToString();
            return "[" + string.Join(" ", texts) + "]";
        }

        public static string Meshes()
        {
            Mesh mesh = new Mesh();
            mesh.name = "Quad";
            mesh.vertices = new Vector3[] { new Vector3(0, 0, 0), new Vector3(1, 0, 0), new Vector3(1, 1, 0), new Vector3(0, 1, 0) };
            mesh.uv = new Vector2[] { new Vector2(0, 0), new Vector2(1, 0), new Vector2(1, 1), new Vector2(0, 1) };
            mesh.triangles = new int[] { 0, 1, 2, 0, 2, 3 };
            string text = Join(mesh.vertices) + " " + Join(mesh.uv) + " " + Join(mesh.triangles) + " " + mesh.normals.Length
                          + " " + mesh.colors32.Length + " " + mesh.bounds.size;
            mesh.normals = new Vector3[3];
            mesh.RecalculateNormals();
            text += " " + mesh.normals[2];
            mesh.subMeshCount = -1;
            text += " " + mesh.subMeshCount + " " + mesh.GetTopology(-1) + " " + mesh.GetTopology(0);
            mesh.subMeshCount = 2;
            mesh.SetIndices(new int[] { 0, 1, 1, 2 }, MeshTopology.Lines, 1);
            text += " " + mesh.GetTopology(1) + " " + Join(mesh.GetIndices(1)) + " " + mesh.GetTriangles(1).Length;
            mesh.colors = new Color[] { Color.red, Color.red, Color.red, Color.red };
            text += " " + mesh.colors32[3].r + " " + mesh.boneWeights.Length;
            mesh.UploadMeshData(true);
            text += " " + mesh.isReadable + " " + mesh.vertices.Length + " " + mesh.triangles.Length + " " + mesh.vertexCount;
            mesh.vertices = new Vector3[1];
            text += " " + mesh.vertexCount;

            GameObject rock = new GameObject("rock");
            MeshFilter filter = rock.AddComponent<MeshFilter>();
            Mesh shared = new Mesh();
            shared.name = "Rock";
            shared.vertices = new Vector3[] { Vector3.zero, Vector3.up, Vector3.right };
            filter.sharedMesh = shared;
            Mesh own = filter.mesh;
            text += " " + own.name + " " + (filter.mesh == own) + " " + (filter.sharedMesh == own);
            return text;
        }

        static Mesh Quad(string name)
        {
            Mesh mesh = new Mesh();
            mesh.name = name;
            mesh.vertices = new Vector3[] { new Vector3(0, 0, 0), new Vector3(1, 0, 0), new Vector3(1, 1, 0), new Vector3(0, 1, 0) };
            mesh.triangles = new int[] { 0, 1, 2, 0, 2, 3 };
            return mesh;
        }

        public static string StripsAndCombining()
        {
            Mesh strip = Quad("Strip");
            strip.SetTriangleStrip(new int[] { 0, 1, 2, 3 }, 0);
            string text = Join(strip.triangles) + " " + Join(strip.GetTriangleStrip(0));

            Mesh quad = Quad("Quad");
            CombineInstance[] combine = new CombineInstance[2];
            combine[0].mesh = quad;
            combine[0].transform = Matrix4x4.identity;
            combine[1].mesh = quad;
            combine[1].transform = Matrix4x4.TRS(new Vector3(2, 0, 0), Quaternion.identity, Vector3.one);
            Mesh target = new Mesh();
            target.name = "Target";
            target.CombineMeshes(combine);
            text += " " + target.vertexCount + " " + target.triangles.Length + " " + target.vertices[5] + " " + target.bounds.center.x;
            text += " " + (combine[1].mesh == quad) + " " + (new CombineInstance().mesh == null);
            target.CombineMeshes(combine, false);
            text += " " + target.subMeshCount;
            combine[1].mesh = target;
            target.CombineMeshes(combine);
            text += " " + target.vertexCount;
            return text;
        }

        public static string StaticBatching()
        {
            GameObject root = new GameObject("Root");
            root.transform.position = new Vector3(0, 5, 0);
            Mesh quad = Quad("Quad");
            for (int i = 0; i < 3; ++i)
            {
                GameObject child = new GameObject("Child");
                child.transform.parent = root.transform;
                child.transform.position = new Vector3(i * 2, 0, 0);
                child.AddComponent<MeshFilter>().sharedMesh = quad;
                child.AddComponent<MeshRenderer>();
            }
            StaticBatchingUtility.Combine(root);
            MeshFilter[] filters = root.GetComponentsInChildren<MeshFilter>();
            Mesh batch = filters[0].sharedMesh;
            string text = batch.name + " " + batch.isReadable + " " + batch.vertexCount + " " + batch.subMeshCount;
            foreach (MeshFilter filter in filters)
            {
                MeshRenderer renderer = filter.GetComponent<MeshRenderer>();
                text += " " + (filter.sharedMesh == batch) + ":" + renderer.isPartOfStaticBatch + ":" + (renderer.localToWorldMatrix == root.transform.localToWorldMatrix);
            }
            return text;
        }

        public static string BlendShapes()
        {
            Mesh faces = null;
            foreach (ZarvoEngine.Object found in ZarvoEngine.Object.FindObjectsOfTypeIncludingAssets(typeof(Mesh)))
                if (found.name == "Faces")
                    faces = (Mesh)found;
            string text = faces.blendShapeCount + " " + faces.GetBlendShapeName(1) + " " + faces.GetBlendShapeIndex("Smile") +
                          " " + faces.GetBlendShapeIndex("Frown") + " " + new Mesh().blendShapeCount;
            foreach (int index in new int[] { -1, 3 })
            {
                try { faces.GetBlendShapeName(index); text += " no exception"; }
                catch (System.ArgumentException e) { text += " " + e.Message; }
            }
            return text;
        }

        public static string RenderTextures()
        {
            RenderTexture target = new RenderTexture(64, 32, 8);
            string text = target.width + "x" + target.height + " " + target.depth + " " + target.isPowerOfTwo + " "
                          + target.format + " " + target.IsCreated();
            target.depth = 32;
            text += " " + target.depth;
            target.depth = 0;
            text += " " + target.depth;
            target.antiAliasing = 3;
            text += " " + target.antiAliasing;
            text += " " + target.Create() + " " + target.IsCreated();
            target.width = 128;
            text += " " + target.width;
            text += " " + (RenderTexture.GetTemporary(16, 16, 24, RenderTextureFormat.Default, RenderTextureReadWrite.Default, 3) == null);
            RenderTexture temporary = RenderTexture.GetTemporary(16, 16, 24);
            text += " " + temporary.width + " " + temporary.depth;
            RenderTexture.ReleaseTemporary(temporary);
            RenderTexture.active = target;
            text += " " + (RenderTexture.active == target);
            RenderTexture.enabled = false;
            text += " " + (RenderTexture.active == null) + " " + target.IsCreated();
            RenderTexture.enabled = true;
            RenderTexture.active = null;
            text += " " + target.GetTexelOffset().x + " " + RenderTexture.SupportsStencil(null);
            return text;
        }

        public static string Components()
        {
            GameObject lamp = new GameObject("lamp");
            Light light = lamp.AddComponent<Light>();
            MeshRenderer renderer = lamp.AddComponent<MeshRenderer>();
            Transform transform = lamp.transform;
            string text = (light.light == light) + " " + (transform.renderer == renderer) + " " + (light.camera == null) + " "
                          + (transform.gameObject == lamp);
            // The shortcuts of classes not built yet are registered and find nothing.
            MethodInfo rigidbody = typeof(Component).GetMethod("get_rigidbody", BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Instance);
            text += " " + (rigidbody == null ? "undeclared" : "declared");
            ZarvoEngine.Object.DestroyImmediate(light);
            return text;
        }

        public static string DetachedComponent(Component component)
        {
            return Raised(() => { Transform t = component.transform; }) + " " + (component.gameObject == null);
        }

        public static string InputAndDisplay()
        {
            string text = Raised(() => Input.GetTouch(0)) + " " + Raised(() => Input.GetAccelerationEvent(0)) + " "
                          + Input.location.lastData.latitude + " " + Display.main.systemWidth + " " + Display.displays.Length;
            RenderBuffer color = Display.main.colorBuffer;
            Display.main.Activate();
            return text;
        }
    }
}
