using String = System.String;
using ZarvoEngine;

namespace MonoTests
{
    // Holds an asset only in a running coroutine's local variable.
    public class Holder : MonoBehaviour
    {
        public static Holder Instance;

        void Awake()
        {
            Instance = this;
        }

        System.Collections.IEnumerator Hold()
        {
            ZarvoEngine.Object notes = Resources.Load("prefabs/crate");
            while (notes != null)
                yield return null;
        }

        public static void StartHolding()
        {
            Instance.StartCoroutine(Instance.Hold());
        }

        public static void StopHolding()
        {
            Instance.StopAllCoroutines();
        }
    }

    // What the tests ask of the game's resources, from a script.
    public static class ResourceCalls
    {
        static string Describe(ZarvoEngine.Object found)
        {
            return found == null ? "null" : found.GetType().Name + ":" + found.name;
        }

        public static string LoadAny(string path)
        {
            return Describe(Resources.Load(path));
        }

        public static string LoadGameObject(string path)
        {
            return Describe(Resources.Load<GameObject>(path));
        }

        public static string LoadTransform(string path)
        {
            return Describe(Resources.Load(path, typeof(Transform)));
        }

        public static string Builtin(string path)
        {
            try
            {
                return Describe(Resources.GetBuiltinResource(typeof(Texture), path));
            }
            catch (System.ArgumentException e)
            {
                return e.GetType().Name + ": " + e.Message;
            }
        }

        static GameObject s_Held;
        static AsyncOperation s_Unload;
        static GameObject s_HeldBarrel;
        static Transform s_HeldCrateTransform;

        // A game object and, of another, only its transform, each held by nothing but a static field.
        public static void HoldBarrelAndCrateTransform()
        {
            s_HeldBarrel = Resources.Load<GameObject>("prefabs/barrel");
            s_HeldCrateTransform = (Transform)Resources.Load("prefabs/crate", typeof(Transform));
        }

        public static string HeldParts()
        {
            return Describe(s_HeldBarrel.transform) + " " + Describe(s_HeldCrateTransform.gameObject);
        }

        // Holds the barrel in a static field, loads the notes and lets go of them, and asks for an unload.
        public static string HoldBarrelAndUnload()
        {
            s_Held = Resources.Load<GameObject>("prefabs/barrel");
            Resources.Load("prefabs/crate");
            s_Unload = Resources.UnloadUnusedAssets();
            return s_Unload.isDone.ToString();
        }

        public static string UnloadDone()
        {
            return s_Unload.isDone + " " + Describe(s_Held);
        }

        static ResourceRequest s_Request;

        public static string StartAsync(string path)
        {
            s_Request = Resources.LoadAsync(path);
            return s_Request.isDone.ToString();
        }

        public static string AsyncResult()
        {
            return s_Request.isDone + " " + s_Request.progress + " " + Describe(s_Request.asset);
        }

        public static string LoadAll(string folder)
        {
            ZarvoEngine.Object[] found = Resources.LoadAll(folder, typeof(GameObject));
            string[] names = new string[found.Length];
            for (int i = 0; i < found.Length; ++i)
                names[i] = Describe(found[i]);
            return String.Join(",", names);
        }
    }
}
