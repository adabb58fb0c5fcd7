using System;

namespace ZarvoEngine
{
    // Makes every non-public field of the class it marks serialized.
    [AttributeUsage(AttributeTargets.Class, Inherited = true, AllowMultiple = false)]
    public sealed class SerializePrivateVariables : Attribute
    {
    }
}
