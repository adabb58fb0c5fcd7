using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

// The script library's bridge to an Android device's Java VM. Scripts built
// for several platforms compile against it, but no device here runs a Java VM:
// the player registers no native function for these calls (they are listed
// @unregistered in Bindings/InternalCallOrder), so each call raises
// MissingMethodException, which a script can catch.
namespace ZarvoEngine
{
    // One argument of a Java call, as the Java VM lays it out.
    [StructLayout(LayoutKind.Explicit)]
    public struct jvalue
    {
        [FieldOffset(0)] public bool z;
        [FieldOffset(0)] public byte b;
        [FieldOffset(0)] public char c;
        [FieldOffset(0)] public short s;
        [FieldOffset(0)] public int i;
        [FieldOffset(0)] public long j;
        [FieldOffset(0)] public float f;
        [FieldOffset(0)] public double d;
        [FieldOffset(0)] public IntPtr l;
    }

    public sealed class AndroidJNIHelper
    {
        private AndroidJNIHelper() {}

        public static extern bool debug
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr GetConstructorID(IntPtr javaClass, string signature);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr GetMethodID(IntPtr javaClass, string methodName, string signature, bool isStatic);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr GetFieldID(IntPtr javaClass, string fieldName, string signature, bool isStatic);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr ConvertToJNIArray(Array array);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern jvalue[] CreateJNIArgArray(object[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DeleteJNIArgArray(object[] args, jvalue[] jniArgs);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string GetSignature(object obj);
    }

    public sealed class AndroidJNI
    {
        private AndroidJNI() {}

        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int AttachCurrentThread();
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int DetachCurrentThread();
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int GetVersion();
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr FindClass(string name);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr FromReflectedMethod(IntPtr refMethod);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr FromReflectedField(IntPtr refField);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr GetSuperclass(IntPtr javaClass);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool IsAssignableFrom(IntPtr from, IntPtr to);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int Throw(IntPtr obj);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int ThrowNew(IntPtr javaClass, string message);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr ExceptionOccurred();
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void ExceptionDescribe();
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void ExceptionClear();
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void FatalError(string message);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int PushLocalFrame(int capacity);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr PopLocalFrame(IntPtr result);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr NewGlobalRef(IntPtr obj);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DeleteGlobalRef(IntPtr obj);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr NewLocalRef(IntPtr obj);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void DeleteLocalRef(IntPtr obj);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool IsSameObject(IntPtr obj1, IntPtr obj2);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr AllocObject(IntPtr javaClass);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr NewObject(IntPtr javaClass, IntPtr methodID, jvalue[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr GetObjectClass(IntPtr obj);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool IsInstanceOf(IntPtr obj, IntPtr javaClass);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr GetMethodID(IntPtr javaClass, string name, string signature);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr GetFieldID(IntPtr javaClass, string name, string signature);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr GetStaticMethodID(IntPtr javaClass, string name, string signature);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr GetStaticFieldID(IntPtr javaClass, string name, string signature);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr NewStringUTF(string bytes);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int GetStringUTFLength(IntPtr str);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string GetStringUTFChars(IntPtr str);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string CallStringMethod(IntPtr obj, IntPtr methodID, jvalue[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr CallObjectMethod(IntPtr obj, IntPtr methodID, jvalue[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int CallIntMethod(IntPtr obj, IntPtr methodID, jvalue[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern bool CallBooleanMethod(IntPtr obj, IntPtr methodID, jvalue[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern float CallFloatMethod(IntPtr obj, IntPtr methodID, jvalue[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void CallVoidMethod(IntPtr obj, IntPtr methodID, jvalue[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string CallStaticStringMethod(IntPtr javaClass, IntPtr methodID, jvalue[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr CallStaticObjectMethod(IntPtr javaClass, IntPtr methodID, jvalue[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int CallStaticIntMethod(IntPtr javaClass, IntPtr methodID, jvalue[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void CallStaticVoidMethod(IntPtr javaClass, IntPtr methodID, jvalue[] args);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern string GetStringField(IntPtr obj, IntPtr fieldID);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int GetIntField(IntPtr obj, IntPtr fieldID);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern void SetIntField(IntPtr obj, IntPtr fieldID, int val);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern int GetArrayLength(IntPtr array);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern IntPtr ToByteArray(byte[] array);
        [MethodImpl(MethodImplOptions.InternalCall)]
        public static extern byte[] FromByteArray(IntPtr array);
    }
}
