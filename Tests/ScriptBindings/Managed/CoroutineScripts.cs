using System;
using System.Collections;
using ZarvoEngine;

namespace MonoTests
{
    public static class CoroutineGarbage
    {
        public static void Collect()
        {
            GC.Collect();
            GC.WaitForPendingFinalizers();
        }
    }

    // IEnumerator Start runs as a coroutine; a yielded number waits like null.
    public class YieldsNull : MonoBehaviour
    {
        IEnumerator Start()
        {
            InvokeTrace.Add("step0");
            yield return null;
            InvokeTrace.Add("step1");
            yield return 5;
            InvokeTrace.Add("step2");
        }
    }

    public class WaitsSeconds : MonoBehaviour
    {
        IEnumerator Start()
        {
            InvokeTrace.Add("waiting");
            yield return new WaitForSeconds(0.25f);
            InvokeTrace.Add("waited");
        }
    }

    public class WaitsNaNSeconds : MonoBehaviour
    {
        IEnumerator Start()
        {
            yield return new WaitForSeconds(float.NaN);
            InvokeTrace.Add("resumed");
        }
    }

    public class WaitsEndOfFrameThenFixedStep : MonoBehaviour
    {
        IEnumerator Start()
        {
            InvokeTrace.Add("start");
            yield return new WaitForEndOfFrame();
            InvokeTrace.Add("endOfFrame");
            yield return new WaitForFixedUpdate();
            InvokeTrace.Add("afterFixedStep");
        }
        void FixedUpdate() { InvokeTrace.Add("FixedUpdate"); }
    }

    public class WaitsForOther : MonoBehaviour
    {
        IEnumerator Start()
        {
            InvokeTrace.Add("outer");
            Coroutine inner = StartCoroutine(Inner());
            StartCoroutine(LateWaiter(inner));
            yield return inner;
            InvokeTrace.Add("outer resumed");
            // Finished already: no wait at all.
            yield return inner;
            InvokeTrace.Add("outer again");
        }

        IEnumerator Inner()
        {
            InvokeTrace.Add("inner");
            yield return null;
            InvokeTrace.Add("inner done");
        }

        // Comes second: by the end of the frame the outer coroutine waits for inner.
        IEnumerator LateWaiter(Coroutine other)
        {
            InvokeTrace.Add("second");
            yield return new WaitForEndOfFrame();
            InvokeTrace.Add("second waits");
            yield return other;
            InvokeTrace.Add("second resumed");
        }
    }

    public class Stopper : MonoBehaviour
    {
        void Start()
        {
            StartCoroutine("Loop", "a");
            StartCoroutine("Loop", "b");
            StartCoroutine(Other());
        }

        IEnumerator Loop(string tag)
        {
            while (true)
            {
                InvokeTrace.Add(tag);
                yield return null;
            }
        }

        IEnumerator Other()
        {
            while (true)
            {
                InvokeTrace.Add("other");
                yield return new WaitForSeconds(0);
            }
        }

        void StopLoops() { StopCoroutine("Loop"); }
        void StopAll() { StopAllCoroutines(); }
    }

    // Each way of naming one coroutine to stop it.
    public class StopsByHandle : MonoBehaviour
    {
        IEnumerator m_Routine;
        Coroutine m_Handle;

        void Start()
        {
            m_Routine = Tick("routine");
            StartCoroutine(m_Routine);
            m_Handle = StartCoroutine(Tick("handle"));
        }

        IEnumerator Tick(string tag)
        {
            while (true)
            {
                InvokeTrace.Add(tag);
                yield return null;
            }
        }

        void StopRoutine() { StopCoroutine(m_Routine); }
        void StopHandle() { StopCoroutine(m_Handle); }
    }

    // A looping coroutine, to be stopped from outside.
    public class Looper : MonoBehaviour
    {
        IEnumerator Start()
        {
            while (true)
            {
                InvokeTrace.Add("loop");
                yield return null;
            }
        }
    }

    // A coroutine that waits for a coroutine of another behaviour.
    public class WaitsForLooper : MonoBehaviour
    {
        void WaitFor(Looper looper) { StartCoroutine(Wait(looper)); }

        IEnumerator Wait(Looper looper)
        {
            yield return looper.StartCoroutine(Count(3));
            InvokeTrace.Add("waiter resumed");
        }

        IEnumerator Count(int steps)
        {
            for (int i = 0; i < steps; ++i)
                yield return null;
        }
    }

    public class Thrower : MonoBehaviour
    {
        void Start()
        {
            StartCoroutine(Bad());
            StartCoroutine(Good());
        }

        IEnumerator Bad()
        {
            InvokeTrace.Add("bad");
            yield return null;
            throw new InvalidOperationException("the coroutine failed");
        }

        IEnumerator Good()
        {
            for (int i = 0; i < 3; ++i)
            {
                InvokeTrace.Add("good " + i);
                yield return null;
            }
        }
    }

    // Starts that give the script no Coroutine object, and the argument checks.
    public class StartChecks : MonoBehaviour
    {
        IEnumerator NoYield()
        {
            InvokeTrace.Add("ran");
            yield break;
        }

        IEnumerator Loop()
        {
            while (true)
                yield return null;
        }

        void TryStarts()
        {
            InvokeTrace.Add("enumerator " + (StartCoroutine(Loop()) == null ? "null" : "coroutine"));
            InvokeTrace.Add("name " + (StartCoroutine("Loop") == null ? "null" : "coroutine"));
            InvokeTrace.Add("no yield " + (StartCoroutine(NoYield()) == null ? "null" : "coroutine"));
            InvokeTrace.Add("missing " + (StartCoroutine("Missing") == null ? "null" : "coroutine"));
            try
            {
                StartCoroutine((IEnumerator)null);
            }
            catch (NullReferenceException e)
            {
                InvokeTrace.Add("null routine: " + e.Message);
            }
            try
            {
                StartCoroutine((string)null);
            }
            catch (NullReferenceException e)
            {
                InvokeTrace.Add("null name: " + e.Message);
            }
        }
    }

    // The engine cannot pass an int as a long itself; the managed binder can.
    public class StartsWithConvertedValue : MonoBehaviour
    {
        void Start() { StartCoroutine("CountTo", 2); }

        IEnumerator CountTo(long steps)
        {
            for (long i = 0; i < steps; ++i)
            {
                InvokeTrace.Add("count " + i);
                yield return null;
            }
        }
    }
}
