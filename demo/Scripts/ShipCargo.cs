using ZarvoEngine;

// The freighter's load, stored with it in the demo's asset bundle.
public class ShipCargo : MonoBehaviour
{
    public int crates = 1;
    public string manifest = "";
}
