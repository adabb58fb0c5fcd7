using ZarvoEngine;

// The Orbit planet's surface: a compute kernel paints wavy cloud bands into a
// random-write render texture that the planet's material shows. Where the
// device has no compute shaders the planet keeps its plain tint.
public class PlanetSurface : MonoBehaviour
{
    public ComputeShader painter;
    RenderTexture surface;

    void Start()
    {
        if (!SystemInfo.supportsComputeShaders || painter == null)
        {
            Debug.Log("PlanetSurface keeps its plain tint: this device runs no compute shaders");
            return;
        }
        surface = new RenderTexture(128, 64, 0);
        surface.name = "Planet Surface";
        surface.enableRandomWrite = true;
        surface.Create();
        int kernel = painter.FindKernel("Bands");
        painter.SetTexture(kernel, "_Surface", surface);
        // 8 x 8 invocations a group cover the 128 x 64 texture.
        painter.Dispatch(kernel, 16, 8, 1);
        GetComponent<Renderer>().material.mainTexture = surface;
        Debug.Log("PlanetSurface painted by kernel " + kernel + " into " + surface.width + "x" + surface.height);
    }

    void OnDestroy()
    {
        if (surface != null)
            surface.Release();
    }
}
