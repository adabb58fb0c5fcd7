using System;
using System.Collections.Generic;
using System.Reflection;
using System.Reflection.Emit;

namespace ZarvoEngine
{
    // Runs a frame pass's script calls (Update, FixedUpdate, LateUpdate) in one
    // trip into managed code: each trip from the engine costs several times an
    // empty Update, so the engine hands over the behaviours due in a row and
    // comes back only when its lists change or a call throws.
    //
    // The row is an array of pairs: the caller of one script method, then the
    // behaviour to call it on. A caller is made once per method and shared by
    // every behaviour of the class; it calls the method directly on each
    // behaviour of a stretch that shares it. A bound delegate per behaviour
    // would be a hundred-odd bytes to fetch for every call, and a frame of
    // many behaviours would run out of cache on them.
    internal static class BehaviourPass
    {
        // Calls one script method on the behaviours of the pairs from start on
        // (calls[start + 1], calls[start + 3] ...) while their caller is
        // calls[start] and *counter is still seen; returns the pair index it
        // stopped at (end when it made every call). *reached holds the pair
        // index of the call being made, for a call that throws.
        internal unsafe delegate int Caller(object[] calls, int start, int end, int* counter, int seen, int* reached);

        // The callers' types are named after this, so that stack traces leave them out.
        internal const string CallerTypePrefix = "ZarvoEngine.BehaviourPassCalls";

        // One caller per method, for the domain's life (statics go with the domain).
        static readonly Dictionary<MethodInfo, Caller> s_Callers = new Dictionary<MethodInfo, Caller>();
        static ModuleBuilder s_CallerModule;
        static bool s_CallerModuleTried;

        // Calls the count pairs of calls in order and returns how many it made.
        // The engine bumps *changes whenever a behaviour leaves or joins a list
        // (disabled, destroyed, deactivated, enabled); the loop then stops, so
        // the engine decides again about the ones left. A call that throws ends
        // the loop too, with the exception handed back for the engine to log
        // against that behaviour before it goes on with the next.
        internal static unsafe int Run(object[] calls, int count, IntPtr changes, out Exception thrown)
        {
            int* counter = (int*)changes;
            int seen = *counter;
            thrown = null;
            int reached = 0;
            int end = count * 2;
            // One protected region around the loop, not one per call: a
            // throw ends the run anyway.
            try
            {
                int start = 0;
                while (start < end)
                {
                    start = ((Caller)calls[start])(calls, start, end, counter, seen, &reached);
                    // It stopped at another caller's behaviour, or for a change.
                    if (*counter != seen)
                        return start / 2;
                }
            }
            catch (Exception e)
            {
                thrown = e;
                return reached / 2 + 1;
            }
            return count;
        }

        // The caller of the behaviour's method, or null when the method does not
        // fit a call without arguments or result, or is not the behaviour's.
        // A caller calls without a cast: the engine pairs it only with
        // behaviours accepted here.
        internal static object Bind(object behaviour, MethodInfo method)
        {
            if (behaviour == null || method == null || method.IsStatic || method.ReturnType != typeof(void) ||
                method.GetParameters().Length != 0 || method.ContainsGenericParameters ||
                method.DeclaringType == null || method.DeclaringType.IsValueType ||
                !method.DeclaringType.IsInstanceOfType(behaviour))
                return null;
            Caller caller;
            if (!s_Callers.TryGetValue(method, out caller))
            {
                caller = MakeCaller(method);
                s_Callers.Add(method, caller);
            }
            return caller;
        }

        internal static bool IsCallerType(Type type)
        {
            return type != null && type.FullName != null &&
                   type.FullName.StartsWith(CallerTypePrefix, StringComparison.Ordinal);
        }

        static unsafe Caller MakeCaller(MethodInfo method)
        {
            Type[] parameters = { typeof(object[]), typeof(int), typeof(int), typeof(int*), typeof(int), typeof(int*) };
            ModuleBuilder module = CallerModule();
            if (module != null)
            {
                TypeBuilder type = module.DefineType(CallerTypePrefix + s_Callers.Count,
                                                     TypeAttributes.Public | TypeAttributes.Abstract | TypeAttributes.Sealed);
                MethodBuilder run = type.DefineMethod(method.Name, MethodAttributes.Public | MethodAttributes.Static,
                                                      typeof(int), parameters);
                EmitCalls(run.GetILGenerator(), method);
                MethodInfo made = type.CreateType().GetMethod(method.Name, BindingFlags.Public | BindingFlags.Static);
                return (Caller)Delegate.CreateDelegate(typeof(Caller), made);
            }
            // Code of its own kind, kept apart from the scripts' code: calls
            // between the two cost about twice as much, but still no more
            // than a bound delegate each.
            DynamicMethod dynamic = new DynamicMethod(CallerTypePrefix, typeof(int), parameters, typeof(BehaviourPass).Module, true);
            EmitCalls(dynamic.GetILGenerator(), method);
            return (Caller)dynamic.CreateDelegate(typeof(Caller));
        }

        // The runtime's kind of generated assembly that may call what it is
        // not shown (a script's Update is mostly private), and whose code
        // lies beside the scripts' own; null where the runtime has none.
        static ModuleBuilder CallerModule()
        {
            if (s_CallerModuleTried)
                return s_CallerModule;
            s_CallerModuleTried = true;
            MethodInfo define = typeof(AppDomain).GetMethod("DefineInternalDynamicAssembly",
                                                            BindingFlags.NonPublic | BindingFlags.Instance, null,
                                                            new[] { typeof(AssemblyName), typeof(AssemblyBuilderAccess) }, null);
            if (define == null)
                return null;
            try
            {
                AssemblyBuilder assembly = define.Invoke(AppDomain.CurrentDomain,
                                                         new object[] { new AssemblyName(CallerTypePrefix), AssemblyBuilderAccess.Run }) as AssemblyBuilder;
                s_CallerModule = assembly != null ? assembly.DefineDynamicModule(CallerTypePrefix) : null;
            }
            catch (Exception)
            {
                s_CallerModule = null;
            }
            return s_CallerModule;
        }

        static void EmitCalls(ILGenerator il, MethodInfo method)
        {
            LocalBuilder pair = il.DeclareLocal(typeof(int));
            LocalBuilder self = il.DeclareLocal(typeof(object));
            Label test = il.DefineLabel();
            Label next = il.DefineLabel();
            Label stop = il.DefineLabel();
            // self = calls[start]; pair = start
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldarg_1);
            il.Emit(OpCodes.Ldelem_Ref);
            il.Emit(OpCodes.Stloc, self);
            il.Emit(OpCodes.Ldarg_1);
            il.Emit(OpCodes.Stloc, pair);
            il.Emit(OpCodes.Br, test);
            il.MarkLabel(next);
            // if (*counter != seen) return pair;
            il.Emit(OpCodes.Ldarg_3);
            il.Emit(OpCodes.Ldind_I4);
            il.Emit(OpCodes.Ldarg_S, (byte)4);
            il.Emit(OpCodes.Bne_Un, stop);
            // if (calls[pair] != self) return pair;
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldloc, pair);
            il.Emit(OpCodes.Ldelem_Ref);
            il.Emit(OpCodes.Ldloc, self);
            il.Emit(OpCodes.Bne_Un, stop);
            // *reached = pair;
            il.Emit(OpCodes.Ldarg_S, (byte)5);
            il.Emit(OpCodes.Ldloc, pair);
            il.Emit(OpCodes.Stind_I4);
            // calls[pair + 1].Method()
            il.Emit(OpCodes.Ldarg_0);
            il.Emit(OpCodes.Ldloc, pair);
            il.Emit(OpCodes.Ldc_I4_1);
            il.Emit(OpCodes.Add);
            il.Emit(OpCodes.Ldelem_Ref);
            il.Emit(OpCodes.Call, method);
            // pair += 2
            il.Emit(OpCodes.Ldloc, pair);
            il.Emit(OpCodes.Ldc_I4_2);
            il.Emit(OpCodes.Add);
            il.Emit(OpCodes.Stloc, pair);
            il.MarkLabel(test);
            il.Emit(OpCodes.Ldloc, pair);
            il.Emit(OpCodes.Ldarg_2);
            il.Emit(OpCodes.Blt, next);
            il.Emit(OpCodes.Ldarg_2);
            il.Emit(OpCodes.Ret);
            il.MarkLabel(stop);
            il.Emit(OpCodes.Ldloc, pair);
            il.Emit(OpCodes.Ret);
        }
    }
}
