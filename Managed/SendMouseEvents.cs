namespace ZarvoEngine
{
    // Sends OnMouseEnter, OnMouseDown and the other mouse messages to the objects under the mouse.
    internal class SendMouseEvents
    {
        // Called by the player loop every frame while some script has a mouse message handler.
        // Finding the object under the mouse needs the cameras and the mouse position; until those
        // bindings exist no object can be hit, so there is nothing to send.
        private static void DoSendMouseEvents(int mouseUsed, int skipRTCameras)
        {
        }
    }
}
