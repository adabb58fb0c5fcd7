using System;

namespace ZarvoEngine
{
    // Makes a non-public field of a script serialized.
    [AttributeUsage(AttributeTargets.Field, Inherited = true, AllowMultiple = false)]
    public sealed class SerializeField : Attribute
    {
    }
}
