using System;
using System.Reflection;
using System.Reflection.Emit;

namespace MonoTests
{
    // Calls an engine class's internal calls as compiled script code does,
    // with default arguments. An instance call gets a self the engine never
    // bound (no native object, instance ID 0), which the self rule refuses:
    // a null self does not reach native code, as the runtime's call wrapper
    // raises NullReferenceException for it first.
    public static class InternalCallProbe
    {
        const BindingFlags Everything = BindingFlags.Public | BindingFlags.NonPublic | BindingFlags.Static |
                                        BindingFlags.Instance | BindingFlags.DeclaredOnly;

        static Type EngineType(string className)
        {
            return typeof(ZarvoEngine.Object).Assembly.GetType(className, true);
        }

        static MethodBase[] InternalCalls(Type type, string methodName)
        {
            var found = new System.Collections.Generic.List<MethodBase>();
            var methods = new System.Collections.Generic.List<MethodBase>(type.GetMethods(Everything));
            methods.AddRange(type.GetConstructors(Everything));
            foreach (MethodBase method in methods)
                if ((methodName == null || method.Name == methodName) &&
                    (method.GetMethodImplementationFlags() & MethodImplAttributes.InternalCall) != 0)
                    found.Add(method);
            return found.ToArray();
        }

        static Func<object> Caller(MethodBase method)
        {
            var dynamic = new DynamicMethod("Probe_" + method.Name, typeof(object), new[] {typeof(object)},
                                            typeof(InternalCallProbe).Module, true);
            ILGenerator il = dynamic.GetILGenerator();
            if (!method.IsStatic)
            {
                il.Emit(OpCodes.Ldarg_0);
                il.Emit(OpCodes.Castclass, method.DeclaringType);
            }
            foreach (ParameterInfo parameter in method.GetParameters())
            {
                Type type = parameter.ParameterType;
                if (type.IsByRef)
                    il.Emit(OpCodes.Ldloca, il.DeclareLocal(type.GetElementType()));
                else if (type.IsValueType)
                    il.Emit(OpCodes.Ldloc, il.DeclareLocal(type));
                else
                    il.Emit(OpCodes.Ldnull);
            }
            Type result;
            if (method is ConstructorInfo)
            {
                il.Emit(OpCodes.Call, (ConstructorInfo)method);
                result = typeof(void);
            }
            else
            {
                il.Emit(OpCodes.Call, (MethodInfo)method);
                result = ((MethodInfo)method).ReturnType;
            }
            if (result == typeof(void))
                il.Emit(OpCodes.Ldnull);
            else if (result.IsValueType)
                il.Emit(OpCodes.Box, result);
            il.Emit(OpCodes.Ret);
            var call = (Func<object, object>)dynamic.CreateDelegate(typeof(Func<object, object>));
            object self = method.IsStatic ? null
                                          : System.Runtime.Serialization.FormatterServices.GetUninitializedObject(method.DeclaringType);
            return () => call(self);
        }

        // What the internal call of that name returns, as text: "void", "null",
        // or the value ("False", "0", "-1", "1"). Several overloads must agree.
        public static string Answer(string className, string methodName)
        {
            try
            {
                return AnswerOf(className, methodName);
            }
            catch (Exception e)
            {
                return "raised " + e;
            }
        }

        static string AnswerOf(string className, string methodName)
        {
            MethodBase[] methods = InternalCalls(EngineType(className), methodName);
            if (methods.Length == 0)
                return "no internal call " + className + "::" + methodName;
            string answer = null;
            foreach (MethodBase method in methods)
            {
                bool isVoid = method is ConstructorInfo || ((MethodInfo)method).ReturnType == typeof(void);
                object value = Caller(method)();
                string text = isVoid ? "void"
                              : value == null ? "null"
                              : value is Enum ? Convert.ToInt64(value).ToString()
                              : Convert.ToString(value, System.Globalization.CultureInfo.InvariantCulture);
                if (answer != null && answer != text)
                    return "overloads disagree: " + answer + " and " + text;
                answer = text;
            }
            return answer;
        }

        // Calls every internal call of the class; returns how many raised
        // MissingMethodException and the first that did anything else.
        public static string CallEveryone(string className)
        {
            int missing = 0;
            MethodBase[] methods = InternalCalls(EngineType(className), null);
            foreach (MethodBase method in methods)
            {
                try
                {
                    Caller(method)();
                    return method.Name + " ran";
                }
                catch (MissingMethodException)
                {
                    ++missing;
                }
                catch (Exception e)
                {
                    return method.Name + " raised " + e.GetType().Name;
                }
            }
            return missing + " of " + methods.Length + " missing";
        }
    }
}
