using System.Collections;
using ZarvoEngine;

// Opens the demo's asset bundle from the streaming-assets folder, loads the
// freighter by name, tells what it carries and closes the bundle again,
// keeping the freighter. Then it downloads the compressed tanker bundle with
// a web request from a file:// URL, waits for it, and loads the tanker
// through the request's assetBundle, and once more through the bundle cache.
// Meanwhile it downloads the decal image the same way and puts it on the
// hangar's orange crate. The game loop's quit waits until no loader is Busy,
// its hangar screenshot until the decal is placed (or failed).
public class BundleLoader : MonoBehaviour
{
    public static int Busy;
    public static bool DecalDone;

    void Awake()
    {
        Busy++;
    }

    IEnumerator Start()
    {
        StartCoroutine(PlaceDecal());
        try
        {
            string path = Application.streamingAssetsPath + "/freighter.zarvo3d";
            AssetBundle bundle = AssetBundle.CreateFromFile(path);
            if (bundle == null)
            {
                Debug.LogError("Bundles could not open " + path);
                yield break;
            }
            Debug.Log("Bundles opened freighter.zarvo3d; main asset " + bundle.mainAsset.name);
            GameObject freighter = (GameObject)bundle.Load("Ships/Freighter", typeof(GameObject));
            ShipCargo cargo = (ShipCargo)bundle.Load("ships/FREIGHTER", typeof(ShipCargo));
            Debug.Log("Bundles loaded " + freighter.name + " carrying " + cargo.crates + " crates of " + cargo.manifest);
            bundle.Unload(false);
            Debug.Log("Bundles unloaded the bundle; " + freighter.name + " stays");

            string url = "file://" + Application.streamingAssetsPath + "/tanker.zarvo3d";
            WWW download = new WWW(url);
            // The transfer runs on its own thread: how far it got by now is a race, so only the end's progress is told.
            Debug.Log("Bundles downloading tanker.zarvo3d");
            yield return download;
            if (download.error != null)
            {
                Debug.LogError("Bundles could not download " + url + ": " + download.error);
                yield break;
            }
            Debug.Log("Bundles downloaded " + download.size + " bytes, progress " + download.progress.ToString("0.0"));
            AssetBundle tankerBundle = download.assetBundle;
            ShipCargo tankerCargo = (ShipCargo)tankerBundle.Load("Ships/Tanker", typeof(ShipCargo));
            Debug.Log("Bundles loaded " + tankerCargo.gameObject.name + " carrying " + tankerCargo.crates + " crates of " +
                      tankerCargo.manifest + " from the download");
            tankerBundle.Unload(false);
            download.Dispose();

            // Through the bundle cache: the first run of the player downloads the
            // bundle into it, every later run loads it from there.
            WWW cached = WWW.LoadFromCacheOrDownload(url, 1);
            Debug.Log("Bundles cached request for tanker.zarvo3d, version 1, " +
                      (Caching.IsVersionCached(url, 1) ? "already in the cache" : "not yet in the cache"));
            yield return cached;
            if (cached.error != null)
            {
                Debug.LogError("Bundles could not load " + url + " through the cache: " + cached.error);
                yield break;
            }
            AssetBundle cachedBundle = cached.assetBundle;
            ShipCargo cachedCargo = (ShipCargo)cachedBundle.Load("Ships/Tanker", typeof(ShipCargo));
            Debug.Log("Bundles loaded " + cachedCargo.gameObject.name + " through the cache (" + Caching.spaceOccupied +
                      " bytes cached)");
            cachedBundle.Unload(false);
            cached.Dispose();
        }
        finally
        {
            Busy--;
        }
    }

    // A PNG through WWW from a file:// URL, shown on a crate of the hangar.
    IEnumerator PlaceDecal()
    {
        try
        {
            string url = "file://" + Application.streamingAssetsPath + "/Decal.png";
            WWW download = new WWW(url);
            yield return download;
            if (download.error != null)
            {
                Debug.LogError("Bundles could not download the decal " + url + ": " + download.error);
                yield break;
            }
            // A game built from the demo without the hangar's dressing has no crate for it.
            GameObject crate = GameObject.Find("Crate A");
            if (crate == null)
            {
                Debug.Log("Bundles downloaded the decal; no crate to put it on");
                download.Dispose();
                yield break;
            }
            Texture2D decal = download.texture;
            decal.name = "Decal";
            crate.GetComponent<Renderer>().material.mainTexture = decal;
            Debug.Log("Bundles placed the " + decal.width + "x" + decal.height + " decal on " + crate.name);
            download.Dispose();
        }
        finally
        {
            DecalDone = true;
        }
    }
}
