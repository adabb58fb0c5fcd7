namespace ZarvoEngine
{
    // The base of every script component. A script component gets its engine
    // object when it is added to a game object or loaded, never from "new".
    public class MonoBehaviour : Behaviour
    {
    }
}
