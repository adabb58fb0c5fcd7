using ZarvoEngine;

// Tells what a crate or ball of the hangar's pile first landed on, and how hard.
public class CrateImpact : MonoBehaviour
{
    bool landed;

    void OnCollisionEnter(Collision collision)
    {
        if (landed)
            return;
        landed = true;
        Debug.Log("CrateImpact " + name + " first hits " + collision.collider.name + " at " +
                  collision.relativeVelocity.magnitude.ToString("F1") + " m/s");
    }
}
