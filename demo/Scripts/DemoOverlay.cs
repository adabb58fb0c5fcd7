using ZarvoEngine;

// The demo's overlay, drawn by OnGUI in the player's built-in skin: a label
// with the frame count and a button that logs each click. It sits at the
// bottom left of the screen, out of the way of the levels' shapes, and lives
// on the game controller, so it stays through the level changes. While the
// pointer is over the button the cursor is the star, drawn by the frame.
public class DemoOverlay : MonoBehaviour
{
    public Texture2D starCursor;
    int clicks;
    bool starShown;

    void OnGUI()
    {
        float bottom = Screen.height;
        GUI.Label(new Rect(10, bottom - 66, 160, 24), "Frame " + Time.frameCount);
        Rect button = new Rect(10, bottom - 40, 110, 30);
        if (GUI.Button(button, "Signal"))
            Debug.Log("DemoOverlay button clicked (" + (++clicks) + ")");
        if (Event.current.type != EventType.Repaint)
            return;
        bool over = button.Contains(Event.current.mousePosition) && starCursor != null;
        if (over != starShown)
        {
            starShown = over;
            if (over)
                Cursor.SetCursor(starCursor, new Vector2(starCursor.width / 2, starCursor.height / 2),
                                 CursorMode.ForceSoftware);
            else
                Cursor.SetCursor(null, Vector2.zero, CursorMode.Auto);
        }
    }
}
