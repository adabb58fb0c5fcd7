using System;
using System.Reflection;
using ZarvoEngine;

// Calls a sample of the rendering script API in the real player and logs what
// it sees, one "Probe <family>:" line per family; saves frame 3 as
// scene.png beside the data folder.
public class RenderingProbe : MonoBehaviour
{
    int frame;

    static string Raised(Action action)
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

    void Start()
    {
        GameObject probe = new GameObject("Probe Object");
        Light light = probe.AddComponent<Light>();
        light.enabled = false;
        MeshRenderer renderer = probe.AddComponent<MeshRenderer>();
        Debug.Log("Probe components: " + (renderer.light == light) + " " + (light.renderer == renderer) + " "
                  + (light.transform == probe.transform) + " " + (light.gameObject == probe));

        renderer.sharedMaterials = new Material[0];
        Material instance = renderer.material;
        renderer.lightmapIndex = 300;
        Debug.Log("Probe renderers: " + renderer.sharedMaterials.Length + " " + instance.name + " " + renderer.lightmapIndex);

        MaterialPropertyBlock block = new MaterialPropertyBlock();
        block.AddFloat("_Glow", 1f);
        block.AddFloat("_Glow", 2f);
        Debug.Log("Probe property blocks: " + block.GetFloat("_Glow"));

        Mesh mesh = new Mesh();
        mesh.name = "Probe Mesh";
        mesh.vertices = new Vector3[] { Vector3.zero, Vector3.up, Vector3.right };
        mesh.triangles = new int[] { 0, 1, 2 };
        mesh.UploadMeshData(true);
        Debug.Log("Probe meshes: " + mesh.isReadable + " " + mesh.vertices.Length + " " + mesh.vertexCount);

        Material diffuse = new Material(Shader.Find("Diffuse"));
        Debug.Log("Probe shaders: " + diffuse.shader.name + " " + diffuse.passCount + " " + diffuse.SetPass(diffuse.passCount)
                  + " " + diffuse.SetPass(0));

        // Refused: nothing is drawn and the render target stays.
        Graphics.Blit(null, null, null);
        Graphics.SetRenderTarget(new RenderBuffer[5], Graphics.activeDepthBuffer);
        Debug.Log("Probe graphics: " + (Graphics.activeColorBuffer.Equals(Graphics.activeDepthBuffer)));
        // OpenGL here has neither instancing nor compute buffers: one instance
        // draws, the rest are refused.
        Graphics.DrawProcedural(MeshTopology.Triangles, 3);
        Graphics.DrawProcedural(MeshTopology.Triangles, 3, 2);
        Graphics.DrawProceduralIndirect(MeshTopology.Triangles, null);
        Graphics.SetRandomWriteTarget(1, (RenderTexture)null);
        Graphics.ClearRandomWriteTargets();
        Graphics.DrawTexture(new Rect(0, 0, 8, 8), null);
        Debug.Log("Probe procedural: " + Raised(() => Graphics.SetRandomWriteTarget(1, (ComputeBuffer)null)));

        // GL: a pop before any push leaves the identities; the sixteenth nested
        // push is refused and fifteen pops give the saves back in reverse.
        GL.PopMatrix();
        string gl = Raised(() => GL.Begin(2)) + " " + GL.modelview.isIdentity;
        Matrix4x4 shifted = Matrix4x4.TRS(new Vector3(1, 2, 3), Quaternion.identity, Vector3.one);
        GL.LoadIdentity();
        GL.MultMatrix(shifted);
        GL.MultMatrix(shifted);
        gl += " " + (GL.modelview == shifted) + " " + (GL.GetGPUProjectionMatrix(shifted, true) == shifted);
        for (int i = 1; i <= 16; ++i)
        {
            GL.MultMatrix(Matrix4x4.TRS(new Vector3(i, 0, 0), Quaternion.identity, Vector3.one));
            GL.PushMatrix();
        }
        for (int i = 0; i < 15; ++i)
        {
            GL.PopMatrix();
            gl += " " + GL.modelview.m03;
        }
        Debug.Log("Probe GL: " + gl);

        Texture2D texture = new Texture2D(4, 4);
        Debug.Log("Probe textures: " + (texture.GetPixels32(texture.mipmapCount) == null) + " "
                  + Raised(() => texture.LoadRawTextureData(new byte[83])));

        RenderTexture target = new RenderTexture(32, 32, 8);
        string depths = target.depth + " ";
        target.depth = 32;
        depths += target.depth;
        RenderBuffer color = target.colorBuffer;
        bool created = target.IsCreated();
        RenderTexture refused = RenderTexture.GetTemporary(16, 16, 24, RenderTextureFormat.Default, RenderTextureReadWrite.Default, 3);
        RenderTexture.active = target;
        bool active = RenderTexture.active == target;
        RenderTexture.enabled = false;
        Debug.Log("Probe render textures: " + depths + " " + created + " " + (refused == null) + " " + active + " "
                  + (RenderTexture.active == null) + " " + target.IsCreated());
        RenderTexture.enabled = true;
        ZarvoEngine.Object.DestroyImmediate(target);
    }

    void Update()
    {
        if (++frame == 3)
            Application.CaptureScreenshot(Application.dataPath + "/../scene.png");
    }
}
