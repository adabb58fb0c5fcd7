namespace ZarvoEngine
{
    // Scripts implement this to prepare their fields before the engine writes them
    // and to rebuild what they derive from them after the engine has read them.
    public interface ISerializationCallbackReceiver
    {
        void OnBeforeSerialize();
        void OnAfterDeserialize();
    }
}
