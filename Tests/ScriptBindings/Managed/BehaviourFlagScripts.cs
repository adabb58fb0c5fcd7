using ZarvoEngine;

namespace MonoTests
{
    public class FlagReader : MonoBehaviour
    {
        void Read()
        {
            InvokeTrace.Add("active " + isActiveAndEnabled + ", layout " + useGUILayout);
            useGUILayout = false;
            enabled = false;
            InvokeTrace.Add("active " + isActiveAndEnabled + ", layout " + useGUILayout);
        }
    }
}
