using System;

namespace ZarvoEngine
{
    // Keeps a serialized field out of the editor's inspector; it is still serialized.
    [AttributeUsage(AttributeTargets.Field, Inherited = true, AllowMultiple = false)]
    public sealed class HideInInspector : Attribute
    {
    }
}
