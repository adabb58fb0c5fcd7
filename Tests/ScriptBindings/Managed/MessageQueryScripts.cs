using System;
using System.Collections;
using System.Collections.Generic;
using System.Text;
using ZarvoEngine;
using Object = ZarvoEngine.Object;

namespace MonoTests
{
    // Methods called by name with one value each, converted to their parameter.
    public class ArgumentReceiver : MonoBehaviour
    {
        void TakeFloat(float value) { InvokeTrace.Add("float " + value.ToString("F1")); }
        void TakeDouble(double value) { InvokeTrace.Add("double " + value.ToString("F1")); }
        void TakeString(string value) { InvokeTrace.Add("string " + value); }
        void TakeInt(int value) { InvokeTrace.Add("int " + value); }
        void TakeTwo(int a, int b) { InvokeTrace.Add("two"); }
        void TakeNothing() { InvokeTrace.Add("nothing"); }
        IEnumerator TakeSteps()
        {
            InvokeTrace.Add("step 1");
            yield return null;
            InvokeTrace.Add("step 2");
        }
        void OnControllerColliderHit(GameObject hit) { InvokeTrace.Add("hit " + hit.name); }
        void OnJointBreak(float force) { InvokeTrace.Add("joint " + force.ToString("F1")); }
        void OnBecameVisible() { InvokeTrace.Add("visible"); }
        void OnPreCull() { InvokeTrace.Add("precull"); }
    }

    // An open generic method cannot be called by name: the base's method of that name is.
    public class GenericHidingReceiver : ArgumentReceiver
    {
        void TakeNothing<T>() { InvokeTrace.Add("generic"); }
    }

    // Destroys its game object when it hears the message: nobody after it does.
    public class DestroyingReceiver : MonoBehaviour
    {
        void Ping() { InvokeTrace.Add("destroyer"); DestroyImmediate(gameObject); }
    }

    public class PlainReceiver : MonoBehaviour
    {
        void Ping() { InvokeTrace.Add(gameObject.name); }
    }

    public static class QueryScripts
    {
        static string Names(IEnumerable components)
        {
            List<string> names = new List<string>();
            foreach (Component component in components)
                names.Add(component.gameObject.name + ":" + component.GetType().Name);
            return string.Join(" ", names.ToArray());
        }

        public static string NullArguments(GameObject gameObject)
        {
            string text = "";
            try { gameObject.GetComponent((Type)null); }
            catch (ArgumentException e) { text += e.Message; }
            try { gameObject.GetComponents(typeof(Transform), null); }
            catch (ArgumentException e) { text += "|" + e.Message; }
            text += "|" + (Object.FindObjectsOfType(typeof(string)) == null);
            return text;
        }

        // Children depth first, parents upward, lists refilled in place.
        public static string Walks(GameObject root, GameObject leaf)
        {
            string text = Names(root.GetComponentsInChildren(typeof(Transform)));
            text += " | " + Names(leaf.GetComponentsInParent(typeof(Transform)));
            List<Transform> list = new List<Transform>(new Transform[] { null, null, null, null, null, null });
            root.GetComponentsInChildren<Transform>(false, list);
            text += " | " + list.Count + " " + Names(list);
            List<Component> few = new List<Component>();
            leaf.GetComponents(typeof(Component), few);
            text += " | " + few.Count + " " + (leaf.GetComponentInParent(typeof(PlainReceiver)) != null);
            return text;
        }

        public static string FindReceivers()
        {
            List<string> ids = new List<string>();
            foreach (Object found in Object.FindObjectsOfType(typeof(PlainReceiver)))
                ids.Add(((PlainReceiver)found).gameObject.name);
            return string.Join(" ", ids.ToArray());
        }

        public static void DestroyWithNaN(Object target) { Object.Destroy(target, float.NaN); }

        public static string Unload(TextAsset asset, GameObject gameObject)
        {
            Resources.UnloadAsset(null);
            Resources.UnloadAsset(gameObject);
            Resources.UnloadAsset(asset);
            return (asset == null) + " " + (gameObject != null);
        }

        public static string Text(TextAsset asset)
        {
            return asset.text + "|" + asset.bytes.Length + "|" + asset.bytes[0];
        }
    }
}

namespace MonoTests
{
    public class GUIUser : MonoBehaviour
    {
        public static string mode = "draw";
        void Start() { InvokeTrace.Add("start"); }
        void OnGUI()
        {
            InvokeTrace.Add("gui " + mode);
            if (mode == "exit")
                GUIUtility.ExitGUI();
            if (mode == "fail")
                throw new InvalidOperationException("broken GUI");
        }
        public static void SetMode(string value) { mode = value; }
    }

    public class ImageFilter : MonoBehaviour
    {
        void OnRenderImage(RenderTexture source, RenderTexture destination) { InvokeTrace.Add("filtered"); }
        void OnRenderObject() { InvokeTrace.Add("render object"); }
    }
}
