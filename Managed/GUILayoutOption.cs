namespace ZarvoEngine
{
    // A size or stretch request for one GUILayout control or group, made by
    // GUILayout.Width, MinHeight, ExpandWidth and the like.
    public sealed class GUILayoutOption
    {
        internal enum Type
        {
            fixedWidth,
            fixedHeight,
            minWidth,
            maxWidth,
            minHeight,
            maxHeight,
            stretchWidth,
            stretchHeight,
        }

        internal readonly Type type;
        internal readonly float value;

        internal GUILayoutOption(Type type, float value)
        {
            this.type = type;
            this.value = value;
        }

        internal bool IsVertical
        {
            get { return type == Type.fixedHeight || type == Type.minHeight || type == Type.maxHeight || type == Type.stretchHeight; }
        }
    }
}
