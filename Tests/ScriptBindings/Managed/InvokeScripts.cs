using System.Collections.Generic;
using ZarvoEngine;

namespace MonoTests
{
    // What the invoke scripts did, in order.
    public static class InvokeTrace
    {
        static readonly List<string> s_Calls = new List<string>();

        public static void Add(string call) { s_Calls.Add(call); }

        public static string Take()
        {
            string calls = string.Join(",", s_Calls.ToArray());
            s_Calls.Clear();
            return calls;
        }
    }

    public class Invoker : MonoBehaviour
    {
        void Update()
        {
            InvokeTrace.Add("Invoker.Update");
            Invoke("Fire", 0);
        }
        void LateUpdate() { InvokeTrace.Add("Invoker.LateUpdate"); }
        void Fire() { InvokeTrace.Add("Invoker.Fire " + IsInvoking("Fire")); }
    }

    public class UpdatesAfterInvoker : MonoBehaviour
    {
        void Update() { InvokeTrace.Add("After.Update"); }
    }

    public class RateChecker : MonoBehaviour
    {
        void Update()
        {
            try
            {
                InvokeRepeating("Tick", 0, 0.000001f);
                InvokeTrace.Add("accepted");
            }
            catch (ZarvoException e)
            {
                InvokeTrace.Add(e.Message);
            }
            InvokeTrace.Add("invoking " + IsInvoking());
            InvokeRepeating("Tick", 1, 0.5f);
            InvokeTrace.Add("invoking " + IsInvoking("Tick"));
            CancelInvoke();
            InvokeTrace.Add("invoking " + IsInvoking());
            enabled = false;
        }
        void Tick() { }
    }
}
