using System;

namespace ZarvoEngine.Serialization
{
    // Lets a renamed field still read data stored under its old name.
    [AttributeUsage(AttributeTargets.Field, Inherited = false, AllowMultiple = true)]
    public class FormerlySerializedAsAttribute : Attribute
    {
        private string m_oldName;

        public FormerlySerializedAsAttribute(string oldName)
        {
            m_oldName = oldName;
        }

        public string oldName { get { return m_oldName; } }
    }
}
