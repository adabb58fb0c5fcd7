using ZarvoEngine;

// Opens the demo's asset bundle from the streaming-assets folder, loads the
// freighter by name, tells what it carries and closes the bundle again,
// keeping the freighter.
public class BundleLoader : MonoBehaviour
{
    void Start()
    {
        string path = Application.streamingAssetsPath + "/freighter.zarvo3d";
        AssetBundle bundle = AssetBundle.CreateFromFile(path);
        if (bundle == null)
        {
            Debug.LogError("Bundles could not open " + path);
            return;
        }
        Debug.Log("Bundles opened freighter.zarvo3d; main asset " + bundle.mainAsset.name);
        GameObject freighter = (GameObject)bundle.Load("Ships/Freighter", typeof(GameObject));
        Cargo cargo = (Cargo)bundle.Load("ships/FREIGHTER", typeof(Cargo));
        Debug.Log("Bundles loaded " + freighter.name + " carrying " + cargo.crates + " crates of " + cargo.manifest);
        bundle.Unload(false);
        Debug.Log("Bundles unloaded the bundle; " + freighter.name + " stays");
    }
}
