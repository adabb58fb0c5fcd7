using ZarvoEngine;

// The demo's overlay, drawn by OnGUI in the player's built-in skin: a label
// with the frame count and a button that logs each click. It sits at the
// bottom left of the screen, out of the way of the levels' shapes, and lives
// on the game controller, so it stays through the level changes.
public class DemoOverlay : MonoBehaviour
{
    int clicks;

    void OnGUI()
    {
        float bottom = Screen.height;
        GUI.Label(new Rect(10, bottom - 66, 160, 24), "Frame " + Time.frameCount);
        if (GUI.Button(new Rect(10, bottom - 40, 110, 30), "Signal"))
            Debug.Log("DemoOverlay button clicked (" + (++clicks) + ")");
    }
}
