using System;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace MonoTests
{
    public static class Calls
    {
        public static int calls;

        public static int Add(int a, int b) { return a + b; }
        public static void Count() { calls++; }
        public static int GetCalls() { return calls; }
        public static string RootDomainName() { return AppDomain.CurrentDomain.FriendlyName; }
        public static void Throw() { throw new InvalidOperationException("thrown on purpose"); }

        // An exception nobody catches on a script's own thread ends that thread only.
        public static int ThrowOnOwnThread()
        {
            var thread = new System.Threading.Thread(
                () => { throw new InvalidOperationException("on its own thread"); });
            thread.Start();
            thread.Join();
            return 1;
        }

        [DllImport("zarvo_test_plugin")]
        private static extern int zarvo_test_plugin_answer();

        public static int CallPlugin() { return zarvo_test_plugin_answer(); }

        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern int EngineTwice(int value);

        public static int CallEngine(int value) { return EngineTwice(value) + 1; }

        // A null dereference in managed code: the runtime turns the fault into an exception.
        public static string CatchNullReference()
        {
            try { object o = null; return o.ToString(); }
            catch (NullReferenceException e) { return e.GetType().Name; }
        }
    }

    public static class Strings
    {
        public static bool IsNull(string s) { return s == null; }
        public static int Length(string s) { return s == null ? -1 : s.Length; }
        public static string Repeat(char c, int count) { return new string(c, count); }
        public static int CodeAt(string s, int i) { return s[i]; }
    }

    public static class Arrays
    {
        public static int Rank(Array a) { return a.Rank; }
        public static int Dimension(Array a, int d) { return a.GetLength(d); }
        public static int[] Make(int n) { return new int[n]; }
        public static object BoxedTrue() { return true; }
        public static object BoxedFalse() { return false; }
        public static object BoxedInt() { return 1; }
    }

    // The engine-object wrapper layout, as the engine's managed assembly declares it.
    [StructLayout(LayoutKind.Sequential)]
    public class Wrapper
    {
        private int m_InstanceID;
        private IntPtr m_CachedPtr;

        public long CachedPtr() { return m_CachedPtr.ToInt64(); }
    }

    public class WithDefaultConstructor
    {
        public static int runs;
        public int value;
        public WithDefaultConstructor(int v) { value = v; }
        public WithDefaultConstructor() { value = 7; runs++; }
    }

    public class OnlyParameterConstructor
    {
        public static int runs;
        public OnlyParameterConstructor(int v) { runs++; }
    }

    public class BaseWithDefaultConstructor
    {
        public static int runs;
        public BaseWithDefaultConstructor() { runs++; }
    }

    public class DerivedWithoutDefaultConstructor : BaseWithDefaultConstructor
    {
        public DerivedWithoutDefaultConstructor(int v) { }
    }

    public class ThrowingConstructor
    {
        public int value = 3;
        public ThrowingConstructor() { throw new InvalidOperationException("constructor failed"); }
    }

    // Classes and methods for the generic tests of the runtime shim.
    public class Generic<T>
    {
        public T item;
        public void Plain() { }
        public void Open<U>() { }
        public class Nested { }
    }

    public class NotGeneric
    {
        public void Plain() { }
        public void Open<U>() { }
        public static Generic<int> MakeClosed() { return new Generic<int>(); }
    }

    public interface ISample { }
    public abstract class AbstractSample { }

    // Liveness: which Asset objects are reachable.
    public class Asset
    {
        public string name;
        public Asset(string n) { name = n; }
    }

    public struct AssetPair
    {
        public int tag;
        public Asset first;
        public Asset second;
    }

    public class AssetHolder
    {
        public Asset direct;
        public Asset[] array;
        public List<Asset> list;
        public AssetPair pair;
        public AssetPair[] pairs;
        public AssetHolder self;
    }

    public static class Liveness
    {
        public static Asset s_Static;
        public static AssetPair s_StaticPair;
        public static Asset s_Unreached;
        public static bool s_ConstructorRan;

        public static AssetHolder MakeRoot()
        {
            AssetHolder holder = new AssetHolder();
            holder.direct = new Asset("direct");
            holder.array = new Asset[] { new Asset("array0"), null, new Asset("array2") };
            holder.list = new List<Asset> { new Asset("list0") };
            holder.pair.first = new Asset("pair.first");
            holder.pair.second = holder.direct;
            holder.pairs = new AssetPair[2];
            holder.pairs[1].second = new Asset("pairs1.second");
            holder.self = holder;
            return holder;
        }

        public static void SetStatics()
        {
            s_Static = new Asset("static");
            s_StaticPair.second = new Asset("staticPair.second");
        }

        public static string NameOf(Asset asset) { return asset.name; }
    }

    // Its static constructor must not run because a liveness walk read its statics.
    public static class LazyStatics
    {
        public static Asset s_Asset;
        static LazyStatics() { Liveness.s_ConstructorRan = true; s_Asset = new Asset("lazy"); }
        public static void Touch() { }
    }
}
