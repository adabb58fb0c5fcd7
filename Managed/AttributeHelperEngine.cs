using System;
using System.Collections.Generic;

namespace ZarvoEngine
{
    // Declares components that a script component needs on its game object;
    // adding the script adds them first.
    [AttributeUsage(AttributeTargets.Class, AllowMultiple = true)]
    public sealed class RequireComponent : Attribute
    {
        public Type m_Type0;
        public Type m_Type1;
        public Type m_Type2;

        public RequireComponent(Type requiredComponent)
        {
            m_Type0 = requiredComponent;
        }

        public RequireComponent(Type requiredComponent, Type requiredComponent2)
        {
            m_Type0 = requiredComponent;
            m_Type1 = requiredComponent2;
        }

        public RequireComponent(Type requiredComponent, Type requiredComponent2, Type requiredComponent3)
        {
            m_Type0 = requiredComponent;
            m_Type1 = requiredComponent2;
            m_Type2 = requiredComponent3;
        }
    }

    // A game object holds at most one component of a class with this attribute.
    [AttributeUsage(AttributeTargets.Class, AllowMultiple = false)]
    public sealed class DisallowMultipleComponent : Attribute
    {
    }

    // The attribute queries the engine calls by name.
    internal static class AttributeHelperEngine
    {
        // The types every RequireComponent of the class and its bases names; null when none.
        private static Type[] GetRequiredComponents(Type klass)
        {
            List<Type> required = null;
            for (Type type = klass; type != null && type != typeof(MonoBehaviour); type = type.BaseType)
            {
                object[] attributes = type.GetCustomAttributes(typeof(RequireComponent), false);
                foreach (RequireComponent attribute in attributes)
                {
                    if (required == null)
                        required = new List<Type>();
                    if (attribute.m_Type0 != null)
                        required.Add(attribute.m_Type0);
                    if (attribute.m_Type1 != null)
                        required.Add(attribute.m_Type1);
                    if (attribute.m_Type2 != null)
                        required.Add(attribute.m_Type2);
                }
            }
            return required == null ? null : required.ToArray();
        }

        // The nearest class, the class itself first, that carries DisallowMultipleComponent; null when none.
        private static Type GetParentTypeDisallowingMultipleInclusion(Type type)
        {
            for (; type != null && type != typeof(MonoBehaviour); type = type.BaseType)
            {
                if (type.IsDefined(typeof(DisallowMultipleComponent), false))
                    return type;
            }
            return null;
        }

        // Whether the class belongs to the editor: it or one of its bases lives in
        // the editor's namespaces, which a player never runs.
        private static bool CheckIsEditorScript(Type klass)
        {
            for (Type type = klass; type != null; type = type.BaseType)
            {
                string space = type.Namespace;
                if (space != null && space.StartsWith("ZarvoEditor", StringComparison.Ordinal))
                    return true;
            }
            return false;
        }
    }
}
