namespace ZarvoEngine
{
    // A component that renders the scene as seen from its game object.
    public sealed class Camera : Behaviour
    {
        public delegate void CameraCallback(Camera cam);

        // Scripts hook these to act around every camera's rendering.
        public static CameraCallback onPreCull;
        public static CameraCallback onPreRender;
        public static CameraCallback onPostRender;
    }
}
