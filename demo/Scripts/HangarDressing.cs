using ZarvoEngine;

// Dresses the hangar from code: a floor whose mesh the script builds, two
// crates that share one material and are tinted apart by property blocks, and
// a monitor behind the ship that shows what a second camera, looking down from
// above, renders into a render texture the script made. The monitor's
// material is made from shader text. The monitor camera does not see the
// monitor: drawing the texture into itself would read pixels while they are
// being written, which GL leaves undefined (the picture then changes from
// run to run).
public class HangarDressing : MonoBehaviour
{
    const int MonitorLayer = 8;
    const string ScreenShader =
        "Shader \"Demo/Screen\" {\n" +
        "  Properties { _MainTex (\"Screen\", 2D) = \"white\" {} }\n" +
        "  SubShader { Pass { Cull Off Lighting Off SetTexture [_MainTex] { combine texture } } }\n" +
        "}\n";

    public RenderTexture monitorTexture;

    void Start()
    {
        Shader diffuse = Shader.Find("Diffuse");

        Material floorMaterial = new Material(diffuse);
        floorMaterial.color = new Color(0.45f, 0.47f, 0.5f, 1f);
        Mesh floor = BuildPlane(8f);
        MakeMeshObject("Floor", floor, floorMaterial, new Vector3(0f, -0.2f, 0f));

        Material crateMaterial = new Material(diffuse);
        crateMaterial.color = Color.white;
        MakeCrate("Crate A", new Vector3(3f, 0.3f, 3.2f), crateMaterial, new Color(0.9f, 0.55f, 0.1f, 1f));
        MakeCrate("Crate B", new Vector3(3f, 0.3f, -3.2f), crateMaterial, new Color(0.1f, 0.65f, 0.7f, 1f));

        monitorTexture = new RenderTexture(128, 96, 16);
        monitorTexture.name = "Monitor Feed";
        GameObject eye = new GameObject("Monitor Camera");
        eye.transform.position = new Vector3(0f, 9f, 0f);
        eye.transform.rotation = Quaternion.Euler(90f, 0f, 0f);
        Camera camera = eye.AddComponent<Camera>();
        camera.backgroundColor = new Color(0.05f, 0.3f, 0.15f, 1f);
        camera.targetTexture = monitorTexture;
        camera.cullingMask = ~(1 << MonitorLayer);

        Material screen = new Material(ScreenShader);
        screen.mainTexture = monitorTexture;
        MakeMeshObject("Monitor", BuildScreen(1.6f, 1.2f), screen, new Vector3(-3f, 3.5f, 0f)).layer = MonitorLayer;
        Debug.Log("HangarDressing: floor of " + floor.vertexCount + " vertices, monitor shows " +
                  monitorTexture.width + "x" + monitorTexture.height + " from " + screen.shader.name);
    }

    static GameObject MakeMeshObject(string name, Mesh mesh, Material material, Vector3 position)
    {
        GameObject thing = new GameObject(name);
        thing.transform.position = position;
        thing.AddComponent<MeshFilter>().sharedMesh = mesh;
        thing.AddComponent<MeshRenderer>().sharedMaterial = material;
        return thing;
    }

    static void MakeCrate(string name, Vector3 position, Material shared, Color tint)
    {
        GameObject crate = GameObject.CreatePrimitive(PrimitiveType.Cube);
        crate.name = name;
        crate.transform.position = position;
        MeshRenderer renderer = crate.GetComponent<MeshRenderer>();
        renderer.sharedMaterial = shared;
        MaterialPropertyBlock block = new MaterialPropertyBlock();
        block.SetColor("_Color", tint);
        renderer.SetPropertyBlock(block);
    }

    // A square in the XZ plane facing up, halfSize from the centre to each side.
    static Mesh BuildPlane(float halfSize)
    {
        Mesh mesh = new Mesh();
        mesh.name = "Floor";
        mesh.vertices = new Vector3[] {
            new Vector3(-halfSize, 0f, -halfSize), new Vector3(-halfSize, 0f, halfSize),
            new Vector3(halfSize, 0f, halfSize), new Vector3(halfSize, 0f, -halfSize)
        };
        mesh.uv = new Vector2[] { new Vector2(0, 0), new Vector2(0, 1), new Vector2(1, 1), new Vector2(1, 0) };
        mesh.triangles = new int[] { 0, 1, 2, 0, 2, 3 };
        mesh.RecalculateNormals();
        return mesh;
    }

    // A rectangle in the YZ plane facing +x (the hangar camera), the picture upright.
    static Mesh BuildScreen(float halfWidth, float halfHeight)
    {
        Mesh mesh = new Mesh();
        mesh.name = "Screen";
        mesh.vertices = new Vector3[] {
            new Vector3(0f, -halfHeight, -halfWidth), new Vector3(0f, halfHeight, -halfWidth),
            new Vector3(0f, halfHeight, halfWidth), new Vector3(0f, -halfHeight, halfWidth)
        };
        mesh.uv = new Vector2[] { new Vector2(0, 0), new Vector2(0, 1), new Vector2(1, 1), new Vector2(1, 0) };
        mesh.triangles = new int[] { 0, 1, 2, 0, 2, 3 };
        mesh.RecalculateNormals();
        return mesh;
    }
}
