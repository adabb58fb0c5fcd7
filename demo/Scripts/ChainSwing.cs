using ZarvoEngine;

// Swings the hangar's hanging chain: three links skinned without blend
// shapes, so that where the device can (OpenGL ES 3.0) the chain is skinned
// on the GPU. Counted in frames, so every run shows the same pose.
public class ChainSwing : MonoBehaviour
{
    public float swing = 14f;

    SkinnedMeshRenderer chain;
    Transform[] links;
    int frame;

    void Start()
    {
        chain = GetComponent<SkinnedMeshRenderer>();
        if (chain == null)
        {
            enabled = false;
            return;
        }
        links = chain.bones;
        Debug.Log("ChainSwing: " + links.Length + " links on " + SystemInfo.graphicsDeviceVersion);
    }

    void Update()
    {
        ++frame;
        // Each link swings a little further than the one above it, a beat behind.
        for (int i = 0; i < links.Length; ++i)
            links[i].localRotation = Quaternion.Euler(0f, 0f, swing * (i + 1) * Mathf.Sin(frame * 0.3f - i * 0.6f));
        if (frame == 3)
            Debug.Log("ChainSwing: bounds " + chain.bounds.center.ToString("F1") + " " + chain.bounds.size.ToString("F1"));
    }
}
