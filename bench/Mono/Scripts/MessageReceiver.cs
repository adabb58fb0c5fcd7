using ZarvoEngine;

namespace BenchScripts
{
    // A script that answers a message by name with one float argument.
    public class MessageReceiver : MonoBehaviour
    {
        public float total;

        void OnSignal(float strength)
        {
            total += strength;
        }
    }
}
