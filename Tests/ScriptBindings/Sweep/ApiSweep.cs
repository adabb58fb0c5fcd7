// Calls every public method, property accessor and constructor of the engine
// assembly, found by reflection, with ordinary and extreme arguments, on live
// and destroyed objects, each call made directly (through a method emitted to
// call it) and through MethodBase.Invoke, inside try/catch: a managed
// exception is the engine refusing an argument, so only a native fault, a
// hang or a runaway allocation can end the run early.
//
// The sweep runs a time slice of calls per frame, so the frames between them
// render, simulate and present whatever the calls left behind. Before each
// call its name and arguments go to the progress file (flushed), so a run
// that dies names the call that killed it.
//
// Environment:
//   ZARVO_SWEEP_SHARD     "k/n": only the methods whose index modulo n is k (default 0/1)
//   ZARVO_SWEEP_PROGRESS  the progress file (default "sweep-progress.txt")
//   ZARVO_SWEEP_ONLY      a substring: only the methods whose signature holds it
//   ZARVO_SWEEP_SKIP      substrings separated by '|': the methods whose signature holds one are left out
//   ZARVO_SWEEP_WAYS      "direct", "reflection" or "both" (default)
//
// When done it logs "ApiSweep done: ..." with its counts and quits.

using System;
using System.Collections.Generic;
using System.IO;
using System.Reflection;
using System.Reflection.Emit;
using System.Text;
using ZarvoEngine;
using Object = ZarvoEngine.Object;

public class ApiSweep : MonoBehaviour
{
    // Calls the sweep leaves alone, with the reason. Each ends the process,
    // blocks it for good or does what no game would survive by design.
    static readonly Dictionary<string, string> kLeftOut = new Dictionary<string, string> {
        {"ZarvoEngine.Application.Quit", "ends the process"},
        {"ZarvoEngine.Application.OpenURL", "hands the address to the desktop's browser"},
    };

    const float kSliceSeconds = 0.05f;
    const int kLargeArrayBytes = 8 << 20;
    const int kLargeArrayMinimum = 100000;
    const float kLongFrameSeconds = 5f;

    static bool s_Started;

    class Value
    {
        public object value;
        public string text;
        public Func<object> make;  // for values made afresh for each call
        public Value(object value, string text) { this.value = value; this.text = text; }
        public object Get() { return make != null ? make() : value; }
    }

    delegate object Invoker(object target, object[] arguments);

    class Call
    {
        public MethodBase method;
        public string name;
        public bool onDestroyed;
        public int varied = -1;  // the parameter given an extreme value, -1 none
        public int extreme;      // which of its extreme values
    }

    readonly List<MethodBase> m_Methods = new List<MethodBase>();
    readonly Dictionary<Type, Object> m_Live = new Dictionary<Type, Object>();
    readonly Dictionary<Type, object> m_Plain = new Dictionary<Type, object>();
    readonly Dictionary<Type, List<Value>> m_Extremes = new Dictionary<Type, List<Value>>();
    readonly Queue<Call> m_Pending = new Queue<Call>();
    MethodBase m_InvokerMethod;
    Invoker m_Invoker;
    Type m_PoolType;
    readonly Dictionary<string, int> m_Exceptions = new Dictionary<string, int>();
    readonly HashSet<Type> m_Making = new HashSet<Type>();
    StreamWriter m_Progress;
    bool m_Direct = true;
    bool m_Reflection = true;
    int m_MethodIndex;
    int m_Calls;
    int m_Skipped;
    float m_LastFrame;
    float m_LongestFrame;
    string m_LongestFrameAfter = "";
    string m_LastCall = "";
    string m_LongestCall = "";
    float m_LongestCallSeconds;
    bool m_Done;
    string m_Only;
    string[] m_Skip = new string[0];

    void Awake()
    {
        // A level loaded again brings another copy: one sweep per process.
        if (s_Started)
        {
            Destroy(gameObject);
            return;
        }
        s_Started = true;
        DontDestroyOnLoad(gameObject);
    }

    void Start()
    {
        if (!s_Started)
            return;
        string progress = Environment.GetEnvironmentVariable("ZARVO_SWEEP_PROGRESS");
        m_Progress = new StreamWriter(string.IsNullOrEmpty(progress) ? "sweep-progress.txt" : progress);
        m_Progress.AutoFlush = true;
        string ways = Environment.GetEnvironmentVariable("ZARVO_SWEEP_WAYS");
        m_Direct = ways != "reflection";
        m_Reflection = ways != "direct";
        m_Only = Environment.GetEnvironmentVariable("ZARVO_SWEEP_ONLY");
        string skip = Environment.GetEnvironmentVariable("ZARVO_SWEEP_SKIP");
        if (!string.IsNullOrEmpty(skip))
            m_Skip = skip.Split('|');
        int shard = 0, shards = 1;
        string shardText = Environment.GetEnvironmentVariable("ZARVO_SWEEP_SHARD");
        if (!string.IsNullOrEmpty(shardText))
        {
            string[] parts = shardText.Split('/');
            shard = int.Parse(parts[0]);
            shards = int.Parse(parts[1]);
        }
        List<MethodBase> all = CollectMethods();
        for (int i = 0; i < all.Count; ++i)
            if (i % shards == shard)
                m_Methods.Add(all[i]);
        m_Progress.WriteLine("sweep of " + m_Methods.Count + " of " + all.Count + " methods, shard " + shard + "/" + shards);
        m_LastFrame = Time.realtimeSinceStartup;
    }

    void Update()
    {
        if (m_Progress == null || m_Done)
            return;
        // From one Update to the next: the slice of calls and the frame that shows what they left.
        float now = Time.realtimeSinceStartup;
        float frame = now - m_LastFrame;
        if (frame > m_LongestFrame)
        {
            m_LongestFrame = frame;
            m_LongestFrameAfter = m_LastCall;
        }
        m_LastFrame = now;
        float sliceEnd = now + kSliceSeconds;
        // The slice is checked between calls: a frame holds at most one call past it.
        while (Time.realtimeSinceStartup < sliceEnd)
        {
            if (m_Pending.Count > 0)
                Run(m_Pending.Dequeue());
            else if (m_MethodIndex < m_Methods.Count)
                PlanMethod(m_Methods[m_MethodIndex++]);
            else
                break;
        }
        if (m_Pending.Count > 0 || m_MethodIndex < m_Methods.Count)
            return;
        m_Done = true;
        Finish();
    }

    void Finish()
    {
        StringBuilder exceptions = new StringBuilder();
        List<string> names = new List<string>(m_Exceptions.Keys);
        names.Sort(string.CompareOrdinal);
        foreach (string name in names)
            exceptions.Append(" " + name + "=" + m_Exceptions[name]);
        string status = File.Exists("/proc/self/status") ? File.ReadAllText("/proc/self/status") : "";
        string summary = "ApiSweep done: " + m_Methods.Count + " methods, " + m_Calls + " calls, " + m_Skipped +
                         " left out; resident peak " + StatusField(status, "VmHWM:") + " kB; longest frame " +
                         m_LongestFrame.ToString("F2") + " s (after " + m_LongestFrameAfter + "); longest call " + m_LongestCallSeconds.ToString("F2") +
                         " s (" + m_LongestCall + "); exceptions" + exceptions;
        m_Progress.WriteLine(summary);
        m_Progress.Close();
        Debug.Log(summary);
        if (m_LongestFrame > kLongFrameSeconds)
            Debug.Log("ApiSweep long frame: " + m_LongestFrame.ToString("F2") + " s");
        Application.Quit();
    }

    static string ResidentKilobytes()
    {
        return StatusField(File.Exists("/proc/self/status") ? File.ReadAllText("/proc/self/status") : "", "VmRSS:");
    }

    static string StatusField(string status, string field)
    {
        int at = status.IndexOf(field);
        if (at < 0)
            return "?";
        int end = status.IndexOf('\n', at);
        return status.Substring(at + field.Length, (end < 0 ? status.Length : end) - at - field.Length).Replace("kB", "").Trim();
    }

    // ---- What is swept

    List<MethodBase> CollectMethods()
    {
        List<Type> types = new List<Type>();
        foreach (Type type in typeof(Object).Assembly.GetTypes())
            if ((type.IsPublic || type.IsNestedPublic) && !type.IsGenericTypeDefinition && !type.IsInterface &&
                !typeof(Delegate).IsAssignableFrom(type))
                types.Add(type);
        types.Sort((a, b) => string.CompareOrdinal(a.FullName, b.FullName));
        List<MethodBase> methods = new List<MethodBase>();
        foreach (Type type in types)
        {
            List<MethodBase> own = new List<MethodBase>();
            foreach (MethodInfo method in type.GetMethods(BindingFlags.Public | BindingFlags.Static | BindingFlags.Instance |
                                                          BindingFlags.DeclaredOnly))
            {
                MethodInfo usable = Closed(method);
                if (usable != null && (!type.IsAbstract || usable.IsStatic || ConcreteOf(type) != null))
                    own.Add(usable);
            }
            if (!type.IsAbstract)
                foreach (ConstructorInfo constructor in type.GetConstructors())
                    own.Add(constructor);
            own.Sort((a, b) => string.CompareOrdinal(Signature(a), Signature(b)));
            methods.AddRange(own);
        }
        return methods;
    }

    // A generic method made with the engine's own classes where its constraints allow; null when it cannot be called.
    static MethodInfo Closed(MethodInfo method)
    {
        if (method.ContainsGenericParameters && !method.IsGenericMethodDefinition)
            return null;
        foreach (ParameterInfo parameter in method.GetParameters())
            if (parameter.ParameterType.IsPointer || parameter.ParameterType == typeof(TypedReference))
                return null;
        if (!method.IsGenericMethodDefinition)
            return method;
        Type[] arguments = method.GetGenericArguments();
        Type[] chosen = new Type[arguments.Length];
        for (int i = 0; i < arguments.Length; ++i)
        {
            chosen[i] = typeof(Object);
            foreach (Type constraint in arguments[i].GetGenericParameterConstraints())
                if (constraint.IsClass)
                    chosen[i] = constraint == typeof(Component) ? typeof(Transform) : constraint;
        }
        try { return method.MakeGenericMethod(chosen); }
        catch (ArgumentException) { return null; }
    }

    static string Signature(MethodBase method)
    {
        StringBuilder text = new StringBuilder();
        text.Append(method.DeclaringType.FullName).Append('.').Append(method.Name).Append('(');
        ParameterInfo[] parameters = method.GetParameters();
        for (int i = 0; i < parameters.Length; ++i)
            text.Append(i == 0 ? "" : ", ").Append(parameters[i].ParameterType.Name);
        return text.Append(')').ToString();
    }

    // ---- One method

    // Queues the method's calls: the ordinary one, one per extreme value of each parameter, one on a destroyed object.
    void PlanMethod(MethodBase method)
    {
        // Objects made for one class's calls go with them: kept, what the calls
        // left in them (a million vertices, a large texture) would add up.
        if (method.DeclaringType != m_PoolType)
        {
            m_PoolType = method.DeclaringType;
            foreach (Object made in m_Live.Values)
                if (made != null)
                    DestroyImmediate(made is Component ? ((Component)made).gameObject : made);
            m_Live.Clear();
        }
        string key = method.DeclaringType.FullName + "." + method.Name;
        string signature = Signature(method);
        bool skipped = kLeftOut.ContainsKey(key) || (m_Only != null && signature.IndexOf(m_Only) < 0);
        foreach (string part in m_Skip)
            skipped |= signature.IndexOf(part) >= 0;
        if (skipped)
        {
            ++m_Skipped;
            return;
        }
        ParameterInfo[] parameters = method.GetParameters();
        m_Pending.Enqueue(new Call { method = method, name = signature });
        for (int p = 0; p < parameters.Length; ++p)
        {
            int count = ExtremesOf(ValueType(parameters[p])).Count;
            for (int e = 0; e < count; ++e)
                m_Pending.Enqueue(new Call { method = method, name = signature, varied = p, extreme = e });
        }
        if (!method.IsStatic && !(method is ConstructorInfo) && typeof(Object).IsAssignableFrom(method.DeclaringType))
            m_Pending.Enqueue(new Call { method = method, name = signature, onDestroyed = true });
    }

    static Type ValueType(ParameterInfo parameter)
    {
        Type type = parameter.ParameterType;
        return type.IsByRef ? type.GetElementType() : type;
    }

    void Run(Call call)
    {
        if (m_Direct)
            RunOnce(call, true);
        if (m_Reflection)
            RunOnce(call, false);
    }

    void RunOnce(Call call, bool direct)
    {
        object target = null;
        string targetText = "";
        MethodBase method = call.method;
        if (!method.IsStatic && !(method is ConstructorInfo))
        {
            Type self = method.DeclaringType;
            if (call.onDestroyed)
            {
                target = Destroyed(self);
                targetText = "destroyed ";
            }
            else
            {
                target = Plain(self);
                targetText = "live ";
            }
            if (target == null)
                return;
        }
        ParameterInfo[] parameters = method.GetParameters();
        object[] arguments = new object[parameters.Length];
        StringBuilder text = new StringBuilder();
        text.Append(direct ? "direct " : "reflection ").Append(targetText).Append(call.name).Append(" with (");
        for (int i = 0; i < parameters.Length; ++i)
        {
            Type type = ValueType(parameters[i]);
            Value value = i == call.varied ? ExtremesOf(type)[call.extreme] : new Value(Plain(type), "ordinary");
            arguments[i] = value.Get();
            text.Append(i == 0 ? "" : ", ").Append(parameters[i].Name).Append(" = ").Append(value.text);
        }
        text.Append(')');
        string described = text.ToString();
        m_Progress.WriteLine(described);
        m_LastCall = described;
        if (m_Calls % 200 == 0)
            m_Progress.WriteLine("resident " + ResidentKilobytes() + " kB");
        float started = Time.realtimeSinceStartup;
        ++m_Calls;
        try
        {
            if (direct)
                InvokerOf(method)(target, arguments);
            else if (method is ConstructorInfo)
                ((ConstructorInfo)method).Invoke(arguments);
            else
                method.Invoke(target, arguments);
        }
        catch (Exception e)
        {
            Exception inner = e is TargetInvocationException && e.InnerException != null ? e.InnerException : e;
            string name = inner.GetType().Name;
            int seen;
            m_Exceptions.TryGetValue(name, out seen);
            m_Exceptions[name] = seen + 1;
        }
        float took = Time.realtimeSinceStartup - started;
        // A large array left to the collector's own pace would let the heap grow past what the run may hold.
        if (call.varied >= 0 && ExtremesOf(ValueType(parameters[call.varied]))[call.extreme].make != null)
        {
            arguments = null;
            GC.Collect();
        }
        if (took > m_LongestCallSeconds)
        {
            m_LongestCallSeconds = took;
            m_LongestCall = described;
        }
    }

    // ---- Direct calls: a method emitted per callee that calls it as compiled code does.

    Invoker InvokerOf(MethodBase method)
    {
        if (m_InvokerMethod == method)
            return m_Invoker;
        DynamicMethod emitted = new DynamicMethod("Sweep_" + method.Name, typeof(object),
                                                  new Type[] { typeof(object), typeof(object[]) }, typeof(ApiSweep).Module, true);
        ILGenerator il = emitted.GetILGenerator();
        ParameterInfo[] parameters = method.GetParameters();
        LocalBuilder[] locals = new LocalBuilder[parameters.Length];
        for (int i = 0; i < parameters.Length; ++i)
        {
            if (!parameters[i].ParameterType.IsByRef)
                continue;
            Type element = parameters[i].ParameterType.GetElementType();
            locals[i] = il.DeclareLocal(element);
            LoadArgument(il, i, element);
            il.Emit(OpCodes.Stloc, locals[i]);
        }
        bool constructor = method is ConstructorInfo;
        if (!method.IsStatic && !constructor)
        {
            il.Emit(OpCodes.Ldarg_0);
            if (method.DeclaringType.IsValueType)
                il.Emit(OpCodes.Unbox, method.DeclaringType);
            else
                il.Emit(OpCodes.Castclass, method.DeclaringType);
        }
        for (int i = 0; i < parameters.Length; ++i)
        {
            if (locals[i] != null)
                il.Emit(OpCodes.Ldloca, locals[i]);
            else
                LoadArgument(il, i, parameters[i].ParameterType);
        }
        Type result;
        if (constructor)
        {
            il.Emit(OpCodes.Newobj, (ConstructorInfo)method);
            result = method.DeclaringType;
        }
        else
        {
            MethodInfo info = (MethodInfo)method;
            il.Emit(info.IsVirtual && !info.DeclaringType.IsValueType ? OpCodes.Callvirt : OpCodes.Call, info);
            result = info.ReturnType;
        }
        if (result == typeof(void))
            il.Emit(OpCodes.Ldnull);
        else if (result.IsValueType)
            il.Emit(OpCodes.Box, result);
        LocalBuilder resultLocal = il.DeclareLocal(typeof(object));
        il.Emit(OpCodes.Stloc, resultLocal);
        for (int i = 0; i < parameters.Length; ++i)
        {
            if (locals[i] == null)
                continue;
            il.Emit(OpCodes.Ldarg_1);
            il.Emit(OpCodes.Ldc_I4, i);
            il.Emit(OpCodes.Ldloc, locals[i]);
            if (locals[i].LocalType.IsValueType)
                il.Emit(OpCodes.Box, locals[i].LocalType);
            il.Emit(OpCodes.Stelem_Ref);
        }
        il.Emit(OpCodes.Ldloc, resultLocal);
        il.Emit(OpCodes.Ret);
        m_Invoker = (Invoker)emitted.CreateDelegate(typeof(Invoker));
        m_InvokerMethod = method;
        return m_Invoker;
    }

    static void LoadArgument(ILGenerator il, int index, Type type)
    {
        il.Emit(OpCodes.Ldarg_1);
        il.Emit(OpCodes.Ldc_I4, index);
        il.Emit(OpCodes.Ldelem_Ref);
        il.Emit(type.IsValueType ? OpCodes.Unbox_Any : OpCodes.Castclass, type);
    }

    // ---- Values

    // The ordinary value of a type: what every parameter but the varied one gets.
    object Plain(Type type)
    {
        if (type == typeof(void))
            return null;
        if (typeof(Object).IsAssignableFrom(type))
            return Live(type);
        object value;
        if (m_Plain.TryGetValue(type, out value))
            return value;
        value = MakePlain(type);
        m_Plain[type] = value;
        return value;
    }

    object MakePlain(Type type)
    {
        if (type == typeof(bool)) return true;
        if (type == typeof(string)) return "x";
        if (type == typeof(float)) return 1f;
        if (type == typeof(double)) return 1.0;
        if (type == typeof(IntPtr) || type == typeof(UIntPtr)) return Activator.CreateInstance(type);
        if (type.IsPrimitive) return Convert.ChangeType(1, type);
        if (type.IsEnum)
        {
            Array values = Enum.GetValues(type);
            return values.Length > 0 ? values.GetValue(0) : Activator.CreateInstance(type);
        }
        if (type == typeof(Type)) return typeof(Transform);
        if (type == typeof(object)) return Live(typeof(GameObject));
        if (type == typeof(Quaternion)) return Quaternion.identity;
        if (type == typeof(Matrix4x4)) return Matrix4x4.identity;
        if (type.IsArray)
        {
            Type element = type.GetElementType();
            Array array = Array.CreateInstance(element, 3);
            for (int i = 0; i < 3; ++i)
                array.SetValue(element.IsArray ? null : Plain(element), i);
            return array;
        }
        if (type == typeof(Array)) return new int[3];
        if (type.IsValueType)
            return Filled(type, 1f, 1);
        if (typeof(Delegate).IsAssignableFrom(type) || type.IsAbstract || type.IsInterface)
            return null;
        return Construct(type);
    }

    // Extreme values of a type; empty when it has none beyond the ordinary.
    List<Value> ExtremesOf(Type type)
    {
        List<Value> values;
        if (m_Extremes.TryGetValue(type, out values))
            return values;
        values = new List<Value>();
        m_Extremes[type] = values;
        if (type == typeof(bool))
            values.Add(new Value(false, "false"));
        else if (type == typeof(float))
        {
            foreach (float f in new float[] { 0f, -1f, float.NaN, float.PositiveInfinity, float.NegativeInfinity,
                                              int.MinValue, int.MaxValue, float.MaxValue })
                values.Add(new Value(f, f.ToString("R")));
        }
        else if (type == typeof(double))
        {
            foreach (double d in new double[] { 0, -1, double.NaN, double.PositiveInfinity, double.NegativeInfinity,
                                                int.MinValue, int.MaxValue, double.MaxValue })
                values.Add(new Value(d, d.ToString("R")));
        }
        else if (type == typeof(IntPtr) || type == typeof(UIntPtr))
        {
            // A native pointer from a script is the script's promise; only zero is meaningful to sweep.
        }
        else if (type.IsPrimitive)
        {
            foreach (long l in new long[] { 0, -1, int.MinValue, int.MaxValue, long.MinValue, long.MaxValue })
            {
                object converted = ConvertInRange(l, type);
                if (converted != null && !values.Exists(v => v.value.Equals(converted)))
                    values.Add(new Value(converted, l.ToString()));
            }
        }
        else if (type.IsEnum)
        {
            Type underlying = Enum.GetUnderlyingType(type);
            foreach (long l in new long[] { -1, int.MaxValue })
            {
                object converted = ConvertInRange(l, underlying);
                if (converted != null)
                    values.Add(new Value(Enum.ToObject(type, converted), "(" + type.Name + ")" + l));
            }
        }
        else if (type == typeof(string))
        {
            values.Add(new Value(null, "null"));
            values.Add(new Value("", "\"\""));
            values.Add(new Value(new string('a', 100000), "100000 characters"));
        }
        else if (type.IsArray || type == typeof(Array))
        {
            Type element = type == typeof(Array) ? typeof(int) : type.GetElementType();
            values.Add(new Value(null, "null"));
            values.Add(new Value(Array.CreateInstance(element, 0), element.Name + "[0]"));
            // Made for each call and dropped after it: kept, the large arrays of every type would outgrow the run.
            int count = LargeCount(element);
            values.Add(new Value(null, element.Name + "[" + count + "]") { make = () => LargeArray(element, count) });
            if (!element.IsValueType)
            {
                Array holes = Array.CreateInstance(element, 3);
                values.Add(new Value(holes, element.Name + "[3] of null"));
            }
        }
        else if (typeof(Object).IsAssignableFrom(type))
        {
            values.Add(new Value(null, "null"));
            Object destroyed = Destroyed(type);
            if (destroyed != null)
                values.Add(new Value(destroyed, "destroyed " + type.Name));
        }
        else if (type.IsValueType)
        {
            values.Add(new Value(Activator.CreateInstance(type), "default " + type.Name));
            values.Add(new Value(Filled(type, float.NaN, int.MaxValue), type.Name + " of NaN / int.MaxValue"));
            values.Add(new Value(Filled(type, float.PositiveInfinity, int.MinValue), type.Name + " of +inf / int.MinValue"));
            values.Add(new Value(Filled(type, float.NegativeInfinity, -1), type.Name + " of -inf / -1"));
        }
        else if (type == typeof(Type))
        {
            values.Add(new Value(null, "null"));
            values.Add(new Value(typeof(int), "typeof(int)"));
            values.Add(new Value(typeof(Object), "typeof(Object)"));
        }
        else if (type == typeof(object))
        {
            values.Add(new Value(null, "null"));
            values.Add(new Value("x", "\"x\""));
            values.Add(new Value(Destroyed(typeof(GameObject)), "destroyed GameObject"));
        }
        else
            values.Add(new Value(null, "null"));
        return values;
    }

    Array LargeArray(Type element, int count)
    {
        Array large = Array.CreateInstance(element, count);
        object fill = element.IsArray ? null : Plain(element);
        if (fill != null)
            for (int i = 0; i < count; ++i)
                large.SetValue(fill, i);
        return large;
    }

    // Values: as many as fill kLargeArrayBytes (a million small vectors); objects, each one to look at: fewer.
    static int LargeCount(Type element)
    {
        if (!element.IsValueType)
            return kLargeArrayMinimum;
        int size = element.IsEnum ? 4 : System.Runtime.InteropServices.Marshal.SizeOf(element);
        return Math.Max(kLargeArrayMinimum, kLargeArrayBytes / Math.Max(size, 1));
    }

    static object ConvertInRange(long value, Type type)
    {
        try { return Convert.ChangeType(value, type); }
        catch (OverflowException) { }
        // Unsigned kinds take the bit pattern of -1 (their maximum).
        if (value == -1 && (type == typeof(uint) || type == typeof(ulong) || type == typeof(ushort) || type == typeof(byte)))
            return Convert.ChangeType(type == typeof(ulong) ? ulong.MaxValue : type == typeof(uint) ? uint.MaxValue :
                                      type == typeof(ushort) ? (object)ushort.MaxValue : byte.MaxValue, type);
        return null;
    }

    // A value of the struct with every float field set to f and every integer field to i, nested structs alike.
    object Filled(Type type, float f, int i)
    {
        object boxed = Activator.CreateInstance(type);
        foreach (FieldInfo field in type.GetFields(BindingFlags.Instance | BindingFlags.Public | BindingFlags.NonPublic))
        {
            Type fieldType = field.FieldType;
            object value = null;
            if (fieldType == typeof(float)) value = f;
            else if (fieldType == typeof(double)) value = (double)f;
            else if (fieldType == typeof(int)) value = i;
            else if (fieldType == typeof(bool)) value = true;
            else if (fieldType.IsEnum) value = Enum.ToObject(fieldType, i);
            else if (fieldType.IsPrimitive && fieldType != typeof(IntPtr) && fieldType != typeof(UIntPtr))
                value = ConvertInRange(i, fieldType) ?? Activator.CreateInstance(fieldType);
            else if (fieldType.IsValueType && fieldType != type && !fieldType.IsPrimitive && fieldType != typeof(IntPtr))
                value = Filled(fieldType, f, i);
            if (value != null)
                field.SetValue(boxed, value);
        }
        return boxed;
    }

    // ---- Objects

    // A live object of the class (made again when a call destroyed it); null when none can be made.
    Object Live(Type type)
    {
        Object live;
        if (m_Live.TryGetValue(type, out live) && live != null)
            return live;
        live = MakeObject(type);
        m_Live[type] = live;
        return live;
    }

    // A destroyed object of the class: made, then destroyed at once.
    Object Destroyed(Type type)
    {
        Object made = MakeObject(type);
        if (made == null)
            return null;
        Component component = made as Component;
        if (component is Transform)
            DestroyImmediate(component.gameObject);
        else
            DestroyImmediate(made);
        return made;
    }

    Type ConcreteOf(Type type)
    {
        if (!type.IsAbstract)
            return type;
        if (type == typeof(Object))
            return typeof(GameObject);
        if (type == typeof(Component) || type == typeof(Behaviour))
            return typeof(Camera);
        if (type == typeof(MonoBehaviour))
            return typeof(ApiSweepTarget);
        Type best = null;
        foreach (Type candidate in typeof(Object).Assembly.GetTypes())
            if (candidate.IsPublic && !candidate.IsAbstract && type.IsAssignableFrom(candidate) &&
                (best == null || string.CompareOrdinal(candidate.FullName, best.FullName) < 0))
                best = candidate;
        return best;
    }

    Object MakeObject(Type type)
    {
        Type concrete = ConcreteOf(type);
        if (concrete == null || !m_Making.Add(concrete))
            return null;
        try
        {
            if (concrete == typeof(GameObject))
                return new GameObject("SweepObject");
            if (concrete == typeof(Transform))
                return new GameObject("SweepTransform").transform;
            if (typeof(Component).IsAssignableFrom(concrete))
                return new GameObject("Sweep" + concrete.Name).AddComponent(concrete);
            if (typeof(ScriptableObject).IsAssignableFrom(concrete))
                return ScriptableObject.CreateInstance(concrete);
            if (concrete == typeof(Shader))
                return Shader.Find("Diffuse");
            if (concrete == typeof(Material))
                return new Material(Shader.Find("Diffuse"));
            if (concrete == typeof(Texture2D))
                return new Texture2D(4, 4);
            if (concrete == typeof(Sprite))
                return Sprite.Create(new Texture2D(4, 4), new Rect(0, 0, 4, 4), new Vector2(0.5f, 0.5f));
            if (concrete == typeof(Mesh))
            {
                Mesh mesh = new Mesh();
                mesh.vertices = new Vector3[] { Vector3.zero, Vector3.up, Vector3.right };
                mesh.triangles = new int[] { 0, 1, 2 };
                return mesh;
            }
            return Construct(concrete) as Object;
        }
        catch (Exception)
        {
            return null;
        }
        finally
        {
            m_Making.Remove(concrete);
        }
    }

    // An instance made by the public constructor with the fewest parameters, given ordinary values.
    object Construct(Type type)
    {
        ConstructorInfo best = null;
        foreach (ConstructorInfo constructor in type.GetConstructors())
            if (best == null || constructor.GetParameters().Length < best.GetParameters().Length)
                best = constructor;
        if (best == null)
            return type.IsValueType ? Activator.CreateInstance(type) : null;
        if (!m_Making.Add(type) && typeof(Object).IsAssignableFrom(type) == false)
            return null;
        try
        {
            ParameterInfo[] parameters = best.GetParameters();
            object[] arguments = new object[parameters.Length];
            for (int i = 0; i < parameters.Length; ++i)
                arguments[i] = ValueType(parameters[i]) == type ? null : Plain(ValueType(parameters[i]));
            return best.Invoke(arguments);
        }
        catch (Exception)
        {
            return null;
        }
        finally
        {
            m_Making.Remove(type);
        }
    }
}

// The MonoBehaviour the sweep puts on objects for the calls that need one.
public class ApiSweepTarget : MonoBehaviour
{
}
