using ZarvoEngine;

// The store room behind the hangar's far wall: the level's baked occlusion
// data keeps its crates hidden while the door's portal is closed. Once the
// hangar's screenshot is taken, it logs what the cameras see of the crates,
// opens the portal and logs again as they come into view.
public class StoreRoom : MonoBehaviour
{
    Renderer[] crates;
    OcclusionPortal door;
    int framesSinceShot = -1;

    void Start()
    {
        door = GetComponent<OcclusionPortal>();
        crates = new Renderer[] { GameObject.Find("Store Crate 1").GetComponent<Renderer>(),
                                  GameObject.Find("Store Crate 2").GetComponent<Renderer>() };
    }

    string Seen()
    {
        int seen = 0;
        foreach (Renderer crate in crates)
            if (crate != null && crate.isVisible)
                ++seen;
        return seen + " of " + crates.Length;
    }

    void Update()
    {
        if (door == null || !GameLoop.HangarShotTaken)
            return;
        // The screenshot is taken at the end of its frame, which this Update may
        // still be part of: the door opens in the frame after.
        ++framesSinceShot;
        if (framesSinceShot == 1)
        {
            Debug.Log("StoreRoom door closed: crates visible " + Seen());
            door.open = true;
        }
        else if (framesSinceShot == 3)
        {
            Debug.Log("StoreRoom door open: crates visible " + Seen());
        }
    }
}
