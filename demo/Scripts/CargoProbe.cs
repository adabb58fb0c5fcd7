using ZarvoEngine;

// Tells what a piece of cargo first ran into.
public class CargoProbe : MonoBehaviour
{
    bool landed;

    void OnCollisionEnter2D(Collision2D collision)
    {
        if (landed)
            return;
        landed = true;
        Debug.Log("CargoProbe " + name + " first hits " + collision.collider.name);
    }
}
