using System;
using System.Text;
using ZarvoEngine;
using Object = ZarvoEngine.Object;

namespace MonoTests
{
    // A script component that answers the "OnPing" message.
    public class PingReceiver : MonoBehaviour
    {
        void OnPing(object value)
        {
            InvokeTrace.Add(gameObject.name + ".OnPing(" + value + ")");
        }

        // Names the engine does not read in place: not ASCII, and long.
        void OnPingÜber(int value)
        {
            InvokeTrace.Add(gameObject.name + ".OnPingUber(" + value + ")");
        }

        void OnPingWithANameLongerThanAnEngineStringKeepsInPlace(int value)
        {
            InvokeTrace.Add(gameObject.name + ".OnPingLong(" + value + ")");
        }
    }

    public class LoudPingReceiver : PingReceiver
    {
    }

    // Game objects made, found and changed by scripts.
    public static class GameObjectScripts
    {
        static void Add(StringBuilder text, object value)
        {
            if (text.Length > 0)
                text.Append('|');
            text.Append(value);
        }

        public static string CreateFindAndQuery()
        {
            GameObject hero = new GameObject("Hero", typeof(LoudPingReceiver));
            hero.tag = "Player";
            StringBuilder text = new StringBuilder();
            Add(text, hero.ToString());
            Add(text, GameObject.Find("Hero") == hero);
            Add(text, GameObject.Find("/Hero") == hero);
            Add(text, GameObject.Find("") == null);
            Add(text, GameObject.FindWithTag("Player") == hero);
            Add(text, GameObject.FindGameObjectsWithTag("Player").Length);
            Add(text, GameObject.FindGameObjectsWithTag("Finish").Length);
            Add(text, hero.CompareTag("Player") + " " + hero.tag);
            Add(text, hero.GetComponent(typeof(Transform)) == hero.transform);
            PingReceiver receiver = hero.GetComponent<PingReceiver>();
            Add(text, receiver != null && receiver is LoudPingReceiver);
            Add(text, hero.GetComponent("LoudPingReceiver") == receiver && hero.GetComponent("Transform") == hero.transform);
            Add(text, receiver.transform == hero.transform && receiver.gameObject == hero);
            Add(text, receiver.GetComponent<Transform>() == hero.transform);
            Add(text, hero.GetComponents(typeof(Component)).Length);
            Add(text, hero.GetComponents<PingReceiver>().Length);
            Add(text, receiver.name + " " + receiver.CompareTag("Player"));
            Add(text, Object.FindObjectsOfType(typeof(PingReceiver)).Length);
            Add(text, Object.FindObjectOfType(typeof(LoudPingReceiver)) == receiver);
            Add(text, new GameObject().name + " " + new GameObject(null).GetComponents(typeof(Component)).Length);
            hero.layer = 31;
            hero.layer = 32;
            Add(text, hero.layer);
            hero.isStatic = true;
            Add(text, hero.isStatic);
            hero.SendMessage("OnPing", 7);
            hero.SendMessage("NobodyListens");
            return text.ToString();
        }

        // Messages whose names are short ASCII, not ASCII, long, and a near miss of each.
        public static string SendNamed(GameObject target)
        {
            target.SendMessage("OnPing", 1);
            target.SendMessage("OnPingÜber", 2);
            target.SendMessage("OnPingUber", 3);
            target.SendMessage("OnPingWithANameLongerThanAnEngineStringKeepsInPlace", 4);
            target.SendMessage("OnPingWithANameLongerThanAnEngineStringKeepsInPlacE", 5);
            return "";
        }

        public static string Toggle(GameObject parent, GameObject child)
        {
            StringBuilder text = new StringBuilder();
            Add(text, child.activeInHierarchy);
            parent.SetActive(false);
            Add(text, child.activeSelf + " " + child.activeInHierarchy + " " + parent.activeSelf);
            Add(text, GameObject.Find("Child") == null);
            parent.SetActive(true);
            Add(text, child.activeSelf + " " + child.activeInHierarchy);
            parent.BroadcastMessage("OnPing", "down");
            child.SendMessageUpwards("OnPing", "up");
            return text.ToString();
        }

        public static GameObject Clone(GameObject original)
        {
            return (GameObject)Object.Instantiate(original);
        }

        static string Outcome(Action action)
        {
            try
            {
                action();
                return "ok";
            }
            catch (Exception e)
            {
                return e.GetType().Name + ": " + e.Message;
            }
        }

        public static string BadArguments(Component detached)
        {
            GameObject target = new GameObject("Target");
            GameObject gone = new GameObject("Gone");
            Object.DestroyImmediate(gone);
            StringBuilder text = new StringBuilder();
            Add(text, Outcome(() => target.tag = "NoSuchTag"));
            Add(text, Outcome(() => GameObject.FindWithTag("NoSuchTag")));
            Add(text, Outcome(() => GameObject.FindGameObjectsWithTag(null)));
            Add(text, Outcome(() => target.CompareTag("NoSuchTag")));
            Add(text, Outcome(() => Object.Instantiate(null)));
            Add(text, Outcome(() => Object.Instantiate(gone)));
            Add(text, Outcome(() => { int layer = gone.layer; }));
            Add(text, Outcome(() => gone.SetActive(true)));
            Add(text, Outcome(() => { Transform t = detached.transform; }));
            Add(text, Outcome(() => detached.GetComponent(typeof(Transform))));
            Add(text, detached.gameObject == null);
            Add(text, gone.ToString());
            Add(text, Outcome(() => target.GetComponent((Type)null)));
            Add(text, target.GetComponent(typeof(string)) == null);
            Add(text, target.AddComponent("NoSuchClass") == null);
            Add(text, target.AddComponent((Type)null) == null);
            Add(text, Object.FindObjectsOfType(null) == null);
            Add(text, Object.FindObjectsOfType(typeof(string)) == null);
            return text.ToString();
        }
    }
}
