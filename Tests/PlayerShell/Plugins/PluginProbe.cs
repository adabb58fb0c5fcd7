using System.Runtime.InteropServices;
using ZarvoEngine;

// Calls the game's own native plug-in and reports the machine it runs on.
public class PluginProbe : MonoBehaviour
{
    [DllImport("ProbePlugin")]
    private static extern int ProbeAdd(int a, int b);

    void Start()
    {
        Debug.Log("PluginProbe " + ProbeAdd(40, 2));
        Debug.Log("PluginProbe os=" + SystemInfo.operatingSystem);
        Debug.Log("PluginProbe model=" + SystemInfo.deviceModel);
        Debug.Log("PluginProbe id=" + SystemInfo.deviceUniqueIdentifier);
        Debug.Log("PluginProbe cpus=" + SystemInfo.processorCount + " memory=" + SystemInfo.systemMemorySize +
                  " fillrate=" + SystemInfo.graphicsPixelFillrate);
    }
}
